#include "cn4signaldata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cn4block.h"
#include "dgdatabytes.h"
#include "dz4block.h"
#include "mdfblock.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

/// One channel group with a VLSD text channel ahead of a fixed 2-byte text
/// channel, laid out and written as a writer does before a measurement.
class SignalDataTest : public ::testing::Test {
 protected:
  SignalDataTest() : file_(std::vector<uint8_t>(64, 0)) {
    group_ = dynamic_cast<Cg4Block*>(dg_.CreateChannelGroup());
    vlsd_ = dynamic_cast<Cn4Block*>(group_->CreateChannel());
    vlsd_->Name("Text");
    vlsd_->Type(static_cast<uint8_t>(ChannelType::Vlsd));
    vlsd_->DataType(static_cast<uint8_t>(ChannelDataType::StringUtf8));
    vlsd_->Flags(static_cast<uint32_t>(mdf::ChannelFlag::InvalidBitValid));
    fixed_ = dynamic_cast<Cn4Block*>(group_->CreateChannel());
    fixed_->DataType(static_cast<uint8_t>(ChannelDataType::StringAscii));
    fixed_->BitCount(16);
    group_->PrepareForWriting();
    dg_.Write(file_);
  }

  /// The record's offset field of the VLSD channel.
  uint64_t RecordOffset() const { return GetLe(group_->SampleBuffer(), 0, 8); }

  /// Reads the data group back from the file and loads the channel's
  /// signal data.
  std::vector<uint8_t> ReadBack() {
    auto dg = test_support::LoadDg(file_, dg_.Index());
    Cg4Block& group = *dg->Cg4().front();
    group.ReadCnList(file_);
    Cn4Block& channel = *group.Cn4().front();
    mdf::detail::ReadSignalData(channel, file_);
    return channel.SignalData();
  }

  MemoryStreamBuf file_;
  Dg4Block dg_;
  Cg4Block* group_;
  Cn4Block* vlsd_;
  Cn4Block* fixed_;
};

TEST_F(SignalDataTest, EqualValuesShareOneEntryAndRecordsHoldItsOffset) {
  using mdf::detail::SetByteArrayValue;
  using mdf::detail::SetTextValue;
  SetTextValue(*vlsd_, "abc", true);
  const uint64_t first = RecordOffset();
  SetByteArrayValue(*vlsd_, {}, true);
  const uint64_t empty = RecordOffset();
  SetTextValue(*vlsd_, "abc", false);
  EXPECT_EQ(RecordOffset(), first);
  EXPECT_FALSE(vlsd_->GetValid(group_->SampleBuffer(), 0));
  EXPECT_EQ(first, 0U);
  EXPECT_EQ(empty, 8U);  // 4 + "abc" and its 0x00
  EXPECT_EQ(vlsd_->SignalData(), (std::vector<uint8_t>{4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0}));

  // The raw appends share nothing.
  EXPECT_EQ(mdf::detail::AddSignalData(*vlsd_, {7}), 12U);
  EXPECT_EQ(mdf::detail::AddSignalData(*vlsd_, {7}), 17U);

  // A fixed channel keeps its value in the record, cut to the field.
  SetTextValue(*fixed_, "xyz", true);
  std::string text;
  EXPECT_TRUE(mdf::detail::GetTextValue(*fixed_, group_->SampleBuffer(), text));
  EXPECT_EQ(text, "x");
  EXPECT_EQ(vlsd_->SignalData().size(), 22U);
}

