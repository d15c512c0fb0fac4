// The program's option parser over a command line of the input's bytes: arguments are the
// pieces between NUL bytes, after the program name. The whole configuration is built (option
// table with the multiplex extension, getopt scanning, values, password file, common root) and
// released again, as the program does before it converts anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cliopts.h"
#include "config.h"
#include "fuzzsupport.h"
#include "logger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  // Help and version go to standard output; option errors go to standard error, which the
  // scripts close for this target (-close_fd_mask=2: the fuzzer keeps its own copy).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

// Whether the command line may name an output folder, which the parse makes on the disk: the
// fuzzer must not leave folders of random names behind, so such command lines are passed over
// (-O in any cluster of letters, and --o..., every abbreviation of --output-directory).
static bool MayNameOutputFolder(const std::vector<char*>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    if (arg[1] == '-' ? arg[2] == 'o' : std::strchr(arg, 'O') != nullptr) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One NUL-terminated text holding every argument, the program name first.
  std::string text = "tavrion";
  text.push_back('\0');
  text.append(reinterpret_cast<const char*>(data), size);
  text.push_back('\0');
  std::vector<char*> argv;
  for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) argv.push_back(&text[at]);
  if (MayNameOutputFolder(argv)) return 0;
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  cConverterConfig_t* config = configCreate();
  if (config == nullptr) return 0;
  int exitCode = EXIT_OPTIONS_DEFAULT;
  (void)parseOptions(config, argc, argv.data(), &exitCode);
  configFree(config);
  logSetThreshold(LOG_VERBOSE);  // the parse set the threshold of its verbosity option
  return 0;
}
