#include "logbridge.h"

#include "logger.h"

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
  if (level == 0 || !logEnabled(level)) {
    return;
  }
  logWriteAt(location.function.c_str(), location.file.c_str(), location.line, level, "", "%s",
             text.c_str());
}

void mdfLogBridgeInstall() {
  mdf::MdfLogStream::SetLogFunction1(mdfLogBridge);
}
