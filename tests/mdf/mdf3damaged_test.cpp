// Damaged and hostile MDF 3 files: every link, count and length read from the
// file is checked before it is followed, allocated or decoded, and bad input
// gives a failed read with its reason, never a crash, a hang or made-up values.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cc3block.h"
#include "cd3block.h"
#include "cg3block.h"
#include "cn3block.h"
#include "dg3block.h"
#include "sr3block.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "framedgroupfile.h"
#include "mdf3fixtures.h"
#include "mdferrorlog.h"
#include "memorystreambuf.h"
#include "numberedname.h"
#include "observedfile.h"
#include "tr3block.h"

namespace {

using mdf::MdfReader;
using test_support::Mdf3FileBytes;
using test_support::MemoryStreamBuf;

using ErrorLog = test_support::MdfErrorLog;
using test_support::ObservedFile;

/// Offsets of the sorted little-endian fixture's blocks, found by their ids.
int64_t FindBlock(const std::vector<uint8_t>& bytes, const std::string& id, int nth = 0) {
  for (size_t i = 64; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == id[0] && bytes[i + 1] == id[1] && nth-- == 0) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

void PutLe(std::vector<uint8_t>& bytes, int64_t offset, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    bytes.at(static_cast<size_t>(offset) + static_cast<size_t>(i)) =
        static_cast<uint8_t>(value >> (8 * i));
  }
}

bool ReadsStructure(const std::vector<uint8_t>& bytes, const std::string& reason) {
  ErrorLog log;
  MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  const bool read = reader.ReadEverythingButData();
  EXPECT_FALSE(read);
  EXPECT_TRUE(log.Mentions(reason)) << (log.lines.empty() ? "no log line" : log.lines.front());
  return read;
}

TEST(Mdf3Damaged, ChainsStopOnLoopsAndForeignBlocks) {
  const std::vector<uint8_t> good = test_support::Mdf3SortedFile(false);
  const int64_t dg = FindBlock(good, "DG");
  const int64_t cg = FindBlock(good, "CG");
  const int64_t first_cn = FindBlock(good, "CN");
  const int64_t second_cn = FindBlock(good, "CN", 1);
  ASSERT_GT(dg, 0);
  ASSERT_GT(second_cn, first_cn);

  std::vector<uint8_t> bytes = good;
  PutLe(bytes, dg + 4, static_cast<uint64_t>(dg), 4);  // the next data group is itself
  ReadsStructure(bytes, "loops back to an earlier block");

  bytes = good;
  PutLe(bytes, cg + 4, static_cast<uint64_t>(dg), 4);  // the next channel group is a DG
  ReadsStructure(bytes, "The block at " + mdf::ToHexString(dg) + " is linked as CG but is DG");

  bytes = good;
  PutLe(bytes, second_cn + 4, static_cast<uint64_t>(first_cn), 4);
  ReadsStructure(bytes, "The CN chain loops back to an earlier block: link 0 of the CN block at " +
                            mdf::ToHexString(second_cn) + " leads back to the CN block at " +
                            mdf::ToHexString(first_cn));

  bytes = good;
  PutLe(bytes, first_cn + 4 + 16, static_cast<uint64_t>(dg), 4);  // the comment is no TX
  ReadsStructure(bytes, "The block at " + mdf::ToHexString(dg) + " is linked as TX but is DG");

  bytes = good;
  PutLe(bytes, first_cn + 4 + 4, static_cast<uint64_t>(cg), 4);  // the conversion is no CC
  ReadsStructure(bytes, "The block at " + mdf::ToHexString(cg) + " is linked as CC but is CG");

  bytes = good;
  PutLe(bytes, cg + 4 + 4, bytes.size() + 100, 4);  // past the end of the file
  ReadsStructure(bytes, "");

  // An MDF 4 block in an MDF 3 chain.
  bytes = good;
  bytes[static_cast<size_t>(second_cn)] = '#';
  bytes[static_cast<size_t>(second_cn) + 1] = '#';
  ReadsStructure(bytes, "");
}

TEST(Mdf3Damaged, ChainsSharedBetweenOwnersAreRefused) {
  // Ten data groups share one chain of ten channel groups; or ten channel
  // groups share one chain of ten channels. Read as they claim, the tree
  // would grow with the square of the file.
  for (const bool share_channels : {false, true}) {
    Mdf3FileBytes file;
    const int64_t hd = file.Hd(10, "");
    std::vector<int64_t> groups;
    for (int i = 0; i < 10; ++i) {
      groups.push_back(file.Cg(0, 10, 1, 0));
      if (i > 0) {
        file.Link(groups[i - 1], 0, groups[i]);
      }
    }
    std::vector<int64_t> channels;
    for (int i = 0; share_channels && i < 10; ++i) {
      channels.push_back(file.Cn(test_support::NumberedName("C", i), 0, 0, 8));
      if (i > 0) {
        file.Link(channels[i - 1], 0, channels[i]);
      }
    }
    if (share_channels) {
      for (const int64_t group : groups) {
        file.Link(group, 1, channels.front());
      }
    }
    int64_t previous = hd;
    for (int i = 0; i < (share_channels ? 1 : 10); ++i) {
      const int64_t dg = file.Dg(10, 1);
      file.Link(dg, 1, groups.front());
      file.Link(previous, 0, dg);
      previous = dg;
    }
    ReadsStructure(file.Bytes(), share_channels
                                     ? "The CN chain shares its blocks with another owner"
                                     : "The CG chain shares its blocks with another owner");
  }

  // Twenty channels share one text of 60000 bytes as their comment: it is
  // read once, however many times the file the copies would add up to. Texts
  // that lie inside that text, one per channel, would each read most of the
  // file: distinct blocks hold no more than the file, which bounds the read.
  std::string body;
  while (body.size() < 60000) {
    body += "TX\xFF\xFF";  // the header of a text inside the text
  }
  for (const bool overlapping : {false, true}) {
    SCOPED_TRACE(overlapping ? "overlapping" : "shared");
    Mdf3FileBytes file;
    const auto group = file.OneGroup(20, 1, 0);
    const int64_t text = file.Tx(body);
    std::vector<int64_t> channels;
    for (int i = 0; i < 20; ++i) {
      channels.push_back(file.Cn(test_support::NumberedName("C", i), 0, 0, 8));
      file.Link(channels.back(), 4, overlapping ? text + 4 + 4 * i : text);
    }
    file.Chain(group.cg, 1, channels);
    if (overlapping) {
      ReadsStructure(file.Bytes(),
                     "Texts and conversions hold more bytes than the file: their blocks overlap");
      continue;
    }
    MdfReader reader(std::make_shared<MemoryStreamBuf>(file.Bytes()));
    ASSERT_TRUE(reader.ReadEverythingButData());
    for (const mdf::IChannel* channel : reader.DataGroup(0)->ChannelGroups().at(0)->Channels()) {
      EXPECT_EQ(dynamic_cast<const mdf::detail::Cn3Block&>(*channel).Comment(), body);
    }
  }
}

TEST(Mdf3Damaged, ARecordCutOffIsNotHandedOn) {
  std::vector<uint8_t> bytes = test_support::Mdf3SortedFile(false);
  bytes.pop_back();  // the last record lacks its last byte
  ErrorLog log;
  ObservedFile file(bytes);
  EXPECT_FALSE(file.ReadAll());
  // The data group, where its records stop and why, and the group short of them.
  const int64_t dg = FindBlock(bytes, "DG");
  const int64_t cg = FindBlock(bytes, "CG");
  const auto data = static_cast<int64_t>(bytes.size()) - 29 - 2 * 30;
  EXPECT_TRUE(log.Mentions(
      "The data of the data group could not be read completely: the record at byte 60 of the "
      "records of the DG block at " +
      mdf::ToHexString(dg) + " (at " + mdf::ToHexString(data + 60) + " in the file), of the CG block at " +
      mdf::ToHexString(cg) + ", takes 30 bytes, where the file holds 29 more; the CG block at " +
      mdf::ToHexString(cg) + " counts 3 records, 2 of them read"))
      << (log.lines.empty() ? "no line" : log.lines.back());
  const mdf::IChannelObserver& time = *file.observers.front();
  double value = 0.0;
  EXPECT_TRUE(time.GetSampleFloat(1, value, 0));
  EXPECT_EQ(value, 0.1);
  EXPECT_FALSE(time.GetSampleFloat(2, value, 0));  // not a zero-filled record
}

TEST(Mdf3Damaged, ADataGroupWithFewerRecordsThanDeclaredFails) {
  // An id no group carries after the third record: the groups are short of
  // their counts.
  std::vector<uint8_t> bytes = test_support::Mdf3UnsortedFile(1);
  const int64_t dg = FindBlock(bytes, "DG");
  const auto data = static_cast<size_t>(bytes[static_cast<size_t>(dg) + 16]) |
                    static_cast<size_t>(bytes[static_cast<size_t>(dg) + 17]) << 8;
  const size_t fourth = data + 11 + 9 + 11;  // records of 10 and 8 bytes, each with its id
  ASSERT_EQ(bytes[fourth], 1);
  bytes[fourth] = 9;
  ErrorLog log;
  MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::ChannelObserverList observers;
  mdf::CreateChannelObserversForDataGroup(*reader.DataGroup(0), observers);
  EXPECT_FALSE(reader.ReadData(*reader.DataGroup(0)));
  EXPECT_TRUE(log.Mentions("could not be read completely: the record at byte 31 of the records of "
                           "the DG block at " +
                           mdf::ToHexString(dg) + " (at " + mdf::ToHexString(fourth) +
                           " in the file) has the record ID 9, which no channel group of it has; "
                           "the CG block at " +
                           mdf::ToHexString(FindBlock(bytes, "CG")) +
                           " counts 3 records, 2 of them read"))
      << (log.lines.empty() ? "no line" : log.lines.back());

  // Counts past what the data can hold: the observers hold room for the records there are (the
  // 3 the data hold; none where the records begin at the end of the file) and take nothing for
  // the rest, the read hands those on and fails telling the count.
  const struct {
    uint32_t count;
    bool at_end;  ///< the data link leads to the end of the file
    uint64_t held;
  } counts[] = {{4, false, 3}, {4'000'000'000U, false, 3}, {3, true, 0}};
  for (const auto& c : counts) {
    SCOPED_TRACE(std::to_string(c.count) + (c.at_end ? ", at the end" : ""));
    bytes = test_support::Mdf3SortedFile(false);
    const int64_t cg = FindBlock(bytes, "CG");
    PutLe(bytes, cg + 22, c.count, 4);
    if (c.at_end) {
      PutLe(bytes, FindBlock(bytes, "DG") + 16, bytes.size(), 4);
    }
    ErrorLog counted;
    MdfReader huge(std::make_shared<MemoryStreamBuf>(bytes));
    ASSERT_TRUE(huge.ReadEverythingButData());
    mdf::ChannelObserverList values;
    mdf::CreateChannelObserversForDataGroup(*huge.DataGroup(0), values);
    ASSERT_FALSE(values.empty());
    EXPECT_FALSE(huge.ReadData(*huge.DataGroup(0)));
    EXPECT_TRUE(counted.Mentions("; the CG block at " + mdf::ToHexString(cg) + " counts " +
                                 std::to_string(c.count) + " records, " + std::to_string(c.held) +
                                 " of them read"))
        << (counted.lines.empty() ? "no line" : counted.lines.back());
    for (const auto& observer : values) {
      EXPECT_EQ(observer->NofSamples(), c.held);
      EXPECT_EQ(observer->ValidList(), std::vector<bool>(c.held, true)) << observer->Name();
    }
  }
}

/// A number of `size` bytes at a file offset, in the file's byte order.
void Patch(std::vector<uint8_t>& bytes, int64_t offset, uint64_t value, int size, bool big_endian) {
  for (int i = 0; i < size; ++i) {
    const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
    bytes.at(static_cast<size_t>(offset) + static_cast<size_t>(i)) =
        static_cast<uint8_t>(value >> shift);
  }
}

/// What lies behind the first group's records in TwoGroups.
enum class Behind { Channel, Records, Trigger };

/// Two data groups of one channel group each: "Count", an unsigned integer of 4 bytes, counts 4
/// records of which the file holds the first `written` bytes (records 1, 2, 3, 4); "Level", of 2
/// bytes, 2 records (0x102, 0x304). Behind the first group's records lie the second group's
/// channel block, its records or its trigger block.
struct TwoGroups {
  std::vector<uint8_t> bytes;
  int64_t dg1 = 0, cg1 = 0, data1 = 0, dg2 = 0, cn2 = 0, behind = 0;

  TwoGroups(bool big_endian, size_t written, Behind what) {
    Mdf3FileBytes file(big_endian);
    const int64_t hd = file.Hd(2, "");
    dg1 = file.Dg(1, 0);
    file.Link(hd, 0, dg1);
    cg1 = file.Cg(0, 1, 4, 4);
    file.Link(dg1, 1, cg1);
    file.Link(cg1, 1, file.Cn("Count", 0, 0, 32));
    std::vector<uint8_t> counts(16, 0);
    for (size_t record = 0; record < 4; ++record) {
      test_support::PutField(counts, 4 * record, 4, record + 1, big_endian);
    }
    counts.resize(written);
    data1 = file.End();
    file.Data(dg1, counts);
    std::vector<uint8_t> levels(4, 0);
    test_support::PutField(levels, 0, 2, 0x102, big_endian);
    test_support::PutField(levels, 2, 2, 0x304, big_endian);
    behind = file.End();
    int64_t data2 = 0;
    int64_t trigger = 0;
    if (what == Behind::Records) {
      data2 = file.End();
      file.Raw(levels);
    } else if (what == Behind::Trigger) {
      trigger = file.Begin("TR", 1);
      file.Put(0, 2);
      file.Finish(trigger);
    }
    cn2 = file.Cn("Level", 0, 0, 16);
    dg2 = file.Dg(1, 0);
    file.Link(dg1, 0, dg2);
    file.Link(dg2, 2, trigger);
    const int64_t cg2 = file.Cg(0, 1, 2, 2);
    file.Link(dg2, 1, cg2);
    file.Link(cg2, 1, cn2);
    if (what != Behind::Records) {
      data2 = file.End();
      file.Raw(levels);
    }
    file.Link(dg2, 3, data2);
    bytes = file.Bytes();
  }
};

// The records of a data group end where another block of the file begins: records that its
// counts run into a block (the next group's channel block, its records, its trigger block, a
// block that the data link leads into) fail the read of their data group after the records in
// front of the block, naming the data group and the block; nothing of the block's bytes is read
// as a record. The other data group reads whole. In a file marked unfinished, whose counts may
// run ahead of its records, the records end at the block instead, unless the data link itself
// leads into it.
TEST(Mdf3Damaged, RecordsThatRunIntoAnotherBlockEndThere) {
  const struct {
    const char* name;
    Behind behind;
    size_t written;     ///< bytes of the first group's records in front of the block
    bool link_into_cn;  ///< the first group's data link leads into the channel block instead
    const char* block;  ///< what the records run into, at the place behind the records
  } cases[] = {
      {"a channel block behind 2 records", Behind::Channel, 8, false, "the CN block at "},
      {"records behind 2 and a half records", Behind::Records, 10, false,
       "the records of the DG block at "},
      {"a trigger block behind 3 records", Behind::Trigger, 12, false, "the TR block at "},
      {"a data link into a channel block", Behind::Channel, 0, true, "the CN block at "},
  };
  const auto hex = [](int64_t place) { return mdf::ToHexString(place); };
  for (const bool big_endian : {false, true}) {
    for (const auto& c : cases) {
      for (const bool unfinished : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (big_endian ? ", big endian" : "") +
                     (unfinished ? ", unfinished" : ""));
        TwoGroups file(big_endian, c.written, c.behind);
        int64_t data = file.data1;
        if (c.link_into_cn) {
          data = file.cn2 + 4;
          Patch(file.bytes, file.dg1 + 16, static_cast<uint64_t>(data), 4, big_endian);
        }
        if (unfinished) {
          const std::string id = "UnFinMF ";
          std::copy(id.begin(), id.end(), file.bytes.begin());
        }
        ErrorLog log;
        ObservedFile observed(file.bytes);
        const bool ends_at_block = unfinished && !c.link_into_cn;
        EXPECT_EQ(observed.ReadAll(), ends_at_block);
        const uint64_t read = c.written / 4;
        if (!ends_at_block) {
          const int64_t block = c.behind == Behind::Records ? file.dg2
                                : c.link_into_cn            ? file.cn2
                                                            : file.behind;
          EXPECT_TRUE(log.Mentions(
              "The data of the data group could not be read completely: the records of the DG "
              "block at " +
              hex(file.dg1) + ", 16 bytes from " + hex(data) + ", run into " + c.block +
              hex(block) + ": the record at byte " + std::to_string(4 * read) + " of them (at " +
              hex(data + static_cast<int64_t>(4 * read)) + " in the file), of the CG block at " +
              hex(file.cg1) + ", takes 4 bytes, where " + std::to_string(c.written - 4 * read) +
              " more lie before it; the CG block at " + hex(file.cg1) + " counts 4 records, " +
              std::to_string(read) + " of them read"))
              << (log.lines.empty() ? "no log line" : log.lines.back());
        }
        const mdf::IChannelObserver& count = observed.Observer("Count");
        // Room for the records in front of the block, the one it cuts among them; none for
        // records that begin inside it.
        EXPECT_EQ(count.NofSamples(), (c.written + 3) / 4);
        for (uint64_t sample = 0; sample < 4; ++sample) {
          uint64_t value = 0;
          EXPECT_EQ(count.GetSampleUnsigned(sample, value, 0), sample < read) << sample;
          if (sample < read) {
            EXPECT_EQ(value, sample + 1);
          }
        }
        EXPECT_EQ(observed.Value<uint64_t>("Level", 0), 0x102U);
        EXPECT_EQ(observed.Value<uint64_t>("Level", 1), 0x304U);
      }
    }
  }
}

/// Where the record size lies in an MDF 3 channel group block.
constexpr int64_t kCgRecordSize = 20;

/// How RecordsBackToBack lays out its records.
enum class Layout {
  Plain,        ///< the records first, behind them the DG blocks
  RecordsLast,  ///< the blocks first, the last group's records end the file
  Reductions,   ///< as Plain, with two sample reductions' data among the records
};

/// Three data groups whose records lie back to back, as asammdf lays them out: "Count", an
/// unsigned integer of 4 bytes, 4 records (1, 2, 3, 4; 16 bytes); "Level", of 2 bytes between two
/// record ids, 3 records (0x102, 0x304, 0x506; 12 bytes); "Flag", of 1 byte, 20 records (100 to
/// 119). With reductions, the first group's is reduced to 2 samples whose data (24 bytes) lie
/// between the first and the second group's records, and the third group's to 2 samples whose
/// data (6 bytes) follow its records: places 3 and 4 beside the groups' records.
struct RecordsBackToBack {
  static constexpr size_t kGroups = 3;
  static constexpr size_t kPlaces = kGroups + 2;
  static constexpr uint32_t kReduced = 2;
  std::vector<uint8_t> bytes;
  /// The DG blocks, then the SR blocks; the data of each.
  std::array<int64_t, kPlaces> block{}, data{};
  std::array<int64_t, kGroups> cg{};
  const std::array<const char*, kGroups> names = {"Count", "Level", "Flag"};
  const std::array<uint64_t, kGroups> record = {4, 4, 1};  ///< bytes, the ids included
  std::array<std::vector<uint64_t>, kGroups> values = {
      std::vector<uint64_t>{1, 2, 3, 4}, std::vector<uint64_t>{0x102, 0x304, 0x506}, {}};
  /// The reduced group of each reduction.
  const std::array<size_t, 2> reduces = {0, 2};

  /// Part `part` (mean, minimum, maximum) of the reduced sample `sample` of reduction `index`.
  static uint64_t Reduced(size_t index, uint64_t sample, uint64_t part) {
    return (index == 0 ? 1000 : 200) + 10 * sample + part;
  }

  explicit RecordsBackToBack(Layout layout) {
    for (uint64_t flag = 100; flag < 120; ++flag) {
      values[2].push_back(flag);
    }
    Mdf3FileBytes file;
    const int64_t hd = file.Hd(kGroups, "");
    cg[0] = file.Cg(0, 1, 4, 4);
    file.Link(cg[0], 1, file.Cn(names[0], 0, 0, 32));
    cg[1] = file.Cg(1, 1, 2, 3);
    file.Link(cg[1], 1, file.Cn(names[1], 0, 0, 16));
    cg[2] = file.Cg(0, 1, 1, 20);
    file.Link(cg[2], 1, file.Cn(names[2], 0, 0, 8));
    const auto data_groups = [&] {
      for (size_t group = 0; group < kGroups; ++group) {
        block[group] = file.Dg(1, group == 1 ? 2 : 0);
        file.Link(block[group], 1, cg[group]);
      }
    };
    if (layout == Layout::RecordsLast) {
      data_groups();
    }
    const auto reduction = [&](size_t index) {
      data[kGroups + index] = file.End();
      for (uint64_t part = 0; part < 3 * kReduced; ++part) {
        file.Put(Reduced(index, part / 3, part % 3), static_cast<int>(record[reduces[index]]));
      }
    };
    for (size_t group = 0; group < kGroups; ++group) {
      data[group] = file.End();
      for (const uint64_t value : values[group]) {
        if (group == 1) {
          file.Put(1, 1);
        }
        file.Put(value, static_cast<int>(record[group]) - (group == 1 ? 2 : 0));
        if (group == 1) {
          file.Put(1, 1);
        }
      }
      if (layout == Layout::Reductions && group != 1) {
        reduction(group == 0 ? 0 : 1);
      }
    }
    if (layout != Layout::RecordsLast) {
      data_groups();
    }
    for (size_t group = 0; group < kGroups; ++group) {
      file.Link(block[group], 3, data[group]);
    }
    for (size_t index = 0; layout == Layout::Reductions && index < reduces.size(); ++index) {
      block[kGroups + index] = file.Sr(kReduced, 0.5);
      file.PatchAt(cg[reduces[index]] + 26, static_cast<uint64_t>(block[kGroups + index]), 4);
      file.Link(block[kGroups + index], 1, data[kGroups + index]);
    }
    file.Chain(hd, 0, {block[0], block[1], block[2]});
    bytes = file.Bytes();
  }

  /// How a reason names the data at a place.
  [[nodiscard]] std::string Named(size_t place) const {
    return (place < kGroups ? "the records of the DG block at "
                            : "the reduction data of the SR block at ") +
           mdf::ToHexString(block[place]);
  }
};

// Where one data group's records begin inside another's, or inside a reduction's data, a link was
// most likely moved: of the two, the side whose counted records (with their ids) or reduced
// samples end exactly where something else begins reads whole, and the other's read fails naming
// both blocks; where both or neither end so, both fail. In a file marked unfinished the side that
// fits reads whole all the same; where none is chosen, records that run into other data end there.
// Data taken for none, as their link leads into other data, take no third group with them. A
// record size that takes a group's records past their data fails the read of its reductions too,
// naming the same blocks as the group's read.
TEST(Mdf3Damaged, RecordsThatBeginInsideAnotherGroupsTakeTheGroupThatDoesNotFit) {
  // Per place (the groups' records, then the reductions' data): 'W' reads whole, a digit fails
  // naming the data at that place, 'E' reads the records in front of the next place, '?' reads
  // what it reads.
  const struct {
    const char* name;
    Layout layout;
    size_t moved;            ///< the place whose link is moved (onto itself: none)
    size_t into;             ///< into the data of this place
    int64_t offset;          ///< by this many bytes
    bool grown;              ///< the first group's record size is one byte larger
    const char* done;        ///< the outcome of the places
    const char* unfinished;  ///< the outcome in a file marked unfinished
  } cases[] = {
      {"the first link one byte into the second group's records", Layout::Plain, 0, 1, 1, false,
       "1WW", "1WW"},
      {"the first link 3 bytes forward, over the second group's start", Layout::Plain, 0, 0, 3,
       false, "1WW", "EWW"},
      {"the first link 3 records forward: both end where records begin", Layout::Plain, 0, 0, 12,
       false, "10W", "EWW"},
      {"the second link one byte into the first group's records", Layout::Plain, 1, 0, 1, false,
       "10W", "E?W"},
      {"two groups at one place", Layout::Plain, 1, 0, 0, false, "10W", "10W"},
      {"the third link into the first group's records, over the second's start", Layout::Plain, 2,
       0, 4, false, "WW0", "WW0"},
      {"the third link onto the first group's start, over the second's start", Layout::Plain, 2, 0,
       0, false, "WW0", "WW0"},
      {"the first link one byte into the last group's records, which end the file",
       Layout::RecordsLast, 0, 2, 1, false, "2WW", "2WW"},
      {"the second link back onto the last byte of the first reduction's data",
       Layout::Reductions, 1, 3, 23, false, "W3W1W", "W?W1W"},
      {"the second link one byte past the start of the first reduction's data",
       Layout::Reductions, 1, 3, 1, false, "W3W1W", "W?W1W"},
      {"the first group's record size one byte larger, into its reduction's data",
       Layout::Reductions, 0, 0, 0, true, "3WW3W", "EWW1W"},
  };
  const auto hex = [](int64_t place) { return mdf::ToHexString(place); };
  for (const auto& c : cases) {
    for (const bool unfinished : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unfinished ? ", unfinished" : ""));
      RecordsBackToBack file(c.layout);
      std::array<int64_t, RecordsBackToBack::kPlaces> data = file.data;
      data[c.moved] = file.data[c.into] + c.offset;
      PutLe(file.bytes, file.block[c.moved] + (c.moved < RecordsBackToBack::kGroups ? 16 : 8),
            static_cast<uint64_t>(data[c.moved]), 4);
      std::array<uint64_t, RecordsBackToBack::kGroups> record = file.record;
      if (c.grown) {
        ++record[0];
        PutLe(file.bytes, file.cg[0] + kCgRecordSize, record[0], 2);
      }
      if (unfinished) {
        std::copy_n("UnFinMF ", 8, file.bytes.begin());
      }
      MdfReader reader(std::make_shared<MemoryStreamBuf>(file.bytes));
      ASSERT_TRUE(reader.ReadEverythingButData());
      mdf::ChannelObserverList observers;  // one channel per data group
      for (size_t group = 0; group < RecordsBackToBack::kGroups; ++group) {
        mdf::CreateChannelObserversForDataGroup(*reader.DataGroup(group), observers);
      }
      const std::string outcomes = unfinished ? c.unfinished : c.done;
      const auto fails_naming = [&outcomes](size_t place) {
        const char outcome = outcomes.at(place);
        return outcome >= '0' && outcome <= '9' ? static_cast<size_t>(outcome - '0') : SIZE_MAX;
      };
      for (size_t group = 0; group < RecordsBackToBack::kGroups; ++group) {
        const char outcome = outcomes.at(group);
        SCOPED_TRACE(std::string(file.names[group]) + ": " + outcome);
        ErrorLog log;
        const size_t other = fails_naming(group);
        EXPECT_EQ(reader.ReadData(*reader.DataGroup(group)), other == SIZE_MAX);
        const mdf::IChannelObserver& observer = *observers.at(group);
        const std::vector<uint64_t>& values = file.values[group];
        uint64_t value = 0;
        if (other != SIZE_MAX) {
          EXPECT_TRUE(log.Mentions(
              "could not be read completely: the records of the DG block at " +
              hex(file.block[group]) + ", " + std::to_string(values.size() * record[group]) +
              " bytes from " + hex(data[group]) + ", run into " + file.Named(other)))
              << (log.lines.empty() ? "no log line" : log.lines.back());
        } else if (outcome == 'W') {
          for (uint64_t sample = 0; sample < values.size(); ++sample) {
            EXPECT_TRUE(observer.GetSampleUnsigned(sample, value, 0)) << sample;
            EXPECT_EQ(value, values[sample]) << sample;
          }
        } else if (outcome == 'E') {
          // Nothing of the next place's data is read as one of these records.
          int64_t next = INT64_MAX;
          for (const int64_t start : data) {
            next = start > data[group] ? std::min(next, start) : next;
          }
          const auto front = static_cast<uint64_t>(next - data[group]) / record[group];
          EXPECT_FALSE(observer.GetSampleUnsigned(front, value, 0));
          EXPECT_TRUE(front == 0 || observer.GetSampleUnsigned(front - 1, value, 0));
        }
      }
      for (size_t index = 0; index + RecordsBackToBack::kGroups < outcomes.size(); ++index) {
        const size_t place = RecordsBackToBack::kGroups + index;
        const size_t owner = file.reduces[index];
        SCOPED_TRACE("reduction " + std::to_string(index) + ": " + outcomes[place]);
        auto& cg = dynamic_cast<mdf::detail::Cg3Block&>(*reader.DataGroup(owner)->ChannelGroups()[0]);
        ASSERT_EQ(cg.Sr3().size(), 1U);
        mdf::detail::Sr3Block& reduction = *cg.Sr3()[0];
        const size_t other = fails_naming(place);
        EXPECT_EQ(reader.ReadSrData(reduction), other == SIZE_MAX) << reader.LastError();
        const std::string sr = hex(file.block[place]);
        const uint64_t bytes = 3 * RecordsBackToBack::kReduced * record[owner];
        if (other != SIZE_MAX && fails_naming(owner) != SIZE_MAX) {
          // Its group's records cannot be framed: the same blocks as their read.
          EXPECT_EQ(reader.LastError(),
                    "The reduction data of the SR block at " + sr +
                        " cannot be read: the records of the DG block at " +
                        hex(file.block[owner]) + ", " +
                        std::to_string(file.values[owner].size() * record[owner]) +
                        " bytes from " + hex(data[owner]) + " (the CG block at " +
                        hex(file.cg[owner]) + ": " + std::to_string(file.values[owner].size()) +
                        " records of " + std::to_string(record[owner]) + " bytes), run into " +
                        file.Named(fails_naming(owner)));
        } else if (other != SIZE_MAX) {
          EXPECT_EQ(reader.LastError(),
                    "The SR block at " + sr + " counts 2 reduced samples of 3 records of " +
                        std::to_string(record[owner]) + " bytes each: its data, " +
                        std::to_string(bytes) + " bytes from " + hex(data[place]) +
                        ", run into " + file.Named(other));
        }
        if (outcomes[place] == 'W') {
          const mdf::IChannel& channel = *cg.Channels().at(0);
          for (uint64_t sample = 0; sample < RecordsBackToBack::kReduced; ++sample) {
            mdf::ReducedValue<uint64_t> value;
            reduction.GetChannelValue(channel, sample, 0, value);
            EXPECT_TRUE(value.mean_valid && value.min_valid && value.max_valid) << sample;
            EXPECT_EQ(value.mean, RecordsBackToBack::Reduced(index, sample, 0)) << sample;
            EXPECT_EQ(value.min, RecordsBackToBack::Reduced(index, sample, 1)) << sample;
            EXPECT_EQ(value.max, RecordsBackToBack::Reduced(index, sample, 2)) << sample;
          }
        } else {
          EXPECT_TRUE(reduction.ReductionData().empty());
        }
      }
    }
  }
}

