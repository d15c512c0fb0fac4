// Command-line option tables: entry kinds, parsing, error messages, usage and help.
//
// A table is an array of pointers to entries (`void**`), closed by an end entry that collects
// the errors of a parse. Every entry starts with a `cOptHeader_t`. All memory of the option
// parser comes from the opt* allocation wrappers, which end the program when memory runs out,
// so constructors never return null.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#define OPT_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

struct cOptText_t;

// Entry flags.
enum : uint8_t {
  optFlagEnd = 1u << 0,            // end of the table
  optFlagTakesValue = 1u << 1,     // the option takes a value
  optFlagOptionalValue = 1u << 2,  // the value may be left out
};

// Codes recorded in the end entry by the parser.
enum : int {
  optErrorTooMany = 1,       // "too many errors to display"
  optErrorNoMemory = 2,      // "insufficient memory"
  optErrorUnexpected = 3,    // an argument that no entry took
  optErrorInvalid = 4,       // an unrecognised, ambiguous or misused long option
  optErrorMissingValue = 5,  // an option that requires a value got none
};
// Codes of the entries' own scans and checks.
enum : int {
  optErrorMissing = 1,   // fewer occurrences than minCount
  optErrorExcess = 2,    // more occurrences than maxCount
  optErrorBadInt = 3,    // not an integer
  optErrorOverflow = 4,  // an integer outside the 32-bit range
  optErrorRange = 6,     // an integer outside the range that its entry was given
};

typedef void (*cOptResetFn_t)(void* owner);
typedef int (*cOptScanFn_t)(void* owner, const char* value);
typedef int (*cOptCheckFn_t)(void* owner);
typedef void (*cOptReportFn_t)(void* owner, cOptText_t* out, int code, const char* value,
                               const char* progname);

// Check hook of string and file entries: 0, or an error code 1 to 255 of the hook's own, which
// the entry's check records as code x 256.
typedef int (*cOptCheckHook_t)(void* entry, void* user, int flags);
enum : int { optHookExcess = 0 };
// Error hook of string and file entries: appends the message of the hook's own code. It is also
// called for a value beyond the entry's maxCount, with optHookExcess, and what it appends then
// replaces the table's own "excess option" line.
typedef void (*cOptErrorHook_t)(void* entry, void* user, cOptText_t* out, int code,
                                const char* value, const char* progname);

// The head of every entry.
struct cOptHeader_t {
  uint8_t flags;
  const char* shortNames;  // option letters, or null
  const char* longNames;   // comma-separated long names, or null; neither: positional
  const char* valueLabel;  // the value's name in usage and messages
  const char* helpText;    // one line of help, null to leave the entry out of the help
  int32_t minCount;
  int32_t maxCount;
  void* owner;  // handed to the operations below; the entry itself unless changed
  cOptResetFn_t reset;
  cOptScanFn_t scan;
  cOptCheckFn_t check;
  cOptReportFn_t reportError;
  int32_t count;  // occurrences seen in the current parse
};

struct cOptFlag_t {
  cOptHeader_t header;
};

struct cOptInt_t {
  cOptHeader_t header;
  int32_t* values;   // maxCount values
  int32_t minValue;  // the values taken; the whole 32-bit range unless optIntSetRange narrows it
  int32_t maxValue;
};

struct cOptString_t {
  cOptHeader_t header;
  const char** values;  // maxCount values, "" until given
  cOptCheckHook_t checkHook;
  cOptErrorHook_t errorHook;
  void* user;
};

struct cOptFile_t {
  cOptHeader_t header;
  const char** names;       // maxCount values each, "" until given
  const char** basenames;   // the part after the last '/'; "." and ".." count as empty
  const char** extensions;  // the basename's text from its last '.', dot included
  cOptCheckHook_t checkHook;
  cOptErrorHook_t errorHook;
  void* user;
};

// Collects the errors of a parse; header.count is the number recorded.
struct cOptEnd_t {
  cOptHeader_t header;
  int* codes;
  cOptHeader_t** entries;  // the entry each error belongs to
  const char** values;     // the offending argument or value, or null
};

