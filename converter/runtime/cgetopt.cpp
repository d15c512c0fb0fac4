// The program's own getopt family. All seven names are defined here, in one object, so that a
// static link takes every one of them from here and never mixes in the C library's copies.
//
// This file must see neither <unistd.h> nor <getopt.h>: the C library declares the scanner with
// non-null attributes there, and the optimiser would then delete the null checks below.
#include "cgetopt.h"

#include <err.h>

#include <cstdlib>
#include <cstring>

#if defined(_UNISTD_H) || defined(_GETOPT_H) || defined(_GETOPT_CORE_H) || defined(_GETOPT_EXT_H)
#error "the C library's getopt declarations must not reach this file"
#endif

extern "C" {

// The C library's long-option record, written out here because its header must stay out.
struct option {
  const char* name;
  int has_arg;
  int* flag;
  int val;
};

int optind = 1;
char* optarg = nullptr;
int opterr = 1;
int optopt = '?';

}  // extern "C"

namespace {

enum : unsigned {
  scanPermute = 1u,   // skip non-options and move them behind the options at the end
  scanInOrder = 2u,   // return every non-option as the value of option code 1
  scanLongOnly = 4u,  // a single dash may introduce a long option too
};

const char kIllegalOption[] = "illegal option -- %c";
const char kInvalidOption[] = "invalid option -- %c";
const char kOptionNeedsValue[] = "option requires an argument -- %c";
const char kLongUnrecognized[] = "unrecognized option `%s%s'";
const char kLongAmbiguous[] = "option `%s%.*s' is ambiguous";
const char kLongNoValue[] = "option `%s%.*s' doesn't allow an argument";
const char kLongNeedsValue[] = "option `%s%s' requires an argument";

char gEmpty[1] = "";

// Scanner state kept between calls.
struct cGetoptState_t {
  char* place = gEmpty;           // next character of the current short-option cluster
  int posixlyCorrect = -1;        // POSIXLY_CORRECT seen at the first call (-1: not yet asked)
  int nonoptStart = -1;           // first skipped non-option, -1 when none
  int nonoptEnd = -1;             // end of the skipped non-options, -1 while still open
  const char* dashPrefix = "--";  // how the current long option was written, for messages
  bool restart = false;
};

cGetoptState_t gScan;

int getoptGcd(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Swaps the non-options in [start, mid) with the options in [mid, end) in place, each block
// keeping its order: a left rotation of [start, end) by the non-option count, done in cycles.
void getoptRotate(char** argv, int start, int mid, int end) {
  const int n = end - start;
  const int k = mid - start;
  if (k <= 0 || k >= n) return;
  const int cycles = getoptGcd(n, k);
  for (int c = 0; c < cycles; ++c) {
    char* const first = argv[start + c];
    int to = c;
    for (;;) {
      int from = to + k;
      if (from >= n) from -= n;
      if (from == c) break;
      argv[start + to] = argv[start + from];
      to = from;
    }
    argv[start + to] = first;
  }
}

// Ends a scan: the skipped non-options are moved behind the options and optind points at them.
void getoptFinish(char** argv) {
  if (gScan.nonoptEnd != -1) {
    getoptRotate(argv, gScan.nonoptStart, gScan.nonoptEnd, optind);
    optind -= gScan.nonoptEnd - gScan.nonoptStart;
  } else if (gScan.nonoptStart != -1) {
    optind = gScan.nonoptStart;
  }
  gScan.nonoptStart = gScan.nonoptEnd = -1;
}

// Matches the text at the scan position (after its dashes) against the long-option records.
// Returns -1 when shortToo is set and the text is to be read as short options instead.
int getoptMatchLong(int argc, char** argv, const char* options, const struct option* longopts,
                    int* longindex, bool shortToo, unsigned mode) {
  const bool print = opterr != 0 && *options != ':';
  const int missingValue = *options == ':' ? ':' : '?';
  char* const text = gScan.place;
  char* const equal = std::strchr(text, '=');
  const size_t nameLen = equal != nullptr ? static_cast<size_t>(equal - text) : std::strlen(text);
  char* value = equal != nullptr ? equal + 1 : nullptr;

  ++optind;  // the argument that holds the option is consumed whatever happens

  int match = -1;
  bool exact = false;
  bool ambiguous = false;
  for (int i = 0; nameLen > 0 && longopts[i].name != nullptr; ++i) {
    const char* const name = longopts[i].name;
    // A family record ("muxtp-can*") written with '=' compares only the text before its '*'.
    size_t compareLen = nameLen;
    const char* const star = std::strchr(name, '*');
    if (star != nullptr && equal != nullptr) compareLen = static_cast<size_t>(star - name);
    if (std::strncmp(text, name, compareLen) != 0) continue;
    if (std::strlen(name) == nameLen) {
      match = i;
      exact = true;
      break;
    }
    if (shortToo && nameLen == 1) continue;
    if (match == -1) {
      match = i;
    } else if ((mode & scanLongOnly) != 0 || longopts[i].has_arg != longopts[match].has_arg ||
               longopts[i].flag != longopts[match].flag || longopts[i].val != longopts[match].val) {
      ambiguous = true;
    }
  }

  if (!exact && ambiguous) {
    if (print) warnx(kLongAmbiguous, gScan.dashPrefix, static_cast<int>(nameLen), text);
    optopt = 0;
    return '?';
  }
  if (match == -1) {
    if (shortToo) {
      --optind;
      return -1;
    }
    if (print) warnx(kLongUnrecognized, gScan.dashPrefix, text);
    optopt = 0;
    return '?';
  }

  const struct option& record = longopts[match];
  const int errorCode = record.flag == nullptr ? record.val : 0;
  if (equal != nullptr && std::strchr(record.name, '*') != nullptr) value = text;
  if (record.has_arg == getoptNoValue && equal != nullptr) {
    if (print) warnx(kLongNoValue, gScan.dashPrefix, static_cast<int>(nameLen), text);
    optopt = errorCode;
    return '?';
  }
  if (record.has_arg == getoptRequiredValue || record.has_arg == getoptOptionalValue) {
    if (equal != nullptr) {
      optarg = value;
    } else if (record.has_arg == getoptRequiredValue) {
      if (optind >= argc || argv[optind] == nullptr) {
        if (print) warnx(kLongNeedsValue, gScan.dashPrefix, text);
        optopt = errorCode;
        return missingValue;
      }
      optarg = argv[optind++];
    }
  }
  if (longindex != nullptr) *longindex = match;
  if (record.flag != nullptr) {
    *record.flag = record.val;
    return 0;
  }
  return record.val;
}

int getoptNext(int argc, char* const* constArgv, const char* options, const struct option* longopts,
               int* longindex, unsigned mode) {
  if (options == nullptr || constArgv == nullptr) return -1;
  // The argument vector is reordered in place, as every permuting scanner does.
  char** const argv = const_cast<char**>(constArgv);

  if (optind == 0) {
    optind = 1;
    gScan.restart = true;
  }
  if (gScan.posixlyCorrect == -1 || gScan.restart) {
    gScan.posixlyCorrect = std::getenv("POSIXLY_CORRECT") != nullptr ? 1 : 0;
    gScan.nonoptStart = gScan.nonoptEnd = -1;
  }
  if (*options == '-') {
    mode |= scanInOrder;
  } else if (gScan.posixlyCorrect != 0 || *options == '+') {
    mode &= ~scanPermute;
  }
  if (*options == '+' || *options == '-') ++options;
  const bool print = opterr != 0 && *options != ':';
  const int missingValue = *options == ':' ? ':' : '?';
  optarg = nullptr;

  if (gScan.restart || *gScan.place == '\0') {
    gScan.restart = false;
    for (;;) {
      if (optind >= argc) {
        gScan.place = gEmpty;
        getoptFinish(argv);
        return -1;
      }
      char* const arg = argv[optind];
      if (arg[0] != '-' || arg[1] == '\0') {
        gScan.place = gEmpty;
        if ((mode & scanInOrder) != 0) {
          optarg = arg;
          ++optind;
          return 1;
        }
        if ((mode & scanPermute) == 0) return -1;
        if (gScan.nonoptStart == -1) {
          gScan.nonoptStart = optind;
        } else if (gScan.nonoptEnd != -1) {
          // Options followed an earlier block: move them in front of it; the block grows on.
          getoptRotate(argv, gScan.nonoptStart, gScan.nonoptEnd, optind);
          gScan.nonoptStart = optind - (gScan.nonoptEnd - gScan.nonoptStart);
          gScan.nonoptEnd = -1;
        }
        ++optind;
        continue;
      }
      if (gScan.nonoptStart != -1 && gScan.nonoptEnd == -1) gScan.nonoptEnd = optind;
      gScan.place = arg + 1;
      if (arg[1] == '-' && arg[2] == '\0') {
        ++optind;
        gScan.place = gEmpty;
        getoptFinish(argv);
        return -1;
      }
      break;
    }
  }

  if (longopts != nullptr && (*gScan.place == '-' || (mode & scanLongOnly) != 0)) {
    bool shortToo = false;
    gScan.dashPrefix = "-";
    if (*gScan.place == '-') {
      ++gScan.place;
      if (*gScan.place == '\0') {
        // A cluster that ends in '-' ("-a-"): the argument is used up, so that the next call
        // moves on instead of reading the same argument again.
        gScan.place = gEmpty;
        ++optind;
        if (print) warnx(kOptionNeedsValue, '-');
        optopt = '-';
        return missingValue;
      }
      gScan.dashPrefix = "--";
    } else if (*gScan.place != ':' && std::strchr(options, *gScan.place) != nullptr) {
      shortToo = true;
    }
    const int result = getoptMatchLong(argc, argv, options, longopts, longindex, shortToo, mode);
    if (result != -1) {
      gScan.place = gEmpty;
      return result;
    }
  }

  const int c = static_cast<unsigned char>(*gScan.place++);
  const char* const declared = c == ':' ? nullptr : std::strchr(options, c);
  if (declared == nullptr || (c == '-' && *gScan.place != '\0')) {
    // A lone '-' at the end of a cluster is no option at all unless it is declared.
    if (c == '-' && *gScan.place == '\0') return -1;
    if (*gScan.place == '\0') ++optind;
    if (print) warnx(gScan.posixlyCorrect != 0 ? kIllegalOption : kInvalidOption, c);
    optopt = c;
    return '?';
  }

  if (c == 'W' && declared[1] == ';' && longopts != nullptr) {
    if (*gScan.place == '\0') {
      if (++optind >= argc) {
        gScan.place = gEmpty;
        if (print) warnx(kOptionNeedsValue, c);
        optopt = c;
        return missingValue;
      }
      gScan.place = argv[optind];
    }
    gScan.dashPrefix = "-W ";
    const int result = getoptMatchLong(argc, argv, options, longopts, longindex, false, mode);
    gScan.place = gEmpty;
    return result;
  }

  if (declared[1] != ':') {
    if (*gScan.place == '\0') ++optind;
    return c;
  }
  if (*gScan.place != '\0') {
    optarg = gScan.place;
  } else if (declared[2] != ':') {
    if (++optind >= argc) {
      gScan.place = gEmpty;
      if (print) warnx(kOptionNeedsValue, c);
      optopt = c;
      return missingValue;
    }
    optarg = argv[optind];
  }
  gScan.place = gEmpty;
  ++optind;
  return c;
}

}  // namespace

extern "C" {

int getopt(int argc, char* const* argv, const char* optstring) noexcept {
  return getoptNext(argc, argv, optstring, nullptr, nullptr, 0u);
}

int getopt_long(int argc, char* const* argv, const char* optstring, const struct option* longopts,
                int* longindex) noexcept {
  return getoptNext(argc, argv, optstring, longopts, longindex, scanPermute);
}

int getopt_long_only(int argc, char* const* argv, const char* optstring,
                     const struct option* longopts, int* longindex) noexcept {
  return getoptNext(argc, argv, optstring, longopts, longindex, scanPermute | scanLongOnly);
}

}  // extern "C"
