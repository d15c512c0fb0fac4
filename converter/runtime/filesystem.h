#pragma once

#include <cstdint>

#include "cstring.h"
#include "filestat.h"
#include "sortedmap.h"
#include "stream.h"
#include "vector.h"

// A file system rooted at one folder. Every operation takes a path relative to
// the root, prefixes the root and hands the full path to the backend.
//
// Relative paths never leave the root: a path that starts with '/', or has a
// ".." component, an empty component (other than after a trailing '/') or a
// NUL byte is refused like a path the backend cannot handle.
//
// The POSIX backend does not follow a symbolic link at the last component of a
// path (one named without a trailing '/', which makes the kernel follow it): such
// a link is reported as type other, is not walked, and is not opened. A folder that new and scratch
// files go to is the exception: the folder a user named (or one below it), link or not, is where
// they go, so it is opened as named, following a link at any component, its last one included.
// Folders are created with mode 0700, scratch files with 0600, and files opened for writing
// and new files as fopen makes them: 0666 less the umask (or as the folder's default ACL says).
//
// A durable file system (fsSetDurable) makes what it creates survive a power cut once the call
// returns: fsMakeFolder writes the new folder's entry in its parent through to the disk, and
// callers that name new files sync them (fsSyncNew before fsLinkNew, fsSyncFolderPath after).
// The handle remembers the folders whose entries it wrote through, so that a folder whose entry
// could not be written, or one that was there before, is written into its parent the first time
// a new file in it relies on it, and again until that works. The syncs cost time, so a file
// system is durable only where a run relies on it: where inputs are deleted once their outputs
// stand.

// A folder's entries in name order (strcmp): entry name to its status.
using cFolderIndex_t = cSortedMap_t<cString_t, cFileStat_t>;

struct cFileSystem_t;

// A file being written that takes its name only once it is whole (fsOpenNew, fsLinkNew,
// fsDropNew). What the fields hold is the backend's business; fsNewFileInit makes it empty.
struct cFsNewFile_t {
  int keep;             // a descriptor that holds the file while it has no name; -1: none
  int guard;            // the signal guard's slot of its temporary name; -1: none
  cString_t temporary;  // full path of its temporary name; empty while it has none
};

struct cFileSystemOps_t {
  void (*destroy)(cFileSystem_t* fs);
  // False when the query fails, with out->error its errno value (see fsStat).
  bool (*stat)(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out);
  // Adds the folder's entries to out: 0, or the errno value of a listing that failed (see
  // fsList).
  int (*list)(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out);
  // False when the folder cannot be made, with errno set.
  bool (*makeFolder)(cFileSystem_t* fs, const char* path, int64_t len);
  // False when the path cannot be removed, with errno set.
  bool (*remove)(cFileSystem_t* fs, const char* path, int64_t len);
  cStream_t* (*open)(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode);
  // Creates a file without a name in the folder at path, open for reading and writing.
  cStream_t* (*openScratch)(cFileSystem_t* fs, const char* path, int64_t len);
  // A new file for path that has no name until linkNew gives it path: 0 and the stream to
  // write it, or an errno value. See fsOpenNew.
  int (*openNew)(cFileSystem_t* fs, const char* path, int64_t len, cFsNewFile_t* file,
                 cStream_t** stream);
  // Gives the new file the name to: 0 or an errno value. With replace an earlier file of that
  // name is replaced (fsLinkNew), without it the name is taken only when free (fsLinkNewExclusive).
  int (*linkNew)(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len, bool replace);
  // Forgets the new file and whatever name it had: 0 or an errno value. See fsDropNew.
  int (*dropNew)(cFileSystem_t* fs, cFsNewFile_t* file);
  // Writes the new file's data through to the disk: 0 or an errno value. See fsSyncNew.
  int (*syncNew)(cFileSystem_t* fs, cFsNewFile_t* file);
  // Writes the entries of the folder at path through to the disk: 0 or an errno value.
  int (*syncFolder)(cFileSystem_t* fs, const char* path, int64_t len);
  // Removes the folder at path when it holds nothing, never anything else: 0 or an errno value.
  int (*removeFolder)(cFileSystem_t* fs, const char* path, int64_t len);
};

struct cFileSystem_t {
  const cFileSystemOps_t* ops;
  cString_t root;  // never empty, always ends with '/'
  bool durable;    // see fsSetDurable
  // The folders (relative, without a final '/') whose own entry in their parent this handle
  // wrote through to the disk.
  cSortedMap_t<cString_t, uint8_t> entriesWritten;
};

