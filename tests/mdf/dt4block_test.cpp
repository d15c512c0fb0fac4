/*
 * Tests the DT block that holds raw data bytes after a 24-byte header: aligned writing, writing
 * only once, reading back, growing its length in memory as a writer appends data, and taking
 * settings from its parent. The fixture routes the library's log function into a vector so tests
 * can check what was logged. TearDown removes that function again.
 */
#include "dt4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::Dt4Block;
using mdf::detail::RepairJournal;
using test_support::CountingBytes;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

struct LogLine {
  MdfLocation location;
  mdf::MdfLogSeverity severity;
  std::string text;
};

class Dt4BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          lines_.push_back({location, severity, text});
        });
  }
  void TearDown() override { mdf::MdfLogStream::SetLogFunction1({}); }
  std::vector<LogLine> lines_;
};

TEST_F(Dt4BlockTest, WriteAppendsAlignedHeaderAndDataOnce) {
  // The file holds 1003 bytes of 0xAA. The next multiple of 8 is 1008, so 5 zero padding bytes
  // precede the header.
  MemoryStreamBuf file(std::vector<uint8_t>(1003, 0xAA));
  Dt4Block block;
  EXPECT_EQ(block.BlockId(), "##DT");
  EXPECT_EQ(block.Version(), 420);
  block.Data(CountingBytes(10, 1));
  // 24 header bytes + 10 data bytes = 34.
  EXPECT_EQ(block.Write(file), 34U);

  const auto& bytes = file.Bytes();
  ASSERT_EQ(bytes.size(), 1042U);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1003, bytes.begin() + 1008),
            std::vector<uint8_t>(5, 0));
  EXPECT_EQ(std::string(bytes.begin() + 1008, bytes.begin() + 1012), "##DT");
  // Four reserved zero bytes sit at 1012, the length at 1016 and a link count of 0 at 1024. The
  // data follows at 1032.
  EXPECT_EQ(GetLe(bytes, 1012, 4), 0U);
  EXPECT_EQ(GetLe(bytes, 1016, 8), 34U);
  EXPECT_EQ(GetLe(bytes, 1024, 8), 0U);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1032, bytes.end()), CountingBytes(10, 1));
  EXPECT_EQ(block.Index(), 1008);
  EXPECT_EQ(block.DataPosition(), 1032);
  EXPECT_EQ(block.DataSize(), 10U);

  // Written again: nothing is written, the stream waits at the first data byte.
  file.ResetWriteCount();
  file.pubseekpos(0);
  // After rewinding to 0, the second Write still returns the length and leaves the stream at the
  // data start, 1032, writing nothing.
  EXPECT_EQ(block.Write(file), 34U);
  EXPECT_EQ(file.WriteCount(), 0U);
  EXPECT_EQ(file.Position(), 1032U);

  // Read back.
  Dt4Block read;
  file.pubseekpos(1008);
  // Read returns only the 24 header bytes. The data is loaded separately by ReadData.
  EXPECT_EQ(read.Read(file), 24U);
  EXPECT_EQ(read.DataSize(), 10U);
  EXPECT_EQ(read.ReadData(file), 10U);
  EXPECT_EQ(read.Data(), CountingBytes(10, 1));
}

