// Leveled logger: line assembly, the standard-error sink and the local-time cache.
#include "logger.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

uint32_t logThreshold = 255;
uint32_t logDumpWidth = 32;
const char* logPrefix = nullptr;
// Mask 0xFFFF includes all four LOG_MASK bits, so by default every part of the line reaches
// standard error.
cLogSink_t logGlobalSink = {0xFFFF, nullptr, logSinkStderr};
const cLogConfig_t logDefaultConfig = {&logDumpWidth, &logGlobalSink};

void logSetThreshold(uint32_t threshold) {
  logThreshold = threshold;
}
void logSetDumpWidth(uint32_t width) {
  logDumpWidth = width;
}
void logSetPrefix(const char* prefix) {
  // Only the pointer is stored, so the string must outlive every later log call.
  logPrefix = prefix;
}
void logSetSink(uint32_t mask, void* arg, cLogCallback_t callback) {
  logGlobalSink = {mask, arg, callback};
}

namespace {

// --- Local-time cache ------------------------------------------------------------------------
// Converting to local time costs far more than formatting, so the broken-down time of the last
// second is kept. State word: bit 31 a thread is updating, bit 30 the cache is stale, bits 0-29
// the readers inside. Readers and the single updater exclude each other without a lock; a
// thread that cannot use the cache converts on its own stack.
constexpr uint32_t kUpdating = 0x80000000u;
constexpr uint32_t kStale = 0x40000000u;

// The cache starts stale, so the first call converts and fills the cache.
std::atomic<uint32_t> cacheState{kStale};
time_t cachedSecond;
struct tm cachedTime;

void localTime(time_t second, struct tm* out) {
  // This cheap check skips the reader increment while an update is running or the cache is stale.
  if (cacheState.load(std::memory_order_relaxed) < kStale) {
    // A result below kStale means that no updater holds the cache. The updater needs the state to
    // be exactly kStale, with no readers, so it cannot write cachedTime while this reader is
    // counted.
    const uint32_t before = cacheState.fetch_add(1, std::memory_order_acquire);
    if (before < kStale) {
      if (cachedSecond == second) {
        *out = cachedTime;
        cacheState.fetch_sub(1, std::memory_order_release);
        return;
      }
      // A different second marks the cache stale. After the readers leave, the state is exactly
      // kStale and one thread can claim the update.
      cacheState.fetch_or(kStale, std::memory_order_relaxed);
    }
    cacheState.fetch_sub(1, std::memory_order_release);
  }
  localtime_r(&second, out);
  uint32_t expected = kStale;
  // Only one thread wins this exchange, and only when the cache is stale and no reader is inside.
  // For example, at second 1001 with the cache holding 1000, the state goes 0, then 1, then
  // 0x40000001, then 0x40000000, and this exchange succeeds.
  if (cacheState.compare_exchange_strong(expected, kUpdating | kStale, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
    cachedSecond = second;
    cachedTime = *out;
    // Clearing both bits with release publishes the new fields to readers whose acquire increment
    // sees a state below kStale.
    cacheState.fetch_and(~(kUpdating | kStale), std::memory_order_release);
  }
}

// --- Line assembly; every write is clipped at the end of the buffer ----------------------------

struct Writer {
  // Next free character; writes stop at end and the rest is silently dropped.
  char* p;
  char* end;

  void put(char c) {
    if (p < end) *p++ = c;
  }
  void puts(const char* s) {
    while (*s != '\0' && p < end) *p++ = *s++;
  }
  // Zero-padded unsigned number of exactly `width` digits.
  void digits(uint32_t v, int width) {
    // The callers pass widths 2 and 3; high digits beyond width are dropped, so 1234 at width 3
    // gives "234".
    char tmp[10];
    for (int i = width - 1; i >= 0; --i) {
      tmp[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    for (int i = 0; i < width; ++i) put(tmp[i]);
  }
  // Signed number right-aligned in at least `width` columns, padded with spaces.
  void number(int64_t v, int width) {
    char tmp[24];
    int n = 0;
    // Negating in unsigned arithmetic makes the magnitude of INT64_MIN representable; 24
    // characters hold 20 digits and a sign.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) tmp[n++] = '-';
    // Padding only adds columns: number(-42, 5) gives "  -42", and width 0 gives no padding.
    for (int i = n; i < width; ++i) put(' ');
    while (n > 0) put(tmp[--n]);
  }
};

const char* baseName(const char* path) {
  const char* base = path;
  for (const char* s = path; *s != '\0'; ++s) {
    // Both separators count, so "a/b\c.cpp" gives "c.cpp"; a path with neither is returned whole.
    if (*s == '/' || *s == '\\') base = s + 1;
  }
  return base;
}

void writeContext(Writer* w, uint32_t level) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm t;
  localTime(now.tv_sec, &t);
  w->digits(static_cast<uint32_t>(t.tm_mon + 1), 2);
  w->put('-');
  w->digits(static_cast<uint32_t>(t.tm_mday), 2);
  w->put(' ');
  w->digits(static_cast<uint32_t>(t.tm_hour), 2);
  w->put(':');
  w->digits(static_cast<uint32_t>(t.tm_min), 2);
  w->put(':');
  w->digits(static_cast<uint32_t>(t.tm_sec), 2);
  w->put('.');
  // Milliseconds are truncated, not rounded.
  w->digits(static_cast<uint32_t>(now.tv_usec / 1000), 3);
  w->put(' ');
  w->number(getpid(), 5);
  w->put(' ');
  // The kernel thread id, padded like the pid to five columns.
  w->number(static_cast<int64_t>(syscall(SYS_gettid)), 5);
  w->put(' ');
  // Levels 1 to 6 map to V, D, I, W, E, F; any other level prints '?'.
  w->put(level >= 1 && level <= 6 ? "VDIWEF"[level - 1] : '?');
  w->put(' ');
}

bool isPrintable(uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}  // the C locale's isprint

// Reuses the message line's buffer: the context, tag and location before messageBegin stay in
// place, and each row of width bytes overwrites the text from messageBegin and goes to the sink as
// its own line.
void emitDump(cLogLine_t* line, const cLogSink_t* sink, const cLogDump_t* dump, uint32_t width) {
  static const char kHex[] = "0123456789abcdef";
  // A row is its hex digits, two spaces and the characters: it must fit beside the fixed part
  // of the line. Computed in 64 bits, so a huge width cannot wrap into a small one.
  if (width == 0) return;
  const uint64_t fixed = static_cast<uint64_t>(line->messageBegin - line->buffer);
  // A row needs 3 * width + 2 characters: with 40 fixed characters, width 32 needs 138 and fits in
  // 510, while width 200 needs 642 and no dump is written.
  if (fixed + 2 + 3 * static_cast<uint64_t>(width) > LOG_LINE_CAPACITY) return;
  for (uint32_t offset = 0; offset < dump->size; offset += width) {
    const uint32_t chunk = dump->size - offset < width ? dump->size - offset : width;
    const uint8_t* bytes = dump->data + offset;
    char* p = line->messageBegin;
    for (uint32_t i = 0; i < chunk; ++i) {
      *p++ = kHex[bytes[i] >> 4];
      *p++ = kHex[bytes[i] & 0x0F];
    }
    // The character column starts at the same place in every row, so a short last row is padded
    // with spaces to line up with the full ones.
    char* const column = line->messageBegin + 2 * width + 2;
    while (p < column) *p++ = ' ';
    for (uint32_t i = 0; i < chunk; ++i) {
      *p++ = isPrintable(bytes[i]) ? static_cast<char>(bytes[i]) : '?';
    }
    line->p = p;
    sink->callback(line, sink->arg);
    // This stops after the last chunk instead of letting offset += width wrap past 2^32 and
    // restart the loop.
    if (dump->size - offset <= width) break;  // no wrap of offset near 4 GiB
  }
}

}  // namespace

void logSinkStderr(const cLogLine_t* line, void*) {
  *line->p = '\n';
  // One write per line keeps lines from different threads whole; the result is discarded.
  const ssize_t ignored = write(2, line->buffer, static_cast<size_t>(line->p - line->buffer) + 1);
  (void)ignored;
}

// The threshold is not tested here; callers test logEnabled before calling.
void logWriteV(const cLogConfig_t* config, const cLogLocation_t* location, const cLogDump_t* dump,
               uint32_t level, const char* tag, const char* fmt, va_list ap) {
  if (config == nullptr) config = &logDefaultConfig;
  const cLogSink_t* sink = config->sink != nullptr ? config->sink : &logGlobalSink;
  // A sink without a callback drops the message and its dump.
  if (sink->callback == nullptr) return;

  // The extra byte takes the terminator of vsnprintf and the sink's newline.
  char buffer[LOG_LINE_CAPACITY + 1];
  cLogLine_t line = {};
  line.level = static_cast<int32_t>(level);
  line.tag = tag;
  line.buffer = buffer;
  line.end = buffer + LOG_LINE_CAPACITY;
  Writer w = {buffer, line.end};

  if (sink->mask & LOG_MASK_CONTEXT) writeContext(&w, level);

  // With the tag bit off, tagBegin equals tagEnd and the tag range is empty.
  line.tagBegin = line.tagEnd = w.p;
  if (sink->mask & LOG_MASK_TAG) {
    if (logPrefix != nullptr) w.puts(logPrefix);
    if (tag != nullptr && tag[0] != '\0') {
      // The dot appears only after a prefix, so prefix "conv" with tag "mdf" gives "conv.mdf " and
      // either one alone has no dot.
      if (w.p != line.tagBegin) w.put('.');
      w.puts(tag);
    }
    line.tagEnd = w.p;
    if (w.p != line.tagBegin) w.put(' ');
  }

  if ((sink->mask & LOG_MASK_LOCATION) && location != nullptr) {
    w.puts(location->function != nullptr ? location->function : "");
    w.put('@');
    w.puts(baseName(location->file != nullptr ? location->file : ""));
    w.put(':');
    w.number(location->line, 0);
    w.put(' ');
  }

  // The dump rows reuse everything before this point.
  line.messageBegin = w.p;
  // Without the message bit the sink gets only the fixed part, and no dump is written.
  if (!(sink->mask & LOG_MASK_MESSAGE)) {
    line.p = w.p;
    sink->callback(&line, sink->arg);
    return;
  }

  const size_t room = static_cast<size_t>(line.end - w.p);
  // vsnprintf reports the full length even when it truncates, so the pointer is clipped to room: a
  // 150-character message with room 100 advances it by 100. A negative result leaves the message
  // empty.
  const int n = std::vsnprintf(w.p, room + 1, fmt, ap);
  if (n > 0) w.p += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  line.p = w.p;
  sink->callback(&line, sink->arg);

  if (dump != nullptr && dump->data != nullptr && dump->size != 0) {
    // With a null config the default one applies, and its dumpWidth points at logDumpWidth.
    const uint32_t width = config->dumpWidth != nullptr ? *config->dumpWidth : logDumpWidth;
    emitDump(&line, sink, dump, width);
  }
}

void logWrite(uint32_t level, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Each wrapper below fills its own combination of config, location and dump, passing null for
  // the rest, and hands its va_list to logWriteV once.
  logWriteV(nullptr, nullptr, nullptr, level, tag, fmt, ap);
  va_end(ap);
}

void logWriteConfig(const cLogConfig_t* config, uint32_t level, const char* tag, const char* fmt,
                    ...) {
  va_list ap;
  va_start(ap, fmt);
  logWriteV(config, nullptr, nullptr, level, tag, fmt, ap);
  va_end(ap);
}

void logWriteAt(const char* function, const char* file, uint32_t line, uint32_t level,
                const char* tag, const char* fmt, ...) {
  const cLogLocation_t location = {function, file, line};
  va_list ap;
  va_start(ap, fmt);
  logWriteV(nullptr, &location, nullptr, level, tag, fmt, ap);
  va_end(ap);
}

void logWriteAtConfig(const char* function, const char* file, uint32_t line,
                      const cLogConfig_t* config, uint32_t level, const char* tag, const char* fmt,
                      ...) {
  const cLogLocation_t location = {function, file, line};
  va_list ap;
  va_start(ap, fmt);
  logWriteV(config, &location, nullptr, level, tag, fmt, ap);
  va_end(ap);
}

void logDump(uint32_t level, const char* tag, const void* data, uint32_t size, const char* fmt,
             ...) {
  // The dump struct lives on this frame, which outlasts the logWriteV call that reads it.
  const cLogDump_t dump = {static_cast<const uint8_t*>(data), size};
  va_list ap;
  va_start(ap, fmt);
  logWriteV(nullptr, nullptr, &dump, level, tag, fmt, ap);
  va_end(ap);
}

void logDumpConfig(const cLogConfig_t* config, uint32_t level, const char* tag, const void* data,
                   uint32_t size, const char* fmt, ...) {
  const cLogDump_t dump = {static_cast<const uint8_t*>(data), size};
  va_list ap;
  va_start(ap, fmt);
  logWriteV(config, nullptr, &dump, level, tag, fmt, ap);
  va_end(ap);
}

void logDumpAt(const char* function, const char* file, uint32_t line, uint32_t level,
               const char* tag, const void* data, uint32_t size, const char* fmt, ...) {
  const cLogLocation_t location = {function, file, line};
  const cLogDump_t dump = {static_cast<const uint8_t*>(data), size};
  va_list ap;
  va_start(ap, fmt);
  logWriteV(nullptr, &location, &dump, level, tag, fmt, ap);
  va_end(ap);
}

void logDumpAtConfig(const char* function, const char* file, uint32_t line,
                     const cLogConfig_t* config, uint32_t level, const char* tag, const void* data,
                     uint32_t size, const char* fmt, ...) {
  // This is the only wrapper that sets config, location and dump together.
  const cLogLocation_t location = {function, file, line};
  const cLogDump_t dump = {static_cast<const uint8_t*>(data), size};
  va_list ap;
  va_start(ap, fmt);
  logWriteV(config, &location, &dump, level, tag, fmt, ap);
  va_end(ap);
}
