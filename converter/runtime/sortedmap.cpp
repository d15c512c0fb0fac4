#include "sortedmap.h"

bool sortedMapGrowthTarget(uint32_t used, int32_t* n) {
  uint64_t target = static_cast<uint64_t>(used) * 3 / 2 + 4;
  // One node more than the capacity (the nil node) must still fit a signed 32-bit count.
  if (target >= static_cast<uint64_t>(INT32_MAX)) return false;
  *n = static_cast<int32_t>(target);
  return true;
}
