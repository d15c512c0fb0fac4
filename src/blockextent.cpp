#include "blockextent.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "at4block.h"
#include "blocklinks.h"
#include "ca4block.h"
#include "cg3block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "cn3block.h"
#include "cn4block.h"
#include "dg3block.h"
#include "dg4block.h"
#include "dt3block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "filereadstate.h"
#include "hd3block.h"
#include "hd4block.h"
#include "ld4block.h"
#include "littleendian.h"
#include "mdf/blockproperty.h"
#include "mdf/datablockenums.h"
#include "mdf/mdffile.h"
#include "mdf4file.h"
#include "pr3block.h"
#include "sr3block.h"
#include "sr4block.h"
#include "structurefault.h"
#include "tr3block.h"

namespace mdf::detail {

namespace {

/// The MDF 4 block header: id, reserved bytes, length and link count.
constexpr uint64_t kHeaderSize = 24;
constexpr uint64_t kIdBlockSize = 64;
/// Bytes read at once while looking for block headers.
constexpr uint64_t kScanPiece = 64 * 1024;

constexpr BlockKind Kind(const char* name) {
  return MakeBlockKind(name[0], name[1]);
}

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
    AddAll(header->Ch4(), dest);
    return;
  }
  if (const auto* owner = dynamic_cast<const DataListBlock*>(&block); owner != nullptr) {
    AddAll(owner->DataBlocks(), dest);
  }
  if (const auto* group = dynamic_cast<const Dg4Block*>(&block); group != nullptr) {
    AddAll(group->Cg4(), dest);
  } else if (const auto* channels = dynamic_cast<const Cg4Block*>(&block); channels != nullptr) {
    AddAll(channels->Cn4(), dest);
    AddAll(channels->Sr4(), dest);
  } else if (const auto* channel = dynamic_cast<const Cn4Block*>(&block); channel != nullptr) {
    AddAll(channel->Compositions(), dest);
  } else if (const auto* array = dynamic_cast<const Ca4Block*>(&block); array != nullptr) {
    AddAll(array->Compositions(), dest);
  }
}

/// The blocks an MDF 3 block owns, in the order of its lists, its data first.
/// Each kind is one class, which its kind tells: one look at the block. A
/// channel owns none: what it links, owners share, and the read state holds.
void AddChildren3(const MdfBlock& block, BlockKind kind, std::vector<const MdfBlock*>& dest) {
  if (kind == Kind("HD")) {
    if (const auto* header = dynamic_cast<const Hd3Block*>(&block); header != nullptr) {
      dest.push_back(header->Pr3());
      AddAll(header->Dg3(), dest);
    }
  } else if (kind == Kind("DG")) {
    if (const auto* group = dynamic_cast<const Dg3Block*>(&block); group != nullptr) {
      AddAll(group->DataBlocks(), dest);
      dest.push_back(group->Tr3());
      AddAll(group->Cg3(), dest);
    }
  } else if (kind == Kind("CG")) {
    if (const auto* channels = dynamic_cast<const Cg3Block*>(&block); channels != nullptr) {
      AddAll(channels->Cn3(), dest);
      AddAll(channels->Sr3(), dest);
    }
  } else if (kind == Kind("SR")) {
    if (const auto* reduction = dynamic_cast<const DataListBlock*>(&block); reduction != nullptr) {
      AddAll(reduction->DataBlocks(), dest);
    }
  }
}

/// Whether a block of the kind may own other blocks: most blocks of a file
/// are data and texts, which own none, and are told by their id alone.
bool MayOwnBlocks(BlockKind kind) {
  for (const char* name : {"HD", "DG", "CG", "CN", "CA", "SR", "DL", "HL", "LD"}) {
    if (kind == Kind(name)) {
      return true;
    }
  }
  return kind == kNoBlock;  // not written yet: its class tells
}

/// Whether what a block of that kind owns as data is the records of a data
/// group: a data group's data link, the entries of a data list (its next list
/// is more of the same records), a header list's data lists.
bool OwnsRecords(BlockKind kind) {
  return kind == Kind("DG") || kind == Kind("DL") || kind == Kind("HL");
}

