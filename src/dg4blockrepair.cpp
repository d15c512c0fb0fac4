// Repairing the last DT block and the counters of an MDF 4 data group
// that its writer left unfinalised.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blockextent.h"
#include "blockkinds.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "mdf/blockproperty.h"
#include "mdf/ichannel.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"
#include "repairjournal.h"
#include "saturating.h"
#include "storedcounts.h"

namespace mdf::detail {

namespace {

/// What the walks behind header-only DT blocks may step over beyond twice
/// the data: enough for the headers of a small block of records.
constexpr uint64_t kFramingSlack = uint64_t{1} << 20;

/// Whether the data are records that can be walked: DT blocks and DT data
/// deflated into DZ blocks (compressed is set then), listed by DL and HL
/// blocks or not. Values stored by column (LD lists of DV blocks) are not.
/// With a file size, bytes adds up, in the same look at each block, what the
/// blocks of records can give to a walk (ReadCache::DeliverableBytes, as a
/// cache over them counts it).
bool IsRecordData(const DataListBlock& owner, bool& compressed, uint64_t file_size = 0,
                  uint64_t* bytes = nullptr) {
  const auto add = [&](const DataBlock& data, const Dz4Block* dz) {
    if (bytes != nullptr) {
      bool damaged = false;
      const uint64_t size = ReadCache::DeliverableBytes(data, dz, file_size, damaged);
      *bytes = SaturatingAdd(*bytes, size);
    }
  };
  std::vector<const DataListBlock*> pending{&owner};
  while (!pending.empty()) {
    const DataListBlock* list = pending.back();
    pending.pop_back();
    for (const auto& block : list->DataBlocks()) {
      if (!block) {
        continue;
      }
      // A plain block, most of a long list, told by its kind (only a DT
      // block holds it): a cast costs a walk of the class tree.
      if (block->Kind() == MakeBlockKind('D', 'T')) {
        add(static_cast<const DataBlock&>(*block), nullptr);
        continue;
      }
      if (const auto* sub_list = dynamic_cast<const DataListBlock*>(block.get());
          sub_list != nullptr) {
        if (sub_list->BlockType() == "LD") {
          return false;
        }
        pending.push_back(sub_list);
      } else if (const auto* dz = dynamic_cast<const Dz4Block*>(block.get()); dz != nullptr) {
        if (dz->OrigBlockType() != "DT") {
          return false;
        }
        compressed = true;
        add(*dz, dz);
      } else if (block->BlockType() != "DT") {
        return false;
      }
    }
  }
  return true;
}

/// The bytes one record of the group takes at the least in its data group's
/// data: its record id and its record, or for a variable-length value the
/// length field in front of it (the value's own bytes are not known from the
/// counts).
uint64_t LeastRecordBytes(uint8_t record_id_size, const Cg4Block& group) {
  return uint64_t{record_id_size} + (group.IsVlsd() ? 4 : group.RecordBytes());
}

/// Whether bytes of one value (0x00 or 0xFF) that end the records of the
/// data group are padding wherever they begin, whole records of them too:
/// records of one size without record ids (one channel group) that hold
/// their master channel. In a record of such bytes the master is 0 or all
/// ones, neither a time a logger writes behind its records: 0 runs back;
/// all ones is a negative number or not a number, or for an unsigned master
/// the last time its type holds, at which the clock would stand still for
/// every such record behind it. A card that lost its power after the file
/// system had grown the file, before the logger's bytes reached it, leaves
/// them. Elsewhere a record of them may be one.
bool PaddingEndsRecords(const Dg4Block& data_group) {
  if (data_group.FixedRecordBytes() == 0) {
    return false;  // record ids, several groups, values, or records of no bytes
  }
  for (const auto& group : data_group.Cg4()) {
    if (!group) {
      continue;
    }
    // A master kept in another group (4.2) is none of this group's channels.
    for (const auto& channel : group->Cn4()) {
      if (channel && channel->Type() == static_cast<uint8_t>(ChannelType::Master)) {
        const uint64_t bits_to_end =
            uint64_t{channel->ByteOffset()} * 8 + channel->BitOffset() + channel->BitCount();
        return channel->BitCount() != 0 && bits_to_end <= uint64_t{group->NofDataBytes()} * 8;
      }
    }
  }
  return false;
}

/// Why the records of the data group cannot be told apart by their ids: two
/// of its channel groups that have the same record id, which the records
/// lead with. Empty when none do, or the records have no ids.
std::string SharedRecordId(const Dg4Block& data_group) {
  if (data_group.RecordIdSize() == 0) {
    return {};
  }
  std::map<uint64_t, const Cg4Block*> groups;
  for (const auto& group : data_group.Cg4()) {
    if (!group) {
      continue;
    }
    const auto [found, added] = groups.emplace(group->RecordId(), group.get());
    if (!added) {
      return "the CG blocks at " + ToHexString(found->second->FilePosition()) + " and " +
             ToHexString(group->FilePosition()) + " of the DG block at " +
             ToHexString(data_group.FilePosition()) + " have the same record ID " +
             std::to_string(group->RecordId()) + ": their records cannot be told apart";
    }
  }
  return {};
}

/// Why a record of the group cannot be in the file at all: more bytes than
/// the whole file holds. Only damage gives such a record. One that is only
/// longer than the data may be the first record of a logger that lost its
/// power before it was written whole: it ends the count, as any record cut
/// by the end of the data does.
std::string RecordBeyondFile(const Cg4Block& group, uint64_t length, uint64_t file_size) {
  return "a record of the CG block at " + ToHexString(group.FilePosition()) + " takes " +
         std::to_string(length) + " bytes, more than the " + std::to_string(file_size) +
         " bytes of the file";
}

/// The last block of a data group's records: down through its lists to
/// their last entry, as deep as the tree read from the file goes.
MdfBlock* LastDataBlock(const Dg4Block& data_group) {
  if (data_group.DataBlocks().empty()) {
    return nullptr;
  }
  MdfBlock* last = data_group.DataBlocks().back().get();
  for (auto* list = dynamic_cast<DataListBlock*>(last);
       list != nullptr && (list->BlockType() == "DL" || list->BlockType() == "HL");
       list = dynamic_cast<DataListBlock*>(last)) {
    last = list->DataBlocks().empty() ? nullptr : list->DataBlocks().back().get();
  }
  return last;
}

/// Whether records framed up to the step that ended their walk reach the end
/// of their bytes as records do: the end of the data, or a record (not a
/// value's length) that the end of the file cuts.
bool FramingHolds(ReadCache::Step step, const ReadCache::RecordFrame& frame, bool to_end_of_file) {
  switch (step) {
    case ReadCache::Step::End:
      return true;
    case ReadCache::Step::CutHead:
      return to_end_of_file;
    case ReadCache::Step::CutRecord:
      return to_end_of_file && !frame.group->IsVlsd();
    default:
      return false;  // an id of no group, records of no bytes
  }
}

/// Whether the bytes from from up to limit frame as records of the data
/// group: every record id known, every value's length within the data; a
/// last record cut by the end of the file (size) is one. The bytes it steps
/// over are taken from budget; false once they exceed it.
bool RecordsFrameUpTo(const Dg4Block& data_group, std::streambuf& buffer, uint64_t from,
                      uint64_t limit, uint64_t size, uint64_t& budget) {
  if (from > limit || budget == 0) {
    return false;
  }
  ReadCache cache(&data_group, static_cast<int64_t>(from), limit - from, buffer);
  ReadCache::RecordFrame frame;
  // What this walk read or stepped over is paid whatever it finds.
  const auto cost = [&cache] { return std::max(cache.Consumed(), cache.BytesRead()); };
  struct Payment {
    decltype(cost)& paid;
    uint64_t& budget;
    ~Payment() { budget -= std::min(budget, paid()); }
  } payment{cost, budget};
  for (;;) {
    const ReadCache::Step step = cache.NextRecord(frame);
    if (step != ReadCache::Step::Record) {
      return !cache.Failed() && FramingHolds(step, frame, limit >= size);
    }
    cache.SkipRecord(frame);
    if (cost() > budget) {
      return false;
    }
  }
}

/// The bytes of a data group's records that are records whatever they look
/// like: those of the blocks in front of its last DT block, and of that block
/// those inside the length its writer wrote (a floor: the records may go on
/// behind it). A record id of no group there is damage, told as a read of a
/// finished file tells it, unless the bytes from it up to the written length
/// are of one value (space its writer set aside and had not filled), or the
/// header rule takes what stands there for no records (a block nothing links
/// or a tail that is no block, right there or behind zero bytes): a length
/// that runs on past its records. Behind the floor such an id ends the
/// records.
class RecordFloor {
 public:
  /// For a walk (cache) over the data group's records as they stand, in a
  /// file that map was made for. The header rule is asked of unlinked,
  /// or of blocks told here where it is null.
  RecordFloor(const Dg4Block& data_group, const ReadCache& cache, const BlockMap& map,
              std::streambuf& buffer, UnlinkedBlocks* unlinked = nullptr)
      : map_(map), buffer_(buffer), unlinked_(unlinked), id_size_(data_group.RecordIdSize()) {
    floor_ = cache.TotalSize();
    const auto* dt = dynamic_cast<const Dt4Block*>(LastDataBlock(data_group));
    if (dt == nullptr || dt->FilePosition() <= 0 || dt->DataPosition() <= dt->FilePosition()) {
      return;  // every block holds what its length says
    }
    const auto position = static_cast<uint64_t>(dt->FilePosition());
    data_ = static_cast<uint64_t>(dt->DataPosition());
    bool damaged = false;
    const uint64_t held = ReadCache::DeliverableBytes(*dt, nullptr, map.Size(), damaged);
    if (held > floor_) {
      return;
    }
    last_start_ = floor_ - held;
    written_ = std::clamp(SaturatingAdd(position, dt->ReadLength()), data_, data_ + held);
    limit_ = std::max(std::min(map.NextStart(position), map.Size()), data_ + held);
    floor_ = last_start_ + (written_ - data_);
    in_last_ = true;
  }

