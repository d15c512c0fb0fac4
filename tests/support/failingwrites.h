#pragma once

// Fails the file calls of the process on purpose, as a failing or full disk
// or a killed process makes them fail. The C library's file calls (open,
// read, write, seek, sync, cut, lock and close, in their plain, positioned,
// vectored and 64-bit forms, and the stdio open and close that std::filebuf
// goes through) are defined here, in front of the C library's, and pass to
// the kernel. While a FailingWrites lives, the calls on the file it watches
// (the descriptors opened on a path that starts with its prefix) are counted,
// and the nth is failed by the chosen model:
//
//   FailOnce       the nth call fails with the error and does nothing;
//   DiskFull       from the nth write or cut on, every write that would grow
//                  a file writes what still fits and fails with ENOSPC;
//   ShortThenFail  the nth write writes part of its bytes, the call after it
//                  (of any kind) fails once with EIO, later calls succeed;
//   Kill           nothing fails; before every write or cut, the file is
//                  copied as it stands: each copy is the file a process
//                  killed at that call leaves behind.
//
// Only writes and cuts change a file: a disk that fills up, or a process
// that ends, at any other call leaves what it leaves at the next of those.
// A killed process leaves nothing but the file's bytes, which the copies
// hold exactly; taking them in one write spares a process per kill.
//
// EINTR is never made up: a call interrupted and retried is no failure, and
// a real one passes to the caller as the kernel gives it.
//
// A program includes this header in one source file only; it must be the
// program's own, since every test in it goes through these functions. Calls
// on other files (the sanitizers' runtimes make some) pass without a lock or
// an allocation; all reach the kernel through syscall(), since the next
// definition in line may be a sanitizer's that would come back here.
//
//   test_support::FailingWrites faults(path, FaultModel::FailOnce, 12, EIO);
//   ... write ...;
//   faults.Calls(), faults.Failed(), faults.Kills()

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

enum class FaultModel { FailOnce, DiskFull, ShortThenFail, Kill };

/// The file as a process killed at a call leaves it.
struct KilledFile {
  std::vector<uint8_t> bytes;
  bool exists = false;
  bool measuring = false;  ///< the configuration was written (MarkMeasuring) before
};

class FailingWrites {
 public:
  /// Watches the files whose paths start with prefix (the file under test,
  /// which Kill copies); the nth of their calls (from 1; 0 for none) fails by
  /// the model. With room, the disk is full
  /// for every watched file from that size on (ENOSPC), whatever the model.
  FailingWrites(const std::string& prefix, FaultModel model, uint64_t nth, int error = EIO,
                uint64_t room = 0) {
    State& state = Current();
    state.armed = false;
    const size_t length = std::min(prefix.size(), sizeof(state.prefix) - 1);
    std::memcpy(state.prefix, prefix.data(), length);
    state.prefix[length] = '\0';
    state.prefix_length = length;
    state.model = model;
    state.nth = nth;
    state.error = error;
    state.room = room;
    state.calls = 0;
    state.writes = 0;
    state.changes = 0;
    state.failed = false;
    state.failed_call.store("");
    state.failed_at = 0;
    state.truncate_failed = false;
    state.full = false;
    state.fail_next = false;
    state.measuring = false;
    {
      const std::lock_guard<std::mutex> lock(state.kills_lock);
      state.kills.clear();
    }
    WatchOpenFiles(state);
    state.armed = true;
  }
  ~FailingWrites() { Current().armed = false; }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

