/*
 * Tests for the data-block classes. Byte images built with AppendBlock and AppendDataBlock are
 * read from a MemoryStreamBuf, and an owner derived from DataListBlock turns its links into typed
 * blocks. The tests check how blocks report their id, parent, position and size, and how they
 * load, copy, clear and list their data. Reading happens in two steps: Read takes only the header,
 * and the payload arrives only through ReadData or a copy. Each test depends on that order.
 */
#include "datablock.h"

#include <gtest/gtest.h>

#include <ios>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "datalistblock.h"
#include "di4block.h"
#include "dt4block.h"
#include "dv4block.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "rd4block.h"
#include "ri4block.h"
#include "rv4block.h"
#include "sd4block.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::DataListBlock;
using test_support::AppendBlock;
using test_support::AppendDataBlock;
using test_support::CountingBytes;
using test_support::MemoryStreamBuf;

/// An owner whose links lead to data blocks.
class Owner : public DataListBlock {
 public:
  // Reads the header alone. The links become blocks only through a separate ReadLinkList call, so
  // ReadOwner makes both calls.
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

/// Reads an owner block at position from bytes, then its data links.
std::unique_ptr<Owner> ReadOwner(MemoryStreamBuf& file, int64_t position, uint32_t nof_links) {
  auto owner = std::make_unique<Owner>();
  // Read starts at the stream's current place, so the stream must be put at the owner's header
  // first.
  file.pubseekpos(position);
  owner->Read(file);
  // Walks links 0 up to nof_links. A zero link yields no entry.
  owner->ReadLinkList(file, 0, nof_links);
  return owner;
}

/// Records the size of every write, so that chunking is visible.
class ChunkRecorder : public MemoryStreamBuf {
 public:
  std::vector<std::streamsize> chunks;

 protected:
  // Records each write's size, then passes it to the base class so the bytes still reach the
  // memory buffer and Bytes() can compare them.
  std::streamsize xsputn(const char* src, std::streamsize count) override {
    chunks.push_back(count);
    return MemoryStreamBuf::xsputn(src, count);
  }
};

TEST(DataBlock, EveryPlainTypeIsReadAsItsClassWithDataLeftInTheFile) {
  struct Case {
    const char* id;
    const std::type_info& type;
    size_t size;
  };
  // The sizes differ per kind, and RD has none. A wrong size or position therefore shows for one
  // kind alone, and the owner's total tests the sum.
  const Case cases[] = {
      {"##DT", typeid(mdf::detail::Dt4Block), 10}, {"##SD", typeid(mdf::detail::Sd4Block), 3},
      {"##RD", typeid(mdf::detail::Rd4Block), 0},  {"##DV", typeid(mdf::detail::Dv4Block), 17},
      {"##DI", typeid(mdf::detail::Di4Block), 1},  {"##RV", typeid(mdf::detail::Rv4Block), 8},
      {"##RI", typeid(mdf::detail::Ri4Block), 9},
  };
  std::vector<uint8_t> bytes(64, 0);
  std::vector<int64_t> links;
  std::vector<int64_t> data_positions;
  for (const auto& c : cases) {
    links.push_back(AppendDataBlock(bytes, c.id, CountingBytes(c.size, 7)));
    // Each payload begins 24 bytes after its block's start. DataPosition must report that place,
    // not the block's.
    data_positions.push_back(links.back() + 24);
  }
  // An empty link among them is skipped.
  links.insert(links.begin() + 3, 0);
  // The owner is appended after its data blocks, so each link points backwards into the bytes.
  const int64_t owner_position = AppendBlock(bytes, "##OW", links, {});
  MemoryStreamBuf file(bytes);
  auto owner = ReadOwner(file, owner_position, static_cast<uint32_t>(links.size()));

  const auto& list = owner->DataBlocks();
  // There are seven entries for eight links, because the zero link inserted at index 3 produced
  // none.
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.id);
    const auto& made = *list[i];
    ASSERT_EQ(typeid(made), c.type);
    auto* block = dynamic_cast<DataBlock*>(list[i].get());
    EXPECT_EQ(block->BlockId(), c.id);
    EXPECT_EQ(block->Parent(), owner.get());
    EXPECT_EQ(block->DataSize(), c.size);
    EXPECT_EQ(block->DataPosition(), data_positions[i]);
    // Empty before ReadData, since Read loads the header only.
    EXPECT_TRUE(block->Data().empty());
    EXPECT_EQ(block->ReadData(file), c.size);
    EXPECT_EQ(block->Data(), CountingBytes(c.size, 7));
  }
  // The owner's size sums its children: 10 + 3 + 17 + 1 + 8 + 9 = 48.
  EXPECT_EQ(owner->DataSize(), 10U + 3 + 17 + 1 + 8 + 9);
  // ClearData on the owner must reach every child.
  owner->ClearData();
  for (const auto& block : list) {
    EXPECT_TRUE(dynamic_cast<DataBlock*>(block.get())->Data().empty());
  }
}

