// cSortedMap_t: the converter's ordered map, an AA tree written once over its key and value
// types.
//
// The nodes live in one array and point at each other by 32-bit index, so the whole tree moves
// with one realloc and node indices survive growth (entry pointers and iterators do not).
// Node 0 is the nil node (no children, level 0). Erased nodes go on a free list chained
// through their right link and are reused before the array grows; a full array grows to
// used * 3 / 2 + 4 nodes (4, 10, 19, 32, 52, ...). Keys are kept ascending in cElemOps order.
// The string instances own the texts of their keys and values.
//
// A failed allocation, or a size that cannot be represented, leaves the tree exactly as it was
// and is reported by a false or null result.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "containeralloc.h"
#include "containerelem.h"
#include "cstring.h"

template <typename K, typename V>
struct cSortedMapEntry_t {
  K key;
  V value;
};

template <typename K, typename V>
struct cSortedMapNode_t {
  uint32_t link[2];  // left, right; 0 for none
  int8_t level;      // 1 for a leaf, 0 only for the nil node
  cSortedMapEntry_t<K, V> entry;
};

template <typename K, typename V>
struct cSortedMap_t {
  cSortedMapNode_t<K, V>* nodes;  // capacity + 1 nodes
  uint32_t root;
  uint32_t freeHead;  // first free node, 0 for none
  uint32_t used;      // nodes 1..used have been handed out
  uint32_t count;
  int32_t capacity;
};

// An in-order position. The stack holds the ancestors whose left subtree is being walked;
// every push goes one level down, so it never holds more than the root's level, which stays
// below 32 for any tree of 32-bit indices.
template <typename K, typename V>
struct cSortedMapIter_t {
  cSortedMapEntry_t<K, V>* ref;  // null at the end
  cSortedMapNode_t<K, V>* nodes;
  uint32_t depth;
  uint32_t next;  // the current node's right child, where the walk continues
  uint32_t stack[36];
};

template <typename K, typename V>
struct cSortedMapInsert_t {
  cSortedMapEntry_t<K, V>* ref;  // null when no node could be allocated
  bool isNew;
};

using cStringSortedMap_t = cSortedMap_t<cString_t, cString_t>;
using cF64SortedMap_t = cSortedMap_t<double, double>;

// Size of the array after used nodes filled it: used * 3 / 2 + 4; false when that exceeds
// what 32-bit signed capacities (plus the nil node) can hold.
bool sortedMapGrowthTarget(uint32_t used, int32_t* n);

namespace sorted_detail {

template <typename K, typename V>
void releaseEntry(cSortedMapEntry_t<K, V>* e) {
  cElemOps<K>::release(&e->key);
  cElemOps<V>::release(&e->value);
}

template <typename K, typename V>
uint32_t allocNode(cSortedMap_t<K, V>* m, int8_t level);

template <typename K, typename V>
void freeNode(cSortedMap_t<K, V>* m, uint32_t t) {
  m->nodes[t].link[1] = m->freeHead;
  m->freeHead = t;
}

// Releases the texts of a subtree and puts its nodes on the free list.
template <typename K, typename V>
void dropSubtree(cSortedMap_t<K, V>* m, uint32_t t) {
  if (!t) return;
  dropSubtree(m, m->nodes[t].link[0]);
  dropSubtree(m, m->nodes[t].link[1]);
  releaseEntry(&m->nodes[t].entry);
  freeNode(m, t);
}

template <typename K, typename V>
void releaseSubtree(cSortedMapNode_t<K, V>* nodes, uint32_t t) {
  if (!t) return;
  releaseSubtree(nodes, nodes[t].link[0]);
  releaseSubtree(nodes, nodes[t].link[1]);
  releaseEntry(&nodes[t].entry);
}

template <typename K, typename V>
void push(cSortedMapIter_t<K, V>* it, uint32_t t) {
  it->stack[it->depth++] = t;
}

template <typename K, typename V>
void popInto(cSortedMapIter_t<K, V>* it) {
  uint32_t t = it->stack[--it->depth];
  it->ref = &it->nodes[t].entry;
  it->next = it->nodes[t].link[1];
}

}  // namespace sorted_detail

