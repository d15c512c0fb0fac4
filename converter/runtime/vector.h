// cVector_t: the converter's growable array, written once over its element type.
//
// Every instance has the same three fields and the same growth rule: a push into a full
// buffer grows it to size * 3 / 2 + 4 elements (4, 10, 19, 32, 52, ...), an insertion of count
// elements into a buffer without room to count + size * 3 / 2. Elements are moved bitwise. The
// string instance owns the heap text of its elements. A failed allocation, or a size whose
// byte count cannot be represented, leaves the vector as it was and is reported by a false or
// null result.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "containeralloc.h"
#include "containerelem.h"
#include "cstring.h"

template <typename T>
struct cVector_t {
  T* data;  // null until the first allocation
  int64_t size;
  int64_t capacity;
};

// A position: ref is the element, or null past the end; end is data + size when it was made.
template <typename T>
struct cVectorIter_t {
  T* ref;
  T* end;
};

using cStringVec_t = cVector_t<cString_t>;
using cU8Vec_t = cVector_t<uint8_t>;
using cU16Vec_t = cVector_t<uint16_t>;
using cU32Vec_t = cVector_t<uint32_t>;
using cU64Vec_t = cVector_t<uint64_t>;

// What a search compares the elements with: a C string for the string instance, else a value.
template <typename T>
using cVecProbe_t = std::conditional_t<std::is_same_v<T, cString_t>, const char*, T>;

// Growth target size * 3 / 2 + extra, false when it cannot be represented.
bool vecGrowthTarget(int64_t size, int64_t extra, int64_t* target);
// realloc of the buffer to n elements of elemSize bytes; null on failure (data untouched).
void* vecReallocElements(void* data, int64_t n, size_t elemSize);

namespace vec_detail {

template <typename T>
int compareProbe(const cVecProbe_t<T>& value, const T& element) {
  if constexpr (std::is_same_v<T, cString_t>) {
    return std::strcmp(value, strData(&element));
  } else {
    return cElemOps<T>::compare(value, element);
  }
}

template <typename T>
void releaseRange(T* first, T* last) {
  // Last to first, the order in which the elements were made.
  for (T* p = last; p != first;) cElemOps<T>::release(--p);
}

// Where an operation's range ends: last.ref, or last.end when only first is inside.
template <typename T>
T* rangeEnd(cVectorIter_t<T> first, cVectorIter_t<T> last) {
  if (last.ref) return last.ref;
  return first.ref ? last.end : nullptr;
}

// Index of p within v, or -1 when p does not point into its elements (compared as integers,
// since the pointers may belong to different objects).
template <typename T>
int64_t indexInside(const cVector_t<T>* v, const T* p) {
  if (!v->data || !p) return -1;
  uintptr_t base = reinterpret_cast<uintptr_t>(v->data);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at < base || at >= base + static_cast<uintptr_t>(v->size) * sizeof(T)) return -1;
  return static_cast<int64_t>((at - base) / sizeof(T));
}

// Element k of a source range that began at index src of the vector before count slots were
// opened at index at: the part at or behind the slots moved up by count.
template <typename T>
T* movedSource(cVector_t<T>* v, int64_t src, int64_t k, int64_t at, int64_t count) {
  int64_t index = src + k;
  return v->data + (index < at ? index : index + count);
}

}  // namespace vec_detail

template <typename T>
cVector_t<T> vecInit() {
  static_assert(std::is_trivially_copyable_v<T>, "vector elements are moved bitwise");
  return cVector_t<T>{nullptr, 0, 0};
}

template <typename T>
cVectorIter_t<T> vecBegin(const cVector_t<T>* v) {
  return {v->size > 0 ? v->data : nullptr, v->data + v->size};
}

template <typename T>
cVectorIter_t<T> vecEnd(const cVector_t<T>* v) {
  return {nullptr, v->data + v->size};
}

template <typename T>
void vecClear(cVector_t<T>* v) {
  if (v->capacity == 0) return;
  vec_detail::releaseRange(v->data, v->data + v->size);
  v->size = 0;
}

// Releases the elements and the buffer and leaves the empty vector, so a second free is
// harmless.
template <typename T>
void vecFree(cVector_t<T>* v) {
  if (v->capacity != 0) {
    vecClear(v);
    containerFree(v->data);
  }
  *v = vecInit<T>();
}

