/*
 * Tests Ca4Block, the array block: its shape arithmetic, its written layout for CN, CG and DG
 * templates, the read-back, and the checks that reject damaged sizes before any list is allocated.
 * Most tests write into a MemoryStreamBuf that starts with 64 zero bytes, seek back to Index() and
 * read into a fresh block. Lists tied to the shape follow it: the non-const AxisValues accessor
 * sizes its list, and ResizeArrays resizes them all both ways. Links to other blocks are read as
 * positions and become pointers only in ResolveLinks, which finds them through the header's block
 * list.
 */
#include "ca4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocklinks.h"
#include "channeltreedoubles.h"
#include "cn4block.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::ArrayFlag;
using mdf::ArrayStorage;
using mdf::ElementReference;
using mdf::detail::Ca4Block;
using mdf::detail::Cn4Block;
using test_support::AppendBlock;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::PutLe;
using test_support::TestGroup;
using test_support::TestHeader;

// ORs the flags into the raw 32-bit word that Flags() takes, so tests can name flags instead of
// bit values.
uint32_t Bits(std::initializer_list<ArrayFlag> flags) {
  uint32_t bits = 0;
  for (const ArrayFlag flag : flags) bits |= static_cast<uint32_t>(flag);
  return bits;
}

/// Data section of a "##CA" block: the fixed fields and the sizes, then extra.
std::vector<uint8_t> CaData(uint8_t storage, uint32_t flags, const std::vector<uint64_t>& shape,
                            const std::vector<uint64_t>& extra = {}) {
  // After the links come the type byte (left 0 here), the storage byte, a 16-bit dimension count,
  // 32-bit flags, and the 32-bit byte offset and invalidation bit bases. The 8-byte sizes
  // therefore start 16 bytes into the data.
  std::vector<uint8_t> data;
  PutLe(data, 0, 1);
  PutLe(data, storage, 1);
  PutLe(data, shape.size(), 2);
  PutLe(data, flags, 4);
  PutLe(data, 0, 4);
  PutLe(data, 0, 4);
  for (const uint64_t size : shape) PutLe(data, size, 8);
  for (const uint64_t value : extra) PutLe(data, value, 8);
  return data;
}

// Returns "(none)" when no row has the label, so a missing row fails the comparison with a
// readable text.
std::string Row(const mdf::BlockPropertyList& rows, const std::string& label, bool description) {
  for (const auto& row : rows) {
    if (row.Label() == label) return description ? row.Description() : row.Value();
  }
  return "(none)";
}

// With no dimensions the sum is 0 and the product is the empty product 1.
TEST(Ca4Block, SumProductAndDimensionText) {
  Ca4Block array;
  EXPECT_EQ(array.SumOfArray(), 0u);
  EXPECT_EQ(array.ProductOfArray(), 1u);
  EXPECT_EQ(array.DimensionAsString(), "N");
  // Shape {2, 0, 3} gives sum 5 but product 6, not 0: a zero size is passed over in the product.
  // An index past the last dimension gives size 0.
  array.Shape({2, 0, 3});
  EXPECT_EQ(array.Dimensions(), 3);
  EXPECT_EQ(array.SumOfArray(), 5u);
  EXPECT_EQ(array.ProductOfArray(), 6u);
  EXPECT_EQ(array.NofArrayValues(), 6u);
  EXPECT_EQ(array.DimensionSize(1), 0u);
  EXPECT_EQ(array.DimensionSize(7), 0u);
  EXPECT_EQ(array.DimensionAsString(), "N[2][0][3]");
  const uint64_t big = uint64_t{1} << 40;
  // 2^40 * 2^40 = 2^80 does not fit 64 bits, so the product saturates at the maximum instead of
  // wrapping.
  array.Shape({big, big});
  EXPECT_EQ(array.ProductOfArray(), std::numeric_limits<uint64_t>::max());
}

