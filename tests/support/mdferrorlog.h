#pragma once

// Collects the MDF library's log lines of severity Error while it lives.

#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace test_support {

class MdfErrorLog {
 public:
  MdfErrorLog() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
          if (severity == mdf::MdfLogSeverity::Error) {
            lines.push_back(text);
          }
        });
  }
  ~MdfErrorLog() { mdf::MdfLogStream::SetLogFunction1(nullptr); }
  MdfErrorLog(const MdfErrorLog&) = delete;
  MdfErrorLog& operator=(const MdfErrorLog&) = delete;

  /// Some line holds the text (any line for an empty text).
  [[nodiscard]] bool Mentions(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> lines;
};

}  // namespace test_support
