/*
 * Implements the bus record's ownership of its data buffer and the forward iterator over records.
 * Records are copied bytewise, then the buffer is either duplicated (copy) or detached from the
 * source record (move), so each buffer has exactly one owner. An iterator either owns a whole
 * array or owns a window that busMsgIteratorNext refills from its source whenever the cursor
 * reaches the window's end. Once the source reports a failure, no refill is attempted again.
 * busMsgIteratorFree destroys the source before the records.
 */
#include "busmsg.h"

#include <cstring>
#include <new>

cBusMsgHelper_t::cBusMsgHelper_t() noexcept {
  // The default record is all zero bytes, the union included; busMsgReset returns a record to this
  // same state.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

cBusMsgHelper_t::cBusMsgHelper_t(const cBusMsgHelper_t& other) {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
  if (!strInitCopy(&dataBytes, &other.dataBytes)) throw std::bad_alloc();
}

cBusMsgHelper_t::cBusMsgHelper_t(cBusMsgHelper_t&& other) noexcept {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
  // Re-initialising the source's string leaves its destructor nothing to free, so the buffer is
  // never released twice.
  strInit(&other.dataBytes);
}

cBusMsgHelper_t& cBusMsgHelper_t::operator=(const cBusMsgHelper_t& other) {
  if (this == &other) return *this;
  // Copy the bytes first so that a failed copy leaves the target as it was.
  cString_t copy;
  if (!strInitCopy(&copy, &other.dataBytes)) throw std::bad_alloc();
  strFree(&dataBytes);
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
  // The bytewise copy just brought in other's buffer pointer; overwriting it with the fresh copy
  // keeps the two records from sharing one buffer.
  std::memcpy(&dataBytes, &copy, sizeof copy);
  return *this;
}

cBusMsgHelper_t& cBusMsgHelper_t::operator=(cBusMsgHelper_t&& other) noexcept {
  if (this == &other) return *this;
  strFree(&dataBytes);
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
  strInit(&other.dataBytes);
  return *this;
}

cBusMsgHelper_t::~cBusMsgHelper_t() {
  strFree(&dataBytes);
}

void busMsgReset(cBusMsgHelper_t* record) {
  strFree(&record->dataBytes);
  std::memset(static_cast<void*>(record), 0, sizeof *record);
}

cBusMsgIterator_t* busMsgIteratorCreate(std::vector<cBusMsgHelper_t>&& records) {
  auto* it = new (std::nothrow) cBusMsgIterator_t{};
  if (!it) return nullptr;
  it->records = std::move(records);
  it->cursor = it->records.data();
  it->end = it->records.data() + it->records.size();
  return it;
}

cBusMsgIterator_t* busMsgIteratorStream(cBusMsgSource_t* source, size_t window) {
  auto* it = new (std::nothrow) cBusMsgIterator_t{};
  if (it != nullptr) {
    try {
      // A window of 0 becomes 1: with capacity 0, fill would put 0 records and the iterator would
      // end at once.
      it->records.resize(window > 0 ? window : 1);
    } catch (const std::bad_alloc&) {
      delete it;
      it = nullptr;
    }
  }
  if (it == nullptr) {
    // Ownership of the source passes to this function even when it returns null, so the source is
    // released here.
    if (source != nullptr) source->ops->destroy(source);
    return nullptr;
  }
  it->source = source;
  it->cursor = it->records.data();
  it->end = it->cursor;  // empty until the first refill
  return it;
}

cBusMsgHelper_t* busMsgIteratorNext(cBusMsgIterator_t* it) {
  if (!it || !it->cursor) return nullptr;
  if (it->cursor == it->end && it->source != nullptr && !it->failed) {
    // The refill overwrites the records already handed out, which is why a streamed record stays
    // valid only until the next call.
    const size_t filled = it->source->ops->fill(it->source, it->records.data(), it->records.size());
    // Failure is read after every fill, so records put by a fill that then failed are still handed
    // out before the iterator ends.
    it->failed = it->source->ops->failed(it->source, &it->failure);
    it->cursor = it->records.data();
    it->end = it->cursor + filled;
  }
  if (it->cursor == it->end) return nullptr;
  return it->cursor++;
}

bool busMsgIteratorFailed(const cBusMsgIterator_t* it, cFailure_t* failure) {
  const bool failed = it != nullptr && it->failed;
  if (failure != nullptr) {
    *failure = failed ? it->failure : cFailure_t{cReason_None, 0, 0, 0, {}};
  }
  return failed;
}

void busMsgIteratorFree(cBusMsgIterator_t* it) {
  if (it == nullptr) return;
  if (it->source != nullptr) it->source->ops->destroy(it->source);
  delete it;
}
