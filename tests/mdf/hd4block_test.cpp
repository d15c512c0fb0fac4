/*
 * Checks the header block, the root of the file's block tree: its layout, what each write puts
 * into the file, and which read stage fills which list. Every file starts with an identification
 * block, so the header sits at kHd. Tests either check raw bytes through At and HdLink or read the
 * file back. Reading runs in stages that must come in order: Read after Init takes the header's
 * own fields, file histories and texts; ReadMeasurementInfo adds data groups and attachments;
 * ReadEverythingButData adds events and hierarchies and resolves their links. The Hd4BlockLists
 * fixture adds a payload file for attachments and a header that is already initialised.
 */
#include "hd4block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "at4block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "idblock.h"
#include "md4block.h"
#include "mdf/channelgroupflag.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf4blockbytes.h"
#include "mdferrorlog.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using mdf::detail::Hd4Block;
using mdf::detail::IdBlock;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

constexpr uint64_t kInstant = 1734603333'000000250ULL;  // 2024-12-19 10:15:33 UTC + 250 ns
// The identification block takes the first 64 bytes. The header's links follow its 24-byte block
// header, and its data follows its six links, at 64 + 24 + 48 = 136.
constexpr int64_t kHd = 64;
constexpr int64_t kLinks = kHd + 24;
constexpr int64_t kData = kLinks + 6 * 8;

template <typename T>
T At(const std::vector<uint8_t>& bytes, int64_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));  // little-endian host
  return value;
}

// Reads header link number index as a file position, where 0 means no block.
int64_t HdLink(const std::vector<uint8_t>& bytes, int index) {
  return At<int64_t>(bytes, kLinks + 8 * index);
}

// Writes the identification block first, so any header written next starts at kHd.
MemoryStreamBuf FileWithIdBlock(IdBlock& id) {
  MemoryStreamBuf file;
  id.Write(file);
  return file;
}

/// Reads the header stage of the header at offset 64.
std::unique_ptr<Hd4Block> ReadBack(MemoryStreamBuf& file, const IdBlock& id) {
  auto header = std::make_unique<Hd4Block>();
  // Init with the identification block the file was written with comes before Read, in the same
  // order as on the writing side.
  header->Init(id);
  mdf::detail::SetFilePosition(file, kHd);
  header->Read(file);
  return header;
}

// dynamic_cast yields null if the created group is not a Cg4Block.
Cg4Block* NewGroup(mdf::IDataGroup& dg, const std::string& name) {
  return dynamic_cast<Cg4Block*>(dg.CreateChannelGroup(name));
}

}  // namespace

TEST(Hd4Block, NewHeaderStartsNowWithEmptyLists) {
  const uint64_t before = mdf::NowNs();
  // The start time is taken when the header is built, which is why it is bounded by clock readings
  // on both sides.
  const Hd4Block header;
  EXPECT_GE(header.StartTime(), before);
  EXPECT_LE(header.StartTime(), mdf::NowNs());
  EXPECT_EQ(header.BlockType(), "HD");
  EXPECT_EQ(header.TimeClass(), 0);
  EXPECT_FALSE(header.StartAngle().has_value());
  EXPECT_FALSE(header.StartDistance().has_value());
  EXPECT_TRUE(header.DataGroups().empty());
  EXPECT_EQ(header.LastDataGroup(), nullptr);
  EXPECT_TRUE(header.FileHistories().empty());
  EXPECT_EQ(header.MetaData(), nullptr);
}