// A channel whose conversion link leads to a block of MDF 4 form (asammdf's conversion of a 4.x
// file with a bit field conversion to 3.30 leaves one behind) takes only its group's reads that
// ask for it, which fail naming the channel and the link; the file's structure reads, and the
// group's other channels and the other data group read as other readers read them.
TEST(Mdf3Damaged, AConversionOfMdf4FormFailsItsChannelsGroupAlone) {
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big endian" : "little endian");
    Mdf3FileBytes file(big_endian);
    const int64_t hd = file.Hd(2, "");
    const int64_t dg1 = file.Dg(1, 0);
    file.Link(hd, 0, dg1);
    const int64_t cg1 = file.Cg(0, 2, 2, 2);
    file.Link(dg1, 1, cg1);
    const int64_t bits = file.Cn("Bits", 0, 8, 8);
    file.Chain(cg1, 1, {file.Cn("Plain", 0, 0, 8), bits});
    const int64_t cc4 = file.End();
    file.Text("##CC", 4);
    file.Raw({0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    file.Link(bits, 1, cc4);
    file.Data(dg1, {1, 0x21, 2, 0x20});
    const int64_t dg2 = file.Dg(1, 0);
    file.Link(dg1, 0, dg2);
    const int64_t cg2 = file.Cg(0, 1, 1, 1);
    file.Link(dg2, 1, cg2);
    file.Link(cg2, 1, file.Cn("Other", 0, 0, 8));
    file.Data(dg2, {7});

    ErrorLog log;
    ObservedFile all(file.Bytes());
    EXPECT_FALSE(all.ReadAll());
    EXPECT_TRUE(log.Mentions("the CN block at " + mdf::ToHexString(bits) +
                             " (link 1): MDF 4 header detected. This is not an MDF 3 file."))
        << (log.lines.empty() ? "no log line" : log.lines.back());
    uint64_t value = 0;
    EXPECT_FALSE(all.Observer("Plain").GetSampleUnsigned(0, value, 0));
    EXPECT_EQ(all.Value<uint64_t>("Other", 0), 7U);
    EXPECT_EQ(all.Observer("Bits").Channel().ChannelConversion(), nullptr);

    MdfReader reader(std::make_shared<MemoryStreamBuf>(file.Bytes()));
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::IDataGroup& data_group = *reader.DataGroup(0);
    const auto plain = mdf::CreateChannelObserver(data_group, "Plain");
    ASSERT_TRUE(reader.ReadData(data_group));
    EXPECT_TRUE(plain->GetSampleUnsigned(1, value, 0));
    EXPECT_EQ(value, 2U);
  }
}

// Where a field of an MDF 3 channel or conversion lies in its block.
constexpr int64_t kCnStartOffset = 186;
constexpr int64_t kCnBits = 188;
constexpr int64_t kCnDataType = 190;
constexpr int64_t kCnByteOffset = 226;
constexpr int64_t kCcType = 42;
constexpr int64_t kCcValues = 44;

const std::string kUnread = ": its values cannot be read";
const std::string kUnconverted = ": the values it converts cannot be read";

TEST(Mdf3Damaged, AChannelWhoseValuesCannotBeReadFailsItsGroupAlone) {
  // The unsorted fixture's groups: 1 (Time1, a double; Counter) and 2 (Time2, an integer with a
  // linear conversion; Value). One field of a channel fails the read of its group, whole or in
  // a range, naming the block; the other group gets every record as without the damage. A
  // record size that ends inside a channel frames every record of the data section by it: the
  // data group's read fails before any record.
  using V = test_support::Mdf3UnsortedValues;
  test_support::Mdf3UnsortedLayout at;
  const std::vector<uint8_t> good = test_support::Mdf3UnsortedFile(1, &at);
  const auto cn = [](int64_t block) { return "the CN block at " + mdf::ToHexString(block); };
  const std::string cc = "the CC block at " + mdf::ToHexString(at.time2_cc);
  const std::string framed = "; the DG block at " + mdf::ToHexString(at.dg) +
                             " frames the records of its 2 channel groups by their sizes: none of "
                             "them can be read";
  enum class Fails { First, Second, Both };
  const struct {
    const char* name;
    int64_t field;
    uint64_t value;
    Fails fails;
    std::string reason;
  } cases[] = {
      {"conversion type 14990", at.time2_cc + kCcType, 14990, Fails::Second,
       cc + " has the conversion type 14990, which MDF 3 does not define" + kUnconverted},
      {"linear of 1 parameter", at.time2_cc + kCcValues, 1, Fails::Second,
       cc + ", a conversion of type 0 (Linear), holds 1 parameter, where its type takes 2" +
           kUnconverted},
      {"date of an integer", at.time2_cc + kCcType, 132, Fails::Second,
       cc + ", a date conversion, converts " + cn(at.time2) + ", which is no byte array" +
           kUnconverted},
      {"data type 17", at.value + kCnDataType, 17, Fails::Second,
       cn(at.value) + " has the data type 17, which MDF 3 does not define" + kUnread},
      {"data type 65535", at.value + kCnDataType, 65535, Fails::Second,
       cn(at.value) + " has the data type 65535, which MDF 3 does not define" + kUnread},
      {"VAX float", at.value + kCnDataType, 5, Fails::Second,
       cn(at.value) + " has the data type 5, a VAX float, which the library does not read" +
           kUnread},
      {"integer of 0 bits", at.value + kCnBits, 0, Fails::Second,
       cn(at.value) + ", an integer, has a bit count of 0, where an integer takes 1 to 64 bits" +
           kUnread},
      {"double of 12 bits", at.time1 + kCnBits, 12, Fails::First,
       cn(at.time1) + ", a float, has a bit count of 12, where a float takes 16, 32 or 64 bits" +
           kUnread},
      {"double of 63 bits", at.time1 + kCnBits, 63, Fails::First,
       cn(at.time1) + ", a float, has a bit count of 63"},
      {"channel past its record", at.value + kCnByteOffset, 1, Fails::Both,
       cn(at.value) +
           " takes bits up to byte 9 of its record, past the 8 data bytes of the "
           "records of the CG block at " +
           mdf::ToHexString(at.cg2) + framed},
      {"record size inside a channel", at.cg1 + kCgRecordSize, 9, Fails::Both,
       cn(at.counter) +
           " takes bits up to byte 10 of its record, past the 9 data bytes of the "
           "records of the CG block at " +
           mdf::ToHexString(at.cg1) + framed},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    PutLe(bytes, c.field, c.value, 2);
    for (const bool range : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (range ? ", range" : ""));
      ErrorLog log;
      MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
      ASSERT_TRUE(reader.ReadEverythingButData());
      mdf::IDataGroup& data_group = *reader.DataGroup(0);
      mdf::ChannelObserverList observers;  // Time1, Counter, Time2, Value
      mdf::CreateChannelObserversForDataGroup(data_group, observers);
      ASSERT_EQ(observers.size(), 4U);
      EXPECT_FALSE(range ? reader.ReadPartialData(data_group, 1, 3) : reader.ReadData(data_group));
      EXPECT_TRUE(log.Mentions(c.reason)) << (log.lines.empty() ? "no log line" : log.lines[0]);
      uint64_t counter = 0;
      int64_t value = 0;
      for (size_t sample = 0; sample < V::kCounter.size(); ++sample) {
        const bool read = observers[1]->GetSampleUnsigned(sample, counter, 0);
        EXPECT_EQ(read, c.fails == Fails::Second) << sample;
        if (read) {
          EXPECT_EQ(counter, V::kCounter[sample]);
        }
      }
      for (size_t sample = 0; sample < V::kValue.size(); ++sample) {
        const bool read = observers[3]->GetSampleSigned(sample, value, 0);
        EXPECT_EQ(read, c.fails == Fails::First) << sample;
        if (read) {
          EXPECT_EQ(value, V::kValue[sample]);
        }
      }
    }
  }
}

