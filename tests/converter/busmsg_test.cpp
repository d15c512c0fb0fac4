/*
 * Checks the converter's bus message record and its iterator. A default record must be all zero
 * bytes. Copies, moves and assignments must leave each record owning its own payload, for short
 * payloads and for those over 22 bytes. Each of the 16 DLC codes maps to a payload length. The
 * iterator hands out records in order, keeps owning them, and answers null once drained or when
 * given null.
 */
#include "busmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds the string from the stored size rather than stopping at a terminator, so the embedded
// zero byte in the 28-byte case survives the comparison.
std::string text(const cBusMsgHelper_t& r) {
  return std::string(strData(&r.dataBytes), static_cast<size_t>(strSize(&r.dataBytes)));
}

// Every header field gets a nonzero value, so a copy or move that drops a field is caught; only
// the time and the payload vary between calls.
cBusMsgHelper_t makeRecord(double time, const std::string& bytes) {
  cBusMsgHelper_t r;
  r.timestamp = time;
  r.busChannel = 3;
  r.id = 0x80000123u;
  r.kind = BUS_MSG_CAN_DATA_FRAME;
  r.can.ide = 1;
  r.can.dlc = 15;
  strAssign(&r.dataBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
  return r;
}

// Used on a whole default record and on a moved-from payload, both of which must be left as zero
// bytes.
bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(BusMsgHelper, DefaultRecordIsAllZero) {
  cBusMsgHelper_t r;
  EXPECT_TRUE(allZero(&r, sizeof r));
  EXPECT_EQ(r.kind, BUS_MSG_NONE);
  EXPECT_EQ(strSize(&r.dataBytes), 0);
}

// Long payloads live on the heap: every copy must own its buffer, and a moved-from record must
// own nothing (ASan reports a double free or a leak otherwise).
TEST(BusMsgHelper, ValueSemanticsOfLongAndShortPayloads) {
  // Lengths 5 and 22 fall on the short side of the 22-byte line tested below; 28 (with an embedded
  // zero) and 64 are past it.
  for (const std::string& bytes :
       {std::string("short"), std::string(22, 'x'),
        std::string("0123456789\0abcdefghijklmnopq", 28), std::string(64, '\xA5')}) {
    SCOPED_TRACE(bytes.size());
    // The source is allocated on the heap and deleted before the copy is read, so a copy still
    // sharing the source's buffer would read freed memory.
    auto* source = new cBusMsgHelper_t(makeRecord(1.5, bytes));
    cBusMsgHelper_t copy(*source);
    EXPECT_TRUE(bytes.size() <= 22 || strData(&copy.dataBytes) != strData(&source->dataBytes));
    if (bytes.size() > 22) {
      // A long copy's capacity is exactly its length, for example 28 for the 28-byte payload.
      EXPECT_EQ(strCapacity(&copy.dataBytes), static_cast<int64_t>(bytes.size()));
    }
    delete source;
    EXPECT_EQ(text(copy), bytes);
    EXPECT_EQ(copy.timestamp, 1.5);
    EXPECT_EQ(copy.id, 0x80000123u);
    EXPECT_EQ(copy.can.dlc, 15);

    cBusMsgHelper_t moved(std::move(copy));
    EXPECT_EQ(text(moved), bytes);
    // The move constructor must zero the source's payload, so destroying copy at the end of the
    // scope frees nothing twice.
    EXPECT_TRUE(allZero(&copy.dataBytes, sizeof copy.dataBytes));

    // The target already owns a 40-byte payload, which copy assignment must release and replace.
    cBusMsgHelper_t assigned = makeRecord(2.0, std::string(40, 'q'));
    assigned = moved;
    EXPECT_EQ(text(assigned), bytes);
    EXPECT_EQ(text(moved), bytes);
    const cBusMsgHelper_t& same = assigned;
    assigned = same;  // self-assignment keeps the bytes
    EXPECT_EQ(text(assigned), bytes);

    cBusMsgHelper_t target = makeRecord(3.0, std::string(30, 'r'));
    target = std::move(moved);
    EXPECT_EQ(text(target), bytes);
    EXPECT_EQ(target.timestamp, 1.5);
    EXPECT_TRUE(allZero(&moved.dataBytes, sizeof moved.dataBytes));
  }
}

TEST(BusMsgHelper, VectorGrowthKeepsRecordsIntact) {
  std::vector<cBusMsgHelper_t> records;
  for (int i = 0; i < 100; ++i)
    records.push_back(makeRecord(i, std::string(30 + i % 20, 'a' + i % 26)));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(text(records[i]), std::string(30 + i % 20, 'a' + i % 26));
}

TEST(BusDlcToLength, MapsEveryCode) {
  const uint8_t expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  for (uint8_t dlc = 0; dlc < 16; ++dlc) {
    EXPECT_EQ(busDlcToLength(dlc), expected[dlc]);
    // Only the low four bits count: 0xF9 maps like 9, to 12.
    EXPECT_EQ(busDlcToLength(static_cast<uint8_t>(dlc | 0xF0)), expected[dlc]);
  }
}

TEST(BusMsgIterator, NullAndEmptyIterators) {
  EXPECT_EQ(busMsgIteratorNext(nullptr), nullptr);
  busMsgIteratorFree(nullptr);

  // An empty vector still yields a live iterator; only a null pointer gets null without one.
  cBusMsgIterator_t* it = busMsgIteratorCreate({});
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(busMsgIteratorNext(it), nullptr);
  EXPECT_EQ(busMsgIteratorNext(it), nullptr);
  busMsgIteratorFree(it);
}

TEST(BusMsgIterator, HandsOutRecordsInOrderAndOwnsThem) {
  std::vector<cBusMsgHelper_t> records;
  records.push_back(makeRecord(1.0, "one"));
  records.push_back(makeRecord(2.0, std::string(50, 'b')));
  records.push_back(makeRecord(3.0, std::string(60, 'c')));
  cBusMsgIterator_t* it = busMsgIteratorCreate(std::move(records));
  ASSERT_NE(it, nullptr);

  cBusMsgHelper_t* first = busMsgIteratorNext(it);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->timestamp, 1.0);
  // A handler may replace a borrowed record's bytes; the iterator releases whatever it holds.
  strAssign(&first->dataBytes, std::string(100, 'z').data(), 100);

  cBusMsgHelper_t* second = busMsgIteratorNext(it);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(text(*second), std::string(50, 'b'));
  // Stopping early: the third record is destroyed with the rest.
  busMsgIteratorFree(it);
}

TEST(BusMsgIterator, ReturnsNullAfterTheLastRecord) {
  // Two default records are enough: Next returns each once, then null on every later call.
  std::vector<cBusMsgHelper_t> records(2);
  cBusMsgIterator_t* it = busMsgIteratorCreate(std::move(records));
  ASSERT_NE(it, nullptr);
  EXPECT_NE(busMsgIteratorNext(it), nullptr);
  EXPECT_NE(busMsgIteratorNext(it), nullptr);
  EXPECT_EQ(busMsgIteratorNext(it), nullptr);
  EXPECT_EQ(busMsgIteratorNext(it), nullptr);
  busMsgIteratorFree(it);
}

}  // namespace
