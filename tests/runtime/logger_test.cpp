/*
 * Tests the logger's line layout, its sinks and masks, hex dumps, the level threshold and
 * concurrent writes. StderrCapture points descriptor 2 at an unnamed temporary file so the default
 * sink's output can be read back. Lines installs a collecting sink, and its destructor puts back
 * the global sink, dump width and prefix, so settings changed in one test do not leak into the
 * next. A Lines object must exist before the logging calls it should see, and tests that read
 * stderr rely on the default sink still being installed. The header and expectTimestamp helpers
 * rebuild the expected fixed part of a default line.
 */
#include "logger.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Redirects file descriptor 2 into a temporary file for the lifetime of the object.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/logger_testXXXXXX";
    fd_ = mkstemp(name);
    // Dropping the name right away leaves the file reachable only through fd_.
    unlink(name);
    // The copy of the real stderr must be taken before dup2 replaces descriptor 2; Restore brings
    // it back from here.
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~StderrCapture() { Restore(); }
  // Restores stderr first, so later output, gtest's included, no longer lands in the file, and
  // then rereads the file from its start; a second call rereads the same bytes.
  std::string Text() {
    Restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    // After dup2, descriptor 2 and fd_ share one file offset, which stands at the end of what was
    // written, so it must be rewound.
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  // A saved_ of -1 marks stderr as already restored, which keeps the destructor that runs after
  // Text from calling dup2 on a closed descriptor.
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  int fd_ = -1;
  int saved_ = -1;
};

// Collects lines through a custom sink; restores the global settings afterwards.
struct Lines {
  std::vector<std::string> text;
  std::vector<std::string> tags;
  std::vector<std::string> messages;
  // Member initializers run before the constructor body calls logSetSink, so these snapshots hold
  // the settings from before this collector was installed.
  cLogSink_t savedSink = logGlobalSink;
  uint32_t savedWidth = logDumpWidth;
  const char* savedPrefix = logPrefix;

  // Sink callback; arg is the Lines object handed to logSetSink. The text runs from buffer to the
  // write position p, the tag field from tagBegin to tagEnd and the message from messageBegin to
  // p, so messages is empty when the message part is masked out or pushed off the end.
  static void Collect(const cLogLine_t* line, void* arg) {
    auto* self = static_cast<Lines*>(arg);
    EXPECT_LE(line->p, line->end);
    EXPECT_EQ(line->end, line->buffer + LOG_LINE_CAPACITY);
    self->text.emplace_back(line->buffer, line->p);
    self->tags.emplace_back(line->tagBegin, line->tagEnd);
    self->messages.emplace_back(line->messageBegin, line->p);
  }
  explicit Lines(uint32_t mask) { logSetSink(mask, this, Collect); }
  // Assigning logGlobalSink directly brings back the whole saved sink, mask included, while width
  // and prefix go back through their setters.
  ~Lines() {
    logGlobalSink = savedSink;
    logSetDumpWidth(savedWidth);
    logSetPrefix(savedPrefix);
  }
};

// Rebuilds the process id, thread id and level letter, each id right-aligned in five columns: pid
// 1234, tid 1240 and 'E' give " 1234  1240 E ", 14 characters, which after the 19-character
// timestamp make 33.
std::string header(char letter) {
  char ids[64];
  std::snprintf(ids, sizeof ids, "%5d %5d %c ", static_cast<int>(getpid()),
                static_cast<int>(syscall(SYS_gettid)), letter);
  return ids;
}

// Checks the "MM-DD HH:MM:SS.mmm " shape and that the date is today's.
void expectTimestamp(const std::string& line) {
  // An ASSERT failing here returns from this helper only, not from the calling test.
  ASSERT_GE(line.size(), 19u);
  const std::string shape = "dd-dd dd:dd:dd.ddd ";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
  // The month and day are compared with the local date read after the line was written.
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char md[32];
  std::snprintf(md, sizeof md, "%02d-%02d", t.tm_mon + 1, t.tm_mday);
  EXPECT_EQ(line.substr(0, 5), md);
}