  /// Why the record id of no group that the walk has just read (frame) is
  /// damage; empty where it ends the records.
  std::string Damage(const ReadCache& cache, const ReadCache::RecordFrame& frame) {
    const uint64_t at = cache.Consumed() - std::min<uint64_t>(cache.Consumed(), id_size_);
    if (at >= floor_) {
      return {};
    }
    if (in_last_ && at >= last_start_ && EndsInside(data_ + (at - last_start_))) {
      return {};
    }
    return cache.StepFailure(ReadCache::Step::UnknownGroup, frame);
  }

 private:
  /// Whether the records end at place, inside the written length: space set
  /// aside up to it, or what the header rule takes for no records.
  bool EndsInside(uint64_t place) {
    UnlinkedBlocks& unlinked = Unlinked();
    if (unlinked.EndOfRun(place, 0x00) >= written_ || unlinked.EndOfRun(place, 0xFF) >= written_) {
      return true;
    }
    const uint64_t header = unlinked.EndOfRun(place, 0x00);
    return unlinked.IsTail(header) || (header % 8 == 0 && unlinked.IsEndOfRecords(header));
  }

  UnlinkedBlocks& Unlinked() {
    if (unlinked_ == nullptr && !own_unlinked_) {
      own_unlinked_.emplace(map_, buffer_, data_, limit_);
    }
    return unlinked_ != nullptr ? *unlinked_ : *own_unlinked_;
  }

