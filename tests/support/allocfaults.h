#pragma once

// Fails allocations of the process on purpose, as memory that runs out makes them fail. The
// global operator new and delete are replaced (replacednew.h), and so are the C library's malloc,
// calloc and realloc as the program's own code calls them: the program is linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc (see tests/CMakeLists.txt), which routes those
// calls of its objects and static libraries through the __wrap_ functions below (calls inside
// the C library itself are not seen). While an AllocFaults lives, the allocations of the
// threads and the calls it watches are counted, and the nth fails (or the nth and every one after
// it):
//
//   AllocFaults faults(12);                                   // the 12th of any thread fails
//   AllocFaults faults(3, AllocThreads::Others, AllocFailure::FromThenOn);
//                      // from the 3rd allocation of the threads other than this one (a writer's
//                      // worker) on, every one of theirs fails
//   AllocFaults faults(5, AllocThreads::All, AllocFailure::Once, AllocCalls::CLibrary);
//                      // the 5th call of malloc, calloc or realloc fails; operator new is not
//                      // counted
//   faults.Calls(), faults.Failed()
//
// A failed operator new throws std::bad_alloc (after the new-handler, where one is set); a
// failed malloc, calloc or realloc returns null with errno ENOMEM (realloc leaves the block as
// it was). A program includes this header in one source file only.

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "replacednew.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
}

namespace test_support {

enum class AllocThreads { All, Mine, Others };
enum class AllocFailure { Once, FromThenOn };
// The C library's calls are those of C-style code (the converter's core), operator new's those of
// C++ code (the MDF library, standard containers).
enum class AllocCalls { All, CLibrary, OperatorNew };

class AllocFaults {
 public:
  /// Fails the nth allocation (from 1; 0 fails none and only counts) of the threads watched.
  explicit AllocFaults(uint64_t nth, AllocThreads threads = AllocThreads::All,
                       AllocFailure failure = AllocFailure::Once,
                       AllocCalls calls = AllocCalls::All) {
    State& state = Current();
    state.owner = pthread_self();
    state.threads = threads;
    state.kinds = calls;
    state.failure = failure;
    state.nth = nth;
    state.calls = 0;
    state.failed = false;
    state.armed.store(true);
  }
  ~AllocFaults() { Current().armed.store(false); }
  AllocFaults(const AllocFaults&) = delete;
  AllocFaults& operator=(const AllocFaults&) = delete;

  /// Allocations of the watched threads so far, the failed ones included.
  [[nodiscard]] uint64_t Calls() const { return Current().calls.load(); }
  /// Whether an allocation was failed.
  [[nodiscard]] bool Failed() const { return Current().failed.load(); }

  /// While it lives, no allocation is counted or failed: the test's own bookkeeping between the
  /// calls under test (made on the thread that counts alone).
  class Paused {
   public:
    Paused() : was_(Current().armed.exchange(false)) {}
    ~Paused() { Current().armed.store(was_); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

   private:
    bool was_;
  };

  /// Whether the allocation being made by a call of this kind is to fail; counts it. Allocates
  /// nothing.
  static bool Fails(AllocCalls kind) {
    State& state = Current();
    if (!state.armed.load(std::memory_order_acquire) ||
        (state.kinds != AllocCalls::All && state.kinds != kind)) {
      return false;
    }
    const bool mine = pthread_equal(pthread_self(), state.owner) != 0;
    if ((state.threads == AllocThreads::Mine && !mine) ||
        (state.threads == AllocThreads::Others && mine)) {
      return false;
    }
    const uint64_t call = ++state.calls;
    const bool fails =
        state.nth != 0 &&
        (call == state.nth || (call > state.nth && state.failure == AllocFailure::FromThenOn));
    if (fails) {
      state.failed = true;
    }
    return fails;
  }

 private:
  struct State {
    std::atomic<bool> armed{false};
    pthread_t owner{};
    AllocThreads threads = AllocThreads::All;
    AllocFailure failure = AllocFailure::Once;
    AllocCalls kinds = AllocCalls::All;
    uint64_t nth = 0;
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> failed{false};
  };
  static State& Current() {
    static State state;
    return state;
  }
};

namespace alloc_faults_detail {
inline void* Allocate(size_t size) {
  for (;;) {
    if (!AllocFaults::Fails(AllocCalls::OperatorNew)) {
      if (void* p = __real_malloc(size == 0 ? 1 : size); p != nullptr) {
        return p;
      }
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}
inline bool CLibraryFails() {
  return AllocFaults::Fails(AllocCalls::CLibrary);
}
}  // namespace alloc_faults_detail

}  // namespace test_support

// A failure sets errno to ENOMEM, as the C library's does.
extern "C" {
void* __wrap_malloc(size_t size) {
  using test_support::alloc_faults_detail::CLibraryFails;
  return CLibraryFails() ? (errno = ENOMEM, nullptr) : __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  using test_support::alloc_faults_detail::CLibraryFails;
  return CLibraryFails() ? (errno = ENOMEM, nullptr) : __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
  using test_support::alloc_faults_detail::CLibraryFails;
  return CLibraryFails() ? (errno = ENOMEM, nullptr) : __real_realloc(p, size);
}
}

void* ReplacedNewAllocate(size_t size) {
  return test_support::alloc_faults_detail::Allocate(size);
}
