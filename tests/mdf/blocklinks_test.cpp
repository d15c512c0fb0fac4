// The kinds' table against valid files: every link and field it allows, as the format allows
// them, reads whole. A wrong row would refuse good files, and only such files show it. Each
// is the example logger file with blocks of what it lacks, written byte by byte as the format
// lays them out (not by the library's writers, whose counts the table gives).

#include "blocklinks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "damagedinputs.h"
#include "filebytes.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfreader.h"
#include "mdf/mdfwriter.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using tavrion_test::BlocksOfKind;
using tavrion_test::ChannelNamed;
using tavrion_test::Doubles;
using tavrion_test::FieldsOf;
using tavrion_test::SetField;
using test_support::AppendBlock;
using test_support::GetLe;
using test_support::SetLink;

using Bytes = std::vector<uint8_t>;

// The CAN and LIN frames of the example, one record each.
constexpr uint64_t kExampleRecords = 20;

void SetVersion(Bytes& b, uint16_t version) {
  const std::string text = std::to_string(version / 100) + "." + std::to_string(version % 100);
  std::copy(text.begin(), text.end(), b.begin() + 8);
  SetField(b, 28, version, 2);
}

int64_t Link(const Bytes& b, size_t block, size_t index) {
  return int64_t(GetLe(b, block + 24 + 8 * index, 8));
}

// A copy of the block, appended with more links behind its own; where it is.
size_t CopyWithLinks(Bytes& b, size_t block, const std::vector<int64_t>& more) {
  const auto links = size_t(GetLe(b, block + 16, 8));
  std::vector<int64_t> all;
  for (size_t index = 0; index < links; ++index) all.push_back(Link(b, block, index));
  all.insert(all.end(), more.begin(), more.end());
  const Bytes fields(b.begin() + std::ptrdiff_t(FieldsOf(b, block)),
                     b.begin() + std::ptrdiff_t(block + GetLe(b, block + 8, 8)));
  return size_t(AppendBlock(
      b, std::string(b.begin() + std::ptrdiff_t(block), b.begin() + std::ptrdiff_t(block) + 4), all,
      fields));
}

// Puts the copy of a channel in its place in its chain.
void Replace(Bytes& b, size_t channel, size_t copy) {
  for (const size_t cn : BlocksOfKind(b, "##CN")) {
    for (const size_t link : {0, 1}) {
      if (cn != copy && Link(b, cn, link) == int64_t(channel))
        SetLink(b, int64_t(cn), link, int64_t(copy));
    }
  }
}

struct Example {
  Bytes b = tavrion_test::ExampleLoggerFile();
  size_t canDg = BlocksOfKind(b, "##DG").at(0);
  size_t linDg = BlocksOfKind(b, "##DG").at(1);
  size_t canCg = size_t(Link(b, canDg, 1));
  size_t linCg = size_t(Link(b, linDg, 1));
  size_t time = ChannelNamed(b, "Timestamp");
  size_t dir = ChannelNamed(b, "CAN_DataFrame.Dir");
};

