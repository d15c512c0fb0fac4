#include "lockedfilebuffer.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "mdf/mdflogstream.h"

namespace mdf::detail {

namespace {

int SystemOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t SystemPread(int fd, void* data, size_t size, off_t offset) {
  return ::pread(fd, data, size, offset);
}

ssize_t SystemPwrite(int fd, const void* data, size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

int SystemFtruncate(int fd, off_t size) {
  return ::ftruncate(fd, size);
}

int SystemFstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}

int SystemLock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // the whole file, however far it grows
#ifdef F_OFD_SETLK
  // Owned by the open file, not the process: a second writer in this
  // process is kept out as well, and closing another descriptor of the
  // file does not let it go.
  return ::fcntl(fd, F_OFD_SETLK, &whole);
#else
  return ::fcntl(fd, F_SETLK, &whole);
#endif
}

int SystemClose(int fd) {
  return ::close(fd);
}

void SystemPause(int milliseconds) {
  timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

constexpr FileCalls kSystemCalls{SystemOpen,  SystemPread, SystemPwrite, SystemFtruncate,
                                 SystemFstat, SystemLock,  SystemClose,  SystemPause};

std::atomic<const FileCalls*> used_calls{nullptr};

bool IsHeldElsewhere(int error) {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) {
    return true;
  }
#endif
  return error == EAGAIN || error == EACCES;
}

bool IsWithoutLocks(int error) {
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
  if (error == ENOTSUP) {
    return true;
  }
#endif
  return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

std::string SystemText(int error) {
  char text[256] = {};
  const char* said = ErrorText(error, text, sizeof(text));
  return said != nullptr ? said : "Unknown error";
}

constexpr int64_t kMaxOffset = std::numeric_limits<off_t>::max();
// Where off_t has 64 bits every offset fits; where it has 32, one beyond it
// would wrap in the call.
constexpr bool kNarrowOffsets = kMaxOffset < std::numeric_limits<int64_t>::max();

// Links followed to the file a link to a missing file names, as the system
// follows them.
constexpr int kMaxLinks = 40;

/// The path a symbolic link leads to, taken from the link's folder when it
/// is relative; false when path is no link.
bool LinkTarget(const std::string& path, std::string& target) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) {
      return false;
    }
    if (static_cast<size_t>(length) < text.size()) {
      target.assign(text.data(), static_cast<size_t>(length));
      break;
    }
    text.resize(text.size() * 2);
  }
  if (!target.empty() && target.front() != '/') {
    const size_t folder = path.rfind('/');
    if (folder != std::string::npos) {
      target = path.substr(0, folder + 1) + target;
    }
  }
  return true;
}

}  // namespace

const FileCalls& SystemFileCalls() {
  return kSystemCalls;
}

const FileCalls* UseFileCalls(const FileCalls* calls) {
  return used_calls.exchange(calls);
}

LockedFileBuffer::LockedFileBuffer() {
  const FileCalls* calls = used_calls.load();
  calls_ = calls != nullptr ? calls : &kSystemCalls;
}

LockedFileBuffer::~LockedFileBuffer() {
  Close();
}

void LockedFileBuffer::Fail(int error, const char* what) {
  // The first failure is the one to tell: later ones follow from it.
  if (error_ != 0) {
    return;
  }
  error_ = error != 0 ? error : EIO;
  failure_ = std::string(what) + ": " + SystemText(error_);
}

std::string LockedFileBuffer::Failure() const {
  return failure_.empty() ? SystemText(error_ != 0 ? error_ : EIO) : failure_;
}

