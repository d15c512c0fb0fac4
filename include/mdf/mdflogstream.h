#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

/// Where a log line comes from: source line, column, source file and the bare
/// name of the reporting method.
struct MdfLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  std::string file;
  std::string function;
};

namespace mdf {

enum class MdfLogSeverity : uint8_t {
  Trace = 0,
  Debug = 1,
  Info = 2,
  Notice = 3,
  Warning = 4,
  Error = 5,
  Critical = 6,
  Alert = 7,
  Fatal = 8,
};

using MdfLogFunction1 = std::function<void(const MdfLocation& location, MdfLogSeverity severity,
                                           const std::string& text)>;
using MdfLogFunction2 = std::function<void(MdfLogSeverity severity, const std::string& origin,
                                           const std::string& text)>;

/// One log line. The text is streamed into it; the destructor hands the text with
/// location and severity to the installed log functions. Nothing escapes the
/// destructor, not even an exception thrown by a log function.
class MdfLogStream : public std::ostringstream {
 public:
  MdfLogStream(MdfLocation location, MdfLogSeverity severity);
  ~MdfLogStream() override;

  MdfLogStream(const MdfLogStream&) = delete;
  MdfLogStream& operator=(const MdfLogStream&) = delete;

  /// Delivers one line to the first function, then to the second one.
  virtual void LogString(const MdfLocation& location, MdfLogSeverity severity,
                         const std::string& text);

  static void SetLogFunction1(const MdfLogFunction1& func);
  static void SetLogFunction2(const MdfLogFunction2& func);

  // Set by a host before it uses the library, only read afterwards: no lock.
  static MdfLogFunction1 LogFunction1;
  static MdfLogFunction2 LogFunction2;

 private:
  MdfLocation location_;
  MdfLogSeverity severity_;
};

/// Case-insensitive comparison of two NUL-terminated texts (as strcasecmp).
int CompareNoCase(const char* a, const char* b);
/// The same over at most n characters (as strncasecmp).
int CompareNoCaseN(const char* a, const char* b, size_t n);
/// The system's message for an error number, copied into buffer; null when there
/// is none.
char* ErrorText(int error_number, char* buffer, size_t size);
int64_t FileTell(std::FILE* file);
int FileSeek(std::FILE* file, int64_t offset, int origin);
/// Opens a file with fopen; 0 on success, else errno (file stays null).
int FileOpen(std::FILE*& file, const char* name, const char* mode);

}  // namespace mdf

#define MDF_LOCATION                                       \
  MdfLocation {                                            \
    static_cast<uint32_t>(__LINE__), 0, __FILE__, __func__ \
  }
#define MDF_TRACE() mdf::MdfLogStream(MDF_LOCATION, mdf::MdfLogSeverity::Trace)
#define MDF_DEBUG() mdf::MdfLogStream(MDF_LOCATION, mdf::MdfLogSeverity::Debug)
#define MDF_INFO() mdf::MdfLogStream(MDF_LOCATION, mdf::MdfLogSeverity::Info)
#define MDF_WARNING() mdf::MdfLogStream(MDF_LOCATION, mdf::MdfLogSeverity::Warning)
#define MDF_ERROR() mdf::MdfLogStream(MDF_LOCATION, mdf::MdfLogSeverity::Error)
