// MDF 3 files whose channels share their conversion (with the texts of its
// range table), extension, dependency and text blocks: read once and held by
// every channel, which answers as the owner of a copy would; a change made
// through one channel stays with it; extending the file keeps one block.

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cc3block.h"
#include "cd3block.h"
#include "ce3block.h"
#include "cn3block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"
#include "observedfile.h"
#include "sharedblockfile3.h"

namespace {

using mdf::IChannel;
using mdf::detail::Cn3Block;
using test_support::kMdf3SharedEntries;
using test_support::Mdf3Shared;
using test_support::ObservedFile;
using test_support::SharedBlockFile3;

std::vector<IChannel*> ChannelsOf(const ObservedFile& file) {
  return file.reader.Header()->DataGroups().at(0)->ChannelGroups().at(0)->Channels();
}

const Cn3Block& Block(const IChannel* channel) {
  return dynamic_cast<const Cn3Block&>(*channel);
}

/// The channels share their long name, so their observers are found by
/// position, in channel order.
std::string EngText(const ObservedFile& file, size_t channel, uint64_t sample) {
  std::string text;
  EXPECT_TRUE(file.observers.at(channel)->GetEngValue(sample, text)) << channel << " " << sample;
  return text;
}

TEST(SharedBlocks3, OwnersReadAsOwnersOfCopies) {
  constexpr uint16_t kChannels = 300;
  ObservedFile shared(SharedBlockFile3(kChannels, true, true).bytes);
  ObservedFile copies(SharedBlockFile3(kChannels, false, true).bytes);
  ASSERT_TRUE(shared.ReadAll());
  ASSERT_TRUE(copies.ReadAll());
  const std::vector<IChannel*> channels = ChannelsOf(shared);
  const std::vector<IChannel*> own = ChannelsOf(copies);
  ASSERT_EQ(channels.size(), kChannels);
  const Cn3Block& first = Block(channels.front());
  for (size_t i = 0; i < channels.size(); ++i) {
    const Cn3Block& channel = Block(channels[i]);
    EXPECT_EQ(channel.ChannelConversion(), first.ChannelConversion());
    EXPECT_EQ(channel.Ce3(), first.Ce3());
    EXPECT_EQ(channel.Cd3(), first.Cd3());
    EXPECT_EQ(&channel.LongName(), &first.LongName());  // one text, not a copy each
    EXPECT_EQ(channel.Name(), own[i]->Name());
    EXPECT_EQ(channel.Comment(), Block(own[i]).Comment());
    EXPECT_EQ(channel.Unit(), own[i]->Unit());
    EXPECT_EQ(channel.Ce3()->Description(), Block(own[i]).Ce3()->Description());
    EXPECT_EQ(channel.Cd3()->Dependencies(), Block(own[i]).Cd3()->Dependencies());
    for (uint64_t sample = 0; sample < 3; ++sample) {
      EXPECT_EQ(EngText(shared, i, sample), EngText(copies, i, sample));
    }
  }
  // The range table's texts, too, are read once for all entries that link
  // them.
  const auto& table = first.ChannelConversion()->TextRangeConversions();
  ASSERT_EQ(table.size(), kMdf3SharedEntries + 1U);
  EXPECT_EQ(table[3].text, "Range 2");
}

// An integer and a floating-point channel sharing a range table each match by
// their own rule: the integer at a range's upper bound lies in it.
TEST(SharedBlocks3, ChannelsOfTwoDataTypesConvertEachByItsOwnRule) {
  ObservedFile file(SharedBlockFile3(2, true, true).bytes);
  ASSERT_TRUE(file.ReadAll());
  const std::vector<IChannel*> channels = ChannelsOf(file);
  ASSERT_EQ(channels[0]->ChannelConversion(), channels[1]->ChannelConversion());
  // Raw value 1, the upper bound of [0, 1]: sample 1 of C0, sample 0 of C1.
  EXPECT_EQ(EngText(file, 0, 1), "Range 0");
  EXPECT_EQ(EngText(file, 1, 0), "Other");
  EXPECT_EQ(EngText(file, 1, 1), "Range 1");
}

TEST(SharedBlocks3, AChangeThroughOneOwnerStaysWithIt) {
  ObservedFile file(SharedBlockFile3(3, true, false).bytes);
  ASSERT_TRUE(file.ReadAll());
  const std::vector<IChannel*> channels = ChannelsOf(file);
  const mdf::IChannelConversion* shared = channels[1]->ChannelConversion();
  channels[0]->Unit("m/s");
  ASSERT_NE(channels[0]->ChannelConversion(), shared);
  EXPECT_EQ(channels[0]->Unit(), "m/s");
  mdf::IChannelConversion* own = channels[2]->CreateChannelConversion();
  ASSERT_NE(own, shared);
  own->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
  channels[2]->Name(std::string(50, 'N'));
  EXPECT_EQ(channels[1]->ChannelConversion(), shared);
  EXPECT_EQ(shared->Type(), static_cast<uint8_t>(mdf::ConversionType::ValueRangeToText));
  EXPECT_EQ(channels[1]->Unit(), "rpm");
  EXPECT_EQ(channels[1]->Name(), std::string(40, 'L'));
  // Its own now, the conversion is changed in place.
  EXPECT_EQ(channels[2]->CreateChannelConversion(), own);
}

// A new data group written into a file whose channels share blocks leaves
// the old blocks as they are: every channel keeps its link to the one
// conversion, and the old values read as before.
TEST(SharedBlocks3, ExtendingTheFileKeepsOneBlock) {
  const Mdf3Shared original = SharedBlockFile3(20, true, false);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("sharedblocks3_" + std::to_string(getpid()) + ".mdf"))
                               .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(original.bytes.data()),
             static_cast<std::streamsize>(original.bytes.size()));
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf3);
    ASSERT_TRUE(writer->Init(path));
    mdf::IChannelGroup* group = mdf::MdfWriter::CreateChannelGroup(writer->CreateDataGroup());
    IChannel* channel = group->CreateChannel("New");
    channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    channel->BitCount(16);
    ASSERT_TRUE(writer->InitMeasurement());
    constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
    writer->StartMeasurement(kStart);
    channel->SetChannelValue(uint16_t{1000});
    writer->SaveSample(*group, kStart);
    writer->StopMeasurement(kStart + 1'000'000);
    ASSERT_TRUE(writer->FinalizeMeasurement());
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> extended{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  ASSERT_GT(extended.size(), original.bytes.size());
  // Only the header's data-group count and the old data group's next link
  // changed: no shared block was written again or linked anew.
  const auto dg = static_cast<size_t>(original.data_group);
  for (size_t i = 0; i < original.bytes.size(); ++i) {
    const bool count = i == 80 || i == 81;
    const bool next_link = i >= dg + 4 && i < dg + 8;
    if (!count && !next_link) {
      ASSERT_EQ(extended[i], original.bytes[i]) << "byte " << i;
    }
  }
  ObservedFile expected(original.bytes);
  ObservedFile read(extended);
  ASSERT_TRUE(expected.ReadAll());
  ASSERT_TRUE(read.ReadAll());
  for (size_t i = 0; i < 20; ++i) {
    for (uint64_t sample = 0; sample < 3; ++sample) {
      EXPECT_EQ(EngText(read, i, sample), EngText(expected, i, sample));
    }
  }
  EXPECT_EQ(read.Value<uint16_t>("New", 0), 1000U);
}

}  // namespace
