// The input reader over the read-ahead window that the driver puts in front of an input: the
// groups of a logger file are read side by side, each at its own place, and the file still gives
// each byte about once, whatever the window's size and however the blocks lie; a window larger
// than the default one reads no more than it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/countingstream.h"
#include "../support/interleavedgroups.h"
#include "driver.h"
#include "mdfinput.h"
#include "stream.h"

namespace {

// Every record read, folded into one value, and how many.
struct Records {
  uint64_t count = 0;
  uint64_t sum = 0;
  bool failed = false;
};

Records readRecords(cStream_t* stream) {
  Records r;
  cMdfReader_t* reader = mdfReaderOpen(stream);
  cBusMsgIterator_t* it = reader != nullptr ? mdfReaderGetIterator(reader) : nullptr;
  if (it == nullptr) {
    r.failed = true;
  } else {
    while (const cBusMsgHelper_t* m = busMsgIteratorNext(it)) {
      ++r.count;
      r.sum = r.sum * 31 + uint64_t(m->timestamp * 1e4) + m->busChannel * 7 + m->id;
      for (int64_t i = 0; i < strSize(&m->dataBytes); ++i) {
        r.sum = r.sum * 3 + uint8_t(strData(&m->dataBytes)[i]);
      }
    }
    r.failed = busMsgIteratorFailed(it);
  }
  busMsgIteratorFree(it);
  mdfReaderClose(reader);
  return r;
}

struct Layout {
  const char* name;
  tavrion_test::InterleavedCanShape shape;
  // The file left as a logger leaves it when it loses power: marked unfinished, the last group's
  // records behind a DT block as long as its header, its count 0; the reader finds where they end.
  bool unfinished = false;
};

void leaveUnfinished(std::vector<uint8_t>& file) {
  using test_support::GetLe;
  uint64_t dg = GetLe(file, 64 + 24, 8);
  while (GetLe(file, dg + 24, 8) != 0) dg = GetLe(file, dg + 24, 8);
  const uint64_t cg = GetLe(file, dg + 24 + 8, 8);
  const uint64_t dt = GetLe(file, dg + 24 + 16, 8);
  std::memset(file.data() + cg + 24 + 8 * GetLe(file, cg + 16, 8) + 8, 0, 8);
  const uint64_t headerOnly = 24;
  std::memcpy(file.data() + dt + 8, &headerOnly, 8);
  std::memcpy(file.data(), "UnFinMF ", 8);
  file[60] = 0x05;  // the cycle counters and the last DT block's length to be repaired
}

TEST(InputReadAhead, EachByteOfAnInputIsReadAboutOnce) {
  const auto shape = [](uint32_t groups, uint64_t frames, uint64_t minBlock, uint64_t maxBlock,
                        bool deflated, bool reversed) {
    tavrion_test::InterleavedCanShape s;
    s.groups = groups;
    s.framesPerGroup = frames;
    s.minBlockBytes = minBlock;
    s.maxBlockBytes = maxBlock;
    s.deflated = deflated;
    s.reversed = reversed;
    return s;
  };
  const auto withLin = [](tavrion_test::InterleavedCanShape s) {
    s.linByTurns = true;
    return s;
  };
  const Layout layouts[] = {
      {"two groups, one block each", shape(2, 60000, 0, 0, false, false)},
      {"two groups, blocks of 1-300 bytes", shape(2, 15000, 1, 300, false, false)},
      {"eight groups, blocks of 1-300 bytes", shape(8, 4000, 1, 300, false, false)},
      {"two groups, blocks of 1-16 bytes", shape(2, 3000, 1, 16, false, false)},
      {"two groups, lists in reverse order", shape(2, 15000, 1, 300, false, true)},
      {"eight groups, DZ blocks of 2-8 KB", shape(8, 6000, 2000, 8000, true, false)},
      {"two groups, the last one's block unfinished", shape(2, 30000, 0, 0, false, false), true},
      // Each list lies behind the blocks it lists, and the file is larger than the default
      // window but not than the largest.
      {"CAN and LIN by turns, blocks of 7 bytes", withLin(shape(2, 6000, 7, 7, false, false))},
  };
  for (const Layout& layout : layouts) {
    std::vector<uint8_t> input = tavrion_test::InterleavedCanGroups(layout.shape);
    if (layout.unfinished) leaveUnfinished(input);
    cStream_t* memory = memoryStreamNew();
    ASSERT_EQ(streamWrite(memory, input.data(), input.size()), int64_t(input.size()));
    streamSeek(memory, 0, 0);
    const Records read = readRecords(memory);  // without a window
    ASSERT_FALSE(read.failed) << layout.name;
    ASSERT_EQ(read.count, layout.shape.groups * layout.shape.framesPerGroup) << layout.name;
    const int64_t defaultWindow = converterReadAheadSize(-1, int64_t(input.size()));
    tavrion_test::cCountingStream_t byDefault{};
    for (const int64_t option : {int64_t{-1}, int64_t{4096}, int64_t{65536}, int64_t{16} << 20}) {
      const int64_t window = converterReadAheadSize(option, int64_t(input.size()));
      SCOPED_TRACE(std::string(layout.name) + ", -b " + std::to_string(option));
      auto counting = tavrion_test::CountingStream(memory);
      cStream_t* ahead = bufferedStreamNew(&counting.base, 0, uint64_t(window));
      ASSERT_NE(ahead, nullptr);
      const Records records = readRecords(ahead);
      EXPECT_FALSE(records.failed);
      EXPECT_EQ(records.count, read.count);
      EXPECT_EQ(records.sum, read.sum);
      EXPECT_LE(counting.bytes, input.size() + input.size() / 2 + 2 * uint64_t(window))
          << input.size() << " bytes";
      if (option < 0) byDefault = counting;
      if (window > defaultWindow) {
        EXPECT_LE(counting.reads, byDefault.reads);
        EXPECT_LE(counting.bytes, byDefault.bytes);
      }
      streamClose(ahead);
    }
    streamClose(memory);
  }
}

}  // namespace
