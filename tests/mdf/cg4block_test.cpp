/*
 * Checks how a channel-group block lays itself out in a file and reads that layout back, using an
 * in-memory stream buffer in place of a file. Each test builds a group in memory, writes it, and
 * then checks raw bytes at fixed offsets from the block start with At, or edits those bytes to
 * make damaged or extended files. Reading always seeks to the block's index and calls Read for the
 * fixed part. ReadCnList or ReadSrList then follows the child chains. A later Write of a block
 * that is already placed patches its counters in place, while repairs gathered in a RepairJournal
 * are written on their own.
 */
#include "cg4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cn4block.h"
#include "dg4block.h"
#include "mdf/ichannel.h"
#include "mdf/isourceinformation.h"
#include "memorystreambuf.h"
#include "sr4block.h"

using mdf::ChannelGroupFlag;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using mdf::detail::RepairJournal;
using test_support::MemoryStreamBuf;

namespace {

// Copies sizeof(T) bytes with memcpy, so offsets need no alignment. There is no bounds check, so
// offset plus sizeof(T) must lie inside bytes.
template <typename T>
T At(const std::vector<uint8_t>& bytes, int64_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

/// A file with room for the identification block, so that no block lies at 0.
MemoryStreamBuf NewFile() {
  return MemoryStreamBuf(std::vector<uint8_t>(64, 0));
}

// Returns the value of the first row whose label matches. "<missing>" marks that no such row
// exists, so callers can tell an absent row from an empty value.
std::string PropertyValue(const mdf::BlockPropertyList& list, const std::string& label) {
  for (const auto& row : list) {
    if (row.Label() == label) {
      return row.Value();
    }
  }
  return "<missing>";
}

// True when PropertyValue found a row, judged by its "<missing>" result.
bool HasProperty(const mdf::BlockPropertyList& list, const std::string& label) {
  return PropertyValue(list, label) != "<missing>";
}

}  // namespace

// The layout checked here is "##CG" at 0, the length 104 at 8 and the link count 6 at 16. Six
// links follow from 24, then the record id at 72, the cycle count at 80, the flags at 88 and the
// path separator at 90. The length is 24 + 6 * 8 + 32 = 104.
TEST(Cg4Block, WritesTheLayoutAndReadsItBack) {
  Dg4Block dg;
  auto* group = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
  ASSERT_NE(group, nullptr);
  group->Name("Engine");
  group->Description("Engine values");
  group->RecordId(0x0102030405060708ULL);
  group->NofSamples(42);
  group->Flags(static_cast<uint16_t>(ChannelGroupFlag::BusEvent));
  group->PathSeparator(u'.');
  group->CreateChannel("Time")->Type(static_cast<uint8_t>(ChannelType::Master));
  group->CreateChannel("Speed");
  group->CreateSourceInformation()->Name("ECU");

  MemoryStreamBuf file = NewFile();
  group->Write(file);
  const int64_t pos = group->Index();
  ASSERT_GT(pos, 0);
  EXPECT_EQ(pos % 8, 0);
  const auto& bytes = file.Bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + pos), 4), "##CG");
  EXPECT_EQ(At<uint64_t>(bytes, pos + 8), 104U);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 16), 6U);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 72), 0x0102030405060708ULL);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 80), 42U);
  // The BusEvent flag set above is stored as 2, the same value Flags() returns after reading.
  EXPECT_EQ(At<uint16_t>(bytes, pos + 88), 2U);
  EXPECT_EQ(At<uint16_t>(bytes, pos + 90), u'.');
  // The file ends exactly where the block ends, so the group is written after all of its children.
  EXPECT_EQ(bytes.size(), static_cast<size_t>(pos + 104));
  // The children lie before the block.
  for (int link = 1; link <= 5; ++link) {
    // Link 4, the reduction chain, stays 0 because no reduction block exists. Links 1, 2, 3 and 5
    // point to children written earlier, so each lies between the 64-byte header room and the
    // group.
    if (link == 4) {
      EXPECT_EQ(At<int64_t>(bytes, pos + 24 + 8 * link), 0) << link;
    } else {
      const auto child = At<int64_t>(bytes, pos + 24 + 8 * link);
      EXPECT_GT(child, 0) << link;
      EXPECT_LT(child, pos) << link;
    }
  }

  Dg4Block reader_dg;
  Cg4Block copy;
  // Init attaches the group to reader_dg, which DataGroup() returns at the end.
  copy.Init(reader_dg);
  file.pubseekpos(pos);
  // Read consumes the whole 104-byte block and returns that count.
  EXPECT_EQ(copy.Read(file), 24U + 6 * 8 + 32);
  // ReadCnList follows the first-channel link that Read stored, so it must come after Read. The
  // channels come back in the order they were written.
  copy.ReadCnList(file);
  EXPECT_EQ(copy.Name(), "Engine");
  EXPECT_EQ(copy.Description(), "Engine values");
  EXPECT_EQ(copy.RecordId(), 0x0102030405060708ULL);
  EXPECT_EQ(copy.NofSamples(), 42U);
  EXPECT_EQ(copy.Flags(), 2U);
  EXPECT_EQ(copy.PathSeparator(), u'.');
  ASSERT_NE(copy.SourceInformation(), nullptr);
  EXPECT_EQ(copy.SourceInformation()->Name(), "ECU");
  const auto channels = copy.Channels();
  ASSERT_EQ(channels.size(), 2U);
  EXPECT_EQ(channels[0]->Name(), "Time");
  EXPECT_EQ(channels[1]->Name(), "Speed");
  EXPECT_EQ(copy.DataGroup(), &reader_dg);
}

