#include "cliopts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "buildinfo.h"
#include "logger.h"
#include "passwords.h"
#include "path.h"
#include "reason.h"
#include "stoppoint.h"

namespace {

constexpr const char* kProgramName = "tavrion";
constexpr int kMaxOptionErrors = 20;

// The entries that parseOptions reads after the parse.
struct cOptionEntries_t {
  cOptFlag_t* help;
  cOptFlag_t* version;
  cOptInt_t* verbosity;
  cOptFlag_t* nonInteractive;
  cOptFlag_t* deleteConverted;
  cOptFlag_t* noAppendRoot;
  cOptInt_t* buffer;
  cOptEnd_t* end;
};

constexpr int32_t kMaxVerbosity = 5;  // 5 is taken as 4

// The logger threshold of a verbosity value; the entry takes no value outside 0 to 5.
uint32_t thresholdOfVerbosity(int32_t verbosity) {
  switch (verbosity) {
    case 0:
      return 255;  // nothing is logged
    case 1:
      return LOG_FATAL;
    case 2:
      return LOG_ERROR;
    case 3:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// The verbosity entry's check. Checks run in table order once the command line is read, and this
// entry comes before every entry whose hook may log (paths, muxtp-can values): they log at the
// verbosity asked for. The entry is optional, so there is no count to check.
int verbosityCheck(void* owner) {
  const cOptInt_t* verbosity = static_cast<const cOptInt_t*>(owner);
  logSetThreshold(verbosity->header.count > 0 ? thresholdOfVerbosity(verbosity->values[0])
                                              : LOG_ERROR);
  return 0;
}

// Appends an entry, or records a gap that the table check reports.
void pushEntry(cOptionTable_t* table, void* entry, bool* complete) {
  if (entry == nullptr) {
    *complete = false;
    return;
  }
  if (vecPush(table, entry) == nullptr) {
    optFree(entry);
    *complete = false;
  }
}

// Builds the table; false when the extension refused or an entry is missing.
bool buildTable(cConverterConfig_t* cfg, int argc, cOptionTable_t* table, cOptionEntries_t* e,
                bool* complete) {
  e->help = optNewFlagOptional(nullptr, "help", "display this help and exit");
  pushEntry(table, e->help, complete);
  e->version = optNewFlagOptional("v", "version", "display tool version and exit");
  pushEntry(table, e->version, complete);
  e->verbosity =
      optNewIntOptional(nullptr, "verbosity", "<n>",
                        "verbosity level (0 to 5, 0=disable, 4 or 5=verbose, default=2)");
  if (e->verbosity != nullptr) {
    e->verbosity->header.check = verbosityCheck;
    optIntSetRange(e->verbosity, 0, kMaxVerbosity);
  }
  pushEntry(table, e->verbosity, complete);
  e->nonInteractive =
      optNewFlagOptional(nullptr, "non-interactive", "does not print any progress output");
  pushEntry(table, e->nonInteractive, complete);
  e->deleteConverted =
      optNewFlagOptional("d", "delete-converted", "deletes files after conversion if specified");
  pushEntry(table, e->deleteConverted, complete);
  e->noAppendRoot =
      optNewFlagOptional("X", "no-append-root", "do not add \"_out\" when converting folders");
  pushEntry(table, e->noAppendRoot, complete);
  e->buffer = optNewIntOptional("b", "buffer", "<n>",
                                "buffer size in bytes. 0 disables and -1 takes entire file");
  pushEntry(table, e->buffer, complete);
  pushEntry(table,
            optNewFileOptional("p", "password-file", nullptr,
                               "path to decryption passwords file (default=passwords.json)",
                               optionPathHook, optionErrorHook, &cfg->passwordFiles),
            complete);

  if (cfg->ext != nullptr && cfg->ext->addOptions != nullptr && !cfg->ext->addOptions(cfg, table)) {
    return false;
  }

  pushEntry(table,
            optNewFileOptional("O", "output-directory", nullptr, "path to output files",
                               optionPathHook, optionErrorHook, &cfg->outputDirectories),
            complete);
  // Only a help line: the inputs are the positional arguments that follow it, so the help
  // shows the flag as the parser takes it ("--input-files=<...>" would ask for a value that
  // the parser refuses).
  pushEntry(table,
            optNewFlagOptional("i", "input-files",
                               "paths to input files/folders (must have common root)"),
            complete);
  pushEntry(table,
            optNewFileList(nullptr, nullptr, "file(s)/folder(s)", 1, argc - 1, nullptr,
                           optionPathHook, optionErrorHook, &cfg->inputs),
            complete);
  e->end = optNewEnd(kMaxOptionErrors);
  pushEntry(table, e->end, complete);
  return true;
}

void printHelp(void** table) {
  std::fputs("Usage: ", stdout);
  std::fputs(kProgramName, stdout);
  optPrintUsage(stdout, table, "\n\n");
  optPrintHelp(stdout, table, "  %-40s %s\n");
}

// True when the whole text reached standard output. Through stdio a failed write may show only
// at the flush, and a stream that failed earlier only in its error flag; a closed standard
// output (EBADF) fails as a full disk does. Otherwise says why, in the system's words: the first
// failure's, as a later write may fail for another reason.
bool printVersion() {
  errno = 0;
  int error = 0;
  const auto note = [&error](bool written) {
    if (!written && error == 0) error = errno != 0 ? errno : EIO;
  };
  note(std::printf("Version: %s\n", TAVRION_VERSION_TEXT) >= 0);
  note(std::printf("Build date: %s\n", TAVRION_BUILD_DATE) >= 0);
  note(std::printf("GIT SHA: %s%s\n", TAVRION_SOURCE_REVISION, "") >= 0);
  note(std::fflush(stdout) == 0);
  note(std::ferror(stdout) == 0);
  if (error != 0 && logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "Could not write the version: %s", std::strerror(error));
  }
  return error == 0;
}

bool loadPasswords(cConverterConfig_t* cfg) {
  if (cfg->passwordFiles.size > 0 && strSize(&cfg->passwordFiles.data[0]) == 0) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Failed to open password file at \"\": %s",
               std::strerror(ENOENT));
    }
    return false;
  }
  if (cfg->passwordFiles.size > 0) {
    return passwordsLoad(&cfg->options.passwords, strData(&cfg->passwordFiles.data[0]), true);
  }
  cString_t path;
  if (strInitFrom(&path, PASSWORDS_DEFAULT_FILE, std::strlen(PASSWORDS_DEFAULT_FILE)) == nullptr) {
    sayOutOfMemoryAtSetUp();
    return false;
  }
  pathResolve(&path);
  const bool ok = passwordsLoad(&cfg->options.passwords, strData(&path), false);
  strFree(&path);
  return ok;
}

