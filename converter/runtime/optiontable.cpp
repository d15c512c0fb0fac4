// Option entries: constructors, the per-kind scan, check and message operations, and the error
// list of a finished parse.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "options.h"

namespace {

// The single empty string that unset value slots, empty basenames and missing extensions point to,
// so that these slots hold a readable string instead of null.
const char kEmpty[] = "";

// Rounds n up to the next multiple of the strictest fundamental alignment. With an alignment of
// 16, 72 becomes 80. The mask trick relies on that alignment being a power of two.
size_t optAlignUp(size_t n) {
  return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// Allocates an entry of `size` bytes followed by `arrays` arrays of maxCount elements of
// `elementSize` bytes each, all in one block; returns the block and the arrays' start.
void* optNewEntry(size_t size, int arrays, size_t elementSize, int minCount, int maxCount,
                  uint8_t flags, const char* shortNames, const char* longNames, const char* label,
                  const char* help, unsigned char** arraysStart) {
  // Clamps the counts so that the block always has room for minCount values. Input (-3, -1)
  // becomes (0, 0), which means no arrays; input (2, 1) becomes (2, 2).
  if (minCount < 0) minCount = 0;
  if (maxCount < minCount) maxCount = minCount;
  // The header part is rounded up so that the arrays that follow it start suitably aligned for
  // pointers and ints.
  const size_t head = optAlignUp(size);
  const size_t total =
      head + static_cast<size_t>(arrays) * elementSize * static_cast<size_t>(maxCount);
  // The zeroed block leaves every operation pointer that the caller does not set as null. The end
  // entry relies on this, because it has no scan or check.
  unsigned char* const block = static_cast<unsigned char*>(optCalloc(1, total));
  if (block == nullptr) return nullptr;
  cOptHeader_t* const h = reinterpret_cast<cOptHeader_t*>(block);
  h->flags = flags;
  h->shortNames = shortNames;
  h->longNames = longNames;
  h->valueLabel = label;
  h->helpText = help;
  h->minCount = minCount;
  h->maxCount = maxCount;
  // The operations are handed this owner pointer and cast it back to the entry's own type, so by
  // default they see the entry itself.
  h->owner = block;
  h->count = 0;
  *arraysStart = block + head;
  return block;
}

// A null progname still gives the ": " separator.
void optAppendPrefix(cOptText_t* out, const char* progname) {
  optTextAppend(out, progname != nullptr ? progname : "");
  optTextAppend(out, ": ");
}

const char* optOrEmpty(const char* s) {
  return s != nullptr ? s : kEmpty;
}

// The messages every counted kind shares: missing and excess occurrences.
bool optReportCount(const cOptHeader_t* h, cOptText_t* out, int code, const char* value) {
  if (code == optErrorMissing) {
    optTextAppend(out, "missing option ");
    optTextAppendNames(out, h->shortNames, h->longNames, h->valueLabel, "\n");
    return true;
  }
  if (code == optErrorExcess) {
    optTextAppend(out, "excess option ");
    // A '*' in the long names marks a family of options. For a family entry, value "color=red" is
    // reported as "--color=red".
    if (h->longNames != nullptr && std::strchr(h->longNames, '*') != nullptr && value != nullptr) {
      // The value of a family's option is the option as written, name included.
      optTextAppendFormat(out, "\"--%s\"\n", value);
    } else {
      // The offending value takes the place of the label in the names, so the line shows what was
      // actually given.
      optTextAppendNames(out, h->shortNames, h->longNames, value, "\n");
    }
    return true;
  }
  return false;
}

// An excess value said by the entry's error hook, when the hook has words for it.
bool optReportExcessByHook(void* owner, cOptErrorHook_t hook, void* user, cOptText_t* out, int code,
                           const char* value, const char* progname) {
  // The hook is asked only about excess values. Whether it had words is judged by comparing the
  // text length before and after the call, so a hook that appends nothing falls back to the shared
  // "excess option" line.
  if (code != optErrorExcess || hook == nullptr) return false;
  const size_t before = std::strlen(optTextGet(out));
  hook(owner, user, out, optHookExcess, value, progname);
  return std::strlen(optTextGet(out)) != before;
}

// ---- flag ----

void optFlagReset(void* owner) {
  // Clears only the count. Flag, int and end entries all share this reset.
  static_cast<cOptHeader_t*>(owner)->count = 0;
}

int optFlagScan(void* owner, const char*) {
  cOptHeader_t* const h = static_cast<cOptHeader_t*>(owner);
  // At maxCount the occurrence is refused and the count stays put, so count never exceeds
  // maxCount.
  if (h->count >= h->maxCount) return optErrorExcess;
  ++h->count;
  return 0;
}

int optCountCheck(void* owner) {
  const cOptHeader_t* const h = static_cast<const cOptHeader_t*>(owner);
  return h->count < h->minCount ? optErrorMissing : 0;
}

// Flags say "extraneous" rather than "excess". For any code other than missing or excess, nothing
// is written at all, not even the prefix. A flag's valueLabel is null, as set by its constructor.
void optFlagReport(void* owner, cOptText_t* out, int code, const char*, const char* progname) {
  const cOptHeader_t* const h = static_cast<const cOptHeader_t*>(owner);
  const char* what = code == optErrorMissing  ? "missing option "
                     : code == optErrorExcess ? "extraneous option "
                                              : nullptr;
  if (what == nullptr) return;
  optAppendPrefix(out, progname);
  optTextAppend(out, what);
  optTextAppendNames(out, h->shortNames, h->longNames, h->valueLabel, "\n");
}

// ---- int ----

bool optOnlySpace(const unsigned char* p) {
  while (std::isspace(*p)) ++p;
  return *p == '\0';
}

// Reads an integer with an optional 0x, 0o or 0b prefix and KB, MB or GB suffix; 0, or the code
// of why it is no 32-bit integer.
int optReadInt(const char* text, int32_t* out) {
  // The characters are read as unsigned so that isspace, tolower and optDigitValue never get a
  // negative value.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  // At most one sign is accepted.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0') {
    const int letter = std::tolower(p[1]);
    const int prefixBase = letter == 'x' ? 16 : letter == 'o' ? 8 : letter == 'b' ? 2 : 0;
    // The prefix is taken only when a digit of that base follows it. For "0b2" and "0x" the base
    // stays 10, so "0" is read and the letter after it then fails as a unit.
    if (prefixBase != 0 && optDigitValue(p[2]) < prefixBase) {
      base = prefixBase;
      p += 2;
    }
  }
  const unsigned char* const digits = p;
  while (optDigitValue(*p) < base) ++p;
  if (p == digits) return optErrorBadInt;

  int shift = 0;
  if (!optOnlySpace(p)) {
    const int unit = std::tolower(p[0]);
    // A unit must be K, M or G followed by B, in any case, and only whitespace may follow. "4kb"
    // gives a shift of 10, which is 4096, while "4k" and "4KBx" are refused.
    shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 0;
    if (shift == 0 || std::tolower(p[1]) != 'b' || !optOnlySpace(p + 2)) return optErrorBadInt;
  }
  // No magnitude above 2^31 fits, whatever its sign and unit.
  uint64_t magnitude = 0;
  // The limit is 2^31 rather than INT32_MAX so that "-2147483648" can still be read. The digits
  // were already checked, so any failure here means too many digits or too large a value.
  if (optParseUnsigned(reinterpret_cast<const char*>(digits), p - digits, base, uint64_t{1} << 31,
                       &magnitude) != optNumberOk) {
    return optErrorOverflow;
  }
  // The magnitude is at most 2^31 and the shift at most 30, so the product fits in 64 bits. "2GB"
  // is 2^31 and overflows, while "-2GB" is exactly INT32_MIN and is accepted.
  const int64_t value =
      (negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude)) *
      (int64_t{1} << shift);
  if (value < INT32_MIN || value > INT32_MAX) return optErrorOverflow;
  *out = static_cast<int32_t>(value);
  return 0;
}

