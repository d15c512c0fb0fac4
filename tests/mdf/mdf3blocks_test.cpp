// The MDF 3 blocks one by one: the channel's mapping of its fields onto the
// channel interface, the conversion's types and tables, the layouts written,
// the listings, and the blocks only read from other writers' files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cc3block.h"
#include "cd3block.h"
#include "ce3block.h"
#include "cg3block.h"
#include "cn3block.h"
#include "dg3block.h"
#include "hd3block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdf3enums.h"
#include "mdf3fixtures.h"
#include "memorystreambuf.h"
#include "pr3block.h"
#include "sr3block.h"
#include "tr3block.h"

namespace {

using mdf::ChannelDataType;
using mdf::ConversionType;
using mdf::Mdf3DataType;
using mdf::detail::Cc3Block;
using mdf::detail::Cg3Block;
using mdf::detail::Cn3Block;
using mdf::detail::Dg3Block;
using test_support::Mdf3FileBytes;
using test_support::MemoryStreamBuf;

// The library data type as the byte the channel interface takes.
uint8_t Lib(ChannelDataType type) {
  return static_cast<uint8_t>(type);
}

// The MDF 3 signal type as the 16-bit value SignalType returns.
uint16_t Mdf3(Mdf3DataType type) {
  return static_cast<uint16_t>(type);
}

/// The value of the listing row with that label; "missing" without one.
std::string Row(const mdf::BlockPropertyList& rows, const std::string& label) {
  // Labels must match exactly and the first match wins; the "missing" result also lets a test
  // check that a row is absent.
  for (const auto& row : rows) {
    if (row.Label() == label) {
      return row.Value();
    }
  }
  return "missing";
}

/// A channel of a little- or big-endian file, under a channel group.
struct ChannelUnderGroup {
  explicit ChannelUnderGroup(bool big_endian) {
    id.ByteOrder(big_endian ? 1 : 0);
    group.Init(id);
    // CreateChannel returns the interface; the cast reaches MDF 3 fields such as SignalType.
    channel = dynamic_cast<Cn3Block*>(group.CreateChannel());
  }
  mdf::detail::Tr3Block id;  // any block stands for the identification block
  Cg3Block group;
  Cn3Block* channel = nullptr;
};

// A type whose byte order matches the file's maps to the plain MDF 3 type, and the other order
// maps to the explicitly ordered one. For example, UnsignedIntegerBe is UnsignedInteger in a
// big-endian file but UnsignedIntegerBe in a little-endian one. Floats choose Float or Double by a
// width of 4 or 8 bytes. Strings and byte arrays ignore the byte order.
TEST(Cn3Block, DataTypesFollowTheFileByteOrder) {
  struct Case {
    ChannelDataType type;
    uint64_t bytes;
    Mdf3DataType little;
    Mdf3DataType big;
  };
  const Case cases[] = {
      {ChannelDataType::UnsignedIntegerLe, 2, Mdf3DataType::UnsignedInteger,
       Mdf3DataType::UnsignedIntegerLe},
      {ChannelDataType::UnsignedIntegerBe, 2, Mdf3DataType::UnsignedIntegerBe,
       Mdf3DataType::UnsignedInteger},
      {ChannelDataType::SignedIntegerLe, 4, Mdf3DataType::SignedInteger,
       Mdf3DataType::SignedIntegerLe},
      {ChannelDataType::SignedIntegerBe, 4, Mdf3DataType::SignedIntegerBe,
       Mdf3DataType::SignedInteger},
      {ChannelDataType::FloatLe, 4, Mdf3DataType::Float, Mdf3DataType::FloatLe},
      {ChannelDataType::FloatLe, 8, Mdf3DataType::Double, Mdf3DataType::DoubleLe},
      {ChannelDataType::FloatBe, 4, Mdf3DataType::FloatBe, Mdf3DataType::Float},
      {ChannelDataType::FloatBe, 8, Mdf3DataType::DoubleBe, Mdf3DataType::Double},
      {ChannelDataType::StringUtf8, 8, Mdf3DataType::String, Mdf3DataType::String},
      {ChannelDataType::ByteArray, 3, Mdf3DataType::ByteArray, Mdf3DataType::ByteArray},
  };
  for (const bool big_endian : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + (big_endian ? " BE" : " LE"));
      ChannelUnderGroup made(big_endian);
      made.channel->DataBytes(c.bytes);
      made.channel->DataType(Lib(c.type));
      EXPECT_EQ(made.channel->SignalType(), Mdf3(big_endian ? c.big : c.little));
      EXPECT_EQ(made.channel->DataBytes(), c.bytes);
      // Back through the mapping: texts read as ASCII.
      const uint8_t back =
          c.type == ChannelDataType::StringUtf8 ? Lib(ChannelDataType::StringAscii) : Lib(c.type);
      EXPECT_EQ(made.channel->DataType(), back);
    }
  }

  // A width where none is set; Float and Double follow the width.
  ChannelUnderGroup made(false);
  Cn3Block& channel = *made.channel;
  // With no width set, FloatLe is taken as a 32-bit Float. Setting 8 bytes turns it into Double
  // with 17 decimals, and setting 4 turns it back into Float with 9.
  channel.DataType(Lib(ChannelDataType::FloatLe));
  EXPECT_EQ(channel.SignalType(), Mdf3(Mdf3DataType::Float));
  EXPECT_EQ(channel.BitCount(), 32U);
  channel.DataBytes(8);
  EXPECT_EQ(channel.SignalType(), Mdf3(Mdf3DataType::Double));
  EXPECT_EQ(channel.Decimals(), 17);
  channel.DataBytes(4);
  EXPECT_EQ(channel.SignalType(), Mdf3(Mdf3DataType::Float));
  EXPECT_EQ(channel.Decimals(), 9);
  ChannelUnderGroup bytes(false);
  // A byte array with no width set gets 48 bits, that is 6 bytes.
  bytes.channel->DataType(Lib(ChannelDataType::ByteArray));
  EXPECT_EQ(bytes.channel->BitCount(), 48U);

  // CANopen types are byte arrays with a Date or Time conversion.
  ChannelUnderGroup date(true);
  date.channel->DataType(Lib(ChannelDataType::CanOpenDate));
  EXPECT_EQ(date.channel->SignalType(), Mdf3(Mdf3DataType::ByteArray));
  // The date takes 56 bits and the time 48. Type3 133 is the MDF 3 Time type shown in the Cc3Block
  // mapping table.
  EXPECT_EQ(date.channel->BitCount(), 56U);
  EXPECT_EQ(date.channel->DataType(), Lib(ChannelDataType::CanOpenDate));
  ChannelUnderGroup time(false);
  time.channel->DataType(Lib(ChannelDataType::CanOpenTime));
  EXPECT_EQ(time.channel->BitCount(), 48U);
  EXPECT_EQ(time.channel->DataType(), Lib(ChannelDataType::CanOpenTime));
  EXPECT_EQ(dynamic_cast<const Cc3Block*>(time.channel->ChannelConversion())->Type3(), 133);
}