TEST(Mdf3Damaged, AChannelOfAGroupAloneInItsDataGroupFailsItsRead) {
  // The sorted fixture, in either byte order: a text inside its first byte, a byte array of no
  // whole bytes, a float of 12 bits, a record size that ends inside the last channel. The data
  // group's one group gets no record.
  for (const bool big_endian : {false, true}) {
    const std::vector<uint8_t> good = test_support::Mdf3SortedFile(big_endian);
    const int64_t cg = FindBlock(good, "CG");
    const auto channel = [&good](int nth) { return FindBlock(good, "CN", nth); };
    const auto cn = [](int64_t block) { return "the CN block at " + mdf::ToHexString(block); };
    const int64_t voltage = channel(4);
    const int64_t name = channel(5);
    const int64_t raw = channel(6);
    const int64_t fixed = channel(9);
    const struct {
      const char* name;
      int64_t field;
      uint64_t value;
      std::string reason;
    } cases[] = {
        {"text inside its first byte", name + kCnStartOffset, 137,
         cn(name) +
             ", a text, has the bit offset 1, where its value begins at the first bit of "
             "its first byte" +
             kUnread},
        {"byte array of 20 bits", raw + kCnBits, 20,
         cn(raw) +
             ", a byte array, has a bit count of 20, where its value takes whole bytes, 1 "
             "or more" +
             kUnread},
        {"float of 12 bits", voltage + kCnBits, 12,
         cn(voltage) + ", a float, has a bit count of 12, where a float takes 16, 32 or 64 bits"},
        {"record size inside a channel", cg + kCgRecordSize, 29,
         cn(fixed) +
             " takes bits up to byte 30 of its record, past the 29 data bytes of the "
             "records of the CG block at " +
             mdf::ToHexString(cg)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big_endian ? ", big endian" : ""));
      std::vector<uint8_t> bytes = good;
      Patch(bytes, c.field, c.value, 2, big_endian);
      ErrorLog log;
      ObservedFile file(bytes);
      EXPECT_FALSE(file.ReadAll());
      EXPECT_TRUE(log.Mentions(c.reason)) << (log.lines.empty() ? "no log line" : log.lines[0]);
      double time = 0.0;
      EXPECT_FALSE(file.Observer("Time").GetSampleFloat(0, time, 0));
    }
  }

  // Bits far past a record of 2 bytes: byte 68191 on.
  Mdf3FileBytes file;
  const auto group = file.OneGroup(2, 2, 2);
  const int64_t far = file.Cn("Far", 8, 65528, 64, 0, 228, 60000);
  file.Chain(group.cg, 1, {file.Cn("Inside", 0, 0, 16), far});
  file.Data(group.dg, {0x34, 0x12, 0x78, 0x56});
  ErrorLog log;
  ObservedFile observed(file.Bytes());
  EXPECT_FALSE(observed.ReadAll());
  EXPECT_TRUE(log.Mentions("the CN block at " + mdf::ToHexString(far) +
                           " takes bits up to byte 68199 of its record, past the 2 data bytes of "
                           "the records of the CG block at " +
                           mdf::ToHexString(group.cg)));
}