TEST_F(SignalDataTest, ValuesDecodeFromTheSignalDataWithinItsBounds) {
  using mdf::detail::GetByteArrayValue;
  using mdf::detail::GetTextValue;
  mdf::detail::SetTextValue(*vlsd_, "\xE9t\xC3\xA9", true);
  std::vector<uint8_t> record = group_->SampleBuffer();
  std::string text;
  EXPECT_TRUE(GetTextValue(*vlsd_, record, text));
  EXPECT_EQ(text, "\xE9t\xC3\xA9");  // UTF-8 taken as it is
  vlsd_->DataType(static_cast<uint8_t>(ChannelDataType::StringAscii));
  EXPECT_TRUE(GetTextValue(*vlsd_, record, text));
  EXPECT_EQ(text, "\xC3\xA9t\xC3\x83\xC2\xA9");  // Latin-1 converted
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(GetByteArrayValue(*vlsd_, record, bytes));
  EXPECT_EQ(bytes.size(), 5U);

  // Offsets at and beyond the end, and an entry whose length runs past it.
  const uint64_t size = vlsd_->SignalData().size();
  for (const uint64_t offset : {size, size - 3, uint64_t{0xFFFFFFFFFFFFFFF0}}) {
    for (int i = 0; i < 8; ++i) {
      record[static_cast<size_t>(i)] = static_cast<uint8_t>(offset >> (8 * i));
    }
    EXPECT_FALSE(GetTextValue(*vlsd_, record, text)) << offset;
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(GetByteArrayValue(*vlsd_, record, bytes)) << offset;
    EXPECT_TRUE(bytes.empty());
  }
  mdf::detail::AddSignalData(*vlsd_, {});
  auto& data = const_cast<std::vector<uint8_t>&>(vlsd_->SignalData());
  data[size] = 0xFF;  // the new entry claims 255 bytes after its length
  record[0] = static_cast<uint8_t>(size);
  EXPECT_FALSE(GetByteArrayValue(*vlsd_, record, bytes));

  // UTF-16: up to the first zero unit.
  vlsd_->DataType(static_cast<uint8_t>(ChannelDataType::StringUtf16Le));
  vlsd_->VlsdRecordId(5);  // values are whole records of another group
  EXPECT_TRUE(GetTextValue(*vlsd_, {'A', 0, 'B', 0, 0, 0, 'C', 0, 'D'}, text));
  EXPECT_EQ(text, "AB");
  EXPECT_FALSE(GetTextValue(*vlsd_, {0x00, 0xD8, 'A', 0}, text));  // lone surrogate
}