// Room for n elements. Grows to exactly n when the capacity is smaller; a reserve to exactly
// the (non-zero) size shrinks the buffer to fit; any other smaller n changes nothing.
template <typename T>
bool vecReserve(cVector_t<T>* v, int64_t n) {
  if (v->capacity >= n && (n == 0 || v->size != n)) return true;
  void* data = vecReallocElements(v->data, n, sizeof(T));
  if (!data) return false;
  v->data = static_cast<T*>(data);
  v->capacity = n;
  return true;
}

// Size n: elements beyond n are released, new ones are copies of fill (the string instance
// gives each its own copy of the text; fill stays the caller's).
template <typename T>
bool vecResize(cVector_t<T>* v, int64_t n, const std::type_identity_t<T>& fill) {
  if (n < 0 || !vecReserve(v, n)) return false;
  if (n <= v->size) {
    vec_detail::releaseRange(v->data + n, v->data + v->size);
    v->size = n;
    return true;
  }
  for (int64_t i = v->size; i < n; ++i) {
    if (!cElemOps<T>::copy(v->data + i, &fill)) {
      vec_detail::releaseRange(v->data + v->size, v->data + i);
      return false;
    }
  }
  v->size = n;
  return true;
}

// Appends x, taking it over as it is; the stored element, or null when the vector could not
// grow.
template <typename T>
T* vecPush(cVector_t<T>* v, std::type_identity_t<T> x) {
  if (v->size == v->capacity) {
    int64_t target;
    if (!vecGrowthTarget(v->size, 4, &target) || !vecReserve(v, target)) return nullptr;
  }
  T* slot = v->data + v->size;
  std::memcpy(static_cast<void*>(slot), &x, sizeof(T));
  ++v->size;
  return slot;
}

// Opens count uninitialised slots at pos (null: the end). ref is the first slot, or null on
// failure; with count 0 the position is returned as it was given.
template <typename T>
cVectorIter_t<T> vecInsertSlots(cVector_t<T>* v, std::type_identity_t<T>* pos, int64_t count) {
  if (count == 0) return {pos, v->data + v->size};
  if (count < 0) return {nullptr, v->data + v->size};
  int64_t index = pos ? pos - v->data : v->size;
  if (count > v->capacity - v->size) {
    int64_t target;
    if (!vecGrowthTarget(v->size, count, &target) || !vecReserve(v, target)) {
      return {nullptr, v->data + v->size};
    }
  }
  T* at = v->data + index;
  std::memmove(static_cast<void*>(at + count), at,
               static_cast<size_t>(v->size - index) * sizeof(T));
  v->size += count;
  return {at, v->data + v->size};
}

// Inserts the elements first..last at pos as they are (bitwise); the vector then owns them.
// The source may lie inside the vector itself.
template <typename T>
cVectorIter_t<T> vecInsertRange(cVector_t<T>* v, std::type_identity_t<T>* pos,
                                const std::type_identity_t<T>* first,
                                const std::type_identity_t<T>* last) {
  int64_t count = last - first;
  int64_t src = vec_detail::indexInside(v, first);
  cVectorIter_t<T> at = vecInsertSlots(v, pos, count);
  if (!at.ref || count == 0) return at;
  if (src < 0) {
    std::memcpy(static_cast<void*>(at.ref), first, static_cast<size_t>(count) * sizeof(T));
    return at;
  }
  int64_t index = at.ref - v->data;
  for (int64_t k = 0; k < count; ++k) {
    std::memcpy(static_cast<void*>(at.ref + k), vec_detail::movedSource(v, src, k, index, count),
                sizeof(T));
  }
  return at;
}

