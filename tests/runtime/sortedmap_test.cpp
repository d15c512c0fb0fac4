/*
 * Tests cSortedMap_t, a sorted map kept as an AA tree in one node array addressed by 32-bit
 * indices. Index 0 is the nil node at level 0, and freed nodes are chained through link[1] from
 * freeHead. Walk and CheckSubtree read the nodes directly to verify level rules, key order and
 * count. The tests cover insertion, lookup and lower bound, erasure by key, iterator and range,
 * array growth, cloning, and string keys and values owned by the map. Under ContainerAllocFault
 * they check that a failed allocation leaves the map as it was.
 */
#include "sortedmap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "container_alloc_fault.h"

namespace {

using cU32Map_t = cSortedMap_t<uint32_t, uint32_t>;

const char* kLong = "a file name longer than twenty-two characters.mf4";

// The caller frees the result or hands it to a map call that takes it over, as the tests do.
cString_t Str(const char* text) {
  cString_t s;
  strInitFrom(&s, text, static_cast<int64_t>(strlen(text)));
  return s;
}

std::string Text(const cString_t& s) {
  return {strData(&s), static_cast<size_t>(strSize(&s))};
}

// Checks the AA invariants below t and returns the number of nodes.
template <typename K, typename V>
uint32_t CheckSubtree(const cSortedMap_t<K, V>& m, uint32_t t) {
  // Index 0 is nil, an empty subtree.
  if (!t) return 0;
  const auto& n = m.nodes[t];
  const auto& l = m.nodes[n.link[0]];
  const auto& r = m.nodes[n.link[1]];
  // Leaves are at level 1, and a left child is exactly one level down. A right child is level with
  // its parent or one below, and its right grandchild must be lower. Any node above level 1 has
  // two children. A missing child reads nodes[0], whose level is 0.
  EXPECT_GE(n.level, 1) << t;
  EXPECT_TRUE(n.link[0] || n.link[1] || n.level == 1) << "leaf " << t;
  EXPECT_TRUE(!n.link[0] || l.level == n.level - 1) << "left of " << t;
  if (n.link[1]) {
    EXPECT_TRUE(r.level == n.level || r.level == n.level - 1) << "right of " << t;
    EXPECT_LT(m.nodes[r.link[1]].level, n.level) << "right grandchild of " << t;
  }
  EXPECT_TRUE(n.level <= 1 || (n.link[0] && n.link[1])) << "inner " << t;
  return 1 + CheckSubtree(m, n.link[0]) + CheckSubtree(m, n.link[1]);
}

// The keys in walk order, after checking the tree's shape, order and count.
template <typename K, typename V>
std::vector<K> Walk(const cSortedMap_t<K, V>& m) {
  // The count found by recursion must equal count, so no node is lost or left over.
  EXPECT_EQ(CheckSubtree(m, m.root), m.count);
  std::vector<K> keys;
  for (auto it = sortedMapBegin(&m); it.ref; sortedMapNext(&it)) keys.push_back(it.ref->key);
  EXPECT_EQ(keys.size(), m.count);
  // Strictly ascending keys also rule out duplicates.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(cElemOps<K>::compare(keys[i - 1], keys[i]), 0);
  return keys;
}

std::vector<std::string> WalkTexts(const cStringSortedMap_t& m) {
  EXPECT_EQ(CheckSubtree(m, m.root), m.count);
  std::vector<std::string> out;
  for (auto it = sortedMapBegin(&m); it.ref; sortedMapNext(&it)) {
    out.push_back(Text(it.ref->key) + "=" + Text(it.ref->value));
  }
  return out;
}

std::vector<uint32_t> FreeList(const cU32Map_t& m) {
  std::vector<uint32_t> out;
  // The free chain runs through link[1] from freeHead, and index 0 ends it.
  for (uint32_t t = m.freeHead; t; t = m.nodes[t].link[1]) out.push_back(t);
  return out;
}

TEST(SortedMap, WalksInKeyOrder) {
  cStringSortedMap_t m{};
  for (const char* key : {"b", "a", "c"}) {
    cSortedMapInsert_t<cString_t, cString_t> r = sortedMapInsertCStr(&m, key, key);
    ASSERT_NE(r.ref, nullptr);
    EXPECT_TRUE(r.isNew);
  }
  EXPECT_EQ(m.capacity, 4);  // the first insertion made room for 4 nodes and the nil node
  // Insert does not replace: the existing entry keeps the value a.
  cSortedMapInsert_t<cString_t, cString_t> again = sortedMapInsertCStr(&m, "a", "other");
  EXPECT_FALSE(again.isNew);
  EXPECT_EQ(Text(again.ref->value), "a");
  EXPECT_EQ(m.count, 3u);
  EXPECT_EQ(WalkTexts(m), (std::vector<std::string>{"a=a", "b=b", "c=c"}));
  sortedMapFree(&m);
  EXPECT_EQ(m.nodes, nullptr);
  sortedMapFree(&m);  // a second free is harmless
}

TEST(SortedMap, AscendingInsertionsStayBalanced) {
  cU32Map_t m{};
  std::vector<int32_t> capacities;
  for (uint32_t k = 1; k <= 60; ++k) {
    cSortedMapInsert_t<uint32_t, uint32_t> r = sortedMapPut(&m, k, k * 10);
    ASSERT_NE(r.ref, nullptr);
    ASSERT_TRUE(r.isNew);
    std::vector<uint32_t> keys = Walk(m);
    ASSERT_EQ(keys.size(), k);
    if (k == 7) {
      // Seven ascending keys leave a perfectly balanced tree with 4 at the root, at level 3.
      EXPECT_EQ(m.nodes[m.root].entry.key, 4u);
      EXPECT_EQ(m.nodes[m.root].level, 3);
    }
    if (capacities.empty() || capacities.back() != m.capacity) capacities.push_back(m.capacity);
  }
  // Each step is capacity * 3 / 2 + 4: 4 gives 10, 10 gives 19, 19 gives 32, 32 gives 52, and 52
  // gives 82.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 10, 19, 32, 52, 82}));
  EXPECT_EQ(sortedMapFirst(&m)->key, 1u);
  EXPECT_EQ(sortedMapLast(&m)->value, 600u);
  sortedMapFree(&m);
}

TEST(SortedMap, EraseWithTwoChildrenTakesThePredecessor) {
  cU32Map_t m{};
  for (uint32_t k = 1; k <= 7; ++k) sortedMapPut(&m, k, k);
  uint32_t root = m.root;  // holds 4, with two children
  // The predecessor is the rightmost node of the left subtree; with seven keys that is one step
  // right from the left child.
  uint32_t predecessor = m.nodes[m.nodes[root].link[0]].link[1];
  ASSERT_EQ(m.nodes[predecessor].entry.key, 3u);

  ASSERT_TRUE(sortedMapErase(&m, 4));
  // The root's node stays where it is and takes over the predecessor's entry; the predecessor's
  // node is the one that gets freed.
  EXPECT_EQ(m.nodes[root].entry.key, 3u);
  EXPECT_EQ(FreeList(m), (std::vector<uint32_t>{predecessor}));
  EXPECT_EQ(Walk(m), (std::vector<uint32_t>{1, 2, 3, 5, 6, 7}));
  EXPECT_FALSE(sortedMapErase(&m, 4));
  EXPECT_EQ(m.count, 6u);

  // The freed node is reused before the array grows.
  uint32_t used = m.used;
  sortedMapPut(&m, 8, 8);
  // Key 8 takes the freed node, so used does not change and the free list empties.
  EXPECT_EQ(m.used, used);
  EXPECT_TRUE(FreeList(m).empty());
  cSortedMapIter_t<uint32_t, uint32_t> it;
  sortedMapFind(&m, 8, &it);
  EXPECT_EQ(it.ref, &m.nodes[predecessor].entry);
  sortedMapFree(&m);
}

TEST(SortedMap, LowerBoundAndIteratorErasure) {
  cU32Map_t m{};
  for (uint32_t k = 10; k <= 50; k += 10) sortedMapPut(&m, k, k);
  struct Case {
    uint32_t key;
    uint32_t found;  // 0: end
  };
  // Lower bound gives the first key not below the probe, or the end past 50.
  for (Case c : {Case{5, 10}, Case{10, 10}, Case{25, 30}, Case{50, 50}, Case{51, 0}}) {
    cSortedMapIter_t<uint32_t, uint32_t> it = sortedMapLowerBound(&m, c.key);
    EXPECT_EQ(it.ref ? it.ref->key : 0u, c.found) << c.key;
  }

  // Erasing at an iterator lands on the next entry, or the end after the last one.
  cSortedMapIter_t<uint32_t, uint32_t> it = sortedMapLowerBound(&m, 20);
  sortedMapEraseAt(&m, &it);
  ASSERT_NE(it.ref, nullptr);
  EXPECT_EQ(it.ref->key, 30u);
  sortedMapFind(&m, 50, &it);
  sortedMapEraseAt(&m, &it);
  EXPECT_EQ(it.ref, nullptr);
  EXPECT_EQ(Walk(m), (std::vector<uint32_t>{10, 30, 40}));

  // A range up to an entry, then to the end.
  for (uint32_t k : {50u, 60u, 70u}) sortedMapPut(&m, k, k);
  cSortedMapIter_t<uint32_t, uint32_t> first = sortedMapBegin(&m);
  cSortedMapIter_t<uint32_t, uint32_t> last = sortedMapLowerBound(&m, 45);
  // Erases 10, 30 and 40, the range [first, last), and leaves first on 50, where last was.
  sortedMapEraseRange(&m, &first, &last);
  ASSERT_NE(first.ref, nullptr);
  EXPECT_EQ(first.ref->key, 50u);
  EXPECT_EQ(Walk(m), (std::vector<uint32_t>{50, 60, 70}));
  sortedMapNext(&first);
  // A lower bound above every key is the end, so this range runs to the end and first becomes
  // null.
  cSortedMapIter_t<uint32_t, uint32_t> end = sortedMapLowerBound(&m, 100);
  sortedMapEraseRange(&m, &first, &end);
  EXPECT_EQ(first.ref, nullptr);
  EXPECT_EQ(Walk(m), (std::vector<uint32_t>{50}));
  sortedMapFree(&m);
}

TEST(SortedMap, RandomOperationsMatchAReference) {
  std::mt19937 random(99);
  cF64SortedMap_t m{};
  std::map<double, double> reference;
  for (int step = 0; step < 3000; ++step) {
    // Keys are quarters from -25 to 24.75, 200 values in all, so puts and erases often hit keys
    // that already exist.
    double key = static_cast<double>(static_cast<int>(random() % 200) - 100) / 4;
    // One step in four erases by key, one erases at a lower bound, and two put.
    switch (random() % 4) {
      case 0: {
        ASSERT_EQ(sortedMapErase(&m, key), reference.erase(key) == 1);
        break;
      }
      case 1: {
        cSortedMapIter_t<double, double> it = sortedMapLowerBound(&m, key);
        auto ref = reference.lower_bound(key);
        ASSERT_EQ(it.ref == nullptr, ref == reference.end());
        if (it.ref) {
          ASSERT_EQ(it.ref->key, ref->first);
          sortedMapEraseAt(&m, &it);
          ref = reference.erase(ref);
          ASSERT_EQ(it.ref == nullptr, ref == reference.end());
          if (it.ref) {
            ASSERT_EQ(it.ref->key, ref->first);
          }
        }
        break;
      }
      default: {
        double value = step;
        cSortedMapInsert_t<double, double> r = sortedMapPut(&m, key, value);
        ASSERT_NE(r.ref, nullptr);
        ASSERT_EQ(r.isNew, reference.count(key) == 0);
        reference[key] = value;
      }
    }
    ASSERT_EQ(m.count, reference.size());
    // A full walk runs every 50 steps, and at every step while the map is nearly empty.
    if (step % 50 == 0 || m.count < 3) {
      std::vector<double> keys = Walk(m);
      std::vector<double> expected;
      for (const auto& [k, v] : reference) expected.push_back(k);
      ASSERT_EQ(keys, expected) << step;
    }
  }
  cF64SortedMap_t clone = sortedMapClone(&m);
  EXPECT_EQ(Walk(clone), Walk(m));
  // The clone numbers its nodes in pre-order, so its root comes right after nil, at index 1.
  EXPECT_EQ(clone.root, 1u);  // pre-order numbering
  sortedMapFree(&m);
  sortedMapFree(&clone);
}

TEST(SortedMap, StringMapOwnsItsTexts) {
  cStringSortedMap_t m{};
  ASSERT_NE(sortedMapPut(&m, Str(kLong), Str("first")).ref, nullptr);
  cSortedMapInsert_t<cString_t, cString_t> r = sortedMapPutCStr(&m, kLong, kLong);
  EXPECT_FALSE(r.isNew);                            // the old value is released
  r = sortedMapPut(&m, Str(kLong), Str("second"));  // the duplicate key too
  EXPECT_FALSE(r.isNew);
  r = sortedMapInsert(&m, Str(kLong), Str(kLong));  // refused: both released
  EXPECT_FALSE(r.isNew);
  // The refused insert kept the value stored by the last put.
  EXPECT_EQ(Text(r.ref->value), "second");
  EXPECT_TRUE(sortedMapInsertEntry(&m, {Str("alpha"), Str(kLong)}).isNew);
  EXPECT_TRUE(sortedMapInsertEntry(&m, {Str("zulu"), Str("z")}).isNew);

  cStringSortedMap_t clone = sortedMapClone(&m);
  ASSERT_EQ(clone.count, 3u);
  cString_t probe = Str("alpha");
  cSortedMapIter_t<cString_t, cString_t> it;
  sortedMapFind(&clone, probe, &it);
  ASSERT_NE(it.ref, nullptr);
  // The clone's alpha value has its own buffer, apart from the original's first entry, which is
  // alpha.
  EXPECT_NE(strData(&it.ref->value), strData(&sortedMapFirst(&m)->value));
  EXPECT_TRUE(sortedMapErase(&m, probe));  // releases its texts; the clone keeps its own
  strFree(&probe);
  sortedMapFree(&m);
  // The clone is intact after the original is erased from and freed.
  EXPECT_EQ(WalkTexts(clone),
            (std::vector<std::string>{"a file name longer than twenty-two characters.mf4=second",
                                      std::string("alpha=") + kLong, "zulu=z"}));
  sortedMapFree(&clone);
}

// A folder index as the file system fills it: name to status, inserted in place.
struct Stat {
  uint32_t type;
  uint64_t size;
};

TEST(SortedMap, FolderIndexFilledInPlace) {
  cSortedMap_t<cString_t, Stat> index{};
  const std::pair<const char*, Stat> entries[] = {
      {"b.mf4", {1, 100}}, {kLong, {1, 5}}, {"a", {2, 0}}, {"b.mf4", {1, 999}}};
  for (const auto& [name, stat] : entries) {
    cString_t key = Str(name);
    cSortedMapInsert_t<cString_t, Stat> out{nullptr, false};
    // Returns the new root and points out at the entry. For a new key the entry and count are left
    // to the caller, so the loop fills both.
    index.root = sortedMapInsertNode(&index, index.root, key, &out);
    ASSERT_NE(out.ref, nullptr);
    if (out.isNew) {
      // The map now holds key, so it is not freed on this path.
      out.ref->key = key;
      out.ref->value = stat;
      ++index.count;
    } else {
      strFree(&key);  // an existing name keeps its entry
    }
  }
  std::vector<std::string> names;
  for (auto it = sortedMapBegin(&index); it.ref; sortedMapNext(&it)) {
    names.push_back(Text(it.ref->key) + ":" + std::to_string(it.ref->value.size));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a:0", kLong + std::string(":5"), "b.mf4:100"}));
  // The entries below root go first, then the array itself.
  sortedMapFreeNodes(index.nodes, index.root);
  containerFree(index.nodes);
}

TEST(SortedMap, FailedAllocationLeavesItUnchanged) {
  cU32Map_t m{};
  for (uint32_t k = 1; k <= 4; ++k) sortedMapPut(&m, k, k);
  ASSERT_EQ(m.capacity, 4);
  const auto* nodes = m.nodes;
  uint32_t root = m.root;
  {
    ContainerAllocFault fault(0);
    // Every allocation fails while fault is in scope, so growing past capacity 4 fails.
    fault.FailAll();
    cSortedMapInsert_t<uint32_t, uint32_t> r = sortedMapPut(&m, 5, 5);
    EXPECT_EQ(r.ref, nullptr);
    // A failed put reports a null ref and isNew false.
    EXPECT_FALSE(r.isNew);
    EXPECT_EQ(sortedMapInsert(&m, 5, 5).ref, nullptr);
    cU32Map_t clone = sortedMapClone(&m);
    EXPECT_EQ(clone.nodes, nullptr);
    EXPECT_EQ(clone.count, 0u);
  }
  // The array, root and count are all unchanged after the failures.
  EXPECT_EQ(m.nodes, nodes);
  EXPECT_EQ(m.root, root);
  EXPECT_EQ(m.count, 4u);
  EXPECT_EQ(Walk(m), (std::vector<uint32_t>{1, 2, 3, 4}));
  sortedMapFree(&m);

  // The string instance releases what it was given (the leak checker would see it).
  cStringSortedMap_t strings{};
  {
    ContainerAllocFault fault(0);
    fault.FailAll();
    EXPECT_EQ(sortedMapPut(&strings, Str(kLong), Str(kLong)).ref, nullptr);
    EXPECT_EQ(sortedMapInsertCStr(&strings, kLong, kLong).ref, nullptr);
    EXPECT_EQ(sortedMapPutCStr(&strings, kLong, kLong).ref, nullptr);
  }
  EXPECT_EQ(strings.count, 0u);
  EXPECT_EQ(strings.root, 0u);
  sortedMapFree(&strings);
}

TEST(SortedMap, SizesBeyondIndicesFailInsteadOfWrapping) {
  int32_t n = 0;
  EXPECT_TRUE(sortedMapGrowthTarget(0, &n));
  // An empty map starts at 4; 4 grows to 10, by * 3 / 2 + 4.
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(sortedMapGrowthTarget(4, &n));
  EXPECT_EQ(n, 10);
  EXPECT_FALSE(sortedMapGrowthTarget(1431655762, &n));  // * 3 / 2 + 4 reaches INT32_MAX
  EXPECT_FALSE(sortedMapGrowthTarget(UINT32_MAX, &n));

  cU32Map_t m{};
  EXPECT_FALSE(sortedMapGrow(&m, INT32_MAX));
  EXPECT_FALSE(sortedMapGrow(&m, 0));  // nothing to grow
  EXPECT_EQ(m.nodes, nullptr);
  EXPECT_TRUE(sortedMapGrow(&m, 3));
  // Grows to exactly the asked size; slot 0 is the nil node at level 0.
  EXPECT_EQ(m.capacity, 3);
  EXPECT_EQ(m.nodes[0].level, 0);
  sortedMapFree(&m);
  cU32Map_t never{};
  sortedMapFree(&never);  // never allocated: nothing to do
}

}  // namespace
