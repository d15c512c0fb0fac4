#include "waitqueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

size_t waitChunkFor(size_t queues) {
  const size_t share = WAIT_MEMORY / 2 / std::max<size_t>(queues, 1);
  size_t chunk = WAIT_MIN_CHUNK;
  while (chunk < WAIT_MAX_CHUNK && chunk * 2 <= share) {
    chunk *= 2;
  }
  return chunk;
}

cWaitFile_t::cWaitFile_t(const cContainerScratch_t* scratch, size_t chunk)
    : scratch_(scratch != nullptr ? *scratch : kContainerScratchInMemory), chunk_(chunk) {}

cWaitFile_t::~cWaitFile_t() {
  if (file_ != nullptr) {
    streamClose(file_);  // nameless: closing removes it
  }
}

bool cWaitFile_t::fail(cReason_t reason, uint64_t first, int error) {
  if (!failed()) {
    failure_ = {reason, first, 0, error, {}};
  }
  return false;
}

bool cWaitFile_t::put(const uint8_t* bytes, uint64_t* at) {
  if (failed()) {
    return false;
  }
  if (file_ == nullptr) {
    file_ = scratch_.open(scratch_.owner);
    if (file_ == nullptr) {
      return fail(cReason_WaitOpen, 0, errno != 0 ? errno : EIO);
    }
  }
  uint64_t place = end_;
  if (!free_.empty()) {
    place = free_.back();
  }
  const auto position = static_cast<int64_t>(place);
  if (streamSeek(file_, position, 0) != position ||
      streamWrite(file_, bytes, chunk_) != static_cast<int64_t>(chunk_)) {
    return fail(cReason_WaitWrite, written_, errno != 0 ? errno : EIO);
  }
  if (place == end_) {
    end_ += chunk_;
  } else {
    free_.pop_back();
  }
  written_ += chunk_;
  writing_ = true;
  *at = place;
  return true;
}

bool cWaitFile_t::take(uint64_t at, uint8_t* bytes) {
  if (failed()) {
    return false;
  }
  // What the file stream still holds of the chunks written goes to the disk first: a full disk
  // shows here, as a failed write rather than a failed read.
  if (writing_ && file_ != nullptr) {
    writing_ = false;
    if (streamSeek(file_, 0, 1) < 0) {
      return fail(cReason_WaitWrite, written_, errno != 0 ? errno : EIO);
    }
  }
  const auto position = static_cast<int64_t>(at);
  if (file_ == nullptr || streamSeek(file_, position, 0) != position ||
      streamRead(file_, bytes, chunk_) != static_cast<int64_t>(chunk_)) {
    return fail(cReason_WaitRead);
  }
  free_.push_back(at);
  return true;
}

bool cWaitQueue_t::pushSlowly(const uint8_t* value, size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    // No record of the converted groups comes near; the length would not survive the queue.
    return file_->fail(cReason_OutOfMemory);
  }
  if (!tail_) {
    chunk_ = file_->chunk();
    tail_.reset(new (std::nothrow) uint8_t[chunk_]);
    if (!tail_) {
      chunk_ = 0;
      return file_->fail(cReason_OutOfMemory);
    }
  }
  const auto length = static_cast<uint32_t>(size);
  uint8_t prefix[kLengthBytes];
  std::memcpy(prefix, &length, sizeof prefix);
  if (!append(prefix, sizeof prefix) || !append(value, size)) {
    return false;
  }
  ++count_;
  return true;
}

bool cWaitQueue_t::append(const uint8_t* bytes, size_t size) {
  while (size > 0) {
    if (tailEnd_ == chunk_ && !makeRoom()) {
      return false;
    }
    const size_t taken = std::min(size, chunk_ - tailEnd_);
    std::memcpy(tail_.get() + tailEnd_, bytes, taken);
    tailEnd_ += taken;
    bytes += taken;
    size -= taken;
  }
  return true;
}

