/*
 * Unit tests for the MDF block helpers: stream positioning, fixed-width text, raw bytes, numbers
 * in both byte orders, MDF 3 and MDF 4 header reads and writes, link checks against the file size,
 * in-place patching of links and sizes, and guarded file opening. Each test builds a byte image
 * with Text, Concat and Le64 and loads it into a MemoryStreamBuf. It seeks to the block's offset,
 * calls a read or write, and compares fields or bytes. TestBlock exposes the protected fields so a
 * test can set id, links, byte order, length and size directly. ExpectMessage checks that an
 * expected error text appears in the thrown message.
 */
#include "mdfblock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "filereadstate.h"
#include "mdf/mdflogstream.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::MdfBlock;
using test_support::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

/// A block whose fields tests set directly.
class TestBlock : public MdfBlock {
 public:
  // The byte order follows the Numbers test: 0 writes and reads little-endian, 1 big-endian. An
  // empty id makes a header read fill BlockId from the stream.
  explicit TestBlock(const std::string& id = "##TS", std::vector<int64_t> links = {},
                     uint16_t byte_order = 0) {
    block_id_ = id;
    link_list_ = std::move(links);
    byte_order_ = byte_order;
  }
  // Read parses only an MDF 4 header, so the round trip in HeaderWrite works for a "##" block
  // only.
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
  // Length sets the 64-bit MDF 4 block length, while Size sets the 16-bit MDF 3 size that Write
  // emits for a non-"##" id.
  void Length(uint64_t length) { block_length_ = length; }
  void Size(uint16_t size) { block_size_ = size; }
  void Position(int64_t position) { file_position_ = position; }
};

/// A stream buffer that cannot seek, as a pipe.
class NoSeekBuf : public std::streambuf {};

// A string built from a literal ends at its first NUL, so Text("##DG\0\0") yields only the four
// bytes "##DG"; no terminator is added.
Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Least significant byte first, so Le64(28) gives 0x1C followed by seven zero bytes.
Bytes Le64(uint64_t value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return bytes;
}

// The check passes when the message appears anywhere in what(), so an empty message accepts any
// std::exception; exceptions of other types escape and fail the test.
template <typename F>
void ExpectMessage(F&& func, const std::string& message) {
  try {
    func();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
  }
}

// On a 20-byte buffer, GetLastFilePosition leaves the place at the end. StepFilePosition returns
// the step taken, 3, moving the place from 5 to 8. BytesLeft reports 20 - 8 = 12 without moving.
TEST(StreamPosition, MovesAndFailures) {
  MemoryStreamBuf buffer(Bytes(20, 0xAA));
  EXPECT_EQ(mdf::detail::GetLastFilePosition(buffer), 20);
  EXPECT_EQ(mdf::detail::GetFilePosition(buffer), 20);
  EXPECT_EQ(mdf::detail::SetFilePosition(buffer, 5), 5);
  EXPECT_EQ(mdf::detail::StepFilePosition(buffer, 3), 3U);
  EXPECT_EQ(mdf::detail::GetFilePosition(buffer), 8);
  EXPECT_EQ(mdf::detail::BytesLeft(buffer), 12U);
  EXPECT_EQ(mdf::detail::GetFilePosition(buffer), 8);
  EXPECT_EQ(mdf::detail::SetFirstFilePosition(buffer), 0);

  // A plain std::streambuf returns -1 from its default seekoff and seekpos, so every helper here
  // must turn that into a thrown std::ios_base::failure.
  NoSeekBuf pipe;
  ExpectMessage([&] { mdf::detail::GetFilePosition(pipe); }, "Failed to get a stream position");
  ExpectMessage([&] { mdf::detail::GetLastFilePosition(pipe); },
                "Failed to get last stream position");
  ExpectMessage([&] { mdf::detail::SetFilePosition(pipe, 4); }, "Failed to set a stream position");
  ExpectMessage([&] { mdf::detail::SetFirstFilePosition(pipe); },
                "Failed to set first stream position");
  ExpectMessage([&] { mdf::detail::StepFilePosition(pipe, 1); }, "Failed to set a stream position");
  TestBlock block;
  ExpectMessage([&] { block.SetLastFilePosition(pipe); }, "Failed to set last file position");
  EXPECT_THROW(mdf::detail::GetFilePosition(pipe), std::ios_base::failure);
}

