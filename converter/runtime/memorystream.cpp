/*
 * Keeps a growable byte stream in memory: writes extend the buffer, reads copy from the current
 * position, and seeks move that position. Capacity doubles on demand. Buffers below BIG_BUFFER_MIN
 * come from the C heap and larger ones from the big-buffer functions, and close picks the matching
 * release by the same capacity test. Seeking past the end relative to the end fills the gap with
 * zeros through the write path.
 */
#include <cstdlib>
#include <cstring>

#include "bigbuffer.h"
#include "stream.h"

namespace {

cMemoryStream_t* asMemory(cStream_t* s) {
  return reinterpret_cast<cMemoryStream_t*>(s);
}

int64_t memoryRead(cStream_t* s, void* buf, uint64_t n) {
  cMemoryStream_t* m = asMemory(s);
  if (m->position >= m->size) return 0;
  const uint64_t left = m->size - m->position;
  const uint64_t count = n < left ? n : left;
  if (count > uint64_t(INT64_MAX)) return -1;
  if (count > 0) std::memcpy(buf, m->data + m->position, count);
  m->position += count;
  return int64_t(count);
}

// Grows the capacity by doubling (from 2) until need bytes fit; false when the
// arithmetic overflows or memory is exhausted, with the stream unchanged.
bool memoryReserve(cMemoryStream_t* m, uint64_t need) {
  if (need <= m->capacity) return true;
  // Example: capacity 0 and need 5 grow through 2 and 4 to 8.
  uint64_t capacity = m->capacity == 0 ? 2 : m->capacity;
  while (capacity < need) {
    if (capacity > uint64_t(INT64_MAX) / 2) return false;
    capacity *= 2;
  }
  // Megabytes (data unwrapped from a container) go to a buffer of their own in huge pages.
  void* data = nullptr;
  // The capacity alone says which allocator owns data: the C heap below BIG_BUFFER_MIN, the
  // big-buffer functions otherwise; memoryClose relies on this.
  if (capacity < BIG_BUFFER_MIN) {
    data = std::realloc(m->data, capacity);
  } else if (m->capacity >= BIG_BUFFER_MIN) {
    data = bigBufferGrow(m->data, m->capacity, capacity);
  } else {
    data = bigBufferAlloc(capacity);
    // Crossing the threshold copies the size bytes in use into the new big buffer, then releases
    // the heap block.
    if (data != nullptr && m->size > 0) std::memcpy(data, m->data, m->size);
    if (data != nullptr) std::free(m->data);
  }
  if (data == nullptr) return false;
  m->data = static_cast<uint8_t*>(data);
  m->capacity = capacity;
  return true;
}

int64_t memoryWrite(cStream_t* s, const void* buf, uint64_t n) {
  cMemoryStream_t* m = asMemory(s);
  // Rejects counts whose end position would pass INT64_MAX, so position + n below cannot overflow.
  if (n > uint64_t(INT64_MAX) || m->position > uint64_t(INT64_MAX) - n) return -1;
  if (!memoryReserve(m, m->position + n)) return -1;
  // Bytes skipped by a seek past the end read as zeros.
  if (m->position > m->size) std::memset(m->data + m->size, 0, m->position - m->size);
  if (n > 0) std::memcpy(m->data + m->position, buf, n);
  m->position += n;
  if (m->position > m->size) m->size = m->position;
  return int64_t(n);
}

int64_t memoryTell(cStream_t* s) {
  return int64_t(asMemory(s)->position);
}

int64_t memorySeek(cStream_t* s, int64_t offset, int whence) {
  cMemoryStream_t* m = asMemory(s);
  int64_t base = 0;
  if (whence == 0) {
    base = 0;
  } else if (whence == 1) {
    base = int64_t(m->position);
  } else if (whence == 2) {
    base = int64_t(m->size);
  } else {
    return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  // Only a seek from the end may extend the stream: the gap is appended as zeros in 512-byte
  // pieces, and the old position is restored if a write fails.
  if (whence == 2 && uint64_t(target) > m->size) {
    static const uint8_t kZeros[512] = {};
    const uint64_t oldPosition = m->position;
    m->position = m->size;
    while (m->size < uint64_t(target)) {
      const uint64_t left = uint64_t(target) - m->size;
      const uint64_t chunk = left < sizeof kZeros ? left : sizeof kZeros;
      if (memoryWrite(s, kZeros, chunk) != int64_t(chunk)) {
        m->position = oldPosition;
        return -1;
      }
    }
  }
  // Other seeks may pass the size only inside reserved capacity. With size 10 and capacity 16,
  // seeking to 14 succeeds and a later write zero-fills bytes 10 to 13, while seeking to 20 fails.
  if (uint64_t(target) > m->capacity) return -1;
  m->position = uint64_t(target);
  return target;
}

int memoryClose(cStream_t* s) {
  if (s == nullptr) return -1;
  cMemoryStream_t* m = asMemory(s);
  if (m->capacity >= BIG_BUFFER_MIN) {
    bigBufferFree(m->data, m->capacity);
  } else {
    std::free(m->data);
  }
  std::free(m);
  return 0;
}

const cStreamOps_t kMemoryOps = {memoryRead, memoryWrite, memoryTell, memorySeek, memoryClose};

}  // namespace

cStream_t* memoryStreamNew() {
  auto* m = static_cast<cMemoryStream_t*>(std::calloc(1, sizeof(cMemoryStream_t)));
  if (m == nullptr) return nullptr;
  m->base.ops = &kMemoryOps;
  return &m->base;
}

const uint8_t* memoryStreamData(const cStream_t* s, uint64_t* size) {
  // Only streams built by memoryStreamNew are accepted; they are recognised by their operation
  // table.
  if (s == nullptr || s->ops != &kMemoryOps) return nullptr;
  const auto* m = reinterpret_cast<const cMemoryStream_t*>(s);
  if (size != nullptr) *size = m->size;
  return m->data;
}
