/*
 * Tests Tx3Block, the MDF 3 text block, in both directions. Writing puts the "TX" id, a 2-byte
 * size and the NUL-terminated text at the stream's end, in either byte order. Reading is checked
 * on empty, unterminated, oversized, cut and MDF 4 input. Each test builds a MemoryStreamBuf,
 * sometimes prefilled so the block starts past zero, and checks the returned byte counts, Index
 * and the stored bytes.
 */
#include "tx3block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memorystreambuf.h"

namespace {

using mdf::detail::Tx3Block;
using test_support::MemoryStreamBuf;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(Tx3Block, WriteLayoutInBothByteOrders) {
  MemoryStreamBuf little(std::vector<uint8_t>(61, 0));
  Tx3Block block(std::string("abc"));
  EXPECT_EQ(block.Write(little), 8U);
  EXPECT_EQ(block.Index(), 61);  // MDF 3 blocks are not aligned
  std::vector<uint8_t> expected(61, 0);
  // The 4-byte header ("TX" and size 8, low byte first) is followed by "abc" and its NUL: 4 + 3 +
  // 1 = 8.
  for (const uint8_t byte : std::vector<uint8_t>{'T', 'X', 0x08, 0x00, 'a', 'b', 'c', 0x00}) {
    expected.push_back(byte);
  }
  EXPECT_EQ(little.Bytes(), expected);

  MemoryStreamBuf big(std::vector<uint8_t>(4, 0));
  Tx3Block motorola(std::string(""));
  motorola.ByteOrder(1);
  EXPECT_EQ(motorola.Write(big), 5U);
  // With byte order 1 the size goes high byte first: 0x00 0x05, counting the 4 header bytes and
  // the lone NUL.
  EXPECT_EQ(big.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 'T', 'X', 0x00, 0x05, 0x00}));

  // Read back in the same byte order.
  mdf::detail::SetFilePosition(big, 4);
  Tx3Block back;
  back.ByteOrder(1);
  EXPECT_EQ(back.Read(big), 5U);
  EXPECT_EQ(back.Text(), "");
}

TEST(Tx3Block, ReadCases) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } table[] = {
      {{'T', 'X', 4, 0}, ""},
      {{'T', 'X', 14, 0, ' ', 'a', ' ', 'b', ' ', 0, 'z', 'z', 'z', 0}, "a b"},
      {{'T', 'X', 9, 0, 'h', 'i', ' ', ' ', ' '}, "hi"},  // no NUL
      {{'T', 'X', 0xFF, 0xFF, 'e', 'n', 'd'}, "end"},     // size beyond the file
      {{'T', 'X', 2, 0, 'x'}, ""},                        // size below the header
  };
  // Each row shows that a read trims spaces, cuts at the first NUL and stops at the size field or
  // the file's end. A size below the header gives no text.
  for (const auto& item : table) {
    MemoryStreamBuf buffer(item.bytes);
    Tx3Block block;
    block.Read(buffer);
    EXPECT_EQ(block.Text(), item.text);
  }

  MemoryStreamBuf mdf4(Bytes(std::string("##TX\0\0\0\0", 8)));
  Tx3Block block;
  try {
    block.Read(mdf4);
    FAIL() << "no exception";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "MDF 4 header detected. This is not an MDF 3 file.");
  }
  MemoryStreamBuf cut(Bytes("TX\x08"));
  // A header cut after its third byte throws instead of leaving a partial block.
  EXPECT_THROW(block.Read(cut), std::ios_base::failure);
}

TEST(Tx3Block, LongTextIsCutToTheSizeField) {
  // 65529 ASCII bytes and a two-byte character: the character does not fit.
  std::string text(65529, 'a');
  text += "\xC3\xA9";
  MemoryStreamBuf buffer(std::vector<uint8_t>(8, 0));
  Tx3Block block{std::string(text)};
  // The 4 header bytes, 65529 'a's and the NUL make 65534. The 2-byte character would reach 65536,
  // past the 16-bit size field, so it is dropped whole.
  EXPECT_EQ(block.Write(buffer), 4U + 65529U + 1U);
  EXPECT_EQ(block.BlockSize(), 65534);

  mdf::detail::SetFilePosition(buffer, 8);
  Tx3Block back;
  back.Read(buffer);
  EXPECT_EQ(back.Text(), std::string(65529, 'a'));

  MemoryStreamBuf full(std::vector<uint8_t>(8, 0));
  Tx3Block longest{std::string(70000, 'b')};
  longest.Write(full);
  // The 70000 'b's are cut to 65535 - 4 - 1 = 65530, filling the size field's maximum.
  EXPECT_EQ(longest.BlockSize(), 65535);
  EXPECT_EQ(full.Bytes().size(), 8U + 65535U);
}

TEST(Tx3Block, WriteFailureIsReported) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(8, 0));
  // A limit of 14 leaves 6 bytes after the 8 prefilled ones, short of the 13 + 4 + 1 = 18 the
  // block needs, so Write must throw.
  buffer.MaxSize(14);
  Tx3Block block(std::string("a longer text"));
  EXPECT_THROW(block.Write(buffer), std::runtime_error);
}

}  // namespace