// A channel that ends past its group's record size, as its start offset and its additional byte
// offset place it, frames every record of the group out of step: every read that wants them fails
// naming the CN and CG blocks, whichever channel it asks for, and so does the reduction. A bit
// count, a data type or a bit offset that takes a double past the record fails the reads of that
// channel alone. The other data group reads.
TEST(Mdf3Damaged, AChannelPastItsRecordFailsEveryReadOfItsGroup) {
  using test_support::FramedDamage;
  for (const bool big_endian : {false, true}) {
    test_support::FramedGroupLayout at;
    const std::vector<uint8_t> good = test_support::FramedGroupFile3(big_endian, &at);
    const std::string b = "the CN block at " + mdf::ToHexString(at.b);
    const std::string past =
        " of its record, past the 17 data bytes of the records of the CG block at " +
        mdf::ToHexString(at.cg);
    const FramedDamage cases[] = {
        {"intact", 0, 0, 0, false, ""},
        {"record size 17", at.cg + kCgRecordSize, 17, 2, true,
         b + " takes bits up to byte 18" + past +
             ": the record size or the channel's place is wrong, and nothing tells which"},
        {"B 9 bytes further", at.b + kCnByteOffset, 9, 2, true,
         b + " takes bits up to byte 19 of its record, past the 18 data bytes"},
        {"B of 12 bits", at.b + kCnBits, 12, 2, false, b + ", a float, has a bit count of 12"},
        {"B of data type 17", at.b + kCnDataType, 17, 2, false, b + " has the data type 17"},
        {"B at bit 17", at.b + kCnStartOffset, 17, 2, false, b + ", a float, has the bit offset 1"},
    };
    for (const FramedDamage& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big_endian ? ", big endian" : ""));
      test_support::ExpectFramedReads(test_support::WithFramedDamage(good, c, big_endian), c,
                                      false, at.sr);
    }
  }
}

