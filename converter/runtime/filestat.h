#pragma once

#include <cstdint>

// What the file system reports of a path.
enum cFileType_t : uint32_t {
  cFileType_Other = 0,    // exists, but neither a regular file nor a folder
  cFileType_File = 1,     // regular file
  cFileType_Folder = 2,
  cFileType_Absent = 3,
};

struct cFileStat_t {
  uint32_t type;  // cFileType_t
  uint64_t size;  // byte size of a regular file, 0 for anything else
};