/// Blocks whose bytes are data, not links and fields.
bool IsDataKind(BlockKind kind) {
  for (const char* name : {"DT", "DZ", "SD", "RD", "DV", "DI", "RV", "RI"}) {
    if (kind == Kind(name)) {
      return true;
    }
  }
  return false;
}

/// The kinds of block that other readers take a header at an 8-aligned
/// place for.
bool IsScannedKind(BlockKind kind) {
  for (const char* name :
       {"DV", "DT", "DZ", "DI", "DL", "AT", "CA", "CG", "CH", "CN", "CC", "EV", "FH",
        "HL", "LD", "MD", "RD", "RV", "RI", "SI", "SR", "SD", "TX", "GD", "DG"}) {
    if (kind == Kind(name)) {
      return true;
    }
  }
  return false;
}

/// Orders a place of the map's lists by place before the place asked.
bool ByPlace(const std::pair<uint64_t, uint32_t>& entry, uint64_t place) {
  return entry.first < place;
}

}  // namespace

BlockMap::BlockMap(const MdfBlock& root, std::streambuf& buffer, uint64_t size) : size_(size) {
  Walk(root, buffer);
  sorted_.reserve(extents_.size());
  for (uint32_t index = 0; index < extents_.size(); ++index) {
    const Extent& extent = extents_[index];
    // Nothing of a block at or past the end lies in the file: the check of
    // the end tells.
    if (extent.what == What::Block && extent.start < size_) {
      sorted_.emplace_back(extent.start, index);
    } else if ((extent.what == What::Records || extent.what == What::Reduction) &&
               extent.length != 0 && extent.start < size_) {
      data3_.emplace_back(extent.start, index);
    }
  }
  // By place, the pairs themselves compared: no look into the extents.
  std::sort(sorted_.begin(), sorted_.end());
  std::sort(data3_.begin(), data3_.end());
  PlaceMdf3Records();
}

bool BlockMap::EndsWhereOtherBegins(uint64_t start, uint64_t length) const {
  if (start >= size_ || length > size_ - start) {
    return false;
  }
  const uint64_t end = start + length;
  if (end == size_ || StartsBlock(end)) {
    return true;
  }
  const auto data = std::lower_bound(data3_.begin(), data3_.end(), end, ByPlace);
  return data != data3_.end() && data->first == end;
}

void BlockMap::PlaceMdf3Records() {
  reach3_.reserve(data3_.size());
  Reach reach;
  uint64_t any_end = 0;
  uint64_t fitting_end = 0;
  uint64_t unfinished_end = 0;
  const auto reaches_further = [](uint64_t end, uint32_t index, uint64_t& furthest,
                                  uint32_t& which) {
    if (end > furthest) {
      furthest = end;
      which = index;
    }
  };
  size_t before = 0;       // the places of data3_ that begin before the one at hand
  size_t shared_end = 0;   // past the places that begin where it begins
  size_t shared_fits = 0;  // of those, the data that fit
  for (size_t place = 0; place < data3_.size(); ++place) {
    const auto& [start, index] = data3_[place];
    if (place > 0 && data3_[place - 1].first != start) {
      before = place;
    }
    if (place == shared_end) {
      // Records and reduction data alike: either side of an overlap may be
      // the one a damaged link put there. Of data that begin at one place,
      // which are whole depends on all of them.
      shared_fits = 0;
      for (shared_end = place; shared_end < data3_.size() && data3_[shared_end].first == start;
           ++shared_end) {
        Extent& same = extents_[data3_[shared_end].second];
        same.fits = EndsWhereOtherBegins(start, same.length);
        shared_fits += same.fits ? 1 : 0;
      }
    }
    Extent& extent = extents_[index];
    const uint64_t end = EndInFile(extent);
    // Data taken for none, as their link leads into a block or other data,
    // hold no other data's start either. Data that begin where other data
    // begin end there (Mdf3DataRunInto), unless they alone of them fit.
    const Extent* reached = nullptr;
    const bool taken_for_none = BlocksBound(start, reached) == start ||
                                (shared_end - before > 1 && !(extent.fits && shared_fits == 1));
    if (extent.fits && !taken_for_none) {
      reaches_further(end, index, unfinished_end, reach.fitting_unfinished);
    }
    if (!taken_for_none && Mdf3DataAround(before, start, extent.fits, false) == nullptr) {
      reaches_further(end, index, any_end, reach.any);
      if (extent.fits) {
        reaches_further(end, index, fitting_end, reach.fitting);
      }
    }
    reach3_.push_back(reach);
  }
}

