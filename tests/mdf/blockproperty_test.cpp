/*
 * Checks BlockProperty rows, the labelled values that blocks list about themselves, and the number
 * formatting helpers that fill them. Link() parses the hex text only for link rows. An empty or
 * malformed hex text gives 0, and so does a normal row whatever its text. A PlainBlock that sets
 * only header fields shows the six rows the base class lists for a block.
 */
#include "mdf/blockproperty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mdfblock.h"

namespace {

using mdf::BlockItemType;
using mdf::BlockProperty;

TEST(BlockProperty, LinkOfRows) {
  struct Case {
    const char* value;
    BlockItemType type;
    int64_t link;
  };
  // 0x1A0 is 256 + 10 * 16 = 416. The largest hex value still fits an int64_t, so the parse must
  // not lose its top bits.
  const Case cases[] = {
      {"0x1A0", BlockItemType::LinkItem, 416},
      {"0x0", BlockItemType::LinkItem, 0},
      {"0x", BlockItemType::LinkItem, 0},
      {"0xZZ", BlockItemType::LinkItem, 0},
      {"0x1A0", BlockItemType::NormalItem, 0},
      {"0x7FFFFFFFFFFFFFFF", BlockItemType::LinkItem, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockProperty("Next", c.value, "", c.type).Link(), c.link) << c.value;
  }
  const BlockProperty row("First DG", "0x40", "Link to first data group", BlockItemType::LinkItem);
  EXPECT_EQ(row.Label(), "First DG");
  EXPECT_EQ(row.Value(), "0x40");
  EXPECT_EQ(row.Description(), "Link to first data group");
  EXPECT_EQ(row.Type(), BlockItemType::LinkItem);
}

TEST(BlockProperty, NumberTexts) {
  EXPECT_EQ(mdf::ToHexString(uint64_t{0}), "0x0");
  EXPECT_EQ(mdf::ToHexString(uint64_t{255}), "0xFF");
  // A negative signed value is printed as its 64-bit two's-complement pattern, so -1 becomes
  // sixteen F digits.
  EXPECT_EQ(mdf::ToHexString(int64_t{-1}), "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(mdf::ToHexString(uint8_t{3}), "0x3");
  // Doubles use six significant digits: pi gives 3.14159, 1234567 rounds to 1.23457e+06, and
  // 1000000 already switches to exponent form.
  EXPECT_EQ(mdf::ToString(0.0), "0");
  EXPECT_EQ(mdf::ToString(0.5), "0.5");
  EXPECT_EQ(mdf::ToString(0.1), "0.1");
  EXPECT_EQ(mdf::ToString(std::acos(-1.0)), "3.14159");
  EXPECT_EQ(mdf::ToString(1000000.0), "1e+06");
  EXPECT_EQ(mdf::ToString(1234567.0), "1.23457e+06");
  EXPECT_EQ(mdf::ToString(int64_t{-42}), "-42");
}

// Sets only the id, length and link count of the base class, so the listing can be checked without
// a file; Read consumes nothing.
class PlainBlock : public mdf::detail::MdfBlock {
 public:
  PlainBlock() {
    block_id_ = "##DG";
    block_length_ = 64;
    link_count_ = 4;
  }
  uint64_t Read(std::streambuf&) override { return 0; }
};

TEST(BlockProperty, BaseRows) {
  PlainBlock block;
  mdf::BlockPropertyList rows;
  block.GetBlockProperty(rows);
  ASSERT_EQ(rows.size(), 6U);
  // The Type row drops the "##" of the id, and the Address row reads 0x0 as the block was never
  // written. No row has a description.
  const struct {
    const char* label;
    const char* value;
    BlockItemType type;
  } expected[] = {
      {"Header", "", BlockItemType::HeaderItem}, {"Address", "0x0", BlockItemType::LinkItem},
      {"Type", "DG", BlockItemType::NormalItem}, {"Length", "64", BlockItemType::NormalItem},
      {"Links", "4", BlockItemType::NormalItem}, {"", "", BlockItemType::BlankItem},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Label(), expected[i].label);
    EXPECT_EQ(rows[i].Value(), expected[i].value);
    EXPECT_EQ(rows[i].Description(), "");
    EXPECT_EQ(rows[i].Type(), expected[i].type);
  }
}

}  // namespace