TEST(Mdf3Damaged, WhatWritersWriteReadsAsBefore) {
  // Half floats under each float type (as asammdf stores them, under the double type), a double
  // under the float type: the bit count says the width. A group none of whose channels is
  // damaged reads whole beside one that is, in another data group.
  for (const uint16_t type : {2, 3, 11, 12, 15, 16}) {
    SCOPED_TRACE(type);
    Mdf3FileBytes file;
    const auto group = file.OneGroup(2, 10, 2);
    file.Chain(group.cg, 1, {file.Cn("Half", type, 0, 16), file.Cn("Wide", type, 16, 64)});
    const bool big = type == 11 || type == 12;
    std::vector<uint8_t> records(20, 0);
    test_support::PutField(records, 0, 2, 0x3E00, big);  // 1.5
    test_support::PutField(records, 2, 8, std::bit_cast<uint64_t>(-0.25), big);
    test_support::PutField(records, 10, 2, 0xC000, big);  // -2
    test_support::PutField(records, 12, 8, std::bit_cast<uint64_t>(1e300), big);
    file.Data(group.dg, records);
    ObservedFile observed(file.Bytes());
    ASSERT_TRUE(observed.ReadAll());
    EXPECT_EQ(observed.Value<double>("Half", 0), 1.5);
    EXPECT_EQ(observed.Value<double>("Half", 1), -2.0);
    EXPECT_EQ(observed.Value<double>("Wide", 0), -0.25);
    EXPECT_EQ(observed.Value<double>("Wide", 1), 1e300);
  }

  // An integer of more than 64 bits inside its record reads as values none of which is valid;
  // its group's read succeeds.
  std::vector<uint8_t> bytes = test_support::Mdf3SortedFile(false);
  PutLe(bytes, FindBlock(bytes, "CN", 1) + kCnBits, 72, 2);  // Speed, from bit 64 to 136
  ObservedFile wide(bytes);
  ASSERT_TRUE(wide.ReadAll());
  uint64_t speed = 0;
  EXPECT_FALSE(wide.Observer("Speed").GetSampleUnsigned(0, speed, 0));
  EXPECT_EQ(wide.Value<double>("Time", 2), 0.2);
}