bool cWaitQueue_t::makeRoom() {
  // A front value in the tail moves with it.
  if (frontIn_ == FRONT_TAIL) {
    frontIn_ = FRONT_NONE;
  }
  // While the tail is read from, values taken make room at its start; moving what is left costs
  // less than what was taken since the last move.
  if (tailAt_ >= chunk_ / 2) {
    std::memmove(tail_.get(), tail_.get() + tailAt_, tailEnd_ - tailAt_);
    tailEnd_ -= tailAt_;
    tailAt_ = 0;
    return true;
  }
  uint64_t at = 0;
  if (!file_->put(tail_.get(), &at)) {
    return false;
  }
  chunks_.push_back({at, tailAt_});
  tailAt_ = 0;
  tailEnd_ = 0;
  return true;
}

size_t cWaitQueue_t::region(const uint8_t** bytes) {
  if (headAt_ == headEnd_ && !chunks_.empty()) {
    if (!head_) {
      head_.reset(new (std::nothrow) uint8_t[chunk_]);
      if (!head_) {
        file_->fail(cReason_OutOfMemory);
        return 0;
      }
    }
    if (!file_->take(chunks_.front().at, head_.get())) {
      return 0;
    }
    headAt_ = chunks_.front().from;
    headEnd_ = chunk_;
    chunks_.pop_front();
  }
  if (headAt_ < headEnd_) {
    *bytes = head_.get() + headAt_;
    return headEnd_ - headAt_;
  }
  *bytes = tail_.get() + tailAt_;
  return tailEnd_ - tailAt_;
}

void cWaitQueue_t::advance(size_t size) {
  if (headAt_ < headEnd_) {
    headAt_ += size;
    return;
  }
  tailAt_ += size;
  if (tailAt_ == tailEnd_) {
    tailAt_ = 0;
    tailEnd_ = 0;
  }
}

bool cWaitQueue_t::consume(uint8_t* out, size_t size) {
  while (size > 0) {
    const uint8_t* bytes = nullptr;
    const size_t held = region(&bytes);
    if (held == 0) {
      // The bytes of a value end early only when its chunk could not be read back.
      return file_->fail(cReason_WaitRead);
    }
    const size_t taken = std::min(size, held);
    std::memcpy(out, bytes, taken);
    advance(taken);
    out += taken;
    size -= taken;
  }
  return true;
}

bool cWaitQueue_t::findFront() {
  if (frontIn_ != FRONT_NONE) {
    return true;
  }
  if (count_ == 0) {
    return false;
  }
  const uint8_t* bytes = nullptr;
  const size_t held = region(&bytes);
  uint32_t length = 0;
  if (held >= kLengthBytes) {
    std::memcpy(&length, bytes, sizeof length);
    if (held - kLengthBytes >= length) {
      // The usual value: whole where it lies.
      frontIn_ = headAt_ < headEnd_ ? FRONT_HEAD : FRONT_TAIL;
      front_ = bytes + kLengthBytes;
      frontSize_ = length;
      return true;
    }
  }
  uint8_t prefix[kLengthBytes];
  if (!consume(prefix, sizeof prefix)) {
    return false;
  }
  std::memcpy(&length, prefix, sizeof length);
  // A value across chunks is joined; its bytes were real values pushed, so the memory is theirs.
  joined_.resize(length);
  if (!consume(joined_.data(), length)) {
    return false;
  }
  frontIn_ = FRONT_JOINED;
  // An empty value has no bytes of its own, but a place all the same: null means none.
  static constexpr uint8_t kEmpty = 0;
  front_ = length > 0 ? joined_.data() : &kEmpty;
  frontSize_ = length;
  return true;
}

bool cWaitQueue_t::popSlowly() {
  if (!findFront()) {
    return false;
  }
  if (frontIn_ == FRONT_HEAD || frontIn_ == FRONT_TAIL) {
    advance(kLengthBytes + frontSize_);
  } else if (joined_.capacity() > chunk_) {
    // A long value does not keep its memory once it is gone.
    std::vector<uint8_t>().swap(joined_);
  }
  frontIn_ = FRONT_NONE;
  --count_;
  return true;
}