  /// Calls made on the watched files, and those of them that write.
  [[nodiscard]] uint64_t Calls() const { return Current().calls; }
  [[nodiscard]] uint64_t Writes() const { return Current().writes; }
  [[nodiscard]] uint64_t Changes() const { return Current().changes; }
  /// Kill: the file as a kill at each write or cut leaves it, in order.
  [[nodiscard]] std::vector<KilledFile> Kills() const {
    const std::lock_guard<std::mutex> lock(Current().kills_lock);
    return Current().kills;
  }
  /// Marks the files a kill leaves from now on as holding the configuration.
  void MarkMeasuring() { Current().measuring = true; }
  /// Whether a call was failed (or cut short).
  [[nodiscard]] bool Failed() const { return Current().failed; }
  /// The kind of the first call failed or cut short ("" for none), and its
  /// number among the watched calls.
  [[nodiscard]] const char* FailedCall() const { return Current().failed_call.load(); }
  [[nodiscard]] uint64_t FailedAt() const { return Current().failed_at; }
  /// Whether a failed call was one that cuts a file back.
  [[nodiscard]] bool TruncateFailed() const { return Current().truncate_failed; }

  enum class Kind { Open, Read, Write, Seek, Sync, Truncate, Lock, Close };

  /// What a call is to do: pass, fail with an error, or write at most room
  /// bytes.
  struct Verdict {
    int error = 0;      ///< fail with this error
    int64_t room = -1;  ///< bytes that may be written; -1 for all
  };

  /// Judges a call on a watched file; at is where a write goes (-1: the
  /// descriptor's position).
  static Verdict Judge(Kind kind, int fd, uint64_t bytes = 0, int64_t at = -1) {
    State& state = Current();
    if (!state.armed) {
      return {};
    }
    const uint64_t call = ++state.calls;
    const bool write = kind == Kind::Write;
    const uint64_t nth_write = write ? ++state.writes : 0;
    const uint64_t nth_change = write || kind == Kind::Truncate ? ++state.changes : 0;
    if (state.fail_next.exchange(false)) {
      return Fail(kind, EIO);
    }
    switch (state.model) {
      case FaultModel::Kill:
        if (nth_change > 0) {
          KeepKilledFile(state);
        }
        break;
      case FaultModel::FailOnce:
        if (call == state.nth) {
          return Fail(kind, state.error);
        }
        break;
      case FaultModel::DiskFull:
        if (nth_change == state.nth) {
          state.full = true;
        }
        break;
      case FaultModel::ShortThenFail:
        if (write && nth_write == state.nth) {
          if (bytes < 2) {
            return Fail(kind, EIO);  // a byte is written whole or not at all
          }
          Note(kind, "short ");
          state.fail_next = true;
          return {0, static_cast<int64_t>(bytes / 2)};
        }
        break;
    }
    if (!write || (!state.full && state.room == 0)) {
      return {};
    }
    // A full disk: what grows the file beyond its size (or the room) fails.
    struct stat info {};
    if (at < 0) {
      at = static_cast<int64_t>(syscall(SYS_lseek, fd, 0, SEEK_CUR));
    }
    if (fstat(fd, &info) != 0 || at < 0) {
      return {};
    }
    const int64_t limit =
        state.full ? static_cast<int64_t>(info.st_size) : static_cast<int64_t>(state.room);
    const int64_t room = std::max<int64_t>(0, limit - at);
    if (static_cast<uint64_t>(room) >= bytes) {
      return {};
    }
    Note(kind, room == 0 ? "" : "short ");
    return {room == 0 ? ENOSPC : 0, room};
  }

  /// Whether a path is watched; only while armed.
  static bool Watches(const char* path) {
    const State& state = Current();
    return state.armed && path != nullptr && state.prefix_length > 0 &&
           std::strncmp(path, state.prefix, state.prefix_length) == 0;
  }
  /// Whether a descriptor is one of a watched file.
  static bool Watches(int fd) {
    return fd >= 0 && fd < kMaxFd && Current().watched[fd].load() && Current().armed;
  }
  static void Watch(int fd, bool watched) {
    if (fd >= 0 && fd < kMaxFd) {
      Current().watched[fd] = watched;
    }
  }

 private:
  static constexpr int kMaxFd = 4096;

  struct State;