TEST(Ca4Block, WritesACnTemplateArrayAndReadsItBack) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Ca4Block array;
  array.Type(static_cast<uint8_t>(mdf::ArrayType::LookUp));
  array.Shape({2, 3});
  array.ByteOffsetBase(-4);
  array.InvalidBitBase(7);
  // A CN template of two sizes takes a 24-byte header, one composition link, 16 fixed bytes and 2
  // * 8 size bytes, which is 64.
  EXPECT_EQ(array.Write(buffer), 64u);

  const auto& bytes = buffer.Bytes();
  const auto at = static_cast<size_t>(array.Index());
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "##CA");
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 64u);
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 1u);
  EXPECT_EQ(bytes[at + 32], 2);                      // type
  EXPECT_EQ(bytes[at + 33], 0);                      // storage
  EXPECT_EQ(GetLe(bytes, at + 34, 2), 2u);           // dimensions
  // -4 is stored as its 32-bit two's complement.
  EXPECT_EQ(GetLe(bytes, at + 40, 4), 0xFFFFFFFCu);  // byte offset base
  EXPECT_EQ(GetLe(bytes, at + 44, 4), 7u);           // invalidation bit base
  EXPECT_EQ(GetLe(bytes, at + 48, 8), 2u);
  EXPECT_EQ(GetLe(bytes, at + 56, 8), 3u);
  // The second Write returns the length but appends nothing; the file still ends at at + 64.
  EXPECT_EQ(array.Write(buffer), 64u);  // once only
  EXPECT_EQ(buffer.Bytes().size(), at + 64);

  Ca4Block read;
  mdf::detail::SetFilePosition(buffer, array.Index());
  EXPECT_EQ(read.Read(buffer), 64u);
  EXPECT_EQ(read.Type(), 2);
  EXPECT_EQ(read.Shape(), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(read.ByteOffsetBase(), -4);
  EXPECT_EQ(read.InvalidBitBase(), 7u);
}

