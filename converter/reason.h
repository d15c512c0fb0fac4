// Why an input could not be converted. The call that fails returns its reason to the driver,
// which logs it once, where it decides the input's exit bit. The exit bits stay as coarse as
// the program's exit code defines them; the reasons keep apart what one bit lumps together.
#pragma once

#include <cstdint>

#include "cstring.h"

enum cReason_t : uint8_t {
  cReason_None = 0,
  cReason_OutOfMemory,
  cReason_ReadFailed,  // a read or seek of the input failed, or the input ended early
  // Containers.
  cReason_ContainerHeader,   // flags or a version that the container's kind does not allow
  cReason_ContainerKind,     // neither compressed nor encrypted (first: the kind byte)
  cReason_ContainerNesting,  // nested deeper than the limit (first: the limit)
  cReason_ContainerTooShort,
  cReason_UnwrapBudget,    // more unwrapped data than the layer's input can give (first: the bound)
  cReason_LzssParameters,  // first: window size, second: lookahead bits
  cReason_LzssStream,      // the decoder failed on the payload
  cReason_CrcFooterMissing,
  cReason_CrcMismatch,     // first: the footer's value, second: the computed register
  cReason_IterationLimit,  // first: the container's count, second: the limit
  cReason_KeyDerivation,
  cReason_CipherSetup,
  cReason_AuthenticationFailed,  // the GCM tag does not match: wrong password or damaged file
  // Where unwrapped layers wait: the output's folder.
  cReason_ScratchOpen,   // no scratch file could be made there
  cReason_ScratchWrite,  // writing it failed, a full disk above all (first: bytes written)
  // The MDF file inside.
  cReason_NotMdf,               // no MDF identification block
  cReason_StructureUnreadable,  // the block tree could not be read
  cReason_RepairFailed,         // marked as being written, and a repair of what the converter
                                // reads was not made or failed (first: those flags; the
                                // detail: the library's reasons)
  cReason_NotLoggerProgram,     // program identifier other than "KQ"
  cReason_UnsupportedVersion,   // first: main version, second: minor version
  cReason_FileHistoryCount,     // first: the number of file-history entries
  cReason_NotLoggerTool,        // the file history does not name the logger as its tool
  cReason_HeaderIdentity,       // the header does not name serial, session and split (first: the
                                // offset of the block at fault; the detail says what is wrong)
  // The output, and what waits beside it on the output's disk until its group is written.
  cReason_RecordTooLong,       // a record no group's buffer holds (first: its data bytes)
  cReason_RecordScratchOpen,   // no scratch file for the records of a later group
  cReason_RecordScratchWrite,  // writing them failed, a full disk above all (first: bytes written)
  cReason_RecordScratchRead,   // they could not be read back
  cReason_SignalDataScratchOpen,   // no scratch file for the CAN FD signal data
  cReason_SignalDataScratchWrite,  // writing it failed (first: bytes written to that file)
  cReason_OutputMetadata,   // the input's metadata, which the output's history takes, is missing
  cReason_OutputStructure,  // the library could not set up the output's blocks
  cReason_OutputWrite,      // the library could not write the output file
  cReason_WriterThread,     // the library's writer could not start the thread that writes it
  // Where records wait while the groups of one data group are merged: the output's folder.
  cReason_WaitOpen,   // no scratch file could be made there
  cReason_WaitWrite,  // writing it failed, a full disk above all (first: bytes written)
  cReason_WaitRead,   // reading the records back failed
  // Reading the records.
  cReason_RecordsMissing,  // a channel group counts more records than its data holds (first:
                           // its count, second: the records found)
  cReason_DataUnreadable,  // the data of a data group could not be read
  cReason_ValuesMissing,   // a channel group's records refer to more variable-length values
                           // than their group holds (first: its records, second: the values)
  // The driver's own steps.
  cReason_InputOpen,     // the input file could not be opened
  cReason_OutputFolder,  // the output's folder could not be made
  // With "delete-converted", an output file that is there already (from before the run, or
  // from another run meanwhile) is not replaced: it may be all that is left of an input that an
  // earlier run deleted.
  cReason_OutputStands,
  // The input is shorter than what an MDF file must hold (first: its size, second: the least
  // size of what it lacks).
  cReason_NoIdBlock,  // an identification block
  cReason_NoHdBlock,  // the header block behind the identification block
};

// A reason with the numbers that its message names (0 where it names none), and the system's
// or the MDF library's reason behind it where there is one.
struct cFailure_t {
  cReason_t reason;
  uint64_t first;
  uint64_t second;
  int error;  // the errno value of the call that failed; 0 when none tells why
  // The MDF library's words for a failure it found in the file (cut to fit); empty when none.
  // Room for a failed repair's reason, which names the blocks at fault behind what it repaired.
  char detail[384];
};

// Stores the reason when failure is not null; returns false, so that a failing function can
// end with "return failureSet(...)".
bool failureSet(cFailure_t* failure, cReason_t reason, uint64_t first = 0, uint64_t second = 0);
// failureSet for a call that failed with the errno value error; EIO stands in for a call that
// failed without telling why (error 0).
bool failureSetSystem(cFailure_t* failure, cReason_t reason, int error, uint64_t first = 0);

// Keeps the MDF library's words for the failure (see cFailure_t::detail).
void failureSetDetail(cFailure_t* failure, const char* text);

// Stores the failure in *to when to is not null and holds no reason yet: the first failure is
// the cause, whatever fails after it is its consequence. Returns false, like failureSet.
bool failureReport(cFailure_t* to, const cFailure_t& failure);

// The files a failure can concern, as the user knows them; empty where there is none.
struct cFailureFiles_t {
  cStringView_t input;   // the input file
  cStringView_t output;  // its output file
  cStringView_t folder;  // the output's folder, where temporary files wait
};

// The most of a path that a log line shows, leaving the line room for what it says around the
// path within the logger's LOG_LINE_CAPACITY; failureLog shortens further where that is long.
inline constexpr int64_t kFailurePathRoom = 303;

// A path as a log line shows it, made without asking for memory: a line about a failure must
// come out also when memory has run out.
struct cShownPath_t {
  char text[kFailurePathRoom + 1];
};

// The path as a log line shows it: a path longer than room characters (at most
// kFailurePathRoom) keeps its start and its end, where the file's name is, around "...", room
// characters in all (a third of them before the "...").
cShownPath_t failurePathShown(cStringView_t path, int64_t room = kFailurePathRoom);

// One log line at the level about a path: text, a space, the path (failurePathShown) and, when why
// is not null, ": " and why ("Invalid output path: out/x: Not a directory").
void failureLogPath(uint32_t level, const char* text, cStringView_t path, const char* why);

// The reason's message as one log line at the error level: the step, the file it concerns
// (when files names it) and why, in the system's words where the failure has an errno value.
// Nothing for cReason_None or a null failure.
void failureLog(const cFailure_t* failure, const cFailureFiles_t* files = nullptr);

// One log line at the error level about a file of an input that is not the input itself (its
// output, say): the input and ": " in front (none when input is empty), then format, whose one
// %s is the file, then ": " and why when it is not null, the paths shortened as failureLog
// shortens them ("a.MF4: Could not open output file /out/a_out.MF4: Read-only file system").
void failureLogFile(cStringView_t input, const char* format, cStringView_t file, const char* why);