// WriteStr always writes exactly size bytes and returns size. It pads short text with zeros, cuts
// long text, and writes nothing for size 0.
TEST(FixedText, WriteCutsAndFills) {
  struct Case {
    std::string text;
    uint64_t size;
    Bytes bytes;
  };
  const Case cases[] = {
      {"MdfWrite", 8, Text("MdfWrite")},
      {"4.20", 8, Concat({Text("4.20"), Bytes(4, 0)})},
      {"0123456789", 8, Text("01234567")},
      {"", 3, Bytes(3, 0)},
      {"abc", 0, {}},
  };
  for (const auto& c : cases) {
    MemoryStreamBuf buffer;
    EXPECT_EQ(mdf::detail::WriteStr(buffer, c.text, c.size), c.size);
    EXPECT_EQ(buffer.Bytes(), c.bytes) << c.text;
  }
}

// ReadStr always consumes size bytes and replaces the old value. It drops spaces at both ends and
// stops the text at the first NUL, so "  ab\0xyz" reads as "ab".
TEST(FixedText, ReadCutsTrimsAndSteps) {
  struct Case {
    Bytes bytes;
    uint64_t size;
    std::string text;
  };
  const Case cases[] = {
      {Text("MDF     "), 8, "MDF"},
      {Concat({Text("4.20"), Bytes(4, 0)}), 8, "4.20"},
      {Concat({Text("  ab"), Bytes{0}, Text("xyz")}), 8, "ab"},
      {Concat({Bytes{0}, Text("garbage")}), 8, ""},
      {Text("\xE9t\xE9"), 3, "\xE9t\xE9"},
      {Text("abc"), 0, ""},
  };
  for (const auto& c : cases) {
    auto bytes = c.bytes;
    // The extra '!' after each image shows that the read stops at size rather than at the end of
    // the stream.
    bytes.push_back('!');
    MemoryStreamBuf buffer(bytes);
    std::string text = "old";
    EXPECT_EQ(mdf::detail::ReadStr(buffer, text, c.size), c.size);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(buffer.Position(), c.size);
  }
}

TEST(FixedText, ReadStopsAtEndOfStream) {
  // The end of the stream is an error, not a run of 0xFF bytes.
  MemoryStreamBuf buffer(Text("abc"));
  std::string text;
  ExpectMessage([&] { mdf::detail::ReadStr(buffer, text, 8); }, "End of stream reached (EOF).");
  MemoryStreamBuf huge(Text("abc"));
  // A length of 2^50 must fail as a stream failure rather than by trying to read that much.
  EXPECT_THROW(mdf::detail::ReadStr(huge, text, uint64_t{1} << 50), std::ios_base::failure);
}

TEST(FixedText, BlockType) {
  for (const auto& [bytes, type] : std::vector<std::pair<std::string, std::string>>{
           {"##DG", "DG"}, {"CG\x10\x00", "CG"}, {"##DT", "DT"}, {"DT\x00\x00", "DT"}}) {
    MemoryStreamBuf buffer(Text(bytes));
    EXPECT_EQ(mdf::detail::ReadBlockType(buffer), type);
  }
  // An id that starts with "##" takes four bytes and returns the last two; any other id takes two
  // bytes.
  MemoryStreamBuf mdf4(Text("##DG"));
  mdf::detail::ReadBlockType(mdf4);
  EXPECT_EQ(mdf4.Position(), 4U);
  MemoryStreamBuf mdf3(Text("CG12"));
  mdf::detail::ReadBlockType(mdf3);
  EXPECT_EQ(mdf3.Position(), 2U);
}

