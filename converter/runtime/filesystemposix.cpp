#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filesystem.h"
#include "fsindex.h"
#include "signalguard.h"

namespace {

// Files the user asked for (outputs) get the mode fopen gives a new file, which the kernel
// narrows by the umask or the folder's default ACL: an output replacing an input with -d is as
// readable as the user's other files. Scratch files, which hold decrypted data nobody asked to
// keep, stay private.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kScratchMode = 0600;

// The backend gets pointer-and-length paths; the system wants C strings. A path the system can
// take at all (shorter than PATH_MAX) is copied onto the stack: memory that runs out must not
// turn a path into "" and a file into one that is not there. A longer one, which the system
// refuses for its length, is copied to the heap.
struct cCPath_t {
  char shortText[PATH_MAX];
  cString_t text;
  explicit cCPath_t(const char* path, int64_t len) {
    strInit(&text);
    shortText[0] = '\0';
    if (len > 0 && len < PATH_MAX) {
      std::memcpy(shortText, path, size_t(len));
      shortText[len] = '\0';
    } else if (len > 0) {
      strAssign(&text, path, len);
    }
  }
  ~cCPath_t() { strFree(&text); }
  cCPath_t(const cCPath_t&) = delete;
  cCPath_t& operator=(const cCPath_t&) = delete;
  const char* c() const { return strSize(&text) > 0 ? strData(&text) : shortText; }
};

// The status of what st describes; a link is told apart by what it points to (path, followed).
// A link to a folder carries the folder's identity, where a folder named by it leads, and a
// link that leads to no folder the reason why when following it fails.
cFileStat_t fromMode(const struct stat& st, const char* path) {
  cFileStat_t out{cFileType_Other, 0, cFileOther_None, 0, uint64_t(st.st_dev), uint64_t(st.st_ino)};
  if (S_ISREG(st.st_mode)) {
    out.type = cFileType_File;
    out.size = uint64_t(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    out.type = cFileType_Folder;
  } else if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    out.other = cFileOther_Link;
    if (stat(path, &target) != 0) {
      out.error = errno;
    } else if (S_ISDIR(target.st_mode)) {
      out.other = cFileOther_FolderLink;
      out.device = uint64_t(target.st_dev);
      out.inode = uint64_t(target.st_ino);
    }
  } else if (S_ISFIFO(st.st_mode)) {
    out.other = cFileOther_Fifo;
  } else if (S_ISSOCK(st.st_mode)) {
    out.other = cFileOther_Socket;
  } else {
    out.other = cFileOther_Device;
  }
  return out;
}

bool posixStat(cFileSystem_t*, const char* path, int64_t len, cFileStat_t* out) {
  return fsPosixStat(path, len, out, false);
}

// Every entry is listed, whatever it is: the caller says why it takes none but files and
// folders. An entry gone between readdir and its status is not listed.
int posixList(cFileSystem_t*, const char* path, int64_t len, cFolderIndex_t* out) {
  const cCPath_t folder(path, len);
  const int fd = open(folder.c(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return error;
  }
  cString_t entryPath;
  strInit(&entryPath);
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (strSetFormat(&entryPath, "%.*s/%s", int(len), path, e->d_name) < 0) {
      error = ENOMEM;
      break;
    }
    cFileStat_t st{};
    fsPosixStat(strData(&entryPath), strSize(&entryPath), &st, false);
    if (st.type == cFileType_Absent) continue;
    if (!folderIndexInsert(out, strViewOf(e->d_name), st)) {
      error = ENOMEM;
      break;
    }
  }
  strFree(&entryPath);
  closedir(dir);
  return error;
}

// errno is set again after the path's release, which must not change it. The signal guard
// makes the folder, so that a signal that ends the run takes it away again when it is empty.
bool posixMakeFolder(cFileSystem_t*, const char* path, int64_t len) {
  int error = 0;
  {
    const cCPath_t folder(path, len);
    error = signalGuardMakeFolder(folder.c(), 0700);
  }
  errno = error;
  return error == 0;
}

// remove(3) unlinks a link itself, never what it points to. errno is set again after the path's
// release.
bool posixRemove(cFileSystem_t*, const char* path, int64_t len) {
  int error = 0;
  {
    const cCPath_t file(path, len);
    if (std::remove(file.c()) != 0) error = errno;
  }
  errno = error;
  return error == 0;
}

// A file opened for writing is made as fopen makes it: mode 0666 less the umask (or as the
// folder's default ACL says). A link at the last component is never opened.
cStream_t* posixOpen(cFileSystem_t*, const char* path, int64_t len, uint32_t mode) {
  const bool read = (mode & cFsOpen_Read) != 0;
  const bool write = (mode & cFsOpen_Write) != 0;
  if (!read && !write) return nullptr;
  int flags = O_NOFOLLOW | O_CLOEXEC;
  const char* stdioMode = "rb";
  int streamMode = cFileStreamMode_Read;
  if (read && write) {
    flags |= O_RDWR | O_CREAT;
    stdioMode = "r+b";
    streamMode = cFileStreamMode_ReadWrite;
  } else if (write) {
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    stdioMode = "wb";
    streamMode = cFileStreamMode_Write;
  } else {
    flags |= O_RDONLY;
  }
  const cCPath_t file(path, len);
  const int fd = open(file.c(), flags, kNewFileMode);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, stdioMode);
  if (f == nullptr) {
    close(fd);
    return nullptr;
  }
  cStream_t* s = fileStreamAdopt(f, streamMode);
  if (s == nullptr) fclose(f);
  return s;
}

