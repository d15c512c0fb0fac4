/*
 * Exercises the bodies that mdf::IChannelConversion supplies itself: numeric formulas, value
 * tables, text output and saturating integer outputs. They are reached through FakeConversion,
 * which overrides only the pure accessors and a value-to-text lookup. Each test builds a
 * conversion from a type and a parameter list, calls a Convert overload or a ConvertXxx method,
 * and checks both the returned flag and what is left in the output, since several methods write a
 * partial result before failing. Range tables and the integer checks depend on ChannelDataType
 * being set before the call, and how a parameter is stored depends on Type being set before
 * Parameter.
 */
#include "mdf/ichannelconversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace {

using mdf::ConversionType;

// The smallest conversion: the interface's own bodies with a settable type,
// decimals, number of values and an optional value-to-text table.
class FakeConversion : public mdf::IChannelConversion {
 public:
  // Parameters go through the interface's Parameter setter in index order after type_ is set. When
  // nof_values_from_list is true, the inherited value count equals the list length, so {0, 0, 10,
  // 100} gives 4. Passing false leaves the count at its default of 0.
  explicit FakeConversion(ConversionType type, std::vector<double> parameters = {},
                          bool nof_values_from_list = true)
      : type_(static_cast<uint8_t>(type)) {
    for (size_t i = 0; i < parameters.size(); ++i) {
      Parameter(static_cast<uint16_t>(i), parameters[i]);
    }
    if (nof_values_from_list) {
      nof_values_ = static_cast<uint16_t>(parameters.size());
    }
  }

  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "CC"; }
  void Unit(const std::string& unit) override { unit_ = unit; }
  [[nodiscard]] std::string Unit() const override { return unit_; }
  [[nodiscard]] bool IsUnitValid() const override { return !unit_.empty(); }
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  [[nodiscard]] bool IsDecimalUsed() const override { return decimals_used_; }
  // Any call, even with 0, marks decimals as used, which makes text output use this count instead
  // of the default six decimals.
  void Decimals(uint8_t decimals) override {
    decimals_ = decimals;
    decimals_used_ = true;
  }
  [[nodiscard]] uint8_t Decimals() const override { return decimals_; }

  using IChannelConversion::NofValues;
  void NofValues(uint16_t count) { nof_values_ = count; }
  void Texts(std::vector<std::string> texts) { texts_ = std::move(texts); }

  // A value-to-text table: the parameter equal to the input selects its text.
  using IChannelConversion::ConvertValueToText;
  // Keys are compared exactly and the first match wins. A text with no parameter at its index
  // compares against Parameter's out-of-range 0.0. A miss leaves text untouched and returns false.
  bool ConvertValueToText(double value, std::string& text, uint8_t) const override {
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (Parameter(static_cast<uint16_t>(i)) == value) {
        text = texts_[i];
        return true;
      }
    }
    return false;
  }

 private:
  uint8_t type_;
  uint8_t decimals_ = 0;
  bool decimals_used_ = false;
  std::string unit_;
  std::vector<std::string> texts_;
};

// One row of the numeric table; valid is the expected return of Convert.
struct NumericCase {
  const char* name;
  ConversionType type;
  std::vector<double> parameters;
  double input;
  bool valid;
  double expected;  // what Convert leaves in the output, also after a failure
};