// Open modes: bit 0 read, bit 1 write; other bits are ignored.
enum : uint32_t { cFsOpen_Read = 1, cFsOpen_Write = 2 };

bool fsInit(cFileSystem_t* fs, const char* root, int64_t len);
cFileSystem_t* fsNew(const char* root, int64_t len);
cFileSystem_t* fsNewPosix(const char* root, int64_t len);
void fsDeinit(cFileSystem_t* fs);
void fsFree(cFileSystem_t* fs);

// The status of path. False when the query itself fails (not for an absent path, which is a
// successful query with type absent), with out (when not null) of type other, unreadable, and
// its error the errno value (EINVAL for a path that leaves the root, ENOTSUP without a backend).
bool fsStat(cFileSystem_t* fs, const char* path, int64_t len, cFileStat_t* out);
// Adds every entry of the folder at path to out, whatever it is: a link or a special file as
// type other with what it is, an entry whose status cannot be read as type other, unreadable,
// with the reason. Returns 0, or the errno value of a listing that failed or stopped early
// (what was listed until then stays in out).
int fsList(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out);
// Makes the folder at path unless it is one already, or a link to one (the folder new files go
// to is taken as named, see above).
bool fsMakeFolder(cFileSystem_t* fs, const char* path, int64_t len);
bool fsMakeFolders(cFileSystem_t* fs, const char* path, int64_t len);
// fsMakeFolders with the reason: 0, or the errno value for the first folder that could not be
// made (ENOTDIR where something else has its name, a link to a file included; of a link that
// leads nowhere, why following it failed, ENOENT mostly), whose path is then the first
// *failedLength characters of path (when failedLength is not null). A call that fails removes
// the folders it made; one that succeeds appends their paths (relative, the outermost first) to
// *made when made is not null.
int fsCreateFolders(cFileSystem_t* fs, const char* path, int64_t len, int64_t* failedLength,
                    cStringVec_t* made = nullptr);
// Removes the folder at path (relative) when it holds nothing: never a file, a link or a folder
// that holds something. 0, or an errno value (ENOTEMPTY, ENOTDIR ...; ENOTSUP for a null handle
// or a backend without the slot).
int fsRemoveEmptyFolder(cFileSystem_t* fs, const char* path, int64_t len);
// False when the path cannot be removed, with errno its reason.
bool fsRemove(cFileSystem_t* fs, const char* path, int64_t len);
cStream_t* fsOpen(cFileSystem_t* fs, const char* path, int64_t len, uint32_t mode);
// A private scratch file in the folder at path (empty: the root) for data that must wait on disk
// rather than in memory: open for reading and writing, mode 0600, and without a name from the
// start (or, where the file system cannot create one without a name, unlinked at once with the
// signals blocked), so that it is gone on every path, a signal or a crash included, and nothing
// else can open it. The folder is taken as named, a link at any of its components followed
// (with or without a trailing '/'). Null for a null handle, a backend without the slot or a
// failure.
cStream_t* fsOpenScratch(cFileSystem_t* fs, const char* folder, int64_t len);

void fsNewFileInit(cFsNewFile_t* file);
// A new, empty file, mode 0666 less the umask, in the folder of path (relative; the folder
// taken as fsOpenScratch takes it), for a file that must appear at path whole or not at all.
// The POSIX backend makes it without a name (O_TMPFILE); where the file system cannot, it makes
// it under a temporary name, path followed by ".tmp" and six random characters, which the
// signal guard removes (signalguard.h). *stream, the caller's, writes it and may be closed before
// the link: file keeps it alive. Returns 0, or an errno value with *stream null and file empty
// (ENOTSUP for a null handle or a backend without the slot, EINVAL for a path that leaves the
// root).
int fsOpenNew(cFileSystem_t* fs, const char* path, int64_t len, cFsNewFile_t* file,
              cStream_t** stream);
