/*
 * Tests Cc4Block, the conversion block: its written layout, its read-back, and conversions before
 * and after writing. Blocks are written into a MemoryStreamBuf that starts with 64 zero bytes and
 * read into a fresh block from Index(). Child blocks are written before the parent, so every link
 * points backwards. PatchLink rewrites links in the file bytes to build damaged files: loops,
 * inverse chains deeper than kMaxNesting, conversions where texts belong, and cut data, each of
 * which must make Read throw. Listing rows from GetBlockProperty are looked up by label.
 */
#include "cc4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ios>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "mdf/imetadata.h"
#include "memorystreambuf.h"
#include "tx4block.h"

namespace {

using mdf::ConversionType;
using mdf::detail::Cc4Block;
using test_support::MemoryStreamBuf;

// Blocks never start at 0, where the identification block lies.
MemoryStreamBuf NewFile() {
  return MemoryStreamBuf(std::vector<uint8_t>(64, 0));
}

template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));  // little endian host and file
  return value;
}

// Changes one link of a block in the file, as another writer (or damage) would.
void PatchLink(MemoryStreamBuf& file, int64_t block, size_t link_index, int64_t target) {
  auto bytes = file.Bytes();
  // Links start after the 24-byte header, 8 bytes each. The tests patch the inverse at link 3 and
  // the references from link 4.
  std::memcpy(bytes.data() + block + 24 + 8 * link_index, &target, 8);
  file.Bytes(std::move(bytes));
}

std::unique_ptr<Cc4Block> ReadBack(MemoryStreamBuf& file, int64_t position) {
  // A new block each time, so nothing from an earlier read carries over.
  auto block = std::make_unique<Cc4Block>();
  mdf::detail::SetFilePosition(file, position);
  block->Read(file);
  return block;
}

void SetType(Cc4Block& block, ConversionType type) {
  block.Type(static_cast<uint8_t>(type));
}

TEST(Cc4Block, WrittenLayoutAndReadBack) {
  auto file = NewFile();
  Cc4Block block;
  SetType(block, ConversionType::ValueToText);
  block.Name("gear");
  block.Unit("km/h");
  block.Decimals(3);
  block.Range(-1.0, 250.0);
  for (uint16_t i = 0; i < 4; ++i) {
    block.Parameter(i, 1.5 * i);
  }
  block.Reference(0, "first");
  block.Reference(1, "other");
  // The inverse is a child of the block and is written with it, so the link count covers it.
  block.CreateInverse()->Type(static_cast<uint8_t>(ConversionType::Linear));
  block.Description("gear position");

  EXPECT_EQ(block.Write(file), 128U);
  const auto& bytes = file.Bytes();
  const auto pos = static_cast<size_t>(block.Index());
  EXPECT_EQ(pos % 8, 0U);
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(pos),
                        bytes.begin() + static_cast<long>(pos) + 4),
            "##CC");
  EXPECT_EQ(At<uint64_t>(bytes, pos + 8), 128U);  // 8 * (10 + 2 references + 4 values)
  // Six links: the four fixed links plus two references. The 128 bytes are 3 header words, 4 fixed
  // links and 3 words of fixed data, then 2 references and 4 values.
  EXPECT_EQ(At<uint64_t>(bytes, pos + 16), 6U);
  for (size_t link = 0; link < 6; ++link) {
    EXPECT_GT(At<int64_t>(bytes, pos + 24 + 8 * link), 0) << link;  // every child written first
    EXPECT_LT(At<int64_t>(bytes, pos + 24 + 8 * link), block.Index());
  }
  // The fixed data begins after the header and six links, 24 + 48 = 72.
  const size_t data = pos + 72;
  EXPECT_EQ(bytes[data], 7);
  EXPECT_EQ(bytes[data + 1], 3);
  EXPECT_EQ(At<uint16_t>(bytes, data + 2), 0x03);  // DecimalsValid | RangeValid
  EXPECT_EQ(At<uint16_t>(bytes, data + 4), 2U);
  // The reference count is 2 and the value count is 4.
  EXPECT_EQ(At<uint16_t>(bytes, data + 6), 4U);
  EXPECT_EQ(At<double>(bytes, data + 8), -1.0);
  EXPECT_EQ(At<double>(bytes, data + 16), 250.0);
  // Parameter 3 is 1.5 * 3 = 4.5. It lies after the 24 bytes of fixed data and three earlier
  // values.
  EXPECT_EQ(At<double>(bytes, data + 24 + 8 * 3), 4.5);
  EXPECT_EQ(bytes.size(), pos + 128);

  // Written once: later changes stay in memory.
  block.Name("changed");
  EXPECT_EQ(block.Write(file), 128U);
  EXPECT_EQ(file.Bytes().size(), pos + 128);

  const auto read = ReadBack(file, block.Index());
  EXPECT_EQ(read->Type(), 7);
  EXPECT_EQ(read->Name(), "gear");
  EXPECT_EQ(read->Unit(), "km/h");
  EXPECT_TRUE(read->IsUnitValid());
  EXPECT_EQ(read->Decimals(), 3);
  ASSERT_TRUE(read->Range().has_value());
  EXPECT_EQ(read->Range()->second, 250.0);
  EXPECT_EQ(read->NofValues(), 4U);
  EXPECT_EQ(read->NofReferences(), 2U);
  EXPECT_EQ(read->Parameter(3), 4.5);
  EXPECT_EQ(read->Reference(1), "other");
  EXPECT_EQ(read->Description(), "gear position");
  ASSERT_NE(read->Inverse(), nullptr);
  EXPECT_EQ(read->Inverse()->Type(), 1);
  // Find locates the inverse by its file position.
  EXPECT_EQ(read->Find(read->Inverse()->Index()), dynamic_cast<Cc4Block*>(read->Inverse()));
}