TEST(Cg4Block, RemoteMasterAddsALinkAndMovesTheFields) {
  Cg4Block group;
  group.Flags(static_cast<uint16_t>(ChannelGroupFlag::RemoteMaster));
  group.RecordId(3);
  group.NofSamples(9);
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  const int64_t pos = group.Index();
  const auto& bytes = file.Bytes();
  // RemoteMaster adds a seventh link at 72, so the block grows to 24 + 7 * 8 + 32 = 112. The
  // record id, cycle count and flags each shift 8 bytes, to 80, 88 and 96.
  EXPECT_EQ(At<uint64_t>(bytes, pos + 8), 112U);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 16), 7U);
  // The extra link is 0 because no remote master was set.
  EXPECT_EQ(At<int64_t>(bytes, pos + 72), 0);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 80), 3U);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 88), 9U);
  // The flags read 8, which is the RemoteMaster value.
  EXPECT_EQ(At<uint16_t>(bytes, pos + 96), 8U);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(pos + 112));

  Cg4Block copy;
  file.pubseekpos(pos);
  copy.Read(file);
  EXPECT_EQ(copy.RecordId(), 3U);
  EXPECT_EQ(copy.NofSamples(), 9U);
  // Reading back takes the flag into account: it yields all 7 links and finds the record id and
  // cycle count at their shifted places.
  EXPECT_EQ(copy.Links().size(), 7U);
}

TEST(Cg4Block, SecondWritePatchesOnlyTheCounters) {
  Cg4Block group;
  group.CreateChannel("A");
  group.PrepareForWriting();
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  const int64_t pos = group.Index();
  const size_t size = file.Bytes().size();

  group.NofSamples(5);
  // Clears the stream's write counter, so that the next checks count only the bytes of the second
  // Write.
  file.ResetWriteCount();
  // A group that already has an index is not rewritten. Write still reports the 104-byte block
  // size and keeps the index, but writes only the 8-byte cycle count at 80, so the file size does
  // not change.
  EXPECT_EQ(group.Write(file), 104U);
  EXPECT_EQ(group.Index(), pos);
  EXPECT_EQ(file.WriteCount(), 8U);
  EXPECT_EQ(file.Bytes().size(), size);
  EXPECT_EQ(At<uint64_t>(file.Bytes(), pos + 80), 5U);

  // A channel added later is appended and chained after the first one.
  group.CreateChannel("B");
  // The new channel B is appended after the group block, and channel A's link 0 is patched to B's
  // index so that the chain reaches it.
  group.Write(file);
  EXPECT_EQ(group.Index(), pos);
  const auto* second = group.Cn4()[1].get();
  EXPECT_GT(second->Index(), pos);
  EXPECT_EQ(group.Cn4()[0]->Link(0), second->Index());
}

