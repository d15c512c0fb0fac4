#pragma once

#include <cstdint>

#include "cstring.h"
#include "filestat.h"
#include "sortedmap.h"
#include "stream.h"

// A file system rooted at one folder. Every operation takes a path relative to
// the root, prefixes the root and hands the full path to the backend.
//
// Relative paths never leave the root: a path that starts with '/', or has a
// ".." component, an empty component (other than after a trailing '/') or a
// NUL byte is refused like a path the backend cannot handle.
//
// The POSIX backend does not follow symbolic links below the root: a link is
// reported as type other, is neither listed nor walked, and is not opened.
// Folders are created with mode 0700 and files with mode 0600.

// A folder's entries in name order (strcmp): entry name to its status.
using cFolderIndex_t = cSortedMap_t<cString_t, cFileStat_t>;

struct cFileSystem_t;

struct cFileSystemOps_t {
  void (*destroy)(cFileSystem_t* fs);
  bool (*stat)(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out);
  void (*list)(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out);
  bool (*makeFolder)(cFileSystem_t* fs, const char* path, int64_t len);
  bool (*remove)(cFileSystem_t* fs, const char* path, int64_t len);
  cStream_t* (*open)(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode);
};

struct cFileSystem_t {
  const cFileSystemOps_t* ops;
  cString_t root;  // never empty, always ends with '/'
};

// Open modes: bit 0 read, bit 1 write; other bits are ignored.
enum : uint32_t { cFsOpen_Read = 1, cFsOpen_Write = 2 };

bool fsInit(cFileSystem_t* fs, const char* root, int64_t len);
cFileSystem_t* fsNew(const char* root, int64_t len);
cFileSystem_t* fsNewPosix(const char* root, int64_t len);
void fsDeinit(cFileSystem_t* fs);
void fsFree(cFileSystem_t* fs);

bool fsStat(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out);
void fsList(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out);
bool fsMakeFolder(cFileSystem_t* fs, const char* path, int64_t len);
bool fsMakeFolders(cFileSystem_t* fs, const char* path, int64_t len);
bool fsRemove(cFileSystem_t* fs, const char* path, int64_t len);
cStream_t* fsOpen(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode);
void fsFullPath(cFileSystem_t* fs, const char* path, int64_t len, cString_t* out);
// Every file and folder below path, keyed by its path relative to the root.
void fsWalk(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out);

// True when path may be used below a root (see above).
bool fsIsSafeRelativePath(const char* path, int64_t len);

// The POSIX status of a full path. followLinks chooses stat(2) over lstat(2).
// An absent path is a successful query with type absent; false when the query
// itself fails.
bool fsPosixStat(const char* path, int64_t len, cFileStat_t* out, bool followLinks);

// Releases a folder index filled by fsList or fsWalk and leaves it empty.
void fsFolderIndexFree(cFolderIndex_t* index);
