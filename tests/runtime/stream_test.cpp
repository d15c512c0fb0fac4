#include "stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "../support/countingstream.h"
#include "crc32.h"
#include "lzss_test_encoder.h"

namespace {

std::vector<uint8_t> iota(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

cStream_t* memoryWith(const std::vector<uint8_t>& bytes) {
  cStream_t* m = memoryStreamNew();
  EXPECT_EQ(streamWrite(m, bytes.data(), bytes.size()), int64_t(bytes.size()));
  EXPECT_EQ(streamSeek(m, 0, 0), 0);
  return m;
}

std::vector<uint8_t> readAll(cStream_t* s, size_t chunk) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    const int64_t got = streamRead(s, buf.data(), buf.size());
    EXPECT_GE(got, 0);
    if (got <= 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
}

using tavrion_test::CountingStream;

int64_t failingRead(cStream_t*, void*, uint64_t) {
  return -1;
}
const cStreamOps_t kFailingOps = {failingRead, nullptr, nullptr, nullptr, nullptr};

// A stream of 100 bytes whose tell, seek to the end or seek from the start can be made to fail.
struct cFlakyStream_t {
  cStream_t base;
  int64_t position;
  bool tellFails;
  bool endSeekFails;
  bool startSeekFails;
};
int64_t flakyTell(cStream_t* s) {
  const auto* f = reinterpret_cast<cFlakyStream_t*>(s);
  return f->tellFails ? -1 : f->position;
}
int64_t flakySeek(cStream_t* s, int64_t offset, int whence) {
  auto* f = reinterpret_cast<cFlakyStream_t*>(s);
  if ((whence == 2 && f->endSeekFails) || (whence != 2 && f->startSeekFails)) return -1;
  f->position = (whence == 2 ? 100 : whence == 1 ? f->position : 0) + offset;
  return f->position;
}
const cStreamOps_t kFlakyOps = {nullptr, nullptr, flakyTell, flakySeek, nullptr};

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rt-stream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

using FileStream = TempDir;

TEST_F(FileStream, WriteThenReadBackAndSeek) {
  const std::vector<uint8_t> data = iota(10000);
  cStream_t* w = fileStreamOpen(Path("f.bin").c_str(), cFileStreamMode_Write);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(streamRead(w, nullptr, 1), -2);
  EXPECT_EQ(streamWrite(w, data.data(), data.size()), 10000);
  EXPECT_EQ(streamTell(w), 10000);
  EXPECT_EQ(streamClose(w), 0);

  cStream_t* r = fileStreamOpen(Path("f.bin").c_str(), cFileStreamMode_Read);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(streamWrite(r, data.data(), 1), -2);
  EXPECT_EQ(streamSize(r), 10000);
  EXPECT_EQ(streamTell(r), 0);
  EXPECT_EQ(readAll(r, 333), data);
  EXPECT_EQ(streamSeek(r, 5000, 0), 5000);
  uint8_t b = 0;
  EXPECT_EQ(streamRead(r, &b, 1), 1);
  EXPECT_EQ(b, data[5000]);
  EXPECT_EQ(streamSeek(r, -2, 2), 9998);
  EXPECT_EQ(streamSeek(r, 0, 3), -1);
  EXPECT_EQ(streamClose(r), 0);

  EXPECT_EQ(fileStreamOpen(Path("missing").c_str(), cFileStreamMode_Read), nullptr);
  EXPECT_EQ(fileStreamOpen(Path("f.bin").c_str(), 3), nullptr);
  EXPECT_EQ(fileStreamOpen(nullptr, cFileStreamMode_Read), nullptr);
}

// A file read at positions of its own reads as the stdio one does, from wherever it was; a
// write-only file stream is not made so, and a read-write one only reads from then on, the bytes
// still in stdio's buffer written first.
TEST_F(FileStream, PositionalReadsGiveTheFileAsStdioDoes) {
  const std::vector<uint8_t> data = iota(10000);
  cStream_t* w = fileStreamOpen(Path("p.bin").c_str(), cFileStreamMode_Write);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(streamWrite(w, data.data(), data.size()), 10000);
  EXPECT_FALSE(fileStreamSetPositional(w));
  EXPECT_EQ(streamClose(w), 0);
  cStream_t* memory = memoryStreamNew();
  EXPECT_FALSE(fileStreamSetPositional(memory));
  EXPECT_FALSE(fileStreamSetPositional(nullptr));
  streamClose(memory);

  cStream_t* r = fileStreamOpen(Path("p.bin").c_str(), cFileStreamMode_Read);
  ASSERT_NE(r, nullptr);
  uint8_t b = 0;
  ASSERT_EQ(streamRead(r, &b, 1), 1);
  ASSERT_TRUE(fileStreamSetPositional(r));
  EXPECT_EQ(streamTell(r), 1);
  EXPECT_EQ(streamSize(r), 10000);
  EXPECT_EQ(streamTell(r), 1);
  EXPECT_EQ(readAll(r, 333), std::vector<uint8_t>(data.begin() + 1, data.end()));
  EXPECT_EQ(streamSeek(r, 5000, 0), 5000);
  EXPECT_EQ(streamRead(r, &b, 1), 1);
  EXPECT_EQ(b, data[5000]);
  EXPECT_EQ(streamSeek(r, -2, 1), 4999);
  EXPECT_EQ(streamSeek(r, -2, 2), 9998);
  EXPECT_EQ(streamSeek(r, 20000, 0), 20000);
  EXPECT_EQ(streamRead(r, &b, 1), 0);
  EXPECT_EQ(streamSeek(r, -1, 0), -1);
  EXPECT_EQ(streamSeek(r, 0, 3), -1);
  EXPECT_EQ(streamTell(r), 20000);
  EXPECT_EQ(streamWrite(r, &b, 1), -2);
  EXPECT_EQ(streamClose(r), 0);

  cStream_t* rw = fileStreamOpen(Path("rw.bin").c_str(), cFileStreamMode_ReadWrite);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(streamWrite(rw, data.data(), 100), 100);  // within stdio's buffer
  ASSERT_TRUE(fileStreamSetPositional(rw));
  EXPECT_EQ(streamTell(rw), 100);
  EXPECT_EQ(streamSize(rw), 100);
  EXPECT_EQ(streamSeek(rw, 0, 0), 0);
  EXPECT_EQ(readAll(rw, 64), std::vector<uint8_t>(data.begin(), data.begin() + 100));
  EXPECT_EQ(streamWrite(rw, data.data(), 1), -2);
  EXPECT_EQ(streamClose(rw), 0);
}

TEST_F(FileStream, SeekToCachedPositionSkipsTheSystem) {
  FILE* f = fopen(Path("g.bin").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  fwrite("0123456789", 1, 10, f);
  rewind(f);
  cStream_t* s = fileStreamAdopt(f, cFileStreamMode_Read);
  ASSERT_NE(s, nullptr);
  // Moving the FILE behind the stream's back shows whether fseek was called.
  fseek(f, 7, SEEK_SET);
  EXPECT_EQ(streamSeek(s, 0, 0), 0);
  EXPECT_EQ(ftell(f), 7);
  EXPECT_EQ(streamSeek(s, 3, 0), 3);
  EXPECT_EQ(ftell(f), 3);
  EXPECT_EQ(streamClose(s), 0);
}

TEST_F(FileStream, ReadWriteModeSwitchesDirection) {
  cStream_t* s = fileStreamOpen(Path("rw.bin").c_str(), cFileStreamMode_ReadWrite);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamWrite(s, "abcdef", 6), 6);
  EXPECT_EQ(streamSeek(s, 2, 0), 2);
  char c[2] = {};
  EXPECT_EQ(streamRead(s, c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "cd");
  EXPECT_EQ(streamWrite(s, "XY", 2), 2);
  EXPECT_EQ(streamSeek(s, 0, 0), 0);
  char all[6] = {};
  EXPECT_EQ(streamRead(s, all, 6), 6);
  EXPECT_EQ(std::string(all, 6), "abcdXY");
  EXPECT_EQ(streamClose(s), 0);
}

TEST(FileStreamClose, FailedCloseIsReportedAndReleases) {
  // /dev/full accepts buffered writes and fails the flush in fclose; the
  // stream must still be released (the leak checker would object).
  cStream_t* s = fileStreamOpen("/dev/full", cFileStreamMode_Write);
  if (s == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(streamWrite(s, "data", 4), 4);
  EXPECT_NE(streamClose(s), 0);
}

TEST(MemoryStream, GrowthReadAndSeekRules) {
  cStream_t* m = memoryStreamNew();
  auto* mem = reinterpret_cast<cMemoryStream_t*>(m);
  EXPECT_EQ(streamSeek(m, 0, 0), 0);
  EXPECT_EQ(streamSeek(m, 1, 0), -1);
  EXPECT_EQ(streamWrite(m, "abc", 3), 3);
  EXPECT_EQ(mem->capacity, 4u);
  EXPECT_EQ(streamWrite(m, "defgh", 5), 5);
  EXPECT_EQ(mem->capacity, 8u);
  uint8_t b = 0;
  EXPECT_EQ(streamRead(m, &b, 1), 0);
  EXPECT_EQ(streamSeek(m, 1, 0), 1);
  char buf[16] = {};
  EXPECT_EQ(streamRead(m, buf, 16), 7);
  EXPECT_EQ(std::string(buf, 7), "bcdefgh");
  EXPECT_EQ(streamSeek(m, -1, 0), -1);
  EXPECT_EQ(streamSeek(m, 0, 5), -1);
  EXPECT_EQ(streamTell(m), 8);
  EXPECT_EQ(streamClose(m), 0);
}

TEST(MemoryStream, SeekFromEndExtendsWithZeros) {
  cStream_t* m = memoryWith(std::vector<uint8_t>(10, 0xAB));
  EXPECT_EQ(streamSeek(m, 6, 2), 16);
  uint64_t size = 0;
  const uint8_t* data = memoryStreamData(m, &size);
  ASSERT_EQ(size, 16u);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(data[i], 0) << i;
  EXPECT_EQ(data[9], 0xAB);
  // A seek past the size within the capacity, then a write: the gap reads zero.
  auto* mem = reinterpret_cast<cMemoryStream_t*>(m);
  ASSERT_EQ(mem->capacity, 16u);
  EXPECT_EQ(streamWrite(m, "x", 1), 1);
  EXPECT_EQ(mem->capacity, 32u);
  EXPECT_EQ(streamSeek(m, 30, 0), 30);
  EXPECT_EQ(streamWrite(m, "y", 1), 1);
  data = memoryStreamData(m, &size);
  EXPECT_EQ(size, 31u);
  for (int i = 17; i < 30; ++i) EXPECT_EQ(data[i], 0) << i;
  EXPECT_EQ(streamSeek(m, INT64_MAX, 1), -1);
  streamClose(m);
}

TEST(WindowStream, BoundedWindowClampsAndLimits) {
  cStream_t* inner = memoryWith(iota(200));
  cStream_t* w = windowStreamNew(inner, 28, 100);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(streamTell(w), 0);
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(streamRead(w, buf.data(), 1000), 72);
  EXPECT_EQ(buf[0], iota(200)[28]);
  EXPECT_EQ(streamRead(w, buf.data(), 1000), 0);
  EXPECT_EQ(streamSeek(w, 500, 0), 72);
  EXPECT_EQ(streamSeek(w, -5, 0), 0);
  EXPECT_EQ(streamSeek(w, 7, 7), -1);
  EXPECT_EQ(streamSeek(w, -2, 2), 70);
  EXPECT_EQ(streamSeek(w, 1, 1), 71);
  EXPECT_EQ(streamSize(w), 72);
  // Writes stop at the end too.
  EXPECT_EQ(streamSeek(w, 70, 0), 70);
  EXPECT_EQ(streamWrite(w, "abcd", 4), 2);
  streamClose(w);

  cStream_t* open = windowStreamNew(inner, 190, 0);
  EXPECT_EQ(streamRead(open, buf.data(), 1000), 10);
  EXPECT_EQ(streamSeek(open, -4, 2), 6);
  streamClose(open);
  streamClose(inner);
  EXPECT_EQ(windowStreamNew(nullptr, 0, 0), nullptr);
}

// A seek reads nothing; a read reads ahead at its place, and the reads and seeks inside the window
// touch the inner stream no more.
TEST(BufferedStream, ReadsAheadInBlocks) {
  cStream_t* mem = memoryWith(iota(100));
  auto counting = CountingStream(mem);
  cStream_t* b = bufferedStreamNew(&counting.base, 0, 13);  // rounded up to 16
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<cBufferedStream_t*>(b)->bufferSize, 16u);
  EXPECT_EQ(streamSize(b), 100);
  EXPECT_EQ(streamTell(b), 0);

  EXPECT_EQ(streamSeek(b, 40, 0), 40);
  EXPECT_EQ(counting.reads, 0);
  uint8_t one = 0;
  EXPECT_EQ(streamRead(b, &one, 1), 1);
  EXPECT_EQ(one, iota(100)[40]);
  EXPECT_EQ(counting.bytes, 8u);  // half the buffer: its other half keeps what went before
  const int reads = counting.reads;
  const int seeks = counting.seeks;
  EXPECT_EQ(streamRead(b, &one, 1), 1);
  EXPECT_EQ(one, iota(100)[41]);
  EXPECT_EQ(streamSeek(b, 47, 0), 47);  // still inside the window
  EXPECT_EQ(counting.reads, reads);
  EXPECT_EQ(counting.seeks, seeks);

  // Whole-stream reads across many read-aheads, then past the end.
  EXPECT_EQ(streamSeek(b, 0, 0), 0);
  EXPECT_EQ(readAll(b, 7), iota(100));
  EXPECT_EQ(streamSeek(b, 500, 0), 100);  // nothing there: position unchanged
  EXPECT_EQ(streamSeek(b, 10, 2), 110);   // from the end it moves anyway
  EXPECT_EQ(streamRead(b, &one, 1), 0);
  EXPECT_EQ(streamSeek(b, 0, 9), -1);
  EXPECT_EQ(streamWrite(b, "x", 1), -2);
  EXPECT_EQ(streamClose(b), 0);
  streamClose(mem);
}

// Readers at several places of a file, as the groups of an MDF file are read side by side, get
// their bytes, and the file gives each byte about once (within a quarter more and a window),
// whatever the window's size: reads taking turns far apart, a read-ahead that trailing readers
// use, small reads going backwards, reads of half the window or more, pieces scattered thinly.
TEST(BufferedStream, ReadersAtSeveralPlacesReadEachByteAboutOnce) {
  constexpr uint64_t kSize = 200000;
  const std::vector<uint8_t> file = iota(kSize);
  struct Read {
    uint64_t at;
    uint64_t size;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
  };
  std::vector<Case> cases;
  {
    Case turns{"two readers taking turns", {}};
    for (uint64_t at = 0; at + 3000 <= kSize / 2; at += 3000) {
      turns.reads.push_back({at, 3000});
      turns.reads.push_back({kSize / 2 + at, 3000});
    }
    cases.push_back(turns);
    Case trailing{"eight readers sweeping one span after another", {}};
    for (uint64_t span = 0; span < kSize; span += 24000) {
      for (uint64_t reader = 0; reader < 8; ++reader) {
        for (uint64_t at = span + reader * 100; at < span + 24000 && at < kSize; at += 800) {
          trailing.reads.push_back({at, 100});
        }
      }
    }
    cases.push_back(trailing);
    Case backwards{"small reads going backwards", {}};
    for (uint64_t at = kSize - 150; at >= 150; at -= 200) backwards.reads.push_back({at, 150});
    cases.push_back(backwards);
    Case large{"reads of many kilobytes", {}};
    for (uint64_t at = 0; at + 40000 <= kSize; at += 40000) large.reads.push_back({at, 40000});
    cases.push_back(large);
    Case thin{"headers far apart, one reader after another", {}};
    for (uint64_t reader = 0; reader < 8; ++reader) {
      for (uint64_t at = reader * 24; at + 24 <= kSize; at += 8 * 200) {
        thin.reads.push_back({at, 24});
      }
    }
    cases.push_back(thin);
  }
  for (const uint64_t window : {uint64_t{64}, uint64_t{4096}, uint64_t{65536}, uint64_t{1} << 20}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      cStream_t* mem = memoryWith(file);
      auto counting = CountingStream(mem);
      cStream_t* b = bufferedStreamNew(&counting.base, 0, window);
      ASSERT_NE(b, nullptr);
      uint64_t asked = 0;
      std::vector<uint8_t> got;
      for (const Read& r : c.reads) {
        got.assign(r.size, 0);
        ASSERT_EQ(streamSeek(b, int64_t(r.at), 0), int64_t(r.at));
        ASSERT_EQ(streamRead(b, got.data(), r.size), int64_t(r.size)) << r.at;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), file.begin() + int64_t(r.at))) << r.at;
        asked += r.size;
      }
      EXPECT_LE(counting.bytes, asked + asked / 4 + 2 * window);
      streamClose(b);
      streamClose(mem);
    }
  }
}