  /// Watches the descriptors open on a watched file already, and no others.
  static void WatchOpenFiles(State& state) {
    for (auto& watched : state.watched) {
      watched = false;
    }
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
      return;
    }
    char target[sizeof(state.prefix)];
    while (const dirent* entry = readdir(folder)) {
      const int fd = std::atoi(entry->d_name);
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
      if (fd <= 2 || fd >= kMaxFd || length <= 0) {
        continue;
      }
      target[length] = '\0';
      state.watched[fd] =
          state.prefix_length > 0 && std::strncmp(target, state.prefix, state.prefix_length) == 0;
    }
    closedir(folder);
  }

  static const char* Name(Kind kind, bool short_call) {
    static const char* const kNames[] = {"open", "read",     "write", "seek",
                                         "sync", "truncate", "lock",  "close"};
    return short_call ? "short write" : kNames[static_cast<int>(kind)];
  }
  /// Marks the run failed; the first failed call is kept.
  static void Note(Kind kind, const char* how) {
    State& state = Current();
    if (!state.failed.exchange(true)) {
      state.failed_call.store(Name(kind, *how != '\0'));
      state.failed_at = state.calls.load();
    }
  }

  /// Copies the watched file as it stands, through the kernel directly.
  static void KeepKilledFile(State& state) {
    KilledFile killed;
    killed.measuring = state.measuring;
    const auto fd =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, state.prefix, O_RDONLY | O_CLOEXEC));
    if (fd >= 0) {
      killed.exists = true;
      uint8_t chunk[1 << 16];
      for (;;) {
        const long got = syscall(SYS_read, fd, chunk, sizeof(chunk));
        if (got <= 0) {
          break;
        }
        killed.bytes.insert(killed.bytes.end(), chunk, chunk + got);
      }
      syscall(SYS_close, fd);
    }
    const std::lock_guard<std::mutex> lock(state.kills_lock);
    state.kills.push_back(std::move(killed));
  }

  static Verdict Fail(Kind kind, int error) {
    State& state = Current();
    Note(kind, "");
    if (kind == Kind::Truncate) {
      state.truncate_failed = true;
    }
    return {error, 0};
  }

  struct State {
    std::atomic<bool> armed = false;
    char prefix[4096] = {};
    size_t prefix_length = 0;
    FaultModel model = FaultModel::FailOnce;
    uint64_t nth = 0;
    int error = 0;
    uint64_t room = 0;
    std::atomic<uint64_t> calls = 0;
    std::atomic<uint64_t> writes = 0;
    std::atomic<uint64_t> changes = 0;
    std::atomic<bool> failed = false;
    std::atomic<const char*> failed_call = "";
    std::atomic<uint64_t> failed_at = 0;
    std::atomic<bool> truncate_failed = false;
    std::atomic<bool> full = false;
    std::atomic<bool> fail_next = false;
    std::atomic<bool> measuring = false;
    std::mutex kills_lock;
    std::vector<KilledFile> kills;
    std::atomic<bool> watched[kMaxFd] = {};
  };
  static State& Current() {
    static State state;
    return state;
  }
};