  const BlockMap& map_;
  std::streambuf& buffer_;
  UnlinkedBlocks* unlinked_;
  std::optional<UnlinkedBlocks> own_unlinked_;
  uint8_t id_size_;
  uint64_t floor_ = 0;  ///< Where the floor ends, in the bytes of the records.
  bool in_last_ = false;
  uint64_t last_start_ = 0;  ///< Where the last DT block begins in the bytes of the records.
  uint64_t data_ = 0;        ///< Where its data begin in the file,
  uint64_t written_ = 0;     ///< where its written length ends them,
  uint64_t limit_ = 0;       ///< and where they can end at the most.
};

/// The count of a data group's records as one walk over its data frames
/// them: the records and bytes of each group up to the first record that
/// cannot be framed or counted, and why the count stopped short where that
/// is a failure (a record of no bytes, one larger than the file, damaged
/// blocks). A record cut by the end of the data and an id of no group (what
/// lies behind the last record) end the count and are no failure; such an
/// id inside the floor is damage that reads of the records tell (floor).
class RecordCount {
 public:
  RecordCount(const Dg4Block& data_group, uint64_t file_size) : file_size_(file_size) {
    for (const auto& group : data_group.Cg4()) {
      if (group) {
        groups_.push_back(group.get());
      }
    }
    tally_.records.assign(groups_.size(), 0);
    tally_.bytes.assign(groups_.size(), 0);
  }

  /// Takes one step of the walk (over cache): a whole record is counted, any
  /// other step ends the count, an id of no group as floor says. False once
  /// the count has ended; a walk may go on without it.
  bool Take(ReadCache::Step step, const ReadCache::RecordFrame& frame, const ReadCache& cache,
            RecordFloor& floor) {
    if (step != ReadCache::Step::Record || ended_ ||
        (frame.length == 0 && !frame.group->IsVlsd())) {
      return End(step, frame, cache, floor);
    }
    // The records of a group most often follow each other.
    if (groups_[last_] != frame.group) {
      last_ = static_cast<size_t>(std::find(groups_.begin(), groups_.end(), frame.group) -
                                  groups_.begin());
      if (last_ == groups_.size()) {
        last_ = 0;
        return true;
      }
    }
    ++tally_.records[last_];
    tally_.bytes[last_] += (frame.group->IsVlsd() ? 4 : 0) + frame.length;
    return true;
  }

  /// The count, once the walk has stopped: damage that the walk met or that
  /// lies in the deflated blocks behind where it stopped (which must still
  /// give what they claim, or the records in front of them would pass for
  /// all there are) is its failure.
  RecordTally Finish(ReadCache& cache, bool compressed) {
    if (tally_.failure.empty()) {
      if (compressed) {
        cache.CheckRemainingBlocks();
      }
      if (cache.Failed()) {
        tally_.failure = cache.FailureText();
      } else if (cache.HasDamagedBlock()) {
        tally_.failure = "Failed to decompress the DZ block data.";
      } else {
        tally_.failure = beyond_;
      }
    }
    return std::move(tally_);
  }

  /// The count up to a walk that could not go on: failure is why.
  RecordTally Failed(const std::string& failure) {
    tally_.failure = failure;
    return std::move(tally_);
  }

 private:
  /// The step that ends the count, with its reason; false.
  bool End(ReadCache::Step step, const ReadCache::RecordFrame& frame, const ReadCache& cache,
           RecordFloor& floor) {
    if (ended_) {
      return false;
    }
    ended_ = true;
    switch (step) {
      case ReadCache::Step::Record:
        // Only its id: as many of them as there are bytes, made of whatever
        // the bytes are.
        tally_.failure = "the records of the CG block at " +
                         ToHexString(frame.group->FilePosition()) + " of record ID " +
                         std::to_string(frame.record_id) + " have no bytes: they cannot be counted";
        return false;
      case ReadCache::Step::End:
        return false;
      case ReadCache::Step::UnknownGroup:
        tally_.stop = "Failed to find the CG block. Record ID: " + std::to_string(frame.record_id);
        tally_.damage = floor.Damage(cache, frame);
        return false;
      case ReadCache::Step::EmptyRecord:
        tally_.failure = "the records of the CG block at " +
                         ToHexString(frame.group->FilePosition()) +
                         " have no bytes and no record IDs: they cannot be counted";
        return false;
      case ReadCache::Step::CutRecord:
        // One value's length is record data, like a record cut off; only a
        // group whose every record is longer than the file cannot be.
        if (!frame.group->IsVlsd() && frame.length > file_size_) {
          beyond_ = RecordBeyondFile(*frame.group, frame.length, file_size_);
          return false;
        }
        break;
      case ReadCache::Step::CutHead:
        break;
    }
    // An id, a length or a record cut by the end of the data.
    tally_.stop = "Last record is incomplete. Record ID: " + std::to_string(frame.record_id);
    return false;
  }

