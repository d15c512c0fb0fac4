// A POSIX file system that writes down the calls which change what the disk holds (folders made,
// files synced, linked and removed), in order, and can fail its syncs with a chosen errno value.
// Everything else goes to the real file system below.
//
//   RecordingFs disk("/tmp/run/");
//   disk.FailSyncNew(EIO);        // every fsSyncNew fails from now on
//   disk.FailSyncFolderCall(2, EIO);  // only the second fsSyncFolder from now on fails
//   ... disk.Calls() == {"makeFolder a", "syncFolder ", "syncNew", "linkNew a/x", ...}
#pragma once

#include <string>
#include <vector>

#include "filesystem.h"

class RecordingFs {
 public:
  explicit RecordingFs(const std::string& root) : root_(root) {
    inner_ = fsNewPosix(root.data(), int64_t(root.size()));
    if (inner_ != nullptr && fsInit(&wrapper_.fs, root.data(), int64_t(root.size()))) {
      wrapper_.fs.ops = &kOps;
      wrapper_.owner = this;
      ready_ = true;
    }
  }
  ~RecordingFs() {
    if (ready_) fsDeinit(&wrapper_.fs);
    fsFree(inner_);
  }
  RecordingFs(const RecordingFs&) = delete;
  RecordingFs& operator=(const RecordingFs&) = delete;

  // Null when the root is not a folder.
  cFileSystem_t* Fs() { return ready_ ? &wrapper_.fs : nullptr; }
  // The calls so far, each with its path relative to the root ("syncNew" has none).
  const std::vector<std::string>& Calls() const { return calls_; }
  void FailSyncNew(int error) { syncNewError_ = error; }
  void FailSyncFolder(int error) { syncFolderError_ = error; }
  // Fails the n-th fsSyncFolder from now on (1: the next one) with error, and no other.
  void FailSyncFolderCall(int n, int error) {
    failingSyncFolders_.push_back({syncFolders_ + n, error});
  }

 private:
  struct Wrapper {
    cFileSystem_t fs;
    RecordingFs* owner;
  };
  static RecordingFs* OwnerOf(cFileSystem_t* fs) { return reinterpret_cast<Wrapper*>(fs)->owner; }
  static cFileSystem_t* InnerOf(cFileSystem_t* fs) { return OwnerOf(fs)->inner_; }

  void Note(const char* call, const char* path, int64_t len) {
    std::string text = call;
    if (path != nullptr) {
      std::string full(path, size_t(len));
      if (full.compare(0, root_.size(), root_) == 0) full.erase(0, root_.size());
      text += " " + full;
    }
    calls_.push_back(text);
  }

  static void Destroy(cFileSystem_t*) {}
  static bool Stat(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out) {
    return InnerOf(fs)->ops->stat(InnerOf(fs), path, len, out);
  }
  static int List(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out) {
    return InnerOf(fs)->ops->list(InnerOf(fs), path, len, out);
  }
  static bool MakeFolder(cFileSystem_t* fs, const char* path, int64_t len) {
    OwnerOf(fs)->Note("makeFolder", path, len);
    return InnerOf(fs)->ops->makeFolder(InnerOf(fs), path, len);
  }
  static bool Remove(cFileSystem_t* fs, const char* path, int64_t len) {
    OwnerOf(fs)->Note("remove", path, len);
    return InnerOf(fs)->ops->remove(InnerOf(fs), path, len);
  }
  static cStream_t* Open(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode) {
    return InnerOf(fs)->ops->open(InnerOf(fs), path, len, mode);
  }
  static cStream_t* OpenScratch(cFileSystem_t* fs, const char* path, int64_t len) {
    return InnerOf(fs)->ops->openScratch(InnerOf(fs), path, len);
  }
  static int OpenNew(cFileSystem_t* fs, const char* path, int64_t len, cFsNewFile_t* file,
                     cStream_t** stream) {
    return InnerOf(fs)->ops->openNew(InnerOf(fs), path, len, file, stream);
  }
  static int LinkNew(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len,
                     bool replace) {
    OwnerOf(fs)->Note("linkNew", to, len);
    return InnerOf(fs)->ops->linkNew(InnerOf(fs), file, to, len, replace);
  }
  static int DropNew(cFileSystem_t* fs, cFsNewFile_t* file) {
    return InnerOf(fs)->ops->dropNew(InnerOf(fs), file);
  }
  static int SyncNew(cFileSystem_t* fs, cFsNewFile_t* file) {
    OwnerOf(fs)->Note("syncNew", nullptr, 0);
    const int error = OwnerOf(fs)->syncNewError_;
    return error != 0 ? error : InnerOf(fs)->ops->syncNew(InnerOf(fs), file);
  }
  static int SyncFolder(cFileSystem_t* fs, const char* path, int64_t len) {
    RecordingFs* owner = OwnerOf(fs);
    owner->Note("syncFolder", path, len);
    int error = owner->syncFolderError_;
    ++owner->syncFolders_;
    for (const FailingCall& f : owner->failingSyncFolders_) {
      if (f.call == owner->syncFolders_) error = f.error;
    }
    return error != 0 ? error : InnerOf(fs)->ops->syncFolder(InnerOf(fs), path, len);
  }
  static int RemoveFolder(cFileSystem_t* fs, const char* path, int64_t len) {
    OwnerOf(fs)->Note("removeFolder", path, len);
    return InnerOf(fs)->ops->removeFolder(InnerOf(fs), path, len);
  }
  static constexpr cFileSystemOps_t kOps = {Destroy, Stat,        List,        MakeFolder, Remove,
                                            Open,    OpenScratch, OpenNew,     LinkNew,    DropNew,
                                            SyncNew, SyncFolder,  RemoveFolder};

  std::string root_;
  cFileSystem_t* inner_ = nullptr;
  Wrapper wrapper_{};
  std::vector<std::string> calls_;
  int syncNewError_ = 0;
  int syncFolderError_ = 0;
  struct FailingCall {
    int call;  // counted from the first fsSyncFolder
    int error;
  };
  std::vector<FailingCall> failingSyncFolders_;
  int syncFolders_ = 0;
  bool ready_ = false;
};