// Each channel block is built as raw file bytes by the fixture, so the decoding of signal types is
// tested apart from the setters. Types 0, 1, 3 and 6 follow the file's byte order, 9, 10 and 12
// are always big-endian, and 13 to 15 are always little-endian. The unknown type 42 decodes like
// 0.
TEST(Cn3Block, TypesReadFromAFile) {
  // Signal types 0 to 16, an unknown one, and a byte array with and without
  // a conversion, as the decoders see them.
  const struct {
    uint16_t signal;
    ChannelDataType little;
    ChannelDataType big;
  } cases[] = {
      {0, ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerBe},
      {1, ChannelDataType::SignedIntegerLe, ChannelDataType::SignedIntegerBe},
      {3, ChannelDataType::FloatLe, ChannelDataType::FloatBe},
      {6, ChannelDataType::FloatLe, ChannelDataType::FloatBe},
      {7, ChannelDataType::StringAscii, ChannelDataType::StringAscii},
      {8, ChannelDataType::ByteArray, ChannelDataType::ByteArray},
      {9, ChannelDataType::UnsignedIntegerBe, ChannelDataType::UnsignedIntegerBe},
      {10, ChannelDataType::SignedIntegerBe, ChannelDataType::SignedIntegerBe},
      {12, ChannelDataType::FloatBe, ChannelDataType::FloatBe},
      {13, ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerLe},
      {14, ChannelDataType::SignedIntegerLe, ChannelDataType::SignedIntegerLe},
      {15, ChannelDataType::FloatLe, ChannelDataType::FloatLe},
      {42, ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerBe},
  };
  for (const bool big_endian : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.signal);
      Mdf3FileBytes file(big_endian);
      // The fixture returns where the block starts, and Read is pointed there before it reads.
      const int64_t position = file.Cn("Channel", c.signal, 0, 8);
      MemoryStreamBuf buffer(file.Bytes());
      ChannelUnderGroup made(big_endian);
      mdf::detail::SetFilePosition(buffer, position);
      // Read reports the block's 228 bytes.
      EXPECT_EQ(made.channel->Read(buffer), 228U);
      EXPECT_EQ(made.channel->DataType(), Lib(big_endian ? c.big : c.little));
    }
  }
}