TEST(Hd4Block, FirstWriteLayout) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  header.StartTime(mdf::TimezoneTimestamp(kInstant, 60, -60));
  header.TimeClass(static_cast<uint8_t>(mdf::TimeSource::External));
  header.StartAngle(1.5);
  header.StartDistance(250.25);

  // 24 + 6 * 8 + 32 = 104, so the file is the 64-byte identification block plus the header, 168
  // bytes in all.
  EXPECT_EQ(header.Write(file), 104U);
  const auto& bytes = file.Bytes();
  ASSERT_EQ(header.Index(), kHd);
  ASSERT_EQ(bytes.size(), 168U);
  EXPECT_EQ(std::string(bytes.begin() + kHd, bytes.begin() + kHd + 4), "##HD");
  EXPECT_EQ(GetLe(bytes, kHd + 4, 4), 0U);
  EXPECT_EQ(GetLe(bytes, kHd + 8, 8), 104U);
  EXPECT_EQ(GetLe(bytes, kHd + 16, 8), 6U);
  // There are no lists and no comment yet, so all six links are 0.
  for (int link = 0; link < 6; ++link) {
    EXPECT_EQ(HdLink(bytes, link), 0) << link;
  }
  EXPECT_EQ(At<uint64_t>(bytes, kData), kInstant);
  EXPECT_EQ(At<int16_t>(bytes, kData + 8), 60);
  EXPECT_EQ(At<int16_t>(bytes, kData + 10), -60);
  // The flag byte marks the offsets as valid because StartTime was given them. Byte 13 is the time
  // class (10, listed as External), and byte 14 holds 0x01 for the angle and 0x02 for the
  // distance, both set here.
  EXPECT_EQ(bytes[kData + 12], mdf::TimestampFlag::TimeOffsetsValid);
  EXPECT_EQ(bytes[kData + 13], 10);
  EXPECT_EQ(bytes[kData + 14], 0x03);
  EXPECT_EQ(bytes[kData + 15], 0);
  EXPECT_EQ(At<double>(bytes, kData + 16), 1.5);
  EXPECT_EQ(At<double>(bytes, kData + 24), 250.25);
}

// On a second write the header stays in place, and only bytes 72 to 103 of it, its data section,
// may change.
TEST(Hd4Block, LaterWriteRewritesOnlyTheDataSection) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  header.Write(file);
  const std::vector<uint8_t> before = file.Bytes();

  header.StartTime(kInstant);
  header.StartDistance(7.0);
  header.Write(file);
  const std::vector<uint8_t>& after = file.Bytes();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) {
      EXPECT_GE(i, static_cast<size_t>(kHd + 72)) << i;
      EXPECT_LE(i, static_cast<size_t>(kHd + 103)) << i;
    }
  }
  EXPECT_EQ(At<uint64_t>(after, kData), kInstant);
  EXPECT_EQ(At<double>(after, kData + 24), 7.0);
  // Only the distance was set, so the flag byte holds only the distance bit.
  EXPECT_EQ(after[kData + 14], 0x02);
}

TEST(Hd4Block, RoundTripOfFieldsHistoriesAndComment) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  header.StartTime(mdf::TimezoneTimestamp(kInstant, -300, 60));
  header.TimeClass(static_cast<uint8_t>(mdf::TimeSource::NtpPtp));
  header.StartAngle(-0.5);
  header.Author("Ada");
  header.Description("Bench run");
  mdf::IFileHistory* first = header.CreateFileHistory();
  ASSERT_NE(first, nullptr);
  first->Time(kInstant);
  header.CreateFileHistory()->Time(kInstant + 1);
  header.Write(file);
  // Link 1 is the first file history and link 5 is the comment block, which is non-zero once
  // author and description are set.
  ASSERT_NE(HdLink(file.Bytes(), 1), 0);
  ASSERT_NE(HdLink(file.Bytes(), 5), 0);

  const auto read = ReadBack(file, id);
  EXPECT_EQ(read->StartTime(), kInstant);
  EXPECT_EQ(read->StartTimestamp()->TzOffsetMin(), -300);
  EXPECT_EQ(read->StartTimestamp()->DstOffsetMin(), 60);
  // NtpPtp reads back as 16, the value that the listing names NTP/PTP.
  EXPECT_EQ(read->TimeClass(), 16);
  EXPECT_EQ(read->StartAngle(), std::optional<double>(-0.5));
  // No distance was given, so it stays empty after the read.
  EXPECT_FALSE(read->StartDistance().has_value());
  EXPECT_EQ(read->Author(), "Ada");
  EXPECT_EQ(read->Description(), "Bench run");
  const auto histories = read->FileHistories();
  ASSERT_EQ(histories.size(), 2U);
  EXPECT_EQ(histories[0]->Time(), kInstant);
  EXPECT_EQ(histories[1]->Time(), kInstant + 1);
  // The header stage reads nothing of the other lists.
  EXPECT_TRUE(read->DataGroups().empty());
}