TEST(Logger, DefaultSinkWritesOneFormattedLineToStderr) {
  StderrCapture capture;
  // "%%" becomes one '%'. With a null tag and no prefix the message follows the header directly,
  // so the expected size is 19 + header + 16 message characters + the newline.
  logWrite(LOG_ERROR, nullptr, "disk %s at %d%%", "full", 99);
  const std::string out = capture.Text();
  // Ids of up to five digits make the usual 33-character header; longer ones widen it.
  const std::string ids = header('E');
  ASSERT_EQ(out.size(), 19 + ids.size() + 16 + 1) << out;
  expectTimestamp(out);
  EXPECT_EQ(out.substr(19, ids.size()), ids);
  EXPECT_EQ(out.substr(19 + ids.size()), "disk full at 99%\n");
}

// LOG_MASK_CONTEXT alone keeps only the timestamp and header; levels 0 and 7 lie outside the named
// range and get '?'.
TEST(Logger, LevelLetters) {
  Lines lines(LOG_MASK_CONTEXT);
  for (uint32_t level = 0; level <= 7; ++level) logWrite(level, nullptr, "x");
  ASSERT_EQ(lines.text.size(), 8u);
  const char letters[] = "?VDIWEF?";
  for (size_t i = 0; i < 8; ++i) {
    // header('?') is used only for its length, which does not depend on the letter.
    ASSERT_EQ(lines.text[i].size(), 19 + header('?').size());
    EXPECT_EQ(lines.text[i].substr(19), header(letters[i])) << i;
    EXPECT_EQ(lines.messages[i], "");  // no message part without its mask bit
  }
}

// The tag field joins prefix and tag with '.', uses whichever one is present on its own, and
// treats an empty string like a null. A single space separates the field from the message; the
// tags vector holds the field without that space.
TEST(Logger, TagField) {
  struct Case {
    const char* prefix;
    const char* tag;
    const char* line;
    const char* tagField;
  } cases[] = {
      {"conv", "tp", "conv.tp msg", "conv.tp"},
      {"conv", nullptr, "conv msg", "conv"},
      {"conv", "", "conv msg", "conv"},
      {nullptr, "tp", "tp msg", "tp"},
      {nullptr, "", "msg", ""},
      {nullptr, nullptr, "msg", ""},
  };
  // Each case gets a new Lines, whose destructor resets the prefix, so one case's prefix cannot
  // reach the next.
  for (const Case& c : cases) {
    Lines lines(LOG_MASK_TAG | LOG_MASK_MESSAGE);
    logSetPrefix(c.prefix);
    logWrite(LOG_INFO, c.tag, "msg");
    ASSERT_EQ(lines.text.size(), 1u);
    EXPECT_EQ(lines.text[0], c.line);
    EXPECT_EQ(lines.tags[0], c.tagField);
    EXPECT_EQ(lines.messages[0], "msg");
  }
}

// The location is written as function@file:line, keeping only the part of the path after the last
// '/' or '\\'. A null function leaves just '@', a null or empty tag drops the tag field, and
// logWrite adds no location.
TEST(Logger, LocationForm) {
  Lines lines(LOG_MASK_TAG | LOG_MASK_LOCATION | LOG_MASK_MESSAGE);
  logWriteAt(nullptr, "C:\\src\\mdf\\mdfreader.cpp", 7, LOG_WARNING, "", "%s", "open failed");
  logWriteAt("ReadHeader", "/build/src/mdf4file.cpp", 1234, LOG_ERROR, "lib", "bad");
  logWriteAt("Fn", "plain.cpp", 0, LOG_ERROR, nullptr, "m");
  logWrite(LOG_ERROR, nullptr, "no location");
  ASSERT_EQ(lines.text.size(), 4u);
  EXPECT_EQ(lines.text[0], "@mdfreader.cpp:7 open failed");
  EXPECT_EQ(lines.text[1], "lib ReadHeader@mdf4file.cpp:1234 bad");
  EXPECT_EQ(lines.text[2], "Fn@plain.cpp:0 m");
  EXPECT_EQ(lines.text[3], "no location");
}