// A 40-character name is kept whole, but the 31-character short-name field holds only its start.
// Setting a short name afterwards clears the long name.
TEST(Cn3Block, NamesOffsetsAndUnits) {
  ChannelUnderGroup made(false);
  Cn3Block& channel = *made.channel;
  const std::string long_name(40, 'n');
  channel.Name(long_name);
  EXPECT_EQ(channel.Name(), long_name);
  EXPECT_EQ(channel.ShortName(), std::string(31, 'n'));
  channel.Name("short");
  EXPECT_EQ(channel.Name(), "short");
  EXPECT_TRUE(channel.LongName().empty());

  // An offset of 10000 bytes is split as 8192 + 1808. The start offset holds 1808 bytes as 14464
  // bits, and the 8192 moves to the additional byte offset. An offset of 100 needs no split, and
  // 10 bytes plus bit 3 give 83 bits.
  channel.ByteOffset(10000);
  EXPECT_EQ(channel.ByteOffset(), 10000U);
  EXPECT_EQ(channel.StartOffset(), 8 * 1808);
  EXPECT_EQ(channel.AdditionalByteOffset(), 8192U);
  channel.ByteOffset(100);
  EXPECT_EQ(channel.StartOffset(), 800);
  EXPECT_EQ(channel.AdditionalByteOffset(), 0U);
  channel.ByteOffset(10);
  channel.BitOffset(3);
  EXPECT_EQ(channel.ByteOffset(), 10U);
  EXPECT_EQ(channel.BitOffset(), 3);
  EXPECT_EQ(channel.StartOffset(), 83);

  // The channel has no unit until it becomes a master, which sets the MDF 3 channel type 1 and the
  // unit "s". Vlsd has no MDF 3 form, so the channel reads back as Fixed. Setting a unit on a data
  // channel creates a NoConversion conversion to hold it.
  EXPECT_FALSE(channel.IsUnitValid());
  EXPECT_EQ(channel.Unit(), "");
  channel.Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  EXPECT_EQ(channel.ChannelType3(), 1);
  EXPECT_EQ(channel.Unit(), "s");
  EXPECT_TRUE(channel.IsUnitValid());
  channel.Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
  EXPECT_EQ(channel.Type(), static_cast<uint8_t>(mdf::ChannelType::Fixed));
  channel.Unit("V");
  ASSERT_NE(channel.ChannelConversion(), nullptr);
  EXPECT_EQ(channel.ChannelConversion()->Type(),
            static_cast<uint8_t>(ConversionType::NoConversion));
  EXPECT_EQ(channel.Unit(), "V");
  EXPECT_EQ(channel.ChannelGroup(), &made.group);
  EXPECT_EQ(made.group.NofChannels(), 1);
  EXPECT_EQ(channel.Sync(), 0);

  Cn3Block alone;  // outside a group: no buffer to write into
  EXPECT_TRUE(alone.SampleBuffer().empty());
  EXPECT_EQ(alone.ChannelGroup(), nullptr);
}

// The 3 bytes already in the buffer show that Write appends at the end rather than at position 0.
TEST(Cn3Block, WrittenWithItsNamesAndReadBack) {
  for (const bool big_endian : {false, true}) {
    MemoryStreamBuf buffer(std::vector<uint8_t>(3, 0));
    ChannelUnderGroup made(big_endian);
    Cn3Block& channel = *made.channel;
    channel.Name(std::string(40, 'x'));
    channel.DisplayName("Display");
    channel.Description("Description");
    channel.DataType(Lib(ChannelDataType::SignedIntegerLe));
    channel.DataBytes(2);
    channel.ByteOffset(9000);
    channel.BitOffset(5);
    channel.SamplingRate(0.01);
    channel.ValueRange(true, -1.0, 1.0);
    EXPECT_EQ(channel.Write(buffer), 228U);
    // The names lie before the block: 45 and 12 bytes of text blocks.
    EXPECT_EQ(channel.Index(), 3 + 45 + 12);
    EXPECT_EQ(channel.Write(buffer), 228U);  // written once
    EXPECT_EQ(buffer.Bytes().size(), 3U + 45 + 12 + 228);

    ChannelUnderGroup read(big_endian);
    mdf::detail::SetFilePosition(buffer, channel.Index());
    read.channel->Read(buffer);
    EXPECT_EQ(read.channel->Name(), std::string(40, 'x'));
    EXPECT_EQ(read.channel->DisplayName(), "Display");
    EXPECT_EQ(read.channel->Description(), "Description");
    EXPECT_EQ(read.channel->DataType(), channel.DataType());
    EXPECT_EQ(read.channel->BitCount(), 16U);
    EXPECT_EQ(read.channel->ByteOffset(), 9000U);
    EXPECT_EQ(read.channel->BitOffset(), 5);
    EXPECT_EQ(read.channel->SamplingRate(), 0.01);

    // The listing shows only the 8192 carried as an additional byte offset. The signal data type
    // row is 14 in a big-endian file and 1 in a little-endian one, for the same little-endian
    // signed integer.
    mdf::BlockPropertyList rows;
    read.channel->GetBlockProperty(rows);
    EXPECT_EQ(Row(rows, "Long Nane"), std::string(40, 'x'));
    EXPECT_EQ(Row(rows, "Display Nane"), "Display");
    EXPECT_EQ(Row(rows, "Signal Data Type"), big_endian ? "14" : "1");
    EXPECT_EQ(Row(rows, "Range Valid"), "True");
    EXPECT_EQ(Row(rows, "Byte Offset"), "8192");
    EXPECT_EQ(Row(rows, "Channel Type"), "Data channel");
  }

  // A width the 16-bit bit count cannot hold is no channel to write.
  MemoryStreamBuf buffer;
  // 8192 bytes are 65536 bits, one more than a 16-bit count holds, so Write throws before any byte
  // reaches the buffer.
  ChannelUnderGroup wide(false);
  wide.channel->DataType(Lib(ChannelDataType::ByteArray));
  wide.channel->DataBytes(8192);
  EXPECT_THROW(wide.channel->Write(buffer), std::runtime_error);
  EXPECT_TRUE(buffer.Bytes().empty());
}