TEST(RawBytes, WriteReadAndLimits) {
  MemoryStreamBuf buffer;
  EXPECT_EQ(mdf::detail::WriteByte(buffer, {1, 2, 3}), 3U);
  // WriteBytes writes the given count of zero bytes, so the buffer holds 3 + 5000 bytes and its
  // last byte is 0.
  EXPECT_EQ(mdf::detail::WriteBytes(buffer, 5000), 5000U);
  EXPECT_EQ(mdf::detail::WriteByte(buffer, {}), 0U);
  ASSERT_EQ(buffer.Bytes().size(), 5003U);
  EXPECT_EQ(buffer.Bytes()[5002], 0);

  buffer.pubseekpos(0);
  Bytes dest{9, 9};
  // A count of zero empties dest; otherwise dest is resized to exactly the count read.
  EXPECT_EQ(mdf::detail::ReadByte(buffer, dest, 0), 0U);
  EXPECT_TRUE(dest.empty());
  EXPECT_EQ(mdf::detail::ReadByte(buffer, dest, 4), 4U);
  EXPECT_EQ(dest, (Bytes{1, 2, 3, 0}));

  // A size read from a damaged file must fail before it allocates.
  ExpectMessage([&] { mdf::detail::ReadByte(buffer, dest, uint64_t{1} << 60); },
                "End of stream reached (EOF).");
  // From place 4 only 4999 bytes remain, so 5000 fails while 4999 from the same place succeeds.
  ExpectMessage([&] { mdf::detail::ReadByte(buffer, dest, 5000); }, "End of stream reached (EOF).");
  buffer.pubseekpos(4);
  EXPECT_EQ(mdf::detail::ReadByte(buffer, dest, 4999), 4999U);

  // With the buffer capped at 2 bytes, WriteByte and WriteStr report the same short write with
  // different messages.
  MemoryStreamBuf full;
  full.MaxSize(2);
  ExpectMessage([&] { mdf::detail::WriteByte(full, {1, 2, 3}); }, "End of stream reached (EOF).");
  MemoryStreamBuf full_text;
  full_text.MaxSize(2);
  ExpectMessage([&] { mdf::detail::WriteStr(full_text, "abc", 3); },
                "Invalid number of bytes written");

  // Two uppercase hex digits per byte, no separators; an empty array gives an empty string.
  EXPECT_EQ(mdf::detail::ByteArrayToHexString({0x00, 0xAB, 0x7F, 0xFF}), "00AB7FFF");
  EXPECT_EQ(mdf::detail::ByteArrayToHexString({}), "");
}

TEST(Numbers, BothByteOrders) {
  // Same value types written through both orders, so each pair of byte lists mirrors the other
  // type by type.
  TestBlock little("HD", {}, 0);
  TestBlock big("HD", {}, 1);
  MemoryStreamBuf le;
  MemoryStreamBuf be;
  little.WriteNumber(le, uint16_t{0x0102});
  big.WriteNumber(be, uint16_t{0x0102});
  little.WriteNumber(le, int32_t{-2});
  big.WriteNumber(be, int32_t{-2});
  little.WriteNumber(le, uint64_t{0x0102030405060708});
  big.WriteNumber(be, uint64_t{0x0102030405060708});
  little.WriteNumber(le, 1.0);
  big.WriteNumber(be, 1.0);
  little.WriteNumber(le, uint8_t{0xAB});
  big.WriteNumber(be, uint8_t{0xAB});
  little.WriteBool(le, true);
  big.WriteBool(be, true);
  // The int32 -2 is FE FF FF FF, the double 1.0 puts 0x3F, 0xF0 in its two high bytes, and a uint8
  // is one byte in either order. WriteBool writes a 16-bit 1.
  EXPECT_EQ(le.Bytes(),
            (Bytes{0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7,    6,    5,    4,    3,   2,
                   1,    0,    0,    0,    0,    0,    0, 0xF0, 0x3F, 0xAB, 0x01, 0x00}));
  EXPECT_EQ(be.Bytes(), (Bytes{0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4,    5,    6,   7,
                               8,    0x3F, 0xF0, 0,    0,    0,    0, 0, 0, 0xAB, 0x00, 0x01}));

  // Each buffer is rewound and read with the block that wrote it. The six reads consume all 25
  // bytes, so the next read in either order must fail.
  for (auto* pair : {&le, &be}) {
    const TestBlock& block = pair == &le ? little : big;
    pair->pubseekpos(0);
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    double real = 0;
    uint8_t u8 = 0;
    bool flag = false;
    EXPECT_EQ(block.ReadNumber(*pair, u16), 2U);
    EXPECT_EQ(block.ReadNumber(*pair, i32), 4U);
    EXPECT_EQ(block.ReadNumber(*pair, u64), 8U);
    EXPECT_EQ(block.ReadNumber(*pair, real), 8U);
    EXPECT_EQ(block.ReadNumber(*pair, u8), 1U);
    EXPECT_EQ(block.ReadBool(*pair, flag), 2U);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708U);
    EXPECT_EQ(real, 1.0);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_TRUE(flag);
    ExpectMessage([&] { block.ReadNumber(*pair, u16); }, "Invalid number of bytes read");
    ExpectMessage([&] { block.ReadBool(*pair, flag); }, "Invalid number of bytes read");
  }
  // Read little-endian, 00 02 is 0x0200, and any nonzero value reads as true.
  MemoryStreamBuf any_bool(Bytes{0x00, 0x02});
  bool flag = false;
  little.ReadBool(any_bool, flag);
  EXPECT_TRUE(flag);

  // A uint32 needs 4 bytes but only 3 fit.
  MemoryStreamBuf full;
  full.MaxSize(3);
  ExpectMessage([&] { little.WriteNumber(full, uint32_t{1}); }, "Invalid number of bytes written");
}