// The window never claims more than the ring holds: once reading ahead has filled the ring and
// goes on past it, the oldest bytes are overwritten and must be read again, not taken from the
// ring. The stream ends a few bytes past the ring's size, so the last read-ahead overwrites only
// those few.
TEST(BufferedStream, WindowGivesUpTheBytesTheRingOverwrote) {
  constexpr uint64_t kRing = 64;
  for (uint64_t past = 1; past <= 8; ++past) {
    SCOPED_TRACE(past);
    const std::vector<uint8_t> file = iota(kRing + past);
    cStream_t* mem = memoryWith(file);
    cStream_t* b = bufferedStreamNew(mem, 0, kRing);
    ASSERT_NE(b, nullptr);
    // Reads of 8 bytes, below half the ring, all go through it.
    EXPECT_EQ(readAll(b, 8), file);
    ASSERT_EQ(streamSeek(b, 0, 0), 0);
    std::vector<uint8_t> oldest(8);
    ASSERT_EQ(streamRead(b, oldest.data(), oldest.size()), 8);
    EXPECT_TRUE(std::equal(oldest.begin(), oldest.end(), file.begin()));
    streamClose(b);
    streamClose(mem);
  }
}

TEST(BufferedStream, CallerBufferAndOwnership) {
  cStream_t* mem = memoryWith(iota(50));
  uint8_t storage[10];
  cStream_t* b = bufferedStreamNewWithBuffer(mem, 1, storage, sizeof storage);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(readAll(b, 4), iota(50));
  EXPECT_EQ(storage[0], iota(50)[40]);
  EXPECT_EQ(streamClose(b), 0);  // closes the memory stream too (leak checker)
}

