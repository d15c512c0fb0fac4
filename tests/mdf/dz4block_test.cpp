/*
 * Tests the DZ block, which stores another block's data as a zlib stream made by deflate alone or
 * by transposition and deflate. It covers the field layout after writing, reading back, inflating
 * into a buffer or a stream, reusing memory, failing on damaged blocks, use inside a data list,
 * and the property listing. RoundTrip writes one block into a small in-memory file and reads a
 * second block from those bytes. AppendDz builds blocks field by field so a test can store values
 * a writer would not. Every damaged block must raise std::runtime_error rather than yield zeros.
 */
#include "dz4block.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/zlibutil.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::ZipType;
using mdf::detail::Dz4Block;
using test_support::AppendBlock;
using test_support::CountingBytes;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::PutLe;

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  // A fixed seed keeps the bytes repeatable. Mersenne twister output cut to bytes is close to
  // incompressible.
  std::mt19937 engine(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(engine());
  }
  return bytes;
}

/// Writes a block holding data compressed by type and parameter and reads it
/// back from the bytes written.
struct RoundTrip {
  // The file starts at 21 bytes, so the block is padded by 3 bytes to 24, the next multiple of 8.
  MemoryStreamBuf file{std::vector<uint8_t>(21, 0)};
  Dz4Block written;
  Dz4Block read;

  RoundTrip(const std::vector<uint8_t>& data, ZipType type, uint32_t parameter,
            const std::string& orig = "DT") {
    written.OrigBlockType(orig);
    written.Type(type);
    written.Parameter(parameter);
    // Data compresses at once and reports success, so the block knows its compressed size before
    // Write.
    EXPECT_TRUE(written.Data(data));
    written.Write(file);
    file.pubseekpos(written.Index());
    read.Read(file);
  }
};

/// A "##DZ" block built from raw fields.
int64_t AppendDz(std::vector<uint8_t>& file, const std::string& orig, uint8_t type,
                 uint32_t parameter, uint64_t orig_size, const std::vector<uint8_t>& stream) {
  // The fields follow the 24-byte header: 2 characters of original type, the zip type byte, a
  // reserved byte, a 4-byte parameter, an 8-byte original size and an 8-byte compressed size. That
  // makes 48 bytes before the stream.
  std::vector<uint8_t> fields(orig.begin(), orig.end());
  fields.push_back(type);
  fields.push_back(0);
  PutLe(fields, parameter, 4);
  PutLe(fields, orig_size, 8);
  PutLe(fields, stream.size(), 8);
  fields.insert(fields.end(), stream.begin(), stream.end());
  // A DZ block has no links, so the link list is empty.
  return AppendBlock(file, "##DZ", {}, fields);
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(mdf::Deflate(data, out));
  return out;
}