TEST(Header3, ReadWithLinksInBothByteOrders) {
  // "CG", size 0x001E, links 0x100 and 0 in big-endian order, then data (and
  // the rest of the file, to 0x100 and beyond).
  MemoryStreamBuf be(
      Concat({Bytes{0xEE, 'C', 'G', 0x00, 0x1E, 0, 0, 1, 0, 0, 0, 0, 0, 0x55}, Bytes(0x100, 0)}));
  // The leading 0xEE puts the block at offset 1, and big-endian order makes 00 1E the size 30 and
  // 00 00 01 00 the first link 0x100. The trailing 0x100 zero bytes make that link lie inside the
  // file.
  TestBlock block("", {}, 1);
  be.pubseekpos(1);
  // ReadHeader3 returns 2 id bytes plus 2 size bytes; ReadLink3List returns 4 bytes per link. For
  // MDF 3, BlockLength equals the 16-bit size.
  EXPECT_EQ(block.ReadHeader3(be), 4U);
  EXPECT_EQ(block.ReadLink3List(be, 2), 8U);
  EXPECT_EQ(block.FilePosition(), 1);
  EXPECT_EQ(block.BlockId(), "CG");
  EXPECT_EQ(block.BlockSize(), 0x1E);
  EXPECT_EQ(block.BlockLength(), 0x1EU);
  EXPECT_EQ(block.Links(), (std::vector<int64_t>{0x100, 0}));
  EXPECT_EQ(block.LinkCount(), 2U);
  EXPECT_FALSE(block.IsMdf4());

  // The default byte order is little-endian, so 10 00 is 16. A list of zero links reads nothing
  // and returns 0.
  MemoryStreamBuf le(Bytes{'T', 'X', 0x10, 0x00});
  TestBlock text;
  text.ReadHeader3(le);
  EXPECT_EQ(text.BlockSize(), 0x10);
  EXPECT_EQ(text.ReadLink3List(le, 0), 0U);
  EXPECT_TRUE(text.Links().empty());

  // Text stops at the first NUL, so only "##HD" is present; an id starting with "##" is refused by
  // the MDF 3 reader.
  MemoryStreamBuf mdf4(Text("##HD\0\0\0\0"));
  TestBlock wrong;
  ExpectMessage([&] { wrong.ReadHeader3(mdf4); },
                "MDF 4 header detected. This is not an MDF 3 file.");
  // Only 2 of the 8 link bytes exist, so the second read comes up short.
  MemoryStreamBuf short_links(Bytes{'C', 'G', 0x10, 0x00, 1, 0});
  TestBlock cut;
  cut.ReadHeader3(short_links);
  ExpectMessage([&] { cut.ReadLink3List(short_links, 2); }, "Invalid number of bytes read");
}

TEST(Header4, ReadLiteralBytes) {
  // MDF 4 header layout: 4-byte id, 4 reserved bytes, 8-byte length, 8-byte link count, then 8
  // bytes per link. With no links the read returns 24 and leaves "abc" unread.
  const Bytes no_links = Concat({Text("##TX"), Bytes(4, 0), Le64(28), Le64(0), Text("abc")});
  MemoryStreamBuf buffer(no_links);
  TestBlock block("");
  EXPECT_EQ(block.ReadHeader4(buffer), 24U);
  EXPECT_EQ(buffer.Position(), 24U);
  EXPECT_EQ(block.BlockId(), "##TX");
  EXPECT_EQ(block.BlockType(), "TX");
  EXPECT_EQ(block.BlockLength(), 28U);
  EXPECT_EQ(block.BlockSize(), 28);
  EXPECT_TRUE(block.Links().empty());
  EXPECT_TRUE(block.IsMdf4());

  // The reserved bytes are 0xFF and still accepted. The block at 8 has length 64 and 2 links, so
  // the read returns 24 + 2 * 8 = 40. Link 0x1A0 lies inside the 0x1D0-byte image.
  const Bytes two_links = Concat({Bytes(8, 0), Text("##DG"), Bytes(4, 0xFF), Le64(64), Le64(2),
                                  Le64(0x1A0), Le64(0), Bytes(0x1A0, 0)});
  MemoryStreamBuf linked(two_links);
  linked.pubseekpos(8);
  EXPECT_EQ(block.ReadHeader4(linked), 40U);
  EXPECT_EQ(block.FilePosition(), 8);
  EXPECT_EQ(block.Links(), (std::vector<int64_t>{0x1A0, 0}));
  EXPECT_EQ(block.Link(0), 0x1A0);
  // An index past the list gives 0, the no-link value, instead of throwing.
  EXPECT_EQ(block.Link(5), 0);
}

