/*
 * Exercises the generic vector template for integer elements and for cString_t elements that the
 * vector owns and frees. Positions are cVectorIter_t pairs: ref, plus end, which is the current
 * data + size. A null ref stands for the end, for "not found" or for a failure. The tests pin the
 * growth arithmetic, the reserve rules, insertion from the vector's own elements during
 * reallocation, erase, find and binary search results, and unsigned comparison. They also pin deep
 * copies and release of owned strings, and that failed or overflowing allocations leave the vector
 * unchanged.
 */
#include "vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_alloc_fault.h"

namespace {

// Copies the live elements into a std::vector so that whole contents can be compared at once.
std::vector<uint32_t> Contents(const cU32Vec_t& v) {
  return {v.data, v.data + v.size};
}

std::vector<std::string> Texts(const cStringVec_t& v) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < v.size; ++i) out.emplace_back(strData(&v.data[i]), strSize(&v.data[i]));
  return out;
}

// A failed push fails the test but keeps building, so later checks still run.
cU32Vec_t Make(std::initializer_list<uint32_t> values) {
  cU32Vec_t v = vecInit<uint32_t>();
  for (uint32_t x : values) EXPECT_NE(vecPush(&v, x), nullptr);
  return v;
}

// Long enough to need a heap buffer, so cloned and resized copies must each allocate their own.
const char* kLong = "a text well beyond the inline capacity";

// Capacity grows as cap + cap/2 + 4: 0→4, 4→10, 10→19, 19→32, …, 194→295.
TEST(Vector, PushGrowsByHalfPlusFour) {
  cU8Vec_t v = vecInit<uint8_t>();
  std::vector<int64_t> capacities;
  for (int i = 0; i < 200; ++i) {
    uint8_t* slot = vecPush(&v, static_cast<uint8_t>(i));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, static_cast<uint8_t>(i));
    // Records a capacity only when it changes, so the list shows each growth step once.
    if (capacities.empty() || capacities.back() != v.capacity) capacities.push_back(v.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int64_t>{4, 10, 19, 32, 52, 82, 127, 194, 295}));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(v.data[i], static_cast<uint8_t>(i));
  vecFree(&v);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.capacity, 0);
  // The first vecFree left data null and capacity 0, which is why a second call does nothing.
  vecFree(&v);  // a second free is harmless
}

// Growth goes to exactly n. Shrinking happens only when n equals a non-zero size. Every other n at
// or below the capacity, zero included even on an empty vector, keeps the buffer.
TEST(Vector, ReserveGrowsOrShrinksOnlyToTheSize) {
  struct Case {
    int64_t size, n, capacityAfter;
  };
  // Starting from size elements in a buffer of 10.
  const Case cases[] = {
      {5, 12, 12},              // larger: grows to exactly n
      {5, 5, 5},                // the size: shrinks to fit
      {5, 0, 10},               // zero: nothing
      {5, 3, 10},               // below the capacity and not the size: nothing
      {5, 7, 10},  {0, 0, 10},  // zero on an empty vector: nothing
  };
  for (const Case& c : cases) {
    cU64Vec_t v = vecInit<uint64_t>();
    ASSERT_TRUE(vecReserve(&v, 10));
    for (int64_t i = 0; i < c.size; ++i) vecPush(&v, static_cast<uint64_t>(i * 7));
    EXPECT_TRUE(vecReserve(&v, c.n));
    EXPECT_EQ(v.capacity, c.capacityAfter) << c.size << " " << c.n;
    ASSERT_EQ(v.size, c.size);
    for (int64_t i = 0; i < c.size; ++i) EXPECT_EQ(v.data[i], static_cast<uint64_t>(i * 7));
    vecFree(&v);
  }
}