TEST(ChannelConversion, NumericConversions) {
  // Worked rows: linear gives 1 + 2*3 = 7. Rational (p0 x² + p1 x + p2)/(p3 x² + p4 x + p5) gives
  // 3²/2 = 4.5, and {0,2,1,0,0,0} leaves the numerator 2*3 + 1 = 7 before failing on its zero
  // divisor. Polynomial at x = 5 has d = 3 and gives (10 + 2*3)/(0*3 + 4) = 4; its zero-divisor
  // row leaves 10 - 2*3 = 4. A single linear parameter is a constant, a too-short list fails with
  // 0.0 written, and Algebraic is never evaluated.
  const std::vector<NumericCase> cases = {
      {"constant", ConversionType::Linear, {2.5}, 100.0, true, 2.5},
      {"linear", ConversionType::Linear, {1, 2}, 3.0, true, 7.0},
      {"linear extra parameters ignored", ConversionType::Linear, {1, 2, 9}, 3.0, true, 7.0},
      {"linear without parameters", ConversionType::Linear, {}, 3.0, false, 0.0},
      {"rational identity", ConversionType::Rational, {0, 1, 0, 0, 0, 1}, 4.25, true, 4.25},
      {"rational quadratic", ConversionType::Rational, {1, 0, 0, 0, 0, 2}, 3.0, true, 4.5},
      {"rational zero divisor keeps numerator",
       ConversionType::Rational,
       {0, 2, 1, 0, 0, 0},
       3.0,
       false,
       7.0},
      {"rational too few", ConversionType::Rational, {0, 1, 0, 0, 1}, 3.0, false, 0.0},
      // MDF 3 polynomial: (p1 - p3 * d) / (p2 * d - p0), d = x - p4 - p5.
      {"polynomial", ConversionType::Polynomial, {-4, 10, 0, -2, 1, 1}, 5.0, true, 4.0},
      {"polynomial zero divisor", ConversionType::Polynomial, {0, 10, 0, 2, 1, 1}, 5.0, false, 4.0},
      {"algebraic not evaluated", ConversionType::Algebraic, {1, 2}, 3.0, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeConversion conversion(c.type, c.parameters);
    // -1 is a value no row expects, so every row proves that Convert wrote the output, even on
    // failure.
    double output = -1.0;
    EXPECT_EQ(conversion.Convert(c.input, output), c.valid);
    EXPECT_DOUBLE_EQ(output, c.expected);
  }
}

TEST(ChannelConversion, LogarithmicAndExponential) {
  // p3 = 0: ln(((x - p6) * p5 - p2) / p0) / p1.
  const FakeConversion log(ConversionType::Logarithmic, {2, 0.5, 1, 0, 0, 3, 1});
  double eng = 0;
  EXPECT_TRUE(log.ConvertLogarithm(2.0, eng));  // ((1 * 3) - 1) / 2 = 1
  EXPECT_DOUBLE_EQ(eng, 0.0);
  const FakeConversion exp(ConversionType::Exponential, {2, 0.5, 1, 0, 0, 3, 1});
  // Same parameters: the inner value 1 goes through exp instead of ln and is divided by p1 = 0.5,
  // giving e / 0.5.
  EXPECT_TRUE(exp.ConvertExponential(2.0, eng));
  EXPECT_DOUBLE_EQ(eng, std::exp(1.0) / 0.5);

  // p3 != 0: ln((p2 / (x - p6) - p5) / p3) / p4, and p0 must be 0.
  const FakeConversion log2(ConversionType::Logarithmic, {0, 0, 8, 2, 1, 0, 0});
  // (8 / (4 - 0) - 0) / 2 = 1, and ln 1 / 1 = 0.
  EXPECT_TRUE(log2.ConvertLogarithm(4.0, eng));
  EXPECT_DOUBLE_EQ(eng, 0.0);
  const FakeConversion bad(ConversionType::Logarithmic, {1, 0, 8, 2, 1, 0, 0});
  eng = 42;
  // p0 = 1 with p3 != 0 is rejected before anything is written, so eng keeps 42.
  EXPECT_FALSE(bad.ConvertLogarithm(4.0, eng));
  EXPECT_EQ(eng, 42);
  EXPECT_FALSE(log2.ConvertLogarithm(0.0, eng));  // x - p6 = 0
  // This zero-divisor failure leaves 8 in the output rather than the previous value.
  EXPECT_EQ(eng, 8);
  const FakeConversion short_list(ConversionType::Logarithmic, {1, 1, 1, 1, 1, 1});
  // Six parameters are one short of the seven these formulas read, so the call fails.
  EXPECT_FALSE(short_list.ConvertLogarithm(1.0, eng));
}

TEST(ChannelConversion, ValueTables) {
  // Tables hold key/value pairs in parameter order, here (0, 0) and (10, 100), and inputs outside
  // the keys clamp to the value at the nearer end.
  const FakeConversion interpolation(ConversionType::ValueToValueInterpolation, {0, 0, 10, 100});
  const FakeConversion nearest(ConversionType::ValueToValue, {0, 0, 10, 100});
  const FakeConversion equal_keys(ConversionType::ValueToValueInterpolation, {1, 7, 1, 9});
  const FakeConversion no_count(ConversionType::ValueToValueInterpolation, {0, 0, 10, 100}, false);
  struct Case {
    const FakeConversion* conversion;
    double input;
    double expected;
  };
  const std::vector<Case> cases = {
      {&interpolation, 5, 50},   {&interpolation, -1, 0},    {&interpolation, 10, 100},
      {&interpolation, 11, 100}, {&interpolation, 2.5, 25},  {&nearest, 5, 0},
      {&nearest, 5.1, 100},      {&nearest, -3, 0},          {&nearest, 12, 100},
      {&equal_keys, 0.5, 7},     {&equal_keys, 1, 7},        {&equal_keys, 2, 9},
      {&no_count, 5, 100},       {&interpolation, NAN, 100},
  };
  // Traced: interpolation at 2.5 gives 0 + 2.5 * (100 - 0) / 10 = 25. ValueToValue picks the
  // nearer key, with the tie at 5 going to the lower key (0) and 5.1 going to 100. With two keys
  // of 1, the first pair answers at and below 1 and the second above it. no_count still returns
  // 100 at 5 with its count at 0, and NaN clamps to the last value.
  for (const auto& c : cases) {
    double output = -1;
    EXPECT_TRUE(c.conversion->Convert(c.input, output)) << c.input;
    EXPECT_DOUBLE_EQ(output, c.expected) << c.input;
  }

  double output = -1;
  const FakeConversion dup(ConversionType::ValueToValue, {0, 1, 2, 3, 2, 5});
  // Keys 0, 2, 2: 1.5 is nearer 2 than 0, and the first pair with key 2 supplies 3.
  EXPECT_TRUE(dup.ConvertValueToValue(1.5, output));
  EXPECT_EQ(output, 3);
  const FakeConversion single(ConversionType::ValueToValue, {4});
  // A single parameter forms no key/value pair, so the table fails.
  EXPECT_FALSE(single.ConvertValueToValue(4, output));
}

TEST(ChannelConversion, RangeTableByChannelDataType) {
  // One range [0, 10] mapped to 1, then the default 9. Whether a bound counts as inside depends on
  // the channel data type set before each call.
  FakeConversion range(ConversionType::ValueRangeToValue, {0, 10, 1, 9});
  double output = 0;
  range.ChannelDataType(0);  // unsigned integer: upper bound included
  EXPECT_TRUE(range.Convert(10, output));
  EXPECT_EQ(output, 1);
  range.ChannelDataType(3);
  // -1 lies below the range, so the default 9 answers.
  EXPECT_TRUE(range.Convert(-1, output));
  EXPECT_EQ(output, 9);
  range.ChannelDataType(4);  // float: upper bound excluded
  EXPECT_TRUE(range.Convert(10.0, output));
  EXPECT_EQ(output, 9);
  EXPECT_TRUE(range.Convert(9.999, output));
  EXPECT_EQ(output, 1);
  range.ChannelDataType(7);  // text: nothing matches
  EXPECT_TRUE(range.Convert(5, output));
  EXPECT_EQ(output, 9);
  // With the count forced to 0 no range is read and only the default answers, still returning
  // true.
  range.NofValues(0);
  range.ChannelDataType(0);
  EXPECT_TRUE(range.Convert(5, output));
  EXPECT_EQ(output, 9);
  const FakeConversion empty(ConversionType::ValueRangeToValue);
  // No parameters at all, not even a default: Convert fails.
  EXPECT_FALSE(empty.Convert(5, output));
}

TEST(ChannelConversion, TableDefaultHoldingABitMaskIsItsNumber) {
  FakeConversion conversion(ConversionType::BitfieldToText);
  // Under BitfieldToText the value is stored as a uint64_t mask, and the list becomes two entries
  // with index 0 as filler.
  conversion.Parameter(1, uint64_t{0xFF});
  conversion.Type(static_cast<uint8_t>(ConversionType::ValueToValue));
  double output = 0;
  // The mask keeps its uint64_t form after the type change, and both table conversions read it
  // back as the number 255.
  EXPECT_TRUE(conversion.ConvertValueToValue(1, output));
  EXPECT_EQ(output, 255.0);
  conversion.Type(static_cast<uint8_t>(ConversionType::ValueRangeToValue));
  EXPECT_TRUE(conversion.ConvertValueRangeToValue(1, output));
  EXPECT_EQ(output, 255.0);
}

TEST(ChannelConversion, ParameterList) {
  FakeConversion conversion(ConversionType::Linear);
  // Writing index 5 grows the list to six entries, filling 0 to 4 with double zeros.
  conversion.Parameter(5, 1.0);
  ASSERT_EQ(conversion.Parameters().size(), 6U);
  for (uint16_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::holds_alternative<double>(conversion.Parameters()[i]));
    EXPECT_EQ(conversion.Parameter(i), 0.0);
  }
  // Reads past the end give 0 in both forms rather than failing.
  EXPECT_EQ(conversion.Parameter(9), 0.0);
  EXPECT_EQ(conversion.ParameterUint(9), 0U);
  EXPECT_EQ(conversion.NofValues(), 0U);  // only the block's read and write set it

  conversion.Parameter(0, -3.7);
  conversion.Parameter(1, 3.7);
  conversion.Parameter(2, std::nan(""));
  conversion.Parameter(3, 1e30);
  // ParameterUint saturates: negatives and NaN give 0, fractions truncate (3.7 gives 3), and
  // values above the uint64_t range give its maximum.
  EXPECT_EQ(conversion.ParameterUint(0), 0U);
  EXPECT_EQ(conversion.ParameterUint(1), 3U);
  EXPECT_EQ(conversion.ParameterUint(2), 0U);
  EXPECT_EQ(conversion.ParameterUint(3), std::numeric_limits<uint64_t>::max());

  // An unsigned value is a double except for bit masks.
  conversion.Parameter(4, uint64_t{7});
  EXPECT_TRUE(std::holds_alternative<double>(conversion.Parameters()[4]));
  FakeConversion masks(ConversionType::BitfieldToText);
  // Under BitfieldToText the new entries, filler included, are stored as uint64_t.
  masks.Parameter(2, uint64_t{0xFFFFFFFFFFFFFFFF});
  ASSERT_EQ(masks.Parameters().size(), 3U);
  EXPECT_TRUE(std::holds_alternative<uint64_t>(masks.Parameters()[0]));
  EXPECT_EQ(masks.ParameterUint(2), 0xFFFFFFFFFFFFFFFFU);
  // Read as a double, 2^64 - 1 rounds to 2^64, which a double holds exactly while it cannot hold
  // 2^64 - 1.
  EXPECT_EQ(masks.Parameter(2), 18446744073709551616.0);
}

