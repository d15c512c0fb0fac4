// cHashMap_t: the converter's unordered map, written once over its key and value types.
//
// Open addressing with linear probing and one metadata byte per bucket: 0 for an empty
// bucket, else the entry's tag (x & 0xFF) | 0x80, so most mismatches cost one byte compare;
// x is the key's 64-bit hash mixed by mapMix. meta[buckets] is a sentinel 0xFF that ends every
// scan. A key's home bucket is the high half of (x & 0xFFFFFFFF) * buckets. The count stays
// below 0.85 (single precision) of the buckets; an insertion that would reach it rehashes to
// ((int)(n / 0.85f) + 4) | 1 buckets for n = count * 3 / 2, so the bucket counts from the
// empty map run 5, 11, 19, 29, 45, 69, ... Erasure shifts the following entries back and
// leaves no tombstones. The string instances own the texts of their keys and values.
//
// A failed allocation, or a size that cannot be represented, leaves the map as it was and is
// reported by a false or null result.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "containeralloc.h"
#include "containerelem.h"
#include "cstring.h"

// An entry is the key followed by the value; a set's entry is the key alone.
template <typename K, typename V>
struct cMapEntry_t {
  K key;
  V value;
};
template <typename K>
struct cMapEntry_t<K, void> {
  K key;
};

template <typename K, typename V>
struct cHashMap_t {
  cMapEntry_t<K, V>* entries;  // buckets entries
  uint8_t* meta;               // buckets + 1 metadata bytes
  int32_t count;               // used buckets
  int32_t buckets;             // 0 until the first allocation, then odd
};

// Where a key is, or the empty bucket where its probe stopped, with its tag.
struct cMapSlot_t {
  uint64_t bucket;
  uint8_t tag;
};

template <typename K, typename V>
struct cMapInsert_t {
  cMapEntry_t<K, V>* entry;  // null when the map could not grow
  bool isNew;
};

// Device serial (as written in the password file, or "default") to password.
using cPasswordMap_t = cHashMap_t<cString_t, cString_t>;
using cStringMap_t = cHashMap_t<cString_t, cString_t>;
// Bus channel in the low 32 bits and CAN id in the high 32 bits, to four output channels, one
// per byte.
using cMuxMap_t = cHashMap_t<uint64_t, uint32_t>;
using cStringSet_t = cHashMap_t<cString_t, void>;
using cU64Set_t = cHashMap_t<uint64_t, void>;
using cF64Map_t = cHashMap_t<double, double>;

// The bits of a key's hash h that choose its bucket and tag. The key hashes are one
// multiplication for integers and 8-byte strings, and the low half of a product depends on the
// low half of the key only: carriers on one bus channel (CAN id in the high half) or serials
// that share their first four characters would all share one home bucket and one tag, and
// filling the map would cost time quadratic in its size. Folding the high half down before a
// second multiplication, and again after it, brings every bit of the key into the low bits.
inline uint64_t mapMix(uint64_t h) {
  h ^= h >> 32;
  h *= kContainerHashMul;
  return h ^ (h >> 32);
}

// Bucket of the key with hash h among buckets.
inline uint64_t mapHomeBucket(uint64_t h, int32_t buckets) {
  return ((mapMix(h) & 0xFFFFFFFFu) * static_cast<uint64_t>(static_cast<uint32_t>(buckets))) >> 32;
}
inline uint8_t mapTag(uint64_t h) {
  return static_cast<uint8_t>((mapMix(h) & 0xFF) | 0x80);
}

// Whether one more entry reaches the load limit, and the n to rehash for then (count * 3 / 2,
// false when that cannot be represented).
bool mapNeedsGrowth(int32_t count, int32_t buckets);
bool mapGrowthTarget(int32_t count, int32_t* n);
// Buckets for n entries: ((int)(n / 0.85f) + 4) | 1; false when that cannot be represented.
bool mapBucketCount(int32_t n, int32_t* buckets);

// 0 for equal keys, -1 otherwise.
template <typename K>
int mapKeyCompare(const K& a, const K& b) {
  return cElemOps<K>::equal(a, b) ? 0 : -1;
}