// How the text of a cOptText_t is given up when it is replaced. Any function of this type may
// be given as well; it is called with the old text.
typedef void (*cOptRelease_t)(char* text);
inline const cOptRelease_t optReleaseNone = nullptr;
inline const cOptRelease_t optReleaseCopy = reinterpret_cast<cOptRelease_t>(uintptr_t{1});
inline const cOptRelease_t optReleaseFree = reinterpret_cast<cOptRelease_t>(uintptr_t{3});

enum : int { optTextInlineSize = 200 };

// A growable NUL-terminated text.
struct cOptText_t {
  char* text;             // the current text
  cOptRelease_t release;  // how the current text is given up
  char inlineText[optTextInlineSize + 1];
  char* buffer;  // the heap buffer that appending uses
  int32_t bufferSize;
  int32_t length;  // length of the buffer's text
};

// ---- Allocation and fatal exit -------------------------------------------------------------

typedef void (*cOptPanicFn_t)(const char* fmt, ...);

void* optMalloc(size_t size);
void* optCalloc(size_t n, size_t size);
void* optRealloc(void* p, size_t size);
void optFree(void* p);
// Calls the panic handler with "Out of memory!\n", as a failed allocation does.
void optPanicOutOfMemory();
// Sets the process-wide handler that the allocation wrappers call on exhausted memory.
void optSetPanic(cOptPanicFn_t handler);
// The initial handler: prints the message to standard error, then aborts when EF_DUMPCORE is
// set and not empty (so that a core dump is written), else exits with status 1.
void optPanic(const char* fmt, ...) OPT_PRINTF_LIKE(1, 2);
int optDebugPrint(const char* fmt, ...) OPT_PRINTF_LIKE(1, 2);

// ---- Entry constructors ----------------------------------------------------------------------

cOptFlag_t* optNewFlagList(const char* shortNames, const char* longNames, int minCount,
                           int maxCount, const char* help);
cOptFlag_t* optNewFlagOptional(const char* shortNames, const char* longNames, const char* help);
cOptFlag_t* optNewFlagRequired(const char* shortNames, const char* longNames, const char* help);

cOptInt_t* optNewIntList(const char* shortNames, const char* longNames, const char* label,
                         int minCount, int maxCount, const char* help);
cOptInt_t* optNewIntOptional(const char* shortNames, const char* longNames, const char* label,
                             const char* help);
cOptInt_t* optNewIntRequired(const char* shortNames, const char* longNames, const char* label,
                             const char* help);
// Values outside min to max, however many digits they have, are refused with optErrorRange and
// the value as written.
void optIntSetRange(cOptInt_t* entry, int32_t minValue, int32_t maxValue);

cOptString_t* optNewStringList(const char* shortNames, const char* longNames, const char* label,
                               int minCount, int maxCount, const char* help,
                               cOptCheckHook_t checkHook, cOptErrorHook_t errorHook, void* user);
cOptString_t* optNewStringOptional(const char* shortNames, const char* longNames, const char* label,
                                   const char* help, cOptCheckHook_t checkHook,
                                   cOptErrorHook_t errorHook, void* user);
cOptString_t* optNewStringRequired(const char* shortNames, const char* longNames, const char* label,
                                   const char* help, cOptCheckHook_t checkHook,
                                   cOptErrorHook_t errorHook, void* user);

cOptFile_t* optNewFileList(const char* shortNames, const char* longNames, const char* label,
                           int minCount, int maxCount, const char* help, cOptCheckHook_t checkHook,
                           cOptErrorHook_t errorHook, void* user);
cOptFile_t* optNewFileOptional(const char* shortNames, const char* longNames, const char* label,
                               const char* help, cOptCheckHook_t checkHook,
                               cOptErrorHook_t errorHook, void* user);
cOptFile_t* optNewFileRequired(const char* shortNames, const char* longNames, const char* label,
                               const char* help, cOptCheckHook_t checkHook,
                               cOptErrorHook_t errorHook, void* user);