TEST(Mdf3Damaged, CountsAreHeldToTheirBlock) {
  // A text table that claims 1000 entries in a block of two, a trigger block
  // that claims 3 events in room for 2, a dependency block that claims 65535
  // triples in room for 1.
  Mdf3FileBytes file;
  const int64_t cc = file.CcHeader(11, "", 1000);
  file.PutDouble(1.0);
  file.Text("One", 32);
  file.PutDouble(2.0);
  file.Text("Two", 32);
  file.Finish(cc);
  const int64_t tr = file.Begin("TR", 1);
  file.Put(3, 2);
  for (int i = 0; i < 6; ++i) {
    file.PutDouble(i);
  }
  file.Finish(tr);  // 58 bytes
  const int64_t cd = file.Begin("CD", 0);
  file.Put(1, 2);
  file.Put(65535, 2);
  file.Put(11, 4);
  file.Put(22, 4);
  file.Put(33, 4);
  file.Finish(cd);
  MemoryStreamBuf buffer(file.Bytes());

  mdf::detail::Cc3Block conversion;
  mdf::detail::SetFilePosition(buffer, cc);
  conversion.Read(buffer);
  EXPECT_EQ(conversion.NofValues(), 2);
  ASSERT_EQ(conversion.TextConversions().size(), 2U);
  EXPECT_EQ(conversion.TextConversions()[1].text, "Two");

  mdf::detail::Tr3Block trigger;
  mdf::detail::SetFilePosition(buffer, tr);
  EXPECT_EQ(trigger.Read(buffer), 58U);
  EXPECT_EQ(trigger.NofEvents(), 3);
  EXPECT_EQ(trigger.Events().size(), 2U);

  mdf::detail::Cd3Block dependency;
  mdf::detail::SetFilePosition(buffer, cd);
  EXPECT_EQ(dependency.Read(buffer), 20U);
  ASSERT_EQ(dependency.Dependencies().size(), 1U);
  EXPECT_EQ(dependency.Dependencies()[0][2], 33U);
}