// Each library conversion type with an MDF 3 number maps there and back. The four without one are
// stored as 65535 and read back as NoConversion. The unknown MDF 3 type 5 also reads back as
// NoConversion, with a valid unit and 17 decimals.
TEST(Cc3Block, TypesMapBothWays) {
  const std::pair<ConversionType, uint16_t> pairs[] = {
      {ConversionType::Linear, 0},       {ConversionType::ValueToValueInterpolation, 1},
      {ConversionType::ValueToValue, 2}, {ConversionType::Polynomial, 6},
      {ConversionType::Exponential, 7},  {ConversionType::Logarithmic, 8},
      {ConversionType::Rational, 9},     {ConversionType::Algebraic, 10},
      {ConversionType::ValueToText, 11}, {ConversionType::ValueRangeToText, 12},
      {ConversionType::Date, 132},       {ConversionType::Time, 133},
  };
  for (const auto& [library, mdf3] : pairs) {
    Cc3Block block;
    block.Type(static_cast<uint8_t>(library));
    EXPECT_EQ(block.Type3(), mdf3);
    EXPECT_EQ(block.Type(), static_cast<uint8_t>(library));
  }
  for (const ConversionType other : {ConversionType::ValueRangeToValue, ConversionType::TextToValue,
                                     ConversionType::TextToText, ConversionType::BitfieldToText}) {
    Cc3Block block;
    block.Type(static_cast<uint8_t>(other));
    EXPECT_EQ(block.Type3(), 65535);
    EXPECT_EQ(block.Type(), static_cast<uint8_t>(ConversionType::NoConversion));
  }
  Cc3Block unknown;
  unknown.Type3(5);
  EXPECT_EQ(unknown.Type(), static_cast<uint8_t>(ConversionType::NoConversion));
  EXPECT_TRUE(unknown.IsUnitValid());
  EXPECT_EQ(unknown.Decimals(), 17);
}

TEST(Cc3Block, LayoutsWrittenAndReadBack) {
  // Checks that Write's byte count equals BlockSize, then reads the block back from its own index
  // into a fresh block.
  const auto round_trip = [](Cc3Block& block, uint16_t size) {
    MemoryStreamBuf buffer;
    EXPECT_EQ(block.Write(buffer), size);
    EXPECT_EQ(block.BlockSize(), size);
    auto read = std::make_unique<Cc3Block>();
    mdf::detail::SetFilePosition(buffer, block.Index());
    read->Read(buffer);
    return read;
  };

  Cc3Block linear;
  linear.Type(static_cast<uint8_t>(ConversionType::Linear));
  linear.Parameter(0, 1.5);
  linear.Parameter(1, 2.0);
  linear.Unit("km/h");
  // 62 = 46 + 2 × 8: a 46-byte block with no parameters plus two doubles. The unit has a fixed
  // field, so it adds nothing to the size.
  const auto linear_read = round_trip(linear, 62);
  EXPECT_EQ(linear_read->NofValues(), 2);
  EXPECT_EQ(linear_read->Parameter(1), 2.0);
  EXPECT_EQ(linear_read->Unit(), "km/h");

  Cc3Block table;
  table.Type(static_cast<uint8_t>(ConversionType::ValueToValue));
  for (uint16_t i = 0; i < 6; ++i) {
    table.Parameter(i, i * 10.0);
  }
  // Six parameters, 46 + 48 = 94 bytes, read back as three value pairs.
  const auto table_read = round_trip(table, 94);
  EXPECT_EQ(table_read->NofValues(), 3);
  EXPECT_EQ(table_read->Parameters().size(), 6U);

  Cc3Block formula;
  formula.Type(static_cast<uint8_t>(ConversionType::Algebraic));
  formula.Formula("X+1");
  // 49 bytes are 46 plus the three characters of the formula, and NofValues reads back as 3.
  const auto formula_read = round_trip(formula, 49);
  EXPECT_EQ(formula_read->NofValues(), 3);
  EXPECT_EQ(formula_read->Formula(), "X+1");

  Cc3Block ranges;
  ranges.Type(static_cast<uint8_t>(ConversionType::ValueRangeToText));
  ranges.AddTextRangeConversion(0, 0, "Default");
  ranges.AddTextRangeConversion(0, 10, "");
  ranges.AddTextRangeConversion(10, 20, "Upper");
  // 106 = 46 + 3 × 20, one 20-byte entry per range. The empty text gets no text block, so its link
  // stays 0.
  const auto range_read = round_trip(ranges, 106);
  ASSERT_EQ(range_read->TextRangeConversions().size(), 3U);
  EXPECT_EQ(range_read->TextRangeConversions()[1].link_text, 0U);  // an empty text has no block
  EXPECT_EQ(range_read->TextRangeConversions()[2].text, "Upper");
  // The texts lie before the block.
  EXPECT_EQ(ranges.Index(), 12 + 10);

  Cc3Block none;
  const auto none_read = round_trip(none, 46);
  EXPECT_EQ(none_read->Type3(), 65535);
}