// 600 characters overflow the line: the stderr output is capped at 511 bytes with the newline kept
// last, so with the usual 33-character header 477 'x's survive.
TEST(Logger, LongMessageIsCutAndStillEndsInNewline) {
  const std::string longText(600, 'x');
  StderrCapture capture;
  logWrite(LOG_ERROR, nullptr, "%s", longText.c_str());
  const std::string out = capture.Text();
  ASSERT_EQ(out.size(), 511u);
  EXPECT_EQ(out.back(), '\n');
  const size_t fixed = 19 + header('E').size();
  EXPECT_EQ(out.substr(fixed, 510 - fixed), std::string(510 - fixed, 'x'));

  // A long tag and location are clipped too, without running past the buffer.
  Lines lines(0xFFFF);
  const std::string longTag(700, 't');
  logWriteAt(longTag.c_str(), longTag.c_str(), 5, LOG_INFO, longTag.c_str(), "m");
  ASSERT_EQ(lines.text.size(), 1u);
  // Tag, function and file of 700 characters each fill all 510 visible characters, the same length
  // as the stderr line without its newline, and leave no room for the message.
  EXPECT_EQ(lines.text[0].size(), 510u);
  EXPECT_EQ(lines.messages[0], "");
}

// With width 32, 40 bytes give the message line and rows of 32 and 8 bytes. Each row holds two hex
// digits per byte, padded to 2 x width columns, then two spaces, then the bytes as characters,
// with anything outside 0x20..0x7E shown as '?'.
TEST(Logger, HexDump) {
  Lines lines(LOG_MASK_MESSAGE);
  uint8_t data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(0x3A + i);  // ':' .. 'a'
  // Overwriting both ends puts bytes below the printable range, and at or above its top, into the
  // dump.
  data[0] = 0x00;
  data[1] = 0x7F;
  data[39] = 0xFF;
  logSetDumpWidth(32);
  logDump(LOG_DEBUG, nullptr, data, sizeof data, "frame %d", 1);
  ASSERT_EQ(lines.text.size(), 3u);
  EXPECT_EQ(lines.text[0], "frame 1");
  std::string hex1, chars1, hex2, chars2;
  static const char* kHex = "0123456789abcdef";
  for (int i = 0; i < 40; ++i) {
    std::string& h = i < 32 ? hex1 : hex2;
    std::string& c = i < 32 ? chars1 : chars2;
    h += kHex[data[i] >> 4];
    h += kHex[data[i] & 15];
    c += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '?';
  }
  EXPECT_EQ(lines.text[1], hex1 + "  " + chars1);
  // 66 is 64 hex columns plus two spaces: the 8-byte row's 16 hex digits get 50 spaces of padding,
  // so its characters start in the same column as the full row's.
  EXPECT_EQ(lines.text[2], hex2 + std::string(66 - hex2.size(), ' ') + chars2);
  EXPECT_EQ(lines.text[1].substr(0, 4), "007f");
  EXPECT_EQ(chars2.back(), '?');
}

// Each dump row repeats the tag and location in front of its hex. With width 4, "45" is padded to
// 8 columns and followed by two spaces before "E".
TEST(Logger, HexDumpRowsRepeatTheFixedPart) {
  Lines lines(LOG_MASK_TAG | LOG_MASK_LOCATION | LOG_MASK_MESSAGE);
  logSetDumpWidth(4);
  const uint8_t data[] = {'A', 'B', 'C', 'D', 'E'};
  logDumpAt("f", "a/b.cpp", 3, LOG_DEBUG, "t", data, sizeof data, "msg");
  ASSERT_EQ(lines.text.size(), 3u);
  EXPECT_EQ(lines.text[0], "t f@b.cpp:3 msg");
  EXPECT_EQ(lines.text[1], "t f@b.cpp:3 41424344  ABCD");
  EXPECT_EQ(lines.text[2], "t f@b.cpp:3 45        E");
}

// A dump row that cannot fit in a line is left out, leaving only the message line. The near-wrap
// widths check that a width whose triple overflows 32 bits is still refused.
TEST(Logger, HexDumpLeftOutWhenItCannotBeWritten) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    uint32_t width;
    size_t lines;
  } cases[] = {
      {0, 1},           // width 0 dumps nothing (and does not loop)
      {200, 1},         // 2 + 600 columns do not fit
      {169, 1},         // 2 + 507 + the 33-character header do not fit
      {0x55555556, 1},  // 3 x width wraps to 2 in 32 bits: must still not fit
      {0xFFFFFFFF, 1}, {8, 2},
  };
  // Each case's Lines restores the dump width when it goes out of scope.
  for (const Case& c : cases) {
    Lines lines(0xFFFF);
    logSetDumpWidth(c.width);
    logDump(LOG_DEBUG, nullptr, data, sizeof data, "m");
    EXPECT_EQ(lines.text.size(), c.lines) << c.width;
  }
  Lines lines(0xFFFF);
  // Null data or a zero length still writes the message line but no row, so the two calls give two
  // lines.
  logDump(LOG_DEBUG, nullptr, nullptr, 8, "null data");
  logDump(LOG_DEBUG, nullptr, data, 0, "empty");
  EXPECT_EQ(lines.text.size(), 2u);
}

