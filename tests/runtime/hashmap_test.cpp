#include "hashmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "container_alloc_fault.h"

namespace {

const char* kLong = "a password longer than twenty-two characters";

cString_t Str(const char* text) {
  cString_t s;
  strInitFrom(&s, text, static_cast<int64_t>(strlen(text)));
  return s;
}

std::string Text(const cString_t& s) {
  return {strData(&s), static_cast<size_t>(strSize(&s))};
}

bool Contains(const cU64Set_t& m, uint64_t key) {
  return mapLookup(&m, key) != nullptr;
}

uint64_t HomeOf(uint64_t key, int32_t buckets) {
  return mapHomeBucket(cElemOps<uint64_t>::hash(key), buckets);
}

// Keys whose home is the given bucket.
std::vector<uint64_t> KeysAt(uint64_t home, int32_t buckets, size_t n, uint64_t start = 1) {
  std::vector<uint64_t> keys;
  for (uint64_t k = start; keys.size() < n; ++k) {
    if (HomeOf(k, buckets) == home) keys.push_back(k);
  }
  return keys;
}

TEST(HashMap, GrowsAtTheLoadLimit) {
  cMuxMap_t m{};
  std::vector<std::pair<int, int32_t>> growth;  // (entry number, buckets after it)
  for (uint64_t k = 1; k <= 300; ++k) {
    int32_t before = m.buckets;
    cMapInsert_t<uint64_t, uint32_t> r = mapInsert(&m, k * 1000003);
    ASSERT_NE(r.entry, nullptr);
    ASSERT_TRUE(r.isNew);
    r.entry->key = k * 1000003;
    r.entry->value = static_cast<uint32_t>(k);
    if (m.buckets != before) growth.emplace_back(static_cast<int>(k), m.buckets);
    EXPECT_LE(m.count, 0.85 * m.buckets);
    EXPECT_EQ(m.meta[m.buckets], 0xFF);
  }
  const std::vector<std::pair<int, int32_t>> expected = {
      {1, 5},   {5, 11},   {9, 19},   {16, 29},   {24, 45},
      {38, 69}, {58, 105}, {89, 159}, {135, 241}, {204, 361}};
  EXPECT_EQ(growth, expected);
  for (uint64_t k = 1; k <= 300; ++k) {
    cMapEntry_t<uint64_t, uint32_t>* e = mapLookup(&m, k * 1000003);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, k);
  }
  mapFree(&m);
  EXPECT_EQ(m.entries, nullptr);
  mapFree(&m);  // a second free is harmless
}

TEST(HashMap, InsertFindsExistingKeys) {
  cMuxMap_t m{};
  EXPECT_EQ(mapLookup(&m, 7), nullptr);  // no arrays to look at
  cMapEntry_t<uint64_t, uint32_t>* first = mapPut(&m, 7, 0x04030201u);
  ASSERT_NE(first, nullptr);
  cMapInsert_t<uint64_t, uint32_t> again = mapInsert(&m, 7);
  EXPECT_EQ(again.entry, first);
  EXPECT_FALSE(again.isNew);
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(first->value, 0x04030201u);
  EXPECT_EQ(mapKeyCompare<uint64_t>(7, 7), 0);
  EXPECT_EQ(mapKeyCompare<uint64_t>(7, 8), -1);
  EXPECT_EQ(mapKeyCompare<uint64_t>(8, 7), -1);

  mapClear(&m);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(mapLookup(&m, 7), nullptr);
  EXPECT_EQ(m.meta[m.buckets], 0xFF);
  EXPECT_TRUE(mapInsert(&m, 7).isNew);
  mapFree(&m);
}

