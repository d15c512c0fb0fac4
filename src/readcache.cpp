#include "readcache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "blockkinds.h"
#include "cg4block.h"
#include "datablock.h"
#include "datalistblock.h"
#include "dg4block.h"
#include "dz4block.h"
#include "idblock.h"
#include "littleendian.h"
#include "mdf/blockproperty.h"
#include "mdf/dgrange.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"
#include "saturating.h"

namespace mdf::detail {

namespace {

// Deflate cannot shrink data by more than about 1032:1; a DZ block that
// claims more original bytes than that is damaged, and its original size is
// not believed far enough to allocate it.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kMinDeflateRoom = 1024;

// The bytes of a plain block held in memory at a time: large enough that a
// record rarely crosses a window, small enough to be no copy of the file.
constexpr uint64_t kWindowSize = 64 * 1024;

[[noreturn]] void ThrowEndOfFile() {
  throw std::runtime_error("End of file detected.");
}

/// The bytes of a block that can really be read: a plain block's data ends
/// at the end of the file at the latest. A DZ block keeps its original size
/// only when its compressed data lies in the file and could inflate to it;
/// otherwise it is damaged (nullopt).
std::optional<uint64_t> BoundedDataSize(const DataBlock& block, const Dz4Block* dz,
                                        uint64_t file_size) {
  const uint64_t size = block.DataSize();
  const int64_t data_position = block.DataPosition();
  const uint64_t in_file = data_position > 0 && static_cast<uint64_t>(data_position) < file_size
                               ? file_size - static_cast<uint64_t>(data_position)
                               : 0;
  if (dz != nullptr && size > 0) {
    const uint64_t compressed = dz->CompressedSize();
    if (compressed == 0 || compressed > in_file ||
        size / kMaxDeflateRatio > compressed + kMinDeflateRoom) {
      return std::nullopt;
    }
    return size;
  }
  return std::min(size, in_file);
}

/// Whether the block is an entry of a data list, rather than a group's or a
/// channel's only data block.
bool IsListed(const DataBlock& block) {
  const MdfBlock* parent = block.Parent();
  return parent != nullptr && parent->Kind() == MakeBlockKind('D', 'L');
}

/// Whether the file that holds the data group is marked as left unfinished.
bool IsUnfinished(const Dg4Block& data_group) {
  const MdfBlock* header = data_group.HeaderBlock();
  const auto* id = header != nullptr ? dynamic_cast<const IdBlock*>(header->Parent()) : nullptr;
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  return id != nullptr && !id->IsFinalized(standard_flags, custom_flags);
}

/// Why a block that BoundedDataSize finds damaged cannot be read: only a DZ
/// block's claim is not believed.
[[noreturn]] void ThrowDamagedBlock(const DataBlock* block) {
  const auto* dz = dynamic_cast<const Dz4Block*>(block);
  if (dz == nullptr) {
    throw std::runtime_error("Failed to decompress the DZ block data.");
  }
  throw std::runtime_error("The DZ block at " + ToHexString(dz->FilePosition()) +
                           " cannot give the " + std::to_string(dz->DataSize()) +
                           " bytes it claims: its " + std::to_string(dz->CompressedSize()) +
                           " compressed bytes do not lie in the file or cannot inflate to them");
}

}  // namespace

ReadCache::ReadCache(const MdfBlock* block, std::streambuf& file) : file_(&file) {
  if (block == nullptr) {
    return;
  }
  const auto* data_list = dynamic_cast<const DataListBlock*>(block);
  const auto* data_block = dynamic_cast<const DataBlock*>(block);
  data_group_ = dynamic_cast<const Dg4Block*>(block);
  InitGroups();

  std::vector<const DataBlock*> list;
  if (data_list != nullptr) {
    std::vector<DataBlock*> blocks;
    data_list->DataBlockList(blocks);
    list.assign(blocks.begin(), blocks.end());
  } else if (data_block != nullptr) {
    list.push_back(data_block);
  }
  if (list.empty()) {
    return;
  }

  // The total is what the blocks can really give, not what their headers
  // claim: every length read later is checked against it.
  const int64_t last = GetLastFilePosition(file);
  file_size_ = last > 0 ? static_cast<uint64_t>(last) : 0;
  // In a file left unfinished the last block of the records is the repair's
  // to end: it may run up to the end of the file.
  const DataBlock* repaired =
      data_group_ != nullptr && IsUnfinished(*data_group_) ? list.back() : nullptr;
  blocks_.reserve(list.size());
  for (const DataBlock* data : list) {
    Block entry;
    entry.block = data;
    // A plain block, most of a long list, is told by its kind, without a
    // cast that fails.
    const auto* dz = data != nullptr && data->Kind() != MakeBlockKind('D', 'T')
                         ? dynamic_cast<const Dz4Block*>(data)
                         : nullptr;
    entry.size = data != nullptr ? DeliverableBytes(*data, dz, file_size_, entry.damaged) : 0;
    entry.compressed = dz != nullptr;
    entry.position = data != nullptr ? data->DataPosition() : 0;
    // Records of a data list whose block claims more than the file holds:
    // the blocks behind it would be taken for its records.
    entry.past_end = data_group_ != nullptr && dz == nullptr && data != nullptr &&
                     data != repaired && data->FilePosition() > 0 &&
                     data->DataSize() > entry.size && IsListed(*data);
    total_size_ = SaturatingAdd(total_size_, entry.size);
    blocks_.push_back(entry);
  }
}

uint64_t ReadCache::DeliverableBytes(const DataBlock& block, const Dz4Block* dz, uint64_t file_size,
                                     bool& damaged) {
  const std::optional<uint64_t> bounded = BoundedDataSize(block, dz, file_size);
  damaged = !bounded;
  return bounded.value_or(1);
}

ReadCache::~ReadCache() = default;

ReadCache::ReadCache(const Dg4Block* data_group, int64_t position, uint64_t size,
                     std::streambuf& file)
    : file_(&file), data_group_(data_group) {
  InitGroups();
  const int64_t last = GetLastFilePosition(file);
  file_size_ = last > 0 ? static_cast<uint64_t>(last) : 0;
  if (position < 0 || static_cast<uint64_t>(position) >= file_size_) {
    return;
  }
  Block entry;
  entry.position = position;
  entry.size = std::min(size, file_size_ - static_cast<uint64_t>(position));
  total_size_ = entry.size;
  blocks_.push_back(entry);
}

void ReadCache::InitGroups() {
  if (data_group_ == nullptr) {
    return;
  }
  id_size_ = data_group_->RecordIdSize();
  id_size_valid_ = IsRecordIdSize(id_size_);
  const auto& cg_list = data_group_->Cg4();
  first_record_id_ = !cg_list.empty() && cg_list.front() ? cg_list.front()->RecordId() : 0;
  for (const auto& group : data_group_->Cg4()) {
    if (!group) {
      continue;
    }
    const uint64_t record_id = group->RecordId();
    // The first group keeps an id.
    groups_.emplace(record_id, GroupEntry{.group = group.get(),
                                          .vlsd = group->IsVlsd(),
                                          .record_bytes = group->RecordBytes()});
    if (data_group_->HasObserverForRecord(record_id)) {
      observed_record_ids_.insert(record_id);
    }
  }
  ObservedRecordIds(observed_record_ids_);
  fixed_record_bytes_ = data_group_->FixedRecordBytes();
}

void ReadCache::SetOffsetFilter(const std::vector<uint64_t>& offsets) {
  wanted_offsets_ = std::set<uint64_t>(offsets.begin(), offsets.end());
}

void ReadCache::SetCallback(const ValueCallback& callback) {
  callback_ = callback;
}

void ReadCache::ObservedRecordIds(std::set<uint64_t> record_ids) {
  observed_record_ids_ = std::move(record_ids);
  for (auto& [record_id, entry] : groups_) {
    entry.observed = observed_record_ids_.count(entry.group->RecordId()) > 0;
  }
  // Without record ids every record is the single group's; led by ids, a
  // single group's records carry its id as well, and are found by it.
  single_group_ = groups_.size() == 1 && data_group_ != nullptr && data_group_->RecordIdSize() == 0
                      ? &groups_.begin()->second
                      : nullptr;
}

bool ReadCache::HasDamagedBlock() const {
  return !damage_.empty() || std::any_of(blocks_.begin(), blocks_.end(),
                                         [](const Block& block) { return block.damaged; });
}

bool ReadCache::CanParseRecords() const {
  return !failed_ && data_group_ != nullptr && !data_group_->Cg4().empty() && HasData();
}

template <typename Action>
void ReadCache::Inflating(Action action) {
  try {
    action();
  } catch (const std::exception& error) {
    // Nothing of the window is good any more, and every later read must
    // meet the damage again rather than the window's stale bytes.
    damage_ = error.what();
    window_.clear();
    window_start_ = position_;
    throw;
  }
}

bool ReadCache::NextBlock() {
  if (!damage_.empty()) {
    throw std::runtime_error(damage_);
  }
  if (block_in_pieces_ && position_ > window_start_ + window_.size()) {
    FillInflated();  // stepped over to its end: its claim is checked there
  }
  // Empty blocks are stepped over: a list may hold one anywhere, and the data
  // goes on in the blocks after it.
  while (next_block_ < blocks_.size()) {
    const Block& entry = blocks_[next_block_];
    ++next_block_;
    if (entry.damaged) {
      ThrowDamagedBlock(entry.block);
    }
    if (entry.past_end) {
      const auto start = static_cast<uint64_t>(entry.block->FilePosition());
      throw std::runtime_error(BlockAt(entry.block->Kind(), entry.block->FilePosition()) +
                               " claims" +
                               ClaimPastEnd(start, entry.block->BlockLength(), file_size_));
    }
    if (entry.size == 0) {
      const auto* dz = entry.compressed ? static_cast<const Dz4Block*>(entry.block) : nullptr;
      if (dz != nullptr && dz->CompressedSize() > 0) {
        // A claim of nothing is checked too: its stream must give nothing.
        Inflating([&] {
          Inflate().Start(*dz, *file_);
          Inflate().Finish();
        });
      }
      continue;
    }
    position_ = 0;
    window_start_ = 0;
    block_size_ = entry.size;
    block_in_pieces_ = false;
    block_whole_ = false;
    block_data_position_ = entry.position;
    if (window_.capacity() > kWindowSize) {
      // The memory of a block inflated whole goes with it.
      std::vector<uint8_t>().swap(window_);
    }
    window_.clear();
    if (entry.compressed) {
      StartCompressedBlock(entry);
    }
    return true;
  }
  block_size_ = 0;
  position_ = 0;
  window_.clear();
  return false;
}

void ReadCache::StartCompressedBlock(const Block& entry) {
  const auto& dz = static_cast<const Dz4Block&>(*entry.block);
  Inflating([&] {
    Inflate().Start(dz, *file_);
    if (dz.Type() == ZipType::TranspositionDeflate && dz.Parameter() != 0) {
      // Its bytes are ordered by column: a record needs all of them.
      block_whole_ = true;
      window_.resize(entry.size);
      Inflate().ReadWhole(window_.data());
    } else {
      block_in_pieces_ = true;
    }
  });
}

DzDataReader& ReadCache::Inflate() {
  if (!inflate_) {
    inflate_ = std::make_unique<DzDataReader>();
  }
  return *inflate_;
}

const uint8_t* ReadCache::Look(uint64_t& available) {
  available = 0;
  if (position_ >= block_size_ && !NextBlock()) {
    return nullptr;
  }
  const uint64_t window_end = window_start_ + window_.size();
  if (position_ < window_start_ || position_ >= window_end) {
    FillWindow();
  }
  available = window_start_ + window_.size() - position_;
  return window_.data() + (position_ - window_start_);
}

std::optional<uint64_t> ReadCache::PlaceInFile() {
  if (failed_ || (position_ >= block_size_ && !NextBlock()) || block_in_pieces_ || block_whole_) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(block_data_position_) + position_;
}

const uint8_t* ReadCache::Peek(uint64_t ahead, uint64_t count) {
  if (block_in_pieces_ || block_whole_ || position_ > block_size_ ||
      ahead > block_size_ - position_ || count > block_size_ - position_ - ahead) {
    return nullptr;
  }
  const uint64_t start = position_ + ahead;
  if (start < window_start_ || start + count > window_start_ + window_.size()) {
    if (ahead > kWindowSize || count > kWindowSize - ahead) {
      return nullptr;  // no window from the walk's place holds them: nothing is read
    }
    FillWindow();  // from the walk's place: the bytes ahead of it lie in the window then
    if (start + count > window_start_ + window_.size()) {
      return nullptr;  // more ahead than a window holds
    }
  }
  return window_.data() + (start - window_start_);
}

void ReadCache::FillWindow() {
  if (!damage_.empty()) {
    throw std::runtime_error(damage_);
  }
  if (block_in_pieces_) {
    FillInflated();
    return;
  }
  // A plain block: the next window, read from its own place in the file,
  // which another reader of the same stream may have moved.
  const uint64_t size = std::min(kWindowSize, block_size_ - position_);
  window_start_ = position_;
  window_.resize(size);
  SetFilePosition(*file_, block_data_position_ + static_cast<int64_t>(position_));
  const auto wanted = static_cast<std::streamsize>(size);
  if (file_->sgetn(reinterpret_cast<char*>(window_.data()), wanted) != wanted) {
    window_.clear();
    ThrowEndOfFile();
  }
  bytes_read_ += size;
}

void ReadCache::FillInflated() {
  // The inflater stands at the window's end: the window is moved on, never back.
  const uint64_t window_end = window_start_ + window_.size();
  uint64_t kept = 0;
  Inflating([&] {
    if (position_ < window_end) {
      // A record that the window cut off: its start moves to the front.
      kept = window_end - position_;
      std::memmove(window_.data(), window_.data() + (position_ - window_start_), kept);
    } else if (position_ > window_end) {
      Inflate().Skip(position_ - window_end);
    }
    window_start_ = position_;
    const uint64_t size = std::max(kept, std::min(kWindowSize, block_size_ - position_));
    window_.resize(size);
    Inflate().Read(window_.data() + kept, size - kept);
  });
}

void ReadCache::ReadInto(uint8_t* dest, uint64_t count) {
  while (count > 0) {
    uint64_t available = 0;
    const uint8_t* bytes = Look(available);
    if (available == 0) {
      ThrowEndOfFile();
    }
    const uint64_t take = std::min(count, available);
    std::memcpy(dest, bytes, take);
    position_ += take;
    consumed_ += take;
    dest += take;
    count -= take;
  }
}

void ReadCache::ReadBytes(uint64_t length, std::vector<uint8_t>& dest) {
  if (length > total_size_ - std::min(consumed_, total_size_)) {
    ThrowEndOfFile();
  }
  if (length <= block_size_ - std::min(position_, block_size_)) {
    // The usual case: the whole record lies in the current block.
    dest.resize(length);
    ReadInto(dest.data(), length);
    return;
  }
  // Across block ends the record grows block by block, so that memory follows
  // the data that is really there.
  dest.clear();
  while (dest.size() < length) {
    uint64_t available = 0;
    Look(available);
    if (available == 0) {
      ThrowEndOfFile();
    }
    const uint64_t take = std::min<uint64_t>(length - dest.size(), available);
    const size_t old_size = dest.size();
    dest.resize(old_size + take);
    ReadInto(dest.data() + old_size, take);
  }
}

void ReadCache::ReadData(std::vector<uint8_t>& dest) {
  dest.clear();
  if (HasData()) {
    ReadBytes(total_size_ - consumed_, dest);
  }
}

void ReadCache::SkipBytes(uint64_t count) {
  while (count > 0) {
    if (position_ >= block_size_ && !NextBlock()) {
      ThrowEndOfFile();
    }
    // Nothing is read: the window is refilled where the next read starts.
    const uint64_t take = std::min(count, block_size_ - position_);
    position_ += take;
    consumed_ += take;
    count -= take;
  }
  if (block_in_pieces_ && position_ > window_start_ + window_.size()) {
    // A deflated block is stepped over by inflating it, so that a walk that
    // steps to its end has its claim checked as one that reads (NextBlock
    // inflates what is left of a block stepped over into the next one).
    FillInflated();
  }
}

uint32_t ReadCache::ReadLength() {
  uint8_t bytes[4] = {};
  if (const uint8_t* in_window = TakeInWindow(sizeof(bytes)); in_window != nullptr) {
    return static_cast<uint32_t>(LittleEndian(in_window, sizeof(bytes)));
  }
  ReadInto(bytes, sizeof(bytes));
  return static_cast<uint32_t>(LittleEndian(bytes, sizeof(bytes)));
}

const ReadCache::GroupEntry* ReadCache::FindGroup(uint64_t record_id) const {
  if (single_group_ != nullptr) {
    return single_group_;
  }
  const auto found = groups_.find(record_id);
  return found != groups_.end() ? &found->second : nullptr;
}

template <typename Bytes>
std::optional<ReadCache::Step> ReadCache::Frame(uint64_t left, Bytes& bytes, RecordFrame& frame,
                                                uint64_t& taken) const {
  frame = RecordFrame{};
  taken = 0;
  if (left == 0) {
    return Step::End;
  }
  const uint8_t id_size = id_size_;
  if (left < id_size) {
    return Step::CutHead;
  }
  uint64_t record_id = first_record_id_;
  if (id_size != 0) {
    const uint8_t* id = bytes(id_size);
    if (id == nullptr) {
      return std::nullopt;
    }
    record_id = RecordId(id, id_size);
  }
  frame.record_id = record_id;
  const GroupEntry* entry = FindGroup(record_id);
  if (entry == nullptr) {
    return Step::UnknownGroup;
  }
  taken = id_size;
  return FrameBody(*entry, left - id_size, bytes, frame, taken);
}

// Inline: it frames every record, in the walk's own framing and in that of
// one group's records alike, where a call would cost more than its body.
template <typename Bytes>
inline std::optional<ReadCache::Step> ReadCache::FrameBody(const GroupEntry& entry, uint64_t left,
                                                           Bytes& bytes, RecordFrame& frame,
                                                           uint64_t& taken) const {
  frame.group = entry.group;
  frame.observed = entry.observed;
  if (entry.vlsd) {
    if (left < 4) {
      return Step::CutHead;
    }
    const uint8_t* length = bytes(4);
    if (length == nullptr) {
      return std::nullopt;
    }
    frame.length = LittleEndian(length, 4);
    left -= 4;
    taken += 4;
  } else {
    frame.length = entry.record_bytes;
  }
  // A walk over a data group without record ids would find a record of no
  // bytes again and again at the same place: its data cannot be walked.
  if (frame.length == 0 && id_size_ == 0 && data_group_ != nullptr) {
    return Step::EmptyRecord;
  }
  if (frame.length > left) {
    return Step::CutRecord;
  }
  taken += frame.length;
  return Step::Record;
}

/// The bytes of a record where the walk stands, for Frame and FrameBody,
/// the position moved past them: taken where they lie, as most records lead
/// with an id that lies in the window, else read into copy (an id or a
/// length: 8 bytes at the most). The copy lies with the caller: an object
/// that held it would live in memory, and its cache with it, at every record.
class ReadCache::BytesInPlace {
 public:
  BytesInPlace(ReadCache& cache, uint8_t* copy) : cache_(cache), copy_(copy) {}

