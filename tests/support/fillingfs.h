// A POSIX file system whose disk fills up: every file written through it (outputs, new and
// scratch files) draws on one budget of bytes, and a write that would pass it writes what still
// fits and then fails with ENOSPC, as a full disk does. Reads, stats, listings, links and syncs
// go to the real file system below (the POSIX backend, or with namedOnly the one without files
// that have no name).
//
//   FillingFs disk("/tmp/out/", 1 << 20);  // 1 MiB of room
//   converterCreate(inputRoot, disk.Fs(), ...);
//   disk.Room(0);                         // the disk is full from now on
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filesystem.h"
#include "stream.h"

class FillingFs {
 public:
  FillingFs(const std::string& root, uint64_t room, bool namedOnly = false) : room_(room) {
    inner_ = namedOnly ? fsNewPosixNamedOnly(root.data(), int64_t(root.size()))
                       : fsNewPosix(root.data(), int64_t(root.size()));
    if (inner_ != nullptr && fsInit(&wrapper_.fs, root.data(), int64_t(root.size()))) {
      wrapper_.fs.ops = &kOps;
      wrapper_.owner = this;
      ready_ = true;
    }
  }
  ~FillingFs() {
    if (ready_) fsDeinit(&wrapper_.fs);
    fsFree(inner_);
  }
  FillingFs(const FillingFs&) = delete;
  FillingFs& operator=(const FillingFs&) = delete;

  // Null when the root is not a folder.
  cFileSystem_t* Fs() { return ready_ ? &wrapper_.fs : nullptr; }
  // Sets the bytes that may still be written.
  void Room(uint64_t room) { room_ = room; }
  [[nodiscard]] uint64_t Room() const { return room_; }
  // Writes refused since the object was made.
  [[nodiscard]] int FailedWrites() const { return failed_; }

 private:
  struct Wrapper {
    cFileSystem_t fs;
    FillingFs* owner;
  };
  // A file stream that counts its growth against the disk's room.
  struct LimitedStream {
    cStream_t base;
    cStream_t* inner;
    FillingFs* owner;
    int64_t size;  // the file's size as written through this stream
  };

  static FillingFs* OwnerOf(cFileSystem_t* fs) { return reinterpret_cast<Wrapper*>(fs)->owner; }
  static LimitedStream* AsLimited(cStream_t* s) { return reinterpret_cast<LimitedStream*>(s); }

  static int64_t Read(cStream_t* s, void* buf, uint64_t n) {
    return streamRead(AsLimited(s)->inner, buf, n);
  }
  static int64_t Write(cStream_t* s, const void* buf, uint64_t n) {
    LimitedStream* l = AsLimited(s);
    const int64_t at = streamTell(l->inner);
    if (at < 0) return -1;
    const uint64_t end = uint64_t(at) + n;
    const uint64_t growth = end > uint64_t(l->size) ? end - uint64_t(l->size) : 0;
    uint64_t take = n;
    if (growth > l->owner->room_) take = n - (growth - l->owner->room_);
    const int64_t put = take > 0 ? streamWrite(l->inner, buf, take) : 0;
    if (put > 0) {
      const int64_t newEnd = at + put;
      if (newEnd > l->size) {
        l->owner->room_ -= uint64_t(newEnd - l->size);
        l->size = newEnd;
      }
    }
    if (take < n) {
      ++l->owner->failed_;
      errno = ENOSPC;
      return put > 0 ? put : -1;
    }
    return put;
  }
  static int64_t Tell(cStream_t* s) { return streamTell(AsLimited(s)->inner); }
  static int64_t Seek(cStream_t* s, int64_t offset, int whence) {
    return streamSeek(AsLimited(s)->inner, offset, whence);
  }
  static int Close(cStream_t* s) {
    LimitedStream* l = AsLimited(s);
    const int r = streamClose(l->inner);
    std::free(l);
    return r;
  }
  static constexpr cStreamOps_t kStreamOps = {Read, Write, Tell, Seek, Close};

  cStream_t* Limit(cStream_t* inner, int64_t size) {
    if (inner == nullptr) return nullptr;
    auto* l = static_cast<LimitedStream*>(std::calloc(1, sizeof(LimitedStream)));
    if (l == nullptr) {
      streamClose(inner);
      return nullptr;
    }
    *l = {{&kStreamOps}, inner, this, size};
    return &l->base;
  }

  static void Destroy(cFileSystem_t*) {}
  static bool Stat(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->stat(inner, path, len, out);
  }
  static int List(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->list(inner, path, len, out);
  }
  static bool MakeFolder(cFileSystem_t* fs, const char* path, int64_t len) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->makeFolder(inner, path, len);
  }
  static bool Remove(cFileSystem_t* fs, const char* path, int64_t len) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->remove(inner, path, len);
  }
  static cStream_t* Open(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode) {
    FillingFs* self = OwnerOf(fs);
    cStream_t* s = self->inner_->ops->open(self->inner_, path, len, mode);
    if ((mode & cFsOpen_Write) == 0 || s == nullptr) return s;
    return self->Limit(s, std::max<int64_t>(streamSize(s), 0));
  }
  static cStream_t* OpenScratch(cFileSystem_t* fs, const char* path, int64_t len) {
    FillingFs* self = OwnerOf(fs);
    return self->Limit(self->inner_->ops->openScratch(self->inner_, path, len), 0);
  }
  static int OpenNew(cFileSystem_t* fs, const char* path, int64_t len, cFsNewFile_t* file,
                     cStream_t** stream) {
    FillingFs* self = OwnerOf(fs);
    const int error = self->inner_->ops->openNew(self->inner_, path, len, file, stream);
    if (error == 0) {
      *stream = self->Limit(*stream, 0);
      if (*stream == nullptr) {
        self->inner_->ops->dropNew(self->inner_, file);
        return ENOMEM;
      }
    }
    return error;
  }
  static int LinkNew(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len,
                     bool replace) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->linkNew(inner, file, to, len, replace);
  }
  static int DropNew(cFileSystem_t* fs, cFsNewFile_t* file) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->dropNew(inner, file);
  }
  static int SyncNew(cFileSystem_t* fs, cFsNewFile_t* file) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->syncNew(inner, file);
  }
  static int SyncFolder(cFileSystem_t* fs, const char* path, int64_t len) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->syncFolder(inner, path, len);
  }
  static int RemoveFolder(cFileSystem_t* fs, const char* path, int64_t len) {
    cFileSystem_t* inner = OwnerOf(fs)->inner_;
    return inner->ops->removeFolder(inner, path, len);
  }
  static constexpr cFileSystemOps_t kOps = {Destroy, Stat,        List,        MakeFolder, Remove,
                                            Open,    OpenScratch, OpenNew,     LinkNew,    DropNew,
                                            SyncNew, SyncFolder,  RemoveFolder};

  cFileSystem_t* inner_ = nullptr;
  Wrapper wrapper_{};
  uint64_t room_;
  int failed_ = 0;
  bool ready_ = false;
};
