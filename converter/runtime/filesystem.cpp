#include "filesystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fsindex.h"
#include "path.h"

namespace {

// The default backend answers every question negatively.
void noDestroy(cFileSystem_t*) {}
bool noStat(cFileSystem_t*, const char*, int64_t, cFileStat_t* out) {
  *out = {cFileType_Other, 0, cFileOther_Unreadable, ENOTSUP, 0, 0};
  return false;
}
int noList(cFileSystem_t*, const char*, int64_t, cFolderIndex_t*) {
  return ENOTSUP;
}
bool noMakeFolder(cFileSystem_t*, const char*, int64_t) {
  return false;
}

const cFileSystemOps_t kDefaultOps = {noDestroy, noStat,  noList,  noMakeFolder, nullptr,
                                      nullptr,   nullptr, nullptr, nullptr,      nullptr,
                                      nullptr,   nullptr, nullptr};

// root + path as a NUL-terminated string; false when the path may not be used.
bool fullPath(cFileSystem_t* fs, const char* path, int64_t len, cString_t* out) {
  strInit(out);
  if (!fsIsSafeRelativePath(path, len)) return false;
  const int64_t rootLen = strSize(&fs->root);
  if (strReserve(out, rootLen + len) == nullptr) return false;
  strAppend(out, strData(&fs->root), rootLen);
  if (len > 0) strAppend(out, path, len);
  return true;
}

// fullPath with its reason: 0, EINVAL for a path that may not be used, or ENOMEM.
int fullPathOrError(cFileSystem_t* fs, const char* path, int64_t len, cString_t* out) {
  if (fullPath(fs, path, len, out)) return 0;
  return fsIsSafeRelativePath(path, len) ? ENOMEM : EINVAL;
}

}  // namespace

bool fsIsSafeRelativePath(const char* path, int64_t len) {
  if (len < 0 || (path == nullptr && len > 0)) return false;
  if (len == 0) return true;
  if (path[0] == '/' || std::memchr(path, '\0', size_t(len)) != nullptr) return false;
  int64_t start = 0;
  for (int64_t i = 0; i <= len; ++i) {
    if (i < len && path[i] != '/') continue;
    const int64_t n = i - start;
    if (n == 0 && i < len) return false;  // "a//b"; a trailing '/' is fine
    if (n == 2 && path[start] == '.' && path[start + 1] == '.') return false;
    start = i + 1;
  }
  return true;
}

bool fsInit(cFileSystem_t* fs, const char* root, int64_t len) {
  if (fs == nullptr || root == nullptr || len <= 0 || root[len - 1] != '/') return false;
  strInit(&fs->root);
  if (strAssign(&fs->root, root, len) == nullptr) return false;
  fs->ops = &kDefaultOps;
  fs->durable = false;
  fs->entriesWritten = {};
  return true;
}

cFileSystem_t* fsNew(const char* root, int64_t len) {
  auto* fs = static_cast<cFileSystem_t*>(std::calloc(1, sizeof(cFileSystem_t)));
  if (fs == nullptr) return nullptr;
  if (!fsInit(fs, root, len)) {
    std::free(fs);
    return nullptr;
  }
  return fs;
}

void fsDeinit(cFileSystem_t* fs) {
  if (fs == nullptr) return;
  if (fs->ops != nullptr && fs->ops->destroy != nullptr) fs->ops->destroy(fs);
  strFree(&fs->root);
  strInit(&fs->root);
  sortedMapFree(&fs->entriesWritten);
}

void fsFree(cFileSystem_t* fs) {
  if (fs == nullptr) return;
  fsDeinit(fs);
  std::free(fs);
}

bool fsStat(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out) {
  if (out == nullptr) return false;
  const auto failed = [out](int error) {
    *out = {cFileType_Other, 0, cFileOther_Unreadable, error, 0, 0};
    return false;
  };
  if (fs == nullptr || fs->ops->stat == nullptr) return failed(ENOTSUP);
  cString_t full;
  const int error = fullPathOrError(fs, path, len, &full);
  const bool ok = error == 0 && fs->ops->stat(fs, strData(&full), strSize(&full), out);
  strFree(&full);
  return error != 0 ? failed(error) : ok;
}

