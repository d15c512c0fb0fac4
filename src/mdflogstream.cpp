/*
 * Gathers a log line in a string stream and hands it to up to two process-wide callbacks when the
 * stream object is destroyed, so each temporary stream becomes one line. The callbacks are static
 * members set through SetLogFunction1 and SetLogFunction2 and read by every stream. The rest wraps
 * POSIX calls for case-insensitive comparison, error text, 64-bit file positions and opening a
 * file.
 */
#include "mdf/mdflogstream.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mdf {

// Empty until set; LogString tests each one before calling it, so with neither set the line is
// dropped.
MdfLogFunction1 MdfLogStream::LogFunction1;
MdfLogFunction2 MdfLogStream::LogFunction2;

MdfLogStream::MdfLogStream(MdfLocation location, MdfLogSeverity severity)
    : location_(std::move(location)), severity_(severity) {}

MdfLogStream::~MdfLogStream() {
  try {
    // Delivery happens here, after every << of the statement that made the temporary.
    LogString(location_, severity_, str());
  } catch (...) {
    // A log line must never end the program from a destructor.
  }
}

void MdfLogStream::LogString(const MdfLocation& location, MdfLogSeverity severity,
                             const std::string& text) {
  if (LogFunction1) {
    LogFunction1(location, severity, text);
  }
  if (LogFunction2) {
    // The second callback takes one origin string, e.g. file "a.cpp" and function "Run" give
    // "a.cpp:Run".
    const std::string origin = location.file + ":" + location.function;
    LogFunction2(severity, origin, text);
  }
}

void MdfLogStream::SetLogFunction1(const MdfLogFunction1& func) {
  LogFunction1 = func;
}

void MdfLogStream::SetLogFunction2(const MdfLogFunction2& func) {
  LogFunction2 = func;
}

int CompareNoCase(const char* a, const char* b) {
  return ::strcasecmp(a, b);
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  return ::strncasecmp(a, b, n);
}

namespace {
// strerror_r comes in two flavours; both are handled without knowing which one
// the C library declares.
[[maybe_unused]] char* PickErrorText(int result, char* buffer, size_t) {
  // The int form returns 0 when it wrote the text into buffer; any other result gives null.
  return result == 0 ? buffer : nullptr;
}
// The pointer form may return a string other than buffer; that text is copied in, at most size - 1
// bytes (7 for size 8) plus the terminator.
[[maybe_unused]] char* PickErrorText(char* result, char* buffer, size_t size) {
  if (result == nullptr) {
    return nullptr;
  }
  if (result != buffer) {
    std::strncpy(buffer, result, size - 1);
    buffer[size - 1] = '\0';
  }
  return buffer;
}
}  // namespace

char* ErrorText(int error_number, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) {
    return nullptr;
  }
  // Empty before the call, so the buffer holds a terminated string even when null is returned.
  buffer[0] = '\0';
  return PickErrorText(::strerror_r(error_number, buffer, size), buffer, size);
}

int64_t FileTell(std::FILE* file) {
  return static_cast<int64_t>(::ftello(file));
}

int FileSeek(std::FILE* file, int64_t offset, int origin) {
  return ::fseeko(file, static_cast<off_t>(offset), origin);
}

int FileOpen(std::FILE*& file, const char* name, const char* mode) {
  file = nullptr;
  // Cleared first so a stale errno is not reported; a failure that sets none returns EINVAL.
  errno = 0;
  file = std::fopen(name, mode);
  if (file == nullptr) {
    return errno != 0 ? errno : EINVAL;
  }
  return 0;
}

}  // namespace mdf