TEST(Hd4Block, AngleAndDistanceNeedTheirFlags) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  header.StartAngle(2.0);
  header.StartDistance(3.0);
  header.Write(file);
  auto bytes = file.Bytes();
  // Once the flag byte is cleared, the reader ignores the stored angle and distance values.
  bytes[kData + 14] = 0x00;
  // Replaces the stream's contents with the altered bytes before the read.
  file.Bytes(bytes);

  const auto read = ReadBack(file, id);
  EXPECT_FALSE(read->StartAngle().has_value());
  EXPECT_FALSE(read->StartDistance().has_value());
  EXPECT_EQ(read->Flags(), 0);
}

TEST(Hd4Block, DataGroupChainReadOnce) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  for (const char* name : {"a", "b", "c"}) {
    mdf::IDataGroup* dg = header.CreateDataGroup();
    // Each new data group becomes the last one, which is the group the next one is chained after.
    ASSERT_EQ(dg, header.LastDataGroup());
    NewGroup(*dg, name);
  }
  header.Write(file);
  const auto groups = header.DataGroups();
  ASSERT_EQ(groups.size(), 3U);
  EXPECT_EQ(HdLink(file.Bytes(), 0), groups[0]->Index());
  // A data group's first link, 24 bytes in, is its next link, so the three groups form a chain
  // starting at header link 0.
  EXPECT_EQ(At<int64_t>(file.Bytes(), groups[0]->Index() + 24), groups[1]->Index());
  EXPECT_EQ(At<int64_t>(file.Bytes(), groups[1]->Index() + 24), groups[2]->Index());

  auto read = ReadBack(file, id);
  read->ReadMeasurementInfo(file);
  const auto read_groups = read->DataGroups();
  ASSERT_EQ(read_groups.size(), 3U);
  EXPECT_EQ(read_groups[2]->ChannelGroups().at(0)->Name(), "c");
  // A second call finds the groups already read and neither adds data groups nor repeats their
  // channel groups.
  read->ReadMeasurementInfo(file);
  EXPECT_EQ(read->DataGroups(), read_groups);
  EXPECT_EQ(read_groups[0]->ChannelGroups().size(), 1U);
}

TEST(Hd4Block, DataGroupAddedAfterTheFirstWriteIsAppendedAndChained) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  mdf::IDataGroup* first = header.CreateDataGroup();
  NewGroup(*first, "first");
  header.Write(file);
  const size_t size_before = file.Bytes().size();

  mdf::IDataGroup* second = header.CreateDataGroup();
  NewGroup(*second, "second");
  header.Write(file);
  // The new group goes after the old end of the file, and the first group's next link is patched
  // to point at it; the header's first link stays on the first group.
  EXPECT_GE(second->Index(), static_cast<int64_t>(size_before));
  EXPECT_EQ(At<int64_t>(file.Bytes(), first->Index() + 24), second->Index());
  EXPECT_EQ(HdLink(file.Bytes(), 0), first->Index());
}

TEST(Hd4Block, FindSearchesTheTree) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  header.Author("x");
  mdf::IDataGroup* dg = header.CreateDataGroup();
  auto* cg = NewGroup(*dg, "group");
  mdf::IChannel* channel = cg->CreateChannel("speed");
  mdf::IFileHistory* history = header.CreateFileHistory();
  header.Write(file);

  // Positions 0 and below find nothing, and neither does a position inside the header that is not
  // a block start; the header's own position finds the header.
  EXPECT_EQ(header.Find(0), nullptr);
  EXPECT_EQ(header.Find(-8), nullptr);
  EXPECT_EQ(header.Find(kHd), &header);
  EXPECT_EQ(header.Find(kHd + 8), nullptr);
  // Find reaches blocks further down the tree: a channel, a file history and the comment.
  EXPECT_EQ(header.Find(channel->Index()), dynamic_cast<const Cn4Block*>(channel));
  EXPECT_EQ(header.Find(history->Index()), dynamic_cast<const mdf::detail::Fh4Block*>(history));
  EXPECT_EQ(header.Find(HdLink(file.Bytes(), 5)), header.Md4Comment());
}