TEST(Cc4Block, BitMasksStayUnsigned) {
  auto file = NewFile();
  Cc4Block block;
  SetType(block, ConversionType::BitfieldToText);
  // This mask needs 64 bits; as a double its low bit would be lost, so it must stay a uint64_t
  // through write and read.
  block.Parameter(0, uint64_t{0x8000000000000001});
  block.Parameter(1, uint64_t{0x0F});
  block.Write(file);
  const auto read = ReadBack(file, block.Index());
  ASSERT_EQ(read->Parameters().size(), 2U);
  EXPECT_EQ(std::get<uint64_t>(read->Parameters()[0]), 0x8000000000000001U);

  // Written again from what was read: the same bytes.
  Cc4Block copy;
  SetType(copy, ConversionType::BitfieldToText);
  copy.Parameter(0, read->ParameterUint(0));
  copy.Parameter(1, read->ParameterUint(1));
  auto second = NewFile();
  copy.Write(second);
  // Byte-identical files show that ParameterUint round-trips the masks unchanged.
  EXPECT_EQ(second.Bytes(), file.Bytes());
}

TEST(Cc4Block, ReferenceAccess) {
  Cc4Block block;
  // Setting reference 3 fills entries 0 to 2 with empty text blocks, so the list is 4 long.
  block.Reference(3, "x");
  ASSERT_EQ(block.References().size(), 4U);
  for (const auto& reference : block.References()) {
    ASSERT_NE(dynamic_cast<const mdf::detail::Tx4Block*>(reference.get()), nullptr);
  }
  // Text references are text blocks before they are written, too.
  EXPECT_EQ(block.Reference(3), "x");
  // An index past the list gives "Not TX".
  EXPECT_EQ(block.Reference(9), "Not TX");

  auto file = NewFile();
  block.Write(file);
  EXPECT_EQ(block.Reference(3), "x");
  EXPECT_EQ(block.Reference(0), "");

  Cc4Block formula;
  SetType(formula, ConversionType::Algebraic);
  // Leading and trailing spaces are trimmed from the formula.
  formula.Formula(" X * 2 ");
  EXPECT_EQ(formula.Formula(), "X * 2");
  formula.Write(file);
  EXPECT_EQ(ReadBack(file, formula.Index())->Formula(), "X * 2");
}

