#include "logbridge.h"

#include <atomic>

#include "logger.h"

namespace {

// Also counted on the writer's worker thread.
std::atomic<uint64_t> errorLines{0};

}  // namespace

uint32_t mdfLogBridgeLevel(mdf::MdfLogSeverity severity) {
  switch (severity) {
    case mdf::MdfLogSeverity::Info:
    case mdf::MdfLogSeverity::Notice:
      return LOG_INFO;
    case mdf::MdfLogSeverity::Warning:
      return LOG_WARNING;
    case mdf::MdfLogSeverity::Error:
    case mdf::MdfLogSeverity::Critical:
    case mdf::MdfLogSeverity::Alert:
      return LOG_ERROR;
    case mdf::MdfLogSeverity::Fatal:
      return LOG_FATAL;
    default:
      return 0;
  }
}

void mdfLogBridge(const MdfLocation& location, mdf::MdfLogSeverity severity,
                  const std::string& text) {
  const uint32_t level = mdfLogBridgeLevel(severity);
  if (level >= LOG_ERROR) {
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