TEST(ChannelConversion, ConvertToTextAndThroughText) {
  // NoConversion prints each input type as it stands: doubles without trailing zeros, integers
  // with their sign.
  const FakeConversion none(ConversionType::NoConversion);
  std::string text;
  EXPECT_TRUE(none.Convert(1.25, text));
  EXPECT_EQ(text, "1.25");
  EXPECT_TRUE(none.Convert(uint64_t{18}, text));
  EXPECT_EQ(text, "18");
  EXPECT_TRUE(none.Convert(int64_t{-18}, text));
  EXPECT_EQ(text, "-18");

  const FakeConversion algebraic(ConversionType::Algebraic, {1});
  EXPECT_FALSE(algebraic.Convert(3.0, text));
  // Failure still writes the text of the 0.0 output.
  EXPECT_EQ(text, "0");

  FakeConversion linear(ConversionType::Linear, {0, 1.0 / 3.0});
  EXPECT_TRUE(linear.Convert(1.0, text));
  // Without Decimals the text carries six decimals.
  EXPECT_EQ(text, "0.333333");
  linear.Decimals(2);
  EXPECT_TRUE(linear.Convert(1.0, text));
  EXPECT_EQ(text, "0.33");

  // A value-to-text result read back as a number.
  FakeConversion table(ConversionType::ValueToText, {1, 2});
  table.Texts({"10.5", "twenty"});
  double number = 0;
  EXPECT_TRUE(table.Convert(1, number));
  // The text "10.5" selected by key 1 is parsed as the number.
  EXPECT_EQ(number, 10.5);
  EXPECT_TRUE(table.Convert(2.0, text));
  EXPECT_EQ(text, "twenty");
  // Key 3 matches no entry and there is no default text, so the lookup fails.
  EXPECT_FALSE(table.Convert(3, text));

  // Text inputs are not converted here: the number passes through.
  const FakeConversion text_to_value(ConversionType::TextToValue, {1});
  EXPECT_TRUE(text_to_value.Convert(int64_t{-4}, number));
  EXPECT_EQ(number, -4);
}