void BlockMap::Walk(const MdfBlock& root, std::streambuf& buffer) {
  extents_.push_back(
      Extent{.start = 0, .length = kIdBlockSize, .kind = Kind("ID"), .what = What::Block});
  // Each place once, however many owners reach it; the records links of a
  // place are counted apart, as its owners meet it before it is read.
  std::unordered_map<uint64_t, uint32_t> placed;
  std::unordered_map<uint64_t, uint32_t> record_links;
  // The invalidation blocks looked up in the file, apart: a damaged link that
  // leads to a block of the tree must not pass that block over.
  std::unordered_set<uint64_t> looked_up;
  // A list of pending blocks rather than recursion: the nesting of the tree
  // came from the file.
  std::vector<const MdfBlock*> pending{&root};
  std::vector<const MdfBlock*> children;
  while (!pending.empty()) {
    const MdfBlock* block = pending.back();
    pending.pop_back();
    if (block == nullptr) {
      continue;
    }
    const bool mdf4 = block->IsMdf4();
    const BlockKind kind = KindOfId(block->BlockId(), mdf4);
    const auto* records =
        !mdf4 && kind == Kind("DT") ? dynamic_cast<const Dt3Block*>(block) : nullptr;
    if (records != nullptr) {
      // The records of an MDF 3 data group have no header: their place is a
      // link that may well name a block (that of an empty group may lead
      // anywhere), so they take no place of the map.
      if (block->FilePosition() > 0) {
        const MdfBlock* group = block->Parent();
        extents_.push_back(
            Extent{.start = static_cast<uint64_t>(block->FilePosition()),
                   .length = records->DataSize(),
                   .owner = group != nullptr ? static_cast<uint64_t>(group->FilePosition()) : 0,
                   .what = What::Records,
                   .mdf4 = false});
      }
      continue;
    }
    if (block->FilePosition() > 0) {
      const auto position = static_cast<uint64_t>(block->FilePosition());
      // An MDF 3 tree reaches each of its blocks once: a chain that two
      // owners reach is refused as it is read, and the blocks that owners
      // share come from the read state below.
      if (mdf4 && !placed.emplace(position, static_cast<uint32_t>(extents_.size())).second) {
        continue;  // read before, with what it owns
      }
      extents_.push_back(Extent{.start = position,
                                .length = block->BlockLength(),
                                .kind = kind,
                                .what = What::Block,
                                .mdf4 = mdf4});
      const auto* reduction = kind == Kind("SR") ? dynamic_cast<const Sr3Block*>(block) : nullptr;
      const auto* list = kind == Kind("LD") ? dynamic_cast<const Ld4Block*>(block) : nullptr;
      if (reduction != nullptr) {
        const int64_t link = reduction->Link(1);
        // A claim too large to count lies past the end of any file.
        if (const uint64_t length = reduction->ReductionBytes(); link != 0 && length != 0) {
          extents_.push_back(Extent{.start = static_cast<uint64_t>(link),
                                    .length = length,
                                    .owner = position,
                                    .what = What::Reduction,
                                    .mdf4 = false});
        }
      } else if (list != nullptr) {
        AddInvalidationBlocks(*list, buffer, looked_up);
      }
    }
    if (!MayOwnBlocks(kind)) {
      continue;
    }
    children.clear();
    if (mdf4 || kind == kNoBlock) {
      AddChildren(*block, children);
    } else {
      AddChildren3(*block, kind, children);
    }
    if (mdf4 && OwnsRecords(kind)) {
      if (const auto* owner = dynamic_cast<const DataListBlock*>(block); owner != nullptr) {
        for (const auto& data : owner->DataBlocks()) {
          if (data && data->FilePosition() > 0) {
            ++record_links[static_cast<uint64_t>(data->FilePosition())];
          }
        }
      }
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }

  // The blocks that owners share were read once each, apart from the tree.
  if (const FileReadState* state = ReadStateOf(root); state != nullptr) {
    state->ForEachSharedBlock([&](int64_t position, BlockKind kind, uint64_t length) {
      if (position > 0 &&
          placed.emplace(static_cast<uint64_t>(position), static_cast<uint32_t>(extents_.size()))
              .second) {
        extents_.push_back(Extent{.start = static_cast<uint64_t>(position),
                                  .length = length,
                                  .kind = kind,
                                  .what = What::Block,
                                  .mdf4 = root.IsMdf4()});
      }
    });
  }
  for (const auto& [position, count] : record_links) {
    if (const auto found = placed.find(position); found != placed.end()) {
      extents_[found->second].record_links = count;
    }
  }
}

void BlockMap::AddInvalidationBlocks(const Ld4Block& list, std::streambuf& buffer,
                                     std::unordered_set<uint64_t>& looked_up) {
  if ((list.Flags() & DataListFlag::InvalidationData) == 0) {
    return;
  }
  // The invalidation links follow the data links; the read of the list made
  // sure that they are there, the walk ends with the links all the same.
  const uint64_t count = list.NofBlocks();
  const uint64_t end = std::min<uint64_t>(1 + 2 * count, list.Links().size());
  for (uint64_t index = 1 + count; index < end && unreadable_.empty(); ++index) {
    const int64_t link = list.Link(index);
    if (link == 0 || !looked_up.insert(static_cast<uint64_t>(link)).second) {
      continue;
    }
    const auto position = static_cast<uint64_t>(link);
    if (position > size_ || kHeaderSize > size_ - position) {
      extents_.push_back(Extent{.start = position,
                                .length = kHeaderSize,
                                .owner = static_cast<uint64_t>(list.FilePosition()),
                                .what = What::Invalidation});
      continue;
    }
    std::array<uint8_t, 16> header{};
    const std::string place = " block at " + ToHexString(position);
    try {
      SetFilePosition(buffer, link);
      if (buffer.sgetn(reinterpret_cast<char*>(header.data()), header.size()) !=
          static_cast<std::streamsize>(header.size())) {
        // The stream ends before the size it was given.
        unreadable_ =
            "the invalidation" + place + " cannot be read: the file ends before its header";
      }
    } catch (const std::exception& error) {
      unreadable_ = "the invalidation" + place + " cannot be read: " + error.what();
    }
    if (!unreadable_.empty()) {
      extents_.push_back(Extent{.start = position, .what = What::Unreadable});
      return;
    }
    // Anything else there is no invalidation data, and the reader does not
    // take it as such.
    const BlockKind kind =
        MakeBlockKind(static_cast<char>(header[2]), static_cast<char>(header[3]));
    if (header[0] == '#' && header[1] == '#' && (kind == Kind("DI") || kind == Kind("DZ"))) {
      extents_.push_back(Extent{.start = position,
                                .length = LittleEndian(header.data() + 8, 8),
                                .kind = kind,
                                .what = What::Block});
    }
  }
}

uint64_t BlockMap::EndInFile(const Extent& extent) const {
  return extent.start >= size_ ? extent.start
                               : extent.start + std::min(extent.length, size_ - extent.start);
}

bool BlockMap::IsPastEnd(const Extent& extent) const {
  if (extent.what == What::Unreadable || extent.what == What::Invalidation) {
    return true;
  }
  return extent.length != 0 && (extent.start > size_ || extent.length > size_ - extent.start);
}

std::string BlockMap::PastEndReason(const Extent& extent) const {
  if (extent.what == What::Unreadable) {
    return unreadable_;
  }
  std::string reason;
  switch (extent.what) {
    case What::Records:
      reason = "the records at " + ToHexString(extent.start) + " of the DG block at " +
               ToHexString(extent.owner) + " claim";
      break;
    case What::Reduction:
      reason = "the reduction data at " + ToHexString(extent.start) + " of the SR block at " +
               ToHexString(extent.owner) + " claim";
      break;
    case What::Invalidation:
      reason = "the invalidation block at " + ToHexString(extent.start) + " claims";
      break;
    default:
      reason =
          "the " + KindText(extent.kind) + " block at " + ToHexString(extent.start) + " claims";
      break;
  }
  return reason + ClaimPastEnd(extent.start, extent.length, size_);
}

std::string BlockMap::PastEnd() const {
  for (const Extent& extent : extents_) {
    // A shared text or conversion too: read up to the end of the file, it
    // would take in the blocks appended behind it.
    if (IsPastEnd(extent)) {
      return PastEndReason(extent);
    }
  }
  return {};
}

uint64_t BlockMap::NextStart(uint64_t position) const {
  const auto next =
      std::upper_bound(sorted_.begin(), sorted_.end(), position,
                       [](uint64_t start, const std::pair<uint64_t, uint32_t>& entry) {
                         return start < entry.first;
                       });
  return next != sorted_.end() ? next->first : size_;
}

bool BlockMap::StartsBlock(uint64_t place) const {
  const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), place,
                                      [](const std::pair<uint64_t, uint32_t>& entry,
                                         uint64_t start) { return entry.first < start; });
  return found != sorted_.end() && found->first == place;
}