TEST(Mdf3Damaged, DataSectionsThatCannotBeRead) {
  // More record ids than the format has.
  std::vector<uint8_t> bytes = test_support::Mdf3SortedFile(false);
  PutLe(bytes, FindBlock(bytes, "DG") + 22, 3, 2);
  ErrorLog log;
  ObservedFile file(bytes);
  EXPECT_FALSE(file.ReadAll());
  EXPECT_TRUE(log.Mentions("Invalid number of record ids in the data group: the DG block at " +
                           mdf::ToHexString(FindBlock(bytes, "DG")) +
                           " has 3, where a data group has 0, 1 or 2"));
}

// Sample reductions whose data the file does not hold whole fail their own
// read, naming the SR block, and load nothing: where their data end only the
// counts tell. The data group's read, which loads them, keeps its records.
TEST(Mdf3Damaged, ReductionsBeyondTheirDataFailTheirOwnRead) {
  struct Case {
    const char* name;
    uint32_t cycles;
    bool linked;          // the data link of the reduction is set
    size_t bytes_at_end;  // of its data, the last bytes of the file; none: inside the header
    const char* counts;   // what the reason says behind the SR block
  };
  const Case cases[] = {
      {"data past the end of the file", 1000, true, 0,
       " counts 1000 reduced samples of 3 records of 1 byte each: its data at "},
      {"a cycle beyond the data", 2, true, 3,
       " counts 2 reduced samples of 3 records of 1 byte each: its data at "},
      {"part of a cycle", 1, true, 1,
       " counts 1 reduced sample of 3 records of 1 byte each: its data at "},
      {"no data", 1, false, 0, " counts 1 reduced sample, and links no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdf3FileBytes file;
    const auto group = file.OneGroup(1, 1, 1);
    const int64_t sr = file.Sr(c.cycles, 0.5);
    file.PatchAt(group.cg + 26, static_cast<uint64_t>(sr), 4);
    file.Link(group.cg, 1, file.Cn("Byte", 0, 0, 8));
    file.Data(group.dg, {0x42});
    const int64_t data = c.bytes_at_end > 0 ? file.End() : 65;
    if (c.linked) {
      file.Link(sr, 1, data);
    }
    file.Raw(std::vector<uint8_t>(c.bytes_at_end, 7));
    ErrorLog log;
    ObservedFile observed(file.Bytes());
    EXPECT_TRUE(observed.ReadAll());
    EXPECT_EQ(observed.Value<uint64_t>("Byte", 0), 0x42U);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();

    MdfReader& reader = observed.reader;
    auto* cg = dynamic_cast<mdf::detail::Cg3Block*>(reader.DataGroup(0)->ChannelGroups()[0]);
    ASSERT_NE(cg, nullptr);
    ASSERT_EQ(cg->Sr3().size(), 1U);
    const mdf::detail::Sr3Block& reduction = *cg->Sr3()[0];
    EXPECT_FALSE(reader.ReadSrData(*cg->Sr3()[0]));
    std::string reason = "The SR block at " + mdf::ToHexString(sr) + c.counts;
    if (c.linked) {
      reason += mdf::ToHexString(data) + " claim bytes up to " +
                mdf::ToHexString(data + 3 * int64_t{c.cycles}) + ", past the end of the file at " +
                mdf::ToHexString(file.End());
    }
    EXPECT_EQ(reader.LastError(), reason);
    EXPECT_TRUE(reduction.ReductionData().empty());
  }
}

TEST(Mdf3Damaged, AReadWithoutObserversStopsAtOnce) {
  MdfReader reader(std::make_shared<MemoryStreamBuf>(test_support::Mdf3SortedFile(false)));
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.ReadData(*reader.DataGroup(0)));
  EXPECT_EQ(reader.DataGroup(0)->ChannelGroups()[0]->Sample(), 0U);
}

}  // namespace
