/*
 * Tests for Dg4Block, the data group that owns channel groups and writes and reads its block in a
 * MemoryStreamBuf. Groups come from CreateChannelGroup or AddCg4. The tests check how record ids
 * and the record-id size follow the number of groups, the bytes of the written block, reading
 * back, VLSD groups as channel data links, rewriting in place, record-id reads by size, and errors
 * on damaged links. Loading a tree follows the order Read, then ReadCgList, then ReadCnList per
 * group.
 */
#include "dg4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "mdf/ichannel.h"
#include "memorystreambuf.h"

using mdf::ChannelGroupFlag;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using test_support::MemoryStreamBuf;

namespace {

template <typename T>
T At(const std::vector<uint8_t>& bytes, int64_t offset) {
  T value{};
  // Copies sizeof(T) bytes in host byte order from the given offset.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void Put(std::vector<uint8_t>& bytes, int64_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

MemoryStreamBuf NewFile() {
  // Sixty-four zero bytes first, so no block lands at position 0, which a zero link would mean.
  return MemoryStreamBuf(std::vector<uint8_t>(64, 0));
}

Cg4Block* NewGroup(Dg4Block& dg, const std::string& name) {
  // Returns nullptr if the group made is not a Cg4Block.
  return dynamic_cast<Cg4Block*>(dg.CreateChannelGroup(name));
}

}  // namespace

TEST(Dg4Block, RecordIdSizeFollowsTheNumberOfGroups) {
  struct Case {
    size_t nof_groups;
    uint8_t size;
  };
  // One group needs no id, giving size 0 and id 0. Two to 255 groups fit one byte. At 256 groups,
  // id 256 needs two bytes.
  for (const Case& test : {Case{1, 0}, Case{2, 1}, Case{255, 1}, Case{256, 2}}) {
    Dg4Block dg;
    for (size_t index = 0; index < test.nof_groups; ++index) {
      dg.CreateChannelGroup();
    }
    EXPECT_EQ(dg.RecordIdSize(), test.size) << test.nof_groups;
    const auto groups = dg.ChannelGroups();
    ASSERT_EQ(groups.size(), test.nof_groups);
    if (test.nof_groups == 1) {
      EXPECT_EQ(groups[0]->RecordId(), 0U);
    } else {
      for (size_t index = 0; index < groups.size(); ++index) {
        ASSERT_EQ(groups[index]->RecordId(), index + 1) << test.nof_groups;
      }
    }
  }

  // Ids are given again from 1 whenever a group is added.
  Dg4Block dg;
  // The 77 set here is replaced by 1 once a second group is added.
  dg.CreateChannelGroup()->RecordId(77);
  dg.CreateChannelGroup();
  EXPECT_EQ(dg.ChannelGroups()[0]->RecordId(), 1U);
  auto group = std::make_unique<Cg4Block>();
  group->RecordId(99);
  // AddCg4 takes ownership. The 99 becomes 3, and the group's DataGroup is set to dg.
  dg.AddCg4(group);
  EXPECT_EQ(dg.ChannelGroups()[2]->RecordId(), 3U);
  EXPECT_EQ(dg.ChannelGroups()[2]->DataGroup(), &dg);
}

TEST(Dg4Block, FindCgRecordIdWithOneGroupIgnoresTheId) {
  Dg4Block dg;
  EXPECT_EQ(dg.FindCgRecordId(0), nullptr);
  auto* only = NewGroup(dg, "only");
  // With a single group, any id finds it.
  EXPECT_EQ(dg.FindCgRecordId(7), only);
  auto* second = NewGroup(dg, "second");
  EXPECT_EQ(dg.FindCgRecordId(2), second);
  // With two groups, the id must match, and 7 matches neither.
  EXPECT_EQ(dg.FindCgRecordId(7), nullptr);
}

TEST(Dg4Block, WritesTheLayoutAndReadsItBack) {
  Dg4Block dg;
  dg.Description("Bus data");
  NewGroup(dg, "A")->CreateChannel("a1");
  NewGroup(dg, "B")->CreateChannel("b1");
  MemoryStreamBuf file = NewFile();
  // Write returns the block length, 64.
  EXPECT_EQ(dg.Write(file), 64U);
  const int64_t pos = dg.Index();
  const auto& bytes = file.Bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + pos), 4), "##DG");
  // Length at 8, link count 4 at 16. The links start at 24: the first group at 32, no data at 40,
  // and a nonzero link at 48 once a description is set.
  EXPECT_EQ(At<uint64_t>(bytes, pos + 8), 64U);
  EXPECT_EQ(At<uint64_t>(bytes, pos + 16), 4U);
  EXPECT_EQ(At<int64_t>(bytes, pos + 32), dg.Cg4()[0]->Index());
  EXPECT_EQ(At<int64_t>(bytes, pos + 40), 0);
  EXPECT_GT(At<int64_t>(bytes, pos + 48), 0);
  EXPECT_EQ(bytes[pos + 56], 1U);
  // The DG is the last block written, its groups before it.
  EXPECT_EQ(bytes.size(), static_cast<size_t>(pos + 64));
  // Link 0 of group A chains to group B.
  EXPECT_EQ(dg.Cg4()[0]->Link(0), dg.Cg4()[1]->Index());

  Dg4Block copy;
  file.pubseekpos(pos);
  EXPECT_EQ(copy.Read(file), 64U);
  // Read loads the DG alone. The groups come only with ReadCgList.
  copy.ReadCgList(file);
  EXPECT_EQ(copy.RecordIdSize(), 1U);
  EXPECT_EQ(copy.Description(), "Bus data");
  const auto groups = copy.ChannelGroups();
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0]->Name(), "A");
  EXPECT_EQ(groups[1]->Name(), "B");
  EXPECT_EQ(groups[1]->RecordId(), 2U);
  // Channels load per group through ReadCnList.
  copy.Cg4()[1]->ReadCnList(file);
  ASSERT_EQ(groups[1]->Channels().size(), 1U);
  EXPECT_EQ(copy.FindParentChannelGroup(*groups[1]->Channels()[0]), groups[1]);
  // Find returns the owned Cn4Block at that file position.
  EXPECT_EQ(copy.Find(groups[1]->Channels()[0]->Index()), copy.Cg4()[1]->Cn4()[0].get());

  mdf::BlockPropertyList list;
  copy.GetBlockProperty(list);
  bool found = false;
  for (const auto& row : list) {
    if (row.Label() == "Record ID Size [byte]") {
      found = true;
      EXPECT_EQ(row.Value(), "1");
    }
  }
  EXPECT_TRUE(found);
}