// The length of an input's parent folder (up to and including its '/'), or 0 when it has none.
// A '/' at index 0 does not count: inputs directly below "/" have no usable root.
int64_t parentLength(const cString_t* input) {
  const char* data = strData(input);
  const int64_t size = strSize(input);
  int64_t i = size > 0 && data[size - 1] == '/' ? size - 2 : size - 1;
  for (; i >= 1; --i) {
    if (data[i] == '/') return i + 1;
  }
  return 0;
}

// Why the path (links followed) is no folder, in the system's words where it has any; absent
// says what a missing path means to the caller. Null for a folder: a file system over it failed
// for want of memory.
const char* notAFolder(const char* path, int64_t size, const char* absent) {
  cFileStat_t st{};
  if (!fsPosixStat(path, size, &st, true)) return std::strerror(st.error != 0 ? st.error : EIO);
  if (st.type == cFileType_Absent) return absent;
  if (st.type == cFileType_Folder) return nullptr;
  return "not a folder";
}

// The output folder of "output-directory", resolved (an existing folder ends with '/'). Named
// with a final '/', it is made when missing, with its missing parents, as output subfolders are
// made (mode 0700), what was made noted in cfg; without one it must exist. With durable (inputs
// are deleted) the new folders' entries are written through to the disk. False after saying why.
bool prepareOutputFolder(cConverterConfig_t* cfg, const cString_t* dir, bool durable) {
  const char* path = strData(dir);
  const int64_t size = strSize(dir);
  if (size == 0) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Invalid output path: \"\": %s", std::strerror(ENOENT));
    }
    return false;
  }
  if (path[size - 1] == '/') {
    const int error =
        fsPosixMakeFolders(path, size, durable, &cfg->outputMadeFirst, &cfg->outputMadeLast);
    if (error == 0) {
      stopPointPass("parsing");  // the folders made, the command line not yet done
      return true;
    }
    failureLogPath(LOG_ERROR, "Could not create output folder", {path, size}, std::strerror(error));
    return false;
  }
  const char* why =
      notAFolder(path, size, "no such folder (named with a final '/', it is created)");
  failureLogPath(LOG_ERROR, "Invalid output path:", {path, size},
                 why != nullptr ? why : "not a folder");
  return false;
}