TEST(Ca4Block, DgTemplateNeedsADataLinkPerValue) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Ca4Block array;
  array.Storage(static_cast<uint8_t>(ArrayStorage::DgTemplate));
  array.Shape({4});
  array.DataLinks() = {0x10, 0x20, 0x30};
  // A DG template needs one data link per array value, so three links for shape {4} make Write
  // throw.
  EXPECT_THROW(array.Write(buffer), std::runtime_error);

  Ca4Block complete;
  complete.Storage(static_cast<uint8_t>(ArrayStorage::DgTemplate));
  complete.Shape({4});
  ASSERT_EQ(complete.DataLinks().size(), 4u);
  complete.DataLinks() = {0x10, 0x20, 0x30, 0x40};
  complete.CycleCounts()[3] = 9;
  // The length is the header plus the composition link (32), four data links (32), the fixed bytes
  // plus one size (24) and four cycle counts (32), 120 in all. The link count is 1 + 4 = 5.
  EXPECT_EQ(complete.Write(buffer), 32u + 4 * 8 + 3 * 8 + 4 * 8);
  const auto& bytes = buffer.Bytes();
  const auto at = static_cast<size_t>(complete.Index());
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 5u);
  // Offset 24 + 4 * 8 is the fifth link, the last data link.
  EXPECT_EQ(GetLe(bytes, at + 24 + 4 * 8, 8), 0x40u);

  Ca4Block read;
  mdf::detail::SetFilePosition(buffer, complete.Index());
  read.Read(buffer);
  EXPECT_EQ(read.DataLinks(), (std::vector<uint64_t>{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(read.CycleCounts(), (std::vector<uint64_t>{0, 0, 0, 9}));

  // Data links past the values are no links of the block: it holds those its reader takes.
  Ca4Block longer;
  longer.Storage(static_cast<uint8_t>(ArrayStorage::DgTemplate));
  longer.Shape({2});
  longer.DataLinks() = {0x10, 0x20, 0x30};
  longer.Write(buffer);
  // The link count of 3 is the composition plus the two data links the shape {2} asks for; the
  // third data link is not written.
  EXPECT_EQ(GetLe(buffer.Bytes(), static_cast<size_t>(longer.Index()) + 16, 8), 3u);
  Ca4Block read_longer;
  mdf::detail::SetFilePosition(buffer, longer.Index());
  read_longer.Read(buffer);
  EXPECT_EQ(mdf::detail::BlockShapeFault(read_longer, 420), "");
  EXPECT_EQ(read_longer.DataLinks(), (std::vector<uint64_t>{0x10, 0x20}));
}

TEST(Ca4Block, FixedAxisValuesFollowTheSizes) {
  Ca4Block array;
  array.Flags(Bits({ArrayFlag::Axis, ArrayFlag::FixedAxis}));
  array.Shape({2, 3});
  EXPECT_TRUE(static_cast<const Ca4Block&>(array).AxisValues().empty());
  auto& values = array.AxisValues();
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values, std::vector<double>(5, 0.0));
  // The const accessor sees no values, but the non-const one sizes the list to the sum of the
  // sizes, 2 + 3 = 5, filled with 0.
  values = {0.5, 1.5, 10.0, 20.0, 30.0, 99.0};  // never shrunk, written up to the sum

  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  // composition, two axis conversions; sizes, five axis values
  EXPECT_EQ(array.Write(buffer), 24u + 3 * 8 + 16 + 2 * 8 + 5 * 8);
  const auto& bytes = buffer.Bytes();
  double first = 0.0;
  // The first axis value follows the header and three links (48 bytes), the 16 fixed bytes and two
  // sizes, so it lies at offset 80.
  std::memcpy(&first, bytes.data() + array.Index() + 24 + 3 * 8 + 16 + 16, 8);
  EXPECT_EQ(first, 0.5);

  Ca4Block read;
  mdf::detail::SetFilePosition(buffer, array.Index());
  read.Read(buffer);
  // Only the five values the sizes call for come back; the sixth, 99.0, was never written.
  EXPECT_EQ(read.AxisValues(), (std::vector<double>{0.5, 1.5, 10.0, 20.0, 30.0}));
  EXPECT_EQ(read.AxisConversionList().size(), 2u);
  EXPECT_TRUE(read.AxisList().empty());

  mdf::BlockPropertyList rows;
  read.GetBlockProperty(rows);
  EXPECT_EQ(Row(rows, "Flags", false), "Axis,Fixed");
  // "Axis 1:" is the second value of the list, printed with six decimals. Dimension indices in the
  // labels count from 0.
  EXPECT_EQ(Row(rows, "Axis 1:", false), "1.500000");
  EXPECT_EQ(Row(rows, "Dimension 1 Size:", false), "3");
  EXPECT_EQ(Row(rows, "Storage Type", false), "CN Template");
  EXPECT_EQ(Row(rows, "Array Type", false), "Array");
}

TEST(Ca4Block, CycleCountsAreReadAsFarAsTheBlockReaches) {
  std::vector<uint8_t> file(64, 0);
  // Three cycle counts announced, the block length holds one.
  const auto storage = static_cast<uint8_t>(ArrayStorage::CgTemplate);
  const int64_t position =
      AppendBlock(file, "##CA", {0}, CaData(storage, 0, {3}, {7, 8, 9}), 24 + 8 + 16 + 8 + 8);
  MemoryStreamBuf buffer(file);
  Ca4Block array;
  mdf::detail::SetFilePosition(buffer, position);
  array.Read(buffer);
  EXPECT_EQ(array.CycleCounts(), (std::vector<uint64_t>{7, 0, 0}));
}

TEST(Ca4Block, HostileSizesStopBeforeAllocating) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint64_t length;
    const char* reason;  // what the error says, behind the block at 0x40
  };
  const auto cg = static_cast<uint8_t>(ArrayStorage::CgTemplate);
  const uint64_t big = uint64_t{1} << 33;
  // Each damaged block must throw a runtime_error naming the block at 0x40, the first position
  // after the 64 zero bytes. 2^33 cubed is 2^99, and 2^20 values outgrow this small file. The
  // first case's length 56 leaves room for only one size.
  const Case cases[] = {
      {"dimensions beyond the block", CaData(0, 0, {1, 1}), 24 + 8 + 16 + 8,
       " of length 56 has 2 dimensions, room for 1"},
      {"product overflows", CaData(cg, 0, {big, big, big}), 0, " has dimensions whose values"},
      {"more values than file bytes", CaData(cg, 0, {1u << 20}), 0, " has dimensions whose values"},
      {"axis values beyond the block",
       CaData(0, Bits({ArrayFlag::Axis, ArrayFlag::FixedAxis}), {2}), 0,
       " of length 56 has 2 axis values, room for 0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<uint8_t> file(64, 0);
    const int64_t position = AppendBlock(file, "##CA", {0}, test.data, test.length);
    MemoryStreamBuf buffer(file);
    Ca4Block array;
    mdf::detail::SetFilePosition(buffer, position);
    try {
      array.Read(buffer);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      // Only the end of the message is fixed, so the test looks for the block name followed by the
      // reason anywhere in what().
      EXPECT_NE(std::string(error.what()).find(std::string("the CA block at 0x40") + test.reason),
                std::string::npos)
          << error.what();
    }
  }
}

