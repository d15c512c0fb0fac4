#pragma once

#include <mutex>

namespace mdf::detail {

/// Releases a held lock for its lifetime and takes it back when it goes, also
/// when an exception leaves the scope: the writers' file output runs without
/// the queue lock, and whoever handed the lock in gets it back held.
class Unlocked {
 public:
  explicit Unlocked(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
  ~Unlocked() { lock_.lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  std::unique_lock<std::mutex>& lock_;
};

}  // namespace mdf::detail