void BlockMap::SetEnd(uint64_t position, uint64_t end) {
  const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), position,
                                      [](const std::pair<uint64_t, uint32_t>& entry,
                                         uint64_t start) { return entry.first < start; });
  if (found != sorted_.end() && found->first == position) {
    extents_[found->second].length = end > position ? end - position : 0;
  }
}

std::string BlockMap::DataOverlap() const {
  // Sorted by start, a block overlaps an earlier one exactly when it starts
  // before the furthest end reached so far.
  const Extent* furthest = nullptr;
  uint64_t furthest_end = 0;
  for (const auto& [start, index] : sorted_) {
    const Extent& extent = extents_[index];
    if (extent.record_links > 1 &&
        (IsDataKind(extent.kind) || extent.kind == Kind("DL") || extent.kind == Kind("HL"))) {
      return "the " + KindText(extent.kind) + " block at " + ToHexString(extent.start) +
             " is linked as records from " + std::to_string(extent.record_links) + " places";
    }
    if (furthest != nullptr && extent.start < furthest_end &&
        (IsDataKind(extent.kind) || IsDataKind(furthest->kind))) {
      return "the " + KindText(furthest->kind) + " block at " + ToHexString(furthest->start) +
             " (up to " + ToHexString(furthest_end) + ") overlaps the " + KindText(extent.kind) +
             " block at " + ToHexString(extent.start);
    }
    const uint64_t end = EndInFile(extent);
    if (furthest == nullptr || end > furthest_end) {
      furthest = &extent;
      furthest_end = end;
    }
  }
  return {};
}

