#pragma once

// Replaces the global operator new and delete of the program whose one source file includes it:
// every form of new asks ReplacedNewAllocate(size), which that file defines and which throws
// std::bad_alloc for memory it does not give; delete hands the memory to the C library's free.
// None of them is inlined: a compiler that sees free() take what new gave would call it a
// mismatch.

#include <cstddef>
#include <cstdlib>
#include <new>

void* ReplacedNewAllocate(size_t size);

[[gnu::noinline]] void* operator new(size_t size) {
  return ReplacedNewAllocate(size);
}
[[gnu::noinline]] void* operator new[](size_t size) {
  return ReplacedNewAllocate(size);
}
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ReplacedNewAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
[[gnu::noinline]] void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return ReplacedNewAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