TEST(Dz4Block, RoundTripsThroughTheFileLayout) {
  struct Case {
    std::vector<uint8_t> data;
    ZipType type;
    uint32_t parameter;
    ZipType stored_type;
    uint32_t stored_parameter;
  };
  // Plain deflate stores parameter 0 whatever was given. Transposition with parameter 0 is stored
  // as plain deflate, and the unknown type 5 becomes deflate with parameter 0.
  const Case cases[] = {
      {CountingBytes(16), ZipType::TranspositionDeflate, 4, ZipType::TranspositionDeflate, 4},
      {CountingBytes(1001), ZipType::TranspositionDeflate, 7, ZipType::TranspositionDeflate, 7},
      {CountingBytes(1000), ZipType::Deflate, 3, ZipType::Deflate, 0},
      {CountingBytes(1000), ZipType::TranspositionDeflate, 0, ZipType::Deflate, 0},
      {CountingBytes(1000), static_cast<ZipType>(5), 9, ZipType::Deflate, 0},
      // Incompressible data still fits into one complete stream.
      {RandomBytes(4'000'000, 1), ZipType::Deflate, 0, ZipType::Deflate, 0},
      {RandomBytes(100'000, 2), ZipType::TranspositionDeflate, 8, ZipType::TranspositionDeflate, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    RoundTrip trip(c.data, c.type, c.parameter);
    EXPECT_EQ(trip.written.Type(), c.stored_type);
    EXPECT_EQ(trip.written.Parameter(), c.stored_parameter);

    const auto& bytes = trip.file.Bytes();
    const auto at = static_cast<size_t>(trip.written.Index());
    const uint64_t compressed = trip.written.CompressedSize();
    EXPECT_EQ(at, 24U);
    EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 28), "##DZ");
    // The block length is the 48 bytes of header and fields plus the compressed stream.
    EXPECT_EQ(GetLe(bytes, at + 8, 8), 48 + compressed);
    EXPECT_EQ(GetLe(bytes, at + 16, 8), 0U);
    EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 50), "DT");
    EXPECT_EQ(bytes[at + 26], static_cast<uint8_t>(c.stored_type));
    EXPECT_EQ(bytes[at + 27], 0);
    EXPECT_EQ(GetLe(bytes, at + 28, 4), c.stored_parameter);
    EXPECT_EQ(GetLe(bytes, at + 32, 8), c.data.size());
    EXPECT_EQ(GetLe(bytes, at + 40, 8), compressed);
    EXPECT_EQ(bytes.size(), at + 48 + compressed);
    // 0x78 is the usual first byte of a zlib header for deflate with the default window.
    EXPECT_EQ(bytes[at + 48], 0x78);  // a zlib stream

    EXPECT_EQ(trip.read.DataSize(), c.data.size());
    EXPECT_EQ(trip.read.DataPosition(), static_cast<int64_t>(at + 48));
    // Three guard bytes come first. The copy starts at index 3 and must advance index to exactly
    // the buffer end.
    std::vector<uint8_t> buffer(c.data.size() + 3, 0xEE);
    uint64_t index = 3;
    EXPECT_EQ(trip.read.CopyDataToBuffer(trip.file, buffer, index), c.data.size());
    EXPECT_EQ(index, buffer.size());
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), buffer.begin() + 3));

    MemoryStreamBuf to;
    EXPECT_EQ(trip.read.CopyDataToFile(trip.file, to), c.data.size());
    EXPECT_EQ(to.Bytes(), c.data);
  }
}

TEST(Dz4Block, EmptyDataIsAnEmptyBlock) {
  RoundTrip trip({}, ZipType::TranspositionDeflate, 4);
  // Empty data writes only header and fields, 24 + 24 = 48 bytes, after the file's first 24.
  EXPECT_EQ(trip.written.BlockLength(), 48U);
  EXPECT_EQ(trip.file.Bytes().size(), 24U + 48);
  EXPECT_EQ(trip.read.DataSize(), 0U);
  std::vector<uint8_t> buffer;
  uint64_t index = 0;
  EXPECT_EQ(trip.read.CopyDataToBuffer(trip.file, buffer, index), 0U);
  MemoryStreamBuf to;
  EXPECT_EQ(trip.read.CopyDataToFile(trip.file, to), 0U);
}

TEST(Dz4Block, WrittenOnceAndLoadsItsCompressedBytes) {
  const auto data = CountingBytes(3000);
  RoundTrip trip(data, ZipType::Deflate, 0);
  trip.file.ResetWriteCount();
  // A second Write returns the length without writing a byte.
  EXPECT_EQ(trip.written.Write(trip.file), trip.written.BlockLength());
  EXPECT_EQ(trip.file.WriteCount(), 0U);

  // Loaded data is the stored stream, as the block holds it in memory.
  EXPECT_EQ(trip.read.ReadData(trip.file), trip.written.CompressedSize());
  EXPECT_EQ(trip.read.Data(), trip.written.Data());
  std::vector<uint8_t> inflated(data.size());
  EXPECT_TRUE(mdf::Inflate(trip.read.Data(), inflated));
  EXPECT_EQ(inflated, data);
}