// Wraps a new file's descriptor in a file stream of the mode; the descriptor is closed on failure.
cStream_t* adoptDescriptor(int fd, const char* stdioMode, int streamMode) {
  FILE* f = fdopen(fd, stdioMode);
  cStream_t* s = f != nullptr ? fileStreamAdopt(f, streamMode) : nullptr;
  if (s == nullptr) {
    if (f != nullptr) {
      fclose(f);
    } else {
      close(fd);
    }
  }
  return s;
}

// Whether a failed O_TMPFILE open means that the kernel or the file system cannot make files
// without a name: an old kernel opens the folder itself (EISDIR) or knows no such folder
// (ENOENT, which a missing folder gives as well: the named path then fails the same way).
bool namelessUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

void randomName(char* out);

// Creates the file path, whose last six characters "XXXXXX" become random ones, exclusively
// and with mode (less the umask), trying other names while one is taken.
int createExclusive(cString_t* path, mode_t mode) {
  char* suffix = strData(path) + strSize(path) - 6;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    randomName(suffix);
    fd = open(strData(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  return fd;
}

// Creates a file named path, whose last six characters "XXXXXX" are replaced, with mode and the
// catchable signals blocked, so that no signal finds it named and unregistered: with guard its
// name is registered with the signal guard (*slot), otherwise it is unlinked at once. The
// descriptor, or -1 with errno set.
int createNamed(cString_t* path, mode_t mode, bool guard, int* slot) {
  sigset_t old;
  signalGuardBlock(&old);
  int fd = createExclusive(path, mode);
  int error = errno;
  if (fd >= 0) {
    *slot = guard ? signalGuardAdd(strData(path), strSize(path)) : -1;
    if (*slot < 0) unlink(strData(path));
    if (guard && *slot < 0) {
      close(fd);
      fd = -1;
      error = ENAMETOOLONG;  // longer than the guard's slots hold, or every slot taken
    }
  }
  signalGuardRestore(&old);
  errno = error;
  return fd;
}

// O_TMPFILE makes a file that never has a name. File systems without it get a file created
// exclusively under a random name and unlinked before anything is written to it.
cStream_t* openScratch(const char* path, int64_t len, bool namedOnly) {
#ifdef O_TMPFILE
  if (!namedOnly) {
    const cCPath_t folder(path, len);
    const int unnamed = open(folder.c(), O_TMPFILE | O_RDWR | O_CLOEXEC, kScratchMode);
    if (unnamed >= 0) return adoptDescriptor(unnamed, "w+b", cFileStreamMode_ReadWrite);
    if (!namelessUnsupported(errno)) return nullptr;
  }
#endif
  cString_t pattern;
  strInit(&pattern);
  int fd = -1;
  const char* slash = len > 0 && path[len - 1] == '/' ? "" : "/";
  if (strSetFormat(&pattern, "%.*s%s.scratch-XXXXXX", int(len), path, slash) >= 0) {
    int slot = -1;
    fd = createNamed(&pattern, kScratchMode, false, &slot);
  }
  strFree(&pattern);
  return fd >= 0 ? adoptDescriptor(fd, "w+b", cFileStreamMode_ReadWrite) : nullptr;
}

cStream_t* posixOpenScratch(cFileSystem_t*, const char* path, int64_t len) {
  return openScratch(path, len, false);
}
cStream_t* namedOnlyOpenScratch(cFileSystem_t*, const char* path, int64_t len) {
  return openScratch(path, len, true);
}

// The link that reaches a descriptor's file through /proc. linkat, told to follow it, gives the
// file a name without privileges (AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH).
struct cFdLink_t {
  char text[32];
  explicit cFdLink_t(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

// Releases what a new file holds; removes its temporary name when remove is set. 0 or the errno
// value of the removal.
int releaseNewFile(cFsNewFile_t* file, bool remove) {
  int error = 0;
  if (file->keep >= 0) close(file->keep);
  file->keep = -1;
  if (remove && strSize(&file->temporary) > 0 && unlink(strData(&file->temporary)) != 0) {
    error = errno;
  }
  signalGuardDrop(file->guard);
  file->guard = -1;
  strFree(&file->temporary);
  strInit(&file->temporary);
  return error;
}

// The temporary name goes with the signals blocked, so that a handler never meets it half gone.
int posixDropNew(cFileSystem_t*, cFsNewFile_t* file) {
  sigset_t old;
  signalGuardBlock(&old);
  const int error = releaseNewFile(file, true);
  signalGuardRestore(&old);
  return error;
}

// A new file without a name; 0 with *stream null when the system cannot make one there,
// otherwise 0 or an errno value.
int openNameless(const char* path, int64_t folderLen, cFsNewFile_t* file, cStream_t** stream) {
#ifdef O_TMPFILE
  const cCPath_t folder(path, folderLen);
  // The kernel narrows the mode as for a named file, so the link gives the output its mode.
  const int fd = open(folder.c(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return namelessUnsupported(errno) ? 0 : errno;
  // Without /proc the file could never take its name: the named path serves instead.
  if (access(cFdLink_t(fd).text, F_OK) != 0) {
    close(fd);
    return 0;
  }
  // The stream's close must not end the file: this descriptor holds it until its link.
  const int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  *stream = adoptDescriptor(fd, "wb", cFileStreamMode_Write);
  if (*stream == nullptr) {
    close(keep);
    return ENOMEM;
  }
  file->keep = keep;
  return 0;
#else
  (void)path;
  (void)folderLen;
  (void)file;
  (void)stream;
  return 0;
#endif
}

// A new file under a temporary name, path + ".tmp" + six random characters, registered with the
// signal guard so that a signal that ends the process removes it.
int openNamed(const char* path, int64_t len, cFsNewFile_t* file, cStream_t** stream) {
  cString_t pattern;
  strInit(&pattern);
  if (strSetFormat(&pattern, "%.*s.tmpXXXXXX", int(len), path) < 0) {
    strFree(&pattern);
    return ENOMEM;
  }
  int slot = -1;
  const int fd = createNamed(&pattern, kNewFileMode, true, &slot);
  if (fd < 0) {
    const int error = errno;
    strFree(&pattern);
    return error;
  }
  file->temporary = pattern;
  file->guard = slot;
  // As for a file without a name, a descriptor outlives the stream: the file can be synced
  // after the stream is closed.
  file->keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (file->keep < 0) {
    const int error = errno;
    close(fd);
    posixDropNew(nullptr, file);
    return error;
  }
  *stream = adoptDescriptor(fd, "wb", cFileStreamMode_Write);
  if (*stream == nullptr) {
    posixDropNew(nullptr, file);
    return ENOMEM;
  }
  return 0;
}

int openNew(const char* path, int64_t len, cFsNewFile_t* file, cStream_t** stream, bool namedOnly) {
  int64_t folderLen = len;
  while (folderLen > 0 && path[folderLen - 1] != '/') --folderLen;
  if (folderLen == 0 || folderLen == len) return EINVAL;  // no folder, or no file name
  if (!namedOnly) {
    const int error = openNameless(path, folderLen, file, stream);
    if (error != 0 || *stream != nullptr) return error;
  }
  return openNamed(path, len, file, stream);
}

int posixOpenNew(cFileSystem_t*, const char* path, int64_t len, cFsNewFile_t* file,
                 cStream_t** stream) {
  return openNew(path, len, file, stream, false);
}
int namedOnlyOpenNew(cFileSystem_t*, const char* path, int64_t len, cFsNewFile_t* file,
                     cStream_t** stream) {
  return openNew(path, len, file, stream, true);
}

// Six characters of [0-9A-Za-z] that make a temporary name unlikely to be taken.
void randomName(char* out) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  uint8_t bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    // Only uniqueness counts, and linkat checks it: any changing value will do.
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 20) ^ (++counter << 40);
    for (uint8_t& b : bytes) {
      b = uint8_t(mix >> 33);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
    }
  }
  for (size_t i = 0; i < sizeof bytes; ++i) out[i] = kAlphabet[bytes[i] % 62];
}

// Gives the nameless file behind keep the name target. Where something has that name and
// replace is set, the file is linked under a temporary name beside it and renamed over it:
// linkat never replaces.
int linkNameless(int keep, const char* target, int64_t len, bool replace) {
  const cFdLink_t source(keep);
  if (linkat(AT_FDCWD, source.text, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != EEXIST || !replace) return errno;
  cString_t temporary;
  strInit(&temporary);
  if (strSetFormat(&temporary, "%.*s.tmpXXXXXX", int(len), target) < 0) {
    strFree(&temporary);
    return ENOMEM;
  }
  char* suffix = strData(&temporary) + strSize(&temporary) - 6;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    randomName(suffix);
    if (linkat(AT_FDCWD, source.text, AT_FDCWD, strData(&temporary), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
      continue;
    }
    error = rename(strData(&temporary), target) == 0 ? 0 : errno;
    if (error != 0) unlink(strData(&temporary));
    break;
  }
  strFree(&temporary);
  return error;
}

// Whether a failed call says that the kernel or the file system lacks what it asked for, rather
// than why this name cannot be had.
bool callUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Renames from to target unless something has that name (EEXIST), in one step where the system
// can: renameat2 with RENAME_NOREPLACE, else a hard link, which never replaces, after which the
// file still has the name from (*linked), for the caller to remove. Without either, the name is
// checked just before the rename.
int renameExclusive(const char* from, const char* target, bool* linked) {
  *linked = false;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
  if (!callUnsupported(errno)) return errno;
#endif
  if (link(from, target) == 0) {
    *linked = true;
    return 0;
  }
  if (!callUnsupported(errno)) return errno;
  struct stat st {};
  if (lstat(target, &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return rename(from, target) == 0 ? 0 : errno;
}

// The catchable signals wait over the link: none can end the process between the link under a
// temporary name and the rename, which would leave that name behind. rename(2) replaces an
// earlier file in one step and never follows a link named by the target.
int posixLinkNew(cFileSystem_t*, cFsNewFile_t* file, const char* to, int64_t len, bool replace) {
  const cCPath_t target(to, len);
  sigset_t old;
  signalGuardBlock(&old);
  int error = EBADF;
  bool linked = false;  // the file has its temporary name as well, which must go
  if (strSize(&file->temporary) > 0) {
    const char* from = strData(&file->temporary);
    if (replace) {
      error = rename(from, target.c()) == 0 ? 0 : errno;
    } else {
      error = renameExclusive(from, target.c(), &linked);
    }
  } else if (file->keep >= 0) {
    error = linkNameless(file->keep, target.c(), len, replace);
  }
  if (error == 0) releaseNewFile(file, linked);
  signalGuardRestore(&old);
  return error;
}

// The descriptor that holds the new file reaches the data its closed stream wrote.
int posixSyncNew(cFileSystem_t*, cFsNewFile_t* file) {
  if (file->keep < 0) return EBADF;
  return fsync(file->keep) == 0 ? 0 : errno;
}

// A folder's entries reach the disk through an fsync of the folder itself. A file system that
// cannot sync a folder (EINVAL) keeps no entries apart from the files it writes through.
int syncFolderPath(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL) error = 0;
  close(fd);
  return error;
}

int posixSyncFolder(cFileSystem_t*, const char* path, int64_t len) {
  const cCPath_t folder(path, len);
  return syncFolderPath(folder.c());
}

// rmdir(2) removes nothing but an empty folder: a link named so is not followed.
int posixRemoveFolder(cFileSystem_t*, const char* path, int64_t len) {
  const cCPath_t folder(path, len);
  return rmdir(folder.c()) == 0 ? 0 : errno;
}

void posixDestroy(cFileSystem_t*) {}

const cFileSystemOps_t kPosixOps = {
    posixDestroy, posixStat,        posixList,        posixMakeFolder, posixRemove,
    posixOpen,    posixOpenScratch, posixOpenNew,     posixLinkNew,    posixDropNew,
    posixSyncNew, posixSyncFolder,  posixRemoveFolder};
// The same without O_TMPFILE, as on a file system that lacks it.
const cFileSystemOps_t kNamedOnlyOps = {posixDestroy,         posixStat,        posixList,
                                        posixMakeFolder,      posixRemove,      posixOpen,
                                        namedOnlyOpenScratch, namedOnlyOpenNew, posixLinkNew,
                                        posixDropNew,         posixSyncNew,     posixSyncFolder,
                                        posixRemoveFolder};

}  // namespace

bool fsPosixStat(const char* path, int64_t len, cFileStat_t* out, bool followLinks) {
  if (out == nullptr) return false;
  if (len < 0) {
    *out = {cFileType_Other, 0, cFileOther_Unreadable, EINVAL, 0, 0};
    return false;
  }
  const cCPath_t p(path, len);
  struct stat st {};
  const int r = followLinks ? stat(p.c(), &st) : lstat(p.c(), &st);
  if (r != 0) {
    if (errno != ENOENT) {
      *out = {cFileType_Other, 0, cFileOther_Unreadable, errno, 0, 0};
      return false;
    }
    *out = {cFileType_Absent, 0, cFileOther_None, 0, 0, 0};
    return true;
  }
  *out = fromMode(st, p.c());
  return true;
}

namespace {

cFileSystem_t* newPosix(const char* root, int64_t len, const cFileSystemOps_t* ops) {
  cFileSystem_t* fs = fsNew(root, len);
  if (fs == nullptr) return nullptr;
  // The root is the user's choice and may be reached through a link.
  cFileStat_t st{};
  if (!fsPosixStat(root, len, &st, true) || st.type != cFileType_Folder) {
    fsFree(fs);
    return nullptr;
  }
  fs->ops = ops;
  return fs;
}

// Writes the entry of the folder path[0, end) through to the disk: its parent's entries. A folder
// that was there may be one an earlier run made and could not write through; this process can
// have made it only in a parent it may write in, so other parents are passed over.
int writeIntoParent(const char* path, int64_t end, bool made) {
  int64_t parent = end - 1;
  while (parent > 0 && path[parent] != '/') --parent;
  const cCPath_t above(path, parent + 1);
  if (!made && faccessat(AT_FDCWD, above.c(), W_OK, AT_EACCESS) != 0) return 0;
  return syncFolderPath(above.c());
}

}  // namespace

namespace {

int makeFolders(const char* path, int64_t len, bool durable, int64_t* firstMade,
                int64_t* lastMade) {
  for (int64_t end = 1; end <= len; ++end) {
    if (end < len && path[end] != '/') continue;
    if (path[end - 1] == '/') continue;  // "/" itself, or an empty component
    cFileStat_t st{};
    if (!fsPosixStat(path, end, &st, true)) return st.error != 0 ? st.error : EIO;
    bool made = false;
    if (st.type == cFileType_Absent) {
      const int error = signalGuardMakeFolder(cCPath_t(path, end).c(), 0700);
      made = error == 0;
      if (made) {
        *lastMade = end;
        if (*firstMade == 0) *firstMade = end;
      } else {
        // Made meanwhile by someone else: fine when it is a folder.
        if (error != EEXIST || !fsPosixStat(path, end, &st, true) || st.type != cFileType_Folder) {
          // Where a link that leads nowhere has the name, following it finds nothing.
          return error == EEXIST && st.type == cFileType_Absent ? ENOENT : error;
        }
      }
    } else if (st.type != cFileType_Folder) {
      return ENOTDIR;
    }
    const int error = durable ? writeIntoParent(path, end, made) : 0;
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

// What a run that cannot make its output folder made for it goes: a path longer than a path may
// be fails only deep down, after many folders.
int fsPosixMakeFolders(const char* path, int64_t len, bool durable, int64_t* firstMade,
                       int64_t* lastMade) {
  if (firstMade != nullptr) *firstMade = 0;
  if (lastMade != nullptr) *lastMade = 0;
  if (path == nullptr || len <= 0 || path[0] != '/') return EINVAL;
  int64_t first = 0;
  int64_t last = 0;
  const int error = makeFolders(path, len, durable, &first, &last);
  if (error != 0) {
    fsPosixRemoveEmptyFolders(path, first, last);
    return error;
  }
  if (firstMade != nullptr) *firstMade = first;
  if (lastMade != nullptr) *lastMade = last;
  return 0;
}

void fsPosixRemoveEmptyFolders(const char* path, int64_t firstMade, int64_t lastMade) {
  fsRemoveMadeFolders(
      path, firstMade, lastMade,
      [](void*, const char* folder, int64_t length) { rmdir(cCPath_t(folder, length).c()); },
      nullptr);
}

cFileSystem_t* fsNewPosix(const char* root, int64_t len) {
  return newPosix(root, len, &kPosixOps);
}

cFileSystem_t* fsNewPosixNamedOnly(const char* root, int64_t len) {
  return newPosix(root, len, &kNamedOnlyOps);
}
