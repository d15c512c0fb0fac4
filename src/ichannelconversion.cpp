/*
 * Holds the numeric parameters, formula and table size of a channel conversion and turns a raw
 * channel value into an engineering value. Parameters live in value_list_ as either a double or a
 * uint64_t bit mask, and Parameter and ParameterUint read back either kind. ConvertNumeric
 * dispatches on Type() to one routine per conversion type. Each routine reads its coefficients by
 * index and returns false when too few are stored or a divisor is zero; on false, eng_value may
 * already hold a partial result. Most other properties are defaults that store nothing.
 */
#include "mdf/ichannelconversion.h"

#include <cmath>

namespace mdf {

// Defaults for properties this base keeps no storage for: setters discard their input and getters
// return empty, zero or null.
void IChannelConversion::Name(const std::string&) {}

std::string IChannelConversion::Name() const {
  return {};
}

void IChannelConversion::Description(const std::string&) {}

std::string IChannelConversion::Description() const {
  return {};
}

void IChannelConversion::Decimals(uint8_t) {}

IChannelConversion* IChannelConversion::CreateInverse() {
  return nullptr;
}

const IChannelConversion* IChannelConversion::Inverse() const {
  return nullptr;
}

IChannelConversion* IChannelConversion::Inverse() {
  return nullptr;
}

void IChannelConversion::Range(double, double) {}

std::optional<std::pair<double, double>> IChannelConversion::Range() const {
  return {};
}

void IChannelConversion::Flags(uint16_t) {}

uint16_t IChannelConversion::Flags() const {
  return 0;
}

IMetaData* IChannelConversion::CreateMetaData() {
  return nullptr;
}

const IMetaData* IChannelConversion::MetaData() const {
  return nullptr;
}

IMetaData* IChannelConversion::MetaData() {
  return nullptr;
}

void IChannelConversion::Formula(const std::string& formula) {
  formula_ = formula;
}

const std::string& IChannelConversion::Formula() const {
  return formula_;
}

uint16_t IChannelConversion::NofReferences() const {
  return 0;
}

void IChannelConversion::Reference(uint16_t, const std::string&) {}

std::string IChannelConversion::Reference(uint16_t) const {
  return {};
}

// Pads with 0.0 up to index, so setting index 3 on an empty list gives {0, 0, 0, value}; an entry
// of either kind already at index is replaced by a double.
void IChannelConversion::Parameter(uint16_t index, double value) {
  while (value_list_.size() <= index) {
    value_list_.emplace_back(0.0);
  }
  value_list_[index] = value;
}

// Only a bit-field-to-text conversion keeps the integer as uint64_t, so all 64 mask bits survive;
// other types store it as a double, which cannot hold every integer above 2^53 exactly.
void IChannelConversion::Parameter(uint16_t index, uint64_t value) {
  if (static_cast<ConversionType>(Type()) != ConversionType::BitfieldToText) {
    Parameter(index, static_cast<double>(value));
    return;
  }
  while (value_list_.size() <= index) {
    value_list_.emplace_back(uint64_t{0});
  }
  value_list_[index] = value;
}

// An index past the list reads as 0.0 instead of failing, so formulas on a short list still
// compute; a stored mask is converted to double.
double IChannelConversion::Parameter(uint16_t index) const {
  if (index >= value_list_.size()) {
    return 0.0;
  }
  const auto& parameter = value_list_[index];
  if (const auto* number = std::get_if<double>(&parameter)) {
    return *number;
  }
  if (const auto* mask = std::get_if<uint64_t>(&parameter)) {
    return static_cast<double>(*mask);
  }
  return 0.0;
}

uint64_t IChannelConversion::ParameterUint(uint16_t index) const {
  if (index >= value_list_.size()) {
    return 0;
  }
  const auto& parameter = value_list_[index];
  if (const auto* mask = std::get_if<uint64_t>(&parameter)) {
    return *mask;
  }
  if (const auto* number = std::get_if<double>(&parameter)) {
    // A double is truncated toward zero before detail::ToOutput, so 3.9 is passed on as 3.0.
    return detail::ToOutput<uint64_t>(std::trunc(*number));
  }
  return 0;
}

// Copies the value table, table size, channel data type, formula and both text lists; nothing else
// of other is taken.
void IChannelConversion::CopyConversionFields(const IChannelConversion& other) {
  nof_values_ = other.nof_values_;
  value_list_ = other.value_list_;
  channel_data_type_ = other.channel_data_type_;
  formula_ = other.formula_;
  text_conversion_list_ = other.text_conversion_list_;
  text_range_conversion_list_ = other.text_range_conversion_list_;
}

// The last stored parameter is a table's default; with pairs {1, 10, 2, 20} followed by 99, it is
// 99.
double IChannelConversion::DefaultTableValue() const {
  // A bit mask left by an earlier type counts as its number.
  return value_list_.empty() ? 0.0 : Parameter(static_cast<uint16_t>(value_list_.size() - 1));
}

bool IChannelConversion::ConvertLinear(double channel_value, double& eng_value) const {
  if (value_list_.empty()) {
    return false;
  }
  // One parameter gives that constant; two or more give p0 + p1 * x, so p0 = 1, p1 = 2 and x = 3
  // give 7, and entries past the second are ignored.
  eng_value = value_list_.size() == 1 ? Parameter(0) : Parameter(0) + Parameter(1) * channel_value;
  return true;
}

bool IChannelConversion::ConvertRational(double channel_value, double& eng_value) const {
  // Computes (p0 x² + p1 x + p2) / (p3 x² + p4 x + p5), so six coefficients are required.
  if (value_list_.size() < 6) {
    return false;
  }
  const double x = channel_value;
  eng_value = Parameter(0) * x * x + Parameter(1) * x + Parameter(2);
  const double divisor = Parameter(3) * x * x + Parameter(4) * x + Parameter(5);
  // On a zero divisor, eng_value already holds the numerator when false is returned.
  if (divisor == 0.0) {
    return false;
  }
  eng_value /= divisor;
  return true;
}

// A formula conversion is not evaluated here and always reports failure.
bool IChannelConversion::ConvertAlgebraic(double, double&) const {
  return false;
}

namespace {

// Between two table keys: interpolate, or take the nearer key's value.
enum class TableStep { Interpolate, Nearest };

// Walks the key/value pairs of a value-to-value table: an exact key gives its value, a value
// below the first key the first value, one above every key the default.
template <typename DefaultValue>
bool ConvertTable(const IChannelConversion& conversion, size_t size, uint64_t nof_values,
                  double channel_value, double& eng_value, TableStep step,
                  DefaultValue default_value) {
  // Fewer than two stored parameters cannot form one key/value pair.
  if (size < 2) {
    return false;
  }
  if (nof_values == 0) {
    eng_value = default_value();
    return true;
  }
  // Stops at whichever ends first, the declared pair count or the pairs actually stored, so a
  // nof_values larger than the list reads no further than the list.
  for (size_t i = 0; 2 * i + 1 < size && i < nof_values; ++i) {
    const auto n = static_cast<uint16_t>(2 * i);
    const double key = conversion.Parameter(n);
    const double value = conversion.Parameter(static_cast<uint16_t>(n + 1));
    if (key == channel_value) {
      eng_value = value;
      return true;
    }
    // Keys are taken as ascending: the first key above x closes the interval from the previous key
    // to this one, and an x below the first key takes the first value.
    if (key > channel_value) {
      if (i == 0) {
        eng_value = value;
        return true;
      }
      const double prev_key = conversion.Parameter(static_cast<uint16_t>(n - 2));
      const double prev_value = conversion.Parameter(static_cast<uint16_t>(n - 1));
      // Guards the division below against equal neighbouring keys.
      if (key - prev_key == 0.0) {
        return false;
      }
      if (step == TableStep::Interpolate) {
        // With pairs 0→0 and 10→100, x = 4 gives 0 + 100 * 4 / 10 = 40.
        eng_value =
            prev_value + (value - prev_value) * (channel_value - prev_key) / (key - prev_key);
      } else {
        // A share of 0.5 or less picks the lower key's value: with keys 0 and 10, x = 5 gives the
        // value at 0, and x = 6 the value at 10.
        const double share = (channel_value - prev_key) / (key - prev_key);
        eng_value = share <= 0.5 ? prev_value : value;
      }
      return true;
    }
  }
  // An x above every key visited falls through to the default.
  eng_value = default_value();
  return true;
}

}  // namespace

bool IChannelConversion::ConvertValueToValueInterpolation(double channel_value,
                                                          double& eng_value) const {
  return ConvertTable(*this, value_list_.size(), nof_values_, channel_value, eng_value,
                      TableStep::Interpolate, [this] { return DefaultTableValue(); });
}

bool IChannelConversion::ConvertValueToValue(double channel_value, double& eng_value) const {
  return ConvertTable(*this, value_list_.size(), nof_values_, channel_value, eng_value,
                      TableStep::Nearest, [this] { return DefaultTableValue(); });
}

// Each triple holds min, max and value. Integer channels include both bounds, while float channels
// exclude max: with (0, 10, 7), x = 10 gives 7 for an integer channel but the default for a float
// one. Other data types never match.
bool IChannelConversion::ConvertValueRangeToValue(double channel_value, double& eng_value,
                                                  uint8_t channel_data_type) const {
  const size_t size = value_list_.size();
  if (size == 0) {
    return false;
  }
  if (nof_values_ > 0) {
    for (size_t i = 0; 3 * i + 2 < size && i < nof_values_; ++i) {
      const auto n = static_cast<uint16_t>(3 * i);
      const double min = Parameter(n);
      const double max = Parameter(static_cast<uint16_t>(n + 1));
      bool match = false;
      if (IsIntegerDataType(channel_data_type)) {
        match = min <= channel_value && channel_value <= max;
      } else if (IsFloatDataType(channel_data_type)) {
        match = min <= channel_value && channel_value < max;
      }
      if (match) {
        eng_value = Parameter(static_cast<uint16_t>(n + 2));
        return true;
      }
    }
  }
  // No match, or a zero nof_values, yields the default (the last parameter) and still reports
  // success.
  eng_value = DefaultTableValue();
  return true;
}

// Text conversions are not handled in this base and report failure.
bool IChannelConversion::ConvertValueToText(double, std::string&, uint8_t) const {
  return false;
}

bool IChannelConversion::ConvertValueRangeToText(double, std::string&, uint8_t) const {
  return false;
}

bool IChannelConversion::ConvertTextToValue(const std::string&, double&) const {
  return false;
}

bool IChannelConversion::ConvertTextToText(const std::string&, std::string&) const {
  return false;
}

// With d = x - p4 - p5, computes (p1 - p3 d) / (p2 d - p0); six coefficients are required.
bool IChannelConversion::ConvertPolynomial(double channel_value, double& eng_value) const {
  if (value_list_.size() < 6) {
    return false;
  }
  const double d = channel_value - Parameter(4) - Parameter(5);
  eng_value = Parameter(1) - Parameter(3) * d;
  const double divisor = Parameter(2) * d - Parameter(0);
  if (divisor == 0.0) {
    return false;
  }
  eng_value /= divisor;
  return true;
}

namespace {

// The MDF 3 logarithmic and exponential formulas differ only in the function.
template <typename F>
bool ConvertLogOrExp(const IChannelConversion& conversion, double x, double& eng, F function) {
  // Needs seven coefficients, p0 through p6.
  if (conversion.Parameters().size() < 7) {
    return false;
  }
  const auto p = [&conversion](uint16_t i) { return conversion.Parameter(i); };
  // Picks one of two forms by p3. When p3 is zero, it computes f(((x - p6) p5 - p2) / p0) / p1.
  // Otherwise p0 must be zero, and it computes f((p2 / (x - p6) - p5) / p3) / p4. Each zero
  // divisor returns false, as does a nonzero p0 and p3 together.
  if (p(3) == 0.0) {
    eng = (x - p(6)) * p(5) - p(2);
    if (p(0) == 0.0) {
      return false;
    }
    eng = function(eng / p(0));
    if (p(1) == 0.0) {
      return false;
    }
    eng /= p(1);
    return true;
  }
  if (p(0) != 0.0) {
    return false;
  }
  eng = p(2);
  const double d = x - p(6);
  if (d == 0.0) {
    return false;
  }
  eng = p(2) / d - p(5);
  eng = function(eng / p(3));
  if (p(4) == 0.0) {
    return false;
  }
  eng /= p(4);
  return true;
}

}  // namespace

bool IChannelConversion::ConvertLogarithm(double channel_value, double& eng_value) const {
  return ConvertLogOrExp(*this, channel_value, eng_value, [](double v) { return std::log(v); });
}

bool IChannelConversion::ConvertExponential(double channel_value, double& eng_value) const {
  return ConvertLogOrExp(*this, channel_value, eng_value, [](double v) { return std::exp(v); });
}

bool IChannelConversion::ConvertNumeric(double channel_value, double& eng_value,
                                        uint8_t channel_data_type) const {
  // Types not listed, including text and no conversion, pass the value through unchanged and
  // report success.
  switch (static_cast<ConversionType>(Type())) {
    case ConversionType::Linear:
      return ConvertLinear(channel_value, eng_value);
    case ConversionType::Rational:
      return ConvertRational(channel_value, eng_value);
    case ConversionType::Algebraic:
      return ConvertAlgebraic(channel_value, eng_value);
    case ConversionType::ValueToValueInterpolation:
      return ConvertValueToValueInterpolation(channel_value, eng_value);
    case ConversionType::ValueToValue:
      return ConvertValueToValue(channel_value, eng_value);
    case ConversionType::ValueRangeToValue:
      return ConvertValueRangeToValue(channel_value, eng_value, channel_data_type);
    case ConversionType::Polynomial:
      return ConvertPolynomial(channel_value, eng_value);
    case ConversionType::Exponential:
      return ConvertExponential(channel_value, eng_value);
    case ConversionType::Logarithmic:
      return ConvertLogarithm(channel_value, eng_value);
    default:
      eng_value = channel_value;
      return true;
  }
}

}  // namespace mdf