int optIntScan(void* owner, const char* value) {
  cOptInt_t* const e = static_cast<cOptInt_t*>(owner);
  cOptHeader_t& h = e->header;
  if (h.count >= h.maxCount) return optErrorExcess;
  // An optional value that was left out counts as an occurrence but stores nothing, so that slot
  // keeps its earlier content, which is zero in a fresh entry.
  if (value == nullptr) {
    ++h.count;
    return 0;
  }
  int32_t number = 0;
  const int code = optReadInt(value, &number);
  const bool narrowed = e->minValue != INT32_MIN || e->maxValue != INT32_MAX;
  // Once a range is set, an overflow is reported as a range error, so the message shows the
  // bounds. With range 1 to 10, "99999999999" gives optErrorRange.
  if (code == optErrorOverflow && narrowed) return optErrorRange;
  if (code != 0) return code;
  // A refused value does not raise the count.
  if (number < e->minValue || number > e->maxValue) return optErrorRange;
  e->values[h.count++] = number;
  return 0;
}

void optIntReport(void* owner, cOptText_t* out, int code, const char* value, const char* progname) {
  const cOptInt_t* const e = static_cast<const cOptInt_t*>(owner);
  const cOptHeader_t* const h = &e->header;
  optAppendPrefix(out, progname);
  if (optReportCount(h, out, code, value)) return;
  if (code == optErrorBadInt) {
    optTextAppendFormat(out, "invalid argument \"%s\" to option ", optOrEmpty(value));
    optTextAppendNames(out, h->shortNames, h->longNames, h->valueLabel, "\n");
  } else if (code == optErrorOverflow) {
    optTextAppend(out, "integer overflow at option ");
    optTextAppendNames(out, h->shortNames, h->longNames, h->valueLabel, " ");
    optTextAppendFormat(out, "(%s is too large)\n", optOrEmpty(value));
  } else if (code == optErrorRange) {
    optTextAppendFormat(out, "invalid argument \"%s\" to option ", optOrEmpty(value));
    optTextAppendNames(out, h->shortNames, h->longNames, h->valueLabel, " ");
    // The set bounds are printed, as in "(1 to 10)".
    optTextAppendFormat(out, "(%d to %d)\n", static_cast<int>(e->minValue),
                        static_cast<int>(e->maxValue));
  }
}

