#include "mdf/samplequeue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace mdf {

namespace {

// Emptied blocks kept for reuse: what a queue of a writing worker holds at most (see MdfWriter),
// so that a queue that is filled and taken again and again does not ask for new memory.
constexpr size_t kMaxSpares = 32;
// A block appended with at most this many bytes of entries is copied into the last block where
// it fits. A writer hands its queue a few dozen kilobytes at a time when samples come fast, in
// blocks that are moved; blocks this small come from a slow bus, and copying them costs little.
constexpr size_t kPackBytes = SampleQueue::kBlockSize / 8;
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

void SampleQueue::BlockList::PushBack(Block* block) {
  block->next = nullptr;
  if (last == nullptr) {
    first = block;
  } else {
    last->next = block;
  }
  last = block;
  ++count;
}

SampleQueue::Block* SampleQueue::BlockList::PopFront() {
  Block* block = first;
  first = block->next;
  if (first == nullptr) {
    last = nullptr;
  }
  --count;
  block->next = nullptr;
  return block;
}

void SampleQueue::BlockList::Prepend(BlockList& other) {
  if (other.first == nullptr) {
    return;
  }
  other.last->next = first;
  if (last == nullptr) {
    last = other.last;
  }
  first = other.first;
  count += other.count;
  other = BlockList{};
}

SampleQueue::~SampleQueue() {
  Clear();
  while (spares_.count > 0) {
    FreeBlock(spares_.PopFront());
  }
}

size_t SampleQueue::EntrySize(uint64_t record_size, uint64_t vlsd_size) {
  return kHeaderSize + static_cast<size_t>((record_size + vlsd_size + 7) / 8 * 8);
}

SampleQueue::Sample SampleQueue::SampleAt(const Block& block, size_t at) {
  // The caller may change the record bytes of a sample it views.
  uint8_t* entry = const_cast<uint8_t*>(block.Bytes()) + at;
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

uint64_t SampleQueue::SpareMemory() const {
  return spares_.count * (sizeof(Block) + kBlockSize);
}

void SampleQueue::FreeBlock(Block* block) {
  ::operator delete(block);
}

SampleQueue::Block* SampleQueue::TakeBlock(size_t size) {
  // The block emptied longest ago: the thread that emptied it has read the newest ones last,
  // and their memory would have to come back from it for every line written.
  if (spares_.count > 0 && size <= kBlockSize) {
    Block* block = spares_.PopFront();
    held_ += sizeof(Block) + block->capacity;
    return block;
  }
  const size_t capacity = std::max(size, kBlockSize);
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + capacity));
  block->next = nullptr;
  block->capacity = capacity;
  held_ += sizeof(Block) + capacity;
  return block;
}

void SampleQueue::Recycle(Block* block) {
  held_ -= sizeof(Block) + block->capacity;
  // Blocks of the usual size are kept for the samples to come; one made for a huge sample goes.
  if (block->capacity == kBlockSize && spares_.count < kMaxSpares) {
    spares_.PushBack(block);
  } else {
    FreeBlock(block);
  }
}

uint8_t* SampleQueue::Reserve(uint64_t timestamp, uint64_t record_id, uint64_t record_size,
                              bool vlsd_data, uint64_t vlsd_size) {
  const size_t size = EntrySize(record_size, vlsd_size);
  if (blocks_.last == nullptr || blocks_.last->capacity - blocks_.last->end < size) {
    Block* block = TakeBlock(size);  // the one call that may throw, before anything changed
    block->begin = 0;
    block->end = 0;
    blocks_.PushBack(block);
  }
  Block& last = *blocks_.last;
  uint8_t* entry = last.Bytes() + last.end;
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
  return SampleAt(*blocks_.first, blocks_.first->begin);
}

uint64_t SampleQueue::SecondTimestamp() const {
  const Block& first = *blocks_.first;
  const Sample front = SampleAt(first, first.begin);
  const size_t next = first.begin + EntrySize(front.record_size, front.vlsd_size);
  return next < first.end ? Load(first.Bytes() + next)
                          : Load(first.next->Bytes() + first.next->begin);
}

uint64_t SampleQueue::BackTimestamp() const {
  return Load(blocks_.last->Bytes() + back_);
}

void SampleQueue::PopFront() {
  Block& first = *blocks_.first;
  const Sample front = SampleAt(first, first.begin);
  first.begin += EntrySize(front.record_size, front.vlsd_size);
  --size_;
  bytes_ -= front.record_size + front.vlsd_size;
  if (first.begin == first.end) {
    Recycle(blocks_.PopFront());
    if (blocks_.first == nullptr) {
      back_ = 0;
    }
  }
}

void SampleQueue::Clear() {
  while (blocks_.first != nullptr) {
    Block* block = blocks_.PopFront();
    held_ -= sizeof(Block) + block->capacity;
    FreeBlock(block);
  }
  size_ = 0;
  bytes_ = 0;
  back_ = 0;
}

void SampleQueue::Prepend(SampleQueue& other) {
  TakeSpares(other);
  if (other.Empty()) {
    return;
  }
  if (Empty()) {
    back_ = other.back_;
  }
  blocks_.Prepend(other.blocks_);
  size_ += other.size_;
  bytes_ += other.bytes_;
  held_ += other.held_;
  other.size_ = 0;
  other.bytes_ = 0;
  other.held_ = 0;
  other.back_ = 0;
}

void SampleQueue::Append(SampleQueue& other) {
  const size_t other_back = other.back_;
  size_ += other.size_;
  bytes_ += other.bytes_;
  other.size_ = 0;
  other.bytes_ = 0;
  other.back_ = 0;
  while (other.blocks_.first != nullptr) {
    Block* const block = other.blocks_.PopFront();
    const bool newest = other.blocks_.first == nullptr;
    const size_t used = block->end - block->begin;
    Block* const last = blocks_.last;
    if (last != nullptr && used <= kPackBytes && used <= last->capacity - last->end) {
      std::memcpy(last->Bytes() + last->end, block->Bytes() + block->begin, used);
      if (newest) {
        back_ = last->end + (other_back - block->begin);
      }
      last->end += used;
      other.Recycle(block);
    } else {
      const size_t footprint = sizeof(Block) + block->capacity;
      other.held_ -= footprint;
      held_ += footprint;
      blocks_.PushBack(block);
      if (newest) {
        back_ = other_back;
      }
    }
  }
}

void SampleQueue::TakeSpares(SampleQueue& other) {
  while (other.spares_.count > 0 && spares_.count < kMaxSpares) {
    spares_.PushBack(other.spares_.PopFront());
  }
}

void SampleQueue::Swap(SampleQueue& other) noexcept {
  std::swap(blocks_, other.blocks_);
  std::swap(size_, other.size_);
  std::swap(bytes_, other.bytes_);
  std::swap(held_, other.held_);
  std::swap(back_, other.back_);
}

}  // namespace mdf