// Room for maxErrors errors (at least one).
cOptEnd_t* optNewEnd(int maxErrors);

// ---- Text buffer -----------------------------------------------------------------------------

cOptText_t* optTextNew();
// A null s makes the text empty; optReleaseCopy copies s; any other mode keeps the pointer s
// and gives it up later that way.
void optTextSet(cOptText_t* text, const char* s, cOptRelease_t mode);
const char* optTextGet(const cOptText_t* text);
void optTextAppend(cOptText_t* text, const char* s);
// Returns the index at which c was stored.
int optTextAppendChar(cOptText_t* text, char c);
void optTextAppendFormat(cOptText_t* text, const char* fmt, ...) OPT_PRINTF_LIKE(2, 3);
void optTextAppendFormatV(cOptText_t* text, const char* fmt, va_list args);
void optTextReset(cOptText_t* text);
void optTextFree(cOptText_t* text);

enum : int { optNamesSize = 200 };
// Writes an entry's names ("-p|--password-file=<file>" with separator "|") into buf, cut to
// the buffer and always NUL-terminated.
void optFormatNames(char buf[optNamesSize], const char* shortNames, const char* longNames,
                    const char* label, int optional, const char* separator);
void optTextAppendNames(cOptText_t* text, const char* shortNames, const char* longNames,
                        const char* label, const char* suffix);
void optPrintNames(FILE* out, const char* shortNames, const char* longNames, const char* label,
                   const char* suffix);

// ---- Numbers ---------------------------------------------------------------------------------

// Results of optParseUnsigned.
enum : int {
  optNumberOk = 0,
  optNumberInvalid = 1,   // empty, or a character that is no digit of the base
  optNumberTooLarge = 2,  // above max, also when beyond 64 bits
};
// The value of a digit in bases up to 36 ('a' and 'A' are 10), 99 for any other character.
int optDigitValue(unsigned char c);
// Reads text[0, length) as an unsigned number in base: digits only, nothing before or after
// them, every digit counted. *out is the value when the result is optNumberOk, else 0.
int optParseUnsigned(const char* text, int64_t length, int base, uint64_t max, uint64_t* out);

// ---- Errors of a finished parse --------------------------------------------------------------

void optFormatErrors(cOptText_t* text, const cOptEnd_t* end, const char* progname);
void optPrintErrors(FILE* out, const cOptEnd_t* end, const char* progname);

// ---- Parsing ---------------------------------------------------------------------------------

// Runs the table over argv[1..argc-1] (argv itself is not reordered) and returns the number of
// recorded errors; 0 means success.
int optParse(int argc, char** argv, void** table);
// 1 when the table is null or a null slot comes before the end entry, else 0.
int optTableIncomplete(void** table);
// Frees the entries up to and including the end entry (stopping at a null slot).
void optTableFree(void** table);
// Frees the non-null entries among the first n.
void optFreeEntries(void** entries, int64_t n);
// Sorts elements low to high (inclusive); on equal elements the upper half's goes first.
void optMergeSort(void* base, int elementSize, int low, int high,
                  int (*compare)(const void*, const void*));

// ---- Usage and help --------------------------------------------------------------------------

void optFormatUsage(cOptText_t* text, void** table, const char* suffix);
void optPrintUsage(FILE* out, void** table, const char* suffix);
void optFormatUsageCompact(cOptText_t* text, void** table, const char* suffix);
void optPrintUsageCompact(FILE* out, void** table, const char* suffix);
// One line per entry with a help text; format takes the names and the help ("  %-20s %s\n"
// when null).
void optFormatHelp(cOptText_t* text, void** table, const char* format);
void optPrintHelp(FILE* out, void** table, const char* format);
void optFormatHelpWrapped(cOptText_t* text, void** table);
void optPrintHelpWrapped(FILE* out, void** table);
void optPrintWrapped(FILE* out, int leftColumn, int rightColumn, const char* text);