namespace failing_writes_detail {

using Kind = FailingWrites::Kind;

/// The verdict on a call of a descriptor; a pass for descriptors not watched.
inline FailingWrites::Verdict JudgeFd(Kind kind, int fd, uint64_t bytes = 0, int64_t at = -1) {
  if (!FailingWrites::Watches(fd)) {
    return {};
  }
  return FailingWrites::Judge(kind, fd, bytes, at);
}

inline long Refuse(int error) {
  errno = error;
  return -1;
}

inline uint64_t TotalBytes(const iovec* parts, int count) {
  uint64_t bytes = 0;
  for (int index = 0; index < count; ++index) {
    bytes += parts[index].iov_len;
  }
  return bytes;
}

/// The parts of a vectored write cut to room bytes, in order; returns their
/// count. Writes more than kMaxParts parts only as far as these reach.
constexpr int kMaxParts = 64;
inline int FitParts(const iovec* parts, int count, uint64_t room, iovec* fitting) {
  int fitted = 0;
  for (int index = 0; index < count && index < kMaxParts && room > 0; ++index) {
    const size_t now = static_cast<size_t>(std::min<uint64_t>(room, parts[index].iov_len));
    fitting[fitted++] = {parts[index].iov_base, now};
    room -= now;
  }
  return fitted;
}

inline int OpenAt(int dir, const char* path, int flags, mode_t mode) {
  const bool watched = FailingWrites::Watches(path);
  if (watched) {
    const auto verdict = FailingWrites::Judge(Kind::Open, -1);
    if (verdict.error != 0) {
      return static_cast<int>(Refuse(verdict.error));
    }
  }
  const int fd = static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
  if (fd >= 0) {
    FailingWrites::Watch(fd, watched);
  }
  return fd;
}

inline mode_t ModeArgument(int flags, va_list arguments) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(arguments, int));
  }
  return 0;
}

inline long Fcntl(int fd, int command, long argument) {
  if (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
      command == F_OFD_SETLKW) {
    // Taking a lock counts; letting go of one cannot fail in a way that
    // matters, as closing lets go of it anyway.
    const auto* lock = reinterpret_cast<const struct flock*>(argument);
    if (lock != nullptr && lock->l_type != F_UNLCK) {
      const auto verdict = JudgeFd(Kind::Lock, fd);
      if (verdict.error != 0) {
        return Refuse(verdict.error);
      }
    }
  }
  const long result = syscall(SYS_fcntl, fd, command, argument);
  if (result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) {
    FailingWrites::Watch(static_cast<int>(result), FailingWrites::Watches(fd));
  }
  return result;
}

template <typename Real>
Real NextFunction(const char* name) {
  return reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
}

}  // namespace failing_writes_detail

}  // namespace test_support

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = test_support::failing_writes_detail::ModeArgument(flags, arguments);
  va_end(arguments);
  return test_support::failing_writes_detail::OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = test_support::failing_writes_detail::ModeArgument(flags, arguments);
  va_end(arguments);
  return test_support::failing_writes_detail::OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = test_support::failing_writes_detail::ModeArgument(flags, arguments);
  va_end(arguments);
  return test_support::failing_writes_detail::OpenAt(dir, path, flags, mode);
}

// std::filebuf opens and closes through stdio, whose own calls do not come
// here: the stream is watched from its descriptor on.
FILE* fopen(const char* path, const char* mode) {
  using namespace test_support;
  if (FailingWrites::Watches(path)) {
    const auto verdict = FailingWrites::Judge(FailingWrites::Kind::Open, -1);
    if (verdict.error != 0) {
      errno = verdict.error;
      return nullptr;
    }
  }
  using Fopen = FILE* (*)(const char*, const char*);
  static const auto real = failing_writes_detail::NextFunction<Fopen>("fopen");
  FILE* file = real(path, mode);
  if (file != nullptr) {
    FailingWrites::Watch(fileno(file), FailingWrites::Watches(path));
  }
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  return fopen(path, mode);
}

int fclose(FILE* file) {
  using namespace test_support;
  const int fd = file != nullptr ? fileno(file) : -1;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Close, fd);
  FailingWrites::Watch(fd, false);
  using Fclose = int (*)(FILE*);
  static const auto real = failing_writes_detail::NextFunction<Fclose>("fclose");
  const int result = real(file);
  if (verdict.error != 0) {
    errno = verdict.error;  // the stream is gone all the same, as with close
    return EOF;
  }
  return result;
}

int close(int fd) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Close, fd);
  FailingWrites::Watch(fd, false);
  const auto result = static_cast<int>(syscall(SYS_close, fd));
  if (verdict.error != 0) {
    // Linux lets go of the descriptor even when close reports an error.
    return static_cast<int>(failing_writes_detail::Refuse(verdict.error));
  }
  return result;
}