// Cases: length 32 leaves (32 - 24) / 8 = 1 link of room, and 24 leaves none. The last two counts
// fit their lengths but not the 56-byte file, and their empty reason accepts any error text.
TEST(Header4, DamagedCountsFailBeforeAllocating) {
  struct Case {
    uint64_t length;
    uint64_t links;
    const char* reason = "";  // what the error says of the block at 0x8
  };
  // More links than the block length holds, a length below the header (a DT
  // block of 23 bytes or of none), and a count that fits the length but not
  // the file.
  for (const auto& c :
       {Case{32, 2, "the DG block at 0x8 of length 32 counts 2 links, more than the 1 it has room"},
        Case{23, 0,
             "the DG block at 0x8 of length 23 counts 0 links, and its header alone takes 24"},
        Case{0, 0, "the DG block at 0x8 of length 0 counts 0 links, and its header alone takes 24"},
        Case{24, 1, "the DG block at 0x8 of length 24 counts 1 link, more than the 0 it has room"},
        Case{~uint64_t{0} - 7, 1U << 30}, Case{24 + 8 * (uint64_t{1} << 40), uint64_t{1} << 40}}) {
    // Eight bytes of padding put the block at 0x8, followed by a 24-byte header and two zero
    // links.
    MemoryStreamBuf buffer(Concat(
        {Bytes(8, 0), Text("##DG"), Bytes(4, 0), Le64(c.length), Le64(c.links), Le64(0), Le64(0)}));
    buffer.pubseekpos(8);
    TestBlock block("");
    ExpectMessage([&] { block.ReadHeader4(buffer); }, c.reason);
  }
  // A block at 0 that counts 2 links but holds only one link's bytes.
  MemoryStreamBuf cut(Concat({Text("##DG"), Bytes(4, 0), Le64(40), Le64(2), Le64(0)}));
  TestBlock block("");
  ExpectMessage([&] { block.ReadHeader4(cut); }, "Invalid number of bytes read");
  // Text ends at the NUL, so the stream stops right after the id, before the reserved bytes.
  MemoryStreamBuf no_reserved(Text("##DG\0\0"));
  ExpectMessage([&] { block.ReadHeader4(no_reserved); }, "Invalid number of bytes read");
}

// A link is a file position, unsigned: 0 is no link, anything else must lie in the file, or the
// block that holds it refuses the file, naming itself, the link and the end of the file. An MDF 3
// link may point at the end itself, where a data section of no records starts.
TEST(HeaderLinks, OnlyPlacesInTheFile) {
  struct Row {
    const char* name;
    bool mdf4;
    // The value is read as unsigned, so a top-bit value counts as past the end, not as negative.
    uint64_t link;  ///< of link 1; the file is 0x60 bytes long
    const char* reason;
  };
  const Row rows[] = {
      {"MDF 4, the last byte", true, 0x5F, ""},
      {"MDF 4, the end", true, 0x60,
       "The DG block at 0x8 links 0x60 (link 1), past the end of "
       "the file at 0x60"},
      {"MDF 4, top bit set", true, 0xFFFFFFFF00000010,
       "The DG block at 0x8 links 0xFFFFFFFF00000010 (link 1), past the end of the file at 0x60"},
      {"MDF 3, the end", false, 0x60, ""},
      {"MDF 3, past the end", false, 0x61,
       "The DG block at 0x8 links 0x61 (link 1), past the end of the file at 0x60"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The MDF 4 image is length 48 = 24 + 2 * 8 with link 0 empty. The MDF 3 image has the
    // little-endian size 12 = 2 + 2 + 8, an empty link 0, then link 1 in 4 little-endian bytes.
    Bytes bytes(8, 0);
    if (row.mdf4) {
      bytes =
          Concat({bytes, Text("##DG"), Bytes(4, 0), Le64(48), Le64(2), Le64(0), Le64(row.link)});
    } else {
      bytes = Concat({bytes, Text("DG"), Bytes{12, 0}, Bytes(4, 0)});
      for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(row.link >> (8 * i)));
      }
    }
    // Padding to 0x60 fixes the end of the file that every link is measured against.
    bytes.resize(0x60, 0);
    MemoryStreamBuf buffer(bytes);
    buffer.pubseekpos(8);
    TestBlock block("");
    try {
      if (row.mdf4) {
        block.ReadHeader4(buffer);
      } else {
        block.ReadHeader3(buffer);
        block.ReadLink3List(buffer, 2);
      }
      // Reaching here means the block was accepted, which only the rows with an empty reason
      // allow.
      EXPECT_STREQ(row.reason, "");
      EXPECT_EQ(block.Link(1), static_cast<int64_t>(row.link));
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string(row.reason));
    }
  }
}