// ---- string ----

void optStringReset(void* owner) {
  cOptString_t* const e = static_cast<cOptString_t*>(owner);
  // Every slot returns to "", so the values of an earlier parse do not remain in view.
  for (int32_t i = 0; i < e->header.maxCount; ++i) e->values[i] = kEmpty;
  e->header.count = 0;
}

int optStringScan(void* owner, const char* value) {
  cOptString_t* const e = static_cast<cOptString_t*>(owner);
  cOptHeader_t& h = e->header;
  if (h.count >= h.maxCount) return optErrorExcess;
  // A value that was left out still counts, and its slot keeps "".
  if (value != nullptr) e->values[h.count] = value;
  ++h.count;
  return 0;
}

int optStringCheck(void* owner) {
  cOptString_t* const e = static_cast<cOptString_t*>(owner);
  if (e->header.count < e->header.minCount) return optErrorMissing;
  // The hook runs only once minCount is met. Its code is multiplied by 256 to keep it apart from
  // the count codes 1 and 2. A hook result of 3 is recorded as 768, and the report divides it back
  // to 3.
  return e->checkHook != nullptr ? e->checkHook(owner, e->user, 0) * 256 : 0;
}

void optStringReport(void* owner, cOptText_t* out, int code, const char* value,
                     const char* progname) {
  const cOptString_t* const e = static_cast<const cOptString_t*>(owner);
  optAppendPrefix(out, progname);
  // The order matters. The hook gets the first word on excess values, then the shared missing and
  // excess lines follow, and any remaining code belongs to the hook.
  if (optReportExcessByHook(owner, e->errorHook, e->user, out, code, value, progname)) return;
  if (optReportCount(&e->header, out, code, value)) return;
  if (e->errorHook != nullptr) e->errorHook(owner, e->user, out, code / 256, value, progname);
}

// ---- file ----

void optFileReset(void* owner) {
  // Only the count is cleared. The three name arrays keep what they held.
  static_cast<cOptHeader_t*>(owner)->count = 0;
}