std::string BlockMap::Named(const Extent& extent) {
  switch (extent.what) {
    case What::Records:
      return "the records of the DG block at " + ToHexString(extent.owner);
    case What::Reduction:
      return "the reduction data of the SR block at " + ToHexString(extent.owner);
    default:
      return BlockAt(extent.kind, static_cast<int64_t>(extent.start));
  }
}

uint64_t BlockMap::BlocksBound(uint64_t start, const Extent*& reached) const {
  uint64_t end = size_;
  reached = nullptr;
  const auto next = std::lower_bound(sorted_.begin(), sorted_.end(), start, ByPlace);
  if (next != sorted_.end()) {
    end = next->first;
    reached = &extents_[next->second];
  }
  // A link into a block: its bytes are no records either.
  if (next != sorted_.begin()) {
    const Extent& before = extents_[std::prev(next)->second];
    if (EndInFile(before) > start) {
      end = start;
      reached = &before;
    }
  }
  return end;
}

const BlockMap::Extent* BlockMap::Mdf3DataAround(size_t before, uint64_t start, bool fits,
                                                 bool unfinished) const {
  if (before == 0) {
    return nullptr;
  }
  // Of those that begin before start, what reaches furthest holds it if any does.
  const Reach& reach = reach3_[before - 1];
  const auto holding = [this, start](uint32_t index) {
    return index != kNoExtent && EndInFile(extents_[index]) > start ? &extents_[index] : nullptr;
  };
  if (unfinished) {
    return fits ? nullptr : holding(reach.fitting_unfinished);
  }
  const Extent* fitting = holding(reach.fitting);
  return fitting != nullptr || fits ? fitting : holding(reach.any);
}