bool resolveRoots(cConverterConfig_t* cfg, int* exitCode) {
  if (cfg->inputs.size == 0) {
    *exitCode = EXIT_OPTIONS_NO_ROOT;
    return false;
  }
  cStringView_t root = {nullptr, 0};
  for (int64_t k = 0; k < cfg->inputs.size; ++k) {
    const cString_t* input = &cfg->inputs.data[k];
    // An empty name names nothing, here as for the driver, which says so and counts it as an
    // input not found: it has no folder to share with the others.
    if (strSize(input) == 0) continue;
    const int64_t n = parentLength(input);
    if (n == 0) {
      failureLogPath(LOG_FATAL, "Could not find root for", strView(input), nullptr);
      *exitCode = EXIT_OPTIONS_NO_ROOT;
      return false;
    }
    const cStringView_t parent = {strData(input), n};
    if (root.data == nullptr) {
      root = parent;
    } else if (!strEquals(root, parent)) {
      if (logEnabled(LOG_FATAL))
        logWrite(LOG_FATAL, nullptr, "No common root detected for all inputs");
      *exitCode = EXIT_OPTIONS_NO_ROOT;
      return false;
    }
  }
  if (root.data != nullptr) {
    if (strAssign(&cfg->commonRoot, root.data, root.size) == nullptr) {
      sayOutOfMemoryAtSetUp();
      return false;
    }
    for (int64_t k = 0; k < cfg->inputs.size; ++k) {
      if (strSize(&cfg->inputs.data[k]) > 0) strErase(&cfg->inputs.data[k], 0, root.size);
    }
  } else if (!pathCurrentFolder(&cfg->commonRoot)) {
    // Only empty names: the root is never used for them, but the driver needs one.
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Could not read the current folder: %s", std::strerror(errno));
    }
    return false;
  }

  cfg->inputRoot = fsNewPosix(strData(&cfg->commonRoot), strSize(&cfg->commonRoot));
  if (cfg->inputRoot == nullptr) {
    const cString_t* root = &cfg->commonRoot;
    const char* why = notAFolder(strData(root), strSize(root), std::strerror(ENOENT));
    if (why == nullptr) {
      sayOutOfMemoryAtSetUp();
    } else {
      failureLogPath(LOG_ERROR, "Invalid input path:", strView(root), why);
    }
    return false;
  }
  cfg->outputRoot = cfg->inputRoot;
  if (cfg->outputDirectories.size > 0) {
    const cString_t* dir = &cfg->outputDirectories.data[0];
    if (!prepareOutputFolder(cfg, dir, cfg->options.deleteConverted != 0)) return false;
    cfg->outputRoot = fsNewPosix(strData(dir), strSize(dir));
    if (cfg->outputRoot == nullptr) {
      cfg->outputRoot = cfg->inputRoot;
      const char* why = notAFolder(strData(dir), strSize(dir), std::strerror(ENOENT));
      if (why == nullptr) {
        sayOutOfMemoryAtSetUp();
      } else {
        failureLogPath(LOG_ERROR, "Invalid output path:", strView(dir), why);
      }
      return false;
    }
  }
  return true;
}

// Everything after a clean parse: threshold, flags, passwords, roots, the extension's check.
bool applyOptions(cConverterConfig_t* cfg, const cOptionEntries_t* e, int* exitCode) {
  // The verbosity entry's check has set the threshold.
  cConverterOptions_t* o = &cfg->options;
  o->deleteConverted = e->deleteConverted->header.count == 1 ? 1 : 0;
  o->noAppendRoot = e->noAppendRoot->header.count == 1 ? 1 : 0;
  o->nonInteractive = e->nonInteractive->header.count == 1 ? 1 : 0;
  o->bufferSize = e->buffer->header.count > 0 ? int64_t{e->buffer->values[0]} : -1;

  if (!loadPasswords(cfg)) return false;
  if (!resolveRoots(cfg, exitCode)) return false;
  if (cfg->ext != nullptr && cfg->ext->validate != nullptr) return cfg->ext->validate(cfg);
  return true;
}