// Makes room for n allocatable nodes. False when the capacity is already n or more, or when
// the array cannot grow (the map is then unchanged).
template <typename K, typename V>
bool sortedMapGrow(cSortedMap_t<K, V>* m, int32_t n) {
  using Node = cSortedMapNode_t<K, V>;
  size_t bytes;
  if (m->capacity >= n || n == INT32_MAX ||
      !containerBytes(static_cast<int64_t>(n) + 1, sizeof(Node), &bytes)) {
    return false;
  }
  Node* nodes = static_cast<Node*>(containerRealloc(m->nodes, bytes));
  if (!nodes) return false;
  std::memset(static_cast<void*>(&nodes[0]), 0, sizeof(Node));
  m->nodes = nodes;
  m->capacity = n;
  return true;
}

template <typename K, typename V>
uint32_t sorted_detail::allocNode(cSortedMap_t<K, V>* m, int8_t level) {
  uint32_t t;
  if (m->freeHead) {
    t = m->freeHead;
    m->freeHead = m->nodes[t].link[1];
  } else {
    if (m->used == static_cast<uint32_t>(m->capacity)) {
      int32_t n;
      if (!sortedMapGrowthTarget(m->used, &n) || !sortedMapGrow(m, n)) return 0;
    }
    t = ++m->used;
  }
  m->nodes[t].link[0] = 0;
  m->nodes[t].link[1] = 0;
  m->nodes[t].level = level;
  return t;
}

// Rotates right when t's left child has t's level.
template <typename K, typename V>
uint32_t sortedMapSkew(cSortedMapNode_t<K, V>* nodes, uint32_t t) {
  if (!t) return 0;
  uint32_t l = nodes[t].link[0];
  if (nodes[l].level != nodes[t].level) return t;
  nodes[t].link[0] = nodes[l].link[1];
  nodes[l].link[1] = t;
  return l;
}

// Rotates left and raises when t's right grandchild has t's level.
template <typename K, typename V>
uint32_t sortedMapSplit(cSortedMapNode_t<K, V>* nodes, uint32_t t) {
  if (!t) return 0;
  uint32_t r = nodes[t].link[1];
  uint32_t rr = nodes[r].link[1];
  if (nodes[rr].level != nodes[t].level) return t;
  nodes[t].link[1] = nodes[r].link[0];
  nodes[r].link[0] = t;
  ++nodes[r].level;
  return r;
}

// Inserts key below root and returns the new root. out->ref is key's entry; for a new node
// out->isNew is set and the caller writes key and value into it at once (an existing entry
// leaves isNew as the caller preset it). On allocation failure out->ref is null and the tree
// is unchanged.
template <typename K, typename V>
uint32_t sortedMapInsertNode(cSortedMap_t<K, V>* m, uint32_t root,
                             const std::type_identity_t<K>& key, cSortedMapInsert_t<K, V>* out) {
  uint32_t path[64];
  int depth = 0;
  int dir = 0;
  for (uint32_t t = root; t;) {
    if (depth == 64) {  // only a corrupted tree is this deep
      out->ref = nullptr;
      return root;
    }
    path[depth++] = t;
    int c = cElemOps<K>::compare(m->nodes[t].entry.key, key);
    if (c == 0) {
      out->ref = &m->nodes[t].entry;
      return root;
    }
    dir = c < 0 ? 1 : 0;
    t = m->nodes[t].link[dir];
  }
  uint32_t n = sorted_detail::allocNode(m, 1);
  if (!n) {
    out->ref = nullptr;
    return root;
  }
  cSortedMapNode_t<K, V>* nodes = m->nodes;  // may have moved
  out->ref = &nodes[n].entry;
  out->isNew = true;
  if (depth == 0) return n;
  nodes[path[depth - 1]].link[dir] = n;
  for (int i = depth - 1; i >= 0; --i) {
    uint32_t t = path[i];
    uint32_t balanced = sortedMapSplit(nodes, sortedMapSkew(nodes, t));
    if (i == 0) return balanced;
    uint32_t parent = path[i - 1];
    nodes[parent].link[nodes[parent].link[1] == t ? 1 : 0] = balanced;
  }
  return root;  // not reached
}