std::string BlockMap::Mdf3DataRunInto(uint64_t owner, uint64_t start, uint64_t length,
                                      bool unfinished, uint64_t& end) const {
  end = size_;
  if (start >= size_) {
    return {};  // no record in the file: the read tells what is past its end
  }
  const Extent* reached = nullptr;
  end = BlocksBound(start, reached);
  const bool fits = EndsWhereOtherBegins(start, length);
  const auto first = std::lower_bound(data3_.begin(), data3_.end(), start, ByPlace);
  if (end > start) {
    // A link into other records or reduction data, as into a block.
    const Extent* around =
        Mdf3DataAround(static_cast<size_t>(first - data3_.begin()), start, fits, unfinished);
    if (around != nullptr) {
      end = start;
      reached = around;
    }
  }
  for (auto data = first; data != data3_.end() && data->first < end; ++data) {
    const Extent& extent = extents_[data->second];
    // Whole data are not cut where data that do not fit begin inside them.
    if (extent.owner == owner || (fits && !extent.fits)) {
      continue;
    }
    end = data->first;
    reached = &extent;
    break;
  }
  return reached != nullptr && length > end - start ? Named(*reached) : std::string();
}

UnlinkedBlocks::UnlinkedBlocks(const BlockMap& map, std::streambuf& buffer, uint64_t from,
                               uint64_t to, RecordsFollow records_follow)
    : map_(map),
      buffer_(buffer),
      from_((from + 7) / 8 * 8),
      to_(std::min(to, map.Size())),
      records_follow_(std::move(records_follow)) {}

const uint8_t* UnlinkedBlocks::Bytes(uint64_t place, uint64_t count) {
  if (window_) {
    if (const uint8_t* held = window_(place, count); held != nullptr) {
      return held;
    }
  }
  if (place >= piece_start_ && count <= piece_.size() &&
      place - piece_start_ <= piece_.size() - count) {
    return piece_.data() + (place - piece_start_);
  }
  // A piece from place on: the places asked next mostly lie in it.
  const uint64_t size = map_.Size();
  const uint64_t ahead = place < size ? std::min(kScanPiece, size - place) : 0;
  const uint64_t length = std::max(count, ahead);
  piece_.resize(length);
  piece_start_ = place;
  SetFilePosition(buffer_, static_cast<int64_t>(place));
  if (buffer_.sgetn(reinterpret_cast<char*>(piece_.data()), static_cast<std::streamsize>(length)) !=
      static_cast<std::streamsize>(length)) {
    piece_.clear();
    throw std::runtime_error("the file ends at " + ToHexString(place) + " before its size");
  }
  return piece_.data();
}

bool UnlinkedBlocks::ReadHeader(uint64_t place, Header& header) {
  // The block must end within the file, and before the next block that is
  // linked: one over it would overlap it.
  return ReadMarkedHeader(place, header) && HoldsItsLinks(header) &&
         header.length <= map_.NextStart(place) - place;
}

bool UnlinkedBlocks::ReadMarkedHeader(uint64_t place, Header& header) {
  const uint8_t* bytes = Bytes(place, kHeaderSize);
  header.kind = MakeBlockKind(static_cast<char>(bytes[2]), static_cast<char>(bytes[3]));
  header.length = LittleEndian(bytes + 8, 8);
  header.links = LittleEndian(bytes + 16, 8);
  return bytes[0] == '#' && bytes[1] == '#' && IsScannedKind(header.kind) && bytes[4] == 0 &&
         bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 0;
}

bool UnlinkedBlocks::HoldsItsLinks(const Header& header) {
  return header.length >= kHeaderSize && header.links <= (header.length - kHeaderSize) / 8 &&
         LinkCountOfKindFits(header.kind, header.links);
}

bool UnlinkedBlocks::IsHeaderOnlyDt(uint64_t place) {
  if (place >= to_ || kHeaderSize > to_ - place) {
    return false;
  }
  Header header;
  return ReadHeader(place, header) && header.kind == Kind("DT") && header.length == kHeaderSize;
}

bool UnlinkedBlocks::IsCutTail(uint64_t place) {
  const uint64_t size = map_.Size();
  if (place >= size || map_.NextStart(place) < size) {
    return false;  // a linked block follows: this is no tail of the file
  }
  if (kHeaderSize > size - place) {
    return IsTornHeader(place);
  }
  Header header;
  return ReadMarkedHeader(place, header) && header.length > size - place;
}