  uint64_t file_size_;
  std::vector<Cg4Block*> groups_;
  size_t last_ = 0;
  RecordTally tally_;
  std::string beyond_;  ///< A record larger than the file, unless damage is the failure.
  bool ended_ = false;
};

/// Where the records of a data group's last DT block end, the evidence
/// weighed in one place and one order: the next linked block, or the end of
/// the file, ends them at the most (limit); the bytes that counts stored take
/// and then a written length hold records at the least (the floor, inside
/// which a header is record data). A written length that ends at a record's
/// end is exact where right behind it (or behind bytes of one value there)
/// the header rule tells a block, or a tail that is no block stands; one that
/// cuts a record is exact where that record is space its writer set aside
/// (bytes of one value up to it), and otherwise stands for the end of that
/// record, which counts, and is judged there as one that ends a record.
/// Otherwise, and behind the counts' bytes, a header ends the records only at
/// a record's end or behind zero bytes that follow one, where it tells a
/// block nothing links or a tail that is no block. Where padding ends the
/// records (PaddingEndsRecords), bytes of one value in front of where they
/// end at the most are none of them, wherever those bytes begin. The records
/// are framed by one walk, which counts them on the way; the bytes of the
/// last block are read once, by that walk's window, which the headers are
/// read from as well.
class LastRecords {
 public:
  LastRecords(const Dg4Block& data_group, const BlockMap& map, std::streambuf& buffer,
              uint64_t data, uint64_t limit)
      : data_group_(data_group),
        buffer_(buffer),
        data_(data),
        limit_(limit),
        size_(map.Size()),
        budget_(FramingBudget(limit - data)),
        cache_(&data_group, buffer),
        unlinked_(map, buffer, data, limit, RecordsFollow()),
        floor_(data_group, cache_, map, buffer, &unlinked_) {
    countable_ = IsRecordData(data_group, compressed_) && SharedRecordId(data_group).empty();
    padding_ends_ = PaddingEndsRecords(data_group);
  }
  // The blocks' test of the records behind a header-only DT calls back into
  // this object.
  LastRecords(const LastRecords&) = delete;
  LastRecords& operator=(const LastRecords&) = delete;

  /// The bytes of the records in front of the last block.
  [[nodiscard]] uint64_t BytesInFront() const {
    return cache_.TotalSize() - std::min(cache_.TotalSize(), limit_ - data_);
  }

  /// Where the records end: at floor at the least, and at the end of a
  /// length its writer wrote (written) at the least where that lies at
  /// floor or behind it.
  uint64_t End(uint64_t floor, std::optional<uint64_t> written) {
    if (written && *written < floor) {
      written.reset();  // inside the counts' bytes: it tells nothing more
    }
    if ((written && *written >= limit_) || floor >= limit_) {
      return limit_;
    }
    const uint64_t fixed = data_group_.FixedRecordBytes();
    return fixed != 0 ? FixedRecordsEnd(floor, written, fixed) : FramedRecordsEnd(floor, written);
  }

  /// The count of the walk that framed the records up to their end, where
  /// one did and counted exactly the records up to it.
  std::optional<RecordTally> TakeTally() { return std::move(tally_); }

 private:
  /// What a header-only DT asks of the bytes behind it.
  enum class Fate : uint8_t {
    Joins,  ///< They frame onto the records' own walk: they hold where it does.
    Holds,  ///< They frame up to limit.
    Fails,  ///< They do not, or the budget no longer pays for the walk.
  };

  /// Every header-only DT that a record's end meets asks for a walk of the
  /// records behind it, up to limit: record bytes that hold many such
  /// headers would walk the data once for each. The walks share what twice
  /// the data take (and a piece more), which the one real header behind the
  /// records never needs; a header whose walk the rest cannot pay for is
  /// taken for record data, which loses nothing.
  static uint64_t FramingBudget(uint64_t bytes) {
    return SaturatingAdd(SaturatingMul(2, bytes), kFramingSlack);
  }

  UnlinkedBlocks::RecordsFollow RecordsFollow() {
    if (data_group_.RecordIdSize() == 0) {
      return {};  // nothing tells such a header from record bytes
    }
    return [this](uint64_t from) {
      return RecordsFrameUpTo(data_group_, buffer_, from, limit_, size_, budget_);
    };
  }

  /// Whether a written length ends its records exactly: right behind it, or
  /// behind bytes of one value there, the header rule tells a block
  /// (UnlinkedBlocks::IsBlockAt), a tail that is no block stands (a header
  /// the end of the file tears or cuts: a writer that lost its power as it
  /// began its next block), or the bytes of one value reach the next linked
  /// block or the end of the file. Where the length cuts a record (beginning at
  /// record_start, in the last block), that record must be space its writer
  /// set aside: of one value up to the length, as behind it; otherwise the
  /// length stands for the end of that record, which is asked in its place.
  bool WrittenLengthStands(uint64_t written, uint64_t record_start) {
    uint64_t run = 0;
    if (record_start < written) {
      const uint8_t value = unlinked_.EndOfRun(record_start, 0x00) >= written ? 0x00 : 0xFF;
      if (unlinked_.EndOfRun(record_start, value) < written) {
        return false;
      }
      run = unlinked_.EndOfRun(written, value);
    } else {
      run = unlinked_.EndOfRun(written, 0x00);
      if (run == written) {
        run = unlinked_.EndOfRun(written, 0xFF);
      }
    }
    return run >= limit_ || (run % 8 == 0 && unlinked_.IsEndOfRecords(run));
  }

