/*
 * Computes a growth target and reallocates element storage, refusing negative sizes and any target
 * or byte count that would overflow.
 */
#include "vector.h"

bool vecGrowthTarget(int64_t size, int64_t extra, int64_t* target) {
  if (size < 0 || extra < 0 || size > INT64_MAX / 3) return false;
  int64_t grown = size * 3 / 2;
  if (grown > INT64_MAX - extra) return false;
  *target = grown + extra;
  return true;
}

void* vecReallocElements(void* data, int64_t n, size_t elemSize) {
  size_t bytes;
  if (n <= 0 || !containerBytes(n, elemSize, &bytes)) return nullptr;
  return containerRealloc(data, bytes);
}