// A writer hands the memory of a block it wrote to the next block: the stream
// is deflated into it, with no new memory, and holds only the new data,
// whatever the memory held before.
TEST(Dz4Block, DeflatesIntoTheMemoryOfAnEarlierBlock) {
  Dz4Block first;
  ASSERT_TRUE(first.Data(RandomBytes(50'000, 1)));
  // TakeData moves the compressed buffer out and leaves the block's data empty. The buffer's
  // capacity is what the second block reuses.
  std::vector<uint8_t> space = first.TakeData();
  EXPECT_TRUE(first.Data().empty());
  ASSERT_GT(space.capacity(), 0U);
  const uint8_t* memory = space.data();

  const auto data = CountingBytes(40'000);
  Dz4Block second;
  // The equal pointer shows the stream went into the handed-over memory without reallocation. The
  // comparison with a fresh Deflated shows nothing of the first block's 50 000 bytes remains.
  ASSERT_TRUE(second.Data(data, std::move(space)));
  EXPECT_EQ(second.Data().data(), memory);
  EXPECT_EQ(second.Data(), Deflated(data));
  std::vector<uint8_t> inflated(data.size());
  EXPECT_TRUE(mdf::Inflate(second.Data(), inflated));
  EXPECT_EQ(inflated, data);
}

TEST(Dz4Block, BufferCopyNeedsRoom) {
  RoundTrip trip(CountingBytes(100), ZipType::Deflate, 0);
  // Starting at index 10, 100 bytes need 110 places, one more than the buffer's 109.
  std::vector<uint8_t> buffer(109, 0xEE);
  uint64_t index = 10;
  try {
    trip.read.CopyDataToBuffer(trip.file, buffer, index);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Buffer overflow detected.");
  }
  // Neither the index nor the buffer changes on failure, so the room check comes before any byte
  // is copied.
  EXPECT_EQ(index, 10U);
  EXPECT_EQ(buffer, std::vector<uint8_t>(109, 0xEE));
}

TEST(Dz4Block, DamagedBlocksAreErrorsNeverZeros) {
  const auto data = CountingBytes(500);
  const auto stream = Deflated(data);
  auto corrupt = stream;
  // Flipping every bit of the middle byte damages the stream.
  corrupt[stream.size() / 2] ^= 0xFF;
  struct Case {
    const char* name;
    uint8_t type;
    uint64_t orig_size;
    std::vector<uint8_t> stream;
    const char* reason = "";  // what the error says of the block at 0x8
  };
  // Sizes 501 and 499 are stated for a stream that inflates to 500 bytes. The cut stream lacks its
  // last 8 bytes, three bytes trail a complete stream, and 2^40 stands as an absurd original size.
  const Case cases[] = {
      {"unknown zip type", 3, 500, stream,
       "Unknown zip type in DZ block. Zip Type: 3: the DZ block at 0x8 holds data zipped neither "
       "by deflate (0) nor by transposition and deflate (1)"},
      {"corrupt stream", 0, 500, corrupt},
      {"corrupt transposed stream", 1, 500, corrupt},
      {"stream shorter than announced", 0, 501, stream},
      {"transposed shorter than announced", 1, 501, stream},
      {"stream longer than announced", 0, 499, stream},
      {"transposed longer than announced", 1, 499, stream},
      {"cut stream", 0, 500, std::vector<uint8_t>(stream.begin(), stream.end() - 8)},
      {"bytes behind the stream", 0, 500,
       [&] {
         auto longer = stream;
         longer.insert(longer.end(), {1, 2, 3});
         return longer;
       }()},
      {"data without a stream", 0, 500, {}},
      {"absurd length", 1, uint64_t{1} << 40, stream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(8, 0);
    const int64_t position = AppendDz(bytes, "DT", c.type, 4, c.orig_size, c.stream);
    MemoryStreamBuf file(bytes);
    Dz4Block block;
    file.pubseekpos(position);
    block.Read(file);

    // A buffer is only built for small stated sizes, so the 2^40 case never allocates that much
    // memory.
    if (c.orig_size < 1000) {
      std::vector<uint8_t> buffer(c.orig_size, 0xEE);
      uint64_t index = 0;
      EXPECT_THROW(block.CopyDataToBuffer(file, buffer, index), std::runtime_error);
      EXPECT_EQ(index, 0U);
      EXPECT_EQ(buffer, std::vector<uint8_t>(c.orig_size, 0xEE));
    }
    MemoryStreamBuf to;
    try {
      block.CopyDataToFile(file, to);
      ADD_FAILURE() << "copied without error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    // For non-zero zip types, including the unknown 3, the destination must receive nothing before
    // the error. For zip type 0 this is not checked.
    if (c.type != 0) {
      EXPECT_EQ(to.WriteCount(), 0U);
    }
  }
}

TEST(Dz4Block, CompressedLengthMustLieInsideTheBlock) {
  std::vector<uint8_t> bytes(8, 0);
  const auto stream = Deflated(CountingBytes(100));
  const int64_t position = AppendDz(bytes, "DT", 0, 0, 100, stream);
  // Claim one byte more than the block holds.
  const size_t field = static_cast<size_t>(position) + 40;
  bytes[field] = static_cast<uint8_t>(stream.size() + 1);
  MemoryStreamBuf file(bytes);
  Dz4Block block;
  file.pubseekpos(position);
  try {
    block.Read(file);
    ADD_FAILURE() << "read without error";
  } catch (const std::runtime_error& error) {
    // The message states the block length, 48 + stream size, and the room behind the fields, which
    // is that length minus 48.
    const std::string length = std::to_string(48 + stream.size());
    EXPECT_EQ(std::string(error.what()),
              "Invalid compressed length in DZ block: the DZ block at 0x8 of length " + length +
                  " claims " + std::to_string(stream.size() + 1) +
                  " compressed bytes, more than the " + std::to_string(stream.size()) +
                  " behind its 48 bytes of fields");
  }
}

TEST(Dz4Block, ReductionDataMarksTheOwningList) {
  // Owner is a list that reads its header and loads every link as a data block, enough to take the
  // DZ block as its child.
  class Owner : public mdf::detail::DataListBlock {
   public:
    uint64_t Read(std::streambuf& buffer) override {
      const uint64_t bytes = ReadHeader4(buffer);
      ReadLinkList(buffer, 0, static_cast<uint32_t>(link_list_.size()));
      return bytes;
    }
  };
  for (const char* orig : {"RD", "DT"}) {
    std::vector<uint8_t> bytes(8, 0);
    const int64_t dz = AppendDz(bytes, orig, 0, 0, 100, Deflated(CountingBytes(100)));
    // The owner's single link points at the DZ block.
    const int64_t owner_position = AppendBlock(bytes, "##OW", {dz}, {});
    MemoryStreamBuf file(bytes);
    Owner owner;
    file.pubseekpos(owner_position);
    owner.Read(file);
    ASSERT_EQ(owner.DataBlocks().size(), 1U);
    // An original type of "RD" makes the owning list report IsRdBlock; "DT" does not.
    EXPECT_EQ(owner.IsRdBlock(), std::string(orig) == "RD");
    // Through the owner, DataSize reports the inflated 100 bytes, and CopyDataToBuffer inflates
    // them.
    EXPECT_EQ(owner.DataSize(), 100U);
    std::vector<uint8_t> buffer(100);
    uint64_t index = 0;
    owner.CopyDataToBuffer(file, buffer, index);
    EXPECT_EQ(buffer, CountingBytes(100));
  }
}

TEST(Dz4Block, Listing) {
  std::vector<uint8_t> bytes(8, 0);
  // 4 000 000 zero bytes deflate to a short stream, so the listed data size is the compressed
  // length, well below the original.
  const auto data = std::vector<uint8_t>(4'000'000, 0);
  const auto stream = Deflated(data);
  const int64_t position = AppendDz(bytes, "SD", 1, 12, data.size(), stream);
  MemoryStreamBuf file(bytes);
  Dz4Block block;
  file.pubseekpos(position);
  block.Read(file);
  mdf::BlockPropertyList rows;
  block.GetBlockProperty(rows);
  mdf::BlockPropertyList base;
  // The base MdfBlock listing forms the leading rows. The DZ block appends six rows after them, in
  // the order checked below.
  block.MdfBlock::GetBlockProperty(base);
  ASSERT_EQ(rows.size(), base.size() + 6);
  const std::pair<const char*, std::string> expected[] = {
      {"Information", ""},
      {"Original Block Type", "SD"},
      {"Zip Type", "Transposition + ZLIB Deflate"},
      {"Zip Parameter", "12"},
      {"Original Size  [byte]", "4000000"},
      {"Data Size  [byte]", std::to_string(stream.size())},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rows[base.size() + i].Label(), expected[i].first);
    EXPECT_EQ(rows[base.size() + i].Value(), expected[i].second);
    EXPECT_EQ(rows[base.size() + i].Description(), "");
  }
  EXPECT_EQ(rows[base.size()].Type(), mdf::BlockItemType::HeaderItem);
  // Zip type 0 reads as plain deflate, and an unknown value such as 7 reads as "Unknown".
  EXPECT_EQ(mdf::detail::ZipTypeToText(0), "ZLIB Deflate");
  EXPECT_EQ(mdf::detail::ZipTypeToText(7), "Unknown");
}

}  // namespace
