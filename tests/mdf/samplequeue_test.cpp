#include "mdf/samplequeue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using mdf::SampleQueue;

std::vector<uint8_t> Bytes(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

void Push(SampleQueue& queue, uint64_t time, size_t record, size_t vlsd = 0) {
  const std::vector<uint8_t> r = Bytes(record, static_cast<uint8_t>(time));
  const std::vector<uint8_t> v = Bytes(vlsd, static_cast<uint8_t>(time + 100));
  queue.Push(time, time % 3, r.data(), r.size(), vlsd > 0, v.data(), v.size());
}

std::vector<uint64_t> Times(const SampleQueue& queue) {
  std::vector<uint64_t> times;
  queue.ForEach([&times](const SampleQueue::Sample& s) { times.push_back(s.timestamp); });
  return times;
}

// Samples of every size, some larger than a block of the queue, come out as they went in, also
// across blocks, and the byte count follows them.
TEST(SampleQueue, KeepsSamplesInOrderAcrossBlocks) {
  SampleQueue queue;
  const size_t sizes[] = {0, 1, 28, 7, 300000, 28, 64};
  uint64_t bytes = 0;
  for (uint64_t k = 0; k < 70; ++k) {
    const size_t record = sizes[k % 7];
    Push(queue, k, record, k % 5 == 0 ? 9 : 0);
    bytes += record + (k % 5 == 0 ? 9 : 0);
  }
  EXPECT_EQ(queue.Size(), 70U);
  EXPECT_EQ(queue.Bytes(), bytes);
  EXPECT_EQ(queue.SecondTimestamp(), 1U);
  EXPECT_EQ(queue.BackTimestamp(), 69U);
  for (uint64_t k = 0; k < 70; ++k) {
    ASSERT_FALSE(queue.Empty());
    const SampleQueue::Sample s = queue.Front();
    ASSERT_EQ(s.timestamp, k);
    EXPECT_EQ(s.record_id, k % 3);
    ASSERT_EQ(s.record_size, sizes[k % 7]);
    EXPECT_EQ(std::vector<uint8_t>(s.record, s.record + s.record_size),
              Bytes(s.record_size, static_cast<uint8_t>(k)));
    EXPECT_EQ(s.vlsd_data, k % 5 == 0);
    EXPECT_EQ(std::vector<uint8_t>(s.vlsd, s.vlsd + s.vlsd_size),
              Bytes(k % 5 == 0 ? 9 : 0, static_cast<uint8_t>(k + 100)));
    if (queue.Size() >= 2) {
      EXPECT_EQ(queue.SecondTimestamp(), k + 1);
    }
    queue.PopFront();
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Bytes(), 0U);
}

// A batch taken out and partly written goes back in front of what was queued meanwhile.
TEST(SampleQueue, ABatchGoesBackInFrontOfNewerSamples) {
  SampleQueue queue;
  for (uint64_t k = 0; k < 5; ++k) Push(queue, k, 28);
  SampleQueue batch;
  batch.Swap(queue);
  EXPECT_TRUE(queue.Empty());
  for (uint64_t k = 5; k < 8; ++k) Push(queue, k, 28);
  batch.PopFront();
  batch.PopFront();
  queue.Prepend(batch);
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(Times(queue), (std::vector<uint64_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(queue.BackTimestamp(), 7U);
  EXPECT_EQ(queue.Bytes(), 6U * 28);

  SampleQueue empty;
  empty.Prepend(queue);  // into an empty queue
  EXPECT_EQ(Times(empty), (std::vector<uint64_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(empty.BackTimestamp(), 7U);
  empty.Clear();
  EXPECT_TRUE(empty.Empty());
  Push(empty, 9, 3);
  EXPECT_EQ(Times(empty), std::vector<uint64_t>{9});
}

// Samples handed on a few at a time, as a slow bus's are, fill the blocks of the queue they join
// instead of taking one each, and the block they came in serves the next few; larger batches
// move in their own blocks. Order, sizes and the newest sample hold across both.
TEST(SampleQueue, FewSamplesAtATimeShareBlocksAndTheMemoryIsCounted) {
  constexpr uint64_t kBlock = SampleQueue::kBlockSize;
  SampleQueue queue;
  SampleQueue staged;
  EXPECT_EQ(queue.Memory() + queue.SpareMemory(), 0U);
  for (uint64_t k = 0; k < 20000; ++k) {
    Push(staged, k, 12, k % 100 == 0 ? 5 : 0);
    queue.Append(staged);
    staged.TakeSpares(queue);
    ASSERT_TRUE(staged.Empty());
    ASSERT_EQ(queue.BackTimestamp(), k);
  }
  // 20000 entries of 48 bytes (a few of 56): four blocks, and one kept for reuse on the other
  // side.
  EXPECT_LE(queue.Memory(), 4 * (kBlock + 64));
  EXPECT_EQ(queue.SpareMemory(), 0U);
  EXPECT_EQ(staged.Memory(), 0U);
  EXPECT_LE(staged.SpareMemory(), kBlock + 64);
  EXPECT_EQ(queue.Size(), 20000U);
  EXPECT_EQ(queue.Bytes(), 20000U * 12 + 200 * 5);

  // A batch of a quarter of a block moves as it is; the next single sample joins its block.
  const uint64_t before = queue.Memory();
  for (uint64_t k = 20000; k < 21500; ++k) Push(staged, k, 12);
  queue.Append(staged);
  EXPECT_GE(queue.Memory(), before + kBlock);
  EXPECT_LE(queue.Memory(), before + kBlock + 64);
  EXPECT_EQ(staged.Memory(), 0U);
  const uint64_t moved = queue.Memory();
  Push(staged, 21500, 12);
  queue.Append(staged);
  EXPECT_EQ(queue.Memory(), moved);
  EXPECT_EQ(queue.BackTimestamp(), 21500U);

  std::vector<uint64_t> expected(21501);
  for (uint64_t k = 0; k < expected.size(); ++k) expected[k] = k;
  EXPECT_EQ(Times(queue), expected);
  for (uint64_t k = 0; k < expected.size(); ++k) {
    const SampleQueue::Sample s = queue.Front();
    ASSERT_EQ(s.timestamp, k);
    ASSERT_EQ(s.vlsd_size, k < 20000 && k % 100 == 0 ? 5U : 0U);
    ASSERT_EQ(s.record[0], static_cast<uint8_t>(k));
    queue.PopFront();
  }
  // Emptied, the queue keeps no more than its share of blocks for reuse.
  EXPECT_EQ(queue.Memory(), 0U);
  EXPECT_LE(queue.SpareMemory(), 32 * (kBlock + 64));
}

}  // namespace