TEST(Cc3Block, TextConversions) {
  // With no ranges, the conversion fails and leaves the text as it was. A (0, 0) range is the
  // default answer.
  Cc3Block ranges;
  ranges.Type(static_cast<uint8_t>(ConversionType::ValueRangeToText));
  std::string text = "untouched";
  EXPECT_FALSE(ranges.ConvertValueRangeToText(1.0, text));
  EXPECT_EQ(text, "untouched");
  ranges.AddTextRangeConversion(0, 0, "Default");
  EXPECT_TRUE(ranges.ConvertValueRangeToText(1.0, text));
  EXPECT_EQ(text, "Default");
  ranges.AddTextRangeConversion(0, 10, "Low");
  ranges.AddTextRangeConversion(10, 20, "High");
  const auto convert = [&ranges](double value) {
    std::string result;
    EXPECT_TRUE(ranges.ConvertValueRangeToText(value, result));
    return result;
  };
  // The upper bound depends on the channel's data type. For a float, 10 falls outside [0, 10) and
  // matches "High". For a signed integer, 10 lies inside [0, 10] and gives "Low". A value outside
  // every range gives the default.
  ranges.ChannelDataType(Lib(ChannelDataType::FloatLe));
  EXPECT_EQ(convert(10.0), "High");
  EXPECT_EQ(convert(25.0), "Default");
  ranges.ChannelDataType(Lib(ChannelDataType::SignedIntegerBe));
  EXPECT_EQ(convert(10.0), "Low");
  ranges.ChannelDataType(Lib(ChannelDataType::StringAscii));  // neither: the default
  EXPECT_EQ(convert(5.0), "Default");

  // A value with no entry returns false and leaves the last text untouched.
  Cc3Block values;
  values.AddTextConversion(1.0, "One");
  EXPECT_TRUE(values.ConvertValueToText(1.0, text));
  EXPECT_EQ(text, "One");
  EXPECT_FALSE(values.ConvertValueToText(2.0, text));
  EXPECT_EQ(text, "One");

  // The numeric MDF 3 conversions read from a file give their physical values.
  const struct {
    uint16_t type;
    uint16_t nof_values;
    std::vector<double> parameters;
    double raw;
    double physical;
  } numeric[] = {
      {6, 6, {0.0, 3.0, 1.0, 0.0, 0.0, 0.0}, 4.0, 0.75},  // polynomial: 3 / x
      {7, 7, {1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0}, 1.0, std::exp(1.0)},
      {8, 7, {1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0}, std::exp(1.0), 1.0},
      {9, 6, {1.0, 0.0, 0.0, 0.0, 0.0, 2.0}, 4.0, 8.0},  // rational: x^2 / 2
      {1, 2, {0.0, 0.0, 10.0, 100.0}, 5.0, 50.0},        // interpolated table
      {0, 2, {1.0, 0.5}, 4.0, 3.0},                      // linear
  };
  // Each conversion is read from raw bytes, so the parameter order of the read path is what is
  // tested. The linear row gives 1 + 0.5 × 4 = 3, and the table row interpolates between (0, 0)
  // and (10, 100) at 5 to get 50.
  for (const auto& c : numeric) {
    SCOPED_TRACE(c.type);
    Mdf3FileBytes file;
    const int64_t position = file.Cc(c.type, "", c.nof_values, c.parameters);
    MemoryStreamBuf buffer(file.Bytes());
    Cc3Block read;
    mdf::detail::SetFilePosition(buffer, position);
    read.Read(buffer);
    double physical = 0.0;
    EXPECT_TRUE(read.Convert(c.raw, physical));
    EXPECT_DOUBLE_EQ(physical, c.physical);
  }
  // AddTextConversion never set a type, so the block lists type 65535.
  mdf::BlockPropertyList rows;
  values.GetBlockProperty(rows);
  EXPECT_EQ(Row(rows, "Conversion Type"), "65535");
  EXPECT_EQ(Row(rows, "Text"), "One");
}

