// The converter's handle on one input MDF file: a thin class over the MDF library's reader that
// accepts only the logger's files, answers their identity and metadata, and turns their
// bus-logging channel groups into bus records. The C functions below are the procedural core's
// only entry points; they catch every standard exception and answer null or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "busmsg.h"
#include "container.h"
#include "reason.h"
#include "recordhandler.h"
#include "stream.h"

// The input file's metadata as carried into its output file.
struct cToolMetadata_t {
  std::string headerXml;     // whole XML text of the header's comment
  std::string canSourceXml;  // comment of the CAN bus source information; empty when none
  std::string linSourceXml;  // the same for the LIN bus source information
  std::string historyXml;    // comment of the file-history entry
  uint64_t historyTime = 0;  // time of the file-history entry, ns since 1970 UTC
};

// A channel group of the input that holds records the converter does not convert, as its
// channels name no bus-logging group it knows (or several): one line of text that names the
// group, the records it holds and why ("Channel group "LIN_Frame" (the CG block at 0x4E8): 20
// records not converted: its channels name more than one group: ..."), and the records. Or a data
// group whose data hold records but that has no channel group, which no one can count: the bytes
// they take ("Data group (the DG block at 0x2B0): 448 bytes of records not converted: ...").
// Records that are there but could not be read (the group's read failed, a field of its frames
// has values that cannot be read, or no channel group frames them) are a failure of the input;
// a group that is not one the converter converts is none.
struct cSkippedGroup_t {
  std::string text;
  uint64_t records = 0;
  uint64_t bytes = 0;       // of a data group without a channel group
  bool readFailed = false;  // its records could not be read
};
using cSkippedGroups_t = std::vector<cSkippedGroup_t>;

// Destroys a record made by mdfReaderGetToolMetadata; null is ignored.
void toolMetadataFree(cToolMetadata_t* metadata);

// One opened input file; its class lives in mdfinputreader.h, the core only holds the pointer.
struct cMdfReader_t;

// A reader over the stream, which stays owned by the caller and must outlive the reader; null
// when the stream is not a supported logger file, or one left unfinished whose repair of what the
// converter reads failed, with the reason in *failure when given.
cMdfReader_t* mdfReaderOpen(cStream_t* stream, cFailure_t* failure = nullptr);
// Destroys the reader; null is ignored. The stream is not closed.
void mdfReaderClose(cMdfReader_t* reader);
// Fills the identity fields of info; nothing for a null reader or info. True when the header
// names the file's serial, session and split (1 or more); otherwise false, with the place in
// the file and what is wrong there in *failure when given.
bool mdfReaderGetFileInfo(cMdfReader_t* reader, cFileInfo_t* info, cFailure_t* failure = nullptr);
// The input's metadata for its output, owned by the caller (toolMetadataFree); null when the
// file lacks a comment or its bus sources disagree.
cToolMetadata_t* mdfReaderGetToolMetadata(cMdfReader_t* reader);
// The file's bus records, merged by time as the file is read; null when reading cannot start
// (the data cannot hold the records the file counts, or memory runs out), with the reason in
// *failure when given. A read that fails later ends the records early, which
// busMsgIteratorFailed then tells. An empty file gives an empty iterator. Records that wait to
// be merged go to scratch files that scratch opens (the driver's: in the output's folder); null
// keeps them in memory. The groups of records that are not converted go to *skipped (when not
// null), which the caller keeps empty before.
cBusMsgIterator_t* mdfReaderGetIterator(cMdfReader_t* reader,
                                        const cContainerScratch_t* scratch = nullptr,
                                        cFailure_t* failure = nullptr,
                                        cSkippedGroups_t* skipped = nullptr);