// Make leaves capacity 4 for three elements, so inserting two slots must reallocate.
TEST(Vector, InsertSlotsOpensRoomAtPosition) {
  cU32Vec_t v = Make({1, 2, 3});
  // count 0 gives back the position as it came, null included.
  cVectorIter_t<uint32_t> none = vecInsertSlots(&v, nullptr, 0);
  EXPECT_EQ(none.ref, nullptr);
  EXPECT_EQ(none.end, v.data + 3);
  EXPECT_EQ(vecInsertSlots(&v, v.data + 1, 0).ref, v.data + 1);

  // Room runs out: grows to count + size * 3 / 2.
  cVectorIter_t<uint32_t> at = vecInsertSlots(&v, v.data + 1, 2);
  ASSERT_NE(at.ref, nullptr);
  // 2 + 3 * 3 / 2 = 2 + 4 = 6 with integer division.
  EXPECT_EQ(v.capacity, 2 + 3 * 3 / 2);
  EXPECT_EQ(at.ref, v.data + 1);
  EXPECT_EQ(at.end, v.data + 5);
  at.ref[0] = 8;
  at.ref[1] = 9;
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1, 8, 9, 2, 3}));

  // Null inserts at the end.
  at = vecInsertSlots(&v, nullptr, 1);
  // A null position appends; the new slot is the last element.
  ASSERT_NE(at.ref, nullptr);
  *at.ref = 4;
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1, 8, 9, 2, 3, 4}));
  vecFree(&v);
}

// The source pointers point into the buffer that the insertion replaces. The expected contents
// show that elements are copied as they were before the insertion, whether the range lies before,
// straddles or follows the position.
TEST(Vector, InsertRangeFromItsOwnElements) {
  struct Case {
    int64_t pos, first, last;
    std::vector<uint32_t> expected;
  };
  // The source range lies before, across and behind the insertion point; the buffer moves.
  const Case cases[] = {
      {4, 0, 2, {0, 1, 2, 3, 0, 1}},
      {1, 0, 3, {0, 0, 1, 2, 1, 2, 3}},
      {0, 2, 4, {2, 3, 0, 1, 2, 3}},
      {2, 1, 4, {0, 1, 1, 2, 3, 2, 3}},
  };
  for (const Case& c : cases) {
    for (bool copies : {false, true}) {
      cU32Vec_t v = Make({0, 1, 2, 3});
      // With four elements, reserving 4 equals the size, so the buffer stays exactly full.
      ASSERT_TRUE(vecReserve(&v, 4));  // full, so the insertion reallocates
      uint32_t* pos = v.data + c.pos;
      cVectorIter_t<uint32_t> at = copies
                                       ? vecInsertCopies(&v, pos, v.data + c.first, v.data + c.last)
                                       : vecInsertRange(&v, pos, v.data + c.first, v.data + c.last);
      ASSERT_NE(at.ref, nullptr);
      EXPECT_EQ(at.ref, v.data + c.pos);
      EXPECT_EQ(Contents(v), c.expected) << c.pos << " " << c.first << " " << copies;
      vecFree(&v);
    }
  }
}

// Erase closes the gap and returns the position that now holds the first element after the removed
// range.
TEST(Vector, EraseReturnsTheFollowingPosition) {
  cU32Vec_t v = Make({1, 2, 3, 4, 5});
  cVectorIter_t<uint32_t> at = vecErase(&v, v.data + 1, v.data + 3);
  EXPECT_EQ(at.ref, v.data + 1);
  EXPECT_EQ(*at.ref, 4u);
  EXPECT_EQ(at.end, v.data + 3);
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1, 4, 5}));

  // Nothing follows the erased range, so ref is null.
  at = vecErase(&v, v.data + 1, v.data + 3);  // to the end
  EXPECT_EQ(at.ref, nullptr);
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1}));
  at = vecErase(&v, v.data, nullptr);  // null last is the end
  EXPECT_EQ(at.ref, nullptr);
  EXPECT_EQ(v.size, 0);
  vecFree(&v);
}

