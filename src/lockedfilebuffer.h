#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf::detail {

/// The system calls a LockedFileBuffer makes, one table for all of them, so
/// that a test can put partial writes, failures and a lock held elsewhere in
/// their way. The default table calls the C library.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t size);
  int (*fstat)(int fd, struct stat* info);
  /// Takes the exclusive lock of the open file without waiting: 0, or -1 and
  /// errno (EAGAIN or EACCES while another writer holds it).
  int (*lock)(int fd);
  int (*close)(int fd);
  /// Waits between two attempts at the lock.
  void (*pause)(int milliseconds);
};

/// The C library's calls; the lock is an open-file-description lock where
/// the system has them, so that two writers in one process exclude each other.
const FileCalls& SystemFileCalls();
/// Makes calls the table of every LockedFileBuffer opened from now on (null
/// for the system's); returns the table used so far. For tests.
const FileCalls* UseFileCalls(const FileCalls* calls);

/// A stream buffer over one file descriptor through which the writers write
/// their files. Bytes go to the file at explicit offsets (pwrite), so the
/// buffer knows at every moment which bytes reached the file: a short write
/// is retried for the rest, and a failed one is recorded (sticky until
/// ClearError) and its unwritten rest dropped, never sent again by a later
/// seek, sync or close. While an error sticks, writes are refused. Reads
/// (pread) see what is on disk, after the bytes written before them.
///
/// Opened for writing, the file is locked against other writers until it is
/// closed; a lock held elsewhere is waited for, then the open fails with
/// "The file is locked by another writer". Readers are not locked out.
class LockedFileBuffer : public std::streambuf {
 public:
  enum class OpenFor : uint8_t {
    Reading,   ///< read only, no lock
    Update,    ///< an existing file, read and written, locked
    Creating,  ///< made when missing (removed again when the open then
               ///< fails), never truncated here, locked
  };
  /// Attempts at a lock held elsewhere, kLockPauseMs apart.
  static constexpr int kLockAttempts = 51;
  static constexpr int kLockPauseMs = 100;

  LockedFileBuffer();
  ~LockedFileBuffer() override;
  LockedFileBuffer(const LockedFileBuffer&) = delete;
  LockedFileBuffer& operator=(const LockedFileBuffer&) = delete;

  /// Closes a file still open first. False with Failure() telling why.
  bool Open(const std::string& path, OpenFor how);
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] bool IsWritable() const { return writable_; }
  /// Whether the lock is held; a file system without locks is written
  /// unlocked (LockFailure() tells why).
  [[nodiscard]] bool IsLocked() const { return locked_; }
  [[nodiscard]] const std::string& LockFailure() const { return lock_failure_; }
  /// The last Open failed because another writer held the lock.
  [[nodiscard]] bool IsLockedOut() const { return locked_out_; }
  /// The last Open made the file (OpenFor::Creating on a missing file).
  [[nodiscard]] bool IsCreated() const { return created_; }
  /// The file the last Open opened: the path it was given, or, through a
  /// link to a file not there yet, the file it made.
  [[nodiscard]] const std::string& Path() const { return path_; }
  /// Writes what is buffered and closes the file, which lets the lock go.
  /// False when that write or the close failed (Failure() tells why); the
  /// file is closed either way.
  bool Close();
  /// Cuts the file to size. The error of an earlier write is forgotten
  /// first: a cut is how a failed write is taken back.
  bool Truncate(int64_t size);

  /// The errno of the first failed call since the last ClearError; 0 for none.
  [[nodiscard]] int Error() const { return error_; }
  /// Why the last failure happened, in the system's words.
  [[nodiscard]] std::string Failure() const;
  void ClearError() { error_ = 0; }
  /// The size of the file as far as the bytes written reached it, buffered
  /// bytes not counted.
  [[nodiscard]] int64_t SizeOnDisk() const { return size_; }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  std::streamsize xsputn(const char* src, std::streamsize count) override;
  int_type overflow(int_type c) override;
  int_type underflow() override;
  int sync() override;

 private:
  static constexpr size_t kBufferSize = size_t{64} << 10;

  /// The stream's position: the buffer's file offset and how far into it.
  [[nodiscard]] int64_t Position() const;
  /// Writes the buffered bytes; false when they did not all reach the file.
  bool Flush();
  /// Leaves the get area, keeping the position, so that bytes can be put.
  void EndReading();
  /// pwrite until every byte is written; false on a failure, recorded.
  bool WriteAt(const char* data, size_t size, int64_t offset);
  void Fail(int error, const char* what);
  bool TakeLock();
  /// Opens path_ for OpenFor::Creating: makes the file, or opens the one
  /// found; through a link to a missing file it makes the link's file, and
  /// path_ becomes its path. The descriptor, or -1 with errno.
  int OpenToMake(int flags);

  const FileCalls* calls_;
  int fd_ = -1;
  bool writable_ = false;
  bool locked_ = false;
  bool locked_out_ = false;
  bool created_ = false;
  std::string path_;
  std::string lock_failure_;
  std::vector<char> buffer_;
  int64_t base_ = 0;  ///< file offset of the buffer's first byte
  int64_t size_ = 0;  ///< bytes known to be in the file
  int error_ = 0;
  std::string failure_;
};

/// Opens the buffer on the named file; a failure is logged with its reason
/// ("Failed to open the file. Error: … , File: …"), and so is a file written
/// without a lock. Defined with the other OpenMdfFile.
bool OpenMdfFile(LockedFileBuffer& buffer, const std::string& filename,
                 LockedFileBuffer::OpenFor how);

}  // namespace mdf::detail
