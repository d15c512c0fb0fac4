// The conversion driver: walks the inputs, unwraps the logger's containers, opens each MDF file
// and pushes its records through the record-handler chain, one newFile / handleRecord / endFile
// round per input file. Results are exit-code bits, ORed over all inputs.
#pragma once

#include <cstdint>

#include "config.h"
#include "cstring.h"
#include "filesystem.h"
#include "mdfinput.h"
#include "recordhandler.h"
#include "sortedmap.h"
#include "vector.h"

// What turns an output path (the input's path without its extension) into the output's file
// name. A file whose name ends in it is an output of this program, never an input.
inline constexpr const char* CONVERTER_OUTPUT_SUFFIX = "_out.MF4";

// Exit-code bits of one path.
enum : uint32_t {
  CONVERT_NOT_FOUND = 1,          // input file or folder does not exist
  CONVERT_PASSWORD = 2,           // no password for an encrypted input, or decryption failed
  CONVERT_DECOMPRESS = 4,         // decompression or CRC failed
  CONVERT_OTHER = 8,              // any other failure of an input file; a named file the
                                  // converter does not take; a folder or entry it cannot read
  CONVERT_NOT_CONVERTIBLE = 129,  // a named input that is neither file nor folder (a link, a
                                  // special file); a failed status query of a named input
};

// Whether an output that takes its final name may replace a file of that name.
enum cOutputKeep_t : uint8_t {
  cOutputKeep_Replace,  // yes (but with "delete-converted", which never replaces one)
  cOutputKeep_IfFree,   // no: a file of that name stays as it was
};

// How the end of the chain that writes outputs lets the driver decide about them. Each output
// is written without its final name; only the driver sees the whole input through (its records,
// every handler, the closing of its streams), so it tells whether the output takes its final
// name. Both are called after endFile, or after a failure, once per input that reached newFile.
struct cOutputCommitOps_t {
  // Moves the current input's output into place; false when it cannot, after its own log line
  // or with the reason in *failure, for the driver to say: cReason_OutputStands where a file
  // has the name that the output may not replace (decided as the name is taken, with no window
  // in which another file could take it unseen).
  bool (*keep)(void* owner, cOutputKeep_t how, cFailure_t* failure);
  // Removes what was written of the current input's output, if anything.
  void (*drop)(void* owner);
};

struct cConverter_t {
  cFileSystem_t* inputRoot;   // not owned
  cFileSystem_t* outputRoot;  // not owned
  uint8_t createFolders;      // 1: make the folder of each output before its input is read
  const cConverterOptions_t* options;
  cRecordHandler_t* firstHandler;  // not owned
  cString_t previousSerial;        // empty before the first file that had a readable header
  uint32_t previousSession;
  uint32_t previousSplit;
  cMdfReader_t* reader;  // of the input being converted; null between files
  // Full paths that outputs of this run must not take: every input file of the run (value
  // "i") and every output already claimed (value "o").
  cStringSortedMap_t runPaths;
  const cOutputCommitOps_t* outputOps;  // null: outputs need no decision (not owned)
  void* outputOwner;
  // The output trees of this run that exist, as device and inode pairs: the folders (relative
  // to the output root, the output path of a folder input) where the outputs of a folder input
  // go. A walk passes them over, so that no output is read as an input where an output tree
  // lies inside an input tree.
  cU64Vec_t outputTrees;
  cString_t outputTree;  // the tree of the input being converted; empty for a file input
  bool outputTreeKnown;  // it is among outputTrees
  // The folders (relative to the output root) that this run made for outputs, in the order
  // made: those that hold nothing at the end of the run go again.
  cStringVec_t madeFolders;
};

// Null when a pointer is null or memory runs out. Installs the library's log bridge.
cConverter_t* converterCreate(cFileSystem_t* inputRoot, cFileSystem_t* outputRoot,
                              uint8_t createFolders, const cConverterOptions_t* options,
                              cRecordHandler_t* firstHandler);
// Null is ignored; the reader, file systems, options and handlers belong to others.
void converterFree(cConverter_t* converter);

// Registers the output decisions of the chain's end (see cOutputCommitOps_t); null ops removes
// them. Ignored for a null converter.
void converterSetOutputCommit(cConverter_t* converter, const cOutputCommitOps_t* ops, void* owner);

// Converts every input (relative to the common root) and returns the OR of their results. The
// output folders that the run made and that hold nothing at its end are removed, the deepest
// first: a run whose inputs all failed leaves no folder of its own.
uint32_t convertInputs(cConverter_t* converter, const cStringVec_t* inputs);
// Converts one file, or one folder recursively; paths relative to the two roots. Every input
// that it passes over gets a line that says why, except files in a folder that do not have the
// logger's extensions.
uint32_t convertPath(cConverter_t* converter, const char* input, int64_t inputLength,
                     const char* output, int64_t outputLength);

// True when the file name has one of the logger's extensions (mf4, mfc, mfe, mfm in any case).
// A name without a '.' has no extension.
bool converterIsInputName(const char* path, int64_t length);
// True when the file name is one that this program gives its outputs (CONVERTER_OUTPUT_SUFFIX).
bool converterIsOutputName(const char* path, int64_t length);

// The bytes of the read-ahead window in front of an input of fileSize bytes for the buffer
// option (-b): the option when above 0, none for 0, and for a negative one the file's size up to
// a cap of 1 MiB.
int64_t converterReadAheadSize(int64_t option, int64_t fileSize);

// Whether a file continues the previous one of the same device: bit 0 of the newFile flags.
// *repeated is set when serial, session and split all equal the previous file's.
uint8_t converterContinuity(cStringView_t previousSerial, uint32_t previousSession,
                            uint32_t previousSplit, cStringView_t serial, uint32_t session,
                            uint32_t split, bool* repeated);

// Reserves an output name (relative to the output root) for the current input, as named below
// the inputs' root. False, with an error line that starts with the input, when the name is an
// input file of this run or an output already written in it, so that no output overwrites
// either; false with cReason_OutOfMemory in *failure (when not null) when memory runs out. A
// null converter accepts every name.
bool converterClaimOutput(cConverter_t* converter, cStringView_t input, const char* name,
                          int64_t length, cFailure_t* failure = nullptr);
