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
// Folders are created with mode 0700 and files with mode 0600; temporary files
// get six random characters behind their prefix.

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
  // Gives the file at from the name to, replacing whatever file had that name in one step.
  bool (*rename)(cFileSystem_t* fs, const char* from, int64_t fromLen, const char* to,
                 int64_t toLen);
  // Creates a file that did not exist, named path followed by a few characters of the
  // backend's choice, and opens it for writing; its full name goes to name.
  cStream_t* (*openTemporary)(cFileSystem_t* fs, const char* path, int64_t len, cString_t* name);
  // Creates a file without a name in the folder at path, open for reading and writing.
  cStream_t* (*openScratch)(cFileSystem_t* fs, const char* path, int64_t len);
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
// Moves from to to (both relative); an earlier file named to is replaced in one step, so that
// it stays complete until the new one takes its place. A link named to is replaced, never
// followed. False for a null handle, a backend without the slot or a failed move.
bool fsRename(cFileSystem_t* fs, const char* from, int64_t fromLen, const char* to, int64_t toLen);
// A new, empty file for writing whose name is prefix followed by a few characters that make it
// unique; nothing that existed is opened or replaced. The name, relative to the root, is
// stored in *name. Null (name empty) for a null handle, a backend without the slot or a
// failure.
cStream_t* fsOpenTemporary(cFileSystem_t* fs, const char* prefix, int64_t len, cString_t* name);
// A private scratch file in the folder at path (empty: the root) for data that must wait on disk
// rather than in memory: open for reading and writing, mode 0600, and without a name from the
// start (or, where the file system cannot create one without a name, unlinked at once), so that
// it is gone on every path, a signal or a crash included, and nothing else can open it. A link
// at the folder's last component is not followed. Null for a null handle, a backend without the
// slot or a failure.
cStream_t* fsOpenScratch(cFileSystem_t* fs, const char* folder, int64_t len);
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
