#pragma once

// The kinds of block that a link of a file may lead to. Every block read at a
// link, and every block that a reference link names, is checked here against
// the kinds the format allows at that link, so that a block of another kind is
// refused with its position instead of being taken for what the link expects.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mdf::detail {

/// A block's kind: the two letters of its type ("CN" of an MDF 4 "##CN" and of
/// an MDF 3 "CN"), packed so that two kinds compare in one step.
using BlockKind = uint16_t;

/// The kind of bytes that hold no block id.
constexpr BlockKind kNoBlock = 0;

constexpr BlockKind MakeBlockKind(char first, char second) {
  return static_cast<BlockKind>(static_cast<uint8_t>(first) |
                                (static_cast<unsigned>(static_cast<uint8_t>(second)) << 8));
}

/// The kind of a block id as a block read it: "##CN" for MDF 4, "CN" for
/// MDF 3. Anything else (a text, zero bytes, an id of the other version) is
/// kNoBlock.
BlockKind KindOfId(std::string_view id, bool mdf4);

/// "CN" for a kind, "no block" for kNoBlock.
std::string KindText(BlockKind kind);

/// "the CG block at 0x1A0": a block as a reason names it in a sentence ("the
/// block at 0x1A0" for kNoBlock).
std::string BlockAt(BlockKind kind, int64_t position);

/// "1 link", "6 links": a count of what a reason names, noun in the singular.
std::string CountOf(uint64_t count, std::string_view noun);

/// What a claim of length bytes from start comes to in a file of size bytes
/// that ends before it: " bytes up to 0x7B8, past the end of the file at
/// 0x320" (" 0x4000000000000000 bytes, ..." for a claim whose end no file
/// position reaches), to follow "claims".
std::string ClaimPastEnd(uint64_t start, uint64_t length, uint64_t size);

/// The set of kinds that one link allows.
class BlockKinds {
 public:
  /// One kind.
  explicit constexpr BlockKinds(BlockKind kind) : count_(1) { kinds_[0] = kind; }
  /// The two-letter types ("TX", "MD" ...), at most kMaxKinds of them.
  constexpr BlockKinds(std::initializer_list<const char*> types) {
    for (const char* type : types) {
      if (count_ == kinds_.size()) {
        throw std::logic_error("More block kinds than a link allows");
      }
      kinds_[count_++] = MakeBlockKind(type[0], type[1]);
    }
  }

  [[nodiscard]] constexpr bool Holds(BlockKind kind) const {
    for (size_t index = 0; index < count_; ++index) {
      if (kinds_[index] == kind) {
        return true;
      }
    }
    return false;
  }

  /// The first kind given: the kind of the blocks of a class that reads one.
  [[nodiscard]] constexpr BlockKind First() const { return kinds_[0]; }

  /// "CC", "TX or MD", "SD, DZ, DL or HL".
  [[nodiscard]] std::string Text() const;

  static constexpr size_t kMaxKinds = 12;

 private:
  std::array<BlockKind, kMaxKinds> kinds_{};
  size_t count_ = 0;
};

/// Texts of names, paths and the like: the format allows no XML there.
inline constexpr BlockKinds kPlainTextKinds{"TX"};
/// Comments and units: a plain text or XML metadata.
inline constexpr BlockKinds kTextOrMetadataKinds{"TX", "MD"};

/// What a link leads to cannot be read as what the link allows: a block of
/// another kind, or bytes that the end of the file cuts before an id. Its
/// text names the place the link leads to; the block that holds the link
/// puts itself and the link in front of it as the error passes it (see
/// FollowLink).
class LinkTargetError : public std::runtime_error {
 public:
  /// other_version: the place holds a block of the other version's form (an
  /// MDF 4 block where an MDF 3 link leads), as a converter may leave one of
  /// the file it converted behind.
  LinkTargetError(int64_t target, const std::string& text, bool other_version = false)
      : std::runtime_error(text), target_(target), other_version_(other_version) {}
  /// The place the link leads to.
  [[nodiscard]] int64_t Target() const { return target_; }
  [[nodiscard]] bool IsOtherVersion() const { return other_version_; }

 private:
  int64_t target_;
  bool other_version_;
};

/// Throws LinkTargetError "The block at 0x… is linked as <expected> but is
/// <found>": a link that leads to a block of another kind.
[[noreturn]] void ThrowWrongKind(int64_t position, std::string_view expected,
                                 std::string_view found);

/// Refuses the block at position when its kind is not one that the link
/// allows.
inline void CheckBlockKind(int64_t position, BlockKind found, const BlockKinds& allowed) {
  if (!allowed.Holds(found)) {
    ThrowWrongKind(position, allowed.Text(), KindText(found));
  }
}

}  // namespace mdf::detail