// A block the end of the file cuts, in its header or its links, is told by its place and the end
// of the file; a short read is a stream failure all the same.
TEST(HeaderLinks, ABlockCutByTheEndOfTheFileSaysWhere) {
  // MDF 4 image ends at 8 + 48 = 56 and MDF 3 image at 8 + 12 = 20; each row cuts one of them at
  // size.
  const Bytes mdf4 =
      Concat({Bytes(8, 0), Text("##DG"), Bytes(4, 0), Le64(48), Le64(2), Le64(0), Le64(0)});
  const Bytes mdf3 = Concat({Bytes(8, 0), Text("DG"), Bytes{12, 0}, Bytes(8, 0)});
  struct Row {
    const char* name;
    bool mdf4;
    size_t size;  ///< of the file, which holds the block at 8
    const char* reason;
  };
  // At 10 bytes the id is unfinished, so the message names no block type. At 20 the cut falls in
  // the length (bytes 16 to 24), at 40 in the second link, and for MDF 3 at 11 in the size and at
  // 14 in the links.
  const Row rows[] = {
      {"MDF 4, inside the id", true, 10,
       "The block at 0x8 is cut off by the end of the file at 0xA"},
      {"MDF 4, inside the length", true, 20,
       "The DG block at 0x8 is cut off by the end of the file at 0x14"},
      {"MDF 4, inside the links", true, 40,
       "The DG block at 0x8 is cut off by the end of the file at 0x28"},
      {"MDF 3, inside the size", false, 11,
       "The DG block at 0x8 is cut off by the end of the file at 0xB"},
      {"MDF 3, inside the links", false, 14,
       "The DG block at 0x8 is cut off by the end of the file at 0xE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes& whole = row.mdf4 ? mdf4 : mdf3;
    MemoryStreamBuf buffer(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(row.size)));
    buffer.pubseekpos(8);
    TestBlock block("");
    try {
      if (row.mdf4) {
        block.ReadHeader4(buffer);
      } else {
        block.ReadHeader3(buffer);
        block.ReadLink3List(buffer, 2);
      }
      // Any row that reads without throwing fails here.
      ADD_FAILURE() << "read";
    } catch (const std::ios_base::failure& error) {
      EXPECT_EQ(error.what(), std::string(row.reason));
    }
  }
}

// The read of a file's tree measures the file once; a place past that size is looked at again, as
// a file being written grows.
TEST(HeaderLinks, AFileThatGrewIsMeasuredAgain) {
  // On a 0x40-byte file, 0x3F is the last place held and 0x40 is not.
  MemoryStreamBuf buffer(Bytes(0x40, 0));
  mdf::detail::FileReadState state;
  EXPECT_TRUE(state.HoldsPosition(0x3F, buffer));
  EXPECT_FALSE(state.HoldsPosition(0x40, buffer));
  buffer.pubseekoff(0, std::ios_base::end);
  const Bytes more(0x40, 1);
  buffer.sputn(reinterpret_cast<const char*>(more.data()),
               static_cast<std::streamsize>(more.size()));
  buffer.pubseekpos(0x10);
  // 0x7F lies past the first measure, so the state measures again and finds the appended 0x40
  // bytes.
  EXPECT_TRUE(state.HoldsPosition(0x7F, buffer));
  EXPECT_EQ(state.FileSize(buffer), 0x80U);
  EXPECT_EQ(buffer.Position(), 0x10U);  // measuring keeps the place
  // The unsigned place 0xFFFFFFFF00000010 stays outside even after measuring again.
  EXPECT_FALSE(state.HoldsPosition(0xFFFFFFFF00000010, buffer));
}

