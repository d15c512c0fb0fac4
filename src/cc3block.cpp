/*
 * Reads, writes and lists an MDF 3 conversion block "CC". The type is kept in MDF 3 numbering and
 * mapped to and from the generic ConversionType. After the fixed fields comes a table whose form
 * depends on the type: formula text, value/text pairs, range/text-link triples, or double
 * parameters. Read clamps the table count to what the block size holds before allocating. Range
 * texts are resolved into TX3 blocks after the table. Write sizes the whole block before writing
 * anything, placing range texts first so their links go into the table. Fault reports types MDF 3
 * does not define and parameter lists too short for their type.
 */
#include "cc3block.h"

#include <algorithm>
#include <string>

#include "blockkinds.h"
#include "mdf/mdf3enums.h"
#include "mdf3block.h"
#include "sharedblock.h"
#include "tx3block.h"

namespace mdf::detail {

namespace {

using Mdf3Type = Mdf3ConversionType;

// The fixed part; a block no larger than this has no value count field.
constexpr uint64_t kFixedSize = 44;
// The fixed part plus the 16-bit value count; each table starts right after it.
constexpr uint64_t kHeaderSize = 46;
// An 8-byte value plus a 32-byte text, as read for a text table.
constexpr uint64_t kTextEntrySize = 40;
// Lower and upper doubles plus a 4-byte text link, as read for a range table.
constexpr uint64_t kRangeEntrySize = 20;
constexpr uint64_t kParameterSize = 8;

/// The listing's name of a type MDF 3 defines; null for any other.
const char* TypeName(uint16_t type) {
  switch (static_cast<Mdf3Type>(type)) {
    case Mdf3Type::Linear:
      return "Linear";
    case Mdf3Type::TabularInterpolation:
      return "Tabular Interpolation";
    case Mdf3Type::Tabular:
      return "Tabular";
    case Mdf3Type::Polynomial:
      return "Polynomial";
    case Mdf3Type::Exponential:
      return "Exponential";
    case Mdf3Type::Logarithmic:
      return "Logarithmic";
    case Mdf3Type::Rational:
      return "Rational";
    case Mdf3Type::Formula:
      return "Formula";
    case Mdf3Type::TextTable:
      return "Text Table";
    case Mdf3Type::TextRangeTable:
      return "Text Range Table";
    case Mdf3Type::Date:
      return "Date";
    case Mdf3Type::Time:
      return "Time";
    case Mdf3Type::NoConversion:
      return "No Conversion";
    default:
      return nullptr;
  }
}

std::string TypeText(uint16_t type) {
  const char* name = TypeName(type);
  return name != nullptr ? name : "Unknown";
}

/// The parameters a formula of the type takes: with fewer it converts
/// nothing, or (a linear one of a single parameter, a table of no pair) every
/// value to one constant. 0 for the types that take no parameters.
uint64_t ParametersTaken(uint16_t type) {
  switch (static_cast<Mdf3Type>(type)) {
    case Mdf3Type::Linear:
    case Mdf3Type::TabularInterpolation:
    case Mdf3Type::Tabular:
      return 2;
    case Mdf3Type::Polynomial:
    case Mdf3Type::Rational:
      return 6;
    case Mdf3Type::Exponential:
    case Mdf3Type::Logarithmic:
      return 7;
    default:
      return 0;
  }
}

/// Bytes of one table entry, or of one parameter: the unit the size
/// information counts.
uint64_t EntrySize(uint16_t type) {
  switch (static_cast<Mdf3Type>(type)) {
    case Mdf3Type::Linear:
    case Mdf3Type::Polynomial:
    case Mdf3Type::Exponential:
    case Mdf3Type::Logarithmic:
    case Mdf3Type::Rational:
      return kParameterSize;
    case Mdf3Type::TabularInterpolation:
    case Mdf3Type::Tabular:
      return 2 * kParameterSize;
    case Mdf3Type::Formula:
      // A formula counts characters, so its value count is the formula length.
      return 1;
    case Mdf3Type::TextTable:
      return kTextEntrySize;
    case Mdf3Type::TextRangeTable:
      return kRangeEntrySize;
    default:
      return 0;
  }
}

}  // namespace

Cc3Block::Cc3Block() : conversion_type_(static_cast<uint16_t>(Mdf3Type::NoConversion)) {
  block_id_ = "CC";
  version_ = 330;
}

// A ConversionType with no MDF 3 counterpart becomes NoConversion, so such a type does not survive
// a round trip through Type().
void Cc3Block::Type(uint8_t type) {
  Mdf3Type mdf3 = Mdf3Type::NoConversion;
  switch (static_cast<ConversionType>(type)) {
    case ConversionType::Linear:
      mdf3 = Mdf3Type::Linear;
      break;
    case ConversionType::Rational:
      mdf3 = Mdf3Type::Rational;
      break;
    case ConversionType::Algebraic:
      mdf3 = Mdf3Type::Formula;
      break;
    case ConversionType::ValueToValueInterpolation:
      mdf3 = Mdf3Type::TabularInterpolation;
      break;
    case ConversionType::ValueToValue:
      mdf3 = Mdf3Type::Tabular;
      break;
    case ConversionType::ValueToText:
      mdf3 = Mdf3Type::TextTable;
      break;
    case ConversionType::ValueRangeToText:
      mdf3 = Mdf3Type::TextRangeTable;
      break;
    case ConversionType::Polynomial:
      mdf3 = Mdf3Type::Polynomial;
      break;
    case ConversionType::Exponential:
      mdf3 = Mdf3Type::Exponential;
      break;
    case ConversionType::Logarithmic:
      mdf3 = Mdf3Type::Logarithmic;
      break;
    case ConversionType::Date:
      mdf3 = Mdf3Type::Date;
      break;
    case ConversionType::Time:
      mdf3 = Mdf3Type::Time;
      break;
    default:
      break;
  }
  conversion_type_ = static_cast<uint16_t>(mdf3);
}

uint8_t Cc3Block::Type() const {
  ConversionType type = ConversionType::NoConversion;
  switch (static_cast<Mdf3Type>(conversion_type_)) {
    case Mdf3Type::Linear:
      type = ConversionType::Linear;
      break;
    case Mdf3Type::TabularInterpolation:
      type = ConversionType::ValueToValueInterpolation;
      break;
    case Mdf3Type::Tabular:
      type = ConversionType::ValueToValue;
      break;
    case Mdf3Type::Polynomial:
      type = ConversionType::Polynomial;
      break;
    case Mdf3Type::Exponential:
      type = ConversionType::Exponential;
      break;
    case Mdf3Type::Logarithmic:
      type = ConversionType::Logarithmic;
      break;
    case Mdf3Type::Rational:
      type = ConversionType::Rational;
      break;
    case Mdf3Type::Formula:
      type = ConversionType::Algebraic;
      break;
    case Mdf3Type::TextTable:
      type = ConversionType::ValueToText;
      break;
    case Mdf3Type::TextRangeTable:
      type = ConversionType::ValueRangeToText;
      break;
    case Mdf3Type::Date:
      type = ConversionType::Date;
      break;
    case Mdf3Type::Time:
      type = ConversionType::Time;
      break;
    default:
      break;
  }
  return static_cast<uint8_t>(type);
}

bool Cc3Block::ConvertValueToText(double channel_value, std::string& eng_value,
                                  uint8_t /*channel_data_type*/) const {
  // Exact equality on doubles; the first matching entry wins, and no match leaves eng_value
  // unchanged and returns false.
  for (const TextConversion& entry : text_conversion_list_) {
    if (entry.value == channel_value) {
      eng_value = entry.text;
      return true;
    }
  }
  return false;
}

bool Cc3Block::ConvertValueRangeToText(double channel_value, std::string& eng_value,
                                       uint8_t channel_data_type) const {
  const auto& list = text_range_conversion_list_;
  if (list.empty()) {
    return false;
  }
  // Entry 0 is the default text: the search starts at entry 1, and a value matching no range gets
  // entry 0's text with true. Integer types test the closed range [lower, upper], float types
  // [lower, upper); any other type never matches and always gets the default. For example, with
  // entry 1 = [0, 10], the value 10 of an integer type matches, but of a float type it falls to
  // the default.
  for (size_t index = 1; index < list.size(); ++index) {
    const TextRangeConversion& entry = list[index];
    bool match = false;
    if (IsIntegerDataType(channel_data_type)) {
      match = entry.lower <= channel_value && channel_value <= entry.upper;
    } else if (IsFloatDataType(channel_data_type)) {
      match = entry.lower <= channel_value && channel_value < entry.upper;
    }
    if (match) {
      eng_value = entry.text;
      return true;
    }
  }
  eng_value = list.front().text;
  return true;
}

void Cc3Block::PhysicalRange(bool valid, double min, double max) {
  range_valid_ = valid;
  min_ = min;
  max_ = max;
}

// Returns an empty string when the block can convert.
std::string Cc3Block::Fault() const {
  const auto place = [this] { return BlockAt(Kind(), file_position_); };
  const char* name = TypeName(conversion_type_);
  if (name == nullptr) {
    return place() + " has the conversion type " + std::to_string(conversion_type_) +
           ", which MDF 3 does not define: the values it converts cannot be read";
  }
  const uint64_t taken = ParametersTaken(conversion_type_);
  const uint64_t held = value_list_.size();
  // value_list_ counts doubles, so a tabular table of one pair holds 2 and meets its 2. Types that
  // take 0 parameters never fault here.
  if (held >= taken) {
    return {};
  }
  return place() + ", a conversion of type " + std::to_string(conversion_type_) + " (" + name +
         "), holds " + CountOf(held, "parameter") + ", where its type takes " +
         std::to_string(taken) + ": the values it converts cannot be read";
}

void Cc3Block::AddTextConversion(double value, const std::string& text) {
  text_conversion_list_.push_back({value, text});
}

void Cc3Block::AddTextRangeConversion(double lower, double upper, const std::string& text) {
  text_range_conversion_list_.push_back({lower, upper, 0, text});
}

// The copy is initialized against the new owner before the fields are taken over.
std::unique_ptr<Cc3Block> Cc3Block::Copy(const MdfBlock& owner) const {
  auto copy = std::make_unique<Cc3Block>();
  copy->Init(owner);
  copy->CopyBlockFields(*this);
  copy->CopyConversionFields(*this);
  copy->range_valid_ = range_valid_;
  copy->min_ = min_;
  copy->max_ = max_;
  copy->unit_ = unit_;
  copy->conversion_type_ = conversion_type_;
  return copy;
}

uint64_t Cc3Block::Read(std::streambuf& buffer) {
  uint64_t count = ReadHeader3(buffer, kKinds);
  CountSharedBytes(*this, buffer, block_size_);
  count += ReadBool(buffer, range_valid_);
  count += ReadNumber(buffer, min_);
  count += ReadNumber(buffer, max_);
  count += ReadStr(buffer, unit_, 20);
  count += ReadNumber(buffer, conversion_type_);
  // The count is read only when the block is longer than the fixed part; otherwise the clamp below
  // sets it to 0 for any type with entries.
  if (block_size_ > kFixedSize) {
    count += ReadNumber(buffer, nof_values_);
  }
  value_list_.clear();
  formula_.clear();
  text_conversion_list_.clear();
  text_range_conversion_list_.clear();

  // The count comes from the file: the table is taken only as far as the block
  // holds it, before anything is allocated.
  const uint64_t entry_size = EntrySize(conversion_type_);
  // Example: a text table in a 126-byte block claiming 5 entries keeps (126 - 46) / 40 = 2.
  if (entry_size > 0 && block_size_ > kHeaderSize) {
    nof_values_ = static_cast<uint16_t>(
        std::min<uint64_t>(nof_values_, (block_size_ - kHeaderSize) / entry_size));
  } else if (entry_size > 0) {
    nof_values_ = 0;
  }
  // Types without a table (entry size 0) read nothing past the count.
  if (nof_values_ == 0 || entry_size == 0) {
    return count;
  }

  switch (static_cast<Mdf3Type>(conversion_type_)) {
    case Mdf3Type::Formula:
      count += ReadStr(buffer, formula_, nof_values_);
      break;
    case Mdf3Type::TextTable:
      text_conversion_list_.reserve(nof_values_);
      for (uint16_t index = 0; index < nof_values_; ++index) {
        TextConversion entry;
        count += ReadNumber(buffer, entry.value);
        count += ReadStr(buffer, entry.text, 32);
        text_conversion_list_.push_back(std::move(entry));
      }
      break;
    case Mdf3Type::TextRangeTable:
      text_range_conversion_list_.reserve(nof_values_);
      for (uint16_t index = 0; index < nof_values_; ++index) {
        TextRangeConversion entry;
        uint32_t link = 0;
        count += ReadNumber(buffer, entry.lower);
        count += ReadNumber(buffer, entry.upper);
        count += ReadNumber(buffer, link);
        CheckLink(buffer, link, "text of range " + std::to_string(index));
        entry.link_text = link;
        text_range_conversion_list_.push_back(std::move(entry));
      }
      break;
    default: {
      // Tabular entries hold two doubles and the other parameter types one, so a tabular count of
      // 3 reads 6 values.
      const uint64_t nof_parameters = nof_values_ * (entry_size / kParameterSize);
      value_list_.reserve(nof_parameters);
      for (uint64_t index = 0; index < nof_parameters; ++index) {
        double value = 0.0;
        count += ReadNumber(buffer, value);
        value_list_.emplace_back(value);
      }
      break;
    }
  }

  // A link of 0 leaves the entry's text empty. A bad target is rethrown naming this block and the
  // range entry.
  for (size_t index = 0; index < text_range_conversion_list_.size(); ++index) {
    TextRangeConversion& entry = text_range_conversion_list_[index];
    if (entry.link_text == 0) {
      continue;
    }
    const auto link = static_cast<int64_t>(entry.link_text);
    Tx3Block text;
    text.Init(*this);
    try {
      text.ReadAt(buffer, link);
    } catch (const LinkTargetError& error) {
      // The entry's link is one of this block's fields: it names the block and the entry.
      ThrowFromLink(*this, "text of range " + std::to_string(index), link, error);
    }
    entry.text = text.StoredText();
  }
  return count;
}

uint64_t Cc3Block::Write(std::streambuf& buffer) {
  // A block already in the file returns its stored size without writing again.
  if (file_position_ > 0) {
    return block_size_;
  }
  // The count is in the unit EntrySize measures. A tabular list of 6 values makes 3 entries of 16
  // bytes, for a block of 46 + 48 = 94 bytes. Types with entry size 0 count no values.
  uint64_t nof_values = 0;
  switch (static_cast<Mdf3Type>(conversion_type_)) {
    case Mdf3Type::Formula:
      nof_values = formula_.size();
      break;
    case Mdf3Type::TextTable:
      nof_values = text_conversion_list_.size();
      break;
    case Mdf3Type::TextRangeTable:
      nof_values = text_range_conversion_list_.size();
      break;
    case Mdf3Type::TabularInterpolation:
    case Mdf3Type::Tabular:
      nof_values = value_list_.size() / 2;
      break;
    default:
      nof_values = EntrySize(conversion_type_) > 0 ? value_list_.size() : 0;
      break;
  }
  // The whole size is known before anything is written: a table that does
  // not fit leaves nothing behind.
  const uint64_t entry_size = EntrySize(conversion_type_);
  const uint16_t size = BlockSize3(kHeaderSize + nof_values * entry_size, "conversion table");
  nof_values_ = Count16(nof_values, "conversion values");

  // A text the file holds already (a copy's unchanged entry) is linked
  // where it stands.
  for (TextRangeConversion& entry : text_range_conversion_list_) {
    entry.link_text = static_cast<uint64_t>(PlaceText3(*this, buffer, entry.text));
  }

  block_id_ = "CC";
  block_size_ = size;
  block_length_ = size;
  // The block has no link list; range texts are linked from inside the table.
  link_list_.clear();
  WriteHeader3(*this, buffer);
  WriteBool(buffer, range_valid_);
  WriteNumber(buffer, min_);
  WriteNumber(buffer, max_);
  WriteStr(buffer, unit_, 20);
  WriteNumber(buffer, conversion_type_);
  WriteNumber(buffer, nof_values_);
  switch (static_cast<Mdf3Type>(conversion_type_)) {
    case Mdf3Type::Formula:
      WriteStr(buffer, formula_, nof_values_);
      break;
    case Mdf3Type::TextTable:
      for (const TextConversion& entry : text_conversion_list_) {
        WriteNumber(buffer, entry.value);
        WriteStr(buffer, entry.text, 32);
      }
      break;
    case Mdf3Type::TextRangeTable:
      for (const TextRangeConversion& entry : text_range_conversion_list_) {
        WriteNumber(buffer, entry.lower);
        WriteNumber(buffer, entry.upper);
        WriteNumber(buffer, static_cast<uint32_t>(entry.link_text));
      }
      break;
    default:
      // Writes count × parameters per entry, so tabular types emit both doubles of each pair.
      for (uint64_t index = 0; index < nof_values * (entry_size / kParameterSize); ++index) {
        WriteNumber(buffer, Parameter(static_cast<uint16_t>(index)));
      }
      break;
  }
  return size;
}

void Cc3Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Range Valid", range_valid_ ? "True" : "False");
  dest.emplace_back("Range Min", FormatDouble(min_, 6));
  dest.emplace_back("Range Max", FormatDouble(max_, 6));
  dest.emplace_back("Unit", unit_);
  dest.emplace_back("Conversion Type", std::to_string(conversion_type_),
                    TypeText(conversion_type_));
  dest.emplace_back("Nof Values", std::to_string(nof_values_));
  if (!formula_.empty()) {
    dest.emplace_back("Formula", formula_);
  }
  // Parameters are listed as held, not clipped to the count written.
  for (size_t index = 0; index < value_list_.size(); ++index) {
    dest.emplace_back("Parameter", FormatDouble(Parameter(static_cast<uint16_t>(index)), 6));
  }
  for (const TextConversion& entry : text_conversion_list_) {
    dest.emplace_back("Parameter", FormatDouble(entry.value, 6));
    dest.emplace_back("Text", entry.text);
  }
  for (const TextRangeConversion& entry : text_range_conversion_list_) {
    dest.emplace_back("Lower", FormatDouble(entry.lower, 6));
    dest.emplace_back("Upper", FormatDouble(entry.upper, 6));
    dest.emplace_back("Text", entry.text);
  }
}

}  // namespace mdf::detail
