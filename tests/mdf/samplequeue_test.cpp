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

}  // namespace