namespace map_detail {

template <typename K, typename V>
void releaseEntry(cMapEntry_t<K, V>* e) {
  cElemOps<K>::release(&e->key);
  if constexpr (!std::is_void_v<V>) cElemOps<V>::release(&e->value);
}

template <typename K, typename V>
bool copyEntry(cMapEntry_t<K, V>* dst, const cMapEntry_t<K, V>* src) {
  if (!cElemOps<K>::copy(&dst->key, &src->key)) return false;
  if constexpr (!std::is_void_v<V>) {
    if (!cElemOps<V>::copy(&dst->value, &src->value)) {
      cElemOps<K>::release(&dst->key);
      return false;
    }
  }
  return true;
}

template <typename K, typename V>
void releaseAll(cHashMap_t<K, V>* m) {
  if (m->count == 0) return;
  for (int32_t i = 0; i < m->buckets; ++i) {
    if (m->meta[i]) releaseEntry(&m->entries[i]);
  }
}

inline uint64_t nextBucket(uint64_t i, int32_t buckets) {
  return i + 1 == static_cast<uint64_t>(buckets) ? 0 : i + 1;
}

}  // namespace map_detail

// The bucket that holds key, or the first empty bucket of its probe. The map must have buckets.
template <typename K, typename V>
cMapSlot_t mapFind(const cHashMap_t<K, V>* m, const std::type_identity_t<K>& key) {
  uint64_t h = cElemOps<K>::hash(key);
  uint8_t tag = mapTag(h);
  uint64_t i = mapHomeBucket(h, m->buckets);
  while (m->meta[i] != 0) {
    if (m->meta[i] == tag && cElemOps<K>::equal(m->entries[i].key, key)) break;
    i = map_detail::nextBucket(i, m->buckets);
  }
  return {i, tag};
}

// The entry of key, or null when it is absent (an empty map has no arrays to look at).
template <typename K, typename V>
cMapEntry_t<K, V>* mapLookup(const cHashMap_t<K, V>* m, const std::type_identity_t<K>& key) {
  if (m->count == 0) return nullptr;
  cMapSlot_t slot = mapFind(m, key);
  return m->meta[slot.bucket] ? &m->entries[slot.bucket] : nullptr;
}

// Rehashes into room for n entries, unless the map already has at least n buckets (and n is
// not its count, which asks for a rehash to fit).
template <typename K, typename V>
bool mapRehash(cHashMap_t<K, V>* m, int32_t n) {
  using Entry = cMapEntry_t<K, V>;
  if (m->buckets >= n && m->count != n) return true;
  int32_t nb;
  size_t entryBytes;
  if (!mapBucketCount(n, &nb) || !containerBytes(nb, sizeof(Entry), &entryBytes)) return false;
  Entry* entries = static_cast<Entry*>(containerMalloc(entryBytes));
  uint8_t* meta = static_cast<uint8_t*>(containerCalloc(static_cast<size_t>(nb) + 1, 1));
  if (!entries || !meta) {
    containerFree(entries);
    containerFree(meta);
    return false;
  }
  meta[nb] = 0xFF;
  for (int32_t i = 0; i < m->buckets; ++i) {
    if (!m->meta[i]) continue;
    uint64_t j = mapHomeBucket(cElemOps<K>::hash(m->entries[i].key), nb);
    while (meta[j]) j = map_detail::nextBucket(j, nb);
    std::memcpy(static_cast<void*>(&entries[j]), &m->entries[i], sizeof(Entry));
    meta[j] = m->meta[i];
  }
  containerFree(m->entries);
  containerFree(m->meta);
  m->entries = entries;
  m->meta = meta;
  m->buckets = nb;
  return true;
}

template <typename K, typename V>
cHashMap_t<K, V> mapNewWithCapacity(int32_t n) {
  cHashMap_t<K, V> m{nullptr, nullptr, 0, 0};
  mapRehash(&m, n);
  return m;
}

// The bucket for key, marked used when it was empty (isNew): the caller then writes the key,
// and the value, into it at once. Null when the map had to grow and could not.
template <typename K, typename V>
cMapInsert_t<K, V> mapInsert(cHashMap_t<K, V>* m, const std::type_identity_t<K>& key) {
  if (mapNeedsGrowth(m->count, m->buckets)) {
    int32_t n;
    if (!mapGrowthTarget(m->count, &n) || !mapRehash(m, n)) return {nullptr, false};
  }
  cMapSlot_t slot = mapFind(m, key);
  bool isNew = m->meta[slot.bucket] == 0;
  if (isNew) {
    m->meta[slot.bucket] = slot.tag;
    ++m->count;
  }
  return {&m->entries[slot.bucket], isNew};
}

// Insert or assign, taking key and value over: a new entry keeps the given key, an existing
// one keeps its own (the given key is released) and its old value is released. On failure
// both are released and the result is null.
template <typename K, typename V>
cMapEntry_t<K, V>* mapPut(cHashMap_t<K, V>* m, std::type_identity_t<K> key,
                          std::type_identity_t<V> value) {
  cMapInsert_t<K, V> r = mapInsert(m, key);
  if (!r.entry) {
    cElemOps<K>::release(&key);
    cElemOps<V>::release(&value);
    return nullptr;
  }
  if (r.isNew) {
    std::memcpy(static_cast<void*>(&r.entry->key), &key, sizeof(K));
  } else {
    cElemOps<K>::release(&key);
    cElemOps<V>::release(&r.entry->value);
  }
  std::memcpy(static_cast<void*>(&r.entry->value), &value, sizeof(V));
  return r.entry;
}