TEST(Vector, FindAndBinarySearch) {
  cU32Vec_t v = Make({1, 3, 5});
  cVectorIter_t<uint32_t> all = vecBegin(&v), end = vecEnd(&v);

  EXPECT_EQ(vecFind(all, end, 5u).ref, v.data + 2);
  EXPECT_EQ(vecFind(all, end, 4u).ref, nullptr);
  // A miss still reports the range's end.
  EXPECT_EQ(vecFind(all, end, 4u).end, v.data + 3);
  EXPECT_EQ(vecFind(end, end, 1u).ref, nullptr);  // empty range
  // A range that stops before the match.
  EXPECT_EQ(vecFind(all, cVectorIter_t<uint32_t>{v.data + 2, v.data + 3}, 5u).ref, nullptr);

  struct Case {
    uint32_t value;
    bool found;
    int64_t outIndex;  // -1: out.ref null
  };
  // out gives the insertion point, the first element not less than the value. For 4 that is index
  // 2 (element 5); past the last element it is null.
  const Case cases[] = {{0, false, 0}, {1, true, 0}, {2, false, 1}, {3, true, 1},
                        {4, false, 2}, {5, true, 2}, {6, false, -1}};
  for (const Case& c : cases) {
    cVectorIter_t<uint32_t> out{};
    uint32_t* hit = vecBinarySearch(all, end, c.value, &out);
    EXPECT_EQ(hit != nullptr, c.found) << c.value;
    EXPECT_EQ(out.ref, c.outIndex < 0 ? nullptr : v.data + c.outIndex) << c.value;
    if (hit) {
      EXPECT_EQ(hit, out.ref);
    }
  }

  // On an empty range out is reset to null even though it was set before.
  cU32Vec_t empty = vecInit<uint32_t>();
  cVectorIter_t<uint32_t> out{v.data, v.data};
  EXPECT_EQ(vecBinarySearch(vecBegin(&empty), vecEnd(&empty), 1u, &out), nullptr);
  EXPECT_EQ(out.ref, nullptr);
  vecFree(&v);
}

// Elements are compared as unsigned values, so 0x7F < 0x80 and UINT64_MAX is the largest.
TEST(Vector, CompareIsUnsigned) {
  uint64_t small = 1, big = UINT64_MAX;
  EXPECT_EQ(vecCompare(&small, &big), -1);
  EXPECT_EQ(vecCompare(&big, &small), 1);
  EXPECT_EQ(vecCompare(&big, &big), 0);
  uint8_t a = 0x7F, b = 0x80;
  EXPECT_EQ(vecCompare(&a, &b), -1);
}

TEST(StringVec, OwnsItsTexts) {
  cStringVec_t v = vecInit<cString_t>();
  const char* texts[] = {"delta", kLong, "alpha"};
  // Each C string is copied into a new cString_t; a null position appends.
  ASSERT_NE(vecInsertCStrings(&v, nullptr, texts, texts + 3).ref, nullptr);
  cString_t taken;
  strInitFrom(&taken, "bravo", 5);
  // vecPush takes over the string, so taken is never freed by the test.
  ASSERT_NE(vecPush(&v, taken), nullptr);  // the vector owns it now
  EXPECT_EQ(Texts(v), (std::vector<std::string>{"delta", kLong, "alpha", "bravo"}));

  // A clone shares no buffer: freeing the source leaves it intact.
  cStringVec_t clone = vecClone(&v);
  ASSERT_EQ(clone.size, 4);
  // The clone has its own buffers, sized exactly to the text length.
  EXPECT_NE(strData(&clone.data[1]), strData(&v.data[1]));
  EXPECT_EQ(strCapacity(&clone.data[1]), static_cast<int64_t>(strlen(kLong)));
  vecFree(&v);
  EXPECT_EQ(Texts(clone), (std::vector<std::string>{"delta", kLong, "alpha", "bravo"}));

  // Search by C string.
  EXPECT_EQ(vecFind(vecBegin(&clone), vecEnd(&clone), "alpha").ref, clone.data + 2);
  EXPECT_EQ(vecFind(vecBegin(&clone), vecEnd(&clone), "zulu").ref, nullptr);

  // Erasing and shrinking release the texts (the leak checker sees the rest).
  vecErase(&clone, clone.data, clone.data + 2);
  // The erased strings are freed and the rest move down.
  EXPECT_EQ(Texts(clone), (std::vector<std::string>{"alpha", "bravo"}));
  cString_t fill;
  strInitFrom(&fill, kLong, static_cast<int64_t>(strlen(kLong)));
  ASSERT_TRUE(vecResize(&clone, 4, fill));
  // Each added element gets its own copy of fill, so fill can be freed afterwards.
  EXPECT_NE(strData(&clone.data[2]), strData(&clone.data[3]));
  EXPECT_EQ(Texts(clone), (std::vector<std::string>{"alpha", "bravo", kLong, kLong}));
  strFree(&fill);
  ASSERT_TRUE(vecResize(&clone, 1, fill));
  EXPECT_EQ(Texts(clone), (std::vector<std::string>{"alpha"}));
  vecClear(&clone);
  EXPECT_EQ(clone.size, 0);
  // vecClear frees the texts but keeps the buffer.
  EXPECT_NE(clone.data, nullptr);
  vecFree(&clone);
  vecFree(&clone);
}