bool UnlinkedBlocks::IsTornHeader(uint64_t place) {
  const uint64_t size = map_.Size();
  if (place >= size || kHeaderSize <= size - place || map_.NextStart(place) < size) {
    return false;
  }
  // A header its writer began: its mark, as far as the file holds it.
  constexpr uint64_t kMark = 8;
  const uint64_t left = size - place;
  if (left < 4) {
    return false;
  }
  const uint8_t* bytes = Bytes(place, left);
  if (bytes[0] != '#' || bytes[1] != '#' ||
      !IsScannedKind(MakeBlockKind(static_cast<char>(bytes[2]), static_cast<char>(bytes[3])))) {
    return false;
  }
  for (uint64_t index = 4; index < std::min(left, kMark); ++index) {
    if (bytes[index] != 0) {
      return false;
    }
  }
  return true;
}

bool UnlinkedBlocks::IsTail(uint64_t place) {
  const uint64_t size = map_.Size();
  if (place >= size || kHeaderSize > size - place) {
    return true;  // fewer bytes than a header: a block its writer began
  }
  if (map_.NextStart(place) < size) {
    return false;  // a linked block follows: this is no tail of the file
  }
  if (IsCutTail(place)) {
    return true;
  }
  if (!uniform_from_) {
    uniform_from_ = StartOfPadding(size, 0);  // the run that ends the file, read back once
  }
  return place >= *uniform_from_;
}

bool UnlinkedBlocks::LinksInFile(uint64_t place, const Header& header) {
  constexpr uint64_t kLinksAtOnce = kScanPiece / 8;
  const uint64_t size = map_.Size();
  // Pieces that grow from a few links: a header in record bytes most often
  // fails at its first, and costs no more than a few bytes read.
  uint64_t piece = 8;
  for (uint64_t done = 0; done < header.links; piece = std::min(2 * piece, kLinksAtOnce)) {
    const uint64_t count = std::min(piece, header.links - done);
    const uint8_t* links = Bytes(place + kHeaderSize + 8 * done, 8 * count);
    for (uint64_t index = 0; index < count; ++index) {
      const uint64_t link = LittleEndian(links + 8 * index, 8);
      // The identification block is the only one below the header's place.
      if (link != 0 && (link < kIdBlockSize || link >= size)) {
        return false;
      }
    }
    done += count;
  }
  return true;
}

bool UnlinkedBlocks::IsBlockAt(uint64_t place) {
  if (place < from_ || place >= to_ || place % 8 != 0 || kHeaderSize > to_ - place) {
    return false;
  }
  // The walks that ask move forward: what lies behind them is asked no more.
  judged_.erase(judged_.begin(), judged_.lower_bound(place));
  // A chain of headers, each block ending where the next begins, up to what
  // decides them all: a place judged before, a block of the map, the end of
  // the file, or a header that is none. The chain only moves on, each block
  // holding at least its header.
  chain_.clear();
  bool told = false;
  uint64_t at = place;
  Header header;
  for (;;) {
    if (const auto found = judged_.find(at); found != judged_.end()) {
      told = found->second;
      break;
    }
    if (at >= to_ || kHeaderSize > to_ - at) {
      break;  // past the blocks of the map that follow the records: no block
    }
    const bool plausible = ReadHeader(at, header);
    chain_.emplace_back(at, header);
    if (!plausible) {
      break;
    }
    const uint64_t end = at + header.length;
    if (header.kind == Kind("DT") && header.length == kHeaderSize) {
      // Its records follow it: where they end, no header tells.
      told = !records_follow_ || records_follow_(end);
      break;
    }
    const uint64_t next = (end + 7) / 8 * 8;
    if (next >= map_.Size() || map_.StartsBlock(next) || IsTail(next)) {
      told = true;
      break;
    }
    at = next;
  }
  // The links last, and only of a chain that holds: a header in record bytes
  // rarely makes one. Each block stands on those behind it.
  for (size_t index = chain_.size(); index > 0; --index) {
    const auto& [member, member_header] = chain_[index - 1];
    told = told && LinksInFile(member, member_header);
    judged_[member] = told;
  }
  return judged_[place];
}