// A group read from a file notes the counts its repair found as places of its
// own fields, wherever its links put them, and nothing else.
TEST(Cg4Block, RepairedCountsAreWrittenOverTheBlockInTheFile) {
  // cycle_count is where the 8-byte sample count sits: at 80 normally, and at 88 when RemoteMaster
  // adds a link. For VLSD groups the 8-byte size sits 16 bytes further on.
  struct Case {
    const char* name;
    uint16_t flags;
    int64_t cycle_count;  ///< from the block's start
  };
  const Case cases[] = {
      {"plain", 0, 80},
      {"VLSD", static_cast<uint16_t>(ChannelGroupFlag::Vlsd), 80},
      {"remote master",
       static_cast<uint16_t>(static_cast<uint16_t>(ChannelGroupFlag::RemoteMaster) |
                             static_cast<uint16_t>(ChannelGroupFlag::Vlsd)),
       88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cg4Block written;
    written.Flags(c.flags);
    written.NofSamples(2);
    written.PrepareForWriting();
    MemoryStreamBuf file = NewFile();
    written.Write(file);
    const int64_t pos = written.Index();
    const std::vector<uint8_t> original = file.Bytes();

    Cg4Block read;
    file.pubseekpos(pos);
    read.Read(file);
    RepairJournal journal;
    // Repairs that match the values read add no journal entries.
    read.RepairSampleCount(2, journal);  // what the file holds already
    read.RepairVlsdSize(0, journal);
    EXPECT_TRUE(journal.Empty());

    // Now 7 samples and a size above 32 bits differ from the file. A non-VLSD group journals only
    // the count, while a VLSD group also journals the size, and each entry writes 8 bytes.
    read.RepairSampleCount(7, journal);
    read.RepairVlsdSize(0x100000005ULL, journal);
    // These repairs leave CheckChanges without throwing.
    EXPECT_NO_THROW(read.CheckChanges());
    const bool vlsd = (c.flags & static_cast<uint16_t>(ChannelGroupFlag::Vlsd)) != 0;
    EXPECT_EQ(journal.Size(), vlsd ? 2U : 1U);
    file.ResetWriteCount();
    journal.WriteTo(file);
    EXPECT_EQ(file.WriteCount(), vlsd ? 16U : 8U);
    EXPECT_EQ(At<uint64_t>(file.Bytes(), pos + c.cycle_count), 7U);
    std::vector<uint8_t> others = file.Bytes();
    // Copying the bytes saved after writing back over the patched fields, then comparing whole
    // files, shows that the journal touched nothing else.
    std::memcpy(others.data() + pos + c.cycle_count, original.data() + pos + c.cycle_count, 8);
    if (vlsd) {
      std::memcpy(others.data() + pos + c.cycle_count + 16,
                  original.data() + pos + c.cycle_count + 16, 8);
    }
    EXPECT_EQ(others, original);  // nothing else written

    // A fresh read shows the patched values, and a non-VLSD group still reports a size of 0.
    Cg4Block reread;
    file.pubseekpos(pos);
    reread.Read(file);
    EXPECT_EQ(reread.NofSamples(), 7U);
    EXPECT_EQ(reread.VlsdSize(), vlsd ? 0x100000005ULL : 0U);
    EXPECT_EQ(reread.RecordId(), read.RecordId());
    EXPECT_EQ(reread.Flags(), c.flags);
  }

  // Built in memory, a group has no counts of a file to repair.
  Cg4Block unread;
  // Without an index there is no place in a file for the count, so the repair only sets
  // NofSamples.
  RepairJournal journal;
  unread.RepairSampleCount(3, journal);
  EXPECT_EQ(unread.NofSamples(), 3U);
  EXPECT_TRUE(journal.Empty());
}

TEST(Cg4Block, VlsdGroupPatchesItsSizeOnLaterWrites) {
  Cg4Block group;
  group.Flags(static_cast<uint16_t>(ChannelGroupFlag::Vlsd));
  group.PrepareForWriting();
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  const int64_t pos = group.Index();

  std::vector<uint8_t> block;
  // One 3-byte value with a record id size of 0 adds 3 data bytes plus 4 length bytes, so the size
  // becomes 7 and NofSamples becomes 1.
  group.WriteVlsdSample(block, 0, std::vector<uint8_t>(3, 0xAA));
  // UpdateVlsdSize adds to the current size: 7 + 0x100000000 = 0x100000007.
  group.UpdateVlsdSize(0x100000000ULL);  // the high half lives in the invalidation field
  // The second Write patches the count at 80 and stores the size as a low half of 7 at 96 and a
  // high half of 1 at 100.
  group.Write(file);
  EXPECT_EQ(At<uint64_t>(file.Bytes(), pos + 80), 1U);
  EXPECT_EQ(At<uint32_t>(file.Bytes(), pos + 96), 7U);
  EXPECT_EQ(At<uint32_t>(file.Bytes(), pos + 100), 1U);

  Cg4Block copy;
  file.pubseekpos(pos);
  copy.Read(file);
  // Read joins the two 32-bit halves back into one 64-bit size.
  EXPECT_EQ(copy.VlsdSize(), 0x100000007ULL);
}

TEST(Cg4Block, LengthChannelBecomesTheDataLinkOfMlsdChannels) {
  Cg4Block group;
  group.CreateChannel("CAN_DataFrame.ID");
  auto* length = group.CreateChannel("CAN_DataFrame.DataLength");
  auto* bytes1 = group.CreateChannel("CAN_DataFrame.DataBytes");
  auto* bytes2 = group.CreateChannel("CAN_DataFrame.Other");
  bytes1->Type(static_cast<uint8_t>(ChannelType::Mlsd));
  bytes2->Type(static_cast<uint8_t>(ChannelType::Mlsd));
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  // Write gives the length channel an index. Each MLSD channel's data link, link 5 at 24 + 5 * 8,
  // then holds that index both in memory and in the file.
  ASSERT_GT(length->Index(), 0);
  for (const auto* channel : {bytes1, bytes2}) {
    const auto* block = dynamic_cast<const Cn4Block*>(channel);
    EXPECT_EQ(block->DataLink(), length->Index());
    EXPECT_EQ(At<int64_t>(file.Bytes(), block->Index() + 24 + 5 * 8), length->Index());
  }
  // The ID channel is not MLSD, so its data link stays 0.
  EXPECT_EQ(dynamic_cast<const Cn4Block*>(group.Channels()[0])->DataLink(), 0);
}

TEST(Cg4Block, SourceInformationIsReplaced) {
  Cg4Block group;
  group.CreateSourceInformation()->Name("first");
  auto* second = group.CreateSourceInformation();
  second->Name("second");
  // Creating source information a second time replaces the first, and the group keeps only the
  // newest.
  EXPECT_EQ(group.SourceInformation(), second);
  EXPECT_EQ(group.SourceInformation()->Name(), "second");
}

TEST(Cg4Block, FindXChannelFallsBackToTheMaster) {
  Cg4Block group;
  auto* value = group.CreateChannel("Value");
  // Without a master channel there is nothing to fall back on, so the result is null.
  EXPECT_EQ(group.FindXChannel(*value), nullptr);
  auto* master = group.CreateChannel("Time");
  master->Type(static_cast<uint8_t>(ChannelType::VirtualMaster));
  // A VirtualMaster channel counts as the master.
  EXPECT_EQ(group.FindXChannel(*value), master);
}

TEST(Cg4Block, FindXChannelFollowsTheDefaultXLinks) {
  Cg4Block group;
  group.CreateChannel("Time")->Type(static_cast<uint8_t>(ChannelType::Master));
  auto* axis = group.CreateChannel("Axis");
  auto* value = dynamic_cast<Cn4Block*>(group.CreateChannel("Value"));
  value->Flags(static_cast<uint32_t>(mdf::ChannelFlag::DefaultX));
  // DefaultX refers to the axis channel of this same group, and the first member of the reference
  // is left null.
  value->DefaultX(mdf::ElementReference{nullptr, &group, axis});
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  // The group was not in the file when the channel was written: the x-axis
  // group link is patched the way a complete file holds it.
  auto bytes = file.Bytes();
  const int64_t cg = group.Index();
  // Link 9 of the channel, at 24 + 9 * 8, is its x-axis group link and is set here to the group's
  // index.
  std::memcpy(bytes.data() + value->Index() + 24 + 9 * 8, &cg, 8);
  MemoryStreamBuf patched(bytes);

  Cg4Block copy;
  patched.pubseekpos(cg);
  copy.Read(patched);
  copy.ReadCnList(patched);
  const auto channels = copy.Channels();
  ASSERT_EQ(channels.size(), 3U);
  // Value resolves to Axis through its DefaultX links. Axis has no such flag, so it falls back to
  // the master, Time.
  ASSERT_NE(copy.FindXChannel(*channels[2]), nullptr);
  EXPECT_EQ(copy.FindXChannel(*channels[2])->Name(), "Axis");
  EXPECT_EQ(copy.FindXChannel(*channels[1])->Name(), "Time");
}

TEST(Cg4Block, ListsFlagsAndOptionalName) {
  struct Case {
    uint16_t flags;
    const char* text;
  };
  // The flag values map to names as 1 VLSD, 2 Bus Event and 4 Plain. 8 (RemoteMaster) is not
  // listed, so 6 gives "Bus Event,Plain", 8 gives "" and 9 gives "VLSD".
  for (const Case& test : {Case{0, ""}, Case{6, "Bus Event,Plain"}, Case{7, "VLSD,Bus Event,Plain"},
                           Case{8, ""}, Case{9, "VLSD"}}) {
    Cg4Block group;
    group.Flags(test.flags);
    mdf::BlockPropertyList list;
    group.GetBlockProperty(list);
    EXPECT_EQ(PropertyValue(list, "Flags"), test.text) << test.flags;
  }

  Cg4Block group;
  group.Name("G");
  group.PathSeparator(0);
  mdf::BlockPropertyList before;
  group.GetBlockProperty(before);
  EXPECT_FALSE(HasProperty(before, "Name"));
  // A path separator of 0 lists as empty text, and so does the lone surrogate set below.
  EXPECT_EQ(PropertyValue(before, "Path Separator"), "");
  group.PathSeparator(0xD800);  // a lone surrogate from a damaged file
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  mdf::BlockPropertyList after;
  group.GetBlockProperty(after);
  // The Name row is missing before Write even though a name is set, and it appears after Write.
  EXPECT_EQ(PropertyValue(after, "Name"), "G");
  EXPECT_EQ(PropertyValue(after, "Path Separator"), "");
  // Nof Channels counts the group's channels, which here is none.
  EXPECT_EQ(PropertyValue(after, "Nof Channels"), "0");
}

TEST(Cg4Block, DamagedChannelChainsThrow) {
  // A channel whose next link leads back to itself.
  Cg4Block group;
  group.CreateChannel("A");
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  const int64_t cn = group.Cn4()[0]->Index();
  auto bytes = file.Bytes();
  // Overwrites the channel's link 0 at offset 24 with its own index, so its next channel is
  // itself.
  std::memcpy(bytes.data() + cn + 24, &cn, 8);
  MemoryStreamBuf looped(bytes);
  Cg4Block copy;
  looped.pubseekpos(group.Index());
  copy.Read(looped);
  // ReadCnList reports the repeated position with runtime_error.
  EXPECT_THROW(copy.ReadCnList(looped), std::runtime_error);

  // The first-channel link points at the group itself.
  bytes = file.Bytes();
  const int64_t cg = group.Index();
  // Link 1 at offset 32 is the first-channel link. Pointing it at the "##CG" block makes
  // ReadCnList meet a block of the wrong kind.
  std::memcpy(bytes.data() + cg + 32, &cg, 8);
  MemoryStreamBuf wrong_type(bytes);
  Cg4Block other;
  wrong_type.pubseekpos(cg);
  other.Read(wrong_type);
  EXPECT_THROW(other.ReadCnList(wrong_type), std::runtime_error);
}

TEST(Cg4Block, ReadsTheReductionChain) {
  Cg4Block group;
  MemoryStreamBuf file = NewFile();
  group.Write(file);
  const int64_t cg = group.Index();
  // Two reduction blocks appended by hand, the first leading to the second.
  auto bytes = file.Bytes();
  // Each hand-made SR block is 64 zeroed bytes holding "##SR", the length 64 at 8, two links from
  // 24 and the sample count at 40, just after those links.
  const auto first = static_cast<int64_t>(bytes.size());
  const int64_t second = first + 64;
  for (const int64_t pos : {first, second}) {
    bytes.resize(static_cast<size_t>(pos + 64), 0);
    std::memcpy(bytes.data() + pos, "##SR", 4);
    const uint64_t length = 64;
    const uint64_t links = 2;
    const uint64_t cycles = pos == first ? 10 : 20;
    std::memcpy(bytes.data() + pos + 8, &length, 8);
    std::memcpy(bytes.data() + pos + 16, &links, 8);
    std::memcpy(bytes.data() + pos + 40, &cycles, 8);
  }
  // Link 4 of the group, at 24 + 4 * 8, starts the chain, and link 0 of the first block leads to
  // the second.
  std::memcpy(bytes.data() + cg + 24 + 4 * 8, &first, 8);
  std::memcpy(bytes.data() + first + 24, &second, 8);

  MemoryStreamBuf chained(bytes);
  Cg4Block copy;
  chained.pubseekpos(cg);
  copy.Read(chained);
  copy.ReadSrList(chained);
  ASSERT_EQ(copy.Sr4().size(), 2U);
  EXPECT_EQ(copy.Sr4()[0]->NofSamples(), 10U);
  EXPECT_EQ(copy.Sr4()[1]->NofSamples(), 20U);
  // Find returns the block that was read from the given file position.
  EXPECT_EQ(copy.Find(second), copy.Sr4()[1].get());

  // The second block leading back to the first is a loop.
  std::memcpy(bytes.data() + second + 24, &first, 8);
  MemoryStreamBuf looped(bytes);
  Cg4Block damaged;
  looped.pubseekpos(cg);
  damaged.Read(looped);
  EXPECT_THROW(damaged.ReadSrList(looped), std::runtime_error);
}

TEST(Cg4Block, ChannelsListMemberChannelsDepthFirst) {
  Cg4Block group;
  auto* a = group.CreateChannel("a");
  auto* a1 = a->CreateChannelComposition("a1");
  a1->CreateChannelComposition("a11");
  a->CreateChannelComposition("a2");
  group.CreateChannel("b");
  std::vector<std::string> names;
  for (const auto* channel : group.Channels()) {
    names.push_back(channel->Name());
  }
  // Channels() lists each channel followed by its members, depth first, which gives a, a1, a11,
  // a2, b. FindChannel also searches the members.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "a11", "a2", "b"}));
  EXPECT_EQ(group.FindChannel("a11"), group.Channels()[2]);
}
