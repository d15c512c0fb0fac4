// Runs an option table over a command line through the program's own getopt_long, and the table
// utilities around it.
#include <getopt.h>

#include <cstring>

#include "cgetopt.h"
#include "options.h"

namespace {

bool optHasText(const char* s) {
  return s != nullptr && *s != '\0';
}

cOptHeader_t* optEntry(void** table, int i) {
  return static_cast<cOptHeader_t*>(table[i]);
}

bool optIsEnd(const cOptHeader_t* h) {
  return (h->flags & optFlagEnd) != 0;
}

bool optIsPositional(const cOptHeader_t* h) {
  return !optHasText(h->shortNames) && !optHasText(h->longNames);
}

void optRecord(cOptEnd_t* end, int code, cOptHeader_t* entry, const char* value) {
  cOptHeader_t& list = end->header;
  // Errors live in the end entry's codes, entries and values arrays, with header.count used slots
  // out of header.maxCount; a maxCount of 0 or less records nothing.
  if (list.maxCount <= 0) return;
  int32_t slot = list.count;
  // Once the arrays are full, the last slot is overwritten with optErrorTooMany and the count
  // stays put. Example with maxCount 3: three errors fill slots 0 to 2, and a fourth replaces the
  // third with optErrorTooMany.
  if (slot >= list.maxCount) {
    // The last slot stands for every error that no longer fits.
    slot = list.maxCount - 1;
    code = optErrorTooMany;
    entry = &end->header;
    value = nullptr;
  } else {
    ++list.count;
  }
  end->codes[slot] = code;
  end->entries[slot] = entry;
  end->values[slot] = value;
}

// One record per comma-separated long name, the names copied behind the records; the scanner
// stores the matched entry's table index in *holder.
struct option* optBuildLongOptions(void** table, int* holder) {
  // This first pass sizes a single block: one record per name (commas plus one per entry), a
  // zeroed terminating record, and each entry's names with one byte for every separator or end.
  size_t records = 0;
  size_t chars = 0;
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const char* names = optEntry(table, i)->longNames;
    if (!optHasText(names)) continue;
    records += 1;
    for (const char* c = names; *c != '\0'; ++c) records += *c == ',' ? 1 : 0;
    chars += std::strlen(names) + 1;
  }
  const size_t head = (records + 1) * sizeof(struct option);
  struct option* const list = static_cast<struct option*>(optCalloc(1, head + chars));
  if (list == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(list) + head;
  size_t r = 0;
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    if (!optHasText(h->longNames)) continue;
    // Long options take an optional value whenever optFlagOptionalValue is set, even without
    // optFlagTakesValue.
    const int mode = (h->flags & optFlagOptionalValue) != 0 ? getoptOptionalValue
                     : (h->flags & optFlagTakesValue) != 0  ? getoptRequiredValue
                                                            : getoptNoValue;
    const char* name = h->longNames;
    for (;;) {
      const char* const comma = std::strchr(name, ',');
      const size_t n = comma != nullptr ? static_cast<size_t>(comma - name) : std::strlen(name);
      std::memcpy(text, name, n);
      text[n] = '\0';
      // On a match getopt_long stores i through holder and returns 0; empty names between commas
      // take space but get no record.
      if (n > 0) list[r++] = {text, mode, holder, i};
      text += n + 1;
      if (comma == nullptr) break;
      name = comma + 1;
    }
  }
  return list;
}

// ':' first, so that a missing value comes back as ':' and the scanner prints nothing.
char* optBuildShortOptions(void** table) {
  size_t letters = 0;
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const char* s = optEntry(table, i)->shortNames;
    if (s != nullptr) letters += std::strlen(s);
  }
  // Each letter needs at most three characters, itself and two colons, plus the leading ':' and
  // the terminator.
  char* const out = static_cast<char*>(optMalloc(2 + 3 * letters));
  if (out == nullptr) return nullptr;
  char* p = out;
  *p++ = ':';
  for (int i = 0; !optIsEnd(optEntry(table, i)); ++i) {
    const cOptHeader_t* const h = optEntry(table, i);
    if (h->shortNames == nullptr) continue;
    for (const char* c = h->shortNames; *c != '\0'; ++c) {
      // ':' and ';' are never offered as letters; ':' would be read as a value marker.
      if (*c == ':' || *c == ';') continue;
      *p++ = *c;
      if ((h->flags & optFlagTakesValue) != 0) *p++ = ':';
      // Unlike long options, a letter takes an optional value ("x::") only when both value flags
      // are set.
      if ((h->flags & optFlagTakesValue) != 0 && (h->flags & optFlagOptionalValue) != 0) {
        *p++ = ':';
      }
    }
  }
  *p = '\0';
  return out;
}