TEST(HashMap, EraseInAClusterThatWraps) {
  // Four keys at home in the last bucket fill it and wrap to 0, 1 and 2; a fifth key at home
  // in bucket 0 lands behind them in 3. Erasing any one keeps every other findable.
  const int32_t buckets = 11;
  std::vector<uint64_t> keys = KeysAt(buckets - 1, buckets, 4);
  keys.push_back(KeysAt(0, buckets, 1)[0]);
  for (size_t erased = 0; erased < keys.size(); ++erased) {
    cU64Set_t m = mapNewWithCapacity<uint64_t, void>(6);
    ASSERT_EQ(m.buckets, buckets);
    for (uint64_t k : keys) {
      cMapInsert_t<uint64_t, void> r = mapInsert(&m, k);
      ASSERT_TRUE(r.isNew);
      r.entry->key = k;
    }
    ASSERT_EQ(m.buckets, buckets);
    EXPECT_EQ(m.entries[buckets - 1].key, keys[0]);
    EXPECT_EQ(m.entries[3].key, keys[4]);

    mapErase(&m, &m.entries[mapFind(&m, keys[erased]).bucket]);
    EXPECT_EQ(m.count, 4);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(Contains(m, keys[i]), i != erased) << i;
    // Backward shift: the cluster closed up and bucket 3 is empty again.
    EXPECT_EQ(m.meta[3], 0) << erased;
    mapFree(&m);
  }
}

// The longest way from a key's home bucket to where it stands, over the used buckets.
template <typename K, typename V>
uint64_t LongestProbe(const cHashMap_t<K, V>& m) {
  uint64_t longest = 0;
  const uint64_t buckets = static_cast<uint64_t>(m.buckets);
  for (int32_t i = mapNextUsed(&m, 0); i < m.buckets; i = mapNextUsed(&m, i + 1)) {
    const uint64_t home = mapHomeBucket(cElemOps<K>::hash(m.entries[i].key), m.buckets);
    longest = std::max(longest, (static_cast<uint64_t>(i) + buckets - home) % buckets);
  }
  return longest;
}

template <typename K, typename V>
size_t DistinctTags(const cHashMap_t<K, V>& m) {
  std::set<uint8_t> tags;
  for (int32_t i = mapNextUsed(&m, 0); i < m.buckets; i = mapNextUsed(&m, i + 1)) {
    tags.insert(m.meta[i]);
  }
  return tags.size();
}

TEST(HashMap, KeysThatShareTheirLowBytesSpreadOverBucketsAndTags) {
  // Families of keys that differ only above their fourth byte: device serials numbered in order
  // (their first four characters shared), and multiplex carriers on one bus channel (the CAN id
  // in the high half, also with the bit of a 29-bit id). Each key must find its own bucket near
  // its home and most tags must occur, or filling the map costs time quadratic in its size.
  const int n = 4096;
  cStringSet_t serials{};
  for (int i = 0; i < n; ++i) {
    cString_t key{};
    strAppendFormat(&key, "%08X", 0x00100000 + i);
    cMapInsert_t<cString_t, void> r = mapInsert(&serials, key);
    ASSERT_TRUE(r.isNew);
    r.entry->key = key;
  }
  cU64Set_t carriers{};
  for (uint64_t id = 0; id < n / 2; ++id) {
    for (uint64_t key : {2 | (0x100 + id) << 32, 2 | (0x80000000 | (0x18DA0000 + id)) << 32}) {
      cMapInsert_t<uint64_t, void> r = mapInsert(&carriers, key);
      ASSERT_TRUE(r.isNew);
      r.entry->key = key;
    }
  }
  ASSERT_EQ(serials.count, n);
  ASSERT_EQ(carriers.count, n);
  EXPECT_LT(LongestProbe(serials), 64u);
  EXPECT_LT(LongestProbe(carriers), 64u);
  EXPECT_GT(DistinctTags(serials), 120u);
  EXPECT_GT(DistinctTags(carriers), 120u);
  mapFree(&serials);
  mapFree(&carriers);
}

TEST(HashMap, RandomOperationsMatchAReference) {
  std::mt19937_64 random(1234);
  cMuxMap_t m{};
  std::map<uint64_t, uint32_t> reference;
  for (int step = 0; step < 4000; ++step) {
    uint64_t key = random() % 300;  // small key space: many hits, clusters and erasures
    if (random() % 3 == 0) {
      cMapEntry_t<uint64_t, uint32_t>* e = mapLookup(&m, key);
      ASSERT_EQ(e != nullptr, reference.count(key) == 1);
      if (e) mapErase(&m, e);
      reference.erase(key);
    } else {
      ASSERT_NE(mapPut(&m, key, static_cast<uint32_t>(step)), nullptr);
      reference[key] = static_cast<uint32_t>(step);
    }
    ASSERT_EQ(m.count, static_cast<int32_t>(reference.size()));
    if (step % 100 == 0) {
      for (uint64_t k = 0; k < 300; ++k) {
        cMapEntry_t<uint64_t, uint32_t>* e = mapLookup(&m, k);
        ASSERT_EQ(e != nullptr, reference.count(k) == 1) << k;
        if (e) {
          ASSERT_EQ(e->value, reference[k]);
        }
      }
    }
  }
  mapFree(&m);
}