TEST(Hd4Block, Listing) {
  struct Case {
    uint8_t time_class;
    const char* text;  // null: no row
  };
  // Time classes 0, 10 and 16 have names; 5 has none, so its row is left out.
  const Case cases[] = {{0, "PC Time"}, {10, "External"}, {16, "NTP/PTP"}, {5, nullptr}};
  for (const Case& c : cases) {
    Hd4Block header;
    header.TimeClass(c.time_class);
    header.StartAngle(1.0);
    header.StartDistance(2.0);
    mdf::BlockPropertyList rows;
    header.GetBlockProperty(rows);
    const mdf::BlockProperty* source = nullptr;
    const mdf::BlockProperty* flags = nullptr;
    for (const auto& row : rows) {
      if (row.Label() == "Time Source") {
        source = &row;
      } else if (row.Label() == "Flags") {
        flags = &row;
      }
    }
    if (c.text == nullptr) {
      EXPECT_EQ(source, nullptr);
    } else {
      ASSERT_NE(source, nullptr) << c.text;
      EXPECT_EQ(source->Value(), c.text);
    }
    ASSERT_NE(flags, nullptr);
    // With both angle and distance set, the flags show as 0x3 in hex.
    EXPECT_EQ(flags->Value(), "0x3");
  }

  Hd4Block header;
  mdf::BlockPropertyList rows;
  header.GetBlockProperty(rows);
  ASSERT_GE(rows.size(), 13U);
  // From row 6 on come the links section, a blank row and the information section; the rows before
  // 6 describe the block itself.
  const char* labels[] = {"Links",    "First DG",   "First FH", "First CH",   "First AT",
                          "First EV", "Comment MD", "",         "Information"};
  for (size_t i = 0; i < std::size(labels); ++i) {
    EXPECT_EQ(rows[6 + i].Label(), labels[i]) << i;
  }
  EXPECT_EQ(rows[7].Description(), "Link to first data group");
  EXPECT_EQ(rows[7].Type(), mdf::BlockItemType::LinkItem);
}

TEST(Hd4Block, DamagedChainsThrow) {
  // A data-group link that leads to the header itself, and a file history
  // whose next link points back at itself.
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  header.CreateFileHistory();
  header.Write(file);
  // The history's position, needed below to damage its next link.
  const int64_t fh = HdLink(file.Bytes(), 1);

  auto bytes = file.Bytes();
  // Header link 0 now points at the header itself, and following it as a data group chain must
  // throw.
  std::memcpy(bytes.data() + kLinks, &kHd, 8);
  file.Bytes(bytes);
  auto read = ReadBack(file, id);
  EXPECT_THROW(read->ReadMeasurementInfo(file), std::runtime_error);

  // The history's next link now points at itself, and histories are read in the header stage, so
  // ReadBack throws. The earlier data group damage is still in the bytes but is never reached.
  std::memcpy(bytes.data() + fh + 24, &fh, 8);
  file.Bytes(bytes);
  EXPECT_THROW(ReadBack(file, id), std::runtime_error);
}

TEST(Hd4Block, VlsdAndLengthChannelsAreLinkedAfterReading) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  mdf::IDataGroup* dg = header.CreateDataGroup();
  auto* frames = NewGroup(*dg, "CAN_DataFrame");
  auto* vlsd = NewGroup(*dg, "CAN_DataFrame data");
  // The second group is marked as holding the variable-length data for the text channel.
  vlsd->Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
  mdf::IChannel* length = frames->CreateChannel("CAN_DataFrame.DataLength");
  length->Type(static_cast<uint8_t>(ChannelType::Fixed));
  mdf::IChannel* mlsd = frames->CreateChannel("CAN_DataFrame.DataBytes");
  mlsd->Type(static_cast<uint8_t>(ChannelType::Mlsd));
  mdf::IChannel* text = frames->CreateChannel("CAN_DataFrame.Text");
  text->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  // The text channel names the VLSD group by record id, and writing turns that into a data link.
  // Likewise the MLSD channel's data link becomes the length channel's position.
  text->VlsdRecordId(vlsd->RecordId());
  header.Write(file);
  ASSERT_NE(dynamic_cast<Cn4Block*>(text)->DataLink(), 0);
  ASSERT_EQ(dynamic_cast<Cn4Block*>(mlsd)->DataLink(), length->Index());

  auto read = ReadBack(file, id);
  read->ReadMeasurementInfo(file);
  // Record ids and length channels are linked back from those data links only after this last
  // stage.
  read->ReadEverythingButData(file);
  const auto groups = read->DataGroups().at(0)->ChannelGroups();
  ASSERT_EQ(groups.size(), 2U);
  const auto channels = groups[0]->Channels();
  ASSERT_EQ(channels.size(), 3U);
  EXPECT_EQ(channels[2]->VlsdRecordId(), groups[1]->RecordId());
  EXPECT_NE(groups[1]->RecordId(), 0U);
  EXPECT_EQ(dynamic_cast<Cn4Block*>(channels[1])->LengthChannel(),
            dynamic_cast<Cn4Block*>(channels[0]));
  // A channel without such a link gets no length channel.
  EXPECT_EQ(dynamic_cast<Cn4Block*>(channels[0])->LengthChannel(), nullptr);
}