TEST(CrcStream, SumsPassedBytes) {
  const std::vector<uint8_t> data = iota(5000);
  cStream_t* mem = memoryWith(data);
  cStream_t* c = crcStreamNew(mem);
  EXPECT_EQ(crcStreamValue(c), 0xFFFFFFFFu);
  EXPECT_EQ(readAll(c, 999), data);
  EXPECT_EQ(crcStreamValue(c), ~crc32Compute(data.data(), data.size()));
  EXPECT_EQ(streamTell(c), -2);
  EXPECT_EQ(streamSeek(c, 0, 0), -2);
  EXPECT_EQ(streamSize(c), -2);
  streamClose(c);
  streamClose(mem);

  cStream_t* sink = memoryStreamNew();
  cStream_t* cw = crcStreamNew(sink);
  EXPECT_EQ(streamWrite(cw, data.data(), data.size()), 5000);
  EXPECT_EQ(crcStreamValue(cw), ~crc32Compute(data.data(), data.size()));
  streamClose(cw);
  streamClose(sink);

  cStream_t failing{&kFailingOps};
  cStream_t* cf = crcStreamNew(&failing);
  uint8_t buf[8];
  EXPECT_EQ(streamRead(cf, buf, 8), -1);
  EXPECT_EQ(crcStreamValue(cf), 0xFFFFFFFFu);
  EXPECT_EQ(streamWrite(cf, buf, 8), -2);
  streamClose(cf);
}

