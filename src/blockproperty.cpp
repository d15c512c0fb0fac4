/*
 * Holds one labelled item of a block's description, and formats numbers as the texts such items
 * carry; Link reads a position back from the hex text that ToHexString writes.
 */
#include "mdf/blockproperty.h"

#include <exception>
#include <sstream>

namespace mdf {

BlockProperty::BlockProperty(const std::string& label, const std::string& value,
                             const std::string& description, BlockItemType type)
    : label_(label), value_(value), description_(description), type_(type) {}

int64_t BlockProperty::Link() const {
  // Zero stands for no link: any other item type, a text too short to hold digits behind two
  // characters, or text that does not parse.
  if (type_ != BlockItemType::LinkItem || value_.size() < 3) {
    return 0;
  }
  try {
    // Skips the "0x" prefix, so "0x1A0" reads as 416.
    std::istringstream text(value_.substr(2));
    int64_t position = 0;
    text >> std::hex >> position;
    return text.fail() ? 0 : position;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string ToHexString(const uint64_t& value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

std::string ToHexString(const int64_t& value) {
  // A negative value prints as its two's complement, -1 as "0xFFFFFFFFFFFFFFFF".
  return ToHexString(static_cast<uint64_t>(value));
}

std::string ToHexString(uint8_t value) {
  // Widened first, so the byte prints as a number, not a character.
  return ToHexString(static_cast<uint64_t>(value));
}

std::string ToString(const double& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string ToString(const int64_t& value) {
  return std::to_string(value);
}

}  // namespace mdf