TEST(Dg4Block, VlsdGroupBecomesTheDataLinkOfItsChannel) {
  Dg4Block dg;
  NewGroup(dg, "first");
  auto* owner = NewGroup(dg, "frames");
  auto* vlsd = NewGroup(dg, "frames data");
  // The Vlsd flag marks group 3 as the variable-length group, with record id 3.
  vlsd->Flags(static_cast<uint16_t>(ChannelGroupFlag::Vlsd));
  ASSERT_EQ(vlsd->RecordId(), 3U);
  auto* plain = owner->CreateChannel("plain");
  plain->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  // Record id 0 names no group, so this channel keeps a zero data link. Channel bytes names group
  // 3.
  plain->VlsdRecordId(0);
  auto* bytes = owner->CreateChannel("bytes");
  bytes->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  bytes->VlsdRecordId(3);

  MemoryStreamBuf file = NewFile();
  dg.Write(file);
  const auto* channel = dynamic_cast<const Cn4Block*>(bytes);
  EXPECT_EQ(channel->DataLink(), vlsd->Index());
  // The data link is written into the file as the channel's sixth link, at 24 + 5 × 8.
  EXPECT_EQ(At<int64_t>(file.Bytes(), channel->Index() + 24 + 5 * 8), vlsd->Index());
  EXPECT_EQ(dynamic_cast<const Cn4Block*>(plain)->DataLink(), 0);
}

