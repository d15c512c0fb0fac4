// The record sink: the last handler of the chain. It opens one output file per input file
// ("<output path>_out.MF4" under the output root), collects the records in the output writer,
// and has the writer produce the MDF file when the input ends.
#pragma once

#include <cstdint>

#include "driver.h"
#include "filesystem.h"
#include "mdfoutput.h"
#include "recordhandler.h"
#include "stream.h"

// Each output is written as a new file without a name in its final folder (fsOpenNew: private
// to the user; where the file system cannot, under a temporary name that a signal removes) and
// takes its final name only when it is complete, closed and checked and the driver keeps it;
// until then an earlier file of the final name stays as it was, and a run that a signal or a
// crash ends leaves nothing of it. A sink without a driver keeps each output at endFile.
struct cRecordSink_t {
  cRecordHandler_t base;
  cFileSystem_t* outputRoot;  // not owned
  cConverter_t* converter;    // the driver whose reader holds the input's metadata; not owned
  cMdfWriter_t* writer;       // owned
  cStream_t* output;          // owned; open only between newFile and endFile
  cString_t outputName;       // final name of the current output, relative to outputRoot
  cString_t inputName;        // the current output's input as the driver names it, for lines
  cFsNewFile_t newFile;       // the current output until it has its name; empty when none
  bool complete;              // the current output was written, closed and checked
};

// The suffix that turns an output path (the input's path without extension) into a file name.
inline constexpr const char* SINK_OUTPUT_SUFFIX = CONVERTER_OUTPUT_SUFFIX;

// Null when an allocation fails.
cRecordSink_t* sinkCreate(cFileSystem_t* outputRoot);
// Stores the driver and registers the sink's output decisions with it; ignored for a null sink.
void sinkSetConverter(cRecordSink_t* sink, cConverter_t* converter);
// Destroys the writer, removes an output that was not kept and releases the sink; null is
// ignored.
void sinkDestroy(cRecordSink_t* sink);

// Creates the new file of the input's output and hands it to the writer; false (nothing
// created) when the name is refused by the driver, is taken by something other than a file (or
// by a file that stood before the run, with "delete-converted": the reason then in the file
// record's failure), cannot be created, or the writer cannot take it. An earlier output that was
// neither kept nor dropped is dropped first. Every line about the output starts with the input's
// path (info's inputPath).
bool sinkNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags);
// Stores a copy of the record in the writer; false once the output failed (the writer told why
// through the file record given to newFile).
bool sinkHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record);
// Writes the output, closes it and checks that a non-empty file was written. False, with the
// new file dropped, when any of that fails, or when the same input's newFile failed (no output
// is then touched). The output then waits for the driver's decision.
bool sinkEndFile(cRecordHandler_t* handler, const cFileInfo_t* info);
// The driver's decisions: keep gives a complete output its final name (false when it is not
// complete or cannot be named); on a durable output root (inputs are deleted) its data are
// synced before and its folder after, and a failed sync is false too, the output then kept only
// when it already had its name. With cOutputKeep_IfFree, or "delete-converted", the name is
// taken only when nothing has it: otherwise keep is false, with the output dropped and the
// reason (cReason_OutputStands) in *failure (when not null) for the driver to say, where other
// failures have their own line. drop removes whatever was written.
bool sinkKeepOutput(cRecordSink_t* sink, cOutputKeep_t how, cFailure_t* failure);
void sinkDropOutput(cRecordSink_t* sink);
