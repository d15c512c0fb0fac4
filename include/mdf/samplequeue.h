#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace mdf {

/// The writers' queue of samples, oldest first. Each sample (time, record id,
/// record bytes and variable-length bytes) lies in one piece behind the one
/// before it, in blocks of memory that are reused as the queue is taken from:
/// queuing a sample copies its bytes once and allocates nothing while blocks
/// are at hand, and handing a whole batch to another queue is a swap.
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

  SampleQueue() = default;
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  /// Appends a copy of the sample at the back.
  void Push(uint64_t timestamp, uint64_t record_id, const uint8_t* record, uint64_t record_size,
            bool vlsd_data, const uint8_t* vlsd, uint64_t vlsd_size);
  /// Appends a sample without variable-length bytes whose record_size bytes
  /// the caller writes: their place at the back, valid until the queue
  /// changes.
  uint8_t* Emplace(uint64_t timestamp, uint64_t record_id, uint64_t record_size);
  [[nodiscard]] bool Empty() const { return size_ == 0; }
  [[nodiscard]] size_t Size() const { return size_; }
  /// Record and variable-length bytes of the queued samples.
  [[nodiscard]] uint64_t Bytes() const { return bytes_; }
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
    for (const Chunk& chunk : chunks_) {
      for (size_t at = chunk.begin; at < chunk.end;) {
        const Sample sample = SampleAt(chunk, at);
        visit(sample);
        at += EntrySize(sample.record_size, sample.vlsd_size);
      }
    }
  }
  void Clear();
  /// Puts every sample of other in front of this queue's, other left empty;
  /// its emptied blocks come along for reuse.
  void Prepend(SampleQueue& other);
  /// Puts every sample of other behind this queue's, other left empty.
  void Append(SampleQueue& other);
  /// Takes the emptied blocks of other for reuse.
  void TakeSpares(SampleQueue& other);
  void Swap(SampleQueue& other) noexcept;

 private:
  /// One block of memory: entries in [begin, end).
  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t begin = 0;
    size_t end = 0;
  };

  std::deque<Chunk> chunks_;
  std::deque<Chunk> spares_;  ///< Emptied blocks kept for the next samples.
  size_t size_ = 0;
  uint64_t bytes_ = 0;
  size_t back_ = 0;  ///< Offset of the newest entry in the last block.

  /// Moves every sample of other in front of or behind this queue's.
  void Splice(SampleQueue& other, bool in_front);
  /// Room for an entry of that size at the back; returns it, counted.
  uint8_t* Reserve(uint64_t timestamp, uint64_t record_id, uint64_t record_size, bool vlsd_data,
                   uint64_t vlsd_size);
  static size_t EntrySize(uint64_t record_size, uint64_t vlsd_size);
  static Sample SampleAt(const Chunk& chunk, size_t at);
};

}  // namespace mdf