// A conversion of the type for the CAN frames' time, with the values and references its type
// takes for 2 entries: texts for a table's texts, conversions to text for a bit field's.
Bytes Converted(uint8_t type) {
  Example e;
  SetVersion(e.b, 420);
  const int64_t text = AppendBlock(e.b, "##TX", {}, {'x', 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> toText = {7, 0, 0, 0, 1, 0, 0, 0};
  const Bytes range = Doubles({0, 0});
  toText.insert(toText.end(), range.begin(), range.end());
  const int64_t textConversion = AppendBlock(e.b, "##CC", {0, 0, 0, 0, text}, toText);
  const struct {
    std::vector<double> values;
    size_t references;
  } takes[] = {
      {{}, 0},
      {{0, 1}, 0},
      {{0, 1, 0, 0, 0, 1}, 0},
      {{}, 1},
      {{0, 0, 10, 10}, 0},
      {{0, 0, 10, 10}, 0},
      {{0, 10, 1, 10, 20, 2, -1}, 0},
      {{0, 1}, 3},
      {{0, 10, 10, 20}, 3},
      {{1, 2, -1}, 2},
      {{}, 5},
      {{1, 2}, 2},
  };
  const auto& own = takes[type];
  std::vector<int64_t> links = {0, 0, 0, 0};
  links.resize(4 + own.references, type == 11 ? textConversion : text);
  std::vector<uint8_t> fields = {
      type, 0, 0, 0, uint8_t(own.references), 0, uint8_t(own.values.size()), 0};
  fields.insert(fields.end(), range.begin(), range.end());
  for (const double value : own.values) {
    const Bytes one = Doubles({value});
    fields.insert(fields.end(), one.begin(), one.end());
  }
  SetLink(e.b, int64_t(e.time), 4, AppendBlock(e.b, "##CC", links, fields));
  return e.b;
}

std::vector<std::pair<std::string, Bytes>> ValidFiles() {
  std::vector<std::pair<std::string, Bytes>> out;
  {
    // 4.2: the LIN group's master is the CAN group's, linked from its seventh link.
    Example e;
    SetVersion(e.b, 420);
    const size_t group = CopyWithLinks(e.b, e.linCg, {int64_t(e.canCg)});
    SetField(e.b, FieldsOf(e.b, group) + 16, 6 | 8, 2);
    SetLink(e.b, int64_t(e.linDg), 1, int64_t(group));
    out.emplace_back("a 4.20 channel group's remote master", e.b);
  }
  {
    // The direction's x axis is the time of its group: data group, channel group, channel.
    Example e;
    const size_t dir =
        CopyWithLinks(e.b, e.dir, {int64_t(e.canDg), int64_t(e.canCg), int64_t(e.time)});
    SetField(e.b, FieldsOf(e.b, dir) + 12, 0x1000, 4);
    Replace(e.b, e.dir, dir);
    out.emplace_back("a channel's default X", e.b);
    Example old;
    SetVersion(old.b, 400);
    SetField(old.b, FieldsOf(old.b, old.dir) + 12, 0x1000, 4);
    out.emplace_back("the default X bit of a 4.00 channel, which 4.00 does not define", old.b);
  }
  {
    // Two values of the direction, each with data of its own (the two DT blocks) and 16 cycles.
    Example e;
    std::vector<uint8_t> fields = {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const uint64_t value : {2, 16, 16}) test_support::PutLe(fields, value, 8);
    const std::vector<size_t> data = BlocksOfKind(e.b, "##DT");
    SetLink(e.b, int64_t(e.dir), 1,
            AppendBlock(e.b, "##CA", {0, int64_t(data.at(0)), int64_t(data.at(1))}, fields));
    out.emplace_back("a CA stored as a DG template", e.b);
  }
  {
    // One element: the CAN identifiers, by data group, channel group and channel.
    Example e;
    const int64_t id = int64_t(ChannelNamed(e.b, "CAN_DataFrame.ID"));
    SetLink(e.b, 64, 2,
            AppendBlock(e.b, "##CH", {0, 0, 0, 0, int64_t(e.canDg), int64_t(e.canCg), id},
                        {1, 0, 0, 0, 0, 0, 0, 0}));
    out.emplace_back("a CH with elements", e.b);
  }
  for (const uint8_t complex : {15, 16}) {
    Example e;
    SetVersion(e.b, 420);
    SetField(e.b, FieldsOf(e.b, ChannelNamed(e.b, "CAN_DataFrame.DataBytes")) + 2, complex, 1);
    out.emplace_back("the data type " + std::to_string(complex) + " that 4.20 adds", e.b);
  }
  {
    // asammdf writes half floats into 4.10 files.
    Example e;
    SetVersion(e.b, 410);
    const size_t length = FieldsOf(e.b, ChannelNamed(e.b, "CAN_DataFrame.DataLength"));
    SetField(e.b, length + 2, 4, 1);
    SetField(e.b, length + 8, 16, 4);
    out.emplace_back("a float of 16 bits in a 4.10 file", e.b);
  }
  {
    // Later versions may add links: the CAN source with a fourth.
    Example e;
    SetVersion(e.b, 430);
    const int64_t source = Link(e.b, e.canCg, 3);
    SetLink(e.b, int64_t(e.canCg), 3, int64_t(CopyWithLinks(e.b, size_t(source), {0})));
    out.emplace_back("a 4.30 SI block holding a link more than 4.20's", e.b);
  }
  for (uint8_t type = 0; type <= 11; ++type) {
    out.emplace_back("a conversion of type " + std::to_string(type), Converted(type));
  }
  // What 4.20 defines of values, read in files of earlier versions as it defines it.
  for (const uint16_t version : {400, 410, 411}) {
    Bytes bitfield = Converted(11);
    SetVersion(bitfield, version);
    out.emplace_back("a bit field conversion in a " + std::to_string(version) + " file", bitfield);
    Example complex;
    SetVersion(complex.b, version);
    SetField(complex.b, FieldsOf(complex.b, ChannelNamed(complex.b, "CAN_DataFrame.DataBytes")) + 2,
             15, 1);
    out.emplace_back("the data type 15 in a " + std::to_string(version) + " file", complex.b);
  }
  return out;
}

// The structure, then the records of every data group with an observer of every channel.
TEST(BlockLinks, ValidFilesOfWhatTheTableAllowsReadWhole) {
  for (const auto& [name, bytes] : ValidFiles()) {
    SCOPED_TRACE(name);
    mdf::MdfReader reader(std::make_shared<test_support::MemoryStreamBuf>(bytes));
    if (!reader.ReadEverythingButData()) {
      ADD_FAILURE() << reader.LastError();
      continue;
    }
    uint64_t records = 0;
    for (mdf::IDataGroup* group : reader.Header()->DataGroups()) {
      mdf::ChannelObserverList values;
      mdf::CreateChannelObserversForDataGroup(*group, values);
      mdf::ISampleObserver counter(*group);
      counter.DoOnSample = [&records](uint64_t, uint64_t, const std::vector<uint8_t>&) {
        ++records;
        return true;
      };
      EXPECT_TRUE(reader.ReadData(*group)) << reader.LastError();
    }
    EXPECT_EQ(records, kExampleRecords);
  }
}

// Every channel's values of every channel group, read by an observer each, as text ("-" for a
// value not read); and why each data group's read failed ("" where it did not).
struct ReadValues {
  std::map<std::string, std::vector<std::string>> values;  // by group and channel name
  std::vector<std::string> failures;
};

ReadValues ReadAllValues(mdf::MdfReader& reader, bool partial = false) {
  ReadValues read;
  EXPECT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
  for (mdf::IDataGroup* group : reader.Header()->DataGroups()) {
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*group, observers);
    const bool whole = partial ? reader.ReadPartialData(*group, 1, 1000) : reader.ReadData(*group);
    read.failures.push_back(whole ? std::string() : reader.LastError());
    for (const auto& observer : observers) {
      if (!observer) continue;
      std::vector<std::string>& column =
          read.values[observer->Channel().ChannelGroup()->Name() + "/" + observer->Channel().Name()];
      for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
        std::string text;
        column.push_back(observer->GetEngValue(sample, text) ? text : "-");
      }
    }
  }
  return read;
}

