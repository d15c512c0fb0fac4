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

struct cRecordSink_t {
  cRecordHandler_t base;
  cFileSystem_t* outputRoot;  // not owned
  cConverter_t* converter;    // the driver whose reader holds the input's metadata; not owned
  cMdfWriter_t* writer;       // owned
  cStream_t* output;          // owned; open only between newFile and endFile
  cString_t outputName;       // of the current output, relative to outputRoot
};

// The suffix that turns an output path (the input's path without extension) into a file name.
inline constexpr const char* SINK_OUTPUT_SUFFIX = "_out.MF4";

// Null when an allocation fails.
cRecordSink_t* sinkCreate(cFileSystem_t* outputRoot);
// Ignored for a null sink.
void sinkSetConverter(cRecordSink_t* sink, cConverter_t* converter);
// Destroys the writer, closes an open output and releases the sink; null is ignored.
void sinkDestroy(cRecordSink_t* sink);

// Opens the output of the input and hands it to the writer; false (nothing opened) when the
// name is refused by the driver, cannot be opened, or the writer cannot take it.
bool sinkNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags);
// Stores a copy of the record in the writer; always true.
bool sinkHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record);
// Writes the output, closes it and checks that a non-empty file is in place. False when any of
// that fails, or when the same input's newFile failed (no output is then touched).
bool sinkEndFile(cRecordHandler_t* handler, const cFileInfo_t* info);