namespace {

// The lists of attachments, events and hierarchies.
class Hd4BlockLists : public ::testing::Test {
 protected:
  // A folder per process id holds the payload file given to attachments, and TearDown removes it
  // again.
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("hd4block_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    payload_ = (folder_ / "setup.txt").string();
    std::ofstream(payload_, std::ios::binary) << "gain=2\n";
    header_.Init(id_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  /// The written file read back through every stage.
  std::unique_ptr<Hd4Block> ReadAll() {
    auto read = ReadBack(file_, id_);
    read->ReadMeasurementInfo(file_);
    read->ReadEverythingButData(file_);
    return read;
  }

  std::filesystem::path folder_;
  std::string payload_;
  // A header to fill and write behind an identification block.
  IdBlock id_;
  // Members are built in declaration order, so id_ exists before FileWithIdBlock writes it;
  // header_ is initialised in SetUp.
  MemoryStreamBuf file_ = FileWithIdBlock(id_);
  Hd4Block header_;
};

}  // namespace

TEST_F(Hd4BlockLists, TwoAttachmentsAreChainedFromLinkThree) {
  // This test builds its own file and header and takes only the payload path from the fixture.
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  for (int i = 0; i < 2; ++i) {
    mdf::IAttachment* attachment = header.CreateAttachment();
    ASSERT_NE(attachment, nullptr);
    attachment->FileName(payload_);
    attachment->IsEmbedded(true);
  }
  header.Write(file);
  const auto attachments = header.Attachments();
  ASSERT_EQ(attachments.size(), 2U);
  const auto& bytes = file.Bytes();
  // Attachments chain from header link 3 through each one's next link, while links 2 and 4, for
  // hierarchies and events, stay 0.
  EXPECT_EQ(HdLink(bytes, 3), attachments[0]->Index());
  EXPECT_EQ(At<int64_t>(bytes, attachments[0]->Index() + 24), attachments[1]->Index());
  EXPECT_EQ(HdLink(bytes, 2), 0);
  EXPECT_EQ(HdLink(bytes, 4), 0);
}

TEST_F(Hd4BlockLists, ReadStagesFillTheListsInTurn) {
  IdBlock id;
  MemoryStreamBuf file = FileWithIdBlock(id);
  Hd4Block header;
  header.Init(id);
  mdf::IDataGroup* dg = header.CreateDataGroup();
  auto* cg = NewGroup(*dg, "group");
  mdf::IChannel* channel = cg->CreateChannel("speed");
  mdf::IAttachment* attachment = header.CreateAttachment();
  attachment->FileName(payload_);
  attachment->IsEmbedded(true);
  mdf::IChannelHierarchy* hierarchy = header.CreateChannelHierarchy();
  hierarchy->Name("Engine");
  // An element names a data group, a channel group and a channel; the event's scope is the
  // channel, and the event also links the attachment.
  hierarchy->AddElementReference({dg, cg, channel});
  mdf::IEvent* event = header.CreateEvent();
  event->Name("Start");
  event->AddScope(dynamic_cast<const mdf::detail::MdfBlock*>(channel));
  event->AddAttachment(attachment);
  header.Write(file);

  // An event's references to blocks written later in the same pass stay 0;
  // the attachment was written before the event. A hierarchy's elements are
  // linked once the data groups are written.
  const auto& bytes = file.Bytes();
  EXPECT_EQ(At<int64_t>(bytes, event->Index() + 24 + 5 * 8), 0);
  EXPECT_EQ(At<int64_t>(bytes, event->Index() + 24 + 6 * 8), attachment->Index());
  // Hierarchy links 4 to 6 hold the element's data group, channel group and channel.
  EXPECT_EQ(At<int64_t>(bytes, hierarchy->Index() + 24 + 4 * 8), dg->Index());
  EXPECT_EQ(At<int64_t>(bytes, hierarchy->Index() + 24 + 6 * 8), channel->Index());

  auto read = ReadBack(file, id);
  // The header stage reads no attachments: they arrive with the measurement info, and events and
  // hierarchies arrive only with the last stage.
  EXPECT_TRUE(read->Attachments().empty());
  read->ReadMeasurementInfo(file);
  ASSERT_EQ(read->Attachments().size(), 1U);
  EXPECT_TRUE(read->Events().empty());
  EXPECT_TRUE(read->ChannelHierarchies().empty());
  read->ReadEverythingButData(file);
  ASSERT_EQ(read->Events().size(), 1U);
  ASSERT_EQ(read->ChannelHierarchies().size(), 1U);
  EXPECT_EQ(read->ChannelHierarchies()[0]->Name(), "Engine");
  const mdf::IChannelGroup* read_group = read->DataGroups()[0]->ChannelGroups()[0];
  EXPECT_EQ(read->ChannelHierarchies()[0]->ElementReferences(),
            (std::vector<mdf::ElementReference>{
                {read->DataGroups()[0], read_group, read_group->FindChannel("speed")}}));

  const mdf::IEvent* read_event = read->Events()[0];
  EXPECT_EQ(read_event->Name(), "Start");
  ASSERT_EQ(read_event->Attachments().size(), 1U);
  // The event's attachment resolves to the very attachment object that the header read.
  EXPECT_EQ(read_event->Attachments()[0], read->Attachments()[0]);
  EXPECT_EQ(read->Find(event->Index()), dynamic_cast<const mdf::detail::Ev4Block*>(read_event));
  // A position inside the event block finds nothing.
  EXPECT_EQ(read->Find(event->Index() + 4), nullptr);
}

TEST_F(Hd4BlockLists, HierarchyReferencesResolveWhenTheTargetsWereWrittenFirst) {
  mdf::IDataGroup* dg = header_.CreateDataGroup();
  auto* cg = NewGroup(*dg, "group");
  mdf::IChannel* channel = cg->CreateChannel("speed");
  header_.Write(file_);
  // Written in a later pass, after the data group it points at.
  mdf::IChannelHierarchy* hierarchy = header_.CreateChannelHierarchy();
  hierarchy->AddElementReference({dg, cg, channel});
  header_.Write(file_);
  // The hierarchy written in the second pass becomes header link 2.
  EXPECT_EQ(HdLink(file_.Bytes(), 2), hierarchy->Index());

  const auto read = ReadAll();
  ASSERT_EQ(read->ChannelHierarchies().size(), 1U);
  const auto& elements = read->ChannelHierarchies()[0]->ElementReferences();
  ASSERT_EQ(elements.size(), 1U);
  EXPECT_EQ(elements[0].data_group, read->DataGroups()[0]);
  ASSERT_NE(elements[0].channel, nullptr);
  EXPECT_EQ(elements[0].channel->Name(), "speed");
}

// What other writers may leave in a hierarchy reads as it stands: elements
// of no blocks, a channel outside the channel group its element names, and
// any hierarchy type.
TEST_F(Hd4BlockLists, HierarchiesReadAsTheyStand) {
  mdf::IDataGroup* first = header_.CreateDataGroup();
  auto* first_group = NewGroup(*first, "first");
  first_group->CreateChannel("speed");
  mdf::IDataGroup* second = header_.CreateDataGroup();
  mdf::IChannel* other = NewGroup(*second, "second")->CreateChannel("torque");
  mdf::IChannelHierarchy* top = header_.CreateChannelHierarchy();
  top->Type(255);
  // An element with no blocks, then one whose channel belongs to the second data group even though
  // it names the first.
  top->AddElementReference({});
  top->AddElementReference({first, first_group, other});
  // A nested hierarchy; both top-level and nested types are kept as given.
  top->CreateChannelHierarchy()->Type(33);
  header_.CreateChannelHierarchy()->Type(162);
  header_.Write(file_);

  const auto read = ReadAll();
  const auto tops = read->ChannelHierarchies();
  ASSERT_EQ(tops.size(), 2U);
  EXPECT_EQ(tops[0]->Type(), 255);
  EXPECT_EQ(tops[1]->Type(), 162);
  ASSERT_EQ(tops[0]->ChannelHierarchies().size(), 1U);
  EXPECT_EQ(tops[0]->ChannelHierarchies()[0]->Type(), 33);
  const mdf::IDataGroup* read_first = read->DataGroups()[0];
  EXPECT_EQ(tops[0]->ElementReferences(),
            (std::vector<mdf::ElementReference>{
                {}, {read_first, read_first->ChannelGroups()[0],
                     read->DataGroups()[1]->ChannelGroups()[0]->Channels()[0]}}));
}

TEST_F(Hd4BlockLists, EventScopesGivenByInterfaceNameTheirBlocks) {
  mdf::IDataGroup* dg = header_.CreateDataGroup();
  auto* cg = NewGroup(*dg, "group");
  mdf::IChannel* channel = cg->CreateChannel("speed");
  header_.Write(file_);
  // The interfaces are not the blocks' first bases: their pointers differ.
  mdf::IEvent* event = header_.CreateEvent();
  // Each scope is given through an interface pointer and stored as its block, and the null channel
  // is dropped.
  event->AddScope(channel);
  event->AddScope(static_cast<const mdf::IChannelGroup*>(cg));
  event->AddScope(dg);
  event->AddScope(static_cast<const mdf::IChannel*>(nullptr));
  ASSERT_EQ(event->Scopes().size(), 3U);
  header_.Write(file_);

  const auto& bytes = file_.Bytes();
  // Scope links follow the event's five fixed links, in the order the scopes were added.
  EXPECT_EQ(At<int64_t>(bytes, event->Index() + 24 + 5 * 8), channel->Index());
  EXPECT_EQ(At<int64_t>(bytes, event->Index() + 24 + 6 * 8), cg->Index());
  EXPECT_EQ(At<int64_t>(bytes, event->Index() + 24 + 7 * 8), dg->Index());

  const auto read = ReadAll();
  ASSERT_EQ(read->Events().size(), 1U);
  const auto& scopes = read->Events()[0]->Scopes();
  ASSERT_EQ(scopes.size(), 3U);
  const mdf::IChannelGroup* read_cg = read->DataGroups()[0]->ChannelGroups()[0];
  // The scopes read back are the read blocks as MdfBlock pointers, so they are compared against
  // dynamic_cast results and not against the interface pointers.
  EXPECT_EQ(scopes[0], dynamic_cast<const mdf::detail::MdfBlock*>(read_cg->Channels()[0]));
  EXPECT_EQ(scopes[1], dynamic_cast<const mdf::detail::MdfBlock*>(read_cg));
  EXPECT_EQ(scopes[2], dynamic_cast<const mdf::detail::MdfBlock*>(read->DataGroups()[0]));
}

namespace {

// A header that counts the searches of its tree.
class CountingHeader : public Hd4Block {
 public:
  // Counts each call and then searches as the header does; the counter is mutable because Find is
  // const.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override {
    ++finds;
    return Hd4Block::Find(index);
  }
  mutable uint64_t finds = 0;
};

}  // namespace

TEST_F(Hd4BlockLists, ReferencesResolveThroughOneIndexNotATreeSearchPerLink) {
  // Links of events, hierarchies, channel attachments and channel arrays: a
  // search of the whole tree per link makes a file of many links quadratic.
  mdf::IAttachment* attachment = header_.CreateAttachment();
  attachment->FileName(payload_);
  mdf::IDataGroup* dg = header_.CreateDataGroup();
  auto* cg = NewGroup(*dg, "group");
  mdf::IChannel* size = cg->CreateChannel("size");
  mdf::IChannel* values = cg->CreateChannel("values");
  values->AddAttachmentReference(attachment);
  mdf::IChannelArray* array = values->CreateChannelArray();
  array->Flags(static_cast<uint32_t>(mdf::ArrayFlag::DynamicSize));
  array->Shape({4});
  // The array's size comes from the size channel, which is a link the reader has to resolve.
  array->DynamicSizeList()[0] = {nullptr, nullptr, size};
  header_.Write(file_);
  mdf::IEvent* event = header_.CreateEvent();
  // A hundred links to the same channel would make a per-link tree search show up at once.
  for (int i = 0; i < 100; ++i) {
    event->AddScope(size);
  }
  header_.CreateChannelHierarchy()->AddElementReference({dg, cg, size});
  header_.Write(file_);

  CountingHeader read;
  read.Init(id_);
  mdf::detail::SetFilePosition(file_, kHd);
  read.Read(file_);
  read.ReadMeasurementInfo(file_);
  read.ReadEverythingButData(file_);
  // Not one Find call happens during the read stages, yet every kind of link checked below
  // resolves.
  EXPECT_EQ(read.finds, 0U);

  const auto channels = read.DataGroups()[0]->ChannelGroups()[0]->Channels();
  ASSERT_EQ(channels.size(), 2U);
  const auto* read_size = dynamic_cast<const mdf::detail::MdfBlock*>(channels[0]);
  ASSERT_EQ(read.Events()[0]->Scopes().size(), 100U);
  EXPECT_EQ(read.Events()[0]->Scopes()[99], read_size);
  const auto& elements = read.ChannelHierarchies()[0]->ElementReferences();
  ASSERT_EQ(elements.size(), 1U);
  EXPECT_EQ(elements[0].data_group, read.DataGroups()[0]);
  EXPECT_EQ(elements[0].channel, channels[0]);
  EXPECT_EQ(channels[1]->AttachmentList(),
            (std::vector<const mdf::IAttachment*>{read.Attachments()[0]}));
  ASSERT_NE(channels[1]->ChannelArray(), nullptr);
  EXPECT_EQ(channels[1]->ChannelArray()->DynamicSizeList()[0].channel, channels[0]);
}

TEST_F(Hd4BlockLists, AnAttachmentThatFailsToWriteIsLeftOutOfAWholeChain) {
  // Its file is missing: the attachment is left out (said once, with the
  // system's reason and the file), the chain links around it, and the rest of
  // the new file is written without a throw (the file object reports it).
  const std::string missing = (folder_ / "missing.txt").string();
  // The failing attachment is first the middle one and then the last, and each case builds a fresh
  // file.
  for (const size_t failing : {size_t{1}, size_t{2}}) {
    IdBlock id;
    MemoryStreamBuf file = FileWithIdBlock(id);
    Hd4Block header;
    header.Init(id);
    std::vector<mdf::IAttachment*> attachments;
    for (size_t i = 0; i < 3; ++i) {
      attachments.push_back(header.CreateAttachment());
      attachments.back()->FileName(i == failing ? missing : payload_);
    }
    header.CreateEvent()->Name("Start");
    NewGroup(*header.CreateDataGroup(), "group")->CreateChannel("speed");
    {
      // log gathers the lines the write reports, and they are checked against a single message.
      test_support::MdfErrorLog log;
      EXPECT_NO_THROW(header.Write(file)) << failing;
      EXPECT_EQ(log.lines,
                std::vector<std::string>{"Attachment left out of the file. Error: No such file or "
                                         "directory, File: " +
                                         missing})
          << failing;
    }

    EXPECT_TRUE(dynamic_cast<const mdf::detail::At4Block*>(attachments[failing])->IsLeftOut())
        << failing;
    // A left-out attachment keeps position 0, which is how the loop below tells it apart from the
    // written ones.
    EXPECT_EQ(attachments[failing]->Index(), 0) << failing;
    const auto& bytes = file.Bytes();
    std::vector<int64_t> chain;
    // Walks the chain from header link 3 through each next link until 0; the result must equal the
    // written positions in order, skipping the failed one.
    for (int64_t at = HdLink(bytes, 3); at > 0; at = At<int64_t>(bytes, at + 24)) {
      chain.push_back(at);
    }
    std::vector<int64_t> written;
    for (const mdf::IAttachment* attachment : attachments) {
      if (attachment->Index() > 0) written.push_back(attachment->Index());
    }
    EXPECT_EQ(chain, written) << failing;
    EXPECT_GT(HdLink(bytes, 4), 0) << failing;  // the event
    EXPECT_GT(HdLink(bytes, 0), 0) << failing;  // the data group

    // The file reads back with the other two attachments, the event and the group.
    auto read = ReadBack(file, id);
    read->ReadMeasurementInfo(file);
    read->ReadEverythingButData(file);
    const auto read_attachments = read->Attachments();
    // Two attachments rather than three: the left-out one is not in the chain the reader follows.
    ASSERT_EQ(read_attachments.size(), 2U) << failing;
    for (const mdf::IAttachment* attachment : read_attachments) {
      EXPECT_EQ(attachment->FileName(), payload_) << failing;
    }
    ASSERT_EQ(read->Events().size(), 1U) << failing;
    EXPECT_EQ(read->Events()[0]->Name(), "Start") << failing;
    ASSERT_EQ(read->DataGroups().size(), 1U) << failing;
    EXPECT_EQ(read->DataGroups()[0]->ChannelGroups().at(0)->Name(), "group") << failing;
  }
}