TEST(Ca4Block, ReferencesResolveThroughTheHeaderAndAreWrittenAsLinks) {
  TestHeader header;
  TestGroup group(4, 0);
  group.Parent(header);
  group.Position(0x1000);
  group.Name("Engine");
  Cn4Block channel;
  channel.Init(group);
  channel.Name("Rpm");
  // The file reaches past the group's place: links read back lie in it.
  MemoryStreamBuf buffer(std::vector<uint8_t>(0x1040, 0));
  // The channel is written first so that it has a position to link to. The header's blocks_ is
  // what link lookup searches.
  channel.Write(buffer);
  header.blocks_ = {&group, &channel};

  Ca4Block array;
  array.Init(header);
  array.Flags(Bits({ArrayFlag::DynamicSize, ArrayFlag::OutputQuantity}));
  array.Shape({3, 2});
  // Each dynamic-size entry is a data group, channel group and channel triple. Entry 1 has no data
  // group, so that link is written as 0.
  array.DynamicSizeList()[1] = {nullptr, &group, &channel};
  array.OutputQuantity() = {nullptr, nullptr, &channel};
  EXPECT_EQ(array.DynamicSizeList().size(), 2u);
  EXPECT_TRUE(array.InputQuantityList().empty());
  array.Write(buffer);
  const auto& bytes = buffer.Bytes();
  const auto at = static_cast<size_t>(array.Index());
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 10u);  // 1 + 3 * 2 + 3
  // Links 1 to 3 are dimension 0 and links 4 to 6 are dimension 1, so link 5 is the channel group
  // placed at 0x1000 and link 6 its channel. Link 9 is the output channel.
  EXPECT_EQ(GetLe(bytes, at + 24 + 5 * 8, 8), 0x1000u);
  EXPECT_EQ(GetLe(bytes, at + 24 + 6 * 8, 8), static_cast<uint64_t>(channel.Index()));
  EXPECT_EQ(GetLe(bytes, at + 24 + 9 * 8, 8), static_cast<uint64_t>(channel.Index()));

  // Read back under the header: the group and channel are found, the rest
  // stays null; one link points at a data group the header does not know.
  const int64_t unknown = mdf::detail::GetLastFilePosition(buffer);
  const std::string unknown_block = std::string("##DG") + std::string(20, '\0');
  buffer.sputn(unknown_block.data(), static_cast<std::streamsize>(unknown_block.size()));
  mdf::detail::SetFilePosition(buffer, array.Index() + 24 + 8);
  // Link 1 is dimension 0's data group. It now points at a DG whose position the header does not
  // list.
  buffer.sputn(reinterpret_cast<const char*>(&unknown), 8);
  Ca4Block read;
  read.Init(header);
  mdf::detail::SetFilePosition(buffer, array.Index());
  read.Read(buffer);
  // Reading shapes the lists; the references are looked up once the whole
  // file is read.
  ASSERT_EQ(read.DynamicSizeList().size(), 2u);
  EXPECT_EQ(read.DynamicSizeList()[1].channel, nullptr);
  read.ResolveLinks(buffer);
  ASSERT_EQ(read.DynamicSizeList().size(), 2u);
  // An unknown DG position resolves to null rather than failing.
  EXPECT_EQ(read.DynamicSizeList()[0].data_group, nullptr);
  EXPECT_EQ(read.DynamicSizeList()[0].channel_group, nullptr);
  EXPECT_EQ(read.DynamicSizeList()[1].channel_group, &group);
  EXPECT_EQ(read.DynamicSizeList()[1].channel, &channel);
  EXPECT_EQ(read.OutputQuantity().channel, &channel);

  // A channel where the data group belongs is no reference at all.
  mdf::detail::SetFilePosition(buffer, array.Index() + 24 + 8);
  const int64_t wrong = channel.Index();
  buffer.sputn(reinterpret_cast<const char*>(&wrong), 8);
  Ca4Block misread;
  misread.Init(header);
  mdf::detail::SetFilePosition(buffer, array.Index());
  misread.Read(buffer);
  try {
    misread.ResolveLinks(buffer);
    ADD_FAILURE() << "resolved";
  } catch (const std::runtime_error& error) {
    // A CN where a DG belongs throws a runtime_error. The message names the array block, the link
    // index, the target position and both block types.
    EXPECT_EQ(error.what(), "The CA block at " + mdf::ToHexString(array.Index()) +
                                " (link 1): The block at " + mdf::ToHexString(wrong) +
                                " is linked as DG but is CN");
  }

  mdf::BlockPropertyList rows;
  read.GetBlockProperty(rows);
  std::vector<std::pair<std::string, std::string>> links;
  bool in_links = false;
  for (const auto& row : rows) {
    // Only link rows from the "Links" row on are collected, so the header's Address row is
    // skipped.
    in_links = in_links || row.Label() == "Links";
    if (in_links && row.Type() == mdf::BlockItemType::LinkItem) {
      links.emplace_back(row.Label(), row.Description());
    }
  }
  // There is one row per written link, ten in all.
  ASSERT_EQ(links.size(), 10u);
  EXPECT_EQ(links[0].first, "Composition Block");
  // The unresolved data group link has an empty description. Resolved links are described by block
  // type and name.
  EXPECT_EQ(links[1], std::make_pair(std::string("Dynamic Size Block "), std::string()));
  EXPECT_EQ(links[5].second, "CG: Engine");
  EXPECT_EQ(links[6].second, "CN: Rpm");
  EXPECT_EQ(links[9].first, "Output Quantity Block ");
}