// Insert or assign with new copies of both texts; (null, false) and nothing kept on failure.
inline cMapInsert_t<cString_t, cString_t> mapPutCStr(cHashMap_t<cString_t, cString_t>* m,
                                                     const char* key, const char* value) {
  cString_t k, v;
  if (!strInitFrom(&k, key, static_cast<int64_t>(std::strlen(key)))) return {nullptr, false};
  if (!strInitFrom(&v, value, static_cast<int64_t>(std::strlen(value)))) {
    strFree(&k);
    return {nullptr, false};
  }
  cMapInsert_t<cString_t, cString_t> r = mapInsert(m, k);
  if (!r.entry) {
    strFree(&k);
    strFree(&v);
    return r;
  }
  if (r.isNew) {
    r.entry->key = k;
  } else {
    strFree(&k);
    strFree(&r.entry->value);
  }
  r.entry->value = v;
  return r;
}

// Removes a used entry (releasing its texts) and shifts the rest of its cluster back, so that
// every remaining key is found again without a marker.
template <typename K, typename V>
void mapErase(cHashMap_t<K, V>* m, cMapEntry_t<K, V>* entry) {
  map_detail::releaseEntry(entry);
  uint64_t hole = static_cast<uint64_t>(entry - m->entries);
  uint64_t j = hole;
  for (;;) {
    j = map_detail::nextBucket(j, m->buckets);
    if (m->meta[j] == 0) break;
    uint64_t k = mapHomeBucket(cElemOps<K>::hash(m->entries[j].key), m->buckets);
    bool stays = hole < j ? (hole < k && k <= j) : (k > hole || k <= j);
    if (stays) continue;
    std::memcpy(static_cast<void*>(&m->entries[hole]), &m->entries[j], sizeof(m->entries[j]));
    m->meta[hole] = m->meta[j];
    hole = j;
  }
  m->meta[hole] = 0;
  --m->count;
}

// A map with its own arrays and copies of the texts; the empty map when memory runs out.
template <typename K, typename V>
cHashMap_t<K, V> mapCopy(const cHashMap_t<K, V>* src) {
  using Entry = cMapEntry_t<K, V>;
  cHashMap_t<K, V> m{nullptr, nullptr, 0, 0};
  if (!src->entries) return m;
  size_t entryBytes;
  if (!containerBytes(src->buckets, sizeof(Entry), &entryBytes)) return m;
  Entry* entries = static_cast<Entry*>(containerMalloc(entryBytes));
  uint8_t* meta = static_cast<uint8_t*>(containerMalloc(static_cast<size_t>(src->buckets) + 1));
  if (!entries || !meta) {
    containerFree(entries);
    containerFree(meta);
    return m;
  }
  std::memcpy(meta, src->meta, static_cast<size_t>(src->buckets) + 1);
  for (int32_t i = 0; i < src->buckets; ++i) {
    if (!meta[i] || map_detail::copyEntry(&entries[i], &src->entries[i])) continue;
    for (int32_t j = 0; j < i; ++j) {
      if (meta[j]) map_detail::releaseEntry(&entries[j]);
    }
    containerFree(entries);
    containerFree(meta);
    return m;
  }
  return {entries, meta, src->count, src->buckets};
}

// Releases every entry's texts and empties the map; the arrays stay for reuse.
template <typename K, typename V>
void mapClear(cHashMap_t<K, V>* m) {
  map_detail::releaseAll(m);
  m->count = 0;
  if (m->meta) std::memset(m->meta, 0, static_cast<size_t>(m->buckets));
}

// Releases the texts and both arrays and leaves the empty map, so a second free is harmless.
template <typename K, typename V>
void mapFree(cHashMap_t<K, V>* m) {
  map_detail::releaseAll(m);
  containerFree(m->meta);
  containerFree(m->entries);
  *m = cHashMap_t<K, V>{nullptr, nullptr, 0, 0};
}

// Iteration in bucket order: the first used bucket at or after from, or buckets at the end.
//   for (int32_t i = mapNextUsed(m, 0); i < m->buckets; i = mapNextUsed(m, i + 1)) ...
template <typename K, typename V>
int32_t mapNextUsed(const cHashMap_t<K, V>* m, int32_t from) {
  if (!m->meta) return 0;
  while (m->meta[from] == 0) ++from;  // the sentinel stops the scan
  return from;
}
