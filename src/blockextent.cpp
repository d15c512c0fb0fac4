#include "blockextent.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
#include "mdf4file.h"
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

/// The MDF 4 block header: id, reserved bytes, length and link count.
constexpr uint64_t kHeaderSize = 24;
constexpr uint64_t kIdBlockSize = 64;

bool IsKind(const char* kind, const char* name) {
  return kind[0] == name[0] && kind[1] == name[1];
}

/// Blocks whose bytes are data, not links and fields.
bool IsDataKind(const char* kind) {
  for (const char* name : {"DT", "DZ", "SD", "RD", "DV", "DI", "RV", "RI"}) {
    if (IsKind(kind, name)) {
      return true;
    }
  }
  return false;
}

/// Whether link index of a block of that kind leads to the records of a data
/// group: a data group's data link, every link of a data list (its next list
/// is more of the same records), a header list's first data list.
bool IsRecordLink(const char* kind, uint64_t index) {
  return (IsKind(kind, "DG") && index == 2) || IsKind(kind, "DL") ||
         (IsKind(kind, "HL") && index == 0);
}

std::string KindText(const char* kind) {
  return std::string(kind, 2);
}

}  // namespace

BlockMap::BlockMap(std::streambuf& buffer, uint64_t size, uint64_t root) : size_(size) {
  extents_.push_back(Extent{0, std::min(size, kIdBlockSize), {'I', 'D'}, 0});
  // Each position is read once, however many links lead to it; a list of
  // pending links rather than recursion, as their nesting came from the file.
  std::unordered_map<uint64_t, size_t> found;
  std::vector<std::pair<uint64_t, bool>> pending{{root, false}};
  std::vector<char> links;
  uint64_t link_bytes = 0;
  while (!pending.empty()) {
    const auto [position, record_link] = pending.back();
    pending.pop_back();
    if (position >= size) {
      continue;  // nothing of it in the file: the extent check tells
    }
    const auto [entry, added] = found.emplace(position, extents_.size());
    if (!added) {
      extents_[entry->second].record_links += record_link ? 1 : 0;
      continue;
    }
    Extent extent{position, position, {'?', '?'}, record_link ? 1U : 0U};
    std::array<char, kHeaderSize> header{};
    bool read = size - position >= kHeaderSize;
    if (read) {
      try {
        SetFilePosition(buffer, static_cast<int64_t>(position));
        read = buffer.sgetn(header.data(), header.size()) ==
               static_cast<std::streamsize>(header.size());
      } catch (const std::exception&) {
        read = false;
      }
    }
    if (!read || header[0] != '#' || header[1] != '#') {
      // A link leads here: something was to begin here, whatever it is.
      extents_.push_back(extent);
      continue;
    }
    extent.kind[0] = header[2];
    extent.kind[1] = header[3];
    const uint64_t length = LittleEndian64(header.data() + 8);
    const uint64_t count = LittleEndian64(header.data() + 16);
    extent.end = position + std::min(length, size - position);
    extents_.push_back(extent);
    if (length < kHeaderSize || length > size - position || count > (length - kHeaderSize) / 8) {
      continue;  // the links cannot be told from the rest
    }
    // Blocks that do not overlap hold no more link bytes than the file: past
    // that, the walk would read the same bytes again and again.
    link_bytes += count * 8;
    if (link_bytes > size) {
      fault_ = "the links of the blocks take more bytes than the file holds: blocks overlap";
      break;
    }
    links.resize(count * 8);
    if (count > 0 && buffer.sgetn(links.data(), static_cast<std::streamsize>(links.size())) !=
                         static_cast<std::streamsize>(links.size())) {
      continue;
    }
    for (uint64_t index = 0; index < count; ++index) {
      const uint64_t link = LittleEndian64(links.data() + index * 8);
      if (link != 0) {
        pending.emplace_back(link, IsRecordLink(extent.kind, index));
      }
    }
  }
  std::sort(extents_.begin(), extents_.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
}

uint64_t BlockMap::NextStart(uint64_t position) const {
  const auto next =
      std::upper_bound(extents_.begin(), extents_.end(), position,
                       [](uint64_t start, const Extent& extent) { return start < extent.start; });
  return next != extents_.end() ? next->start : size_;
}

void BlockMap::SetEnd(uint64_t position, uint64_t end) {
  const auto found =
      std::lower_bound(extents_.begin(), extents_.end(), position,
                       [](const Extent& extent, uint64_t start) { return extent.start < start; });
  if (found != extents_.end() && found->start == position) {
    found->end = end;
  }
}

std::string BlockMap::DataOverlap() const {
  if (!fault_.empty()) {
    return fault_;
  }
  // Sorted by start, a block overlaps an earlier one exactly when it starts
  // before the furthest end reached so far.
  const Extent* furthest = nullptr;
  for (const Extent& extent : extents_) {
    const std::string place = KindText(extent.kind) + " block at " + ToHexString(extent.start);
    if (extent.record_links > 1 &&
        (IsDataKind(extent.kind) || IsKind(extent.kind, "DL") || IsKind(extent.kind, "HL"))) {
      return "the " + place + " is linked as records from " + std::to_string(extent.record_links) +
             " places";
    }
    if (furthest != nullptr && extent.start < furthest->end &&
        (IsDataKind(extent.kind) || IsDataKind(furthest->kind))) {
      return "the " + KindText(furthest->kind) + " block at " + ToHexString(furthest->start) +
             " (up to " + ToHexString(furthest->end) + ") overlaps the " + place;
    }
    if (furthest == nullptr || extent.end > furthest->end) {
      furthest = &extent;
    }
  }
  return {};
}

std::string BlockPastEnd(const MdfFile& file, std::streambuf& buffer, uint64_t size) {
  const auto* root = dynamic_cast<const MdfBlock*>(file.Header());
  return root != nullptr ? ExtentWalk(buffer, size).Walk(*root) : std::string();
}

}  // namespace mdf::detail

namespace mdf::detail {

std::string StandingFileFault(const MdfFile& file, std::streambuf& buffer, uint64_t size) {
  std::string fault = BlockPastEnd(file, buffer, size);
  const auto* file4 = dynamic_cast<const Mdf4File*>(&file);
  if (!fault.empty() || file4 == nullptr || file4->Header() == nullptr) {
    return fault;
  }
  std::optional<BlockMap> read_now;
  const BlockMap* repaired = file4->RepairMap();
  const BlockMap& map =
      repaired != nullptr && repaired->Size() == size ? *repaired : read_now.emplace(buffer, size);
  fault = map.DataOverlap();
  for (const auto& data_group : file4->Hd().Dg4()) {
    if (fault.empty() && data_group) {
      fault = data_group->CountsBeyondData(buffer);
    }
  }
  return fault;
}

}  // namespace mdf::detail