TEST(HeaderWrite, AlignmentAndLayouts) {
  MemoryStreamBuf buffer(Bytes(61, 0x11));
  // The block lands after the 61 existing bytes at the next 8-byte boundary, 64, after 3 zero
  // bytes. Write returns the 24-byte header plus 2 * 8 link bytes and stores the given length, 56,
  // as is.
  TestBlock mdf4("##DG", {0x40, 0});
  mdf4.Length(56);
  EXPECT_EQ(mdf4.Write(buffer), 40U);
  EXPECT_EQ(mdf4.FilePosition(), 64);
  EXPECT_EQ(mdf4.LinkCount(), 2U);
  const Bytes expected = Concat({Bytes(61, 0x11), Bytes(3, 0), Text("##DG"), Bytes(4, 0), Le64(56),
                                 Le64(2), Le64(0x40), Le64(0)});
  EXPECT_EQ(buffer.Bytes(), expected);

  // The aligned end is the next block's place.
  EXPECT_EQ(mdf4.SetLastFilePosition(buffer), 104);
  // After one more byte the end is 105, and aligning to 112 pads the file to that size.
  mdf::detail::WriteBytes(buffer, 1);
  EXPECT_EQ(mdf4.SetLastFilePosition(buffer), 112);
  EXPECT_EQ(buffer.Bytes().size(), 112U);

  MemoryStreamBuf mdf3_buffer(Bytes(61, 0x11));
  // A big-endian MDF 3 block is written at 61 with no padding and returns 2 + 2 + 2 * 4 = 12. Each
  // link keeps only its low 4 bytes, so 0x1'0000'0005 appears as 00 00 00 05.
  TestBlock mdf3("CG", {0x1234, 0x1'0000'0005}, 1);
  mdf3.Size(30);
  EXPECT_EQ(mdf3.Write(mdf3_buffer), 12U);
  EXPECT_EQ(mdf3.FilePosition(), 61);
  // MDF 3 ends are not aligned: 61 + 12 = 73.
  EXPECT_EQ(mdf3.SetLastFilePosition(mdf3_buffer), 73);
  const Bytes expected3 = Concat(
      {Bytes(61, 0x11), Text("CG"), Bytes{0, 30}, Bytes{0, 0, 0x12, 0x34}, Bytes{0, 0, 0, 5}});
  EXPECT_EQ(mdf3_buffer.Bytes(), expected3);

  // What is written reads back.
  buffer.pubseekpos(64);
  TestBlock read("");
  EXPECT_EQ(read.Read(buffer), 40U);
  EXPECT_EQ(read.BlockId(), "##DG");
  EXPECT_EQ(read.BlockLength(), 56U);
  EXPECT_EQ(read.Links(), (std::vector<int64_t>{0x40, 0}));
}

// A block never written only changes its link in memory and writes nothing to the buffer.
TEST(Patching, UpdateLink) {
  TestBlock unwritten("##DG", {0, 0});
  MemoryStreamBuf buffer;
  unwritten.UpdateLink(buffer, 1, 0x80);
  EXPECT_EQ(unwritten.Link(1), 0x80);
  EXPECT_EQ(buffer.WriteCount(), 0U);
  // Index 2 of a two-link list is refused.
  ExpectMessage([&] { unwritten.UpdateLink(buffer, 2, 8); }, "index is out of bounds");

  // At 8 the block is already aligned, so link 1 sits at 8 + 24 + 8.
  MemoryStreamBuf file(Bytes(8, 0));
  TestBlock mdf4("##DG", {0, 0, 0});
  mdf4.Length(48);
  mdf4.Write(file);
  ASSERT_EQ(mdf4.FilePosition(), 8);
  file.ResetWriteCount();
  // Patching writes exactly the 8 link bytes, while patching the same value again writes none.
  mdf4.UpdateLink(file, 1, 0x1122334455);
  EXPECT_EQ(file.WriteCount(), 8U);
  EXPECT_EQ(Bytes(file.Bytes().begin() + 8 + 24 + 8, file.Bytes().begin() + 8 + 32 + 8),
            Le64(0x1122334455));
  EXPECT_EQ(mdf4.Link(1), 0x1122334455);
  file.ResetWriteCount();
  mdf4.UpdateLink(file, 1, 0x1122334455);
  EXPECT_EQ(file.WriteCount(), 0U);

  // The MDF 3 block at 3 has a 4-byte header then link 0, so link 1 starts at 3 + 8 and is written
  // big-endian.
  MemoryStreamBuf file3(Bytes(3, 0));
  TestBlock mdf3("DG", {0, 0}, 1);
  mdf3.Write(file3);
  ASSERT_EQ(mdf3.FilePosition(), 3);
  mdf3.UpdateLink(file3, 1, 0x0A0B0C0D);
  EXPECT_EQ(Bytes(file3.Bytes().begin() + 3 + 8, file3.Bytes().end()),
            (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST(Patching, UpdateBlockSizeAndSeekToData) {
  TestBlock unwritten("##DT");
  MemoryStreamBuf buffer;
  // A block with no file position cannot patch its size.
  ExpectMessage([&] { unwritten.UpdateBlockSize(buffer, 30); }, "Invalid file position");

  MemoryStreamBuf file(Bytes(8, 0));
  TestBlock mdf4("##DT", {0});
  // Header 24 + 8 link bytes makes the length 32, after which 5 data bytes follow.
  mdf4.Length(24 + 8);
  mdf4.Write(file);
  mdf::detail::WriteByte(file, {1, 2, 3, 4, 5});
  file.ResetWriteCount();
  // An unchanged size writes nothing. Size 37 rewrites the 8-byte length field at 8 + 8 = 16.
  mdf4.UpdateBlockSize(file, 32);
  EXPECT_EQ(file.WriteCount(), 0U);
  mdf4.UpdateBlockSize(file, 37);
  EXPECT_EQ(file.WriteCount(), 8U);
  EXPECT_EQ(mdf4.BlockLength(), 37U);
  EXPECT_EQ(Bytes(file.Bytes().begin() + 16, file.Bytes().begin() + 24), Le64(37));

  // The data starts after header and links of what was written.
  mdf4.SeekToData(file);
  // SeekToData lands after the header and the one link: 8 + 24 + 8 = 40.
  EXPECT_EQ(file.Position(), 8U + 32U);
  Bytes data;
  mdf::detail::ReadByte(file, data, 5);
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5}));

  // The MDF 3 block starts at 1 with its size 12 matching its 4-byte header and two 4-byte links.
  MemoryStreamBuf file3(Bytes(1, 0));
  TestBlock mdf3("DT", {0, 0}, 1);
  mdf3.Size(12);
  mdf3.Write(file3);
  file3.ResetWriteCount();
  mdf3.UpdateBlockSize(file3, 12);
  EXPECT_EQ(file3.WriteCount(), 0U);
  mdf3.UpdateBlockSize(file3, 0x10203);  // cut to 16 bits
  EXPECT_EQ(mdf3.BlockSize(), 0x0203);
  // Big-endian size bytes sit at offsets 1 + 2 and 1 + 3.
  EXPECT_EQ(file3.Bytes()[3], 0x02);
  EXPECT_EQ(file3.Bytes()[4], 0x03);
  // Data starts after the 4-byte header and 2 * 4 link bytes: 1 + 4 + 8.
  mdf3.SeekToData(file3);
  EXPECT_EQ(file3.Position(), 1U + 4U + 8U);
}