TEST(LzssStream, DecodesInnerStreamInAnyReadSize) {
  std::vector<uint8_t> plain;
  for (int i = 0; i < 30000; ++i) plain.push_back(uint8_t((i % 97) ^ (i / 1000)));
  const std::vector<uint8_t> packed = tavrion_test::LzssEncode(plain, 12, 4);
  for (size_t chunk : {size_t(1), size_t(5), size_t(4096), size_t(100000)}) {
    cStream_t* mem = memoryWith(packed);
    cStream_t* z = lzssStreamNew(mem, 12, 4);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(readAll(z, chunk), plain) << chunk;
    EXPECT_EQ(streamWrite(z, "x", 1), -1);
    EXPECT_EQ(streamTell(z), -1);
    EXPECT_EQ(streamSeek(z, 0, 0), -1);
    EXPECT_EQ(streamClose(z), 0);
    streamClose(mem);
  }

  cStream_t* empty = memoryStreamNew();
  cStream_t* z = lzssStreamNew(empty, 12, 4);
  uint8_t buf[4];
  EXPECT_EQ(streamRead(z, buf, 4), 0);
  streamClose(z);
  EXPECT_EQ(lzssStreamNew(empty, 12, 12), nullptr);
  EXPECT_EQ(lzssStreamNew(empty, 16, 4), nullptr);
  streamClose(empty);
}