  const uint8_t* operator()(uint64_t count) {
    if (const uint8_t* in_window = cache_.TakeInWindow(count); in_window != nullptr) {
      return in_window;
    }
    cache_.ReadInto(copy_, count);
    return copy_;
  }

 private:
  ReadCache& cache_;
  uint8_t* copy_;
};

// Inline: the parses frame every record here.
inline ReadCache::Step ReadCache::FrameInPlace(RecordFrame& frame) {
  if (!HasData()) {
    frame = RecordFrame{};
    return Step::End;
  }
  if (data_group_ == nullptr) {
    throw std::runtime_error("Not a DG4 block");
  }
  if (!id_size_valid_) {
    throw std::runtime_error("Invalid record ID size.");
  }
  uint8_t copy[8] = {};
  BytesInPlace bytes(*this, copy);
  uint64_t taken = 0;
  // The bytes are read, never missing: a read that fails throws.
  return *Frame(total_size_ - consumed_, bytes, frame, taken);
}

ReadCache::Step ReadCache::NextRecord(RecordFrame& frame) {
  return FrameInPlace(frame);
}

std::optional<ReadCache::Step> ReadCache::FrameAhead(uint64_t ahead, RecordFrame& frame,
                                                     uint64_t& taken) {
  frame = RecordFrame{};
  taken = 0;
  const uint64_t data_left = total_size_ - std::min(consumed_, total_size_);
  if (data_group_ == nullptr || ahead > data_left || !id_size_valid_) {
    return std::nullopt;
  }
  uint64_t at = ahead;
  auto bytes = [this, &at](uint64_t count) {
    const uint8_t* peeked = Peek(at, count);
    at += count;
    return peeked;
  };
  return Frame(data_left - ahead, bytes, frame, taken);
}

void ReadCache::EndAt(uint64_t place) {
  const auto here = static_cast<uint64_t>(block_data_position_) + position_;
  if (block_in_pieces_ || block_whole_ || place < here || place - here >= block_size_ - position_) {
    return;
  }
  const uint64_t size = place - static_cast<uint64_t>(block_data_position_);
  uint64_t dropped = block_size_ - size;
  for (size_t index = next_block_; index < blocks_.size(); ++index) {
    dropped += blocks_[index].size;
  }
  next_block_ = blocks_.size();
  total_size_ -= std::min(dropped, total_size_);
  block_size_ = size;
  if (window_start_ + window_.size() > size) {
    window_.resize(size > window_start_ ? size - window_start_ : 0);
  }
}

ReadCache::Step ReadCache::NextGroupRecord(Cg4Block& group, RecordFrame& frame) {
  frame = RecordFrame{};
  frame.record_id = group.RecordId();
  const GroupEntry entry{
      .group = &group, .observed = true, .vlsd = group.IsVlsd(), .record_bytes = group.RecordBytes()};
  uint8_t copy[8] = {};
  BytesInPlace bytes(*this, copy);
  uint64_t taken = 0;
  return *FrameBody(entry, total_size_ - std::min(consumed_, total_size_), bytes, frame, taken);
}

const std::vector<uint8_t>& ReadCache::TakeRecord(const RecordFrame& frame) {
  ReadBytes(frame.length, record_);
  return record_;
}

void ReadCache::SkipRecord(const RecordFrame& frame) {
  SkipBytes(frame.length);
}

std::string ReadCache::RecordPlace(uint64_t back) const {
  const uint64_t offset = consumed_ - std::min(consumed_, back);
  std::string place = "byte " + std::to_string(offset) + " of the records of the DG block at " +
                      ToHexString(data_group_ != nullptr ? data_group_->FilePosition() : 0);
  if (!block_in_pieces_ && !block_whole_ && position_ >= back && block_data_position_ > 0) {
    // Plain bytes: where they lie in the file, too.
    place += " (at " + ToHexString(block_data_position_ + position_ - back) + " in the file)";
  }
  return place;
}

bool ReadCache::NextFrame(RecordFrame& frame) {
  const Step step = FrameInPlace(frame);
  if (step != Step::Record && step != Step::End) {
    throw std::runtime_error(StepFailure(step, frame));
  }
  return step == Step::Record;
}

std::string ReadCache::StepFailure(Step step, const RecordFrame& frame) const {
  switch (step) {
    case Step::Record:
    case Step::End:
      return {};
    case Step::UnknownGroup:
      return "The record at " + RecordPlace(id_size_) + " has the record ID " +
             std::to_string(frame.record_id) +
             ", which no channel group of it has: its records cannot be framed";
    case Step::EmptyRecord:
      if (frame.group->IsVlsd()) {
        // A group of values of variable length alone in its data group takes
        // its lengths from the data: a 0 there is found again and again.
        return "The record at " + RecordPlace(4) + ", of the CG block at " +
               ToHexString(frame.group->FilePosition()) +
               ", whose records are values of variable length, has the length 0 and no record "
               "ID: its records cannot be walked";
      }
      return "The records of the CG block at " + ToHexString(frame.group->FilePosition()) +
             " have no bytes and the DG block at " + ToHexString(data_group_->FilePosition()) +
             " no record IDs: they cannot be walked";
    default:
      return CutFrameText(frame);
  }
}

std::string ReadCache::CutFrameText(const RecordFrame& frame) const {
  const uint64_t id_size = data_group_->RecordIdSize();
  const uint64_t left = total_size_ - std::min(consumed_, total_size_);
  if (frame.group == nullptr) {
    return "End of file detected: the data end inside the record ID at " + RecordPlace(0);
  }
  const bool vlsd = frame.group->IsVlsd();
  const std::string group = BlockAt(frame.group->Kind(), frame.group->FilePosition()) +
                            (vlsd ? ", whose records are values of variable length" : "");
  if (frame.length == 0 && vlsd && left < 4) {
    return "End of file detected: the data end inside the length of the record at " +
           RecordPlace(id_size) + ", of " + group;
  }
  // A length read from the data that runs past them: of a group whose flags
  // make records of fixed length values of variable length, its first bytes.
  return "End of file detected: the record at " + RecordPlace(id_size + (vlsd ? 4 : 0)) + ", of " +
         group + ", takes " + std::to_string(frame.length) + " bytes, where the data " + "hold " +
         std::to_string(left) + " more";
}

// Inline: it is on the path of every record of the parses.
inline void ReadCache::DeliverOrSkip(const RecordFrame& frame, bool deliver) {
  if (deliver) {
    ReadBytes(frame.length, record_);
  } else {
    SkipBytes(frame.length);
  }
}

bool ReadCache::AllGroupsComplete() const {
  if (data_group_ == nullptr) {
    return true;
  }
  for (const auto& group : data_group_->Cg4()) {
    if (group && group->Sample() < group->NofSamples()) {
      return false;
    }
  }
  return true;
}

bool ReadCache::Fail(const std::exception& error, bool record_read, const char* function) {
  // Bytes behind the last counted record of every group are no loss: an
  // unfinalised file repaired on read ends with the part of a record the
  // logger did not finish. Nor is a cut behind every wanted value.
  const bool lost = record_read
                        ? !AllGroupsComplete()
                        : wanted_offsets_.empty() || delivered_wanted_ < wanted_offsets_.size();
  if (lost) {
    failed_ = true;
    failure_ = error.what();
    if (function != nullptr) {
      MdfLogStream(MdfLocation{static_cast<uint32_t>(__LINE__), 0, __FILE__, function},
                   MdfLogSeverity::Error)
          << "Parse of record failed. Error: " << failure_;
    }
  }
  return false;
}

bool ReadCache::ParseRecord() {
  if (!CanParseRecords()) {
    return false;
  }
  try {
    RecordFrame frame;
    if (!NextFrame(frame)) {
      return false;
    }
    Cg4Block& group = *frame.group;
    const uint64_t sample = group.Sample();
    // Records beyond the group's count are neither handed on nor counted.
    const bool counted = sample < group.NofSamples();
    const bool deliver = counted && frame.observed;
    DeliverOrSkip(frame, deliver);
    if (!counted) {
      return true;
    }
    // The group's own id: without record ids, every record is the single group's.
    const bool more =
        !deliver || data_group_->NotifySampleObservers(sample, group.RecordId(), record_);
    group.IncrementSample();
    return more;
  } catch (const std::exception& error) {
    return Fail(error, true, "ParseRecord");
  }
}

bool ReadCache::ParseRecords(uint64_t max_records) {
  uint64_t count = 0;
  // Records of one fixed length without record ids, the usual data group of a logger: framed
  // straight out of the window, as long as whole records lie in it.
  const uint64_t length = fixed_record_bytes_;
  if (length != 0 && !failed_) {
    const bool observed = single_group_->observed;
    Cg4Block& target = *single_group_->group;
    const uint64_t record_id = target.RecordId();
    while (count < max_records && consumed_ < total_size_ &&
           position_ >= window_start_ && position_ + length <= window_start_ + window_.size()) {
      const uint64_t sample = target.Sample();
      if (sample >= target.NofSamples()) {
        break;  // the rest as ParseRecord has it
      }
      const uint8_t* bytes = window_.data() + (position_ - window_start_);
      position_ += length;
      consumed_ += length;
      ++count;
      bool more = true;
      if (observed) {
        record_.assign(bytes, bytes + length);
        try {
          more = data_group_->NotifySampleObservers(sample, record_id, record_);
        } catch (const std::exception& error) {
          // A value of the record that cannot be read ends the read as ParseRecord's do.
          return Fail(error, true, "ParseRecords");
        }
      }
      target.IncrementSample();
      if (!more) {
        return false;
      }
    }
  }
  for (; count < max_records; ++count) {
    if (!ParseRecord()) {
      return false;
    }
  }
  return true;
}

const uint8_t* ReadCache::TakeRecordSpan(uint64_t max_records, uint64_t& count, uint64_t& length) {
  count = 0;
  length = 0;
  const uint64_t record_length = fixed_record_bytes_;
  Cg4Block* group = record_length != 0 ? single_group_->group : nullptr;
  if (group == nullptr || !single_group_->observed || failed_ || consumed_ >= total_size_ ||
      group->Sample() >= group->NofSamples()) {
    return nullptr;
  }
  try {
    uint64_t available = 0;
    const uint8_t* bytes = Look(available);
    if (available < record_length && !block_whole_ && block_size_ - position_ >= record_length) {
      // A record across the window's end: the window starts at it instead.
      FillWindow();
      bytes = Look(available);
    }
    if (available < record_length) {
      return nullptr;  // across a block's end, or the end of the data
    }
    const uint64_t wanted = std::min(max_records, group->NofSamples() - group->Sample());
    count = std::min(available / record_length, wanted);
    position_ += count * record_length;
    consumed_ += count * record_length;
    for (uint64_t index = 0; index < count; ++index) {
      group->IncrementSample();
    }
    length = record_length;
    return count > 0 ? bytes : nullptr;
  } catch (const std::exception& error) {
    count = 0;
    Fail(error, true, "TakeRecordSpan");
    return nullptr;
  }
}

bool ReadCache::CheckRemainingBlocks() {
  if (failed_) {
    return false;
  }
  try {
    if (!damage_.empty()) {
      throw std::runtime_error(damage_);
    }
    if (block_in_pieces_ && inflate_) {
      inflate_->Finish();
    }
    for (size_t index = next_block_; index < blocks_.size(); ++index) {
      const Block& entry = blocks_[index];
      if (entry.damaged) {
        ThrowDamagedBlock(entry.block);
      }
      const auto* dz = entry.compressed ? static_cast<const Dz4Block*>(entry.block) : nullptr;
      if (dz != nullptr && (entry.size > 0 || dz->CompressedSize() > 0)) {
        Inflate().Start(*dz, *file_);
        Inflate().Finish();
      }
    }
  } catch (const std::exception& error) {
    failed_ = true;
    failure_ = error.what();
  }
  // The inflater has moved on: nothing more can be read.
  next_block_ = blocks_.size();
  block_size_ = position_;
  block_in_pieces_ = false;
  window_.clear();
  window_start_ = position_;
  return !failed_;
}

bool ReadCache::ParseRangeRecord(DgRange& range) {
  if (!CanParseRecords()) {
    return false;
  }
  try {
    RecordFrame frame;
    if (!NextFrame(frame)) {
      return false;
    }
    CgRange* group_range = range.GetCgRange(frame.record_id);
    Cg4Block* group = frame.group;
    if (group_range == nullptr || group == nullptr) {
      throw std::runtime_error("No channel group range found.");
    }
    const uint64_t sample = group->Sample();
    const uint64_t number = sample + 1;
    const bool counted = sample < group->NofSamples();
    const bool in_range = group_range->IsActive() && range.Contains(number);
    const bool deliver = in_range && counted && frame.observed;
    DeliverOrSkip(frame, deliver);
    if (counted) {
      const uint64_t notified_id = group->IsVlsd() ? frame.record_id : group->RecordId();
      const bool more =
          !deliver || data_group_->NotifySampleObservers(sample, notified_id, record_);
      group->IncrementSample();
      if (!more) {
        return false;
      }
    }
    if (!in_range && number > range.MaxSample()) {
      group_range->IsActive(false);
    }
    return !range.IsFinished();
  } catch (const std::exception& error) {
    return Fail(error, true, nullptr);
  }
}

bool ReadCache::NextValue(bool vlsd_group, bool& delivered) {
  delivered = false;
  uint64_t length = 0;
  if (vlsd_group) {
    RecordFrame frame;
    if (!NextFrame(frame)) {
      return false;
    }
    if (!frame.group->IsVlsd() || !frame.observed) {
      // Another group's record, or another group's values: the offsets
      // count only the observed group's own values.
      SkipBytes(frame.length);
      return true;
    }
    length = frame.length;
  } else {
    if (!HasData()) {
      return false;
    }
    length = ReadLength();
    const uint64_t left = total_size_ - std::min(consumed_, total_size_);
    if (length > left) {
      // Named by the block whose bytes hold the length: the values of a
      // list lie in many.
      const DataBlock* holder = next_block_ > 0 ? blocks_[next_block_ - 1].block : nullptr;
      throw std::runtime_error(
          "End of file detected: the entry at offset " + std::to_string(signal_data_offset_) +
          " of the signal data, in " +
          (holder != nullptr ? BlockAt(holder->Kind(), holder->FilePosition()) : "its block") +
          ", takes " + std::to_string(length) + " bytes, where the data hold " +
          std::to_string(left) + " more");
    }
  }
  const uint64_t offset = signal_data_offset_;
  signal_data_offset_ += 4 + length;
  if (!IsWanted(offset)) {
    SkipBytes(length);
    return true;
  }
  ReadBytes(length, record_);
  if (!wanted_offsets_.empty()) {
    ++delivered_wanted_;
  }
  if (callback_) {
    callback_(offset, record_);
  }
  delivered = true;
  return true;
}

bool ReadCache::ParseValues(bool vlsd_group) {
  try {
    bool delivered = false;
    while (NextValue(vlsd_group, delivered)) {
      if (delivered || consumed_ >= total_size_) {
        return true;
      }
    }
    return false;
  } catch (const std::exception& error) {
    return Fail(error, false, nullptr);
  }
}

bool ReadCache::ParseVlsdCgData() {
  return CanParseRecords() && ParseValues(true);
}

bool ReadCache::ParseSignalData() {
  return !failed_ && HasData() && ParseValues(false);
}

}  // namespace mdf::detail