// Erases key from the subtree at t and returns the subtree's new root. *found counts the
// nodes matched; only the first match releases its texts (a node with two children takes its
// predecessor's entry over bitwise, and the predecessor's node is then freed without them).
template <typename K, typename V>
uint32_t sortedMapEraseNode(cSortedMap_t<K, V>* m, uint32_t t, const std::type_identity_t<K>& key,
                            uint32_t* found) {
  if (!t) return 0;
  cSortedMapNode_t<K, V>* nodes = m->nodes;
  int c = cElemOps<K>::compare(nodes[t].entry.key, key);
  if (c != 0) {
    int dir = c < 0 ? 1 : 0;
    nodes[t].link[dir] = sortedMapEraseNode(m, nodes[t].link[dir], key, found);
  } else {
    if (*found == 0) sorted_detail::releaseEntry(&nodes[t].entry);
    ++*found;
    if (!nodes[t].link[0] || !nodes[t].link[1]) {
      uint32_t replacement = nodes[t].link[0] ? nodes[t].link[0] : nodes[t].link[1];
      sorted_detail::freeNode(m, t);
      t = replacement;
    } else {
      uint32_t p = nodes[t].link[0];
      while (nodes[p].link[1]) p = nodes[p].link[1];
      std::memcpy(static_cast<void*>(&nodes[t].entry), &nodes[p].entry, sizeof(nodes[t].entry));
      nodes[t].link[0] = sortedMapEraseNode(m, nodes[t].link[0], nodes[t].entry.key, found);
    }
  }
  if (!t) return 0;
  int level = nodes[t].level - 1;
  uint32_t l = nodes[t].link[0], r = nodes[t].link[1];
  if (nodes[l].level >= level && nodes[r].level >= level) return t;
  nodes[t].level = static_cast<int8_t>(level);
  if (level < nodes[r].level) nodes[r].level = static_cast<int8_t>(level);
  t = sortedMapSkew(nodes, t);
  nodes[t].link[1] = sortedMapSkew(nodes, nodes[t].link[1]);
  r = nodes[t].link[1];
  if (r) nodes[r].link[1] = sortedMapSkew(nodes, nodes[r].link[1]);
  t = sortedMapSplit(nodes, t);
  nodes[t].link[1] = sortedMapSplit(nodes, nodes[t].link[1]);
  return t;
}

// Copies the source subtree at index into m (pre-order) and returns the copy's index; 0 when
// a node or a text could not be made, with everything made for it released again.
template <typename K, typename V>
uint32_t sortedMapCopyNodes(cSortedMap_t<K, V>* m, const cSortedMapNode_t<K, V>* src,
                            uint32_t index) {
  if (!index) return 0;
  const cSortedMapNode_t<K, V>& from = src[index];
  uint32_t t = sorted_detail::allocNode(m, from.level);
  if (!t) return 0;
  if (!cElemOps<K>::copy(&m->nodes[t].entry.key, &from.entry.key)) {
    sorted_detail::freeNode(m, t);
    return 0;
  }
  if (!cElemOps<V>::copy(&m->nodes[t].entry.value, &from.entry.value)) {
    cElemOps<K>::release(&m->nodes[t].entry.key);
    sorted_detail::freeNode(m, t);
    return 0;
  }
  uint32_t l = sortedMapCopyNodes(m, src, from.link[0]);
  if (from.link[0] && !l) {
    sorted_detail::releaseEntry(&m->nodes[t].entry);
    sorted_detail::freeNode(m, t);
    return 0;
  }
  m->nodes[t].link[0] = l;
  uint32_t r = sortedMapCopyNodes(m, src, from.link[1]);
  if (from.link[1] && !r) {
    sorted_detail::dropSubtree(m, l);
    sorted_detail::releaseEntry(&m->nodes[t].entry);
    sorted_detail::freeNode(m, t);
    return 0;
  }
  m->nodes[t].link[1] = r;
  return t;
}

// --- Entry operations ---------------------------------------------------------------------

// Insert or assign, taking key and value over: a new entry keeps the given key; for an
// existing one the given key and the old value are released. On failure (null ref) both given
// are released.
template <typename K, typename V>
cSortedMapInsert_t<K, V> sortedMapPut(cSortedMap_t<K, V>* m, std::type_identity_t<K> key,
                                      std::type_identity_t<V> value) {
  cSortedMapInsert_t<K, V> r{nullptr, false};
  m->root = sortedMapInsertNode(m, m->root, key, &r);
  if (!r.ref) {
    cElemOps<K>::release(&key);
    cElemOps<V>::release(&value);
    return r;
  }
  if (r.isNew) {
    std::memcpy(static_cast<void*>(&r.ref->key), &key, sizeof(K));
    ++m->count;
  } else {
    cElemOps<K>::release(&key);
    cElemOps<V>::release(&r.ref->value);
  }
  std::memcpy(static_cast<void*>(&r.ref->value), &value, sizeof(V));
  return r;
}

