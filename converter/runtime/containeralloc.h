// Memory for the converter's containers (growable arrays, hash maps, sorted maps).
//
// Every container allocation goes through one replaceable table, so that a test can make any
// chosen allocation fail and check that the container is left exactly as it was. The table is
// process-wide and not locked: install it only while no container is in use on another thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct cContainerAllocOps_t {
  void* (*malloc)(size_t bytes);
  void* (*calloc)(size_t count, size_t bytes);
  void* (*realloc)(void* p, size_t bytes);
  void (*free)(void* p);
};

// Installs ops (all four entries set); null restores the C library's functions.
void containerSetAllocOps(const cContainerAllocOps_t* ops);

void* containerMalloc(size_t bytes);
void* containerCalloc(size_t count, size_t bytes);
void* containerRealloc(void* p, size_t bytes);
void containerFree(void* p);

// count elements of elemSize bytes as a byte count; false when count is negative or the
// product does not fit, so that a runaway size fails like an exhausted heap.
bool containerBytes(int64_t count, size_t elemSize, size_t* bytes);