int optFileScan(void* owner, const char* value) {
  cOptFile_t* const e = static_cast<cOptFile_t*>(owner);
  cOptHeader_t& h = e->header;
  if (h.count >= h.maxCount) return optErrorExcess;
  // A value that was left out becomes "", with an empty basename and an empty extension.
  const char* const name = optOrEmpty(value);
  const char* const slash = std::strrchr(name, '/');
  const char* base = slash != nullptr ? slash + 1 : name;
  // A name ending in '/' also yields an empty basename.
  if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) base = kEmpty;
  const char* const dot = std::strrchr(base, '.');
  // An extension needs a dot that is neither the basename's first nor its last character.
  // "src/a.tar.gz" gives ".gz", while ".bashrc" and "x." give "". All three slots point into the
  // value itself.
  const bool hasExtension = dot != nullptr && dot != base && dot[1] != '\0';
  e->names[h.count] = name;
  e->basenames[h.count] = base;
  e->extensions[h.count] = hasExtension ? dot : kEmpty;
  ++h.count;
  return 0;
}

int optFileCheck(void* owner) {
  cOptFile_t* const e = static_cast<cOptFile_t*>(owner);
  if (e->header.count < e->header.minCount) return optErrorMissing;
  return e->checkHook != nullptr ? e->checkHook(owner, e->user, 0) * 256 : 0;
}

void optFileReport(void* owner, cOptText_t* out, int code, const char* value,
                   const char* progname) {
  const cOptFile_t* const e = static_cast<const cOptFile_t*>(owner);
  optAppendPrefix(out, progname);
  if (optReportExcessByHook(owner, e->errorHook, e->user, out, code, value, progname)) return;
  if (optReportCount(&e->header, out, code, value)) return;
  if (e->errorHook != nullptr) e->errorHook(owner, e->user, out, code / 256, value, progname);
}

// ---- end ----

void optEndReport(void*, cOptText_t* out, int code, const char* value, const char* progname) {
  optAppendPrefix(out, progname);
  switch (code) {
    case optErrorTooMany:
      optTextAppend(out, "too many errors to display\n");
      break;
    case optErrorNoMemory:
      optTextAppend(out, "insufficient memory\n");
      break;
    case optErrorUnexpected:
      optTextAppendFormat(out, "unexpected argument \"%s\"\n", optOrEmpty(value));
      break;
    case optErrorInvalid:
      optTextAppendFormat(out, "invalid option \"%s\"\n", optOrEmpty(value));
      break;
    case optErrorMissingValue:
      optTextAppendFormat(out, "option \"%s\" requires an argument\n", optOrEmpty(value));
      break;
    default:
      // Any other code is printed as a character after a dash, so code 113 gives "-q".
      optTextAppendFormat(out, "invalid option \"-%c\"\n", static_cast<char>(code));
      break;
  }
}

cOptString_t* optNewString(const char* shortNames, const char* longNames, const char* label,
                           int minCount, int maxCount, const char* help, cOptCheckHook_t checkHook,
                           cOptErrorHook_t errorHook, void* user) {
  unsigned char* arrays = nullptr;
  cOptString_t* const e = static_cast<cOptString_t*>(optNewEntry(
      sizeof(cOptString_t), 1, sizeof(const char*), minCount, maxCount, optFlagTakesValue,
      shortNames, longNames, label != nullptr ? label : "<string>", help, &arrays));
  if (e == nullptr) return nullptr;
  e->header.reset = optStringReset;
  e->header.scan = optStringScan;
  e->header.check = optStringCheck;
  e->header.reportError = optStringReport;
  e->values = reinterpret_cast<const char**>(arrays);
  e->checkHook = checkHook;
  e->errorHook = errorHook;
  e->user = user;
  // The zeroed block left the slots null. Resetting turns them into "".
  optStringReset(e);
  return e;
}

