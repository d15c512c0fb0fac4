#include "program.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cliopts.h"
#include "config.h"
#include "driver.h"
#include "hashmap.h"
#include "logger.h"
#include "muxhandler.h"
#include "muxoption.h"
#include "options.h"
#include "signalguard.h"
#include "sink.h"
#include "tphandler.h"

namespace {

// The option parser's handler for memory that runs out while it builds its table or parses the
// command line: the run ends as every set-up that fails ends it, with 129, before any input is
// touched. (The parser's own handler ends it with 1, the bit of an input that is missing.)
void setUpOutOfMemory(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  const char* dump = std::getenv("EF_DUMPCORE");
  if (dump != nullptr && *dump != '\0') {
    std::abort();
  }
  std::exit(EXIT_OPTIONS_DEFAULT);
}

// Configures one ISO-TP reassembly and one multiplex entry per "muxtp-can" value.
bool configureMux(const cMuxMap_t* map, cTpHandler_t* tp, cMuxHandler_t* mux) {
  for (int32_t i = mapNextUsed(map, 0); i < map->buckets; i = mapNextUsed(map, i + 1)) {
    const cMuxConfigEntry_t entry = muxEntryOf(map->entries[i].key, map->entries[i].value);
    const uint8_t channel = static_cast<uint8_t>(entry.channel);
    const uint32_t key = canIdKey(entry.id, (entry.id & MUX_EXTENDED_ID) != 0 ? 1 : 0);
    if (!tpConfigure(tp, TP_BUS_CAN, channel, key, TP_PROTOCOL_ISOTP) ||
        !muxConfigure(mux, TP_BUS_CAN, channel, key, entry.outputChannels)) {
      return false;
    }
  }
  return true;
}

// The run itself, with SIGXFSZ's action already set.
int convertFromCommandLine(int argc, char** argv) {
  int exitCode = EXIT_OPTIONS_DEFAULT;
  // Until the command line says otherwise, lines are told at the default verbosity: a set-up that
  // fails before it is read says so all the same.
  logSetThreshold(LOG_ERROR);
  optSetPanic(setUpOutOfMemory);
  cConverterConfig_t* config = configCreate();
  if (config == nullptr) {
    sayOutOfMemoryAtSetUp();
    return exitCode;
  }
  // A signal that ends the run removes an output's temporary name where the file system gave
  // it one (outputs are nameless elsewhere), and the folders the run made that hold nothing: the
  // guard comes before the command line, whose -O folder is the first the run may make.
  // sigaction does not fail for these signals.
  const bool guarded = signalGuardInstall();
  if (!parseOptions(config, argc, argv, &exitCode)) {
    removeEmptyOutputFolder(config);
    configFree(config);
    if (guarded) {
      signalGuardRemove();
    }
    return exitCode;
  }
  cMuxMap_t muxMap = mapCopy(&config->muxMap);
  cRecordSink_t* sink = nullptr;
  cMuxHandler_t* mux = nullptr;
  cTpHandler_t* tp = nullptr;
  cConverter_t* converter = nullptr;

  bool ready = (config->muxMap.count == 0 || muxMap.count == config->muxMap.count) &&
               (sink = sinkCreate(config->outputRoot)) != nullptr &&
               (mux = muxHandlerCreate(&sink->base, nullptr)) != nullptr &&
               (tp = tpHandlerCreate(&mux->base)) != nullptr && muxLinkTp(mux, &tp->base) &&
               configureMux(&muxMap, tp, mux);
  if (ready) {
    converter =
        converterCreate(config->inputRoot, config->outputRoot, 1, &config->options, &tp->base);
    ready = converter != nullptr;
  }
  if (ready) {
    sinkSetConverter(sink, converter);
    exitCode = static_cast<int>(convertInputs(converter, &config->inputs));
  } else {
    // Each step of the chain fails only for want of memory.
    sayOutOfMemoryAtSetUp();
  }
  // An output folder made for a run that wrote nothing into it goes with the run.
  removeEmptyOutputFolder(config);
  configFree(config);
  mapFree(&muxMap);
  sinkDestroy(sink);
  muxHandlerFree(mux);
  tpHandlerFree(tp);
  converterFree(converter);
  if (guarded) {
    signalGuardRemove();
  }
  return exitCode;
}

}  // namespace

int programMain(int argc, char** argv) {
  // Before anything is written (help on standard output included) and before the writer's thread
  // starts: a write past `ulimit -f` then fails its input with "File too large", as a full disk
  // fails it, and the run goes on with the next.
  struct sigaction fileSizeAction {};
  const bool fileSizeIgnored = signalGuardIgnoreFileSize(&fileSizeAction);
  const int exitCode = convertFromCommandLine(argc, argv);
  if (fileSizeIgnored) {
    signalGuardRestoreFileSize(&fileSizeAction);
  }
  return exitCode;
}