std::optional<uint64_t> UnlinkedBlocks::First(uint64_t place, const Admits& admits) {
  place = std::max(from_, (place + 7) / 8 * 8);
  // Pieces of 8-aligned places; the header at a place is read with the
  // bytes behind it wherever the piece ends.
  while (place < to_) {
    const uint64_t length = std::min(kScanPiece, to_ - place);
    const uint8_t* piece = Bytes(place, length);
    // The places whose "##" lies in the piece: one look at each.
    const uint64_t places = length >= 2 ? (length - 2) / 8 + 1 : 0;
    for (uint64_t index = 0; index < places; ++index) {
      const uint8_t* mark = piece + 8 * index;
      const uint8_t* const stop = piece + 8 * places;
      while (mark != stop && (mark[0] != '#' || mark[1] != '#')) {
        mark += 8;
      }
      if (mark == stop) {
        break;
      }
      index = static_cast<uint64_t>(mark - piece) / 8;
      const uint64_t at = place + 8 * index;
      if ((!admits || admits(at)) && IsEndOfRecords(at)) {
        return at;
      }
      piece = Bytes(place, length);  // the look at that header may have read another piece
    }
    place += length;
  }
  return std::nullopt;
}

uint64_t UnlinkedBlocks::StartOfPadding(uint64_t end, uint64_t floor) {
  end = std::min(end, map_.Size());
  if (end <= floor) {
    return end;
  }
  const uint8_t value = *Bytes(end - 1, 1);
  if (value != 0x00 && value != 0xFF) {
    return end;
  }
  // Read back in pieces that grow from a few bytes: most runs are short, and
  // the bytes right in front of end are most often those read last.
  uint64_t start = end;
  for (uint64_t piece = 64; start > floor; piece = std::min(8 * piece, kScanPiece)) {
    const uint64_t length = std::min(piece, start - floor);
    const uint8_t* bytes = Bytes(start - length, length);
    uint64_t index = length;
    while (index > 0 && bytes[index - 1] == value) {
      --index;
    }
    start -= length - index;
    if (index > 0) {
      break;
    }
  }
  return start;
}

uint64_t UnlinkedBlocks::EndOfRun(uint64_t place, uint8_t value) {
  if (value == 0 && place >= zeros_from_ && place <= zeros_to_ && zeros_to_ > zeros_from_) {
    return zeros_to_;  // inside the run found last: records of zeros ask at every end
  }
  // Pieces that grow from a few bytes: most runs behind a record are short.
  uint64_t at = place;
  for (uint64_t piece = 64; at < to_; piece = std::min(8 * piece, kScanPiece)) {
    const uint64_t length = std::min(piece, to_ - at);
    const uint8_t* bytes = Bytes(at, length);
    uint64_t index = 0;
    while (index < length && bytes[index] == value) {
      ++index;
    }
    at += index;
    if (index < length) {
      break;
    }
  }
  if (value == 0) {
    zeros_from_ = place;
    zeros_to_ = at;
  }
  return at;
}

std::string BlockPastEnd(const MdfFile& file, std::streambuf& buffer, uint64_t size) {
  const auto* root = dynamic_cast<const MdfBlock*>(file.Header());
  return root != nullptr ? BlockMap(*root, buffer, size).PastEnd() : std::string();
}

std::string StandingFileFault(const MdfFile& file, std::streambuf& buffer, uint64_t size) {
  const auto* root = dynamic_cast<const MdfBlock*>(file.Header());
  if (root == nullptr) {
    return {};
  }
  // A file repaired when it was read has its map, with the lengths repaired.
  const auto* file4 = dynamic_cast<const Mdf4File*>(&file);
  const BlockMap* repaired = file4 != nullptr ? file4->RepairMap() : nullptr;
  std::optional<BlockMap> made;
  const BlockMap& map = repaired != nullptr && repaired->Size() == size
                            ? *repaired
                            : made.emplace(*root, buffer, size);
  std::string fault = map.PastEnd();
  if (!fault.empty() || file4 == nullptr) {
    return fault;
  }
  fault = map.DataOverlap();
  // What the reader refuses of the file as read, told by the same check.
  return fault.empty() ? StructureFault(*file4, buffer) : fault;
}

}  // namespace mdf::detail