  uint64_t FixedRecordsEnd(uint64_t floor, std::optional<uint64_t> written, uint64_t fixed) {
    const uint64_t in_front = BytesInFront();
    // The records end at first + k * fixed.
    const uint64_t first = data_ + (fixed - in_front % fixed) % fixed;
    // The bytes in front of it are records, whatever they look like.
    uint64_t records = floor;
    if (written) {
      // Where each record ends is known: the length ends one, or cuts the
      // record that begins cut bytes in front of it (in this block or not).
      const uint64_t cut = (in_front + (*written - data_)) % fixed;
      if (cut <= *written - data_ && WrittenLengthStands(*written, *written - cut)) {
        // Where padding ends the records, the record it cuts is none: they
        // end in front of it.
        return padding_ends_ ? *written - cut : *written;
      }
      // A record that the length cuts counts where the file holds its bytes:
      // the length stands for its end, behind which the rule of a length that
      // ends a record holds.
      const uint64_t record_end = cut != 0 ? SaturatingAdd(*written, fixed - cut) : *written;
      if (record_end != *written && record_end <= limit_ &&
          WrittenLengthStands(record_end, record_end)) {
        return record_end;
      }
      records = record_end <= limit_ ? record_end : *written;
    }
    // The bytes are looked through for headers, and only those are matched
    // against the records' ends.
    const std::optional<uint64_t> block =
        unlinked_.First(written ? records + 1 : records, [&](uint64_t at) {
          if (at < first) {
            return false;
          }
          const uint64_t record_end = at - (at - first) % fixed;
          return HeaderPlaceBehind(record_end) == at ||
                 (padding_ends_ && unlinked_.EndOfRun(record_end, 0xFF) == at);
        });
    const uint64_t end = block.value_or(limit_);
    if (!padding_ends_ || end < first) {
      return end;
    }
    // Bytes of one value in front of that end are padding from the first
    // record's end at or inside them: the record they begin inside counts,
    // its tail is its own. Where fewer than a record's bytes of them follow
    // that end, they are the tail of no record. Where end itself cuts the
    // record they begin inside, the records end at end: that record is not
    // counted, but its bytes stay in the last DT.
    const uint64_t padding = unlinked_.StartOfPadding(end, records);
    const uint64_t padding_end =
        padding <= first ? first
                         : SaturatingAdd(padding, (fixed - (padding - first) % fixed) % fixed);
    return padding_end <= end ? padding_end : end;
  }

  /// Where a header may stand that ends the records behind a record's end:
  /// right there, or behind the zero bytes that follow it. here holds the
  /// bytes from the record's end that a window holds already, if any.
  uint64_t HeaderPlaceBehind(uint64_t record_end, const uint8_t* here = nullptr,
                             uint64_t available = 0) {
    return here != nullptr && available > 0 && here[0] != 0 ? record_end
                                                            : unlinked_.EndOfRun(record_end, 0);
  }

  uint64_t FramedRecordsEnd(uint64_t floor, std::optional<uint64_t> written);
  std::optional<uint64_t> RecordsEndAt(uint64_t place, const uint8_t* here, uint64_t available,
                                       std::optional<uint64_t>& joined);
  Fate HeaderOnlyDtFate(uint64_t ahead);

