/*
 * Checks the 64-byte identification block at the start of an MDF file: its default and MDF 3
 * contents, writing it once, patching its finalization marks in place, reading it in either byte
 * order, and listing its fields as property rows. Each test either builds the expected bytes with
 * Text and Concat and compares them with what MemoryStreamBuf captured, or feeds such bytes to
 * Read and checks the accessors.
 */
#include "idblock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "memorystreambuf.h"

namespace {

using mdf::detail::IdBlock;
using test_support::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminator, so Text("MDF     ") yields exactly eight bytes.
Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

// Joins the pieces in order; the pieces of one block must add up to its 64 bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Image of a new block: 8 + 4 + 4 + 8 + 2 + 2 + 2 + 2 + 28 + 2 + 2 = 64 bytes. The version pair A4
// 01 is 0x01A4 = 420, stored little-endian.
Bytes DefaultBlockBytes() {
  return Concat({Text("MDF     "), Text("4.20"), Bytes(4, 0), Text("MdfWrite"), Bytes{0, 0},
                 Bytes{0, 0}, Bytes{0xA4, 0x01}, Bytes{0, 0}, Bytes(28, 0), Bytes{0, 0},
                 Bytes{0, 0}});
}

TEST(IdBlock, DefaultWrittenOnce) {
  IdBlock block;
  // FilePosition is -1 until the block is written, then holds the offset where it landed.
  EXPECT_EQ(block.FilePosition(), -1);
  MemoryStreamBuf file;
  EXPECT_EQ(block.Write(file), 64U);
  EXPECT_EQ(file.Bytes(), DefaultBlockBytes());
  EXPECT_EQ(block.FilePosition(), 0);
  // Resetting the count lets the test show that a second Write sends no bytes yet still returns
  // the block size.
  file.ResetWriteCount();
  EXPECT_EQ(block.Write(file), 64U);
  EXPECT_EQ(file.WriteCount(), 0U);
}

TEST(IdBlock, Mdf3DefaultsAndProgramCut) {
  IdBlock block;
  block.SetDefaultMdf3Values();
  // Only the first eight characters of the program name are stored, as the expected LongProg
  // shows.
  block.ProgramId("LongProgramName");
  MemoryStreamBuf file;
  block.Write(file);
  // Little-endian 4A 01 is 330 and E9 FD is 0xFDE9 = 65001; only the MDF 3 defaults fill the code
  // page field.
  const Bytes expected =
      Concat({Text("MDF     "), Text("3.30"), Bytes(4, 0), Text("LongProg"), Bytes{0, 0},
              Bytes{0, 0}, Bytes{0x4A, 0x01}, Bytes{0xE9, 0xFD}, Bytes(28, 0), Bytes(4, 0)});
  EXPECT_EQ(file.Bytes(), expected);
  EXPECT_EQ(block.VersionString(), "3.30");
  EXPECT_EQ(block.Version(), 330);
  EXPECT_EQ(block.CodePage(), 65001);
}

TEST(IdBlock, FinalizedMarksPatchInPlace) {
  IdBlock block;
  MemoryStreamBuf file;
  block.Write(file);
  mdf::detail::WriteBytes(file, 100);  // the rest of the file stays untouched
  Bytes before = file.Bytes();

  // Marking unfinalized overwrites the 8-byte file id with UnFinMF and puts the standard flags at
  // offset 60; custom flags of zero leave bytes 62 and 63 as they were.
  block.SetFinalized(false, file, 0x05, 0x0000);
  Bytes expected = before;
  const Bytes unfin = Text("UnFinMF ");
  std::copy(unfin.begin(), unfin.end(), expected.begin());
  expected[60] = 0x05;
  EXPECT_EQ(file.Bytes(), expected);
  uint16_t standard = 0;
  uint16_t custom = 0;
  EXPECT_FALSE(block.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0x05);
  EXPECT_EQ(custom, 0);

  // Marking finalized restores the MDF id and clears both flag fields whatever flags are passed,
  // so the file matches its first image again.
  block.SetFinalized(true, file, 0x05, 0x0003);
  EXPECT_EQ(file.Bytes(), before);
  EXPECT_TRUE(block.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
}

TEST(IdBlock, FinalizedMarksOfUnwrittenBlock) {
  IdBlock block;
  MemoryStreamBuf file;
  // With no file position yet, nothing is written; the marks are kept and the later Write puts
  // standard 0x04 at offset 60 and custom 0x0102 as 02 01 at offset 62.
  block.SetFinalized(false, file, 0x04, 0x0102);
  EXPECT_TRUE(file.Bytes().empty());
  block.Write(file);
  ASSERT_EQ(file.Bytes().size(), 64U);
  EXPECT_EQ(Bytes(file.Bytes().begin(), file.Bytes().begin() + 8), Text("UnFinMF "));
  EXPECT_EQ(Bytes(file.Bytes().begin() + 60, file.Bytes().end()), (Bytes{0x04, 0, 0x02, 0x01}));
}

TEST(IdBlock, ReadBothByteOrders) {
  // Unfinalised little-endian MDF 4.11 file.
  MemoryStreamBuf le(Concat({Text("UnFinMF "), Text("4.11"), Bytes(4, 0), Text("KQ"), Bytes(6, 0),
                             Bytes{0, 0}, Bytes{0, 0}, Bytes{0x9B, 0x01}, Bytes{0, 0},
                             Bytes(28, 0xEE), Bytes{0x61, 0}, Bytes{0x07, 0}, Text("next")}));
  le.pubseekpos(30);  // the reader seeks to offset 0 itself
  IdBlock block;
  // Read returns the block size and leaves the stream at 64, right after the block, so the
  // trailing next bytes stay unread.
  EXPECT_EQ(block.Read(le), 64U);
  EXPECT_EQ(le.Position(), 64U);
  EXPECT_EQ(block.FilePosition(), 0);
  // The ids come back without their trailing spaces and zero bytes.
  EXPECT_EQ(block.FileId(), "UnFinMF");
  EXPECT_EQ(block.VersionString(), "4.11");
  EXPECT_EQ(block.ProgramId(), "KQ");
  // Little-endian 9B 01 is 0x019B = 411.
  EXPECT_EQ(block.Version(), 411);
  EXPECT_FALSE(block.IsBigEndian());
  uint16_t standard = 0;
  uint16_t custom = 0;
  EXPECT_FALSE(block.IsFinalized(standard, custom));
  // The standard flags come from offset 60 and the custom flags from offset 62.
  EXPECT_EQ(standard, 0x61);
  EXPECT_EQ(custom, 0x07);

  mdf::BlockPropertyList rows;
  block.GetBlockProperty(rows);
  std::vector<std::string> flag_rows;
  for (const auto& row : rows) {
    if (row.Value() == "True") {
      flag_rows.push_back(row.Label());
    }
  }
  // 0x61 has three bits set, and each set standard flag gives one row with the value True; the
  // custom flags close the list.
  EXPECT_EQ(flag_rows,
            (std::vector<std::string>{"Update CG count", "Update length of data VLSD Block",
                                      "Update length of offset VLSD Block"}));
  EXPECT_EQ(rows.back().Label(), "Custom Flags");
  EXPECT_EQ(rows.back().Value(), "7");

  // Big-endian MDF 3 file: the byte-order field reads as 256, the rest follows it.
  MemoryStreamBuf be(Concat({Text("MDF     "), Text("3.00"), Bytes(4, 0), Text("OLDTOOL "),
                             Bytes{0, 1}, Bytes{0, 0}, Bytes{0x01, 0x2C}, Bytes{0x04, 0xE4},
                             Bytes(28, 0), Bytes{0, 0}, Bytes{0, 0}}));
  IdBlock mdf3;
  // Once big-endian is detected, the version bytes 01 2C read as 300 and the code page bytes 04 E4
  // as 1252.
  mdf3.Read(be);
  EXPECT_TRUE(mdf3.IsBigEndian());
  EXPECT_EQ(mdf3.Version(), 300);
  EXPECT_EQ(mdf3.CodePage(), 1252);
  EXPECT_EQ(mdf3.ProgramId(), "OLDTOOL");
  EXPECT_TRUE(mdf3.IsFinalized(standard, custom));
  rows.clear();
  mdf3.GetBlockProperty(rows);
  bool byte_order_row = false;
  for (const auto& row : rows) {
    if (row.Label() == "Byte Order") {
      byte_order_row = true;
      EXPECT_EQ(row.Value(), "Big Endian");
      EXPECT_EQ(row.Description(), "Motorola byte order");
    }
  }
  EXPECT_TRUE(byte_order_row);

  // Twelve bytes cannot fill the 64-byte block, so Read throws a stream failure.
  MemoryStreamBuf short_file(Text("MDF     4.20"));
  IdBlock cut;
  EXPECT_THROW(cut.Read(short_file), std::ios_base::failure);
}

TEST(IdBlock, EmptyFileIdCountsFinalized) {
  // Eight zero bytes read as an empty file id, which is not UnFinMF, so the block counts as
  // finalized.
  MemoryStreamBuf file(Concat({Bytes(8, 0), Text("4.20"), Bytes(52, 0)}));
  IdBlock block;
  block.Read(file);
  EXPECT_EQ(block.FileId(), "");
  uint16_t standard = 1;
  uint16_t custom = 1;
  EXPECT_TRUE(block.IsFinalized(standard, custom));
}

TEST(IdBlock, MinorVersion) {
  struct Case {
    int minor;
    const char* text;
    uint16_t number;
  };
  // The minor number follows the major digit: negative values give 00, 105 gives the text 4.5, and
  // the number is the major times 100 plus the minor shown in the text.
  for (const auto& c : {Case{11, "4.11", 411}, Case{1, "4.10", 410}, Case{0, "4.00", 400},
                        Case{-3, "4.00", 400}, Case{105, "4.5", 405}, Case{20, "4.20", 420}}) {
    IdBlock block;
    block.MinorVersion(c.minor);
    EXPECT_EQ(block.VersionString(), c.text) << c.minor;
    EXPECT_EQ(block.Version(), c.number) << c.minor;
  }
  IdBlock mdf3;
  mdf3.SetDefaultMdf3Values();
  // The major digit of the current version is kept, here 3 from the MDF 3 defaults.
  mdf3.MinorVersion(20);
  EXPECT_EQ(mdf3.VersionString(), "3.20");
  EXPECT_EQ(mdf3.Version(), 320);

  MemoryStreamBuf odd(Concat({Text("MDF     "), Text("X.00"), Bytes(52, 0)}));
  IdBlock block;
  block.Read(odd);
  // A version text whose major part is not a digit makes MinorVersion throw invalid_argument.
  EXPECT_THROW(block.MinorVersion(11), std::invalid_argument);
}

TEST(IdBlock, ListingOfNewBlock) {
  // A new block lists 11 rows; its unset file position of -1 shows as all ones in 64-bit hex.
  IdBlock block;
  mdf::BlockPropertyList rows;
  block.GetBlockProperty(rows);
  ASSERT_GE(rows.size(), 11U);
  EXPECT_EQ(rows[1].Value(), "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(rows[2].Value(), "ID");
  EXPECT_EQ(rows[3].Value(), "64");
  EXPECT_EQ(rows[6].Label(), "Information");
  EXPECT_EQ(rows[7].Value(), "MDF");
  EXPECT_EQ(rows[8].Value(), "4.20");
  EXPECT_EQ(rows[9].Value(), "MdfWrite");
  EXPECT_EQ(rows[10].Label(), "Version Number");
  EXPECT_EQ(rows[10].Value(), "420");
  EXPECT_EQ(rows.size(), 11U);
}

}  // namespace
