/*
 * Tests the data list block that chains data blocks: reading it from bytes built by test helpers,
 * rejecting counts and values that do not fit its links and length, and writing each layout and
 * reading it back. Link 0 of a list is the next list and link i + 1 is data block i, so a list of
 * n blocks needs n + 1 links. Rewrites are checked by counting the bytes that reach the stream
 * after a reset.
 */
#include "dl4block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dt4block.h"
#include "mdf/datablockenums.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::Dl4Block;
using mdf::detail::Dt4Block;
using test_support::AppendBlock;
using test_support::AppendDataBlock;
using test_support::CountingBytes;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::PutLe;

namespace Flag = mdf::DataListFlag;

/// The data section of a "##DL": flags, reserved, count and values.
std::vector<uint8_t> DlData(uint8_t flags, uint32_t count, const std::vector<uint64_t>& values) {
  // The flags byte comes first, then three reserved zero bytes and the 4-byte count, the same
  // layout the write test reads at data, data + 1 and data + 4.
  std::vector<uint8_t> data{flags, 0, 0, 0};
  PutLe(data, count, 4);
  for (const uint64_t value : values) {
    PutLe(data, value, 8);
  }
  return data;
}

std::unique_ptr<Dl4Block> ReadDl(MemoryStreamBuf& file, int64_t position) {
  auto block = std::make_unique<Dl4Block>();
  // Read parses from the current stream position, so the stream must first be placed at the block.
  file.pubseekpos(position);
  block->Read(file);
  return block;
}

std::unique_ptr<Dt4Block> DtWith(const std::vector<uint8_t>& data) {
  auto block = std::make_unique<Dt4Block>();
  block->Data(data);
  return block;
}

TEST(Dl4Block, ReadsOffsetsAndDataBlocks) {
  // Blocks start after eight zero bytes, so every data link is non-zero while link 0, the next
  // list, stays 0.
  std::vector<uint8_t> bytes(8, 0);
  std::vector<int64_t> links{0};
  for (uint8_t i = 0; i < 3; ++i) {
    links.push_back(AppendDataBlock(bytes, "##DT", CountingBytes(5, static_cast<uint8_t>(10 * i))));
  }
  // The offsets are only stored and listed. The copy below joins the 5-byte blocks end to end, so
  // block 1's bytes 10..14 land at buffer positions 5..9, not at offset 4 000 000.
  const int64_t position =
      AppendBlock(bytes, "##DL", links, DlData(0, 3, {0, 4'000'000, 8'000'000}));
  MemoryStreamBuf file(bytes);
  auto list = ReadDl(file, position);
  EXPECT_EQ(list->BlockId(), "##DL");
  EXPECT_EQ(list->NofBlocks(), 3U);
  EXPECT_EQ(list->Offsets(), (std::vector<uint64_t>{0, 4'000'000, 8'000'000}));
  ASSERT_EQ(list->DataBlocks().size(), 3U);
  EXPECT_EQ(list->DataSize(), 15U);
  std::vector<uint8_t> buffer(15);
  uint64_t index = 0;
  list->CopyDataToBuffer(file, buffer, index);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 5, buffer.begin() + 10), CountingBytes(5, 10));

  // GetBlockProperty gives one "Data" link row and one "Offset" row per block in block order, plus
  // rows for the next-list link, the block count and the flags. Flags of zero show as empty text.
  mdf::BlockPropertyList rows;
  list->GetBlockProperty(rows);
  std::vector<std::string> data_rows;
  std::vector<std::string> offset_rows;
  for (const auto& row : rows) {
    if (row.Label() == "Data") {
      EXPECT_EQ(row.Type(), mdf::BlockItemType::LinkItem);
      EXPECT_EQ(row.Description(), "Link to data block");
      data_rows.push_back(row.Value());
    } else if (row.Label() == "Offset") {
      EXPECT_EQ(row.Description(), "Offset in data block");
      offset_rows.push_back(row.Value());
    } else if (row.Label() == "Next DL") {
      EXPECT_EQ(row.Value(), "0x0");
    } else if (row.Label() == "Nof Data Blocks") {
      EXPECT_EQ(row.Value(), "3");
    } else if (row.Label() == "Flags") {
      EXPECT_EQ(row.Value(), "");
    }
  }
  EXPECT_EQ(data_rows,
            (std::vector<std::string>{mdf::ToHexString(links[1]), mdf::ToHexString(links[2]),
                                      mdf::ToHexString(links[3])}));
  EXPECT_EQ(offset_rows, (std::vector<std::string>{"0", "4000000", "8000000"}));
}