// Each channel asks for bit offset 5, but PrepareForWriting packs them byte-aligned at offsets 0,
// 1 and 3 with bit offset 0. That gives a 7-byte record (1 + 2 + 4) and a sample buffer of that
// size.
TEST(Cg3Block, LayoutAndCounts) {
  Dg3Block data_group;
  auto* group = dynamic_cast<Cg3Block*>(data_group.CreateChannelGroup());
  for (const uint64_t bytes : {1, 2, 4}) {
    mdf::IChannel* channel = group->CreateChannel();
    channel->BitOffset(5);
    channel->DataBytes(bytes);
  }
  group->PrepareForWriting();
  const auto channels = group->Channels();
  EXPECT_EQ(channels[0]->ByteOffset(), 0U);
  EXPECT_EQ(channels[1]->ByteOffset(), 1U);
  EXPECT_EQ(channels[2]->ByteOffset(), 3U);
  EXPECT_EQ(channels[2]->BitOffset(), 0);
  EXPECT_EQ(group->RecordSize(), 7);
  EXPECT_EQ(group->SampleBuffer().size(), 7U);
  // An MDF 3 group keeps no name, so the name set here reads back empty.
  EXPECT_EQ(group->Name(), "");
  group->Name("ignored");
  EXPECT_EQ(group->Name(), "");
  EXPECT_EQ(group->PathSeparator(), u'/');
  // FindXChannel finds nothing until another channel of the group becomes the master.
  EXPECT_EQ(group->FindXChannel(*channels[0]), nullptr);
  channels[1]->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  EXPECT_EQ(group->FindXChannel(*channels[0]), channels[1]);
  EXPECT_EQ(group->DataGroup(), &data_group);

  // Three groups are numbered 1, 2, 3 and framed by one record id.
  EXPECT_EQ(group->RecordId(), 0U);
  // One group needs no record id. With three, the ids run 1 to 3 and an unknown id finds no group.
  // A record id count of 3 is rejected with invalid_argument.
  EXPECT_EQ(data_group.NofRecordId(), 0);
  data_group.CreateChannelGroup();
  data_group.CreateChannelGroup();
  EXPECT_EQ(data_group.NofRecordId(), 1);
  EXPECT_EQ(data_group.Cg3()[0]->RecordId(), 1U);
  EXPECT_EQ(data_group.Cg3()[2]->RecordId(), 3U);
  EXPECT_EQ(data_group.FindCgRecordId(2), data_group.Cg3()[1].get());
  EXPECT_EQ(data_group.FindCgRecordId(7), nullptr);
  EXPECT_EQ(data_group.RecordIdSize(), 0);
  EXPECT_THROW(data_group.NofRecordId(3), std::invalid_argument);

  mdf::BlockPropertyList rows;
  // Two Link Data rows appear in the listing, along with a record id size of 1 and a channel group
  // count of 3.
  data_group.GetBlockProperty(rows);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const auto& row) { return row.Label() == "Link Data"; }),
            2);
  EXPECT_EQ(Row(rows, "Record ID size [bytes]"), "1");
  EXPECT_EQ(Row(rows, "Channel Groups"), "3");
}

