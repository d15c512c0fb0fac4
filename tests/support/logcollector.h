#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logger.h"

namespace tavrion_test {

struct LogLine {
  uint32_t level;
  std::string text;
};

// Collects every log line of the converter's logger (threshold 1) and restores the logger
// afterwards.
struct LogCollector {
  std::vector<LogLine> lines;
  cLogSink_t savedSink = logGlobalSink;
  uint32_t savedThreshold = logThreshold;

  static void Collect(const cLogLine_t* line, void* arg) {
    static_cast<LogCollector*>(arg)->lines.push_back(
        {static_cast<uint32_t>(line->level), std::string(line->messageBegin, line->p)});
  }
  LogCollector() {
    logSetSink(LOG_MASK_MESSAGE, this, Collect);
    logSetThreshold(LOG_VERBOSE);
  }
  ~LogCollector() {
    logGlobalSink = savedSink;
    logSetThreshold(savedThreshold);
  }
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const LogLine& l : lines) out.push_back(l.text);
    return out;
  }
  // A line of this level with exactly this text.
  bool Has(uint32_t level, const std::string& text) const {
    for (const LogLine& l : lines) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }
  // Any line holding this text.
  bool Mentions(const std::string& text) const {
    for (const LogLine& l : lines) {
      if (l.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace tavrion_test
