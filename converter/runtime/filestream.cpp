#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "stream.h"

namespace {

enum : uint8_t { kLastOpNone = 0, kLastOpRead = 1, kLastOpWrite = 2 };

cFileStream_t* asFile(cStream_t* s) {
  return reinterpret_cast<cFileStream_t*>(s);
}

// stdio needs a positioning call between a write and a following read (and
// back) on the same file; the cached position may otherwise skip it.
void switchDirection(cFileStream_t* f, uint8_t op) {
  if (f->lastOp != kLastOpNone && f->lastOp != op) fseeko(f->file, 0, SEEK_CUR);
  f->lastOp = op;
}

int64_t fileRead(cStream_t* s, void* buf, uint64_t n) {
  cFileStream_t* f = asFile(s);
  switchDirection(f, kLastOpRead);
  const auto got = int64_t(fread(buf, 1, n, f->file));
  if (got > 0) f->position += got;
  return got;
}

int64_t fileWrite(cStream_t* s, const void* buf, uint64_t n) {
  cFileStream_t* f = asFile(s);
  switchDirection(f, kLastOpWrite);
  const auto put = int64_t(fwrite(buf, 1, n, f->file));
  if (put > 0) f->position += put;
  return put;
}

int64_t fileTell(cStream_t* s) {
  return int64_t(ftello(asFile(s)->file));
}

int64_t fileSeek(cStream_t* s, int64_t offset, int whence) {
  cFileStream_t* f = asFile(s);
  if (whence < 0 || whence > 2) return -1;
  if (whence == 0 && offset == f->position) return f->position;
  const int r = fseeko(f->file, off_t(offset),
                       whence == 0   ? SEEK_SET
                       : whence == 1 ? SEEK_CUR
                                     : SEEK_END);
  if (r != 0) return r;
  f->lastOp = kLastOpNone;
  f->position = fileTell(s);
  return f->position;
}

// The object is released whatever fclose reports: the FILE is gone either way,
// and a failed close of an output means its last bytes were not written.
int fileClose(cStream_t* s) {
  cFileStream_t* f = asFile(s);
  const int r = fclose(f->file);
  std::free(f);
  return r;
}

// A read-only file read with pread at the stream's own position: stdio's buffer would read
// 4 KiB for every piece asked for, and its seeks cost a system call each.
int64_t positionalRead(cStream_t* s, void* buf, uint64_t n) {
  cFileStream_t* f = asFile(s);
  const int fd = fileno(f->file);
  auto* dst = static_cast<uint8_t*>(buf);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t chunk = n - done < uint64_t(SSIZE_MAX) ? n - done : uint64_t(SSIZE_MAX);
    const ssize_t got = pread(fd, dst + done, chunk, off_t(f->position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
    f->position += got;
  }
  return int64_t(done);
}

int64_t positionalTell(cStream_t* s) {
  return asFile(s)->position;
}

int64_t positionalSeek(cStream_t* s, int64_t offset, int whence) {
  cFileStream_t* f = asFile(s);
  int64_t base = 0;
  if (whence == 1) {
    base = f->position;
  } else if (whence == 2) {
    struct stat st {};
    if (fstat(fileno(f->file), &st) != 0) return -1;
    base = int64_t(st.st_size);
  } else if (whence != 0) {
    return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  f->position = target;
  return target;
}

const cStreamOps_t kReadOps = {fileRead, nullptr, fileTell, fileSeek, fileClose};
const cStreamOps_t kPositionalOps = {positionalRead, nullptr, positionalTell, positionalSeek,
                                     fileClose};
const cStreamOps_t kWriteOps = {nullptr, fileWrite, fileTell, fileSeek, fileClose};
const cStreamOps_t kReadWriteOps = {fileRead, fileWrite, fileTell, fileSeek, fileClose};

}  // namespace

cStream_t* fileStreamAdopt(FILE* file, int mode) {
  if (file == nullptr || mode < 0 || mode > 2) return nullptr;
  auto* f = static_cast<cFileStream_t*>(std::calloc(1, sizeof(cFileStream_t)));
  if (f == nullptr) return nullptr;
  f->base.ops = mode == cFileStreamMode_Read    ? &kReadOps
                : mode == cFileStreamMode_Write ? &kWriteOps
                                                : &kReadWriteOps;
  f->file = file;
  f->position = 0;
  return &f->base;
}

bool fileStreamSetPositional(cStream_t* s) {
  if (s == nullptr || (s->ops != &kReadOps && s->ops != &kReadWriteOps)) return false;
  // What a read-write file wrote goes to the kernel first, where pread finds it.
  if (s->ops == &kReadWriteOps && fflush(asFile(s)->file) != 0) return false;
  const int64_t at = int64_t(ftello(asFile(s)->file));
  if (at < 0) return false;
  asFile(s)->position = at;
  s->ops = &kPositionalOps;
  return true;
}

uint64_t fileStreamWritten(const cStream_t* s, uint64_t accepted) {
  if (s == nullptr || (s->ops != &kWriteOps && s->ops != &kReadWriteOps)) return accepted;
  // stdio takes bytes into its buffer and writes them later, where the write may fail: the file
  // holds what reached it.
  struct stat st {};
  if (fstat(fileno(reinterpret_cast<const cFileStream_t*>(s)->file), &st) != 0) return accepted;
  const auto held = uint64_t(st.st_size > 0 ? st.st_size : 0);
  return held < accepted ? held : accepted;
}

cStream_t* fileStreamOpen(const char* path, int mode) {
  if (path == nullptr || mode < 0 || mode > 2) return nullptr;
  FILE* file = nullptr;
  if (mode == cFileStreamMode_Read) {
    file = fopen(path, "rb");
  } else if (mode == cFileStreamMode_Write) {
    file = fopen(path, "wb");
  } else {
    file = fopen(path, "r+b");
    if (file == nullptr && errno == ENOENT) file = fopen(path, "w+b");
  }
  if (file == nullptr) return nullptr;
  cStream_t* s = fileStreamAdopt(file, mode);
  if (s == nullptr) fclose(file);
  return s;
}