cOptFile_t* optNewFile(const char* shortNames, const char* longNames, const char* label,
                       int minCount, int maxCount, const char* help, cOptCheckHook_t checkHook,
                       cOptErrorHook_t errorHook, void* user) {
  unsigned char* arrays = nullptr;
  cOptFile_t* const e = static_cast<cOptFile_t*>(
      optNewEntry(sizeof(cOptFile_t), 3, sizeof(const char*), minCount, maxCount, optFlagTakesValue,
                  shortNames, longNames, label != nullptr ? label : "<file>", help, &arrays));
  if (e == nullptr) return nullptr;
  // This uses the clamped maxCount from the header, not the argument, since optNewEntry may have
  // raised it.
  const int32_t n = e->header.maxCount;
  e->header.reset = optFileReset;
  e->header.scan = optFileScan;
  e->header.check = optFileCheck;
  e->header.reportError = optFileReport;
  e->names = reinterpret_cast<const char**>(arrays);
  // The three arrays lie one after another in the block: names at [0, n), basenames at [n, 2n) and
  // extensions at [2n, 3n).
  e->basenames = e->names + n;
  e->extensions = e->basenames + n;
  for (int32_t i = 0; i < n; ++i) e->names[i] = e->basenames[i] = e->extensions[i] = kEmpty;
  e->checkHook = checkHook;
  e->errorHook = errorHook;
  e->user = user;
  return e;
}

}  // namespace

cOptFlag_t* optNewFlagList(const char* shortNames, const char* longNames, int minCount,
                           int maxCount, const char* help) {
  unsigned char* arrays = nullptr;
  // Flags take no value and have no arrays or label.
  cOptFlag_t* const e =
      static_cast<cOptFlag_t*>(optNewEntry(sizeof(cOptFlag_t), 0, 0, minCount, maxCount, 0,
                                           shortNames, longNames, nullptr, help, &arrays));
  if (e == nullptr) return nullptr;
  e->header.reset = optFlagReset;
  e->header.scan = optFlagScan;
  e->header.check = optCountCheck;
  e->header.reportError = optFlagReport;
  return e;
}

cOptFlag_t* optNewFlagOptional(const char* shortNames, const char* longNames, const char* help) {
  // The Optional forms allow 0 to 1 occurrences and the Required forms exactly 1.
  return optNewFlagList(shortNames, longNames, 0, 1, help);
}

cOptFlag_t* optNewFlagRequired(const char* shortNames, const char* longNames, const char* help) {
  return optNewFlagList(shortNames, longNames, 1, 1, help);
}

cOptInt_t* optNewIntList(const char* shortNames, const char* longNames, const char* label,
                         int minCount, int maxCount, const char* help) {
  unsigned char* arrays = nullptr;
  cOptInt_t* const e = static_cast<cOptInt_t*>(
      optNewEntry(sizeof(cOptInt_t), 1, sizeof(int32_t), minCount, maxCount, optFlagTakesValue,
                  shortNames, longNames, label != nullptr ? label : "<int>", help, &arrays));
  if (e == nullptr) return nullptr;
  // Int entries reuse the flag reset and the plain count check. Stored values are left as they
  // are, and only the count decides which of them are valid.
  e->header.reset = optFlagReset;
  e->header.scan = optIntScan;
  e->header.check = optCountCheck;
  e->header.reportError = optIntReport;
  e->values = reinterpret_cast<int32_t*>(arrays);
  e->minValue = INT32_MIN;
  e->maxValue = INT32_MAX;
  return e;
}

void optIntSetRange(cOptInt_t* entry, int32_t minValue, int32_t maxValue) {
  if (entry == nullptr) return;
  entry->minValue = minValue;
  // A maximum below the minimum is raised to it, so (10, 5) gives the single value 10. Values that
  // are already stored are not rechecked.
  entry->maxValue = maxValue < minValue ? minValue : maxValue;
}

cOptInt_t* optNewIntOptional(const char* shortNames, const char* longNames, const char* label,
                             const char* help) {
  return optNewIntList(shortNames, longNames, label, 0, 1, help);
}

cOptInt_t* optNewIntRequired(const char* shortNames, const char* longNames, const char* label,
                             const char* help) {
  return optNewIntList(shortNames, longNames, label, 1, 1, help);
}

cOptString_t* optNewStringList(const char* shortNames, const char* longNames, const char* label,
                               int minCount, int maxCount, const char* help,
                               cOptCheckHook_t checkHook, cOptErrorHook_t errorHook, void* user) {
  return optNewString(shortNames, longNames, label, minCount, maxCount, help, checkHook, errorHook,
                      user);
}

