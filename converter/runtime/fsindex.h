#pragma once

// Folder-index helpers shared by the file system and its POSIX backend.

#include "filesystem.h"

// Adds name with its status unless the name is already present; false, with the index as it
// was, when the entry cannot be stored.
inline bool folderIndexInsert(cFolderIndex_t* index, cStringView_t name, const cFileStat_t& st) {
  cString_t key;
  if (strInitFrom(&key, name.data, name.size) == nullptr) return false;
  return sortedMapInsert(index, key, st).ref != nullptr;
}

template <typename F>
void folderIndexForEach(const cFolderIndex_t* index, F&& visit) {
  if (index->root == 0) return;
  for (auto it = sortedMapBegin(index); it.ref != nullptr; sortedMapNext(&it)) {
    visit(strView(&it.ref->key), it.ref->value);
  }
}

// Keys that start with prefix lose it and then one '/'. Removing the same
// prefix from keys keeps their order.
inline void folderIndexStripPrefix(cFolderIndex_t* index, cStringView_t prefix) {
  if (prefix.size <= 0 || index->root == 0) return;
  for (auto it = sortedMapBegin(index); it.ref != nullptr; sortedMapNext(&it)) {
    cString_t* key = &it.ref->key;
    if (strSize(key) < prefix.size ||
        std::memcmp(strData(key), prefix.data, size_t(prefix.size)) != 0) {
      continue;
    }
    strErase(key, 0, prefix.size);
    if (strSize(key) > 0 && strData(key)[0] == '/') strErase(key, 0, 1);
  }
}