// Insert only when absent, taking key and value over; an existing entry is left as it was and
// the given key and value are released, as they are on failure.
template <typename K, typename V>
cSortedMapInsert_t<K, V> sortedMapInsert(cSortedMap_t<K, V>* m, std::type_identity_t<K> key,
                                         std::type_identity_t<V> value) {
  cSortedMapInsert_t<K, V> r{nullptr, false};
  m->root = sortedMapInsertNode(m, m->root, key, &r);
  if (!r.isNew) {
    cElemOps<K>::release(&key);
    cElemOps<V>::release(&value);
    return r;
  }
  std::memcpy(static_cast<void*>(&r.ref->key), &key, sizeof(K));
  std::memcpy(static_cast<void*>(&r.ref->value), &value, sizeof(V));
  ++m->count;
  return r;
}

template <typename K, typename V>
cSortedMapInsert_t<K, V> sortedMapInsertEntry(cSortedMap_t<K, V>* m,
                                              cSortedMapEntry_t<K, V> entry) {
  return sortedMapInsert(m, entry.key, entry.value);
}

namespace sorted_detail {

inline bool copyTexts(cString_t* k, const char* key, cString_t* v, const char* value) {
  if (!strInitFrom(k, key, static_cast<int64_t>(std::strlen(key)))) return false;
  if (strInitFrom(v, value, static_cast<int64_t>(std::strlen(value)))) return true;
  strFree(k);
  return false;
}

}  // namespace sorted_detail

// Insert or assign with new copies of both texts; (null, false) with nothing kept on failure.
inline cSortedMapInsert_t<cString_t, cString_t> sortedMapPutCStr(cStringSortedMap_t* m,
                                                                 const char* key,
                                                                 const char* value) {
  cString_t k, v;
  if (!sorted_detail::copyTexts(&k, key, &v, value)) return {nullptr, false};
  return sortedMapPut(m, k, v);
}

// Insert with new copies only when the key is absent.
inline cSortedMapInsert_t<cString_t, cString_t> sortedMapInsertCStr(cStringSortedMap_t* m,
                                                                    const char* key,
                                                                    const char* value) {
  cString_t k, v;
  if (!sorted_detail::copyTexts(&k, key, &v, value)) return {nullptr, false};
  return sortedMapInsert(m, k, v);
}

// True when key was present; its node is freed (with its texts).
template <typename K, typename V>
bool sortedMapErase(cSortedMap_t<K, V>* m, const std::type_identity_t<K>& key) {
  uint32_t found = 0;
  m->root = sortedMapEraseNode(m, m->root, key, &found);
  if (!found) return false;
  --m->count;
  return true;
}

// --- Search and iteration ---------------------------------------------------------------

// Positions it at key; it->ref is null when key is absent (the stack then holds the nodes
// from which the search went left).
template <typename K, typename V>
void sortedMapFind(const cSortedMap_t<K, V>* m, const std::type_identity_t<K>& key,
                   cSortedMapIter_t<K, V>* it) {
  it->ref = nullptr;
  it->nodes = m->nodes;
  it->depth = 0;
  it->next = 0;
  for (uint32_t t = m->root; t;) {
    int c = cElemOps<K>::compare(m->nodes[t].entry.key, key);
    if (c < 0) {
      t = m->nodes[t].link[1];
    } else if (c == 0) {
      it->ref = &m->nodes[t].entry;
      it->next = m->nodes[t].link[1];
      return;
    } else {
      sorted_detail::push(it, t);
      t = m->nodes[t].link[0];
    }
  }
}

// Advances to the in-order successor; ref null at the end.
template <typename K, typename V>
void sortedMapNext(cSortedMapIter_t<K, V>* it) {
  if (it->depth == 0 && it->next == 0) {
    it->ref = nullptr;
    return;
  }
  for (uint32_t t = it->next; t; t = it->nodes[t].link[0]) sorted_detail::push(it, t);
  sorted_detail::popInto(it);
}