TEST(StreamCommon, DispatchersAndCopy) {
  EXPECT_EQ(streamRead(nullptr, nullptr, 0), -2);
  EXPECT_EQ(streamClose(nullptr), 0);
  EXPECT_EQ(streamSize(nullptr), -1);
  int64_t pos = 0;
  EXPECT_FALSE(streamGetPos(nullptr, &pos));
  EXPECT_FALSE(streamSetPos(nullptr, &pos));

  const std::vector<uint8_t> data = iota(10000);
  cStream_t* from = memoryWith(data);
  cStream_t* to = memoryStreamNew();
  EXPECT_EQ(streamCopy(from, to), 10000);
  uint64_t size = 0;
  const uint8_t* copied = memoryStreamData(to, &size);
  ASSERT_EQ(size, 10000u);
  EXPECT_EQ(std::memcmp(copied, data.data(), size), 0);

  // A destination that takes only part of a chunk stops the copy.
  streamSeek(from, 0, 0);
  cStream_t* target = memoryWith(std::vector<uint8_t>(6000));
  cStream_t* limited = windowStreamNew(target, 0, 5000);
  EXPECT_EQ(streamCopy(from, limited), -1);
  EXPECT_EQ(streamCopy(from, nullptr), -1);
  streamClose(limited);
  streamClose(target);
  streamClose(from);
  streamClose(to);
}

// A position that cannot be told, an end that cannot be reached and a position that cannot be
// restored are failures, not sizes.
TEST(StreamCommon, PositionAndSizeFailWithTheirStream) {
  struct Case {
    const char* what;
    bool tellFails, endSeekFails, startSeekFails;
    bool gotPos;
    int64_t size;
  } cases[] = {
      {"healthy", false, false, false, true, 100},
      {"tell fails", true, false, false, false, -1},
      {"seek to the end fails", false, true, false, true, -1},
      {"seek back fails", false, false, true, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cFlakyStream_t flaky{{&kFlakyOps}, 7, c.tellFails, c.endSeekFails, c.startSeekFails};
    int64_t pos = 0;
    EXPECT_EQ(streamGetPos(&flaky.base, &pos), c.gotPos);
    EXPECT_EQ(streamSize(&flaky.base), c.size);
    if (c.size >= 0) {
      EXPECT_EQ(flaky.position, 7);
    }
  }
}

}  // namespace