// One channel's damage takes its group alone, in a data group of several: the records of the
// CAN frames (and of their data bytes' VLSD group) go to no observer, the read fails with the
// reason, and the LIN frames' observers get every value as from the file without the damage,
// by a whole read and a partial one.
TEST(BlockLinks, ADamagedChannelFailsTheReadOfItsGroupAlone) {
  const Bytes clean = tavrion_test::OneDataGroupLoggerFile();
  Bytes damaged = clean;
  const size_t id = ChannelNamed(damaged, "CAN_DataFrame.ID");
  SetField(damaged, FieldsOf(damaged, id) + 8, 0, 4);
  for (const bool partial : {false, true}) {
    SCOPED_TRACE(partial);
    mdf::MdfReader good(std::make_shared<test_support::MemoryStreamBuf>(clean));
    mdf::MdfReader bad(std::make_shared<test_support::MemoryStreamBuf>(damaged));
    const ReadValues expected = ReadAllValues(good, partial);
    const ReadValues read = ReadAllValues(bad, partial);
    ASSERT_EQ(read.failures.size(), 1u);
    EXPECT_EQ(expected.failures.front(), "");
    EXPECT_NE(read.failures.front().find("the CN block at " + tavrion_test::Hex(id) +
                                         ", an integer, has a bit count of 0"),
              std::string::npos)
        << read.failures.front();
    size_t lin = 0;
    for (const auto& [name, values] : expected.values) {
      SCOPED_TRACE(name);
      if (name.rfind("LIN_Frame/", 0) == 0) {
        EXPECT_EQ(read.values.at(name), values);
        lin += values.size();
      } else {
        EXPECT_EQ(read.values.at(name), std::vector<std::string>(values.size(), "-"));
      }
    }
    EXPECT_GT(lin, 0u);
  }
}