TEST(Dl4Block, FlaggedTimeValuesAreNotRead) {
  std::vector<uint8_t> bytes(8, 0);
  const int64_t dt = AppendDataBlock(bytes, "##DT", CountingBytes(4));
  const int64_t position =
      AppendBlock(bytes, "##DL", {0, dt}, DlData(Flag::EqualLength | Flag::TimeValues, 1, {4, 77}));
  MemoryStreamBuf file(bytes);
  auto list = ReadDl(file, position);
  EXPECT_EQ(list->EqualLength(), 4U);
  EXPECT_TRUE(list->Offsets().empty());
  // Time(0) stays 0 because time values are skipped on read, although Write stores them.
  EXPECT_EQ(list->Time(0), 0U);
  EXPECT_EQ(list->DataBlocks().size(), 1U);
}

TEST(Dl4Block, CountsAndValuesMustFitLinksAndLength) {
  struct Case {
    const char* name;
    size_t links;
    uint8_t flags;
    uint32_t count;
    // The number of 8-byte values actually present, which may be fewer than the flags and count
    // call for.
    size_t values;
    const char* reason = "";  // what the error says of the list at 0x8
  };
  // "More blocks than links": count 3 needs 3 + 1 links but has 3. "Offsets beyond the block": 4
  // links fit count 3, but only 2 of 3 offsets follow. "Equal length beyond the block": the flag
  // is set with no value present. "Huge count": the count asks for far more links than the two
  // present.
  const Case cases[] = {
      {"more blocks than links", 3, 0, 3, 3,
       "Invalid number of data blocks in DL block: the DL block at 0x8 counts 3 data blocks, for "
       "which it needs 4 links, but holds 3"},
      {"no links at all", 0, Flag::EqualLength, 0, 1,
       "the DL block at 0x8 counts 0 data blocks, for which it needs 1 link, but holds 0"},
      {"offsets beyond the block", 4, 0, 3, 2},
      {"equal length beyond the block", 1, Flag::EqualLength, 0, 0},
      {"huge count", 2, 0, 0xFFFFFFFF, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(8, 0);
    const int64_t position = AppendBlock(bytes, "##DL", std::vector<int64_t>(c.links, 0),
                                         DlData(c.flags, c.count, std::vector<uint64_t>(c.values)));
    bytes.resize(bytes.size() + 64, 0);  // bytes beyond the block are not the list's
    MemoryStreamBuf file(bytes);
    Dl4Block list;
    file.pubseekpos(position);
    try {
      list.Read(file);
      ADD_FAILURE() << "read without error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    // A failed read leaves no offsets behind, so a caught error does not leave a half-read list.
    EXPECT_TRUE(list.Offsets().empty());
  }
}

TEST(Dl4Block, WriteLayoutsAndRoundTrip) {
  struct Case {
    const char* name;
    size_t blocks;
    bool equal;
    bool times;
    uint64_t length;
  };
  // Each length is the 24-byte header, plus 8 per link (blocks + 1), plus 8 for flags, reserved
  // and count. Then come 8 per offset or one 8-byte equal length, and 8 per time value. For two
  // offsets with times: 24 + 24 + 8 + 16 + 16 = 88.
  const Case cases[] = {
      {"two offsets", 2, false, false, 72},
      {"two offsets with times", 2, false, true, 88},
      {"equal length, no blocks", 0, true, false, 48},
      {"equal length with times", 3, true, true, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file already holds 64 bytes, a multiple of 8, so the list lands at 64 with no padding
    // and every field place below is fixed.
    MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
    Dl4Block list;
    for (size_t i = 0; i < c.blocks; ++i) {
      list.DataBlocks().push_back(DtWith(CountingBytes(100, static_cast<uint8_t>(i))));
      list.Offset(i, 100 * i);
      if (c.times) {
        list.Time(i, 1000 + i);
      }
    }
    if (c.equal) {
      list.EqualLength(100);
    }
    EXPECT_EQ(list.Write(file), c.length);
    EXPECT_EQ(list.BlockLength(), c.length);
    EXPECT_EQ(list.Index(), 64);

    const auto& bytes = file.Bytes();
    EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##DL");
    EXPECT_EQ(GetLe(bytes, 72, 8), c.length);
    // The link count sits at 80. The next-list link follows at 88, and block i's link at 96 + 8 *
    // i.
    EXPECT_EQ(GetLe(bytes, 80, 8), c.blocks + 1);
    EXPECT_EQ(GetLe(bytes, 88, 8), 0U);  // next list
    const size_t data = 96 + 8 * c.blocks;
    for (size_t i = 0; i < c.blocks; ++i) {
      EXPECT_EQ(static_cast<int64_t>(GetLe(bytes, 96 + 8 * i, 8)), list.DataBlocks()[i]->Index());
    }
    EXPECT_EQ(bytes[data], (c.equal ? Flag::EqualLength : 0) | (c.times ? Flag::TimeValues : 0));
    EXPECT_EQ(GetLe(bytes, data + 1, 3), 0U);
    EXPECT_EQ(GetLe(bytes, data + 4, 4), c.blocks);
    size_t at = data + 8;
    if (c.equal) {
      EXPECT_EQ(GetLe(bytes, at, 8), 100U);
      at += 8;
    } else {
      for (size_t i = 0; i < c.blocks; ++i, at += 8) {
        EXPECT_EQ(GetLe(bytes, at, 8), 100 * i);
      }
    }
    for (size_t i = 0; c.times && i < c.blocks; ++i, at += 8) {
      EXPECT_EQ(GetLe(bytes, at, 8), 1000 + i);
    }
    EXPECT_EQ(at, 64 + c.length);

    auto read = ReadDl(file, 64);
    EXPECT_EQ(read->NofBlocks(), c.blocks);
    // An equal-length list reads back with no offsets even though offsets were set before writing,
    // since only the common length is written.
    EXPECT_EQ(read->Offsets(), c.equal ? std::vector<uint64_t>{} : list.Offsets());
    EXPECT_EQ(read->EqualLength(), c.equal ? 100U : 0U);
    ASSERT_EQ(read->DataBlocks().size(), c.blocks);
    for (size_t i = 0; i < c.blocks; ++i) {
      // The list reads back generic block pointers. Each is cast to DataBlock to reach ReadData,
      // which loads that block's bytes from its linked position.
      auto* block = dynamic_cast<DataBlock*>(read->DataBlocks()[i].get());
      block->ReadData(file);
      EXPECT_EQ(block->Data(), CountingBytes(100, static_cast<uint8_t>(i)));
    }
  }
}

TEST(Dl4Block, FlagAccessors) {
  Dl4Block list;
  // Setting the length back to 0 still leaves the EqualLength flag set, as Flags shows next.
  list.EqualLength(8);
  list.EqualLength(0);
  EXPECT_EQ(list.Flags(), Flag::EqualLength);
  // Setting offset 5 zero-fills offsets 0 to 4 and clears the EqualLength flag.
  list.Offset(5, 42);
  EXPECT_EQ(list.Offsets(), (std::vector<uint64_t>{0, 0, 0, 0, 0, 42}));
  EXPECT_EQ(list.Flags(), 0);
  // Reading past the stored offsets yields 0 rather than failing.
  EXPECT_EQ(list.Offset(6), 0U);
  list.Angle(1, 3);
  list.Distance(0, 4);
  EXPECT_EQ(list.Flags(), Flag::AngleValues | Flag::DistanceValues);
  EXPECT_EQ(list.Angle(0), 0U);
  EXPECT_EQ(list.Angle(1), 3U);
  EXPECT_EQ(list.Distance(0), 4U);
}

TEST(Dl4Block, SecondWriteFillsOnlyNewBlocks) {
  MemoryStreamBuf file(std::vector<uint8_t>(8, 0));
  Dl4Block list;
  list.DataBlocks().push_back(DtWith(CountingBytes(3, 1)));
  // For the null slot, the first Write stores 0 as link 2 but still reserves that link, so the
  // block added later fits without growing the list.
  list.DataBlocks().push_back(nullptr);  // a slot filled later
  list.Offset(0, 0);
  list.Offset(1, 3);
  EXPECT_EQ(list.Write(file), 72U);
  EXPECT_EQ(list.Link(2), 0);

  list.DataBlocks()[1] = DtWith(CountingBytes(4, 7));
  // Only bytes from the second Write are counted.
  file.ResetWriteCount();
  EXPECT_EQ(list.Write(file), 72U);
  // Alignment, the new block (header and data) and its link, nothing else.
  EXPECT_EQ(file.WriteCount(), 5U + 24 + 4 + 8);
  EXPECT_EQ(list.Link(2), list.DataBlocks()[1]->Index());

  auto read = ReadDl(file, list.Index());
  ASSERT_EQ(read->DataBlocks().size(), 2U);
  EXPECT_EQ(read->DataSize(), 7U);

  // The list has no link for a block beyond its slots.
  list.DataBlocks().push_back(DtWith(CountingBytes(1)));
  // A third block would need link 3, but the written list holds only three links, so Write throws
  // instead of growing the list.
  EXPECT_THROW(list.Write(file), std::runtime_error);
}

TEST(Dl4Block, BlocksWrittenBeforeJoiningAreLinked) {
  MemoryStreamBuf file(std::vector<uint8_t>(8, 0));
  // This block is written before the list exists. The list must link the position the block
  // already has rather than write it again.
  auto early = DtWith(CountingBytes(6, 5));
  early->Write(file);
  const int64_t position = early->Index();
  Dl4Block list;
  list.DataBlocks().push_back(std::move(early));
  list.DataBlocks().push_back(DtWith(CountingBytes(2)));
  list.Offset(1, 6);
  list.Write(file);
  EXPECT_EQ(list.Link(1), position);
  auto read = ReadDl(file, list.Index());
  ASSERT_EQ(read->DataBlocks().size(), 2U);
  EXPECT_EQ(read->DataBlocks()[0]->Index(), position);
}

}  // namespace
