/*
 * Hands out page-aligned anonymous mappings sized in whole 2 MiB units and advised for huge pages.
 * Grow and free round the sizes they get the same way, so callers pass the sizes they asked for,
 * never the rounded ones.
 */
#include "bigbuffer.h"

#include <sys/mman.h>

#include <cstring>

namespace {

// Whole huge pages, so that the system can back every part of a buffer with them.
constexpr uint64_t kHugePage = uint64_t(2) << 20;

bool roundUp(uint64_t size, uint64_t* rounded) {
  // Refuses sizes whose rounding would wrap; for example, 5 MiB rounds up to 6 MiB.
  if (size > UINT64_MAX - (kHugePage - 1)) return false;
  *rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  return true;
}

void adviseHuge(void* buffer, uint64_t size) {
#ifdef MADV_HUGEPAGE
  // Only advice: a system without huge pages serves the buffer in small ones.
  (void)madvise(buffer, size, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

}  // namespace

void* bigBufferAlloc(uint64_t size) {
  uint64_t rounded = 0;
  if (size == 0 || !roundUp(size, &rounded)) return nullptr;
  void* buffer = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) return nullptr;
  adviseHuge(buffer, rounded);
  return buffer;
}

void* bigBufferGrow(void* buffer, uint64_t oldSize, uint64_t newSize) {
  if (buffer == nullptr) return bigBufferAlloc(newSize);
  uint64_t oldRounded = 0;
  uint64_t newRounded = 0;
  if (!roundUp(oldSize, &oldRounded) || !roundUp(newSize, &newRounded)) return nullptr;
  // When both sizes fall in one rounded unit (3 MiB and 4 MiB both give 4 MiB), the mapping
  // already covers the new size.
  if (newRounded <= oldRounded) return buffer;
#ifdef MREMAP_MAYMOVE
  void* grown = mremap(buffer, oldRounded, newRounded, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  adviseHuge(grown, newRounded);
  return grown;
#else
  void* grown = bigBufferAlloc(newSize);
  if (grown == nullptr) return nullptr;
  // Copies only the old contents; the rest of the new anonymous mapping is already zero.
  std::memcpy(grown, buffer, oldSize);
  bigBufferFree(buffer, oldSize);
  return grown;
#endif
}

void bigBufferFree(void* buffer, uint64_t size) {
  uint64_t rounded = 0;
  if (buffer == nullptr || !roundUp(size, &rounded)) return;
  munmap(buffer, rounded);
}