TEST_F(SignalDataTest, LengthChannelSetsTheBytesOfAMaximumLengthValue) {
  Cn4Block* length = dynamic_cast<Cn4Block*>(group_->CreateChannel());
  length->DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
  length->ByteOffset(0);
  length->BitCount(8);
  fixed_->Type(static_cast<uint8_t>(ChannelType::Mlsd));
  fixed_->ByteOffset(1);
  fixed_->BitCount(32);
  fixed_->LengthChannel(length);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(mdf::detail::GetByteArrayValue(*fixed_, {3, 10, 11, 12, 13}, bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{10, 11, 12}));
  EXPECT_FALSE(mdf::detail::GetByteArrayValue(*fixed_, {200, 10, 11, 12, 13}, bytes));
  EXPECT_TRUE(bytes.empty());
  // Inside the record but beyond the field: never the bytes of the fields behind it.
  EXPECT_FALSE(mdf::detail::GetByteArrayValue(*fixed_, {5, 10, 11, 12, 13, 14, 15}, bytes));
  EXPECT_TRUE(bytes.empty());
  // A length channel with a conversion gives its converted value: a DLC of 9 is 12 bytes.
  fixed_->BitCount(8 * 12);
  mdf::IChannelConversion* dlc = length->CreateChannelConversion();
  dlc->Type(static_cast<uint8_t>(mdf::ConversionType::ValueToValue));
  dlc->Parameter(uint16_t{0}, 8.0);
  dlc->Parameter(uint16_t{1}, 8.0);
  dlc->Parameter(uint16_t{2}, 9.0);
  dlc->Parameter(uint16_t{3}, 12.0);
  std::vector<uint8_t> record(13, 0x44);
  record[0] = 9;
  EXPECT_TRUE(mdf::detail::GetByteArrayValue(*fixed_, record, bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>(12, 0x44));
}

TEST_F(SignalDataTest, WrittenBlocksFollowTheSizeAndReadBackWhole) {
  struct Case {
    size_t size;
    bool compress;
    std::string block;
  };
  for (const Case& c : std::vector<Case>{{100, true, "##SD"},
                                         {101, false, "##SD"},
                                         {101, true, "##DZ"},
                                         {4000000, true, "##DZ"},
                                         {4000001, true, "##HL"}}) {
    SCOPED_TRACE(c.size);
    vlsd_->ClearData();
    std::vector<uint8_t> value = test_support::CountingBytes(c.size - 4, 1);
    mdf::detail::AddSignalData(*vlsd_, value);
    EXPECT_GT(mdf::detail::WriteSignalData(*vlsd_, file_, c.compress), 0U);
    const auto& bytes = file_.Bytes();
    const auto link = static_cast<size_t>(vlsd_->DataLink());
    ASSERT_NE(link, 0U);
    EXPECT_EQ(GetLe(bytes, static_cast<size_t>(vlsd_->Index()) + 24 + 8 * 5, 8), link);
    EXPECT_EQ(std::string(bytes.begin() + link, bytes.begin() + link + 4), c.block);
    if (c.block == "##DZ") {
      EXPECT_EQ(std::string(bytes.begin() + link + 24, bytes.begin() + link + 26), "SD");
      EXPECT_EQ(GetLe(bytes, link + 32, 8), c.size);
    }
    if (c.block == "##HL") {
      EXPECT_EQ(GetLe(bytes, link + 32, 2), 1U);  // equal length
      const auto dl = static_cast<size_t>(GetLe(bytes, link + 24, 8));
      EXPECT_EQ(std::string(bytes.begin() + dl, bytes.begin() + dl + 4), "##DL");
      EXPECT_EQ(GetLe(bytes, dl + 16, 8), 3U);        // next, 2 data links
      EXPECT_EQ(GetLe(bytes, dl + 48 + 4, 4), 2U);    // two blocks
      EXPECT_EQ(GetLe(bytes, dl + 56, 8), 4000000U);  // of equal length
      const auto second = static_cast<size_t>(GetLe(bytes, dl + 40, 8));
      EXPECT_EQ(GetLe(bytes, second + 32, 8), 1U);  // the last byte
    }
    EXPECT_EQ(ReadBack(), vlsd_->SignalData());
  }

  vlsd_->ClearData();
  EXPECT_EQ(mdf::detail::WriteSignalData(*vlsd_, file_, true), 0U);
  EXPECT_EQ(vlsd_->DataLink(), 0);
  vlsd_->VlsdRecordId(3);
  mdf::detail::AddSignalData(*vlsd_, {1});
  EXPECT_EQ(mdf::detail::WriteSignalData(*vlsd_, file_, false), 0U);  // the group links those
}

// Signal data that the caller keeps in a stream buffer is written as the channel's own would
// be, block for block, and reads back the same; a stream that ends early fails the write.
TEST_F(SignalDataTest, SignalDataFromAStreamIsWrittenAsTheChannelsOwn) {
  for (const auto& [size, compress] : std::vector<std::pair<size_t, bool>>{
           {100, true}, {5000, false}, {5000, true}, {4000001, true}}) {
    SCOPED_TRACE(size);
    vlsd_->ClearData();
    const std::vector<uint8_t> value = test_support::CountingBytes(size - 4, 3);
    mdf::detail::AddSignalData(*vlsd_, value);
    const std::vector<uint8_t> data = vlsd_->SignalData();
    const uint64_t written = mdf::detail::WriteSignalData(*vlsd_, file_, compress);
    const auto own = static_cast<size_t>(vlsd_->DataLink());
    const std::vector<uint8_t> ownBlock(file_.Bytes().begin() + static_cast<std::ptrdiff_t>(own),
                                        file_.Bytes().end());
    vlsd_->ClearData();

    MemoryStreamBuf source(data);
    source.pubseekpos(1234);  // read from the start whatever the position
    EXPECT_EQ(mdf::detail::WriteSignalData(*vlsd_, file_, compress, source, data.size()), written);
    const auto from = static_cast<size_t>(vlsd_->DataLink());
    ASSERT_GT(from, own);
    const std::vector<uint8_t> fromBlock(file_.Bytes().begin() + static_cast<std::ptrdiff_t>(from),
                                         file_.Bytes().end());
    if (size <= 4000000) {
      EXPECT_EQ(fromBlock, ownBlock);  // no links inside: the same bytes
    }
    EXPECT_EQ(ReadBack(), data);
  }
  MemoryStreamBuf shorter(std::vector<uint8_t>(50, 1));
  EXPECT_THROW(mdf::detail::WriteSignalData(*vlsd_, file_, false, shorter, 51), std::runtime_error);
}

}  // namespace
