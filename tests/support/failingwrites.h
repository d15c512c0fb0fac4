#pragma once

// Fails the file writes of the process on purpose, as a failing disk does: the
// calls through which std::filebuf and std::filesystem::resize_file change a
// file (write, writev, truncate) are defined here, in front of the C
// library's, and pass to the kernel unless a FailingWrites lives. While one
// lives, they are counted (writes to standard input, output and error aside),
// and the nth fails: with a one-time error (EIO), or as a disk that is full
// from then on (ENOSPC for every write that would grow a file, after the part
// that still fits in it). A program includes this header in one source file
// only; it must be the program's own, since every test in it writes through
// these functions.
//
//   test_support::FailingWrites faults(12, EIO);  // the 12th call fails
//   ... write ...;
//   faults.Calls(), faults.Failed()

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace test_support {

class FailingWrites {
 public:
  /// Counts the calls; the nth (from 1; 0 for none) fails with error. With
  /// ENOSPC the disk stays full: every later call that would grow a file
  /// fails as well. With room, the disk is full for every file from that size
  /// on (ENOSPC).
  FailingWrites(uint64_t nth, int error, uint64_t room = 0) {
    State& state = Current();
    state.calls = 0;
    state.nth = nth;
    state.room = room;
    state.error = error;
    state.failed = false;
    state.truncate_failed = false;
    state.full = false;
    state.armed = true;
  }
  ~FailingWrites() { Current().armed = false; }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

  [[nodiscard]] uint64_t Calls() const { return Current().calls; }
  /// Whether a call was failed.
  [[nodiscard]] bool Failed() const { return Current().failed; }
  /// Whether the failed call was the one that cuts a file back.
  [[nodiscard]] bool TruncateFailed() const { return Current().truncate_failed; }

  /// What a call is to do: pass, fail, or (on a full disk) write at most
  /// room bytes and fail the rest.
  struct Verdict {
    bool fail = false;
    int64_t room = -1;  ///< bytes that still fit; -1 for all
  };
  static Verdict Judge(int fd, uint64_t bytes, bool truncate) {
    State& state = Current();
    if (!state.armed || (!truncate && fd <= 2)) {
      return {};
    }
    const uint64_t call = ++state.calls;
    if (call == state.nth) {
      if (state.error != ENOSPC) {
        state.failed = true;
        state.truncate_failed = truncate;
        return {true, 0};
      }
      state.full = true;
    }
    if ((!state.full && state.room == 0) || truncate) {
      return {};  // a cut needs no room
    }
    struct stat info {};
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (fstat(fd, &info) != 0 || at < 0) {
      return {};
    }
    const int64_t limit =
        state.full ? static_cast<int64_t>(info.st_size) : static_cast<int64_t>(state.room);
    const int64_t room = std::max<int64_t>(0, limit - at);
    if (static_cast<uint64_t>(room) >= bytes) {
      return {};
    }
    state.failed = true;
    return {room == 0, room};
  }
  static int Error() { return Current().room > 0 ? ENOSPC : Current().error; }

 private:
  struct State {
    std::atomic<bool> armed = false;
    std::atomic<uint64_t> calls = 0;
    uint64_t nth = 0;
    int error = 0;
    uint64_t room = 0;
    std::atomic<bool> failed = false;
    std::atomic<bool> truncate_failed = false;
    std::atomic<bool> full = false;
  };
  static State& Current() {
    static State state;
    return state;
  }
};

}  // namespace test_support

// The calls themselves go to the kernel directly: the next definition in line
// may be a sanitizer's, which would come back here.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  const auto verdict = test_support::FailingWrites::Judge(fd, size, false);
  if (verdict.fail) {
    errno = test_support::FailingWrites::Error();
    return -1;
  }
  const size_t now = verdict.room < 0 ? size : static_cast<size_t>(verdict.room);
  return syscall(SYS_write, fd, data, now);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
  uint64_t bytes = 0;
  for (int index = 0; index < count; ++index) {
    bytes += parts[index].iov_len;
  }
  const auto verdict = test_support::FailingWrites::Judge(fd, bytes, false);
  if (verdict.fail) {
    errno = test_support::FailingWrites::Error();
    return -1;
  }
  if (verdict.room < 0) {
    return syscall(SYS_writev, fd, parts, count);
  }
  // What fits of the parts, in order.
  std::vector<iovec> fitting;
  auto room = static_cast<uint64_t>(verdict.room);
  for (int index = 0; index < count && room > 0; ++index) {
    const size_t now = std::min<uint64_t>(room, parts[index].iov_len);
    fitting.push_back({parts[index].iov_base, now});
    room -= now;
  }
  return syscall(SYS_writev, fd, fitting.data(), static_cast<int>(fitting.size()));
}

extern "C" int truncate(const char* path, off_t size) {
  if (test_support::FailingWrites::Judge(-1, 0, true).fail) {
    errno = test_support::FailingWrites::Error();
    return -1;
  }
  return static_cast<int>(syscall(SYS_truncate, path, size));
}