int fsList(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out) {
  if (out == nullptr) return EINVAL;
  if (fs == nullptr || fs->ops->list == nullptr) return ENOTSUP;
  cString_t full;
  int error = fullPathOrError(fs, path, len, &full);
  if (error == 0) error = fs->ops->list(fs, strData(&full), strSize(&full), out);
  strFree(&full);
  // A backend that keys entries by full path gets root-relative keys.
  folderIndexStripPrefix(out, strView(&fs->root));
  return error;
}

namespace {

// A folder path without its final '/', as entriesWritten keys it.
int64_t folderKeyLength(const char* path, int64_t len) {
  return len > 0 && path[len - 1] == '/' ? len - 1 : len;
}

// Notes that the folder's entry is on the disk. When that cannot be noted, the entry is only
// written again.
void noteEntryWritten(cFileSystem_t* fs, const char* path, int64_t len) {
  cString_t key;
  if (strInitFrom(&key, path, folderKeyLength(path, len)) != nullptr) {
    sortedMapInsert(&fs->entriesWritten, key, uint8_t{1});  // takes the key over, or releases it
  }
}

// fsMakeFolder with the reason: 0 or an errno value. New files go to a folder as named, a link
// followed, so a link to a folder is that folder; one that leads nowhere makes none (mkdir does
// not follow it) and says why following it failed.
int makeFolder(cFileSystem_t* fs, const char* path, int64_t len, bool* made = nullptr) {
  cFileStat_t st{};
  if (!fsStat(fs, path, len, &st)) return st.error != 0 ? st.error : EIO;
  if (st.type == cFileType_Folder || st.other == cFileOther_FolderLink) return 0;
  if (st.other == cFileOther_Link && st.error != 0) return st.error;
  if (st.type != cFileType_Absent) return ENOTDIR;
  if (fs->ops->makeFolder == nullptr) return ENOTSUP;
  cString_t full;
  int error = fullPathOrError(fs, path, len, &full);
  if (error == 0 && !fs->ops->makeFolder(fs, strData(&full), strSize(&full))) {
    error = errno != 0 ? errno : EIO;
  }
  strFree(&full);
  if (made != nullptr) *made = error == 0;
  if (error == 0 && fs->durable) {
    // The new folder exists for good only once its parent's entries are on the disk.
    const cStringView_t parent = pathParent(path, len);
    error = fsSyncFolder(fs, parent.data, parent.size);
    if (error == 0) noteEntryWritten(fs, path, len);
  }
  return error;
}

}  // namespace

bool fsMakeFolder(cFileSystem_t* fs, const char* path, int64_t len) {
  return makeFolder(fs, path, len) == 0;
}

bool fsMakeFolders(cFileSystem_t* fs, const char* path, int64_t len) {
  return fsCreateFolders(fs, path, len, nullptr) == 0;
}

// The running path is built without a leading '/', so that every prefix is a
// plain path below the root. A call that fails removes the folders it made: a folder made for
// an output that cannot be made is of no use, and only the user would have to remove it.
int fsCreateFolders(cFileSystem_t* fs, const char* path, int64_t len, int64_t* failedLength,
                    cStringVec_t* made) {
  if (len < 0 || (path == nullptr && len > 0)) return EINVAL;
  cString_t running;
  strInit(&running);
  int error = 0;
  int64_t start = 0;
  int64_t firstMade = 0;  // lengths of the running path at the first and the last folder made
  int64_t lastMade = 0;
  for (int64_t i = 0; i <= len && error == 0; ++i) {
    if (i < len && path[i] != '/') continue;
    if (i > start) {
      if ((strSize(&running) > 0 && strAppend(&running, "/", 1) == nullptr) ||
          strAppend(&running, path + start, i - start) == nullptr) {
        error = ENOMEM;
      } else {
        bool made = false;
        error = makeFolder(fs, strData(&running), strSize(&running), &made);
        if (made) {
          lastMade = strSize(&running);
          if (firstMade == 0) firstMade = lastMade;
        }
      }
      if (error != 0 && failedLength != nullptr) *failedLength = i;
    }
    start = i + 1;
  }
  if (error != 0 && firstMade > 0) {
    const int saved = errno;
    fsRemoveMadeFolders(
        strData(&running), firstMade, lastMade,
        [](void* owner, const char* folder, int64_t length) {
          fsRemove(static_cast<cFileSystem_t*>(owner), folder, length);
        },
        fs);
    errno = saved;
  }
  // Every folder from the first made to the last one is new: the folders of the running path
  // that end between them.
  for (int64_t end = firstMade; error == 0 && made != nullptr && end > 0 && end <= lastMade;
       ++end) {
    if (end < lastMade && strData(&running)[end] != '/') continue;
    cString_t folder;
    if (strInitFrom(&folder, strData(&running), end) == nullptr) break;
    if (vecPush(made, folder) == nullptr) {
      strFree(&folder);
      break;
    }
  }
  strFree(&running);
  return error;
}