  const Dg4Block& data_group_;
  std::streambuf& buffer_;
  uint64_t data_;
  uint64_t limit_;
  uint64_t size_;
  uint64_t budget_;
  bool compressed_ = false;
  bool countable_ = false;  ///< RepairCounts would walk the data as this walk does.
  bool padding_ends_ = false;  ///< PaddingEndsRecords.
  ReadCache cache_;         ///< Before unlinked_, which reads from its window.
  UnlinkedBlocks unlinked_;
  RecordFloor floor_;
  std::optional<RecordTally> tally_;
};

uint64_t LastRecords::FramedRecordsEnd(uint64_t floor, std::optional<uint64_t> written) {
  // The headers are read from the walk's window while it holds them.
  unlinked_.SetWindow([this](uint64_t place, uint64_t count) -> const uint8_t* {
    const std::optional<uint64_t> here = cache_.PlaceInFile();
    return here && place >= *here ? cache_.Peek(place - *here, count) : nullptr;
  });
  struct WindowGone {
    UnlinkedBlocks& unlinked;
    ~WindowGone() { unlinked.SetWindow({}); }
  } window_gone{unlinked_};
  // By value: the walk's calls could change the members for all the compiler knows, and this
  // is asked of every record.
  const auto in_last_block = [data = data_, limit = limit_](const std::optional<uint64_t>& place) {
    return place && *place >= data && *place < limit;
  };

  // The written length while the walk has not reached it; kSaturated: none.
  uint64_t pending = written ? *written : kSaturated;
  // Headers end the records only from start on: behind the counts' bytes,
  // and, once the walk has passed a written length that is not exact,
  // behind it.
  uint64_t start = written ? limit_ : floor;
  const uint64_t id_size = data_group_.RecordIdSize();
  RecordCount count(data_group_, size_);
  ReadCache::RecordFrame frame;
  ReadCache::Step step = ReadCache::Step::UnknownGroup;
  std::optional<uint64_t> place;
  std::optional<uint64_t> end;
  // The first header-only DT whose records joined the walk's own: it ends
  // the records where the walk frames up to limit.
  std::optional<uint64_t> joined;
  bool reached = false;
  bool tally_holds = countable_;
  try {
    while (!data_group_.Cg4().empty()) {
      // Once it is known where the records end, the walk goes on over those
      // in front of it for their count alone.
      if (!end) {
        uint64_t available = 0;
        uint64_t in_window = 0;
        const uint8_t* here = cache_.Here(in_window, available);
        place = here != nullptr ? std::optional<uint64_t>(in_window) : cache_.PlaceInFile();
        const bool in_last = in_last_block(place);
        reached = reached || in_last;
        if (in_last && *place >= pending) {
          // The walk has reached the written length: at a record's end, or
          // behind the record across it (framed last, of taken bytes), which
          // counts unless it began in this block as space its writer set
          // aside. Then the length stands for that record's end: behind it,
          // the rule of a length that ends a record holds.
          const uint64_t length = pending;
          pending = kSaturated;
          const uint64_t taken =
              id_size + (frame.group != nullptr && frame.group->IsVlsd() ? 4 : 0) + frame.length;
          if (*place > length && *place - data_ >= taken &&
              WrittenLengthStands(length, *place - taken)) {
            end = length;
            tally_holds = false;  // the walk counted that record: the count walks again
            break;
          }
          if (WrittenLengthStands(*place, *place)) {
            end = *place;
            cache_.EndAt(*place);
          } else {
            start = *place + 1;
          }
        }
        // A record's first byte, not 0, that begins no "##" at an 8-aligned
        // place: most places are none, told from the window alone.
        const bool none = here != nullptr && available >= 2 && here[0] != 0 &&
                          (*place % 8 != 0 || here[0] != '#' || here[1] != '#');
        if (!end && in_last && *place >= start && !none) {
          end = RecordsEndAt(*place, here, available, joined);
          if (end && joined &&
              RecordsFrameUpTo(data_group_, buffer_, *place, limit_, size_, budget_)) {
            end = joined;  // the records behind that DT frame on: it ends them
            tally_holds = false;
            break;
          }
          if (end) {
            cache_.EndAt(*end);
          }
        }
      }
      step = cache_.NextRecord(frame);
      count.Take(step, frame, cache_, floor_);
      if (step != ReadCache::Step::Record) {
        break;
      }
      cache_.SkipRecord(frame);
    }
  } catch (const std::exception&) {
    if (end) {
      return *end;  // the count's own walk meets it again, and says why
    }
    if (reached) {
      throw;
    }
    // Damage in front of the last block (a DZ block that does not inflate)
    // leaves where its records begin unknown: its bytes are taken as none,
    // and what stands behind a written length tells alone.
    unlinked_.SetWindow({});
    if (pending != kSaturated) {
      if (WrittenLengthStands(pending, pending)) {
        return pending;
      }
      start = pending + 1;
    }
    return unlinked_.First(start).value_or(limit_);
  }
  if (!end) {
    if (joined && !cache_.Failed() && FramingHolds(step, frame, limit_ >= size_)) {
      end = joined;
      tally_holds = false;
    } else if (step == ReadCache::Step::UnknownGroup || step == ReadCache::Step::EmptyRecord) {
      // What follows is no record: a block may begin at any 8-aligned place
      // in it. Where that lies inside a written length, what stands behind
      // the length tells alone.
      if (pending != kSaturated && WrittenLengthStands(pending, pending)) {
        end = pending;
      } else {
        start = pending != kSaturated ? pending + 1 : start;
        end = unlinked_.First(std::max(in_last_block(place) ? *place : data_, start))
                  .value_or(limit_);
      }
    } else {
      // The end of the data, or a record that the limit cuts: the records
      // reach up to it, unless a written length that the record crosses is
      // space set aside.
      if (cache_.Failed()) {
        throw std::runtime_error(cache_.FailureText());
      }
      end = in_last_block(place) && *place < pending && pending != kSaturated &&
                    WrittenLengthStands(pending, *place)
                ? pending
                : limit_;
    }
  }
  if (tally_holds) {
    try {
      tally_ = count.Finish(cache_, compressed_);
    } catch (const std::exception&) {
      tally_.reset();  // the count's own walk meets it again, and says so
    }
  }
  return *end;
}

std::optional<uint64_t> LastRecords::RecordsEndAt(uint64_t place, const uint8_t* here,
                                                  uint64_t available,
                                                  std::optional<uint64_t>& joined) {
  // One behind other bytes stands inside a record.
  const uint64_t header = HeaderPlaceBehind(place, here, available);
  if (header % 8 != 0 || header >= limit_) {
    return std::nullopt;
  }
  if (header == place && here != nullptr && available >= 2 && (here[0] != '#' || here[1] != '#')) {
    return std::nullopt;  // the window shows the most of them to be none
  }
  if (data_group_.RecordIdSize() != 0 && unlinked_.IsHeaderOnlyDt(header)) {
    switch (HeaderOnlyDtFate(header + 24 - place)) {
      case Fate::Joins:
        joined = joined.value_or(header);
        return std::nullopt;
      case Fate::Holds:
        return header;
      case Fate::Fails:
        return std::nullopt;
    }
  }
  return unlinked_.IsEndOfRecords(header) ? std::optional<uint64_t>(header) : std::nullopt;
}

LastRecords::Fate LastRecords::HeaderOnlyDtFate(uint64_t ahead) {
  // The records behind the header and the walk's own, framed side by side in
  // the window, the one behind first: where they meet, the records behind
  // the header are the walk's and hold where it does.
  uint64_t own = 0;
  uint64_t behind = ahead;
  bool own_on = true;
  ReadCache::RecordFrame frame;
  for (;;) {
    if (own_on && own == behind) {
      return Fate::Joins;
    }
    const bool behind_header = !own_on || behind < own;
    uint64_t& at = behind_header ? behind : own;
    uint64_t taken = 0;
    const std::optional<ReadCache::Step> step = cache_.FrameAhead(at, frame, taken);
    if (!step) {
      break;  // further than the window reaches
    }
    if (*step == ReadCache::Step::Record) {
      if (taken > budget_) {
        budget_ = 0;
        return Fate::Fails;
      }
      budget_ -= taken;
      at += taken;
      continue;
    }
    const bool holds = FramingHolds(*step, frame, limit_ >= size_);
    if (behind_header) {
      return holds ? Fate::Holds : Fate::Fails;
    }
    own_on = false;  // the walk's own records end here: those behind the header go on alone
  }
  const std::optional<uint64_t> place = cache_.PlaceInFile();
  return place && RecordsFrameUpTo(data_group_, buffer_, *place + behind, limit_, size_, budget_)
             ? Fate::Holds
             : Fate::Fails;
}

}  // namespace

LastDtRepair Dg4Block::FinalizeDtBlocks(BlockMap& map, std::streambuf& buffer,
                                        RepairJournal& journal, bool counts_stored,
                                        bool vlsd_sizes_stored) {
  LastDtRepair repair;
  if (block_list_.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return repair;
  }
  MdfBlock* last = LastDataBlock(*this);
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return repair;
  }
  auto* dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    repair.failure = "Invalid DT block type-cast.";
    return repair;
  }
  if (dt->FilePosition() <= 0 || dt->DataPosition() <= dt->FilePosition()) {
    return repair;  // not read from the file
  }
  const auto position = static_cast<uint64_t>(dt->FilePosition());
  const auto data = static_cast<uint64_t>(dt->DataPosition());
  const uint64_t size = map.Size();
  const uint64_t stored = dt->ReadLength();
  // The records reach the next block the data group's file links at the
  // most; the walk takes them up to there.
  const uint64_t limit = std::max(std::min(map.NextStart(position), size), data);
  RepairJournal walked;  // the walk's length is none that the file takes
  dt->UpdateDataSize(limit, walked);
  uint64_t end = limit;
  try {
    LastRecords records(*this, map, buffer, data, limit);
    // Counts that are stored and not to be repaired are the records' own:
    // the block holds at least what they take of it.
    uint64_t floor = data;
    if (counts_stored) {
      const uint64_t in_front = records.BytesInFront();
      // A VLSD group's stored size, with its values, where it stands: as
      // writers give it, with their length fields or without, or the length
      // fields alone, which its values take at the least.
      const uint64_t counted = vlsd_sizes_stored
                                   ? std::max(StoredCountBytes(*this), CountedRecordBytes())
                                   : CountedRecordBytes();
      floor = counted > in_front ? data + std::min(counted - in_front, limit - data) : data;
    }
    std::optional<uint64_t> written;
    if (stored > data - position) {
      written = position < size && stored < size - position ? position + stored : size;
    }
    end = records.End(floor, written);
    repair.tally = records.TakeTally();
  } catch (const std::exception& error) {
    // The length as read, back in place: a claim past 2^64 saturates.
    const uint64_t read = std::max(stored, data - position);
    dt->UpdateDataSize(SaturatingAdd(position, read), walked);
    repair.failure = "The bytes behind the DT block at " + ToHexString(position) +
                     " cannot be read: where its records end cannot be told: " + error.what();
    return repair;
  }
  dt->UpdateDataSize(end, journal);
  map.SetEnd(position, std::max(end, position));
  return repair;
}

