// The queues in which records wait to be merged: values come back in the order they went in,
// whole, whatever their lengths and the chunks they cross, with a few chunks of memory, a file
// that reuses the room of chunks read back, and the reason when the file fails.
#include "waitqueue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Value(uint32_t number, size_t size) {
  std::vector<uint8_t> value(size);
  for (size_t i = 0; i < size; ++i) value[i] = uint8_t(number * 31 + i);
  return value;
}

// Scratch streams in memory, counted, whose writes fail after `room` bytes and whose reads fail
// when `readsFail` is set.
struct TestScratch {
  int opened = 0;
  bool refuse = false;
  uint64_t room = UINT64_MAX;
  bool readsFail = false;

  struct Stream {
    cStream_t base;
    cStream_t* inner;
    TestScratch* owner;
  };
  static Stream* As(cStream_t* s) { return reinterpret_cast<Stream*>(s); }
  static int64_t Read(cStream_t* s, void* buf, uint64_t n) {
    return As(s)->owner->readsFail ? -1 : streamRead(As(s)->inner, buf, n);
  }
  static int64_t Write(cStream_t* s, const void* buf, uint64_t n) {
    TestScratch* owner = As(s)->owner;
    const uint64_t take = n < owner->room ? n : owner->room;
    owner->room -= take;
    const int64_t put = take > 0 ? streamWrite(As(s)->inner, buf, take) : 0;
    return take < n && put == 0 ? -1 : put;
  }
  static int64_t Tell(cStream_t* s) { return streamTell(As(s)->inner); }
  static int64_t Seek(cStream_t* s, int64_t offset, int whence) {
    return streamSeek(As(s)->inner, offset, whence);
  }
  static int Close(cStream_t* s) {
    const int r = streamClose(As(s)->inner);
    std::free(s);
    return r;
  }
  static constexpr cStreamOps_t kOps = {Read, Write, Tell, Seek, Close};
  static cStream_t* Open(void* owner) {
    auto* self = static_cast<TestScratch*>(owner);
    if (self->refuse) return nullptr;
    ++self->opened;
    auto* s = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
    *s = {{&kOps}, memoryStreamNew(), self};
    return &s->base;
  }
  cContainerScratch_t Maker() { return {Open, this}; }
};

TEST(WaitQueue, ChunkSizeSharesTheMemoryBetweenTheQueues) {
  const struct {
    size_t queues;
    size_t chunk;
  } cases[] = {
      {0, WAIT_MAX_CHUNK},      {1, WAIT_MAX_CHUNK},      {32, WAIT_MAX_CHUNK},
      {33, WAIT_MAX_CHUNK / 2}, {64, WAIT_MAX_CHUNK / 2}, {1000, size_t{8} << 10},
      {100000, WAIT_MIN_CHUNK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waitChunkFor(c.queues), c.chunk) << c.queues;
  }
}

