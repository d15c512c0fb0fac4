// The kinds' table against valid files: every link and field it allows, as the format allows
// them, reads whole. A wrong row would refuse good files, and only such files show it. Each
// is the example logger file with blocks of what it lacks, written byte by byte as the format
// lays them out (not by the library's writers, whose counts the table gives).

#include "blocklinks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "damagedinputs.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdfreader.h"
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

}  // namespace
