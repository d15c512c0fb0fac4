/*
 * Covers cIO_wrapper, a standard stream buffer over a cStream_t. A null stream is rejected, and
 * reading starts at offset 0 whatever the stream's position. Large reads bypass the get area, and
 * small reads ask the stream for only their own bytes. Writes collect in a 64 KiB put area that is
 * written out when it overflows, on sync and on tell. A recording stream logs each write's offset
 * and size, and a counting stream logs each read's size.
 */
#include "iowrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../support/countingstream.h"

namespace {

// Records where each write lands on a memory stream.
struct cRecordingStream_t {
  // base must stay the first member: the callbacks cast the cStream_t* they receive back to the
  // whole struct.
  cStream_t base;
  cStream_t* inner;
  std::vector<std::pair<int64_t, uint64_t>>* writes;
};

int64_t recRead(cStream_t* s, void* b, uint64_t n) {
  return streamRead(reinterpret_cast<cRecordingStream_t*>(s)->inner, b, n);
}
// The position is taken before the write, so each logged pair is the offset where the bytes land
// and their count.
int64_t recWrite(cStream_t* s, const void* b, uint64_t n) {
  auto* r = reinterpret_cast<cRecordingStream_t*>(s);
  r->writes->emplace_back(streamTell(r->inner), n);
  return streamWrite(r->inner, b, n);
}
int64_t recTell(cStream_t* s) {
  return streamTell(reinterpret_cast<cRecordingStream_t*>(s)->inner);
}
int64_t recSeek(cStream_t* s, int64_t o, int w) {
  return streamSeek(reinterpret_cast<cRecordingStream_t*>(s)->inner, o, w);
}
const cStreamOps_t kRecordingOps = {recRead, recWrite, recTell, recSeek, nullptr};

// Returns an empty string when the memory stream has no data.
std::string contents(cStream_t* m) {
  uint64_t size = 0;
  const uint8_t* data = memoryStreamData(m, &size);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

TEST(IoWrapper, NullStreamThrows) {
  try {
    cIO_wrapper w(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No input argument");
  }
}

TEST(IoWrapper, StartsAtTheBeginningAndReadsPastTheEnd) {
  cStream_t* m = memoryStreamNew();
  std::string text(200, 'x');
  text[0] = 'A';
  streamWrite(m, text.data(), text.size());
  streamSeek(m, 100, 0);
  // The stream was left at offset 100, yet the wrapper reads from 0.
  cIO_wrapper w(m);
  EXPECT_EQ(w.sgetc(), 'A');

  std::istream in(&w);
  std::string all(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(all, text);
  EXPECT_EQ(w.sgetc(), std::char_traits<char>::eof());
  // 200 − 3 = 197; reading one byte there leaves the position at 198.
  EXPECT_EQ(w.pubseekoff(-3, std::ios_base::end), 197);
  EXPECT_EQ(w.sbumpc(), 'x');
  EXPECT_EQ(w.pubseekoff(0, std::ios_base::cur), 198);
  streamClose(m);
}

// A read larger than the get area goes straight into the caller's memory; the reads around it
// find their places.
TEST(IoWrapper, LargeReadsGoStraightThrough) {
  cStream_t* m = memoryStreamNew();
  std::string text(10000, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  streamWrite(m, text.data(), text.size());
  cIO_wrapper w(m);
  std::string small(10, ' ');
  std::string large(5000, ' ');
  EXPECT_EQ(w.sgetn(small.data(), 10), 10);
  EXPECT_EQ(small, text.substr(0, 10));
  EXPECT_EQ(w.sgetn(large.data(), 5000), 5000);
  EXPECT_EQ(large, text.substr(10, 5000));
  EXPECT_EQ(w.sgetn(small.data(), 10), 10);
  EXPECT_EQ(small, text.substr(5010, 10));
  // 10 + 5000 + 10 bytes have been read.
  EXPECT_EQ(w.pubseekoff(0, std::ios_base::cur), 5020);
  EXPECT_EQ(w.pubseekpos(9990), 9990);
  // Only 10 bytes remain after 9990, so the read returns that short count.
  EXPECT_EQ(w.sgetn(large.data(), 5000), 10);  // the end of the stream
  EXPECT_EQ(large.substr(0, 10), text.substr(9990));
  streamClose(m);
}

// A read of a few bytes at a place (a block's id, its header) asks the stream for those bytes
// alone, so that the stream reads no more of the file than the reader wants; reads byte by byte
// take 16 bytes after a seek and more as they go on.
TEST(IoWrapper, SmallReadsAskTheStreamForTheirBytesAlone) {
  cStream_t* m = memoryStreamNew();
  const std::string text(5000, 'x');
  streamWrite(m, text.data(), text.size());
  std::vector<uint64_t> asked;
  // Records the size of each read the wrapper asks of the memory stream.
  auto asking = tavrion_test::CountingStream(m);
  asking.asked = &asked;
  cIO_wrapper w(&asking.base);
  char bytes[24];
  EXPECT_EQ(w.pubseekpos(100), 100);
  EXPECT_EQ(w.sgetn(bytes, 4), 4);
  EXPECT_EQ(w.pubseekpos(100), 100);
  EXPECT_EQ(w.sgetn(bytes, 24), 24);
  EXPECT_EQ(w.sgetn(bytes, 8), 8);
  // Seeking back to 100 discards the 4 bytes read there, so the 24-byte read asks for all 24
  // again.
  EXPECT_EQ(asked, (std::vector<uint64_t>{4, 24, 8}));
  asked.clear();
  EXPECT_EQ(w.pubseekpos(200), 200);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(w.sbumpc(), 'x');
  // 16 + 64 = 80 bytes fall short of 100, so a third request of 256 is needed.
  EXPECT_EQ(asked, (std::vector<uint64_t>{16, 64, 256}));
  streamClose(m);
}

TEST(IoWrapper, WritesInBlocksAndOnSync) {
  cStream_t* m = memoryStreamNew();
  std::vector<std::pair<int64_t, uint64_t>> writes;
  cRecordingStream_t rec{{&kRecordingOps}, m, &writes};
  {
    cIO_wrapper w(&rec.base);
    constexpr size_t kBlock = 64 * 1024;  // the put area
    const std::string text(kBlock + 476, 'q');
    // A full put area is not written until one more byte arrives. That byte triggers a single
    // write of the block at offset 0.
    for (size_t i = 0; i < kBlock; ++i) w.sputc(text[i]);
    EXPECT_TRUE(writes.empty());
    w.sputc(text[kBlock]);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], std::make_pair(int64_t(0), uint64_t(kBlock)));
    w.sputn(text.data() + kBlock + 1, 475);
    EXPECT_EQ(w.pubsync(), 0);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], std::make_pair(int64_t(kBlock), uint64_t(476)));
    EXPECT_EQ(contents(m), text);

    // Telling flushes; an invalid direction changes nothing; dropping loses.
    w.sputn("0123456789", 10);
    // 64 KiB + 476 + 10; the tell wrote the 10 pending bytes.
    EXPECT_EQ(w.pubseekoff(0, std::ios_base::cur), int64_t(kBlock + 486));
    EXPECT_EQ(contents(m).size(), kBlock + 486);
    w.sputn("abc", 3);
    // An unknown direction returns -1 and leaves "abc" pending.
    EXPECT_EQ(w.pubseekoff(0, std::ios_base::seekdir(7)), -1);
    EXPECT_EQ(contents(m).size(), kBlock + 486);
    EXPECT_EQ(w.pubsync(), 0);
    EXPECT_EQ(contents(m).size(), kBlock + 489);
    // These bytes are never written: destroying the wrapper does not flush, as the size after the
    // block shows.
    w.sputn("lost", 4);
  }
  EXPECT_EQ(contents(m).size(), 64u * 1024 + 489);
  streamClose(m);
}

TEST(IoWrapper, FailedSyncIsReported) {
  cStream_t* m = memoryStreamNew();
  // A window of 5 bytes over the memory stream makes the flush of 20 bytes fail, which the ostream
  // reports as bad.
  cStream_t* limited = windowStreamNew(m, 0, 5);
  cIO_wrapper w(limited);
  std::ostream out(&w);
  out << "more than five bytes";
  out.flush();
  EXPECT_TRUE(out.bad());
  streamClose(limited);
  streamClose(m);
}

TEST(IoWrapper, StandardStreamsOverAFile) {
  char dir[] = "/tmp/rt-iowrapper-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out.bin";
  cStream_t* f = fileStreamOpen(path.c_str(), cFileStreamMode_ReadWrite);
  ASSERT_NE(f, nullptr);
  {
    // Both streams share one buffer, so a seek through one moves the other, and reads see the
    // bytes just written.
    auto buf = std::make_shared<cIO_wrapper>(f);
    std::ostream out(buf.get());
    std::istream in(buf.get());
    for (int i = 0; i < 500; ++i) out << "line " << i << '\n';
    out.seekp(5, std::ios_base::beg);
    out << '#';
    out.flush();
    EXPECT_EQ(out.tellp(), 6);

    in.seekg(0, std::ios_base::beg);
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "line #");
    EXPECT_EQ(second, "line 1");
    in.seekg(0, std::ios_base::end);
    // 500 lines of "line " and a newline, with 10 one-, 90 two- and 400 three-digit numbers.
    EXPECT_EQ(int64_t(in.tellg()), 500 * 6 + 10 + 90 * 2 + 400 * 3);
  }
  // The wrapper is gone before the file is closed, and the close must succeed.
  EXPECT_EQ(streamClose(f), 0);

  cStream_t* r = fileStreamOpen(path.c_str(), cFileStreamMode_Read);
  cIO_wrapper rb(r);
  std::istream in(&rb);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line, count == 0 ? std::string("line #") : "line " + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 500);
  streamClose(r);
  // Removes the temporary directory made by mkdtemp.
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
