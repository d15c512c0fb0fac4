#include "blockextent.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <unordered_set>
#include <vector>

#include "at4block.h"
#include "ca4block.h"
#include "cg3block.h"
#include "cg4block.h"
#include "cn3block.h"
#include "cn4block.h"
#include "dg3block.h"
#include "dg4block.h"
#include "dt3block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "hd3block.h"
#include "hd4block.h"
#include "ld4block.h"
#include "mdf/blockproperty.h"
#include "mdf/datablockenums.h"
#include "mdf/mdffile.h"
#include "sr3block.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

/// What of an MDF 4 block header gives its length: id, reserved bytes, length.
constexpr size_t kLengthEnd = 16;
/// The smallest MDF 4 block, a header without links.
constexpr uint64_t kMinBlockLength = 24;
constexpr uint64_t kReductionRecords = 3;  ///< Mean, minimum and maximum.

template <typename List>
void AddAll(const List& list, std::vector<const MdfBlock*>& dest) {
  for (const auto& block : list) {
    dest.push_back(block.get());
  }
}

/// The blocks a block owns, in the order of its lists; its data first.
void AddChildren(const MdfBlock& block, std::vector<const MdfBlock*>& dest) {
  if (const auto* header = dynamic_cast<const Hd4Block*>(&block); header != nullptr) {
    AddAll(header->Dg4(), dest);
    AddAll(header->At4(), dest);
    AddAll(header->Fh4(), dest);
    AddAll(header->Ev4(), dest);
    return;
  }
  if (const auto* header = dynamic_cast<const Hd3Block*>(&block); header != nullptr) {
    AddAll(header->Dg3(), dest);
    return;
  }
  if (const auto* owner = dynamic_cast<const DataListBlock*>(&block); owner != nullptr) {
    AddAll(owner->DataBlocks(), dest);
  }
  if (const auto* group = dynamic_cast<const Dg4Block*>(&block); group != nullptr) {
    AddAll(group->Cg4(), dest);
  } else if (const auto* group3 = dynamic_cast<const Dg3Block*>(&block); group3 != nullptr) {
    AddAll(group3->Cg3(), dest);
  } else if (const auto* channels = dynamic_cast<const Cg4Block*>(&block); channels != nullptr) {
    AddAll(channels->Cn4(), dest);
    AddAll(channels->Sr4(), dest);
  } else if (const auto* channels3 = dynamic_cast<const Cg3Block*>(&block); channels3 != nullptr) {
    AddAll(channels3->Cn3(), dest);
    AddAll(channels3->Sr3(), dest);
  } else if (const auto* channel = dynamic_cast<const Cn4Block*>(&block); channel != nullptr) {
    AddAll(channel->Compositions(), dest);
  } else if (const auto* array = dynamic_cast<const Ca4Block*>(&block); array != nullptr) {
    AddAll(array->Compositions(), dest);
  }
}

uint64_t LittleEndian64(const char* bytes) {
  uint64_t value = 0;
  for (size_t index = 8; index > 0; --index) {
    value = (value << 8) | static_cast<uint8_t>(bytes[index - 1]);
  }
  return value;
}

/// Walks a file object's tree and stops at the first claim past the end of
/// the file.
class ExtentWalk {
 public:
  ExtentWalk(std::streambuf& buffer, uint64_t size) : buffer_(buffer), size_(size) {}

  std::string Walk(const MdfBlock& root);

 private:
  std::streambuf& buffer_;
  uint64_t size_;
  /// A block that several owners link, or that a damaged file lists again,
  /// is checked once, with what it owns.
  std::unordered_set<int64_t> checked_;
  /// The invalidation blocks looked up in the file, apart: a damaged link
  /// that leads to a block of the tree must not pass that block over.
  std::unordered_set<int64_t> looked_up_;
  std::string reason_;

  void Check(const MdfBlock& block);
  /// Sets the reason when [position, position + length) does not lie in the
  /// file; no bytes claim nothing.
  void Claim(const std::string& what, const char* verb, uint64_t position, uint64_t length);
  void CheckReductionData(const Sr3Block& reduction);
  void CheckInvalidationBlocks(const Ld4Block& list);
  void CheckUnreadBlock(int64_t link);
};

