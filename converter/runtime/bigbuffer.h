// Memory for buffers of megabytes: an input file read ahead whole, the data unwrapped from a
// container. Taken straight from the system and marked for huge pages where the system offers
// them, so that filling such a buffer costs a few page faults rather than one per 4 KiB page
// (which, where page faults are dear, costs more than the reading itself). Zero-filled.
#pragma once

#include <cstdint>

// Buffers from this size on are big; smaller ones belong on the heap.
inline constexpr uint64_t BIG_BUFFER_MIN = uint64_t(2) << 20;

// A zero-filled buffer of at least size bytes; null when memory runs out.
void* bigBufferAlloc(uint64_t size);
// The buffer grown from oldSize to newSize bytes, its contents kept and the new bytes zero; it
// may move. Null when memory runs out, the old buffer then left as it was.
void* bigBufferGrow(void* buffer, uint64_t oldSize, uint64_t newSize);
// Releases a buffer of bigBufferAlloc or bigBufferGrow with the size it was given; null is
// ignored.
void bigBufferFree(void* buffer, uint64_t size);
