// Values that wait for their turn, in arrival order: the records of a channel group that the
// merge cannot take yet because another group of the same data group lags behind in the file,
// and the variable-length values that belong to records not yet taken. A queue keeps up to one
// chunk of its newest values in memory; beyond that, whole chunks go to a scratch file that the
// queues of one read share, and come back one chunk at a time. Memory stays at two chunks per
// queue whatever the number of values and their order, and the file reuses the room of the
// chunks read back, so that it grows no larger than the most values that waited at once (and a
// chunk); it goes when the read ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "container.h"
#include "reason.h"
#include "stream.h"

// The memory that the queues of one read share: each gets two chunks of it, a chunk being at
// least the smallest and at most the largest size.
inline constexpr size_t WAIT_MEMORY = size_t{16} << 20;
inline constexpr size_t WAIT_MIN_CHUNK = size_t{4} << 10;
inline constexpr size_t WAIT_MAX_CHUNK = size_t{256} << 10;

// The chunk size for this many queues within WAIT_MEMORY.
size_t waitChunkFor(size_t queues);

// The scratch file of one read's queues, in chunks of one size. The file is made when the first
// chunk goes to it. A failure is sticky: every later put or take fails with the first reason.
class cWaitFile_t {
 public:
  // scratch: where the file is made; it is copied, and its owner must outlive the object. Null
  // keeps the chunks in a memory stream.
  explicit cWaitFile_t(const cContainerScratch_t* scratch, size_t chunk = WAIT_MAX_CHUNK);
  ~cWaitFile_t();
  cWaitFile_t(const cWaitFile_t&) = delete;
  cWaitFile_t& operator=(const cWaitFile_t&) = delete;

  // Sets the chunk size; only before the first queue takes a value.
  void chunk(size_t bytes) { chunk_ = bytes; }
  [[nodiscard]] size_t chunk() const { return chunk_; }

  // Writes a whole chunk, at the room of a chunk taken back or at the file's end; its place goes
  // to *at. False when the file cannot be made or written.
  bool put(const uint8_t* bytes, uint64_t* at);
  // Reads the chunk at `at` back; its room goes to later chunks. False when it cannot be read.
  bool take(uint64_t at, uint8_t* bytes);
  // Records a failure (with the errno value of the call that failed, if any) unless one is
  // recorded already; false, for "return fail(...)".
  bool fail(cReason_t reason, uint64_t first = 0, int error = 0);

  [[nodiscard]] bool failed() const { return failure_.reason != cReason_None; }
  [[nodiscard]] const cFailure_t& failure() const { return failure_; }
  // Bytes of the file: the most chunks that waited at once.
  [[nodiscard]] uint64_t size() const { return end_; }
  // Bytes written to it so far.
  [[nodiscard]] uint64_t written() const { return written_; }

 private:
  cContainerScratch_t scratch_;
  cStream_t* file_ = nullptr;
  size_t chunk_;
  uint64_t end_ = 0;
  uint64_t written_ = 0;
  std::vector<uint64_t> free_;  // rooms of chunks taken back
  bool writing_ = false;        // written since the last take
  cFailure_t failure_{};
};

// One queue of values in a wait file. Values are kept as a stream of bytes, each a u32 length
// and its bytes: the oldest in a chunk read back, then the chunks on disk, then the newest in
// the chunk being filled, which is also read from while nothing lies on disk.
class cWaitQueue_t {
 public:
  cWaitQueue_t() = default;
  explicit cWaitQueue_t(cWaitFile_t* file) : file_(file) {}
  cWaitQueue_t(const cWaitQueue_t&) = delete;
  cWaitQueue_t& operator=(const cWaitQueue_t&) = delete;

  void attach(cWaitFile_t* file) { file_ = file; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] size_t size() const { return count_; }