bool LockedFileBuffer::Open(const std::string& path, OpenFor how) {
  Close();
  error_ = 0;
  failure_.clear();
  lock_failure_.clear();
  locked_ = false;
  locked_out_ = false;
  int flags = O_CLOEXEC;
  if (how == OpenFor::Reading) {
    flags |= O_RDONLY;
  } else {
    flags |= O_RDWR;
  }
  if (how == OpenFor::Creating) {
    flags |= O_CREAT;
  }
  int fd = -1;
  created_ = false;
  path_ = path;
  if (how == OpenFor::Creating) {
    fd = OpenToMake(flags);
  } else {
    do {
      fd = calls_->open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    const int error = errno;
    error_ = error != 0 ? error : EIO;
    failure_ = SystemText(error_);
    return false;
  }
  fd_ = fd;
  writable_ = how != OpenFor::Reading;
  if (writable_ && !TakeLock()) {
    const int error = error_;
    const std::string failure = failure_;
    // Whoever holds the lock opened the file made here: it is theirs now.
    if (created_ && !locked_out_) {
      ::unlink(path_.c_str());
    }
    Close();
    error_ = error;
    failure_ = failure;
    return false;
  }
  struct stat info {};
  if (calls_->fstat(fd_, &info) != 0) {
    const int error = errno != 0 ? errno : EIO;
    if (created_ && locked_) {
      ::unlink(path_.c_str());
    }
    Close();
    error_ = error;
    failure_ = "Failed to get the size of the file: " + SystemText(error);
    return false;
  }
  size_ = static_cast<int64_t>(info.st_size);
  base_ = 0;
  buffer_.resize(kBufferSize);
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  return true;
}

int LockedFileBuffer::OpenToMake(int flags) {
  // Made here, or found: a file made here and then failed is removed again,
  // one found is left as it was.
  for (int links = 0;; ++links) {
    int fd = -1;
    do {
      fd = calls_->open(path_.c_str(), flags | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      created_ = true;
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
    do {
      fd = calls_->open(path_.c_str(), flags & ~O_CREAT, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOENT) {
      return fd;
    }
    // There, and yet missing: a link to a file not there yet (whose file is
    // made, as any program that writes through the link makes it), or a
    // file removed in between (made anew).
    if (links >= kMaxLinks) {
      errno = ELOOP;
      return -1;
    }
    std::string target;
    if (LinkTarget(path_, target)) {
      path_ = std::move(target);
    }
  }
}

bool LockedFileBuffer::TakeLock() {
  // Taken before anything is read or cut: a second writer must neither act
  // on what it read before the first one changed the file, nor cut the
  // file the first one is writing.
  for (int attempt = 1;; ++attempt) {
    if (calls_->lock(fd_) == 0) {
      locked_ = true;
      return true;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (IsWithoutLocks(error)) {
      // A file system without locks is still written: being unable to keep
      // another writer out is said, not refused.
      lock_failure_ = SystemText(error);
      return true;
    }
    if (!IsHeldElsewhere(error)) {
      error_ = error != 0 ? error : EIO;
      failure_ = "Failed to lock the file: " + SystemText(error_);
      return false;
    }
    if (attempt >= kLockAttempts) {
      locked_out_ = true;
      error_ = error;
      failure_ = "The file is locked by another writer (waited " +
                 std::to_string((kLockAttempts - 1) * kLockPauseMs / 1000) + " s)";
      return false;
    }
    calls_->pause(kLockPauseMs);
  }
}

bool LockedFileBuffer::Close() {
  if (fd_ < 0) {
    return true;
  }
  // An error of an earlier write was reported by that write (whose bytes
  // were dropped then): the close fails for its own only.
  const int error_before = error_;
  error_ = 0;
  bool ok = Flush();
  // Linux frees the descriptor also when close is interrupted: it is not
  // closed again, and an interruption is no failure of the data.
  if (calls_->close(fd_) != 0 && errno != EINTR) {
    Fail(errno, "Failed to close the file");
    ok = false;
  }
  fd_ = -1;
  writable_ = false;
  locked_ = false;
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  if (ok) {
    error_ = error_before;
  }
  return ok;
}

bool LockedFileBuffer::Truncate(int64_t size) {
  if (fd_ < 0 || size < 0) {
    return false;
  }
  EndReading();
  // Buffered bytes beyond the cut would only be cut again; those before it
  // belong to the file.
  error_ = 0;
  if (!Flush()) {
    return false;
  }
  int result = 0;
  do {
    result = calls_->ftruncate(fd_, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    Fail(errno, "Failed to cut the file");
    return false;
  }
  size_ = size;
  return true;
}

int64_t LockedFileBuffer::Position() const {
  if (gptr() != nullptr) {
    return base_ + (gptr() - eback());
  }
  if (pbase() != nullptr) {
    return base_ + (pptr() - pbase());
  }
  return base_;
}

void LockedFileBuffer::EndReading() {
  if (eback() != nullptr) {
    base_ += gptr() - eback();
    setg(nullptr, nullptr, nullptr);
  }
}

bool LockedFileBuffer::WriteAt(const char* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = calls_->pwrite(fd_, data + done, size - done,
                                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      // The bytes before reached the file; the rest is dropped, never sent
      // again: what comes next works from where they ended.
      Fail(put < 0 ? errno : ENOSPC, "Failed to write the file");
      size_ = std::max(size_, offset + static_cast<int64_t>(done));
      return false;
    }
    done += static_cast<size_t>(put);
  }
  size_ = std::max(size_, offset + static_cast<int64_t>(size));
  return true;
}

bool LockedFileBuffer::Flush() {
  if (pbase() == nullptr) {
    return error_ == 0;
  }
  const auto count = static_cast<size_t>(pptr() - pbase());
  const int64_t offset = base_;
  base_ += static_cast<int64_t>(count);
  setp(nullptr, nullptr);
  if (count == 0) {
    return error_ == 0;
  }
  return WriteAt(buffer_.data(), count, offset);
}

LockedFileBuffer::pos_type LockedFileBuffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode /*which*/) {
  const pos_type failed(off_type(-1));
  if (fd_ < 0) {
    return failed;
  }
  const int64_t position = Position();
  int64_t origin = position;
  if (dir == std::ios_base::beg) {
    origin = 0;
  } else if (dir == std::ios_base::end) {
    // Buffered bytes may reach beyond what the file holds.
    origin = size_;
    if (pbase() != nullptr) {
      origin = std::max(origin, base_ + (pptr() - pbase()));
    }
  }
  const int64_t target = origin + static_cast<int64_t>(offset);
  if (target < 0) {
    return failed;
  }
  if constexpr (kNarrowOffsets) {
    if (target > kMaxOffset) {
      return failed;
    }
  }
  if (target == position) {
    return pos_type(static_cast<off_type>(target));  // a tell: nothing moves
  }
  if (eback() != nullptr && target >= base_ && target <= base_ + (egptr() - eback())) {
    setg(eback(), eback() + (target - base_), egptr());
    return pos_type(static_cast<off_type>(target));
  }
  EndReading();
  if (!Flush()) {
    return failed;
  }
  base_ = target;
  return pos_type(static_cast<off_type>(target));
}

LockedFileBuffer::pos_type LockedFileBuffer::seekpos(pos_type position,
                                                     std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streamsize LockedFileBuffer::xsputn(const char* src, std::streamsize count) {
  if (fd_ < 0 || !writable_ || error_ != 0 || count <= 0) {
    return 0;
  }
  EndReading();
  if (pbase() == nullptr) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  auto left = static_cast<size_t>(count);
  const auto room = static_cast<size_t>(epptr() - pptr());
  if (left <= room) {
    std::memcpy(pptr(), src, left);
    pbump(static_cast<int>(left));
    return count;
  }
  // More than fits: what is buffered goes first, then the bytes themselves
  // when they would fill the buffer anyway.
  const int64_t at = Position();
  if (!Flush()) {
    return 0;
  }
  if (left >= buffer_.size()) {
    if (!WriteAt(src, left, at)) {
      base_ = at + static_cast<int64_t>(left);
      return 0;
    }
    base_ = at + static_cast<int64_t>(left);
    return count;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  std::memcpy(pptr(), src, left);
  pbump(static_cast<int>(left));
  return count;
}

LockedFileBuffer::int_type LockedFileBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return Flush() ? traits_type::not_eof(c) : traits_type::eof();
  }
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

LockedFileBuffer::int_type LockedFileBuffer::underflow() {
  if (fd_ < 0) {
    return traits_type::eof();
  }
  if (gptr() != nullptr && gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  EndReading();
  // Bytes written before are read back from the file.
  if (!Flush()) {
    return traits_type::eof();
  }
  ssize_t got = 0;
  do {
    got = calls_->pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(base_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Not the end of the file: what is read next, and what is written from
    // it, would be wrong. It sticks like a failed write.
    Fail(errno, "Failed to read the file");
    return traits_type::eof();
  }
  if (got == 0) {
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

int LockedFileBuffer::sync() {
  if (fd_ < 0) {
    return 0;
  }
  EndReading();
  return Flush() ? 0 : -1;
}

}  // namespace mdf::detail