TEST(Cg3Block, RecordsBeyondTheCountAreConsumedUnseen) {
  // Two records declared, three in the data.
  Mdf3FileBytes file;
  // The group declares two records of one byte, and the data holds three.
  const auto group = file.OneGroup(1, 1, 2);
  file.Link(group.cg, 1, file.Cn("Byte", 0, 0, 8));
  file.Data(group.dg, {1, 2, 3});
  MemoryStreamBuf buffer(file.Bytes());
  Dg3Block data_group;
  mdf::detail::SetFilePosition(buffer, group.dg);
  data_group.Read(buffer);
  // The channel list is read before the data so the group knows its record layout.
  data_group.Cg3()[0]->ReadCnList(buffer);
  // The observer attaches when it is built and detaches in its destructor. Declared after
  // data_group, it is destroyed, and so detaches, first.
  struct Counter : mdf::ISampleObserver {
    explicit Counter(const mdf::IDataGroup& group) : mdf::ISampleObserver(group) {
      AttachObserver();
    }
    ~Counter() override { DetachObserver(); }
    bool OnSample(uint64_t, uint64_t, const std::vector<uint8_t>& record) override {
      seen.push_back(record.at(0));
      return true;
    }
    std::vector<uint8_t> seen;
  } counter(data_group);
  data_group.ReadData(buffer);
  // The third record is read but not reported, and the sample count stays at 2.
  EXPECT_EQ(counter.seen, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(data_group.Cg3()[0]->Sample(), 2U);
}

TEST(Hd3Block, WrittenAndUpdatedInPlace) {
  // 64 zero bytes come before the header, so the header is written at index 64.
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  mdf::detail::Tr3Block id;
  mdf::detail::Hd3Block header;
  header.Init(id);
  // The 40 characters come back as 32 after a read, the size of the field.
  header.Author(std::string(40, 'a'));  // cut to its field
  header.Description("");
  EXPECT_EQ(header.Write(buffer), 208U);
  EXPECT_EQ(header.Index(), 64);
  EXPECT_EQ(header.BlockSize(), 208);
  EXPECT_EQ(header.Link(1), 0);  // no comment block for an empty text
  EXPECT_EQ(buffer.Bytes().size(), 64U + 208);

  // Each Write after CreateDataGroup rewrites the header where it already is, linking the first
  // data group and chaining the second after the first.
  header.CreateDataGroup();
  header.Write(buffer);
  const auto* first = header.Dg3()[0].get();
  EXPECT_EQ(header.Link(0), first->Index());
  header.CreateDataGroup();
  header.Write(buffer);
  EXPECT_EQ(first->Link(0), header.Dg3()[1]->Index());
  EXPECT_EQ(header.NofDataGroups(), 2);
  // The data group count is 16 bytes into the block: after the 4-byte block header and three
  // 4-byte links.
  EXPECT_EQ(buffer.Bytes()[64 + 16], 2);  // the count, rewritten in place

  mdf::detail::Hd3Block read;
  read.Init(id);
  mdf::detail::SetFilePosition(buffer, 64);
  read.Read(buffer);
  EXPECT_EQ(read.Author(), std::string(32, 'a'));
  read.ReadDgList(buffer);
  EXPECT_EQ(read.DataGroups().size(), 2U);
  EXPECT_EQ(read.LastDataGroup(), read.DataGroups().back());

  mdf::BlockPropertyList rows;
  read.GetBlockProperty(rows);
  // Rows that MDF 3 headers lack come back as "missing" from Row, and MDF 4-only values are empty
  // or absent.
  EXPECT_EQ(Row(rows, "Number of DG Blocks"), "2");
  EXPECT_EQ(Row(rows, "Time Source"), "PC Time");
  EXPECT_EQ(Row(rows, "Program PR"), "0x0");
  EXPECT_EQ(Row(rows, "Subject"), "missing");
  EXPECT_EQ(read.MeasurementUuid(), "");
  EXPECT_EQ(read.RecorderFileIndex(), 0);
  EXPECT_FALSE(read.StartAngle().has_value());
  EXPECT_EQ(read.MetaData(), nullptr);

  // A header of 210 bytes: the two bytes after the timer are skipped.
  Mdf3FileBytes file;
  file.Hd(0, "Long", 7, 210);
  MemoryStreamBuf longer(file.Bytes());
  mdf::detail::Hd3Block long_header;
  mdf::detail::SetFilePosition(longer, 64);
  EXPECT_EQ(long_header.Read(longer), 210U);
  EXPECT_EQ(long_header.StartTime(), 7U);
}

// 58 = 10 + 2 × 24: a block head plus two events of three doubles each. With no comment text, the
// first link stays 0.
TEST(Mdf3SmallBlocks, TriggerProgramAndReductions) {
  MemoryStreamBuf buffer;
  mdf::detail::Tr3Block trigger;
  trigger.AddEvent({1.0, 2.0, 3.0});
  trigger.AddEvent({4.0, 5.0, 6.0});
  EXPECT_EQ(trigger.Write(buffer), 58U);
  EXPECT_EQ(trigger.Link(0), 0);
  mdf::detail::Tr3Block read_trigger;
  mdf::detail::SetFilePosition(buffer, trigger.Index());
  read_trigger.Read(buffer);
  ASSERT_EQ(read_trigger.Events().size(), 2U);
  EXPECT_EQ(read_trigger.Events()[1].pre_time, 5.0);

  // The read stops at the embedded zero, so only "ab" comes back. The 9 bytes written are 4 + 5.
  mdf::detail::Pr3Block program{std::string("ab\0cd", 5)};
  EXPECT_EQ(program.Write(buffer), 9U);
  mdf::detail::Pr3Block read_program;
  mdf::detail::SetFilePosition(buffer, program.Index());
  read_program.Read(buffer);
  EXPECT_EQ(read_program.Data(), "ab");
  // 65532 + 4 = 65536 is more than a 16-bit block size holds, so Write throws.
  mdf::detail::Pr3Block too_long{std::string(65532, 'p')};
  EXPECT_THROW(too_long.Write(buffer), std::runtime_error);

  // 2^32 does not fit the sample count and is stored as 0. Angle is not kept as a sync type and
  // reads back as Time. Flags are not kept and read back as 0.
  mdf::detail::Sr3Block reduction;
  reduction.NofSamples(uint64_t{1} << 32);
  EXPECT_EQ(reduction.NofSamples(), 0U);
  reduction.SyncType(mdf::SyncType::Angle);
  EXPECT_EQ(reduction.SyncType(), mdf::SyncType::Time);
  reduction.Flags(3);
  EXPECT_EQ(reduction.Flags(), 0);
  EXPECT_EQ(reduction.ChannelGroup(), nullptr);
  mdf::ReducedValue<double> value;
  value.mean = 7.0;
  Cn3Block channel;
  reduction.GetChannelValue(channel, 0, 0, value);
  EXPECT_EQ(value.mean, 7.0);  // nothing decoded without a group
}

// The fixture stores the reduction block's link 26 bytes into the group block. The six raw bytes
// are two samples of (mean, min, max): (5, 1, 9) and (50, 10, 90).
TEST(Mdf3SmallBlocks, ReductionValuesFromAFile) {
  // A group of one unsigned byte, two reduced samples of (mean, min, max).
  Mdf3FileBytes file;
  const auto group = file.OneGroup(1, 1, 0);
  const int64_t sr = file.Sr(2, 0.5);
  file.PatchAt(group.cg + 26, static_cast<uint64_t>(sr), 4);
  file.Link(group.cg, 1, file.Cn("Byte", 0, 0, 8));
  file.Link(sr, 1, file.End());
  file.Raw({5, 1, 9, 50, 10, 90});
  MemoryStreamBuf buffer(file.Bytes());
  mdf::detail::Hd3Block header;
  mdf::detail::SetFilePosition(buffer, group.hd);
  header.Read(buffer);
  header.ReadDgList(buffer);
  header.ReadEverythingButData(buffer);
  const auto& read_group = *header.Dg3()[0]->Cg3()[0];
  ASSERT_EQ(read_group.Sr3().size(), 1U);
  auto& reduction = *read_group.Sr3()[0];
  EXPECT_EQ(reduction.Interval(), 0.5);
  reduction.ReadData(buffer);
  ASSERT_EQ(reduction.ReductionData().size(), 6U);
  mdf::ReducedValue<uint64_t> value;
  // Sample 1 decodes as 50, 10 and 90. Sample 5 lies beyond the two samples stored, so every field
  // comes back 0.
  reduction.GetChannelValue(*read_group.Channels()[0], 1, 0, value);
  EXPECT_EQ(value.mean, 50U);
  EXPECT_EQ(value.min, 10U);
  EXPECT_EQ(value.max, 90U);
  EXPECT_TRUE(value.max_valid);
  reduction.GetChannelValue(*read_group.Channels()[0], 5, 0, value);  // beyond: zero records
  EXPECT_EQ(value.mean, 0U);
  reduction.ClearData();
  EXPECT_TRUE(reduction.ReductionData().empty());
}

// The extension blocks are built by hand. Type 19 carries a message id, a channel index and two
// 36-byte names, which total 86 bytes with its 4-byte head and the 2-byte type. Type 5 reads only
// its head and type, 6 bytes in all.
TEST(Mdf3SmallBlocks, ExtensionAndDependencyBlocks) {
  Mdf3FileBytes file;
  const int64_t can = file.Begin("CE", 0);
  file.Put(19, 2);
  file.Put(0x123, 4);
  file.Put(2, 4);
  file.Text("EngineData", 36);
  file.Text("Ecu", 36);
  file.Finish(can);
  const int64_t other = file.Begin("CE", 0);
  file.Put(5, 2);
  file.Finish(other);
  // The dependency block of type 1 holds three dependencies of three 4-byte links each, 4 + 2 + 2
  // + 36 = 44 bytes. The third dependency starts with 7. Type 0 reads only 8 bytes and no
  // dependencies, though its count says 3.
  const int64_t linear = file.Begin("CD", 0);
  file.Put(1, 2);
  file.Put(3, 2);
  for (uint32_t i = 1; i <= 9; ++i) {
    file.Put(i, 4);
  }
  file.Finish(linear);
  const int64_t none = file.Begin("CD", 0);
  file.Put(0, 2);
  file.Put(3, 2);
  file.Finish(none);
  MemoryStreamBuf buffer(file.Bytes());

  mdf::detail::Ce3Block extension;
  mdf::detail::SetFilePosition(buffer, can);
  EXPECT_EQ(extension.Read(buffer), 86U);
  EXPECT_EQ(extension.MessageId(), 0x123U);
  EXPECT_EQ(extension.ChannelIndex(), 2U);
  EXPECT_EQ(extension.MessageName(), "EngineData");
  EXPECT_EQ(extension.SenderName(), "Ecu");
  mdf::detail::Ce3Block plain;
  mdf::detail::SetFilePosition(buffer, other);
  EXPECT_EQ(plain.Read(buffer), 6U);

  mdf::detail::Cd3Block dependency;
  mdf::detail::SetFilePosition(buffer, linear);
  EXPECT_EQ(dependency.Read(buffer), 44U);
  ASSERT_EQ(dependency.Dependencies().size(), 3U);
  EXPECT_EQ(dependency.Dependencies()[2][0], 7U);
  mdf::detail::Cd3Block empty;
  mdf::detail::SetFilePosition(buffer, none);
  EXPECT_EQ(empty.Read(buffer), 8U);
  EXPECT_TRUE(empty.Dependencies().empty());
}

}  // namespace