  // Appends a copy of the value; false when it cannot wait (the file's failure tells why).
  bool push(const uint8_t* value, size_t size) {
    // The usual value: into the tail's room, which nothing reads beyond its end.
    const size_t room = chunk_ - tailEnd_;
    if (room >= kLengthBytes && size <= room - kLengthBytes) {
      const auto length = static_cast<uint32_t>(size);
      std::memcpy(tail_.get() + tailEnd_, &length, kLengthBytes);
      if (size > 0) {
        std::memcpy(tail_.get() + tailEnd_ + kLengthBytes, value, size);
      }
      tailEnd_ += kLengthBytes + size;
      ++count_;
      return true;
    }
    return pushSlowly(value, size);
  }
  // The oldest value, whole in memory and valid until the next push or pop; null when the
  // queue is empty or the value cannot be read back (the file's failure tells why).
  const uint8_t* front(uint32_t* size) {
    if (frontIn_ == FRONT_NONE && !frontInTail() && !findFront()) {
      *size = 0;
      return nullptr;
    }
    *size = frontSize_;
    return front_;
  }
  // Takes the oldest value out; false when it cannot be read back.
  bool pop() {
    if (frontIn_ == FRONT_TAIL) {
      tailAt_ += kLengthBytes + frontSize_;
      if (tailAt_ == tailEnd_) {
        tailAt_ = 0;
        tailEnd_ = 0;
      }
      frontIn_ = FRONT_NONE;
      --count_;
      return true;
    }
    return popSlowly();
  }
  // Moves the oldest value into out; false when the queue is empty or it cannot be read back.
  bool take(std::vector<uint8_t>& out) {
    uint32_t size = 0;
    const uint8_t* value = front(&size);
    if (value == nullptr) {
      return false;
    }
    out.assign(value, value + size);
    return pop();
  }

 private:
  enum cFrontIn_t : uint8_t { FRONT_NONE, FRONT_HEAD, FRONT_TAIL, FRONT_JOINED };
  struct cChunk_t {
    uint64_t at;  // place in the file
    size_t from;  // bytes at its start that were taken before it went there
  };

  static constexpr size_t kLengthBytes = sizeof(uint32_t);

  cWaitFile_t* file_ = nullptr;
  size_t chunk_ = 0;                 // the file's chunk size, once the tail is there
  std::unique_ptr<uint8_t[]> tail_;  // the newest bytes
  size_t tailAt_ = 0;
  size_t tailEnd_ = 0;
  std::unique_ptr<uint8_t[]> head_;  // a chunk read back
  size_t headAt_ = 0;
  size_t headEnd_ = 0;
  std::deque<cChunk_t> chunks_;  // on disk, oldest first
  std::vector<uint8_t> joined_;  // the front value when it lay across chunks
  size_t count_ = 0;
  // The front value once found: where it lies, its bytes and its length.
  cFrontIn_t frontIn_ = FRONT_NONE;
  const uint8_t* front_ = nullptr;
  uint32_t frontSize_ = 0;

  // The usual front value: whole in the tail, with nothing older before it.
  bool frontInTail() {
    const size_t held = tailEnd_ - tailAt_;
    uint32_t length = 0;
    if (headAt_ != headEnd_ || !chunks_.empty() || held < kLengthBytes) {
      return false;
    }
    std::memcpy(&length, tail_.get() + tailAt_, kLengthBytes);
    if (held - kLengthBytes < length) {
      return false;
    }
    frontIn_ = FRONT_TAIL;
    front_ = tail_.get() + tailAt_ + kLengthBytes;
    frontSize_ = length;
    return true;
  }
  bool pushSlowly(const uint8_t* value, size_t size);
  bool popSlowly();
  bool append(const uint8_t* bytes, size_t size);
  // Room in a full tail: its taken bytes dropped, or the whole chunk written to the file.
  bool makeRoom();
  // The oldest bytes that lie one behind the other in memory, a chunk read back first when
  // needed; their count, 0 when none can be had.
  size_t region(const uint8_t** bytes);
  void advance(size_t size);
  // Takes size bytes off the front into out; false when they cannot be had.
  bool consume(uint8_t* out, size_t size);
  // Finds the front value; false when it cannot be read.
  bool findFront();
};