TEST(HashMap, IteratesUsedBucketsInOrder) {
  cU64Set_t m{};
  std::vector<uint64_t> expected;
  for (uint64_t k = 1; k <= 20; ++k) mapInsert(&m, k).entry->key = k;
  for (int32_t i = 0; i < m.buckets; ++i) {
    if (m.meta[i]) expected.push_back(m.entries[i].key);
  }
  std::vector<uint64_t> visited;
  std::vector<int32_t> indices;
  for (int32_t i = mapNextUsed(&m, 0); i < m.buckets; i = mapNextUsed(&m, i + 1)) {
    visited.push_back(m.entries[i].key);
    indices.push_back(i);
  }
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(visited.size(), 20u);
  EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
  mapFree(&m);

  cU64Set_t empty{};
  EXPECT_GE(mapNextUsed(&empty, 0), empty.buckets);
}

TEST(HashMap, StringMapOwnsItsTexts) {
  cPasswordMap_t m{};
  ASSERT_NE(mapPut(&m, Str("0000ABCD"), Str("first")), nullptr);
  cMapEntry_t<cString_t, cString_t>* e = mapPut(&m, Str(kLong), Str(kLong));
  ASSERT_NE(e, nullptr);
  const char* ownKey = strData(&e->key);

  // Assigning to an existing key keeps the entry's key and releases the given duplicate and
  // the old value (the leak checker sees both).
  e = mapPut(&m, Str(kLong), Str("second"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(strData(&e->key), ownKey);
  EXPECT_EQ(Text(e->value), "second");
  EXPECT_EQ(m.count, 2);

  cMapInsert_t<cString_t, cString_t> r = mapPutCStr(&m, "default", kLong);
  EXPECT_TRUE(r.isNew);
  r = mapPutCStr(&m, "default", "third");
  EXPECT_FALSE(r.isNew);
  EXPECT_EQ(Text(r.entry->value), "third");

  cString_t probe = Str("0000ABCD");
  ASSERT_NE(mapLookup(&m, probe), nullptr);
  EXPECT_EQ(Text(mapLookup(&m, probe)->value), "first");
  strFree(&probe);

  // A copy has its own texts.
  cPasswordMap_t copy = mapCopy(&m);
  ASSERT_EQ(copy.count, 3);
  probe = Str(kLong);
  cMapEntry_t<cString_t, cString_t>* copied = mapLookup(&copy, probe);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(strData(&copied->key), ownKey);
  mapErase(&m, mapLookup(&m, probe));
  EXPECT_EQ(mapLookup(&m, probe), nullptr);
  EXPECT_EQ(Text(mapLookup(&copy, probe)->value), "second");
  strFree(&probe);
  mapFree(&m);
  mapFree(&copy);
  mapFree(&copy);
}

TEST(HashMap, StringSetKeepsDistinctTexts) {
  cStringSet_t set{};
  for (const char* folder : {"/data/a", "/data/b", "/data/a", kLong, kLong}) {
    cString_t key = Str(folder);
    cMapInsert_t<cString_t, void> r = mapInsert(&set, key);
    ASSERT_NE(r.entry, nullptr);
    if (r.isNew) {
      r.entry->key = key;
    } else {
      strFree(&key);
    }
  }
  EXPECT_EQ(set.count, 3);
  mapFree(&set);
}

TEST(HashMap, DoubleKeysCompareAsFloatingPoint) {
  cF64Map_t m{};
  ASSERT_NE(mapPut(&m, 0.0, 1.0), nullptr);
  EXPECT_EQ(mapKeyCompare(0.0, -0.0), 0);
  // Equal keys of different sign hash apart and have different homes, so -0.0 is an entry of
  // its own; each still finds its own.
  const uint64_t positive = cElemOps<double>::hash(0.0);
  const uint64_t negative = cElemOps<double>::hash(-0.0);
  EXPECT_NE(mapHomeBucket(positive, m.buckets), mapHomeBucket(negative, m.buckets));
  ASSERT_NE(mapPut(&m, -0.0, 2.0), nullptr);
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(mapLookup(&m, 0.0)->value, 1.0);
  EXPECT_EQ(mapLookup(&m, -0.0)->value, 2.0);
  // NaN never matches, so every NaN is a new entry that no lookup finds.
  ASSERT_NE(mapPut(&m, std::nan(""), 3.0), nullptr);
  ASSERT_NE(mapPut(&m, std::nan(""), 4.0), nullptr);
  EXPECT_EQ(m.count, 4);
  EXPECT_EQ(mapLookup(&m, std::nan("")), nullptr);
  mapFree(&m);
}

TEST(HashMap, FailedAllocationLeavesItUnchanged) {
  cMuxMap_t m{};
  for (uint64_t k = 1; k <= 4; ++k) mapPut(&m, k, static_cast<uint32_t>(k));
  ASSERT_EQ(m.buckets, 5);
  const auto* entries = m.entries;
  // The fifth entry needs a rehash: failing either of its two allocations refuses it.
  for (int failAt : {0, 1}) {
    {
      ContainerAllocFault fault(failAt);
      EXPECT_EQ(mapInsert(&m, 5).entry, nullptr);
    }
    ContainerAllocFault fault(failAt);
    EXPECT_EQ(mapPut(&m, 5, 5u), nullptr);
  }
  EXPECT_EQ(m.entries, entries);
  EXPECT_EQ(m.buckets, 5);
  EXPECT_EQ(m.count, 4);
  for (uint64_t k = 1; k <= 4; ++k) EXPECT_EQ(mapLookup(&m, k)->value, k);
  EXPECT_EQ(mapLookup(&m, 5), nullptr);
  {
    ContainerAllocFault fault(1);  // entries allocated, metadata not
    cMuxMap_t copy = mapCopy(&m);
    EXPECT_EQ(copy.entries, nullptr);
    EXPECT_EQ(copy.meta, nullptr);
    EXPECT_EQ(copy.count, 0);
  }
  {
    ContainerAllocFault fault(0);
    cMuxMap_t fresh = mapNewWithCapacity<uint64_t, uint32_t>(100);
    EXPECT_EQ(fresh.buckets, 0);
    EXPECT_EQ(fresh.entries, nullptr);
  }
  mapFree(&m);

  // The string instance releases what it was given when it cannot store it.
  cPasswordMap_t strings{};
  {
    ContainerAllocFault fault(0);
    fault.FailAll();
    EXPECT_EQ(mapPut(&strings, Str(kLong), Str(kLong)), nullptr);
    EXPECT_EQ(mapPutCStr(&strings, kLong, kLong).entry, nullptr);
  }
  EXPECT_EQ(strings.count, 0);
  mapFree(&strings);
}

TEST(HashMap, SizesBeyondMemoryFailInsteadOfWrapping) {
  int32_t n = 0;
  EXPECT_FALSE(mapBucketCount(INT32_MAX, &n));
  EXPECT_FALSE(mapBucketCount(1900000000, &n));  // 1.9e9 / 0.85 does not fit an int
  EXPECT_FALSE(mapBucketCount(-1, &n));
  EXPECT_TRUE(mapBucketCount(6, &n));
  EXPECT_EQ(n, 11);
  EXPECT_FALSE(mapGrowthTarget(INT32_MAX, &n));
  EXPECT_TRUE(mapGrowthTarget(1000, &n));
  EXPECT_EQ(n, 1500);

  cMuxMap_t m{};
  mapPut(&m, 1, 1u);
  EXPECT_FALSE(mapRehash(&m, INT32_MAX));
  EXPECT_EQ(m.buckets, 5);
  EXPECT_EQ(mapLookup(&m, 1)->value, 1u);
  mapFree(&m);
}

}  // namespace