// A standing file is written into past what its reader reads in a group alone, and past what a
// later version defines: a 4.10 file with a bit field conversion (asammdf writes them), and the
// example with a channel of no bits. The new data group reads whole; the old groups as before.
TEST(BlockLinks, AStandingFileIsWrittenIntoPastOneGroupsChannel) {
  Bytes bitfield = Converted(11);
  SetVersion(bitfield, 410);
  Example esi;
  const size_t flag = ChannelNamed(esi.b, "CAN_DataFrame.ESI");
  SetField(esi.b, FieldsOf(esi.b, flag) + 8, 0, 4);
  const struct {
    const char* name;
    Bytes bytes;
    std::string failure;  // of the CAN frames' data group
  } cases[] = {
      {"a bit field conversion in a 4.10 file", bitfield, ""},
      {"a channel of no bits", esi.b,
       "the CN block at " + tavrion_test::Hex(flag) + ", an integer, has a bit count of 0"},
  };
  const std::string path =
      (std::filesystem::temp_directory_path() / ("blocklinks-" + std::to_string(getpid()) + ".mf4"))
          .string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteFileBytes(path, c.bytes);
    {
      auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
      ASSERT_TRUE(writer->Init(path));
      mdf::IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("Counting");
      mdf::IChannel* counter = group->CreateChannel("Counter");
      counter->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
      counter->BitCount(32);
      ASSERT_TRUE(writer->InitMeasurement());
      constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
      writer->StartMeasurement(kStart);
      for (uint32_t sample = 0; sample < 10; ++sample) {
        counter->SetChannelValue(sample);
        writer->SaveSample(*group, kStart + sample);
      }
      writer->StopMeasurement(kStart + 10);
      ASSERT_TRUE(writer->FinalizeMeasurement());
    }
    mdf::MdfReader reader(path);
    const ReadValues read = ReadAllValues(reader);
    ASSERT_EQ(read.failures.size(), 3u);
    EXPECT_NE(read.failures[0].find(c.failure), std::string::npos) << read.failures[0];
    EXPECT_EQ(read.failures[0].empty(), c.failure.empty());
    EXPECT_EQ(read.failures[1], "");
    EXPECT_EQ(read.failures[2], "");
    EXPECT_EQ(read.values.at("Counting/Counter"),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  }
  std::filesystem::remove(path);
}

}  // namespace
