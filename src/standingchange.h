#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "mdf/blockproperty.h"
#include "mdfblock.h"

// A block that stands in the file keeps its place: what it links may change
// (written anew and linked there), the fields it stores in itself and the
// children its records depend on may not. A change of those is refused before
// anything is written.

namespace mdf::detail {

/// A 64-bit FNV-1a digest of the fields a block stores in itself: kept when
/// the block is read or first written, it tells later whether a field of a
/// block that stands in the file was changed in memory.
class FieldDigest {
 public:
  template <typename T>
  FieldDigest& Add(const T& value) {
    static_assert(std::is_arithmetic_v<T>, "numbers only");
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return AddBytes(bytes, sizeof(T));
  }
  FieldDigest& Add(const std::string& text) {
    Add(static_cast<uint64_t>(text.size()));
    return AddBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  [[nodiscard]] uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ULL;

  FieldDigest& AddBytes(const unsigned char* bytes, size_t size) {
    for (size_t index = 0; index < size; ++index) {
      value_ = (value_ ^ bytes[index]) * 0x100000001B3ULL;
    }
    return *this;
  }
};

/// Refuses a change made to a block that stands in the file (named by its
/// type, place and name) with what changed.
[[noreturn]] inline void RefuseStandingChange(const MdfBlock& block, const std::string& name,
                                              const std::string& change) {
  std::string text = "The " + block.BlockType() + " block";
  if (!name.empty()) {
    text += " '" + name + "'";
  }
  throw std::runtime_error(text + " at " + ToHexString(block.FilePosition()) +
                           " stands in the file and cannot take the change: " + change);
}

/// Refuses children added to a block that stands in the file: a child not
/// yet in the file.
template <typename List>
void RefuseAddedChildren(const MdfBlock& owner, const std::string& name, const List& children,
                         const char* change) {
  if (owner.FilePosition() < 1) {
    return;
  }
  for (const auto& child : children) {
    if (child && child->Index() < 1) {
      RefuseStandingChange(owner, name, change);
    }
  }
}

/// Asks every child of the list whether it can take its changes.
template <typename List>
void CheckChildChanges(const List& children) {
  for (const auto& child : children) {
    if (child) {
      child->CheckChanges();
    }
  }
}

}  // namespace mdf::detail