std::string ExtentWalk::Walk(const MdfBlock& root) {
  // A list of pending blocks rather than recursion: the nesting of the tree
  // came from the file.
  std::vector<const MdfBlock*> pending{&root};
  std::vector<const MdfBlock*> children;
  while (!pending.empty() && reason_.empty()) {
    const MdfBlock* block = pending.back();
    pending.pop_back();
    if (block == nullptr) {
      continue;
    }
    // The records of an MDF 3 data group have no header: their place is a
    // link that may well name a block (that of an empty group may lead
    // anywhere), so it marks no block as checked.
    const bool has_header = dynamic_cast<const Dt3Block*>(block) == nullptr;
    if (has_header && block->FilePosition() > 0 && !checked_.insert(block->FilePosition()).second) {
      continue;
    }
    Check(*block);
    children.clear();
    AddChildren(*block, children);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return reason_;
}

void ExtentWalk::Check(const MdfBlock& block) {
  if (block.FilePosition() <= 0) {
    return;
  }
  const auto position = static_cast<uint64_t>(block.FilePosition());
  if (const auto* records = dynamic_cast<const Dt3Block*>(&block); records != nullptr) {
    const MdfBlock* group = block.Parent();
    Claim("the records at " + ToHexString(position) + " of the DG block at " +
              ToHexString(group != nullptr ? group->FilePosition() : int64_t{0}),
          "claim", position, records->DataSize());
    return;
  }
  Claim("the " + block.BlockType() + " block at " + ToHexString(position), "claims", position,
        block.BlockLength());
  if (const auto* reduction = dynamic_cast<const Sr3Block*>(&block); reduction != nullptr) {
    CheckReductionData(*reduction);
  } else if (const auto* list = dynamic_cast<const Ld4Block*>(&block); list != nullptr) {
    CheckInvalidationBlocks(*list);
  }
}

void ExtentWalk::Claim(const std::string& what, const char* verb, uint64_t position,
                       uint64_t length) {
  if (!reason_.empty() || length == 0 || (position <= size_ && length <= size_ - position)) {
    return;
  }
  reason_ = what + " " + verb;
  if (length <= std::numeric_limits<uint64_t>::max() - position) {
    reason_ += " bytes up to " + ToHexString(position + length);
  } else {
    reason_ += " " + ToHexString(length) + " bytes";
  }
  reason_ += ", past the end of the file at " + ToHexString(size_);
}

void ExtentWalk::CheckReductionData(const Sr3Block& reduction) {
  const int64_t link = reduction.Link(1);
  const uint64_t record = reduction.CgRecordSize();
  const uint64_t count = reduction.NofSamples();
  if (link <= 0 || record == 0 || count == 0) {
    return;
  }
  // A claim too large to count lies past the end of any file.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t length =
      record > kMax / kReductionRecords / count ? kMax : kReductionRecords * record * count;
  Claim("the reduction data at " + ToHexString(link) + " of the SR block at " +
            ToHexString(reduction.FilePosition()),
        "claim", static_cast<uint64_t>(link), length);
}

void ExtentWalk::CheckInvalidationBlocks(const Ld4Block& list) {
  if ((list.Flags() & DataListFlag::InvalidationData) == 0) {
    return;
  }
  // The invalidation links follow the data links; the read of the list made
  // sure that they are there, the walk ends with the links all the same.
  const uint64_t count = list.NofBlocks();
  const uint64_t end = std::min<uint64_t>(1 + 2 * count, list.Links().size());
  for (uint64_t index = 1 + count; index < end && reason_.empty(); ++index) {
    const int64_t link = list.Link(index);
    if (link > 0 && looked_up_.insert(link).second) {
      CheckUnreadBlock(link);
    }
  }
}

void ExtentWalk::CheckUnreadBlock(int64_t link) {
  const auto position = static_cast<uint64_t>(link);
  const std::string place = " block at " + ToHexString(position);
  if (position > size_ || kMinBlockLength > size_ - position) {
    Claim("the invalidation" + place, "claims", position, kMinBlockLength);
    return;
  }
  std::array<char, kLengthEnd> header{};
  try {
    SetFilePosition(buffer_, link);
    if (buffer_.sgetn(header.data(), header.size()) !=
        static_cast<std::streamsize>(header.size())) {
      // The stream ends before the size it was given.
      reason_ = "the invalidation" + place + " cannot be read: the file ends before its header";
      return;
    }
  } catch (const std::exception& error) {
    reason_ = "the invalidation" + place + " cannot be read: " + error.what();
    return;
  }
  const std::string id(header.data(), 4);
  // Anything else there is no invalidation data, and the reader does not
  // take it as such.
  if (id == "##DI" || id == "##DZ") {
    Claim("the " + id.substr(2) + place, "claims", position, LittleEndian64(header.data() + 8));
  }
}

}  // namespace

std::string BlockPastEnd(const MdfFile& file, std::streambuf& buffer, uint64_t size) {
  const auto* root = dynamic_cast<const MdfBlock*>(file.Header());
  return root != nullptr ? ExtentWalk(buffer, size).Walk(*root) : std::string();
}

}  // namespace mdf::detail