TEST(Dg4Block, SecondWriteKeepsThePositionAndUpdatesCounters) {
  Dg4Block dg;
  auto* a = NewGroup(dg, "A");
  auto* b = NewGroup(dg, "B");
  a->CreateChannel("x");
  // Both groups are prepared before WriteSample is used, and each supplies the SampleBuffer passed
  // to it.
  a->PrepareForWriting();
  b->PrepareForWriting();
  MemoryStreamBuf file = NewFile();
  dg.Write(file);
  const int64_t pos = dg.Index();
  const size_t size = file.Bytes().size();

  std::vector<uint8_t> block;
  // Each WriteSample raises its group's sample count: A ends at 2 and B at 1.
  a->WriteSample(block, dg.RecordIdSize(), a->SampleBuffer());
  a->WriteSample(block, dg.RecordIdSize(), a->SampleBuffer());
  b->WriteSample(block, dg.RecordIdSize(), b->SampleBuffer());
  file.ResetWriteCount();
  // A second Write keeps the DG's position and does not grow the file.
  EXPECT_EQ(dg.Write(file), 64U);
  EXPECT_EQ(dg.Index(), pos);
  EXPECT_EQ(file.Bytes().size(), size);
  // Sixteen bytes are 8 per group, so nothing else is rewritten.
  EXPECT_EQ(file.WriteCount(), 16U);  // the two cycle counts
  // The count sits 80 bytes into each CG block.
  EXPECT_EQ(At<uint64_t>(file.Bytes(), a->Index() + 80), 2U);
  EXPECT_EQ(At<uint64_t>(file.Bytes(), b->Index() + 80), 1U);
}

TEST(Dg4Block, ClearDataResetsTheGroupsCounters) {
  Dg4Block dg;
  auto* a = NewGroup(dg, "A");
  a->IncrementSample();
  // ClearData resets the sample count of every group.
  dg.ClearData();
  EXPECT_EQ(a->Sample(), 0U);
}

TEST(Dg4Block, ReadRecordIdBySize) {
  struct Case {
    uint8_t size;
    uint64_t bytes;
    uint64_t id;
  };
  const std::vector<uint8_t> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // The ids are read little-endian: size 2 gives 0x0201 and size 4 gives 0x04030201. Size 0 reads
  // no byte and sets the id to 0, not the 99 it held.
  for (const Case& test : {Case{0, 0, 0}, Case{1, 1, 0x01}, Case{2, 2, 0x0201},
                           Case{4, 4, 0x04030201}, Case{8, 8, 0x0807060504030201ULL}}) {
    Dg4Block dg;
    dg.RecordIdSize(test.size);
    MemoryStreamBuf file(data);
    uint64_t id = 99;
    EXPECT_EQ(dg.ReadRecordId(file, id), test.bytes);
    EXPECT_EQ(id, test.id);
    // The stream advances by exactly the size.
    EXPECT_EQ(file.Position(), test.bytes);
  }
}

TEST(Dg4Block, DamagedFilesThrow) {
  Dg4Block dg;
  NewGroup(dg, "A");
  NewGroup(dg, "B");
  MemoryStreamBuf file = NewFile();
  dg.Write(file);
  const int64_t pos = dg.Index();
  const int64_t first = dg.Cg4()[0]->Index();
  const int64_t second = dg.Cg4()[1]->Index();

  struct Case {
    const char* what;
    int64_t offset;
    int64_t value;
    bool on_read;
    std::string reason;  // what the error says of the blocks at fault
  };
  const std::string at_first = " the CG block at " + mdf::ToHexString(first);
  // on_read marks an error from Read itself. The others pass Read and fail in ReadCgList.
  const Case cases[] = {
      {"second group leads back to the first", second + 24, first, false,
       "The CG chain loops back to an earlier block: link 0 of the CG block at " +
           mdf::ToHexString(second) + " leads back to" + at_first},
      {"first group leads to itself", first + 24, first, false,
       "link 0 of" + at_first + " leads back to" + at_first},
      {"first-group link at the data group", pos + 32, pos, false, ""},
      {"record-id size 3", pos + 56, 3, true,
       "Invalid record id size in data group: 3: the DG block at " + mdf::ToHexString(pos) +
           " gives its record ids 3 bytes, where they take 0, 1, 2, 4 or 8"},
  };
  for (const Case& test : cases) {
    // A fresh copy of the bytes per case, so damages do not add up.
    auto bytes = file.Bytes();
    // The record-id size is one byte, while the other offsets hold 8-byte links.
    if (test.offset == pos + 56) {
      bytes[static_cast<size_t>(test.offset)] = static_cast<uint8_t>(test.value);
    } else {
      Put(bytes, test.offset, test.value);
    }
    MemoryStreamBuf damaged(bytes);
    Dg4Block copy;
    damaged.pubseekpos(pos);
    if (!test.on_read) {
      copy.Read(damaged);
    }
    try {
      if (test.on_read) {
        copy.Read(damaged);
      } else {
        copy.ReadCgList(damaged);
      }
      ADD_FAILURE() << test.what << ": read without error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos)
          << test.what << ": " << error.what();
    }
  }
}
