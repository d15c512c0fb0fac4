// Leveled logger: one line per message on standard error, assembled on the caller's stack and
// written with a single write call, so lines from different threads never interleave.
//
// A line: "MM-DD HH:MM:SS.mmm  pid   tid L " context header, then "prefix.tag ", then
// "function@file:line " when a location is given, then the printf-formatted message. An
// optional hex dump follows as extra lines that repeat the fixed part of the message line.
#pragma once

#include <cstdarg>
#include <cstdint>

enum cLogLevel_t : uint32_t {
  LOG_VERBOSE = 1,
  LOG_DEBUG = 2,
  LOG_INFO = 3,
  LOG_WARNING = 4,
  LOG_ERROR = 5,
  LOG_FATAL = 6,
};

// Room for the text of one line; the buffer has one byte more for a terminator.
inline constexpr int LOG_LINE_CAPACITY = 510;

// Parts of a line that a sink asks for.
enum : uint32_t {
  LOG_MASK_CONTEXT = 1,
  LOG_MASK_TAG = 2,
  LOG_MASK_LOCATION = 4,
  LOG_MASK_MESSAGE = 8,  // also the hex dump
};

// One output line handed to a sink.
struct cLogLine_t {
  int32_t level;
  const char* tag;
  char* buffer;  // first character
  char* end;     // buffer + LOG_LINE_CAPACITY; *end may be written by a sink
  char* p;       // end of the text so far
  char* tagBegin;
  char* tagEnd;
  char* messageBegin;
};

typedef void (*cLogCallback_t)(const cLogLine_t* line, void* arg);

struct cLogSink_t {
  uint32_t mask;
  void* arg;
  cLogCallback_t callback;
};

struct cLogConfig_t {
  const uint32_t* dumpWidth;
  cLogSink_t* sink;
};

struct cLogLocation_t {
  const char* function;  // may be null
  const char* file;
  uint32_t line;
};

struct cLogDump_t {
  const uint8_t* data;
  uint32_t size;
};

// Process-wide settings, plain values: set them before other threads start.
extern uint32_t logThreshold;  // callers log level L only when L >= it (signed); 255 = silent
extern uint32_t logDumpWidth;  // bytes per hex-dump line
extern const char* logPrefix;  // written before every tag, or null
extern cLogSink_t logGlobalSink;
extern const cLogConfig_t logDefaultConfig;

// The test every call site makes before it formats anything.
inline bool logEnabled(uint32_t level) {
  return static_cast<int32_t>(level) >= static_cast<int32_t>(logThreshold);
}

void logSetThreshold(uint32_t threshold);
void logSetDumpWidth(uint32_t width);
void logSetPrefix(const char* prefix);  // the pointer is kept, not a copy
void logSetSink(uint32_t mask, void* arg, cLogCallback_t callback);

// Builds and emits the line (and dump lines). A null config means the default one.
void logWriteV(const cLogConfig_t* config, const cLogLocation_t* location, const cLogDump_t* dump,
               uint32_t level, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 6, 0)));

// The default sink: terminates the line with '\n' and writes it to file descriptor 2.
void logSinkStderr(const cLogLine_t* line, void* arg);

#define LOG_PRINTF(fmtIndex) __attribute__((format(printf, fmtIndex, fmtIndex + 1)))

void logWrite(uint32_t level, const char* tag, const char* fmt, ...) LOG_PRINTF(3);
void logWriteConfig(const cLogConfig_t* config, uint32_t level, const char* tag, const char* fmt,
                    ...) LOG_PRINTF(4);
void logWriteAt(const char* function, const char* file, uint32_t line, uint32_t level,
                const char* tag, const char* fmt, ...) LOG_PRINTF(6);
void logWriteAtConfig(const char* function, const char* file, uint32_t line,
                      const cLogConfig_t* config, uint32_t level, const char* tag, const char* fmt,
                      ...) LOG_PRINTF(7);
void logDump(uint32_t level, const char* tag, const void* data, uint32_t size, const char* fmt, ...)
    LOG_PRINTF(5);
void logDumpConfig(const cLogConfig_t* config, uint32_t level, const char* tag, const void* data,
                   uint32_t size, const char* fmt, ...) LOG_PRINTF(6);
void logDumpAt(const char* function, const char* file, uint32_t line, uint32_t level,
               const char* tag, const void* data, uint32_t size, const char* fmt, ...)
    LOG_PRINTF(8);
void logDumpAtConfig(const char* function, const char* file, uint32_t line,
                     const cLogConfig_t* config, uint32_t level, const char* tag, const void* data,
                     uint32_t size, const char* fmt, ...) LOG_PRINTF(9);

#undef LOG_PRINTF