TEST(Ca4Block, ResizeArraysGrowsAndShrinks) {
  Ca4Block array;
  array.Storage(static_cast<uint8_t>(ArrayStorage::DgTemplate));
  array.Flags(Bits({ArrayFlag::InputQuantity, ArrayFlag::Axis}));
  array.Shape({2, 2});
  array.ResizeArrays();
  // For a DG template, data links and cycle counts follow the product of the sizes: 4, then 3.
  // Input quantities and axes follow the number of dimensions: 2, then 1.
  EXPECT_EQ(array.DataLinks().size(), 4u);
  EXPECT_EQ(array.CycleCounts().size(), 4u);
  EXPECT_EQ(array.InputQuantityList().size(), 2u);
  EXPECT_EQ(array.AxisList().size(), 2u);
  EXPECT_TRUE(static_cast<const Ca4Block&>(array).AxisConversionList().empty());
  array.Shape({3});
  array.ResizeArrays();
  EXPECT_EQ(array.DataLinks().size(), 3u);
  EXPECT_EQ(array.CycleCounts().size(), 3u);
  EXPECT_EQ(array.InputQuantityList().size(), 1u);
  EXPECT_EQ(array.AxisList().size(), 1u);
}

TEST(Ca4Block, ReadsANestedCompositionOfChannels) {
  std::vector<uint8_t> file(64, 0);
  std::vector<uint8_t> cn_data(72, 0);
  // The second CN is appended first, so the first can link to it through its link 0.
  const int64_t second = AppendBlock(file, "##CN", {0, 0, 0, 0, 0, 0, 0, 0}, cn_data);
  const int64_t first = AppendBlock(file, "##CN", {second, 0, 0, 0, 0, 0, 0, 0}, cn_data);
  const int64_t array_position = AppendBlock(file, "##CA", {first}, CaData(0, 0, {2}));
  MemoryStreamBuf buffer(file);
  Ca4Block array;
  mdf::detail::SetFilePosition(buffer, array_position);
  // Reading follows the CN chain from the CA's composition link, so both channels are kept in
  // chain order.
  array.Read(buffer);
  ASSERT_EQ(array.Compositions().size(), 2u);
  EXPECT_EQ(array.Compositions()[0]->Index(), first);
  EXPECT_EQ(array.Compositions()[1]->Index(), second);
  // Find reaches a block nested inside the composition by its position.
  EXPECT_EQ(array.Find(second), array.Compositions()[1].get());
}

}  // namespace