TEST(ChannelConversion, IntegerOutputsSaturate) {
  // 0 + (-1) * 5 = -5, which clamps to 0 in an unsigned output.
  const FakeConversion linear(ConversionType::Linear, {0, -1});
  uint64_t unsigned_out = 1;
  EXPECT_TRUE(linear.Convert(5, unsigned_out));
  EXPECT_EQ(unsigned_out, 0U);
  const FakeConversion big(ConversionType::Linear, {1e300});
  int32_t small_out = 0;
  // 1e300 clamps to the int32_t maximum instead of wrapping.
  EXPECT_TRUE(big.Convert(0, small_out));
  EXPECT_EQ(small_out, std::numeric_limits<int32_t>::max());
  const FakeConversion none(ConversionType::NoConversion);
  EXPECT_TRUE(none.Convert(-1e20, small_out));
  EXPECT_EQ(small_out, std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(none.Convert(uint64_t{300}, unsigned_out));
  EXPECT_EQ(unsigned_out, 300U);
}

TEST(ChannelConversion, InterfaceDefaults) {
  FakeConversion conversion(ConversionType::Linear);
  // The interface's Name setter discards its value, so the name stays empty, while Formula keeps
  // what is set.
  conversion.Name("n");
  EXPECT_EQ(conversion.Name(), "");
  EXPECT_EQ(conversion.Description(), "");
  EXPECT_EQ(conversion.CreateInverse(), nullptr);
  EXPECT_FALSE(conversion.Range().has_value());
  EXPECT_EQ(conversion.Flags(), 0U);
  EXPECT_EQ(conversion.NofReferences(), 0U);
  EXPECT_EQ(conversion.Reference(0), "");
  conversion.Formula("X*2");
  EXPECT_EQ(conversion.Formula(), "X*2");
  std::string text = "keep";
  // The interface provides no text-input conversions: both calls fail and leave their outputs
  // untouched.
  EXPECT_FALSE(conversion.ConvertTextToText("a", text));
  double value = 3;
  EXPECT_FALSE(conversion.ConvertTextToValue("a", value));
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(value, 3);
  // Data type 1 counts as integer; 5 counts as float and not integer.
  conversion.ChannelDataType(1);
  EXPECT_TRUE(conversion.IsChannelInteger());
  conversion.ChannelDataType(5);
  EXPECT_TRUE(conversion.IsChannelFloat());
  EXPECT_FALSE(conversion.IsChannelInteger());
}

}  // namespace