// Whether an error of the parse is memory that ran out, the parser's own or a check hook's: the
// set-up failed, whatever the command line says.
bool ranOutOfMemory(const cOptionEntries_t& e, int errors) {
  for (int i = 0; i < errors && i < e.end->header.count; ++i) {
    const int code = e.end->codes[i];
    if ((e.end->entries[i] == &e.end->header && code == optErrorNoMemory) ||
        code == OPTION_HOOK_NO_MEMORY * 256) {
      return true;
    }
  }
  return false;
}

bool runParse(cConverterConfig_t* cfg, int argc, char** argv, int* exitCode,
              cOptionTable_t* table) {
  cOptionEntries_t e{};
  bool complete = true;
  // A table without every entry is memory that ran out.
  if (!buildTable(cfg, argc, table, &e, &complete) || !complete ||
      optTableIncomplete(table->data)) {
    *exitCode = EXIT_OPTIONS_DEFAULT;
    sayOutOfMemoryAtSetUp();
    return false;
  }
  const int errors = optParse(argc, argv, table->data);

  // Help wins over everything, version over errors.
  if (e.help->header.count > 0 || argc == 1) {
    printHelp(table->data);
    return false;
  }
  if (e.version->header.count > 0) {
    // A version that did not reach its reader was not given: the run ends as a set-up that
    // failed. (Help ends with 129 either way, and says nothing of a text it could not write.)
    *exitCode = printVersion() ? 0 : EXIT_OPTIONS_DEFAULT;
    return false;
  }
  if (errors != 0) {
    // The status tells scripts the kind of the first error; the list tells the user every one.
    // It is the command line's answer rather than a log line, so no verbosity silences it.
    const int first = errors > 0 ? e.end->codes[0] : 0;
    const bool verbosityFirst = errors > 0 && e.end->entries[0] == &e.verbosity->header;
    if (ranOutOfMemory(e, errors)) {
      *exitCode = EXIT_OPTIONS_DEFAULT;
    } else if (first == optErrorUnexpected) {  // also an int entry's "not an integer"
      *exitCode = EXIT_OPTIONS_BAD_ARGUMENT;
    } else if (verbosityFirst && first == optErrorRange) {
      *exitCode = EXIT_OPTIONS_BAD_ARGUMENT;
    } else if (first == optErrorMissingValue) {
      *exitCode = EXIT_OPTIONS_MISSING_VALUE;
    } else {
      *exitCode = EXIT_OPTIONS_OTHER_ERROR;
    }
    optPrintErrors(stderr, e.end, kProgramName);
    return false;
  }
  return applyOptions(cfg, &e, exitCode);
}

}  // namespace

bool parseOptions(cConverterConfig_t* cfg, int argc, char** argv, int* exitCode) {
  if (cfg == nullptr || exitCode == nullptr) return false;
  cOptionTable_t table = vecInit<void*>();
  const bool ok = runParse(cfg, argc, argv, exitCode, &table);
  std::fflush(stdout);
  optFreeEntries(table.data, table.size);
  vecFree(&table);
  return ok;
}

int optionPathHook(void* entry, void* user, int) {
  const cOptFile_t* option = static_cast<const cOptFile_t*>(entry);
  cStringVec_t* list = static_cast<cStringVec_t*>(user);
  int result = 0;
  for (int32_t i = 0; i < option->header.count; ++i) {
    const char* name = option->names[i];
    cString_t path;
    if (strInitFrom(&path, name, static_cast<int64_t>(std::strlen(name))) == nullptr) {
      result = OPTION_HOOK_NO_MEMORY;
      continue;
    }
    pathResolve(&path);
    if (vecPush(list, path) == nullptr) {
      strFree(&path);
      result = OPTION_HOOK_NO_MEMORY;
    }
  }
  return result;
}

void optionErrorHook(void*, void*, cOptText_t* out, int code, const char*, const char*) {
  if (code == OPTION_HOOK_NO_MEMORY) {
    optTextAppendFormat(out, "%s\n", "internal error, could not allocate memory");
  }
}

void sayOutOfMemoryAtSetUp() {
  if (logEnabled(LOG_FATAL)) {
    logWrite(LOG_FATAL, nullptr, "Out of memory while setting up the run: no input is converted");
  }
}

void removeEmptyOutputFolder(const cConverterConfig_t* cfg) {
  if (cfg == nullptr || cfg->outputMadeFirst == 0 || cfg->outputDirectories.size == 0) return;
  const cString_t* dir = &cfg->outputDirectories.data[0];
  fsPosixRemoveEmptyFolders(strData(dir), cfg->outputMadeFirst, cfg->outputMadeLast);
}
