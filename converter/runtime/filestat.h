#pragma once

#include <cstdint>

// What the file system reports of a path.
enum cFileType_t : uint32_t {
  cFileType_Other = 0,  // exists, but neither a regular file nor a folder
  cFileType_File = 1,   // regular file
  cFileType_Folder = 2,
  cFileType_Absent = 3,
};

// What a path of type other is, so that a caller can say why it does not take it.
enum cFileOther_t : uint8_t {
  cFileOther_None = 0,    // the path is not of type other
  cFileOther_Unreadable,  // its status could not be read: error holds why
  cFileOther_Link,        // a symbolic link to anything but a folder, or to nothing
  cFileOther_FolderLink,  // a symbolic link to a folder
  cFileOther_Fifo,        // a named pipe
  cFileOther_Device,      // a character or block device
  cFileOther_Socket,      // a local socket
};

struct cFileStat_t {
  uint32_t type;  // cFileType_t
  uint64_t size;  // byte size of a regular file, 0 for anything else
  uint8_t other;  // cFileOther_t of a path of type other
  // The errno value of a status query that failed, or of following a cFileOther_Link that
  // fails (ENOENT: it leads nowhere); else 0.
  int32_t error;
  // With inode, the file's identity: the same pair is the same file. A link to a folder has the
  // folder's: a folder named by a link is the folder it leads to.
  uint64_t device;
  uint64_t inode;
};
