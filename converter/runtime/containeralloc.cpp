/*
 * Routes container allocations through a swappable table of four functions, the C library's by
 * default. containerBytes checks an element count before its byte size is used.
 */
#include "containeralloc.h"

#include <cstdlib>

namespace {

void* libcMalloc(size_t bytes) {
  return std::malloc(bytes);
}
void* libcCalloc(size_t count, size_t bytes) {
  return std::calloc(count, bytes);
}
void* libcRealloc(void* p, size_t bytes) {
  return std::realloc(p, bytes);
}
void libcFree(void* p) {
  std::free(p);
}

constexpr cContainerAllocOps_t kLibcOps = {libcMalloc, libcCalloc, libcRealloc, libcFree};

const cContainerAllocOps_t* gOps = &kLibcOps;

}  // namespace

void containerSetAllocOps(const cContainerAllocOps_t* ops) {
  // Null puts the C library's table back, so gOps is never null.
  gOps = ops ? ops : &kLibcOps;
}

void* containerMalloc(size_t bytes) {
  return gOps->malloc(bytes);
}
void* containerCalloc(size_t count, size_t bytes) {
  return gOps->calloc(count, bytes);
}
void* containerRealloc(void* p, size_t bytes) {
  return gOps->realloc(p, bytes);
}
void containerFree(void* p) {
  gOps->free(p);
}

bool containerBytes(int64_t count, size_t elemSize, size_t* bytes) {
  if (count < 0) return false;
  // Stay within what ptrdiff_t can address, so that pointer differences over the buffer are
  // defined as well.
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX);
  // Dividing the limit keeps the multiplication from overflowing. A failure leaves *bytes
  // untouched, and a zero element size passes with 0 bytes.
  if (elemSize != 0 && static_cast<uint64_t>(count) > limit / elemSize) return false;
  *bytes = static_cast<size_t>(count) * elemSize;
  return true;
}