// Values of every length, from none to several chunks, pushed and taken in a random pattern
// with long stretches of either, against a plain deque: each comes back whole and in order,
// and the file holds no more chunks than waited at once.
TEST(WaitQueue, ValuesComeBackInOrderAcrossChunks) {
  for (const size_t chunk : {size_t{16}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    TestScratch scratch;
    const cContainerScratch_t maker = scratch.Maker();
    cWaitFile_t file(&maker, chunk);
    cWaitQueue_t queue(&file);
    std::deque<std::vector<uint8_t>> expected;
    std::mt19937 rng(7);
    uint32_t number = 0;
    uint64_t waitingBytes = 0;
    uint64_t mostWaiting = 0;
    for (int stretch = 0; stretch < 200; ++stretch) {
      const bool pushing = rng() % 2 == 0;
      const int count = int(rng() % 300);
      for (int i = 0; i < count; ++i) {
        if (pushing) {
          const size_t size = rng() % 5 == 0 ? rng() % (3 * chunk) : rng() % 40;
          expected.push_back(Value(number++, size));
          ASSERT_TRUE(queue.push(expected.back().data(), expected.back().size()));
          waitingBytes += 4 + size;
          mostWaiting = std::max(mostWaiting, waitingBytes);
        } else if (!expected.empty()) {
          uint32_t size = 0;
          const uint8_t* value = queue.front(&size);
          ASSERT_NE(value, nullptr);
          ASSERT_EQ(std::vector<uint8_t>(value, value + size), expected.front());
          if (i % 2 == 0) {
            ASSERT_TRUE(queue.pop());
          } else {
            std::vector<uint8_t> taken;
            ASSERT_TRUE(queue.take(taken));
            ASSERT_EQ(taken, expected.front());
          }
          waitingBytes -= 4 + expected.front().size();
          expected.pop_front();
        }
      }
      ASSERT_EQ(queue.size(), expected.size());
    }
    while (!expected.empty()) {
      std::vector<uint8_t> taken;
      ASSERT_TRUE(queue.take(taken));
      ASSERT_EQ(taken, expected.front());
      expected.pop_front();
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(scratch.opened, 1);
    EXPECT_GT(file.written(), file.size());  // room was reused
    EXPECT_LE(file.size(), mostWaiting + chunk);
  }
}

// Several queues share one file: each keeps its own order.
TEST(WaitQueue, QueuesShareOneFile) {
  TestScratch scratch;
  const cContainerScratch_t maker = scratch.Maker();
  cWaitFile_t file(&maker, 64);
  cWaitQueue_t a(&file);
  cWaitQueue_t b(&file);
  for (uint32_t i = 0; i < 500; ++i) {
    const std::vector<uint8_t> value = Value(i, i % 23);
    ASSERT_TRUE((i % 3 == 0 ? b : a).push(value.data(), value.size()));
  }
  for (uint32_t i = 0; i < 500; ++i) {
    std::vector<uint8_t> taken;
    ASSERT_TRUE((i % 3 == 0 ? b : a).take(taken));
    EXPECT_EQ(taken, Value(i, i % 23)) << i;
  }
  EXPECT_EQ(scratch.opened, 1);
}

// Values that fit in a chunk never touch the file.
TEST(WaitQueue, FewValuesStayInMemory) {
  TestScratch scratch;
  const cContainerScratch_t maker = scratch.Maker();
  cWaitFile_t file(&maker, 4096);
  cWaitQueue_t queue(&file);
  for (uint32_t round = 0; round < 1000; ++round) {
    for (uint32_t i = 0; i < 20; ++i) {
      const std::vector<uint8_t> value = Value(round + i, 30);
      ASSERT_TRUE(queue.push(value.data(), value.size()));
    }
    for (uint32_t i = 0; i < 20; ++i) {
      std::vector<uint8_t> taken;
      ASSERT_TRUE(queue.take(taken));
      ASSERT_EQ(taken, Value(round + i, 30));
    }
  }
  EXPECT_EQ(scratch.opened, 0);
}

// The file cannot be made, a write fails (a full disk), a read fails: the queue refuses, the
// failure is sticky and carries its reason.
TEST(WaitQueue, FileFailuresCarryTheirReason) {
  const struct {
    const char* name;
    bool refuse;
    uint64_t room;
    bool readsFail;
    cReason_t reason;
    uint64_t first;
    bool pushFails;
  } cases[] = {
      {"no scratch file", true, UINT64_MAX, false, cReason_WaitOpen, 0, true},
      {"disk full", false, 200, false, cReason_WaitWrite, 192, true},
      {"read fails", false, UINT64_MAX, true, cReason_WaitRead, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestScratch scratch;
    scratch.refuse = c.refuse;
    scratch.room = c.room;
    const cContainerScratch_t maker = scratch.Maker();
    cWaitFile_t file(&maker, 64);
    cWaitQueue_t queue(&file);
    bool pushed = true;
    for (uint32_t i = 0; i < 100 && pushed; ++i) {
      const std::vector<uint8_t> value = Value(i, 12);
      pushed = queue.push(value.data(), value.size());
    }
    EXPECT_EQ(!pushed, c.pushFails);
    scratch.readsFail = c.readsFail;
    if (pushed) {
      uint32_t size = 0;
      EXPECT_EQ(queue.front(&size), nullptr);
      std::vector<uint8_t> taken;
      EXPECT_FALSE(queue.take(taken));
    }
    ASSERT_TRUE(file.failed());
    EXPECT_EQ(file.failure().reason, c.reason);
    EXPECT_EQ(file.failure().first, c.first);
    const std::vector<uint8_t> more = Value(0, 200);
    EXPECT_FALSE(queue.push(more.data(), more.size()));
    EXPECT_EQ(file.failure().reason, c.reason);  // the first reason stays
  }
}

}  // namespace
