// Makes a chosen container allocation fail, to check that a container stays as it was.
//
//   ContainerAllocFault fault(0);  // the next allocation fails, later ones succeed
//   ContainerAllocFault fault(2);  // two succeed, the third fails
//   fault.FailAll();               // every allocation from now on fails
// The C library's functions are restored when the object goes out of scope.
#pragma once

#include <cstdlib>

#include "containeralloc.h"

class ContainerAllocFault {
 public:
  explicit ContainerAllocFault(int succeedBeforeFailure) {
    State() = {succeedBeforeFailure, false, 0};
    static constexpr cContainerAllocOps_t ops = {Malloc, Calloc, Realloc, Free};
    containerSetAllocOps(&ops);
  }
  ~ContainerAllocFault() { containerSetAllocOps(nullptr); }
  ContainerAllocFault(const ContainerAllocFault&) = delete;
  ContainerAllocFault& operator=(const ContainerAllocFault&) = delete;

  void FailAll() { State().failAll = true; }
  // Allocations attempted since the object was made, failed ones included.
  int Calls() const { return State().calls; }

 private:
  struct Counters {
    int countdown;
    bool failAll;
    int calls;
  };
  static Counters& State() {
    static Counters counters{};
    return counters;
  }
  static bool Fails() {
    Counters& s = State();
    ++s.calls;
    if (s.failAll) return true;
    if (s.countdown < 0) return false;
    return s.countdown-- == 0;
  }
  static void* Malloc(size_t bytes) { return Fails() ? nullptr : std::malloc(bytes); }
  static void* Calloc(size_t n, size_t bytes) { return Fails() ? nullptr : std::calloc(n, bytes); }
  static void* Realloc(void* p, size_t bytes) { return Fails() ? nullptr : std::realloc(p, bytes); }
  static void Free(void* p) { std::free(p); }
};