// Every log line is captured here, and the test expects each one to be an error from OpenMdfFile.
TEST(OpenFile, GuardedOpen) {
  std::vector<std::string> lines;
  mdf::MdfLogStream::SetLogFunction2(
      [&lines](mdf::MdfLogSeverity severity, const std::string& origin, const std::string& text) {
        EXPECT_EQ(severity, mdf::MdfLogSeverity::Error);
        EXPECT_NE(origin.find(":OpenMdfFile"), std::string::npos);
        lines.push_back(text);
      });
  std::filebuf file;
  // An empty name returns true without opening anything or logging.
  EXPECT_TRUE(mdf::detail::OpenMdfFile(file, "", std::ios_base::in));
  EXPECT_FALSE(file.is_open());

  // The failed open gives false and one log line carrying the system error text and the name.
  const std::string missing = "/nonexistent-dir/none.mf4";
  EXPECT_FALSE(mdf::detail::OpenMdfFile(file, missing, std::ios_base::in | std::ios_base::binary));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "Failed to open the file. Error: No such file or directory, File: " + missing);

  // A buffer that is not a std::filebuf is reported as open whatever the name.
  MemoryStreamBuf memory;
  EXPECT_TRUE(mdf::detail::OpenMdfFile(memory, missing, std::ios_base::in));

  // The process id keeps the temporary name apart between concurrent runs.
  const auto path = std::filesystem::temp_directory_path() /
                    ("mdfblock_test_open_" + std::to_string(::getpid()) + ".mf4");
  { std::ofstream(path) << "MDF"; }
  EXPECT_TRUE(
      mdf::detail::OpenMdfFile(file, path.string(), std::ios_base::in | std::ios_base::binary));
  EXPECT_TRUE(file.is_open());
  // Opening again closes the previous file first.
  EXPECT_TRUE(
      mdf::detail::OpenMdfFile(file, path.string(), std::ios_base::in | std::ios_base::binary));
  // The reopened buffer reads from the start of the file.
  EXPECT_EQ(file.sbumpc(), 'M');
  file.close();
  std::filesystem::remove(path);
  // The successful opens logged nothing beyond the one earlier failure.
  EXPECT_EQ(lines.size(), 1U);
  // Clearing the log function keeps later logging out of a lambda that refers to this test's local
  // lines.
  mdf::MdfLogStream::SetLogFunction2({});
}

}  // namespace