TEST_F(Dt4BlockTest, UpdateDataSizeEndsTheDataWhereItIsTold) {
  MemoryStreamBuf file(std::vector<uint8_t>(1008, 0));
  Dt4Block block;
  block.Write(file);  // header only, as a writer starts a measurement
  EXPECT_EQ(block.BlockLength(), 24U);
  EXPECT_EQ(block.DataSize(), 0U);
  // A header-only block has no data, so ReadData reads nothing.
  EXPECT_EQ(block.ReadData(file), 0U);
  file.pubseekoff(0, std::ios_base::end);
  file.sputn(std::string(4000, 'r').data(), 4000);

  RepairJournal journal;
  // The end 5032 minus the data start 1032 gives 4000 data bytes, for a block length of 24 + 4000
  // = 4024.
  block.UpdateDataSize(1008 + 24 + 4000, journal);
  EXPECT_EQ(block.BlockLength(), 4024U);
  EXPECT_EQ(block.DataSize(), 4000U);
  ASSERT_EQ(lines_.size(), 1U);
  EXPECT_EQ(lines_[0].text, "Updated the last DT block data size. Size: 4000");
  EXPECT_EQ(lines_[0].severity, mdf::MdfLogSeverity::Trace);
  EXPECT_EQ(lines_[0].location.function, "UpdateDataSize");
  EXPECT_NE(lines_[0].location.file.find("dt4block"), std::string::npos);
  EXPECT_EQ(GetLe(file.Bytes(), 1016, 8), 24U);  // memory only
  EXPECT_TRUE(journal.Empty());                  // a block written, not read: no repair

  // Read from the file, the block notes the length its place must hold.
  Dt4Block read;
  file.pubseekpos(1008);
  read.Read(file);
  // For a block read from the file, the journal keys the new length 4024 by the file position of
  // the length field, 1008 + 8 = 1016.
  read.UpdateDataSize(1008 + 24 + 4000, journal);
  uint64_t noted = 0;
  ASSERT_TRUE(journal.Find(1016, noted));
  EXPECT_EQ(noted, 4024U);
  read.UpdateDataSize(1008 + 24, journal);  // what the file holds: no change
  // Going back to the value the file holds removes the entry instead of keeping an unchanged one.
  EXPECT_TRUE(journal.Empty());
  lines_.clear();

  // An end at the data, or before it, leaves no data; still logged.
  MemoryStreamBuf short_file(std::vector<uint8_t>(1008, 0));
  Dt4Block empty;
  empty.Write(short_file);
  // 1000 lies before the data start 1032, so the data size becomes 0 and the length stays 24.
  empty.UpdateDataSize(1000, journal);
  EXPECT_EQ(empty.BlockLength(), 24U);
  ASSERT_EQ(lines_.size(), 1U);
  EXPECT_EQ(lines_[0].text, "Updated the last DT block data size. Size: 0");
}

TEST_F(Dt4BlockTest, InitTakesTheDataGroupFromItsParent) {
  // A minimal IDataGroup built on MdfBlock, so Init sees a data-group parent. Its members are
  // stubs.
  class DataGroup : public mdf::detail::MdfBlock, public mdf::IDataGroup {
   public:
    int64_t Index() const override { return MdfBlock::Index(); }
    std::string BlockType() const override { return MdfBlock::BlockType(); }
    uint64_t Read(std::streambuf&) override { return 0; }
    std::vector<mdf::IChannelGroup*> ChannelGroups() const override { return {}; }
    mdf::IChannelGroup* CreateChannelGroup() override { return nullptr; }
    mdf::IChannelGroup* FindParentChannelGroup(const mdf::IChannel&) const override {
      return nullptr;
    }
    mdf::IMetaData* CreateMetaData() override { return nullptr; }
    mdf::IMetaData* MetaData() const override { return nullptr; }
  };
  class List : public mdf::detail::DataListBlock {
   public:
    uint64_t Read(std::streambuf&) override { return 0; }
  };
  DataGroup group;
  group.Version(411);
  Dt4Block under_group;
  // Under a data group, the block takes that group as its data group and copies its version 411.
  under_group.Init(group);
  EXPECT_EQ(under_group.DataGroup(), &group);
  EXPECT_EQ(under_group.Version(), 411);

  List list;
  list.ByteOrder(1);
  Dt4Block under_list;
  under_list.DataGroup(&group);
  // Under a list, the block keeps the list as parent, takes its byte order 1 and drops the data
  // group set just before.
  under_list.Init(list);
  EXPECT_EQ(under_list.DataGroup(), nullptr);
  EXPECT_EQ(under_list.Parent(), &list);
  EXPECT_EQ(under_list.ByteOrder(), 1);
}

}  // namespace