// A config carries pointers to its own dump width and sink, and the calls that take it send their
// lines there instead of to the global sink. The 7 lines are "cfg" plus rows of 2 and 1 bytes at
// width 2, then "cfg2", "cfg3", and "cfg4" plus one row.
TEST(Logger, ConfigSelectsItsOwnSinkAndWidth) {
  Lines global(LOG_MASK_MESSAGE);
  // Constructing own installs it as the global sink, which the next logSetSink replaces. Deleting
  // own before global goes out of scope keeps the restores nested, so global's destructor puts
  // back the original sink.
  Lines* own = new Lines(LOG_MASK_MESSAGE);  // a second collector
  cLogSink_t sink = {LOG_MASK_MESSAGE, own, Lines::Collect};
  const uint32_t width = 2;
  const cLogConfig_t config = {&width, &sink};
  logSetSink(LOG_MASK_MESSAGE, &global, Lines::Collect);
  const uint8_t data[] = {0xAB, 0xCD, 0xEF};
  logDumpConfig(&config, LOG_INFO, nullptr, data, sizeof data, "cfg");
  logWriteConfig(&config, LOG_INFO, nullptr, "cfg2");
  logWriteAtConfig("f", "x.c", 1, &config, LOG_INFO, nullptr, "cfg3");
  logDumpAtConfig("f", "x.c", 1, &config, LOG_INFO, nullptr, data, 1, "cfg4");
  EXPECT_TRUE(global.text.empty());
  ASSERT_EQ(own->text.size(), 7u);
  EXPECT_EQ(own->text[1], "abcd  ??");
  EXPECT_EQ(own->text[2], "ef    ?");
  EXPECT_EQ(own->text[4], "cfg3");  // the sink's mask has no location bit
  EXPECT_EQ(own->text[6], "ab    ?");
  delete own;
}

// logEnabled compares a level with the threshold. 255 shuts out every level through LOG_FATAL, and
// LOG_WARNING lets that level and the higher ones pass. The saved threshold is put back at the
// end.
TEST(Logger, Threshold) {
  const uint32_t saved = logThreshold;
  logSetThreshold(255);
  for (uint32_t level = LOG_VERBOSE; level <= LOG_FATAL; ++level) EXPECT_FALSE(logEnabled(level));
  logSetThreshold(LOG_WARNING);
  EXPECT_FALSE(logEnabled(LOG_INFO));
  EXPECT_TRUE(logEnabled(LOG_WARNING));
  EXPECT_TRUE(logEnabled(LOG_FATAL));
  logSetThreshold(0xFFFFFFFF);  // -1 as a signed threshold lets everything through
  EXPECT_TRUE(logEnabled(LOG_VERBOSE));
  logSetThreshold(saved);
}

// Eight threads write 200 lines each to stderr. Every line must parse whole, carry this process id
// and a thread id that differs from it, and each thread's counter must appear in order.
TEST(Logger, ConcurrentLinesStayWholeAndWellFormed) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) logWrite(LOG_INFO, nullptr, "thread %d line %03d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const std::string out = capture.Text();
  size_t start = 0;
  int count = 0;
  // next[t] holds the line number expected next from thread t.
  std::vector<int> next(kThreads, 0);
  while (start < out.size()) {
    const size_t nl = out.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = out.substr(start, nl - start);
    start = nl + 1;
    ++count;
    expectTimestamp(line);
    int pid = 0, tid = 0, t = -1, i = -1;
    char letter = 0;
    // Spaces in the sscanf format skip any amount of whitespace, so the right-aligned ids parse
    // whatever their width.
    ASSERT_EQ(
        std::sscanf(line.c_str() + 19, "%d %d %c thread %d line %d", &pid, &tid, &letter, &t, &i),
        5)
        << line;
    EXPECT_EQ(pid, getpid());
    EXPECT_NE(tid, pid);  // logged from other threads
    EXPECT_EQ(letter, 'I');
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);  // each thread's lines arrive whole and in order
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
