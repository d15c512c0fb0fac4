// Allocation wrappers of the option parser: a failed allocation ends the program through the
// panic handler, so that option code never has to unwind a half-built table.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "options.h"

namespace {

const char kOutOfMemory[] = "Out of memory!\n";

cOptPanicFn_t gPanic = optPanic;

}  // namespace

void optPanic(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fflush(stderr);
  const char* dump = std::getenv("EF_DUMPCORE");
  if (dump != nullptr && *dump != '\0') std::abort();
  std::exit(1);
}

void optSetPanic(cOptPanicFn_t handler) {
  gPanic = handler != nullptr ? handler : optPanic;
}

int optDebugPrint(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = std::vfprintf(stderr, fmt, args);
  va_end(args);
  return n;
}

void optPanicOutOfMemory() {
  gPanic(kOutOfMemory);
}

void* optMalloc(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) gPanic(kOutOfMemory);
  return p;
}

void* optCalloc(size_t n, size_t size) {
  if (n == 0 || size == 0) n = size = 1;
  void* p = std::calloc(n, size);
  if (p == nullptr) gPanic(kOutOfMemory);
  return p;
}

void* optRealloc(void* p, size_t size) {
  void* q = std::realloc(p, size == 0 ? 1 : size);
  if (q == nullptr) gPanic(kOutOfMemory);
  return q;
}

void optFree(void* p) {
  std::free(p);
}