namespace {

// The backend's call on the full path of path: 0, or an errno value (ENOTSUP without the slot).
int callOnFullPath(cFileSystem_t* fs, const char* path, int64_t len,
                   int (*call)(cFileSystem_t* fs, const char* path, int64_t len)) {
  if (call == nullptr) return ENOTSUP;
  cString_t full;
  int error = fullPathOrError(fs, path, len, &full);
  if (error == 0) error = call(fs, strData(&full), strSize(&full));
  strFree(&full);
  return error;
}

}  // namespace

int fsRemoveEmptyFolder(cFileSystem_t* fs, const char* path, int64_t len) {
  return fs == nullptr ? ENOTSUP : callOnFullPath(fs, path, len, fs->ops->removeFolder);
}

// errno is set again after the path's release, which must not change the backend's reason.
bool fsRemove(cFileSystem_t* fs, const char* path, int64_t len) {
  if (fs == nullptr || fs->ops->remove == nullptr) {
    errno = ENOTSUP;
    return false;
  }
  cString_t full;
  int error = fullPathOrError(fs, path, len, &full);
  if (error == 0) {
    errno = 0;
    if (!fs->ops->remove(fs, strData(&full), strSize(&full))) error = errno != 0 ? errno : EIO;
  }
  strFree(&full);
  errno = error;
  return error == 0;
}

cStream_t* fsOpen(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode) {
  if (fs == nullptr || fs->ops->open == nullptr) return nullptr;
  cString_t full;
  cStream_t* s = nullptr;
  if (fullPath(fs, path, len, &full)) s = fs->ops->open(fs, strData(&full), strSize(&full), mode);
  strFree(&full);
  return s;
}

cStream_t* fsOpenScratch(cFileSystem_t* fs, const char* folder, int64_t len) {
  if (fs == nullptr || fs->ops->openScratch == nullptr) return nullptr;
  cString_t full;
  cStream_t* s = nullptr;
  if (fullPath(fs, folder, len, &full))
    s = fs->ops->openScratch(fs, strData(&full), strSize(&full));
  strFree(&full);
  return s;
}

void fsNewFileInit(cFsNewFile_t* file) {
  if (file == nullptr) return;
  file->keep = -1;
  file->guard = -1;
  strInit(&file->temporary);
}

int fsOpenNew(cFileSystem_t* fs, const char* path, int64_t len, cFsNewFile_t* file,
              cStream_t** stream) {
  if (stream == nullptr || file == nullptr) return EINVAL;
  *stream = nullptr;
  fsNewFileInit(file);
  if (fs == nullptr || fs->ops->openNew == nullptr) return ENOTSUP;
  cString_t full;
  int error = fullPathOrError(fs, path, len, &full);
  if (error == 0) error = fs->ops->openNew(fs, strData(&full), strSize(&full), file, stream);
  strFree(&full);
  return error;
}

namespace {

int linkNew(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len, bool replace) {
  if (file == nullptr) return EINVAL;
  if (fs == nullptr || fs->ops->linkNew == nullptr) return ENOTSUP;
  cString_t full;
  int error = fullPathOrError(fs, to, len, &full);
  if (error == 0) error = fs->ops->linkNew(fs, file, strData(&full), strSize(&full), replace);
  strFree(&full);
  return error;
}

}  // namespace

int fsLinkNew(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len) {
  return linkNew(fs, file, to, len, true);
}

int fsLinkNewExclusive(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len) {
  return linkNew(fs, file, to, len, false);
}

int fsSyncNew(cFileSystem_t* fs, cFsNewFile_t* file) {
  if (file == nullptr) return EINVAL;
  if (fs == nullptr || fs->ops->syncNew == nullptr) return ENOTSUP;
  return fs->ops->syncNew(fs, file);
}

int fsSyncFolder(cFileSystem_t* fs, const char* path, int64_t len) {
  return fs == nullptr ? ENOTSUP : callOnFullPath(fs, path, len, fs->ops->syncFolder);
}

