#pragma once

// No thread can start while a NoThreadStarts lives: the stack that a new thread gets by default is
// made larger than any address space, so that pthread_create fails with EAGAIN, as it does where
// the address space or the threads the system allows run out. Threads that run already are left
// alone; those made with a stack size of their own are not held back.

#include <pthread.h>

#include <cstddef>

namespace test_support {

class NoThreadStarts {
 public:
  NoThreadStarts() {
    saved_ = pthread_getattr_default_np(&default_) == 0;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 62);
    active_ = saved_ && pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~NoThreadStarts() {
    if (active_) {
      pthread_setattr_default_np(&default_);
    }
    if (saved_) {
      pthread_attr_destroy(&default_);
    }
  }
  NoThreadStarts(const NoThreadStarts&) = delete;
  NoThreadStarts& operator=(const NoThreadStarts&) = delete;

  /// Whether threads are held back (the default could be changed).
  [[nodiscard]] bool Active() const { return active_; }

 private:
  pthread_attr_t default_{};
  bool saved_ = false;
  bool active_ = false;
};

}  // namespace test_support