cOptString_t* optNewStringOptional(const char* shortNames, const char* longNames, const char* label,
                                   const char* help, cOptCheckHook_t checkHook,
                                   cOptErrorHook_t errorHook, void* user) {
  return optNewString(shortNames, longNames, label, 0, 1, help, checkHook, errorHook, user);
}

cOptString_t* optNewStringRequired(const char* shortNames, const char* longNames, const char* label,
                                   const char* help, cOptCheckHook_t checkHook,
                                   cOptErrorHook_t errorHook, void* user) {
  return optNewString(shortNames, longNames, label, 1, 1, help, checkHook, errorHook, user);
}

cOptFile_t* optNewFileList(const char* shortNames, const char* longNames, const char* label,
                           int minCount, int maxCount, const char* help, cOptCheckHook_t checkHook,
                           cOptErrorHook_t errorHook, void* user) {
  return optNewFile(shortNames, longNames, label, minCount, maxCount, help, checkHook, errorHook,
                    user);
}

cOptFile_t* optNewFileOptional(const char* shortNames, const char* longNames, const char* label,
                               const char* help, cOptCheckHook_t checkHook,
                               cOptErrorHook_t errorHook, void* user) {
  return optNewFile(shortNames, longNames, label, 0, 1, help, checkHook, errorHook, user);
}

cOptFile_t* optNewFileRequired(const char* shortNames, const char* longNames, const char* label,
                               const char* help, cOptCheckHook_t checkHook,
                               cOptErrorHook_t errorHook, void* user) {
  return optNewFile(shortNames, longNames, label, 1, 1, help, checkHook, errorHook, user);
}

cOptEnd_t* optNewEnd(int maxErrors) {
  // Without a single slot a failed parse would look like a clean one.
  if (maxErrors < 1) maxErrors = 1;
  const size_t n = static_cast<size_t>(maxErrors);
  unsigned char* arrays = nullptr;
  // One array of pointer-sized elements holds all three lists: entries, values, then codes.
  cOptEnd_t* const e =
      static_cast<cOptEnd_t*>(optNewEntry(sizeof(cOptEnd_t), 3, sizeof(void*), 0, maxErrors,
                                          optFlagEnd, nullptr, nullptr, nullptr, nullptr, &arrays));
  if (e == nullptr) return nullptr;
  e->header.minCount = 0;
  // The end entry has no scan or check, so those stay null from the zeroed block.
  e->header.reset = optFlagReset;
  e->header.reportError = optEndReport;
  e->entries = reinterpret_cast<cOptHeader_t**>(arrays);
  // Each list takes n pointer-sized slots. The codes are ints, which fit in such slots. With n = 4
  // and 8-byte pointers, values start at byte 32 and codes at byte 64 of the arrays.
  e->values = reinterpret_cast<const char**>(arrays + n * sizeof(void*));
  e->codes = reinterpret_cast<int*>(arrays + 2 * n * sizeof(void*));
  return e;
}

void optFormatErrors(cOptText_t* text, const cOptEnd_t* end, const char* progname) {
  if (end == nullptr) return;
  // The lists hold only maxCount errors, so at most that many are read even when the count is
  // larger.
  const int32_t n =
      end->header.count < end->header.maxCount ? end->header.count : end->header.maxCount;
  for (int32_t i = 0; i < n; ++i) {
    cOptHeader_t* const entry = end->entries[i];
    // Errors whose entry is null or has no reportError are skipped without a line. Each report
    // gets the entry's owner, as scan did.
    if (entry == nullptr || entry->reportError == nullptr) continue;
    entry->reportError(entry->owner, text, end->codes[i], end->values[i], progname);
  }
}

void optPrintErrors(FILE* out, const cOptEnd_t* end, const char* progname) {
  // The whole text is built first and then written with a single fputs, after which it is freed.
  cOptText_t* const text = optTextNew();
  if (text == nullptr) return;
  optFormatErrors(text, end, progname);
  std::fputs(optTextGet(text), out);
  optTextFree(text);
}
