#include "signaldata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filesystem.h"
#include "fillingfs.h"
#include "mdfoutput.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;

// What the library makes of the values: each distinct one stored once, in the order they first
// come, and each record pointing at its value's entry.
void Reference(const std::vector<std::vector<uint8_t>>& values, std::vector<uint64_t>* offsets,
               std::vector<uint8_t>* data) {
  std::map<std::vector<uint8_t>, uint64_t> seen;
  for (const std::vector<uint8_t>& value : values) {
    const auto [entry, isNew] = seen.try_emplace(value, data->size());
    if (isNew) {
      for (int shift = 0; shift < 32; shift += 8) data->push_back(uint8_t(value.size() >> shift));
      data->insert(data->end(), value.begin(), value.end());
    }
    offsets->push_back(entry->second);
  }
}

class OutputSignalDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrion-signaldata-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const std::string root = root_.string() + "/";
    fs_ = fsNewPosix(root.data(), int64_t(root.size()));
    ASSERT_NE(fs_, nullptr);
    place_.fs = fs_;
  }
  void TearDown() override {
    fsFree(fs_);
    fs::remove_all(root_);
  }

  // The values as records of a store, through the store's buffer and scratch file.
  void Fill(const std::vector<std::vector<uint8_t>>& values) {
    cBusMsgHelper_t record;
    record.kind = BUS_MSG_CAN_DATA_FRAME;
    for (size_t i = 0; i < values.size(); ++i) {
      record.timestamp = double(i);
      strAssign(&record.dataBytes, reinterpret_cast<const char*>(values[i].data()),
                int64_t(values[i].size()));
      ASSERT_TRUE(store_.push(record, place_));
    }
  }

  // Runs signalDataForEach; the records' times and offsets in visiting order, and the data. Its
  // failure goes to failure_.
  bool Run(size_t budget, std::vector<uint64_t>* offsets, std::vector<uint8_t>* data) {
    cStream_t* stream = memoryStreamNew();
    uint64_t size = 0;
    double expectedTime = 0.0;
    bool inOrder = true;
    const bool ok = signalDataForEach(
        store_, place_, budget, stream, &size,
        [&](const cBusMsgHelper_t& record, uint64_t offset) {
          inOrder = inOrder && record.timestamp == expectedTime;
          expectedTime += 1.0;
          offsets->push_back(offset);
        },
        &failure_);
    uint64_t held = 0;
    const uint8_t* bytes = memoryStreamData(stream, &held);
    data->assign(bytes, bytes + held);
    EXPECT_EQ(size, held);
    EXPECT_TRUE(inOrder);
    streamClose(stream);
    return ok;
  }

  fs::path root_;
  cFileSystem_t* fs_ = nullptr;
  cScratchPlace_t place_;
  cRecordStore_t store_;
  cFailure_t failure_{};
};

// Whatever the budget, one partition or many, the offsets and the signal data are the library's:
// values of 0 to 70 bytes that repeat near and far, more of them than a store's buffer holds.
TEST_F(OutputSignalDataTest, OffsetsAndDataAreThoseOfTheLibrarysIndex) {
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < 40000; ++i) {
    const int kind = i % 7 == 0 ? i % 13 : i;  // a few values again and again, the rest new
    std::vector<uint8_t> value(size_t(kind % 71));
    for (size_t b = 0; b < value.size(); ++b) value[b] = uint8_t(kind * 31 + int(b));
    values.push_back(value);
  }
  values.push_back(values[5]);  // the last one an old one
  Fill(values);
  ASSERT_GT(store_.spilled(), 0u);
  std::vector<uint64_t> expectedOffsets;
  std::vector<uint8_t> expectedData;
  Reference(values, &expectedOffsets, &expectedData);

  for (const size_t budget : {SIGNAL_DATA_INDEX_BUDGET, size_t{1} << 20, size_t{64} << 10}) {
    SCOPED_TRACE(budget);
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> data;
    ASSERT_TRUE(Run(budget, &offsets, &data));
    EXPECT_EQ(failure_.reason, cReason_None);
    EXPECT_EQ(offsets, expectedOffsets);
    EXPECT_EQ(data, expectedData);
  }
  // Nothing was left behind: the scratch files have no name.
  EXPECT_TRUE(fs::is_empty(root_));
}

// Partitions wait on disk: without a place for them, or on a disk that fills, the values cannot
// be split, and the failure says which.
TEST_F(OutputSignalDataTest, PartitionsNeedAScratchPlace) {
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < 2000; ++i)
    values.push_back({uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4, 5, 6, 7});
  Fill(values);
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> data;
  FillingFs disk(root_.string() + "/", 10000);
  place_.fs = disk.Fs();
  EXPECT_FALSE(Run(size_t{16} << 10, &offsets, &data));
  EXPECT_EQ(failure_.reason, cReason_SignalDataScratchWrite);
  EXPECT_EQ(failure_.first, 10000u);
  place_.fs = nullptr;
  EXPECT_FALSE(Run(size_t{16} << 10, &offsets, &data));
  EXPECT_EQ(failure_.reason, cReason_SignalDataScratchOpen);
  offsets.clear();
  ASSERT_TRUE(Run(SIGNAL_DATA_INDEX_BUDGET, &offsets, &data));  // in one partition it needs none
  EXPECT_EQ(offsets.size(), values.size());
}

}  // namespace