// The folder's entries first, then, from the folder up, each entry not yet written: a folder is
// in its parent for good only once the parent's entries are on the disk, and so on to the root,
// whose own entry lies outside the handle.
int fsSyncFolderPath(cFileSystem_t* fs, const char* path, int64_t len) {
  int error = fsSyncFolder(fs, path, len);
  if (error != 0) return error;
  cString_t folder;
  if (strInitFrom(&folder, path, folderKeyLength(path, len)) == nullptr) return ENOMEM;
  while (error == 0 && strSize(&folder) > 0) {
    const cStringView_t parent = pathParent(strData(&folder), strSize(&folder));
    cSortedMapIter_t<cString_t, uint8_t> written;
    sortedMapFind(&fs->entriesWritten, folder, &written);
    if (written.ref == nullptr) {
      error = fsSyncFolder(fs, parent.data, parent.size);
      if (error == 0) noteEntryWritten(fs, strData(&folder), strSize(&folder));
    }
    strSetSize(&folder, folderKeyLength(parent.data, parent.size));
  }
  strFree(&folder);
  return error;
}

void fsSetDurable(cFileSystem_t* fs, bool durable) {
  if (fs != nullptr) fs->durable = durable;
}

bool fsIsDurable(const cFileSystem_t* fs) {
  return fs != nullptr && fs->durable;
}

int fsDropNew(cFileSystem_t* fs, cFsNewFile_t* file) {
  if (file == nullptr || (file->keep < 0 && file->guard < 0 && strSize(&file->temporary) == 0)) {
    return 0;
  }
  if (fs == nullptr || fs->ops->dropNew == nullptr) return ENOTSUP;
  return fs->ops->dropNew(fs, file);
}

void fsFullPath(cFileSystem_t* fs, const char* path, int64_t len, cString_t* out) {
  if (fs == nullptr || out == nullptr || len < 0) return;
  if (len == 2 && path[0] == '.' && path[1] == '.') return;
  strAppend(out, strData(&fs->root), strSize(&fs->root));
  if (len > 0) strAppend(out, path, len);
}

void fsWalk(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out) {
  if (fs == nullptr || out == nullptr || len < 0) return;
  cFolderIndex_t listing = {};
  fsList(fs, path, len, &listing);  // what a failed listing holds is walked all the same
  const bool separator = len > 0 && path[len - 1] != '/';
  folderIndexForEach(&listing, [&](cStringView_t name, const cFileStat_t& st) {
    if (st.type != cFileType_File && st.type != cFileType_Folder) return;
    cString_t child;
    strInit(&child);
    bool ok = strReserve(&child, len + 1 + name.size) != nullptr;
    if (ok && len > 0) strAppend(&child, path, len);
    if (ok && separator) strAppend(&child, "/", 1);
    if (ok) strAppend(&child, name.data, name.size);
    if (ok) folderIndexInsert(out, strView(&child), st);
    if (ok && st.type == cFileType_Folder) fsWalk(fs, strData(&child), strSize(&child), out);
    strFree(&child);
  });
  fsFolderIndexFree(&listing);
}

void fsRemoveMadeFolders(const char* path, int64_t first, int64_t last,
                         void (*remove)(void* owner, const char* folder, int64_t len),
                         void* owner) {
  if (path == nullptr || remove == nullptr || first <= 0) return;
  for (int64_t end = last; end >= first;) {
    remove(owner, path, end);
    do {
      --end;
    } while (end > 0 && path[end] != '/');
    // Past an empty component ("a//b") to the end of the folder before it.
    while (end > 0 && path[end - 1] == '/') --end;
  }
}

const char* fsKindText(const cFileStat_t& st) {
  switch (st.type) {
    case cFileType_File:
      return "a regular file";
    case cFileType_Folder:
      return "a folder";
    case cFileType_Absent:
      return "nothing";
    default:
      break;
  }
  switch (st.other) {
    case cFileOther_Link:
      return "a symbolic link";
    case cFileOther_FolderLink:
      return "a symbolic link to a folder";
    case cFileOther_Fifo:
      return "a named pipe";
    case cFileOther_Device:
      return "a device";
    case cFileOther_Socket:
      return "a socket";
    default:
      return "something that is neither a regular file nor a folder";
  }
}

void fsFolderIndexFree(cFolderIndex_t* index) {
  if (index != nullptr) sortedMapFree(index);
}