// The first entry whose key is not less than key; ref null when there is none.
template <typename K, typename V>
cSortedMapIter_t<K, V> sortedMapLowerBound(const cSortedMap_t<K, V>* m,
                                           const std::type_identity_t<K>& key) {
  cSortedMapIter_t<K, V> it;
  sortedMapFind(m, key, &it);
  if (!it.ref && it.depth) sorted_detail::popInto(&it);
  return it;
}

// The smallest entry; ref null for an empty map.
template <typename K, typename V>
cSortedMapIter_t<K, V> sortedMapBegin(const cSortedMap_t<K, V>* m) {
  cSortedMapIter_t<K, V> it;
  it.ref = nullptr;
  it.nodes = m->nodes;
  it.depth = 0;
  it.next = m->root;
  sortedMapNext(&it);
  return it;
}

// The entry of the smallest or largest key; the map must not be empty.
template <typename K, typename V>
cSortedMapEntry_t<K, V>* sortedMapFirst(const cSortedMap_t<K, V>* m) {
  uint32_t t = m->root;
  while (m->nodes[t].link[0]) t = m->nodes[t].link[0];
  return &m->nodes[t].entry;
}

template <typename K, typename V>
cSortedMapEntry_t<K, V>* sortedMapLast(const cSortedMap_t<K, V>* m) {
  uint32_t t = m->root;
  while (m->nodes[t].link[1]) t = m->nodes[t].link[1];
  return &m->nodes[t].entry;
}

// Erases the current entry; the iterator moves to the entry that followed it (ref null when
// it was the last) and is returned.
template <typename K, typename V>
cSortedMapIter_t<K, V> sortedMapEraseAt(cSortedMap_t<K, V>* m, cSortedMapIter_t<K, V>* it) {
  if (!it->ref) return *it;
  K current = it->ref->key;
  sortedMapNext(it);
  if (it->ref) {
    K following = it->ref->key;
    sortedMapErase(m, current);
    sortedMapFind(m, following, it);  // erasure may have rebuilt the path above it
  } else {
    sortedMapErase(m, current);
  }
  return *it;
}

// Erases from first up to, not including, last (last->ref null: to the end). first ends at
// last's entry and is returned.
template <typename K, typename V>
cSortedMapIter_t<K, V> sortedMapEraseRange(cSortedMap_t<K, V>* m, cSortedMapIter_t<K, V>* first,
                                           const cSortedMapIter_t<K, V>* last) {
  if (!last->ref) {
    while (first->ref) sortedMapEraseAt(m, first);
    return *first;
  }
  K stop = last->ref->key;
  while (first->ref && std::memcmp(&first->ref->key, &stop, sizeof(K)) != 0) {
    sortedMapEraseAt(m, first);
  }
  return *first;
}

// --- Whole map ------------------------------------------------------------------------------

// A map of the same shape with copies of the texts; the empty map when memory runs out.
template <typename K, typename V>
cSortedMap_t<K, V> sortedMapClone(const cSortedMap_t<K, V>* src) {
  cSortedMap_t<K, V> m{nullptr, 0, 0, 0, 0, 0};
  if (!src->root) return m;
  sortedMapGrow(&m, static_cast<int32_t>(src->count));
  m.root = sortedMapCopyNodes(&m, src->nodes, src->root);
  if (!m.root) {
    containerFree(m.nodes);
    return cSortedMap_t<K, V>{nullptr, 0, 0, 0, 0, 0};
  }
  m.count = src->count;
  return m;
}

// Releases every entry's texts and the node array, and leaves the empty map, so a second free
// is harmless.
template <typename K, typename V>
void sortedMapFree(cSortedMap_t<K, V>* m) {
  if (m->capacity != 0) {
    sorted_detail::releaseSubtree(m->nodes, m->root);
    containerFree(m->nodes);
  }
  *m = cSortedMap_t<K, V>{nullptr, 0, 0, 0, 0, 0};
}

// Releases the key texts of the subtree at index (for maps whose values own nothing); the
// caller then frees the node array with containerFree.
template <typename K, typename V>
void sortedMapFreeNodes(cSortedMapNode_t<K, V>* nodes, uint32_t index) {
  if (!index) return;
  sortedMapFreeNodes(nodes, nodes[index].link[0]);
  sortedMapFreeNodes(nodes, nodes[index].link[1]);
  cElemOps<K>::release(&nodes[index].entry.key);
}
