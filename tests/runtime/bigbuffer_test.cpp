/*
 * Tests the big-buffer allocator and two streams built on stream.h. The first test checks zero
 * fill and growth with bigBufferAlloc, bigBufferGrow and bigBufferFree. The second writes a few
 * multiples of BIG_BUFFER_MIN to a memory stream, then reads them back through a buffered stream
 * laid over it.
 */
#include "bigbuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "stream.h"

namespace {

// A big buffer comes zero-filled and keeps its bytes when it grows; the new bytes are zero.
TEST(BigBuffer, GrowsKeepingItsBytes) {
  auto* buffer = static_cast<uint8_t*>(bigBufferAlloc(BIG_BUFFER_MIN + 5));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[BIG_BUFFER_MIN + 4], 0);
  // Every 4096th byte gets a marker from i >> 12, so byte 8192 holds 2; a grow that lost or moved
  // pages would show.
  for (uint64_t i = 0; i < BIG_BUFFER_MIN + 5; i += 4096) buffer[i] = uint8_t(i >> 12);
  auto* grown =
      static_cast<uint8_t*>(bigBufferGrow(buffer, BIG_BUFFER_MIN + 5, 3 * BIG_BUFFER_MIN));
  ASSERT_NE(grown, nullptr);
  for (uint64_t i = 0; i < BIG_BUFFER_MIN + 5; i += 4096) ASSERT_EQ(grown[i], uint8_t(i >> 12));
  EXPECT_EQ(grown[3 * BIG_BUFFER_MIN - 1], 0);
  // Free takes the grown size. Freeing null with size 0 is accepted, and a zero-size allocation
  // yields null.
  bigBufferFree(grown, 3 * BIG_BUFFER_MIN);
  bigBufferFree(nullptr, 0);
  EXPECT_EQ(bigBufferAlloc(0), nullptr);
}

// A memory stream and a read-ahead stream of megabytes live in big buffers: their bytes are
// those written and read.
TEST(BigBuffer, StreamsOfMegabytes) {
  std::vector<uint8_t> bytes(3 * BIG_BUFFER_MIN + 123);
  // The i >> 16 term keeps the pattern from repeating every 256 bytes, so shifted data cannot
  // match by chance.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 16));
  cStream_t* memory = memoryStreamNew();
  ASSERT_NE(memory, nullptr);
  // The data goes in as 100000-byte writes, the last one shorter.
  for (size_t at = 0; at < bytes.size(); at += 100000) {
    const size_t n = std::min<size_t>(100000, bytes.size() - at);
    ASSERT_EQ(streamWrite(memory, bytes.data() + at, n), int64_t(n));
  }
  uint64_t size = 0;
  const uint8_t* data = memoryStreamData(memory, &size);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);

  // The memory stream is rewound before the buffered stream is laid over it, with offset 0 and the
  // full length.
  streamSeek(memory, 0, 0);
  cStream_t* ahead = bufferedStreamNew(memory, 0, bytes.size());
  ASSERT_NE(ahead, nullptr);
  std::vector<uint8_t> read(bytes.size());
  ASSERT_EQ(streamRead(ahead, read.data(), read.size()), int64_t(read.size()));
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(streamSeek(ahead, 17, 0), 17);
  uint8_t byte = 0;
  ASSERT_EQ(streamRead(ahead, &byte, 1), 1);
  EXPECT_EQ(byte, bytes[17]);
  // The buffered stream is closed before the memory stream it reads from.
  EXPECT_EQ(streamClose(ahead), 0);
  EXPECT_EQ(streamClose(memory), 0);
}

}  // namespace