// Gives the new file its name to (relative), in one step: where nothing has that name it is
// linked there; otherwise it is linked under a temporary name and renamed over the old entry,
// so that an earlier file of that name stays whole until the new one takes its place (a link
// named to is replaced, never followed). The catchable signals are blocked meanwhile. Returns
// 0 with file empty, or an errno value; the file can then only be dropped (fsDropNew).
int fsLinkNew(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len);
// fsLinkNew for a name that nothing may have: EEXIST when something has it (a file, a folder, a
// link, also one that leads nowhere), which stays as it was, and the new file can only be
// dropped. The check and the naming are one step, so that of two processes that name a file
// to at once, one fails: the POSIX backend links a file without a name (linkat never
// replaces), and renames one with a temporary name with RENAME_NOREPLACE, or, where the kernel
// or the file system lacks that, links it (and removes the temporary name); only where the
// file system has no hard links either is the name checked just before the rename.
int fsLinkNewExclusive(cFileSystem_t* fs, cFsNewFile_t* file, const char* to, int64_t len);
// Writes a new file's data through to the disk, so that once it has its name (fsLinkNew) and its
// folder is synced (fsSyncFolder), a power cut loses neither. Returns 0, or an errno value
// (ENOTSUP for a null handle or a backend without the slot, EBADF for an empty file).
int fsSyncNew(cFileSystem_t* fs, cFsNewFile_t* file);
// Writes the entries of the folder at path (relative; empty: the root) through to the disk: the
// names given, replaced or removed in it so far. Returns 0, or an errno value (ENOTSUP as
// fsSyncNew, EINVAL for a path that leaves the root).
int fsSyncFolder(cFileSystem_t* fs, const char* path, int64_t len);
// fsSyncFolder, and then every folder on the way to the root whose entry in its parent this
// handle has not yet written through is written there, so that once it returns 0 a power cut
// takes none of the names that lead from the root to what the folder holds. A folder's entry is
// written once per handle; one that failed is tried again at the next call. Returns 0, or the
// errno value of the first sync that failed.
int fsSyncFolderPath(cFileSystem_t* fs, const char* path, int64_t len);
// Makes the file system durable or not (see above); a new handle is not.
void fsSetDurable(cFileSystem_t* fs, bool durable);
bool fsIsDurable(const cFileSystem_t* fs);
// Releases a new file that will not get its name: whatever was written goes, and file is empty.
// Returns 0, or the errno value of removing its temporary name. Empty files are ignored.
int fsDropNew(cFileSystem_t* fs, cFsNewFile_t* file);
void fsFullPath(cFileSystem_t* fs, const char* path, int64_t len, cString_t* out);
// Every file and folder below path, keyed by its path relative to the root; whatever else a
// listing holds is passed over, and of a folder that cannot be listed what could be.
void fsWalk(cFileSystem_t* fs, const char* path, int64_t len, cFolderIndex_t* out);

// What a path of this status is, as a line names it: "a folder", "a symbolic link", "a named
// pipe" ...
const char* fsKindText(const cFileStat_t& st);

// True when path may be used below a root (see above).
bool fsIsSafeRelativePath(const char* path, int64_t len);

// The POSIX status of a full path. followLinks chooses stat(2) over lstat(2); without it, a
// link is told apart as a link to a folder or to anything else. An absent path is a successful
// query with type absent; false when the query itself fails, with out of type other,
// unreadable, and the errno value.
bool fsPosixStat(const char* path, int64_t len, cFileStat_t* out, bool followLinks);

// Creates the folder at the absolute path and every missing folder above it, mode 0700; a
// component reached through a link is followed. With durable, each folder's entry is written
// through to the disk before the next one is made: a new folder's, and an existing one's, which
// an earlier run may have made without getting it there, unless its parent takes no entries from
// this process (it cannot be written). Returns 0, or the errno value of the step that failed
// (ENOTDIR where a component exists as something other than a folder), after removing the
// folders it made. When it succeeds, *firstMade and *lastMade (when not null) are the lengths of
// path up to the first and the last folder it made, 0 when it made none.
int fsPosixMakeFolders(const char* path, int64_t len, bool durable, int64_t* firstMade = nullptr,
                       int64_t* lastMade = nullptr);
// Removes the folders that fsPosixMakeFolders made for path (its firstMade and lastMade) and
// that hold nothing, deepest first; what holds something stays.
void fsPosixRemoveEmptyFolders(const char* path, int64_t firstMade, int64_t lastMade);

// The POSIX backend as on a file system that cannot make files without a name (no
// O_TMPFILE): new files get a temporary name and scratch files are unlinked at once. Null as
// fsNewPosix. For tests of that path.
cFileSystem_t* fsNewPosixNamedOnly(const char* root, int64_t len);

// Removes the folders that a failed fsCreateFolders or fsPosixMakeFolders made, deepest first:
// the folders path[0, end) for the ends of path's components from last down to first, each
// through remove (which passes over what it cannot remove: a folder that holds something now
// is no longer only this call's).
void fsRemoveMadeFolders(const char* path, int64_t first, int64_t last,
                         void (*remove)(void* owner, const char* folder, int64_t len), void* owner);

// Releases a folder index filled by fsList or fsWalk and leaves it empty.
void fsFolderIndexFree(cFolderIndex_t* index);