TEST(Cc4Block, ValueToTextConvertsBeforeAndAfterWriting) {
  auto file = NewFile();
  Cc4Block block;
  SetType(block, ConversionType::ValueToText);
  block.Parameter(0, 1.0);
  block.Parameter(1, 2.0);
  block.Reference(0, "one");
  block.Reference(1, "<two>");
  block.Reference(2, "other");
  std::string text = "untouched";
  // Input 2 matches parameter 1 (2.0), so it gives reference 1. Input 3 matches no parameter and
  // falls back to the extra last reference.
  EXPECT_TRUE(block.Convert(2, text));
  EXPECT_EQ(text, "<two>");
  EXPECT_TRUE(block.Convert(3, text));
  EXPECT_EQ(text, "other");
  Cc4Block to_value;
  SetType(to_value, ConversionType::TextToValue);
  to_value.Reference(0, "on");
  to_value.Parameter(0, 1.0);
  to_value.Parameter(1, -1.0);
  double value = 0.0;
  EXPECT_TRUE(to_value.ConvertTextToValue("on", value));
  EXPECT_EQ(value, 1.0);

  block.Write(file);
  EXPECT_TRUE(block.Convert(2, text));
  EXPECT_EQ(text, "<two>");
  // A reference whose text looks like XML is still a text block in the file.
  const auto read = ReadBack(file, block.Index());
  EXPECT_TRUE(read->Convert(2, text));
  EXPECT_EQ(text, "<two>");
  EXPECT_TRUE(read->Convert(3.0, text));
  EXPECT_EQ(text, "other");

  // A default link of 0 reads as a null entry: an empty text.
  PatchLink(file, block.Index(), 6, 0);
  const auto no_default = ReadBack(file, block.Index());
  EXPECT_TRUE(no_default->Convert(3, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(no_default->Convert(1, text));
  EXPECT_EQ(text, "one");
}

TEST(Cc4Block, ReferencedConversionConvertsTheInput) {
  auto file = NewFile();
  Cc4Block linear;
  SetType(linear, ConversionType::Linear);
  linear.Name("scaled");
  linear.Parameter(0, 0.0);
  linear.Parameter(1, 2.0);
  linear.Write(file);

  Cc4Block table;
  SetType(table, ConversionType::ValueRangeToText);
  table.ChannelDataType(0);
  table.Parameter(0, 0.0);
  table.Parameter(1, 9.0);
  table.Reference(0, "small");
  table.Reference(1, "placeholder");
  table.Write(file);
  // The default reference at link 5 now points at the linear conversion: inputs outside [0, 9] are
  // scaled by it. For example, 21 * 2 = 42.
  PatchLink(file, table.Index(), 5, linear.Index());

  auto read = std::make_unique<Cc4Block>();
  read->ChannelDataType(0);
  mdf::detail::SetFilePosition(file, table.Index());
  read->Read(file);
  std::string text;
  EXPECT_TRUE(read->Convert(9, text));  // integer channel: upper bound included
  EXPECT_EQ(text, "small");
  EXPECT_TRUE(read->Convert(21, text));
  EXPECT_EQ(text, "42");
  // The reference is now a conversion block, not a text, so Reference gives "Not TX".
  EXPECT_EQ(read->Reference(1), "Not TX");

  mdf::BlockPropertyList rows;
  read->GetBlockProperty(rows);
  const auto cc_row = std::find_if(rows.begin(), rows.end(), [](const mdf::BlockProperty& row) {
    return row.Label() == "Reference Link CC";
  });
  ASSERT_NE(cc_row, rows.end());
  // The row for a linked conversion is described by that block's name and carries its position as
  // the link.
  EXPECT_EQ(cc_row->Description(), "scaled");
  EXPECT_EQ(cc_row->Link(), linear.Index());
}

TEST(Cc4Block, TextInputConversions) {
  auto file = NewFile();
  Cc4Block to_value;
  SetType(to_value, ConversionType::TextToValue);
  to_value.Reference(0, "on");
  to_value.Reference(1, "off");
  to_value.Parameter(0, 1.0);
  to_value.Parameter(1, 0.0);
  to_value.Parameter(2, -1.0);
  to_value.Write(file);
  double value = 5;
  EXPECT_TRUE(to_value.ConvertTextToValue("off", value));
  EXPECT_EQ(value, 0.0);
  // "x" matches no key, so the extra third parameter, -1, is the result.
  EXPECT_TRUE(to_value.ConvertTextToValue("x", value));
  EXPECT_EQ(value, -1.0);

  Cc4Block to_text;
  SetType(to_text, ConversionType::TextToText);
  // References alternate key and output, a to A and b to B, with the last one, "other", as the
  // default.
  const std::vector<std::string> texts = {"a", "A", "b", "B", "other"};
  for (uint16_t i = 0; i < texts.size(); ++i) {
    to_text.Reference(i, texts[i]);
  }
  to_text.Write(file);
  std::string text;
  EXPECT_TRUE(to_text.ConvertTextToText("b", text));
  EXPECT_EQ(text, "B");
  EXPECT_TRUE(to_text.ConvertTextToText("c", text));
  EXPECT_EQ(text, "other");

  Cc4Block single;
  SetType(single, ConversionType::TextToText);
  single.Reference(0, "only");
  single.Write(file);
  // A single reference is only the default, so every input gives it.
  EXPECT_TRUE(single.ConvertTextToText("anything", text));
  EXPECT_EQ(text, "only");

  // The keys and outputs of text tables are texts: a conversion among them
  // is damage.
  for (const Cc4Block* table : {&to_value, &to_text}) {
    // Link 4 is the first key. Putting a CC there must fail the read.
    PatchLink(file, table->Index(), 4, single.Index());
    EXPECT_THROW(
        {
          try {
            ReadBack(file, table->Index());
          } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "The CC block at " + mdf::ToHexString(table->Index()) +
                                        " (link 4): The block at " +
                                        mdf::ToHexString(single.Index()) +
                                        " is linked as TX or MD but is CC");
            // Rethrown so that EXPECT_THROW still sees the error after its message was checked.
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST(Cc4Block, ReadStopsOnLoopsAndDeepNesting) {
  auto file = NewFile();
  Cc4Block self;
  self.CreateInverse();
  self.Write(file);
  // The block's inverse now points at itself.
  PatchLink(file, self.Index(), 3, self.Index());
  EXPECT_THROW(ReadBack(file, self.Index()), std::runtime_error);

  // A reference that leads back to its parent through an inverse.
  Cc4Block parent;
  SetType(parent, ConversionType::ValueToText);
  parent.Reference(0, "x");
  parent.Write(file);
  Cc4Block child;
  child.CreateInverse();
  child.Write(file);
  PatchLink(file, parent.Index(), 4, child.Index());
  PatchLink(file, child.Index(), 3, parent.Index());
  EXPECT_THROW(ReadBack(file, parent.Index()), std::runtime_error);

  // One text block shared by two references is no loop.
  PatchLink(file, child.Index(), 3, 0);
  Cc4Block shared;
  SetType(shared, ConversionType::ValueToText);
  shared.Reference(1, "same");
  shared.Write(file);
  // Link 4 now points at link 5's text block, so both references share one block.
  PatchLink(file, shared.Index(), 4, shared.Link(5));
  const auto read = ReadBack(file, shared.Index());
  EXPECT_EQ(read->Reference(0), "same");

  // A long chain of inverses.
  std::vector<std::unique_ptr<Cc4Block>> chain;
  // kMaxNesting + 1 blocks, each with an inverse that is rewritten below to point at the next
  // block.
  for (int i = 0; i < Cc4Block::kMaxNesting + 1; ++i) {
    chain.push_back(std::make_unique<Cc4Block>());
    chain.back()->CreateInverse();
    chain.back()->Write(file);
  }
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    PatchLink(file, chain[i]->Index(), 3, chain[i + 1]->Index());
  }
  // Clearing the last inverse makes the chain end instead of leading to the block's own original
  // inverse.
  PatchLink(file, chain.back()->Index(), 3, 0);
  EXPECT_THROW(ReadBack(file, chain.front()->Index()), std::runtime_error);
  // Starting one block later, the chain is kMaxNesting deep and reads without error.
  EXPECT_NO_THROW(ReadBack(file, chain[1]->Index()));
}

TEST(Cc4Block, TruncatedValuesThrow) {
  auto file = NewFile();
  Cc4Block block;
  block.Parameter(0, 1.0);
  block.Parameter(1, 2.0);
  block.Write(file);
  auto bytes = file.Bytes();
  // Dropping 4 bytes cuts the last value, so the read fails in the stream with
  // std::ios_base::failure.
  bytes.resize(bytes.size() - 4);
  file.Bytes(std::move(bytes));
  EXPECT_THROW(ReadBack(file, block.Index()), std::ios_base::failure);
}

TEST(Cc4Block, FlagsAndListing) {
  Cc4Block block;
  block.Range(5, 5);
  // Equal minimum and maximum leave no range.
  EXPECT_FALSE(block.Range().has_value());
  EXPECT_EQ(block.Decimals(), 17);
  EXPECT_FALSE(block.IsUnitValid());
  // Flag 0x04 is listed as "Status".
  block.Flags(0x04);

  mdf::BlockPropertyList rows;
  block.GetBlockProperty(rows);
  const auto find = [&rows](const std::string& label) {
    return std::find_if(rows.begin(), rows.end(),
                        [&label](const mdf::BlockProperty& row) { return row.Label() == label; });
  };
  ASSERT_NE(find("Unit TX/MD"), rows.end());
  EXPECT_EQ(find("Unit TX/MD")->Description(), "<Invalid>");
  EXPECT_EQ(find("Conversion Type")->Value(), "1:1");
  EXPECT_EQ(find("Flags")->Value(), "Status");
  EXPECT_NE(find("Nof Decimals"), rows.end());

  // With 255 decimals, the Nof Decimals row is left out of the listing.
  block.Decimals(255);
  block.Range(0, 1);
  block.Unit("");
  SetType(block, ConversionType::Linear);
  block.Parameter(0, 0.5);
  rows.clear();
  block.GetBlockProperty(rows);
  EXPECT_EQ(find("Nof Decimals"), rows.end());
  EXPECT_EQ(find("Flags")->Value(), "Decimal,Range,Status");
  // An empty unit set explicitly has an empty description, while a unit never set is listed as
  // "<Invalid>".
  EXPECT_EQ(find("Unit TX/MD")->Description(), "");
  EXPECT_EQ(find("Value 0")->Value(), "0.5");
  EXPECT_EQ(find("Conversion Type")->Value(), "Linear");
}

TEST(Cc4Block, XmlUnit) {
  auto file = NewFile();
  Cc4Block block;
  // An XML unit is read back as the text of its TX element.
  block.Unit("<CCunit><TX>rpm</TX></CCunit>");
  block.Write(file);
  const auto read = ReadBack(file, block.Index());
  EXPECT_EQ(read->Unit(), "rpm");
}

}  // namespace