TEST(DataBlock, CopyDataToBufferNeedsRoomAndNeverWraps) {
  std::vector<uint8_t> bytes(16, 0);
  const int64_t position = AppendDataBlock(bytes, "##RD", CountingBytes(10, 1));
  MemoryStreamBuf file(bytes);
  mdf::detail::Rd4Block block;
  file.pubseekpos(position);
  block.Read(file);

  // With the index at 5, a 15-byte buffer leaves exactly the 10 bytes the block holds.
  std::vector<uint8_t> buffer(15, 0xEE);
  uint64_t index = 5;
  // The index moves by the bytes copied, 5 + 10 = 15. This lets consecutive blocks fill one
  // buffer.
  EXPECT_EQ(block.CopyDataToBuffer(file, buffer, index), 10U);
  EXPECT_EQ(index, 15U);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 5, buffer.end()), CountingBytes(10, 1));

  struct Case {
    size_t buffer_size;
    uint64_t index;
  };
  // Room of 9 against 10 needed, a 9-byte buffer, a start past the end, and a start where 2^64 − 3
  // + 10 wraps to 7, which lies below the buffer size of 15.
  for (const auto& c : {Case{14, 5}, Case{9, 0}, Case{15, 16},
                        Case{15, std::numeric_limits<uint64_t>::max() - 2}}) {
    std::vector<uint8_t> small(c.buffer_size, 0xEE);
    uint64_t at = c.index;
    try {
      block.CopyDataToBuffer(file, small, at);
      ADD_FAILURE() << "no error for buffer " << c.buffer_size << " at " << c.index;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Buffer overflow detected.");
    }
    // On refusal the index and buffer stay as they were, so no byte was written before the check.
    EXPECT_EQ(at, c.index);
    EXPECT_EQ(small, std::vector<uint8_t>(c.buffer_size, 0xEE));
  }
}

TEST(DataBlock, CopyDataToFileMovesChunksOfTenThousandBytes) {
  std::vector<uint8_t> bytes(8, 0);
  // 25000 bytes gives two full chunks of 10000 and a remainder of 5000.
  const auto data = CountingBytes(25000, 3);
  const int64_t position = AppendDataBlock(bytes, "##DT", data);
  bytes.resize(bytes.size() + 40, 0x55);  // whatever follows is not copied
  MemoryStreamBuf file(bytes);
  mdf::detail::Dt4Block block;
  file.pubseekpos(position);
  block.Read(file);

  ChunkRecorder to;
  EXPECT_EQ(block.CopyDataToFile(file, to), 25000U);
  // The sizes seen by xsputn show the copy splits its writes.
  EXPECT_EQ(to.chunks, (std::vector<std::streamsize>{10000, 10000, 5000}));
  EXPECT_EQ(to.Bytes(), data);

  // A full disk shows as fewer bytes.
  MemoryStreamBuf full;
  // The returned count is what the destination took, not the block's DataSize.
  full.MaxSize(12345);
  EXPECT_EQ(block.CopyDataToFile(file, full), 12345U);
}

TEST(DataBlock, ReadDataAllocatesNoMoreThanTheFileHolds) {
  mdf::detail::Dt4Block unread;
  MemoryStreamBuf empty;
  // No header was read, so DataSize is 0 and ReadData reads nothing.
  EXPECT_EQ(unread.ReadData(empty), 0U);
  EXPECT_TRUE(unread.Data().empty());

  // A length of a terabyte in a file of a hundred bytes.
  std::vector<uint8_t> bytes(8, 0);
  // The stored block length is 10^12, while only 64 bytes follow in the file.
  const int64_t position = AppendBlock(bytes, "##DT", {}, CountingBytes(64), 1'000'000'000'000);
  MemoryStreamBuf file(bytes);
  mdf::detail::Dt4Block block;
  file.pubseekpos(position);
  block.Read(file);
  // DataSize is the block length less the 24-byte header.
  EXPECT_EQ(block.DataSize(), 1'000'000'000'000U - 24);
  block.Data(std::vector<uint8_t>{1, 2, 3});
  // The read fails with ios_base::failure rather than returning a short result.
  EXPECT_THROW(block.ReadData(file), std::ios_base::failure);
  EXPECT_EQ(block.Data(), (std::vector<uint8_t>{1, 2, 3}));  // kept on failure
}

TEST(DataBlock, DataReplacesHeldBytes) {
  mdf::detail::Sd4Block block;
  EXPECT_TRUE(block.Data(std::vector<uint8_t>{4, 5}));
  // Passing the block its own data must leave the bytes intact.
  EXPECT_TRUE(block.Data(block.Data()));
  EXPECT_EQ(block.Data(), (std::vector<uint8_t>{4, 5}));
  block.ClearData();
  EXPECT_TRUE(block.Data().empty());
}

TEST(DataBlock, ListingShowsDataSizeForDtDvDi) {
  std::vector<uint8_t> bytes(8, 0);
  std::vector<int64_t> links;
  for (const char* id : {"##DT", "##DV", "##DI", "##SD", "##RD", "##RV", "##RI"}) {
    links.push_back(AppendDataBlock(bytes, id, CountingBytes(42)));
  }
  const int64_t owner_position = AppendBlock(bytes, "##OW", links, {});
  MemoryStreamBuf file(bytes);
  auto owner = ReadOwner(file, owner_position, 7);
  mdf::BlockPropertyList base;
  // The qualified call gives the base class's rows. They serve as the count that each override
  // adds to.
  owner->DataBlocks()[0]->MdfBlock::GetBlockProperty(base);
  for (size_t i = 0; i < owner->DataBlocks().size(); ++i) {
    mdf::BlockPropertyList rows;
    owner->DataBlocks()[i]->GetBlockProperty(rows);
    // Indices 0 to 2 are DT, DV and DI, in the order appended. Only these add the two rows.
    if (i < 3) {
      ASSERT_EQ(rows.size(), base.size() + 2) << i;
      EXPECT_EQ(rows[base.size()].Label(), "Information");
      EXPECT_EQ(rows[base.size()].Type(), mdf::BlockItemType::HeaderItem);
      EXPECT_EQ(rows[base.size() + 1].Label(), "Data Size [byte]");
      EXPECT_EQ(rows[base.size() + 1].Value(), "42");
      EXPECT_EQ(rows[base.size() + 1].Description(), "");
    } else {
      EXPECT_EQ(rows.size(), base.size()) << i;
    }
  }
}

}  // namespace
