#include "mdf/samplequeue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mdf {

namespace {

// Bytes of one block: many records of a few dozen bytes each, so that blocks are rarely made.
constexpr size_t kChunkSize = 256 * 1024;
// Emptied blocks kept for reuse: what a queue of a writing worker holds at most (see MdfWriter),
// so that a queue that is filled and taken again and again does not ask for new memory.
constexpr size_t kMaxSpares = 32;
// Time, record id, record size and the variable-length size with its flag in the top bit.
constexpr size_t kHeaderSize = 32;
constexpr uint64_t kVlsdFlag = uint64_t{1} << 63;
// Bytes ahead of a new entry whose cache line is fetched for writing.
constexpr size_t kPrefetchAhead = 1024;

// Asks for the cache line at p for writing. The compiler says so on 64-bit Arm; x86-64 has the
// instruction only as an extension (a no-op where it is missing) that the baseline target does
// not let the compiler use, so it is asked for by name there.
inline void PrefetchForWrite(const void* p) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

uint64_t Load(const uint8_t* at) {
  uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void Store(uint8_t* at, uint64_t value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

size_t SampleQueue::EntrySize(uint64_t record_size, uint64_t vlsd_size) {
  return kHeaderSize + static_cast<size_t>((record_size + vlsd_size + 7) / 8 * 8);
}

SampleQueue::Sample SampleQueue::SampleAt(const Chunk& chunk, size_t at) {
  uint8_t* entry = chunk.bytes.get() + at;
  Sample sample;
  sample.timestamp = Load(entry);
  sample.record_id = Load(entry + 8);
  sample.record_size = Load(entry + 16);
  const uint64_t vlsd = Load(entry + 24);
  sample.vlsd_data = (vlsd & kVlsdFlag) != 0;
  sample.vlsd_size = vlsd & ~kVlsdFlag;
  sample.record = entry + kHeaderSize;
  sample.vlsd = sample.record + sample.record_size;
  return sample;
}

uint8_t* SampleQueue::Reserve(uint64_t timestamp, uint64_t record_id, uint64_t record_size,
                              bool vlsd_data, uint64_t vlsd_size) {
  const size_t size = EntrySize(record_size, vlsd_size);
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().end < size) {
    Chunk chunk;
    // The block emptied longest ago: the thread that emptied it has read the newest ones last,
    // and their memory would have to come back from it for every line written.
    if (!spares_.empty() && spares_.front().capacity >= size) {
      chunk = std::move(spares_.front());
      spares_.pop_front();
    } else {
      chunk.capacity = std::max(size, kChunkSize);
      chunk.bytes = std::make_unique_for_overwrite<uint8_t[]>(chunk.capacity);
    }
    chunk.begin = 0;
    chunk.end = 0;
    chunks_.push_back(std::move(chunk));
  }
  Chunk& last = chunks_.back();
  uint8_t* entry = last.bytes.get() + last.end;
  // A reused block was last read by the thread that writes the samples out: asking for its
  // lines ahead of the entries keeps the queuing thread from waiting for each one.
  if (last.capacity - last.end > kPrefetchAhead) {
    PrefetchForWrite(entry + kPrefetchAhead);
  }
  Store(entry, timestamp);
  Store(entry + 8, record_id);
  Store(entry + 16, record_size);
  Store(entry + 24, vlsd_size | (vlsd_data ? kVlsdFlag : 0));
  back_ = last.end;
  last.end += size;
  ++size_;
  bytes_ += record_size + vlsd_size;
  return entry + kHeaderSize;
}

void SampleQueue::Push(uint64_t timestamp, uint64_t record_id, const uint8_t* record,
                       uint64_t record_size, bool vlsd_data, const uint8_t* vlsd,
                       uint64_t vlsd_size) {
  uint8_t* bytes = Reserve(timestamp, record_id, record_size, vlsd_data, vlsd_size);
  if (record_size > 0) {
    std::memcpy(bytes, record, static_cast<size_t>(record_size));
  }
  if (vlsd_size > 0) {
    std::memcpy(bytes + record_size, vlsd, static_cast<size_t>(vlsd_size));
  }
}

uint8_t* SampleQueue::Emplace(uint64_t timestamp, uint64_t record_id, uint64_t record_size) {
  return Reserve(timestamp, record_id, record_size, false, 0);
}

SampleQueue::Sample SampleQueue::Front() const {
  const Chunk& first = chunks_.front();
  return SampleAt(first, first.begin);
}

uint64_t SampleQueue::SecondTimestamp() const {
  const Chunk& first = chunks_.front();
  const Sample front = SampleAt(first, first.begin);
  const size_t next = first.begin + EntrySize(front.record_size, front.vlsd_size);
  return next < first.end ? Load(first.bytes.get() + next)
                          : Load(chunks_[1].bytes.get() + chunks_[1].begin);
}

uint64_t SampleQueue::BackTimestamp() const {
  return Load(chunks_.back().bytes.get() + back_);
}

void SampleQueue::PopFront() {
  Chunk& first = chunks_.front();
  const Sample front = SampleAt(first, first.begin);
  first.begin += EntrySize(front.record_size, front.vlsd_size);
  --size_;
  bytes_ -= front.record_size + front.vlsd_size;
  if (first.begin == first.end) {
    // Blocks of the usual size are kept for the samples to come; one made for a huge sample goes.
    if (first.capacity == kChunkSize && spares_.size() < kMaxSpares) {
      spares_.push_back(std::move(first));
    }
    chunks_.pop_front();
  }
}

void SampleQueue::Clear() {
  chunks_.clear();
  size_ = 0;
  bytes_ = 0;
  back_ = 0;
}

void SampleQueue::Prepend(SampleQueue& other) {
  TakeSpares(other);
  Splice(other, true);
}

void SampleQueue::Append(SampleQueue& other) {
  Splice(other, false);
}

void SampleQueue::Splice(SampleQueue& other, bool in_front) {
  if (other.Empty()) {
    return;
  }
  if (Empty()) {
    Swap(other);
    other.Clear();
    return;
  }
  chunks_.insert(in_front ? chunks_.begin() : chunks_.end(),
                 std::make_move_iterator(other.chunks_.begin()),
                 std::make_move_iterator(other.chunks_.end()));
  size_ += other.size_;
  bytes_ += other.bytes_;
  if (!in_front) {
    back_ = other.back_;
  }
  other.Clear();
}

void SampleQueue::TakeSpares(SampleQueue& other) {
  while (!other.spares_.empty() && spares_.size() < kMaxSpares) {
    spares_.push_back(std::move(other.spares_.back()));
    other.spares_.pop_back();
  }
}

void SampleQueue::Swap(SampleQueue& other) noexcept {
  chunks_.swap(other.chunks_);
  std::swap(size_, other.size_);
  std::swap(bytes_, other.bytes_);
  std::swap(back_, other.back_);
}

}  // namespace mdf
