// MDF 4 files whose channels share blocks, as writers that share identical
// conversions make them: the shared blocks are read once and held by every
// owner, which answers as the owner of a copy of its own would; a change made
// through one owner stays with it; writing the file again keeps one block.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cc4block.h"
#include "cn4block.h"
#include "idblock.h"
#include "md4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf4blockbytes.h"
#include "mdf4file.h"
#include "mdf4writer.h"
#include "memorystreambuf.h"
#include "observedfile.h"
#include "sharedblockfile.h"

namespace {

using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::detail::IdBlock;
using mdf::detail::Mdf4File;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::ObservedFile;
using test_support::SharedBlockFile;
using test_support::SharedBlockFileLayout;
using test_support::SharedBlockFileShape;
using test_support::SharedConversionKind;

constexpr size_t kLinkSource = 3;
constexpr size_t kLinkConversion = 4;
constexpr size_t kLinkUnit = 6;
constexpr size_t kLinkComment = 7;

int64_t LinkOf(const std::vector<uint8_t>& file, int64_t block, size_t index) {
  return static_cast<int64_t>(GetLe(file, static_cast<size_t>(block) + 24 + 8 * index, 8));
}

std::vector<IChannel*> ChannelsOf(const ObservedFile& file) {
  return file.reader.Header()->DataGroups().at(0)->ChannelGroups().at(0)->Channels();
}

/// A block listing without what tells one block from another of the same
/// content: its own and its links' positions.
std::vector<std::string> ListingText(const mdf::detail::MdfBlock& block) {
  mdf::BlockPropertyList rows;
  block.GetBlockProperty(rows);
  std::vector<std::string> text;
  for (const auto& row : rows) {
    if (row.Label() == "Id") {
      continue;
    }
    const bool link = row.Type() == mdf::BlockItemType::LinkItem;
    text.push_back(row.Label() + "|" + (link ? "" : row.Value()) + "|" + row.Description());
  }
  return text;
}

/// A file of one data group with one channel group, to which a test adds
/// blocks and channels (each chained after the last).
struct RawFile {
  RawFile() {
    const std::string ids = "MDF     4.11    Raw     ";
    bytes.assign(ids.begin(), ids.end());
    test_support::PutLe(bytes, 0, 4);
    test_support::PutLe(bytes, 411, 2);
    bytes.resize(64, 0);
    const int64_t hd = Block("##HD", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
    const int64_t dg = Block("##DG", std::vector<int64_t>(4, 0), std::vector<uint8_t>(8, 0));
    cg = Block("##CG", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
    test_support::SetLink(bytes, hd, 0, dg);
    test_support::SetLink(bytes, dg, 1, cg);
  }
  int64_t Block(const std::string& id, const std::vector<int64_t>& links,
                const std::vector<uint8_t>& data, uint64_t length = 0) {
    return test_support::AppendBlock(bytes, id, links, data, length);
  }
  int64_t Text(const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return Block("##TX", {}, data);
  }
  /// A value-to-text conversion of one value (0) whose text is the reference
  /// given and whose default is "Other".
  int64_t Conversion(int64_t reference) {
    std::vector<uint8_t> data;
    test_support::PutLe(data, 7, 1);  // ValueToText
    test_support::PutLe(data, 0, 3);
    test_support::PutLe(data, 2, 2);  // references
    test_support::PutLe(data, 1, 2);  // values
    test_support::PutLe(data, 0, 8);  // range
    test_support::PutLe(data, 0, 8);
    test_support::PutLe(data, 0, 8);  // the value 0.0
    return Block("##CC", {0, 0, 0, 0, reference, other_text()}, data);
  }
  int64_t Channel(size_t link_index, int64_t target) {
    std::vector<int64_t> links(8, 0);
    links[link_index] = target;
    const int64_t channel = Block("##CN", links, std::vector<uint8_t>(72, 0));
    test_support::SetLink(bytes, last_channel == 0 ? cg : last_channel, last_channel == 0 ? 1 : 0,
                          channel);
    last_channel = channel;
    return channel;
  }

  std::vector<uint8_t> bytes;
  int64_t cg = 0;
  int64_t last_channel = 0;

 private:
  int64_t other_ = 0;
  int64_t other_text() {
    if (other_ == 0) {
      other_ = Text("Other");
    }
    return other_;
  }
};

/// Reads the structure of a file; the message of what the read threw, empty
/// when it threw nothing.
std::string StructureReadError(const std::vector<uint8_t>& bytes) {
  MemoryStreamBuf file(bytes);
  Mdf4File mdf_file(std::make_unique<IdBlock>());
  try {
    mdf_file.ReadEverythingButData(file);
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// Every owner of a shared conversion, unit, comment and source information
// reads the values, texts and listings the owner of a copy reads, and all of
// them hold one object.
TEST(SharedBlocks4, OwnersReadAsOwnersOfCopies) {
  for (const auto kind : {SharedConversionKind::ValueToText, SharedConversionKind::RangeToText,
                          SharedConversionKind::Linear}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SharedBlockFileShape shape;
    shape.nof_channels = 300;
    shape.nof_entries = 20;
    shape.nof_records = 3;
    shape.conversion = kind;
    shape.float_channels = true;
    ObservedFile shared(SharedBlockFile(shape));
    shape.shared = false;
    ObservedFile copies(SharedBlockFile(shape));
    ASSERT_TRUE(shared.ReadAll());
    ASSERT_TRUE(copies.ReadAll());

    const std::vector<IChannel*> channels = ChannelsOf(shared);
    const std::vector<IChannel*> own = ChannelsOf(copies);
    ASSERT_EQ(channels.size(), shape.nof_channels);
    ASSERT_EQ(own.size(), shape.nof_channels);
    const mdf::IChannelConversion* conversion = channels.front()->ChannelConversion();
    const mdf::ISourceInformation* source = channels.front()->SourceInformation();
    const auto* comment = dynamic_cast<const mdf::detail::Md4Block*>(channels[0]->MetaData());
    ASSERT_NE(comment, nullptr);
    for (size_t i = 0; i < channels.size(); ++i) {
      const IChannel& channel = *channels[i];
      EXPECT_EQ(channel.ChannelConversion(), conversion);
      EXPECT_EQ(channel.SourceInformation(), source);
      const auto* own_comment = dynamic_cast<const mdf::detail::Md4Block*>(channel.MetaData());
      ASSERT_NE(own_comment, nullptr);
      EXPECT_TRUE(own_comment->StoredText().SharesStorageWith(comment->StoredText()));
      EXPECT_EQ(channel.Unit(), own[i]->Unit());
      EXPECT_EQ(channel.Description(), own[i]->Description());
      EXPECT_EQ(channel.SourceInformation()->Path(), own[i]->SourceInformation()->Path());
      EXPECT_EQ(ListingText(dynamic_cast<const mdf::detail::Cn4Block&>(channel)),
                ListingText(dynamic_cast<const mdf::detail::Cn4Block&>(*own[i])));
      for (uint64_t sample = 0; sample < shape.nof_records; ++sample) {
        const std::string name = channel.Name();
        EXPECT_EQ(shared.Eng<std::string>(name, sample), copies.Eng<std::string>(name, sample))
            << name << " " << sample;
        EXPECT_EQ(shared.Eng<double>(name, sample), copies.Eng<double>(name, sample));
      }
    }
    EXPECT_EQ(
        ListingText(dynamic_cast<const mdf::detail::Cc4Block&>(*conversion)),
        ListingText(dynamic_cast<const mdf::detail::Cc4Block&>(*own[0]->ChannelConversion())));
    // The file's search finds the shared conversion and its texts where they
    // are, as from a copy.
    const auto& file = dynamic_cast<const Mdf4File&>(*shared.reader.File());
    EXPECT_EQ(file.Find(conversion->Index()),
              dynamic_cast<const mdf::detail::MdfBlock*>(conversion));
    const auto& block = dynamic_cast<const mdf::detail::Cc4Block&>(*conversion);
    if (!block.References().empty()) {
      EXPECT_EQ(file.Find(block.References().back()->Index()), block.References().back().get());
    }
    EXPECT_EQ(file.Find(1), nullptr);
  }
}

// A conversion does not keep one channel's data type: an integer and a
// floating-point channel sharing a range table each match by their own rule
// (an integer at a range's upper bound lies in it, a float does not), as
// text and as number.
TEST(SharedBlocks4, ChannelsOfTwoDataTypesConvertEachByItsOwnRule) {
  for (const auto kind : {SharedConversionKind::RangeToText, SharedConversionKind::RangeToValue}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SharedBlockFileShape shape;
    shape.nof_channels = 2;
    shape.nof_entries = 4;
    shape.nof_records = 9;
    shape.conversion = kind;
    shape.float_channels = true;
    ObservedFile file(SharedBlockFile(shape));
    ASSERT_TRUE(file.ReadAll());
    const std::vector<IChannel*> channels = ChannelsOf(file);
    ASSERT_EQ(channels[0]->ChannelConversion(), channels[1]->ChannelConversion());
    const bool text = kind == SharedConversionKind::RangeToText;
    // Sample 1 of channel 0 and sample 0 of channel 1 hold the raw value 1,
    // the upper bound of the range [0, 1].
    EXPECT_EQ(file.Eng<std::string>("Channel 0", 1), text ? "Range 0" : "100");
    EXPECT_EQ(file.Eng<std::string>("Channel 1", 0), text ? "Other" : "-1");
    EXPECT_EQ(file.Eng<std::string>("Channel 0", 2), text ? "Range 1" : "101");
    EXPECT_EQ(file.Eng<std::string>("Channel 1", 1), text ? "Range 1" : "101");
    if (!text) {
      EXPECT_EQ(file.Eng<double>("Channel 0", 1), 100.0);
      EXPECT_EQ(file.Eng<double>("Channel 1", 0), -1.0);
    }
  }
  // The conversion's own data type, for callers that convert without one,
  // is that of the channel that read it first.
  SharedBlockFileShape shape;
  shape.nof_channels = 2;
  shape.nof_entries = 4;
  shape.conversion = SharedConversionKind::RangeToText;
  shape.float_channels = true;
  ObservedFile file(SharedBlockFile(shape));
  ASSERT_TRUE(file.ReadAll());
  const mdf::IChannelConversion* conversion = ChannelsOf(file).front()->ChannelConversion();
  std::string text;
  EXPECT_TRUE(conversion->Convert(uint64_t{1}, text));
  EXPECT_EQ(text, "Range 0");
  EXPECT_TRUE(conversion->Convert(1.0, text, 4));
  EXPECT_EQ(text, "Other");
}

// A change made through one channel gives that channel blocks of its own;
// the others keep the shared ones.
TEST(SharedBlocks4, AChangeThroughOneOwnerStaysWithIt) {
  SharedBlockFileShape shape;
  shape.nof_channels = 3;
  shape.nof_entries = 4;
  ObservedFile file(SharedBlockFile(shape));
  ASSERT_TRUE(file.ReadAll());
  const std::vector<IChannel*> channels = ChannelsOf(file);
  IChannel& first = *channels[0];
  IChannel& second = *channels[1];
  const mdf::IChannelConversion* shared = second.ChannelConversion();

  mdf::IChannelConversion* own = first.CreateChannelConversion();
  ASSERT_NE(own, shared);
  EXPECT_EQ(own->Index(), 0);  // a new block, not in the file
  EXPECT_EQ(own->Reference(2), "Text 2");
  own->Reference(2, "Changed");
  own->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
  EXPECT_EQ(first.CreateChannelConversion(), own);  // now its own: kept
  first.Unit("m/s");
  first.Description("Own comment");
  first.Name("Own name");
  mdf::ISourceInformation* source = first.CreateSourceInformation();
  ASSERT_NE(source, second.SourceInformation());
  source->Name("Own source");
  first.MetaData()->StringProperty("TX", "Own metadata");

  for (const IChannel* other : {&second, channels[2]}) {
    EXPECT_EQ(other->ChannelConversion(), shared);
    EXPECT_EQ(other->ChannelConversion()->Type(),
              static_cast<uint8_t>(mdf::ConversionType::ValueToText));
    EXPECT_EQ(other->ChannelConversion()->Reference(2), "Text 2");
    EXPECT_EQ(other->Unit(), "rpm");
    EXPECT_EQ(other->Description(), "Shared comment");
    EXPECT_EQ(other->SourceInformation()->Name(), "ECU");
  }
  EXPECT_EQ(second.Name(), "Channel 1");
  EXPECT_EQ(first.Unit(), "m/s");
  EXPECT_EQ(first.SourceInformation()->Name(), "Own source");
  EXPECT_EQ(first.Description(), "Own metadata");

  // The file's tree keeps what it read for its next read: even the only
  // channel that links a block changes a copy of its own, made once.
  shape.nof_channels = 1;
  ObservedFile alone(SharedBlockFile(shape));
  ASSERT_TRUE(alone.ReadAll());
  IChannel& only = *ChannelsOf(alone).front();
  const mdf::IChannelConversion* read = only.ChannelConversion();
  mdf::IChannelConversion* own_only = only.CreateChannelConversion();
  EXPECT_NE(own_only, read);
  EXPECT_EQ(only.CreateChannelConversion(), own_only);
  mdf::ISourceInformation* own_source = only.CreateSourceInformation();
  EXPECT_EQ(only.CreateSourceInformation(), own_source);
  EXPECT_EQ(only.SourceInformation(), own_source);
}

// An unfinalised file is repaired as it is read; a measurement is appended to
// a file by the writer: the shared blocks stay the one block every channel
// links, none is written again, and the values read as before.
TEST(SharedBlocks4, AFileWrittenAgainKeepsOneBlock) {
  SharedBlockFileShape shape;
  shape.nof_channels = 50;
  shape.nof_entries = 10;
  shape.nof_records = 5;
  shape.unfinalized = true;
  SharedBlockFileLayout layout;
  ObservedFile repaired(SharedBlockFile(shape));
  shape.unfinalized = false;
  const std::vector<uint8_t> original = SharedBlockFile(shape, &layout);
  ObservedFile expected(original);
  ASSERT_TRUE(expected.ReadAll());
  const auto same_values = [&](ObservedFile& read) {
    ASSERT_TRUE(read.ReadAll());
    for (uint32_t i = 0; i < shape.nof_channels; ++i) {
      const std::string name = "Channel " + std::to_string(i);
      for (uint64_t sample = 0; sample < shape.nof_records; ++sample) {
        EXPECT_EQ(read.Eng<std::string>(name, sample), expected.Eng<std::string>(name, sample));
      }
    }
  };
  same_values(repaired);

  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("sharedblocks4_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(original.data()),
             static_cast<std::streamsize>(original.size()));
  {
    mdf::detail::Mdf4Writer writer;
    ASSERT_TRUE(writer.Init(path));
    IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Appended");
    IChannel* time = group->CreateChannel("Time");
    time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    time->DataType(static_cast<uint8_t>(mdf::ChannelDataType::FloatLe));
    time->BitCount(64);
    IChannel* value = group->CreateChannel("Value");
    value->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    value->BitCount(32);
    ASSERT_TRUE(writer.InitMeasurement());
    constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
    writer.StartMeasurement(kStart);
    value->SetChannelValue(7U);
    writer.SaveSample(*group, kStart);
    writer.StopMeasurement(std::numeric_limits<uint64_t>::max());
    ASSERT_TRUE(writer.FinalizeMeasurement());
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  ASSERT_GT(bytes.size(), original.size());
  for (size_t link : {kLinkSource, kLinkConversion, kLinkUnit, kLinkComment}) {
    for (const int64_t channel : layout.channels) {
      EXPECT_EQ(LinkOf(bytes, channel, link), LinkOf(original, layout.channels.front(), link));
    }
  }
  const auto count = [](const std::vector<uint8_t>& file, const std::string& id) {
    size_t found = 0;
    for (size_t offset = 64; offset + 4 <= file.size(); offset += 8) {
      found += std::equal(id.begin(), id.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return found;
  };
  EXPECT_EQ(count(bytes, "##CC"), 1U);
  EXPECT_EQ(count(bytes, "##SI"), count(original, "##SI"));
  EXPECT_EQ(count(bytes, "##MD"), count(original, "##MD"));
  ObservedFile appended(bytes);
  same_values(appended);
  EXPECT_EQ(appended.Value<uint32_t>("Value", 0), 7U);
}

// Loops, links that take one block for two kinds, and nesting added up
// through shared conversions are damage; each is refused with its reason.
TEST(SharedBlocks4, DamagedSharingIsRefused) {
  {
    // Two channels' conversions refer to each other: a loop, whichever
    // channel reads first.
    RawFile file;
    const int64_t first = file.Conversion(0);
    const int64_t second = file.Conversion(first);
    test_support::SetLink(file.bytes, first, 4, second);
    file.Channel(kLinkConversion, first);
    file.Channel(kLinkConversion, second);
    EXPECT_NE(StructureReadError(file.bytes).find("Conversion block refers back to itself: the CC block at 0x"),
              std::string::npos);
  }
  {
    // A text read as one channel's unit is another channel's conversion.
    RawFile file;
    const int64_t text = file.Text("rpm");
    file.Channel(kLinkUnit, text);
    const int64_t channel = file.Channel(kLinkConversion, text);
    EXPECT_EQ(StructureReadError(file.bytes), "The CN block at " + mdf::ToHexString(channel) +
                                                  " (link 4): The block at " +
                                                  mdf::ToHexString(text) +
                                                  " is linked as CC but is TX");
  }
  {
    // A conversion whose unit link leads to itself: refused whether the
    // conversion is read first or a text owner reads the block first.
    RawFile conversion_first;
    const int64_t conversion = conversion_first.Conversion(0);
    test_support::SetLink(conversion_first.bytes, conversion, 1, conversion);
    conversion_first.Channel(kLinkConversion, conversion);
    EXPECT_EQ(StructureReadError(conversion_first.bytes),
              "The CC block at " + mdf::ToHexString(conversion) + " (link 1): The block at " +
                  mdf::ToHexString(conversion) + " is linked as TX or MD but is CC");
    RawFile text_first;
    const int64_t same = text_first.Conversion(0);
    test_support::SetLink(text_first.bytes, same, 1, same);
    const int64_t reader = text_first.Channel(kLinkUnit, same);
    text_first.Channel(kLinkConversion, same);
    EXPECT_EQ(StructureReadError(text_first.bytes),
              "The CN block at " + mdf::ToHexString(reader) + " (link 6): The block at " +
                  mdf::ToHexString(same) + " is linked as TX or MD but is CC");
  }
  {
    // 40 conversions, each referring to the one before; channel k uses
    // conversion k, so that each read goes one conversion deeper than one
    // read before. Conversions nest no deeper than a single read allows.
    RawFile file;
    int64_t below = file.Text("Bottom");
    std::vector<int64_t> conversions;
    for (int k = 0; k < 40; ++k) {
      below = file.Conversion(below);
      conversions.push_back(below);
    }
    for (const int64_t conversion : conversions) {
      file.Channel(kLinkConversion, conversion);
    }
    EXPECT_EQ(StructureReadError(file.bytes), "Conversion blocks nest too deep");
    // The first 31 of them nest as deep as allowed.
    RawFile allowed;
    below = allowed.Text("Bottom");
    for (int k = 0; k < mdf::detail::Cc4Block::kMaxNesting - 1; ++k) {
      below = allowed.Conversion(below);
      allowed.Channel(kLinkConversion, below);
    }
    EXPECT_EQ(StructureReadError(allowed.bytes), "");
  }
}

// Text blocks that lie inside one large text, linked by many channels, would
// each read most of the file: distinct blocks of a file hold no more bytes
// than the file, so their total bounds the read. The same channels sharing the
// one large text read it once.
TEST(SharedBlocks4, OverlappingTextsAreBoundedByTheFile) {
  constexpr uint64_t kLength = 60000;
  RawFile file;
  std::vector<uint8_t> body;
  while (body.size() + 24 < kLength - 24) {
    // The header of a text block inside the text.
    body.insert(body.end(), {'#', '#', 'T', 'X', 0, 0, 0, 0});
    test_support::PutLe(body, kLength, 8);
    test_support::PutLe(body, 0, 8);
  }
  body.resize(kLength - 24, 'x');
  const int64_t text = file.Block("##TX", {}, body);
  RawFile shared = file;
  for (int k = 0; k < 20; ++k) {
    file.Channel(2, text + 24 + 24 * k);  // names
    shared.Channel(2, text);
    shared.Channel(kLinkComment, text);
    shared.Channel(kLinkSource, 0);
  }
  // The first two texts inside the large one are the first blocks that overlap.
  const int64_t first = text + 24;
  EXPECT_EQ(StructureReadError(file.bytes),
            "Texts and conversions hold more bytes than the file: their blocks overlap: the TX "
            "block at " +
                mdf::ToHexString(first) + " (up to " +
                mdf::ToHexString(first + static_cast<int64_t>(kLength)) +
                ") overlaps the TX block at " + mdf::ToHexString(first + 24));
  EXPECT_EQ(StructureReadError(shared.bytes), "");
}

// Conversions may share conversions of their own: thirty levels, each a
// table whose two references both lead to the next level, are thirty blocks
// but 2^30 ways down. Reading, indexing and searching them visit each block
// once; converting takes one way.
TEST(SharedBlocks4, ConversionsSharingConversionsAreVisitedOnce) {
  RawFile file;
  int64_t below = file.Text("Bottom");
  for (int level = 0; level < 30; ++level) {
    const int64_t conversion = file.Conversion(below);
    test_support::SetLink(file.bytes, conversion, 5, below);  // the default, too
    below = conversion;
  }
  file.Channel(kLinkConversion, below);
  MemoryStreamBuf buffer(file.bytes);
  Mdf4File mdf_file(std::make_unique<IdBlock>());
  ASSERT_NO_THROW(mdf_file.ReadEverythingButData(buffer));
  EXPECT_EQ(mdf_file.Find(1), nullptr);
  const IChannel* channel =
      mdf_file.Header()->DataGroups().at(0)->ChannelGroups().at(0)->Channels().at(0);
  std::string text;
  EXPECT_TRUE(channel->ChannelConversion()->Convert(1.0, text, 0));
  EXPECT_EQ(text, "Bottom");
}

// Reading the channels of a file from two threads, each its own channels, is
// reading one conversion and its inverse from both: nothing a read does may
// write to them (the search below a conversion, its formula, its texts).
TEST(SharedBlocks4, ChannelsSharingAConversionReadFromTwoThreads) {
  SharedBlockFileShape shape;
  shape.nof_channels = 64;
  shape.nof_entries = 16;
  shape.inverse = true;
  ObservedFile file(SharedBlockFile(shape));
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  const std::vector<IChannel*> channels = ChannelsOf(file);
  const auto read = [&channels](size_t first, std::vector<std::string>& seen) {
    for (int round = 0; round < 50; ++round) {
      for (size_t index = first; index < channels.size(); index += 2) {
        const mdf::IChannelConversion* conversion = channels[index]->ChannelConversion();
        std::string text;
        conversion->Convert(static_cast<double>(index % 20), text, channels[index]->DataType());
        const auto* block = dynamic_cast<const mdf::detail::MdfBlock*>(conversion);
        const bool found = block->Find(static_cast<int64_t>(1000 + round)) != nullptr;
        seen.push_back(text + conversion->Formula() + conversion->Inverse()->Unit() +
                       (found ? "found" : ""));
      }
    }
  };
  std::vector<std::string> even_alone;
  std::vector<std::string> odd_alone;
  read(0, even_alone);
  read(1, odd_alone);
  std::vector<std::string> even;
  std::vector<std::string> odd;
  std::thread other(read, 1, std::ref(odd));
  read(0, even);
  other.join();
  EXPECT_EQ(even, even_alone);
  EXPECT_EQ(odd, odd_alone);
  EXPECT_EQ(even_alone.at(2), "Text 4Text 0rpm");
}

}  // namespace