void optScanInto(cOptEnd_t* end, cOptHeader_t* entry, const char* value) {
  if (entry->scan == nullptr) return;
  const int code = entry->scan(entry->owner, value);
  if (code != 0) optRecord(end, code, entry, value);
}

// Feeds the options to their entries; returns the index of the first remaining argument.
int optScanOptions(int argc, char** args, void** table, cOptEnd_t* end) {
  int holder = -1;
  struct option* const longOptions = optBuildLongOptions(table, &holder);
  char* const shortOptions = optBuildShortOptions(table);
  if (longOptions == nullptr || shortOptions == nullptr) {
    optRecord(end, optErrorNoMemory, &end->header, nullptr);
    optFree(longOptions);
    optFree(shortOptions);
    return argc;
  }
  // The scanner prints nothing itself; every problem is recorded instead.
  opterr = 0;
  optind = 0;
  for (;;) {
    // Cleared before each call, so after a 0 return it names a table entry only if a long option
    // from the table matched.
    holder = -1;
    const int c = getopt_long(argc, args, shortOptions, longOptions, nullptr);
    if (c == -1) break;
    // The argument consumed last, used to name the offending option in errors.
    const char* const written = args[optind - 1];
    if (c == ':') {
      optRecord(end, optErrorMissingValue, &end->header, written);
    } else if (c == '?') {
      // A nonzero optopt becomes the error code itself; otherwise the argument text is recorded as
      // optErrorInvalid.
      if (optopt != 0) {
        optRecord(end, optopt, &end->header, nullptr);
      } else {
        optRecord(end, optErrorInvalid, &end->header, written);
      }
    } else if (c == 0) {
      if (holder < 0) continue;
      cOptHeader_t* const entry = optEntry(table, holder);
      if (optarg != nullptr && *optarg == '\0' && (entry->flags & optFlagTakesValue) != 0) {
        // An empty value given as its own argument: name the option, not the empty text.
        const bool separate = optarg == written && optind >= 2;
        optRecord(end, optErrorMissingValue, &end->header, separate ? args[optind - 2] : written);
      }
      // The entry's scan still runs on an empty value after that error is recorded.
      optScanInto(end, entry, optarg);
    } else {
      cOptHeader_t* entry = nullptr;
      // The first entry whose letters contain c wins.
      for (int i = 0; entry == nullptr && !optIsEnd(optEntry(table, i)); ++i) {
        const char* s = optEntry(table, i)->shortNames;
        if (s != nullptr && std::strchr(s, c) != nullptr) entry = optEntry(table, i);
      }
      if (entry == nullptr) {
        optRecord(end, c, &end->header, nullptr);
      } else {
        optScanInto(end, entry, optarg);
      }
    }
  }
  optFree(shortOptions);
  optFree(longOptions);
  return optind;
}

// Hands the remaining arguments to the positional entries; false when arguments were left over
// (they are recorded as errors).
bool optScanPositional(int argc, char** args, int next, void** table, cOptEnd_t* end) {
  int failedCode = 0;
  const char* failedArg = nullptr;
  cOptHeader_t* failedEntry = nullptr;
  // Positional entries run in table order, each taking arguments until its scan rejects one; the
  // rejected argument is then offered to the next positional entry. Example: with entries A and B
  // and arguments "1 2 x", if A takes 1 and 2 but rejects x, B gets x.
  for (int i = 0; next < argc; ++i) {
    cOptHeader_t* const entry = optEntry(table, i);
    if (optIsEnd(entry)) break;
    if (!optIsPositional(entry) || entry->scan == nullptr) continue;
    while (next < argc) {
      const int code = entry->scan(entry->owner, args[next]);
      if (code != 0) {
        failedCode = code;
        failedArg = args[next];
        failedEntry = entry;
        break;
      }
      // A later success clears the failure, so a code is reported only for an argument that no
      // remaining entry accepted.
      failedCode = 0;
      ++next;
    }
  }
  if (next >= argc) return true;
  // The argument that stopped the scan is reported with its entry's code, and every argument after
  // it counts as optErrorUnexpected.
  if (failedCode != 0) {
    optRecord(end, failedCode, failedEntry, failedArg);
    ++next;
  }
  for (; next < argc; ++next) optRecord(end, optErrorUnexpected, &end->header, args[next]);
  return false;
}

cOptEnd_t* optFindEnd(void** table) {
  int i = 0;
  while (!optIsEnd(optEntry(table, i))) ++i;
  // The entry carrying optFlagEnd holds the error list and is read as cOptEnd_t.
  return reinterpret_cast<cOptEnd_t*>(optEntry(table, i));
}

}  // namespace