// As vecInsertRange, but every element is copied on its own (strings get new buffers). When a
// copy fails the copies made are released and the vector is as it was.
template <typename T>
cVectorIter_t<T> vecInsertCopies(cVector_t<T>* v, std::type_identity_t<T>* pos,
                                 const std::type_identity_t<T>* first,
                                 const std::type_identity_t<T>* last) {
  int64_t count = last - first;
  int64_t src = vec_detail::indexInside(v, first);
  cVectorIter_t<T> at = vecInsertSlots(v, pos, count);
  if (!at.ref || count == 0) return at;
  int64_t index = at.ref - v->data;
  for (int64_t k = 0; k < count; ++k) {
    const T* from = src < 0 ? first + k : vec_detail::movedSource(v, src, k, index, count);
    if (!cElemOps<T>::copy(at.ref + k, from)) {
      vec_detail::releaseRange(at.ref, at.ref + k);
      std::memmove(static_cast<void*>(at.ref), at.ref + count,
                   static_cast<size_t>(v->size - index - count) * sizeof(T));
      v->size -= count;
      return {nullptr, v->data + v->size};
    }
  }
  return at;
}

// String instance: one new string per C string of first..last.
inline cVectorIter_t<cString_t> vecInsertCStrings(cStringVec_t* v, cString_t* pos,
                                                  const char* const* first,
                                                  const char* const* last) {
  int64_t count = last - first;
  cVectorIter_t<cString_t> at = vecInsertSlots(v, pos, count);
  if (!at.ref || count == 0) return at;
  for (int64_t k = 0; k < count; ++k) {
    if (!strInitFrom(at.ref + k, first[k], static_cast<int64_t>(std::strlen(first[k])))) {
      vec_detail::releaseRange(at.ref, at.ref + k);
      int64_t index = at.ref - v->data;
      std::memmove(static_cast<void*>(at.ref), at.ref + count,
                   static_cast<size_t>(v->size - index - count) * sizeof(cString_t));
      v->size -= count;
      return {nullptr, v->data + v->size};
    }
  }
  return at;
}

// Removes first..last (null: the end). ref is the element that followed the range, now at
// first, or null when the range reached the end.
template <typename T>
cVectorIter_t<T> vecErase(cVector_t<T>* v, std::type_identity_t<T>* first,
                          std::type_identity_t<T>* last) {
  T* end = v->data + v->size;
  if (!last) last = end;
  if (!first) first = end;
  vec_detail::releaseRange(first, last);
  std::memmove(static_cast<void*>(first), last, static_cast<size_t>(end - last) * sizeof(T));
  v->size -= last - first;
  return {last == end ? nullptr : first, v->data + v->size};
}

// A new vector with copies of v's elements; the empty vector when memory runs out.
template <typename T>
cVector_t<T> vecClone(const cVector_t<T>* v) {
  cVector_t<T> copy = vecInit<T>();
  if (v->size == 0) return copy;
  if (!vecInsertCopies(&copy, nullptr, v->data, v->data + v->size).ref) vecFree(&copy);
  return copy;
}

// First element of first..last equal to value ({element, first.end}), else {null, last.end}.
template <typename T>
cVectorIter_t<T> vecFind(cVectorIter_t<T> first, cVectorIter_t<T> last,
                         const cVecProbe_t<T>& value) {
  T* end = vec_detail::rangeEnd(first, last);
  if (first.ref && end != first.ref) {
    for (T* p = first.ref; p != end; ++p) {
      if (vec_detail::compareProbe(value, *p) == 0) return {p, first.end};
    }
  }
  return {nullptr, last.end};
}

// Binary search over first..last sorted in vecCompare order. Returns the element equal to
// value or null; out receives that element or the position where value would be inserted
// (ref null when that is last.end).
template <typename T>
T* vecBinarySearch(cVectorIter_t<T> first, cVectorIter_t<T> last, const cVecProbe_t<T>& value,
                   cVectorIter_t<T>* out) {
  T* lo = first.ref;
  T* hi = vec_detail::rangeEnd(first, last);
  if (!lo) {
    *out = {nullptr, first.end};
    return nullptr;
  }
  while (lo != hi) {
    T* mid = lo + (hi - lo) / 2;
    int c = vec_detail::compareProbe(value, *mid);
    if (c == 0) {
      *out = {mid, first.end};
      return mid;
    }
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *out = {lo == last.end ? nullptr : lo, first.end};
  return nullptr;
}

// -1, 0 or 1 for numbers (unsigned order for the unsigned instances); strcmp for strings.
template <typename T>
int vecCompare(const T* a, const T* b) {
  return cElemOps<T>::compare(*a, *b);
}