ssize_t read(int fd, void* data, size_t size) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Read, fd);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  return syscall(SYS_read, fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t at) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Read, fd);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  return syscall(SYS_pread64, fd, data, size, at);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t at) {
  return pread(fd, data, size, static_cast<off_t>(at));
}

ssize_t write(int fd, const void* data, size_t size) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Write, fd, size);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  const size_t now = verdict.room < 0 ? size : static_cast<size_t>(verdict.room);
  return syscall(SYS_write, fd, data, now);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Write, fd, size, at);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  const size_t now = verdict.room < 0 ? size : static_cast<size_t>(verdict.room);
  return syscall(SYS_pwrite64, fd, data, now, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  return pwrite(fd, data, size, static_cast<off_t>(at));
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  using namespace test_support;
  const uint64_t bytes = failing_writes_detail::TotalBytes(parts, count);
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Write, fd, bytes);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  if (verdict.room < 0) {
    return syscall(SYS_writev, fd, parts, count);
  }
  iovec fitting[failing_writes_detail::kMaxParts];
  const int fitted =
      failing_writes_detail::FitParts(parts, count, static_cast<uint64_t>(verdict.room), fitting);
  return syscall(SYS_writev, fd, fitting, fitted);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t at) {
  using namespace test_support;
  const uint64_t bytes = failing_writes_detail::TotalBytes(parts, count);
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Write, fd, bytes, at);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  // On 64-bit systems the kernel takes the whole offset in its low word.
  if (verdict.room < 0) {
    return syscall(SYS_pwritev, fd, parts, count, at, 0);
  }
  iovec fitting[failing_writes_detail::kMaxParts];
  const int fitted =
      failing_writes_detail::FitParts(parts, count, static_cast<uint64_t>(verdict.room), fitting);
  return syscall(SYS_pwritev, fd, fitting, fitted, at, 0);
}

ssize_t pwritev64(int fd, const struct iovec* parts, int count, off64_t at) {
  return pwritev(fd, parts, count, static_cast<off_t>(at));
}

off_t lseek(int fd, off_t at, int whence) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Seek, fd);
  if (verdict.error != 0) {
    return failing_writes_detail::Refuse(verdict.error);
  }
  return syscall(SYS_lseek, fd, at, whence);
}

off64_t lseek64(int fd, off64_t at, int whence) {
  return lseek(fd, static_cast<off_t>(at), whence);
}

int ftruncate(int fd, off_t size) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Truncate, fd);
  if (verdict.error != 0) {
    return static_cast<int>(failing_writes_detail::Refuse(verdict.error));
  }
  return static_cast<int>(syscall(SYS_ftruncate, fd, size));
}

int ftruncate64(int fd, off64_t size) {
  return ftruncate(fd, static_cast<off_t>(size));
}

int truncate(const char* path, off_t size) {
  using namespace test_support;
  if (FailingWrites::Watches(path)) {
    const auto verdict = FailingWrites::Judge(FailingWrites::Kind::Truncate, -1);
    if (verdict.error != 0) {
      return static_cast<int>(failing_writes_detail::Refuse(verdict.error));
    }
  }
  return static_cast<int>(syscall(SYS_truncate, path, size));
}

int truncate64(const char* path, off64_t size) {
  return truncate(path, static_cast<off_t>(size));
}

int fsync(int fd) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Sync, fd);
  if (verdict.error != 0) {
    return static_cast<int>(failing_writes_detail::Refuse(verdict.error));
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

int fdatasync(int fd) {
  using namespace test_support;
  const auto verdict = failing_writes_detail::JudgeFd(FailingWrites::Kind::Sync, fd);
  if (verdict.error != 0) {
    return static_cast<int>(failing_writes_detail::Refuse(verdict.error));
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  return static_cast<int>(test_support::failing_writes_detail::Fcntl(fd, command, argument));
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  return static_cast<int>(test_support::failing_writes_detail::Fcntl(fd, command, argument));
}

}  // extern "C"