int optParse(int argc, char** argv, void** table) {
  // A null table, or a null slot before the end entry, returns -1 before anything is reset.
  if (optTableIncomplete(table)) return -1;
  cOptEnd_t* const end = optFindEnd(table);
  for (int i = 0;; ++i) {
    cOptHeader_t* const entry = optEntry(table, i);
    // Every entry is reset first, the end entry included.
    if (entry->reset != nullptr) entry->reset(entry->owner);
    if (optIsEnd(entry)) break;
  }

  // With no arguments the scan is skipped and only the checks run.
  if (argc > 0 && argv != nullptr) {
    // The scanner reorders a copy; the values still point into the caller's strings.
    const size_t n = static_cast<size_t>(argc);
    char** const args = static_cast<char**>(optMalloc((n + 1) * sizeof(char*)));
    if (args == nullptr) {
      optRecord(end, optErrorNoMemory, &end->header, nullptr);
      return end->header.count;
    }
    std::memcpy(args, argv, n * sizeof(char*));
    // The copy is null-terminated like argv.
    args[n] = nullptr;
    const int next = optScanOptions(argc, args, table, end);
    const bool clean = optScanPositional(argc, args, next, table, end);
    optFree(args);
    // The result is the number of recorded errors, never more than the end entry's maxCount.
    if (!clean || end->header.count != 0) return end->header.count;
  }

  // Only a command line that is otherwise clean is checked for missing options.
  for (int i = 0;; ++i) {
    cOptHeader_t* const entry = optEntry(table, i);
    if (entry->check != nullptr) {
      const int code = entry->check(entry->owner);
      if (code != 0) optRecord(end, code, entry, nullptr);
    }
    if (optIsEnd(entry)) break;
  }
  return end->header.count;
}

int optTableIncomplete(void** table) {
  if (table == nullptr) return 1;
  for (int i = 0;; ++i) {
    if (table[i] == nullptr) return 1;
    if (optIsEnd(optEntry(table, i))) return 0;
  }
}

void optTableFree(void** table) {
  if (table == nullptr) return;
  // Entries are freed up to and including the end entry, and each slot is set to null; a null slot
  // stops the loop early.
  for (int i = 0; table[i] != nullptr; ++i) {
    const bool last = optIsEnd(optEntry(table, i));
    optFree(table[i]);
    table[i] = nullptr;
    if (last) break;
  }
}

void optFreeEntries(void** entries, int64_t n) {
  if (entries == nullptr) return;
  for (int64_t i = 0; i < n; ++i) {
    optFree(entries[i]);
    entries[i] = nullptr;
  }
}

namespace {

void optMergeRange(unsigned char* base, size_t size, int low, int high,
                   int (*compare)(const void*, const void*)) {
  // low and high are inclusive; a range of one element or none is already sorted.
  if (low >= high) return;
  const int mid = low + (high - low) / 2;
  optMergeRange(base, size, low, mid, compare);
  optMergeRange(base, size, mid + 1, high, compare);
  const size_t count = static_cast<size_t>(high - low + 1);
  unsigned char* const merged = static_cast<unsigned char*>(optMalloc(count * size));
  if (merged == nullptr) return;
  unsigned char* out = merged;
  int i = low;
  int j = mid + 1;
  while (i <= mid && j <= high) {
    unsigned char* const left = base + static_cast<size_t>(i) * size;
    unsigned char* const right = base + static_cast<size_t>(j) * size;
    // On a tie, the right element is taken first.
    if (compare(left, right) < 0) {
      std::memcpy(out, left, size);
      ++i;
    } else {
      std::memcpy(out, right, size);
      ++j;
    }
    out += size;
  }
  for (; i <= mid; ++i, out += size) std::memcpy(out, base + static_cast<size_t>(i) * size, size);
  for (; j <= high; ++j, out += size) std::memcpy(out, base + static_cast<size_t>(j) * size, size);
  // The merged run is copied back over low..high from a scratch block of count elements.
  std::memcpy(base + static_cast<size_t>(low) * size, merged, count * size);
  optFree(merged);
}

}  // namespace

void optMergeSort(void* base, int elementSize, int low, int high,
                  int (*compare)(const void*, const void*)) {
  // Invalid arguments return without touching the array. high is inclusive, so sorting n elements
  // passes 0 and n - 1.
  if (base == nullptr || elementSize <= 0 || low < 0 || compare == nullptr) return;
  optMergeRange(static_cast<unsigned char*>(base), static_cast<size_t>(elementSize), low, high,
                compare);
}
