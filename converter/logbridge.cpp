#include "logbridge.h"

#include <atomic>

#include "logger.h"

namespace {

// Also counted on the writer's worker thread.
std::atomic<uint64_t> errorLines{0};

}  // namespace

// Every failure of the library comes back to the converter as a result, which the converter
// tells in one line with its own reason, the file and the system's words. The library's lines
// on it are details of that failure, from the depths of a block or a writer that knows no file
// name: they show from verbosity 3 on, so that the reason is the first line a user reads.
uint32_t mdfLogBridgeLevel(mdf::MdfLogSeverity severity) {
  switch (severity) {
    case mdf::MdfLogSeverity::Info:
    case mdf::MdfLogSeverity::Notice:
      return LOG_INFO;
    case mdf::MdfLogSeverity::Warning:
    case mdf::MdfLogSeverity::Error:
    case mdf::MdfLogSeverity::Critical:
    case mdf::MdfLogSeverity::Alert:
      return LOG_WARNING;
    case mdf::MdfLogSeverity::Fatal:
      return LOG_FATAL;
    default:
      return 0;
  }
}

void mdfLogBridge(const MdfLocation& location, mdf::MdfLogSeverity severity,
                  const std::string& text) {
  const uint32_t level = mdfLogBridgeLevel(severity);
  if (severity >= mdf::MdfLogSeverity::Error && severity <= mdf::MdfLogSeverity::Fatal) {
    errorLines.fetch_add(1, std::memory_order_relaxed);
  }
  if (level == 0 || !logEnabled(level)) {
    return;
  }
  logWriteAt(location.function.c_str(), location.file.c_str(), location.line, level, "", "%s",
             text.c_str());
}

uint64_t mdfLogBridgeErrorCount() {
  return errorLines.load(std::memory_order_relaxed);
}

void mdfLogBridgeInstall() {
  mdf::MdfLogStream::SetLogFunction1(mdfLogBridge);
}
