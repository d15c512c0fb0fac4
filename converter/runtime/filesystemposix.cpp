#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filesystem.h"
#include "fsindex.h"

namespace {

// The backend gets pointer-and-length paths; the system wants C strings.
struct cCPath_t {
  cString_t text;
  explicit cCPath_t(const char* path, int64_t len) {
    strInit(&text);
    if (len > 0) strAssign(&text, path, len);
  }
  ~cCPath_t() { strFree(&text); }
  cCPath_t(const cCPath_t&) = delete;
  cCPath_t& operator=(const cCPath_t&) = delete;
  const char* c() const { return strData(&text); }
};

cFileStat_t fromMode(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {cFileType_File, uint64_t(st.st_size)};
  if (S_ISDIR(st.st_mode)) return {cFileType_Folder, 0};
  return {cFileType_Other, 0};
}

bool posixStat(cFileSystem_t*, const char* path, int64_t len, cFileStat_t* out) {
  return fsPosixStat(path, len, out, false);
}

void posixList(cFileSystem_t*, const char* path, int64_t len, cFolderIndex_t* out) {
  const cCPath_t folder(path, len);
  const int fd = open(folder.c(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  cString_t entryPath;
  strInit(&entryPath);
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    strSetFormat(&entryPath, "%.*s/%s", int(len), path, e->d_name);
    cFileStat_t st{};
    if (!fsPosixStat(strData(&entryPath), strSize(&entryPath), &st, false)) continue;
    if (st.type != cFileType_File && st.type != cFileType_Folder) continue;
    folderIndexInsert(out, strViewOf(e->d_name), st);
  }
  strFree(&entryPath);
  closedir(dir);
}

bool posixMakeFolder(cFileSystem_t*, const char* path, int64_t len) {
  const cCPath_t folder(path, len);
  return mkdir(folder.c(), 0700) == 0;
}

// remove(3) unlinks a link itself, never what it points to.
bool posixRemove(cFileSystem_t*, const char* path, int64_t len) {
  const cCPath_t file(path, len);
  return std::remove(file.c()) == 0;
}

// Outputs may hold decrypted data: new files are private to the user. A link
// at the last component is never opened.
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
  const int fd = open(file.c(), flags, 0600);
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

// rename(2) replaces the target in one step and never follows a link named by it.
bool posixRename(cFileSystem_t*, const char* from, int64_t fromLen, const char* to, int64_t toLen) {
  const cCPath_t source(from, fromLen);
  const cCPath_t target(to, toLen);
  return std::rename(source.c(), target.c()) == 0;
}

// mkostemp creates the file exclusively (a link or file of that name is never opened) with
// mode 0600.
cStream_t* posixOpenTemporary(cFileSystem_t*, const char* path, int64_t len, cString_t* name) {
  cString_t pattern;
  strInit(&pattern);
  if (strAssign(&pattern, path, len) == nullptr || strAppendCStr(&pattern, "XXXXXX") == nullptr) {
    strFree(&pattern);
    return nullptr;
  }
  const int fd = mkostemp(strData(&pattern), O_CLOEXEC);
  if (fd < 0) {
    strFree(&pattern);
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  cStream_t* s = f != nullptr ? fileStreamAdopt(f, cFileStreamMode_Write) : nullptr;
  if (s == nullptr) {
    if (f != nullptr) {
      fclose(f);
    } else {
      close(fd);
    }
    unlink(strData(&pattern));
    strFree(&pattern);
    return nullptr;
  }
  strFree(name);
  *name = pattern;
  return s;
}

// Wraps a scratch descriptor in a read-write file stream; the descriptor is closed on failure.
cStream_t* adoptScratch(int fd) {
  FILE* f = fdopen(fd, "w+b");
  cStream_t* s = f != nullptr ? fileStreamAdopt(f, cFileStreamMode_ReadWrite) : nullptr;
  if (s == nullptr) {
    if (f != nullptr) {
      fclose(f);
    } else {
      close(fd);
    }
  }
  return s;
}

// O_TMPFILE makes a file that never has a name. File systems without it get a file created
// exclusively under a random name and unlinked before anything is written to it.
cStream_t* posixOpenScratch(cFileSystem_t*, const char* path, int64_t len) {
  const cCPath_t folder(path, len);
  const int dir = open(folder.c(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return nullptr;
#ifdef O_TMPFILE
  const int unnamed = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    close(dir);
    return adoptScratch(unnamed);
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    close(dir);
    return nullptr;
  }
#endif
  close(dir);
  // Exclusive creation never opens a link or an existing file of the name.
  cString_t pattern;
  strInit(&pattern);
  int fd = -1;
  const char* slash = len > 0 && path[len - 1] == '/' ? "" : "/";
  if (strSetFormat(&pattern, "%.*s%s.scratch-XXXXXX", int(len), path, slash) >= 0) {
    fd = mkostemp(strData(&pattern), O_CLOEXEC);
    if (fd >= 0) unlink(strData(&pattern));
  }
  strFree(&pattern);
  return fd >= 0 ? adoptScratch(fd) : nullptr;
}

void posixDestroy(cFileSystem_t*) {}

const cFileSystemOps_t kPosixOps = {posixDestroy,    posixStat,          posixList,
                                    posixMakeFolder, posixRemove,        posixOpen,
                                    posixRename,     posixOpenTemporary, posixOpenScratch};

}  // namespace

bool fsPosixStat(const char* path, int64_t len, cFileStat_t* out, bool followLinks) {
  if (out == nullptr || len < 0) return false;
  const cCPath_t p(path, len);
  struct stat st {};
  const int r = followLinks ? stat(p.c(), &st) : lstat(p.c(), &st);
  if (r != 0) {
    if (errno != ENOENT) return false;
    *out = {cFileType_Absent, 0};
    return true;
  }
  *out = fromMode(st);
  return true;
}

cFileSystem_t* fsNewPosix(const char* root, int64_t len) {
  cFileSystem_t* fs = fsNew(root, len);
  if (fs == nullptr) return nullptr;
  // The root is the user's choice and may be reached through a link.
  cFileStat_t st{};
  if (!fsPosixStat(root, len, &st, true) || st.type != cFileType_Folder) {
    fsFree(fs);
    return nullptr;
  }
  fs->ops = &kPosixOps;
  return fs;
}
