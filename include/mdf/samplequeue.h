#pragma once

#include <cstddef>
#include <cstdint>

namespace mdf {

/// The writers' queue of samples, oldest first. Each sample (time, record id,
/// record bytes and variable-length bytes) lies in one piece behind the one
/// before it, in blocks of memory that are reused as the queue is taken from:
/// queuing a sample copies its bytes once and allocates nothing while blocks
/// are at hand, and handing a whole batch to another queue moves its blocks.
/// Only a new block allocates: every other operation is free of allocation and
/// cannot fail.
class SampleQueue {
 public:
  /// A queued sample, viewed in place; valid until it is removed.
  struct Sample {
    uint64_t timestamp = 0;  ///< Nanoseconds since 1970.
    uint64_t record_id = 0;
    uint8_t* record = nullptr;  ///< Data bytes, then invalidation bytes.
    uint64_t record_size = 0;
    bool vlsd_data = false;  ///< The variable-length bytes belong to the record.
    const uint8_t* vlsd = nullptr;
    uint64_t vlsd_size = 0;
  };

  /// Bytes of a block; a sample larger than that gets a block of its own size.
  static constexpr size_t kBlockSize = 256 * 1024;

  SampleQueue() = default;
  ~SampleQueue();
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  /// Appends a copy of the sample at the back. Throws std::bad_alloc when it
  /// needs a block and none can be had; the queue is then as it was.
  void Push(uint64_t timestamp, uint64_t record_id, const uint8_t* record, uint64_t record_size,
            bool vlsd_data, const uint8_t* vlsd, uint64_t vlsd_size);
  /// Appends a sample without variable-length bytes whose record_size bytes
  /// the caller writes: their place at the back, valid until the queue
  /// changes. Throws as Push.
  uint8_t* Emplace(uint64_t timestamp, uint64_t record_id, uint64_t record_size);
  [[nodiscard]] bool Empty() const { return size_ == 0; }
  [[nodiscard]] size_t Size() const { return size_; }
  /// Record and variable-length bytes of the queued samples.
  [[nodiscard]] uint64_t Bytes() const { return bytes_; }
  /// Bytes of memory that the blocks holding the samples take, which for
  /// samples of a few bytes each is far more than their bytes.
  [[nodiscard]] uint64_t Memory() const { return held_; }
  /// Bytes of memory of the emptied blocks kept for reuse; a bounded few.
  [[nodiscard]] uint64_t SpareMemory() const;
  /// The oldest sample; the queue must not be empty.
  [[nodiscard]] Sample Front() const;
  /// The time of the second-oldest sample; the queue must hold two.
  [[nodiscard]] uint64_t SecondTimestamp() const;
  /// The time of the newest sample; the queue must not be empty.
  [[nodiscard]] uint64_t BackTimestamp() const;
  void PopFront();
  /// Every sample, oldest first; the visitor may change the record bytes.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Block* block = blocks_.first; block != nullptr; block = block->next) {
      for (size_t at = block->begin; at < block->end;) {
        const Sample sample = SampleAt(*block, at);
        visit(sample);
        at += EntrySize(sample.record_size, sample.vlsd_size);
      }
    }
  }
  /// Removes every sample; the blocks that held them go.
  void Clear();
  /// Puts every sample of other in front of this queue's, other left empty;
  /// its blocks kept for reuse come along.
  void Prepend(SampleQueue& other);
  /// Puts every sample of other behind this queue's, other left empty. A
  /// block of other that holds little is copied into this queue's last
  /// block where it fits, and stays with other for reuse: samples that come
  /// a few at a time fill blocks rather than take one each.
  void Append(SampleQueue& other);
  /// Takes the blocks of other kept for reuse.
  void TakeSpares(SampleQueue& other);
  void Swap(SampleQueue& other) noexcept;

 private:
  /// One block of memory, its entries in [begin, end) of the bytes behind it.
  struct Block {
    Block* next;
    size_t capacity;
    size_t begin;
    size_t end;
    [[nodiscard]] uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    [[nodiscard]] const uint8_t* Bytes() const {
      return reinterpret_cast<const uint8_t*>(this + 1);
    }
  };
  /// Blocks in order, linked through next.
  struct BlockList {
    Block* first = nullptr;
    Block* last = nullptr;
    size_t count = 0;
    void PushBack(Block* block);
    /// The first block, taken off; the list must not be empty.
    Block* PopFront();
    /// Puts the blocks of other in front of these, other left empty.
    void Prepend(BlockList& other);
  };

  BlockList blocks_;  ///< Blocks holding samples, oldest first.
  BlockList spares_;  ///< Emptied blocks kept for the next samples, emptied longest ago first.
  size_t size_ = 0;
  uint64_t bytes_ = 0;
  uint64_t held_ = 0;  ///< Memory of the blocks holding samples.
  size_t back_ = 0;    ///< Offset of the newest entry in the last block.

  /// Room for an entry of that size at the back; returns it, counted.
  uint8_t* Reserve(uint64_t timestamp, uint64_t record_id, uint64_t record_size, bool vlsd_data,
                   uint64_t vlsd_size);
  /// A block with room for size bytes: a spare, or a new one.
  Block* TakeBlock(size_t size);
  /// An emptied block: kept for reuse when it is of the usual size and there
  /// is room among the spares, else freed.
  void Recycle(Block* block);
  static void FreeBlock(Block* block);
  static size_t EntrySize(uint64_t record_size, uint64_t vlsd_size);
  static Sample SampleAt(const Block& block, size_t at);
};

}  // namespace mdf