uint64_t Dg4Block::CountedRecordBytes() const {
  uint64_t needed = 0;
  for (const auto& group : cg_list_) {
    if (group) {
      needed = SaturatingAdd(
          needed, SaturatingMul(group->NofSamples(), LeastRecordBytes(rec_id_size_, *group)));
    }
  }
  return needed;
}

uint64_t Dg4Block::MaxRecords(const Cg4Block& group) const {
  const uint64_t record = LeastRecordBytes(rec_id_size_, group);
  // Not the sizes the blocks claim: what the file holds behind them.
  return record != 0 ? DeliverableSize() / record : kSaturated;
}

std::string Dg4Block::CountsBeyondData(std::streambuf& buffer) const {
  if (std::string shared = SharedRecordId(*this); !shared.empty()) {
    return shared;
  }
  bool compressed = false;
  const int64_t last = GetLastFilePosition(buffer);
  uint64_t held = 0;
  if (!IsRecordData(*this, compressed, last > 0 ? static_cast<uint64_t>(last) : 0, &held)) {
    // Values stored by column are taken by the reader as records of each
    // group, as many as the values blocks can deliver: a group counting more
    // is refused there, and so it is here.
    for (const auto& group : cg_list_) {
      const uint64_t values = group ? MaxRecords(*group) : 0;
      if (group && group->NofSamples() > values) {
        return "the CG block at " + ToHexString(group->FilePosition()) + " counts " +
               std::to_string(group->NofSamples()) +
               " records, the column data of the DG block at " + ToHexString(FilePosition()) +
               " hold " + std::to_string(values);
      }
    }
  } else {
    const uint64_t needed = CountedRecordBytes();
    if (needed > held) {
      // Which of the counts, record sizes or the record-id size is wrong
      // nothing tells: each group whose records take bytes is named with
      // what it counts.
      std::string groups;
      for (const auto& group : cg_list_) {
        const uint64_t bytes = group ? LeastRecordBytes(0, *group) : 0;
        if (!group || group->NofSamples() == 0 || rec_id_size_ + bytes == 0) {
          continue;
        }
        const std::string id = rec_id_size_ != 0 ? std::to_string(rec_id_size_) + " + " : "";
        groups += (groups.empty() ? " (" : "; ") + BlockAt(group->Kind(), group->FilePosition()) +
                  ": " + std::to_string(group->NofSamples()) +
                  (group->IsVlsd() ? " values of at least " : " records of ") + id +
                  std::to_string(bytes) + " bytes";
      }
      std::string reason = "the DG block at " + ToHexString(FilePosition()) +
                           " counts records of at least " + std::to_string(needed) + " bytes" +
                           groups + (groups.empty() ? "" : ")") + ", its data hold " +
                           std::to_string(held);
      // Deflated data hold what their DZ blocks claim: a claim that their
      // streams do not give is the fault, and its block is named.
      if (ReadCache cache(this, buffer); compressed && !cache.CheckRemainingBlocks()) {
        reason += ": " + cache.FailureText();
      }
      return reason;
    }
  }
  // Without record IDs, records of no bytes give the reader no way on: told
  // by the groups alone. Whether records of other shapes can all be framed
  // would take a walk over all the data, which a writer's start does not
  // make: it leaves those data as they are.
  for (const auto& group : cg_list_) {
    if (group && rec_id_size_ == 0 && !group->IsVlsd() && group->NofSamples() > 0 &&
        LeastRecordBytes(rec_id_size_, *group) == 0) {
      return "the CG block at " + ToHexString(group->FilePosition()) + " counts " +
             std::to_string(group->NofSamples()) +
             " records of no bytes without record IDs: they cannot be read";
    }
  }
  return {};
}