// The inputs are already in strcmp order: 'B' (0x42) < 'a' < 'b' < 0xC3 read as unsigned.
TEST(StringVec, BinarySearchByStrcmp) {
  cStringVec_t v = vecInit<cString_t>();
  const char* texts[] = {"B", "a", "b", "\xC3\xA9"};  // strcmp order, bytes compared unsigned
  ASSERT_NE(vecInsertCStrings(&v, nullptr, texts, texts + 4).ref, nullptr);
  for (int64_t i = 0; i + 1 < v.size; ++i) EXPECT_LT(vecCompare(&v.data[i], &v.data[i + 1]), 0);
  cVectorIter_t<cString_t> out{};
  EXPECT_EQ(vecBinarySearch(vecBegin(&v), vecEnd(&v), "\xC3\xA9", &out), v.data + 3);
  EXPECT_EQ(vecBinarySearch(vecBegin(&v), vecEnd(&v), "ab", &out), nullptr);
  // "ab" would go between "a" and "b", at index 2.
  EXPECT_EQ(out.ref, v.data + 2);
  vecFree(&v);
}

// Every operation that needs memory must report failure and leave the buffer pointer, capacity and
// contents as they were.
TEST(Vector, FailedAllocationLeavesItUnchanged) {
  cU32Vec_t v = Make({1, 2, 3, 4});  // full at capacity 4
  uint32_t* data = v.data;
  uint32_t one = 1;
  {
    // While fault lives, the test expects every allocation to fail.
    ContainerAllocFault fault(0);
    fault.FailAll();
    EXPECT_EQ(vecPush(&v, 5u), nullptr);
    EXPECT_FALSE(vecReserve(&v, 100));
    EXPECT_FALSE(vecResize(&v, 100, 0u));
    cVectorIter_t<uint32_t> at = vecInsertSlots(&v, v.data, 3);
    EXPECT_EQ(at.ref, nullptr);
    // Even a failed insert reports end as data + size.
    EXPECT_EQ(at.end, v.data + 4);
    EXPECT_EQ(vecInsertRange(&v, v.data, &one, &one + 1).ref, nullptr);
    EXPECT_EQ(vecInsertCopies(&v, v.data, v.data, v.data + 2).ref, nullptr);
    cU32Vec_t clone = vecClone(&v);
    EXPECT_EQ(clone.data, nullptr);
    EXPECT_EQ(clone.size, 0);
  }
  EXPECT_EQ(v.data, data);
  EXPECT_EQ(v.capacity, 4);
  EXPECT_EQ(Contents(v), (std::vector<uint32_t>{1, 2, 3, 4}));
  // Once the fault is gone the vector is usable again.
  EXPECT_NE(vecPush(&v, 5u), nullptr);
  vecFree(&v);
}

TEST(Vector, SizesBeyondMemoryFailInsteadOfWrapping) {
  cU64Vec_t v = vecInit<uint64_t>();
  ASSERT_NE(vecPush(&v, uint64_t{7}), nullptr);
  // Byte counts that overflow, and growth targets that overflow.
  EXPECT_FALSE(vecReserve(&v, INT64_MAX / 4));
  EXPECT_FALSE(vecReserve(&v, INT64_MAX));
  // Counts that would overflow the element count or the byte size, and negative counts, are
  // refused without touching the vector.
  EXPECT_EQ(vecInsertSlots(&v, v.data, INT64_MAX).ref, nullptr);
  EXPECT_EQ(vecInsertSlots(&v, v.data, -1).ref, nullptr);
  EXPECT_FALSE(vecResize(&v, -1, uint64_t{0}));
  EXPECT_EQ(v.size, 1);
  EXPECT_EQ(v.capacity, 4);
  EXPECT_EQ(v.data[0], 7u);

  // vecGrowthTarget refuses results that overflow. For 10 and 4 it gives 19, the same as the push
  // growth step 10→19.
  int64_t target = 0;
  EXPECT_FALSE(vecGrowthTarget(INT64_MAX / 2, 4, &target));
  EXPECT_FALSE(vecGrowthTarget(INT64_MAX / 3, INT64_MAX, &target));
  EXPECT_TRUE(vecGrowthTarget(10, 4, &target));
  EXPECT_EQ(target, 19);
  vecFree(&v);
}

}  // namespace
