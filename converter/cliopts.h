// The program's command line: the option table, usage, help and version output, the exit codes
// of option errors, the logger threshold, the password file, and the inputs' common root with
// the input-root and output-root file systems.
#pragma once

#include "config.h"
#include "options.h"

// Exit codes that option parsing sets.
enum : int {
  EXIT_OPTIONS_DEFAULT = 129,        // help, set-up failures (the caller's starting value)
  EXIT_OPTIONS_MISSING_VALUE = 130,  // first error: an option without its value
  EXIT_OPTIONS_BAD_ARGUMENT = 131,   // first error: unexpected argument or not an integer
  EXIT_OPTIONS_NO_ROOT = 132,        // no inputs, an input without parent, several parents
  EXIT_OPTIONS_OTHER_ERROR = 134,    // any other option error (listed on standard output)
};

// The code that the program's check hooks give a value they could not take for want of memory:
// no fault of the command line, but a failed set-up, which ends the run with 129.
inline constexpr int OPTION_HOOK_NO_MEMORY = 255;

// Fills cfg from the command line. True when the run goes on; false when it ends, with
// *exitCode set, or left at the caller's value (129).
bool parseOptions(cConverterConfig_t* cfg, int argc, char** argv, int* exitCode);

// Says, in one line at the fatal level, that the run could not be set up for want of memory and
// ends with 129 before it touches an input; made without asking for memory.
void sayOutOfMemoryAtSetUp();

// Removes the folders that parseOptions made for the output directory and that hold nothing
// now, the deepest first; ignored for a null cfg.
void removeEmptyOutputFolder(const cConverterConfig_t* cfg);

// Check hook of the file entries (user = the cStringVec_t to fill): every value resolved to an
// absolute path and appended. 0, or OPTION_HOOK_NO_MEMORY when the list could not grow (that
// value is dropped).
int optionPathHook(void* entry, void* user, int flags);
// Error hook of the file entries: the message of optionPathHook's OPTION_HOOK_NO_MEMORY.
void optionErrorHook(void* entry, void* user, cOptText_t* out, int code, const char* value,
                     const char* progname);