std::string Dg4Block::RepairCounts(const BlockMap& map, std::streambuf& buffer, bool update_cg,
                                   bool update_vlsd, RepairJournal& journal,
                                   std::optional<RecordTally> walked) {
  count_failure_.clear();
  if (!update_cg && !update_vlsd) {
    return {};
  }
  bool compressed = false;
  if (!IsRecordData(*this, compressed)) {
    return "The data are stored by column: their counts are not repaired";
  }
  std::vector<Cg4Block*> groups;
  for (const auto& group : cg_list_) {
    if (group) {
      groups.push_back(group.get());
    }
  }
  if (groups.empty()) {
    return {};
  }

  // The stored counters say nothing: whatever they are (none, some or all of
  // the records), the records are counted from the start of the data. The
  // walk ends where the data end, and at the latest at the end of the file,
  // whatever a block claims. A record that runs past the data was cut off
  // when the writer stopped, and an id of no group behind the written
  // length is what lies behind the last record (the padding before the next
  // block): neither counts. Records that cannot be framed are a failed
  // count, never a count of none: the groups' ids, and a record larger than
  // the file. The walk that repaired the last DT's length counted them
  // already, where it could.
  const int64_t last_position = GetLastFilePosition(buffer);
  const uint64_t file_size = last_position > 0 ? static_cast<uint64_t>(last_position) : 0;
  RecordTally tally;
  if (std::string shared = SharedRecordId(*this); !shared.empty()) {
    tally = RecordCount(*this, file_size).Failed(shared);  // nothing is counted
  } else if (walked && walked->records.size() == groups.size()) {
    tally = std::move(*walked);
  } else {
    RecordCount count(*this, file_size);
    try {
      ReadCache cache(this, buffer);
      RecordFloor floor(*this, cache, map, buffer);
      const uint64_t length = FixedRecordBytes();
      if (length != 0 && !compressed) {
        // Records of one size back to back in plain blocks: the walk would
        // find as many whole records as the bytes hold, without reading any.
        tally = count.Finish(cache, false);
        tally.records.front() = cache.TotalSize() / length;
        if (length > file_size && cache.TotalSize() > 0 && tally.failure.empty()) {
          tally.failure = RecordBeyondFile(*groups.front(), length, file_size);
        }
      } else {
        ReadCache::RecordFrame frame;
        while (count.Take(cache.NextRecord(frame), frame, cache, floor)) {
          cache.SkipRecord(frame);
        }
        tally = count.Finish(cache, compressed);
      }
    } catch (const std::exception& error) {
      tally = count.Failed(error.what());
    }
  }
  if (!tally.stop.empty()) {
    MDF_DEBUG() << tally.stop;
  }
  // The records before the damage are there to read: they are counted, and
  // the failure says that they are not all.
  for (size_t index = 0; index < groups.size(); ++index) {
    if (update_cg) {
      groups[index]->RepairSampleCount(tally.records[index], journal);
    }
    if (update_vlsd) {
      groups[index]->RepairVlsdSize(tally.bytes[index], journal);
    }
  }
  if (!tally.failure.empty()) {
    count_failure_ = "Failed to count the records. Error: " + tally.failure;
    return count_failure_;
  }
  // Counted up to damage that a read of the records meets as it would in a
  // finished file: the count is made, and each read tells the damage.
  count_failure_ = tally.damage;
  return {};
}

}  // namespace mdf::detail
