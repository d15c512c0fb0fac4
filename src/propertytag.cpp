/*
 * Maps MetaDataType values to the type texts a property tag stores, and back again.
 */
#include "mdf/propertytag.h"

#include <array>

#include "mdf/mdflogstream.h"

namespace {

constexpr std::array<const char*, 8> kTypeTexts = {"string",  "decimal", "integer", "float",
                                                   "boolean", "date",    "time",    "dateTime"};

}  // namespace

namespace mdf {

void PropertyTag::DataType(MetaDataType type) {
  const auto index = static_cast<size_t>(type);
  // A value outside the table is stored as "string".
  data_type_ = index < kTypeTexts.size() ? kTypeTexts[index] : kTypeTexts[0];
}

MetaDataType PropertyTag::DataType() const {
  // The search starts at 1 because "string" is the fallback anyway. Case is ignored, so "Integer"
  // gives index 2.
  for (size_t index = 1; index < kTypeTexts.size(); ++index) {
    if (CompareNoCase(data_type_.c_str(), kTypeTexts[index]) == 0) {
      return static_cast<MetaDataType>(index);
    }
  }
  return MetaDataType::String;
}

}  // namespace mdf
