#include "hashmap.h"

namespace {

// The load limit as the single-precision value the bucket arithmetic is defined with.
constexpr float kLoadLimit = 0.85f;

}  // namespace

bool mapNeedsGrowth(int32_t count, int32_t buckets) {
  return static_cast<int64_t>(count) + 1 >= static_cast<int32_t>(buckets * kLoadLimit);
}

bool mapGrowthTarget(int32_t count, int32_t* n) {
  int64_t target = static_cast<int64_t>(count) * 3 / 2;
  if (target > INT32_MAX) return false;
  *n = static_cast<int32_t>(target);
  return true;
}

bool mapBucketCount(int32_t n, int32_t* buckets) {
  if (n < 0) return false;
  float scaled = static_cast<float>(n) / kLoadLimit;
  // Beyond this the conversion to int would be undefined, or the +4 would overflow.
  if (!(scaled < 2147483520.0f)) return false;
  int32_t whole = static_cast<int32_t>(scaled);
  if (whole > INT32_MAX - 4) return false;
  *buckets = (whole + 4) | 1;
  return true;
}
