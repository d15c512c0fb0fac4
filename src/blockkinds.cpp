#include "blockkinds.h"

#include <stdexcept>

#include "mdf/blockproperty.h"
#include "saturating.h"

namespace mdf::detail {

namespace {

// Block types are upper-case letters (and digits, for safety's sake): other
// bytes come from something that is no block, and are not put into messages.
bool IsTypeLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

BlockKind KindOfId(std::string_view id, bool mdf4) {
  if (mdf4) {
    if (id.size() != 4 || id[0] != '#' || id[1] != '#') {
      return kNoBlock;
    }
    id.remove_prefix(2);
  } else if (id.size() != 2) {
    return kNoBlock;
  }
  if (!IsTypeLetter(id[0]) || !IsTypeLetter(id[1])) {
    return kNoBlock;
  }
  return MakeBlockKind(id[0], id[1]);
}

std::string KindText(BlockKind kind) {
  if (kind == kNoBlock) {
    return "no block";
  }
  return {static_cast<char>(kind & 0xFF), static_cast<char>(kind >> 8)};
}

std::string BlockAt(BlockKind kind, int64_t position) {
  return (kind == kNoBlock ? std::string("the block") : "the " + KindText(kind) + " block") +
         " at " + ToHexString(position);
}

std::string CountOf(uint64_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string ClaimPastEnd(uint64_t start, uint64_t length, uint64_t size) {
  // Appended piece by piece to an empty string: g++ 12 takes a text put in front of a string
  // (operator+, assign) for an overlapping copy.
  const uint64_t end = SaturatingAdd(start, length);
  std::string claim;
  if (end != kSaturated) {
    claim += " bytes up to ";
    claim += ToHexString(end);
  } else {
    claim += " ";
    claim += ToHexString(length);
    claim += " bytes";
  }
  claim += ", past the end of the file at ";
  claim += ToHexString(size);
  return claim;
}

std::string BlockKinds::Text() const {
  std::string text;
  for (size_t index = 0; index < count_; ++index) {
    if (index > 0) {
      text += index + 1 == count_ ? " or " : ", ";
    }
    text += KindText(kinds_[index]);
  }
  return text;
}

void ThrowWrongKind(int64_t position, std::string_view expected, std::string_view found) {
  throw LinkTargetError(position, "The block at " + ToHexString(position) + " is linked as " +
                                      std::string(expected) + " but is " + std::string(found));
}

}  // namespace mdf::detail
