// Reading the records of an MDF 4 data group, and repairing the counters of
// a data group that its writer left unfinalised.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockextent.h"
#include "blocklinks.h"
#include "cg4block.h"
#include "cn4block.h"
#include "cn4signaldata.h"
#include "dg4block.h"
#include "dg4datastream.h"
#include "dt4block.h"
#include "dz4block.h"
#include "mdf/dgrange.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"
#include "repairjournal.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kUnboundedBytes = std::numeric_limits<uint64_t>::max();
/// What the walks behind header-only DT blocks may step over beyond twice
/// the data: enough for the headers of a small block of records.
constexpr uint64_t kFramingSlack = uint64_t{1} << 20;

bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

/// Values cut off or damaged are not a complete read, though those before
/// them were delivered.
void ThrowIfFailed(const ReadCache& cache) {
  if (cache.Failed()) {
    throw std::runtime_error("The variable-length data could not be read completely: " +
                             cache.FailureText());
  }
}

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
      *bytes = size > kUnboundedBytes - *bytes ? kUnboundedBytes : *bytes + size;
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

/// The records a failed repair left uncounted, or counted in data whose end
/// it could not tell, are no complete read, though the records counted were
/// delivered.
void ThrowIfUnrepaired(const Dg4Block& data_group) {
  const std::string& repair = data_group.RepairFailure();
  const std::string& count = data_group.CountFailure();
  if (repair.empty() && count.empty()) {
    return;
  }
  throw std::runtime_error("The data of the data group could not be read completely: " + repair +
                           (repair.empty() || count.empty() ? "" : "; ") + count);
}

/// Refuses to read the values of a channel whose data type the file's
/// version does not define: each would be read as 0.
void CheckDataType(const Cn4Block& channel) {
  if (std::string fault = DataTypeFault(channel, channel.Version()); !fault.empty()) {
    throw std::runtime_error(fault);
  }
}

MdfLocation Location(int line, const char* function) {
  return MdfLocation{static_cast<uint32_t>(line), 0, __FILE__, function};
}

// Loads the sample reductions and the signal data of the observed
// variable-length channels of the groups taking part, then resets every
// group's counter.
void PrepareRead(Dg4Block& data_group, std::streambuf& buffer, const DgRange* range,
                 const char* function) {
  for (const auto& group : data_group.Cg4()) {
    if (!group || (range != nullptr && !range->IsActive(group->RecordId()))) {
      continue;
    }
    for (const auto& reduction : group->Sr4()) {
      if (reduction) {
        reduction->ReadData(buffer);
      }
    }
    for (IChannel* channel : group->Channels()) {
      // The data link first: the search of the observers costs a pass over
      // them, once per channel.
      auto* cn = dynamic_cast<Cn4Block*>(channel);
      if (cn != nullptr && cn->DataType() > static_cast<uint8_t>(ChannelDataType::CanOpenTime) &&
          data_group.HasObserverForChannel(*cn)) {
        CheckDataType(*cn);
      }
      if (cn == nullptr || cn->DataLink() == 0 || !data_group.HasObserverForChannel(*cn)) {
        continue;
      }
      const MdfBlock* block = data_group.Find(cn->DataLink());
      if (block == nullptr) {
        MdfLogStream(Location(__LINE__, function), MdfLogSeverity::Debug)
            << "Missing data block in channel. Channel :" << cn->Name()
            << ", Data Link: " << cn->DataLink();
        continue;
      }
      if (cn->Type() == static_cast<uint8_t>(ChannelType::Vlsd) &&
          data_group.HasVlsdObserverForChannel(*cn) && IsSignalDataBlock(block->BlockType())) {
        ReadSignalData(*cn, buffer);
      }
    }
  }
  for (const auto& group : data_group.Cg4()) {
    if (group) {
      group->IChannelGroup::ClearData();  // the sample counter only
    }
  }
}

}  // namespace

Dg4DataStream::Dg4DataStream(Dg4Block& data_group, std::streambuf& file)
    : data_group_(data_group), release_(data_group), cache_(&data_group, file) {
  data_group.PrepareSampleObservers();
  PrepareRead(data_group, file, nullptr, "ReadData");
}

Dg4DataStream::SignalDataRelease::~SignalDataRelease() {
  for (const auto& group : data_group_.Cg4()) {
    if (!group) {
      continue;
    }
    for (IChannel* channel : group->Channels()) {
      if (auto* cn = dynamic_cast<Cn4Block*>(channel); cn != nullptr) {
        cn->ClearData();
      }
    }
  }
}

bool Dg4DataStream::ReadRecords(uint64_t max_records) {
  return cache_.ParseRecords(max_records);
}

bool Dg4DataStream::HoldsCountedRecords() const {
  return data_group_.CountedRecordBytes() <= cache_.TotalSize();
}

void Dg4Block::ReadData(std::streambuf& buffer) {
  if (DataBlocks().empty()) {
    return;
  }
  Dg4DataStream stream(*this, buffer);
  while (stream.ReadRecords(std::numeric_limits<uint64_t>::max())) {
  }
  // Records cut off or damaged are not a complete read, though those before them were delivered.
  if (stream.IsFailed()) {
    throw std::runtime_error("The data of the data group could not be read completely: " +
                             stream.FailureText());
  }
  ThrowIfUnrepaired(*this);
}

void Dg4Block::ReadRangeData(std::streambuf& buffer, DgRange& range) {
  if (DataBlocks().empty()) {
    return;
  }
  PrepareSampleObservers();
  const Dg4DataStream::SignalDataRelease release(*this);
  PrepareRead(*this, buffer, &range, "ReadRangeData");
  ReadCache cache(this, buffer);
  while (cache.ParseRangeRecord(range)) {
  }
  if (cache.Failed()) {
    throw std::runtime_error("The data of the data group could not be read completely: " +
                             cache.FailureText());
  }
  ThrowIfUnrepaired(*this);
}

void Dg4Block::ReadVlsdData(
    std::streambuf& buffer, Cn4Block& channel, const std::vector<uint64_t>& offsets,
    std::function<void(uint64_t offset, const std::vector<uint8_t>& bytes)>& callback) {
  if (channel.DataLink() == 0) {
    return;
  }
  PrepareSampleObservers();
  const MdfBlock* block = Find(channel.DataLink());
  if (block == nullptr) {
    throw std::runtime_error("Missing referenced data block in channel.");
  }
  if (channel.Type() != static_cast<uint8_t>(ChannelType::Vlsd)) {
    throw std::runtime_error("The channel is not a VLSD type.");
  }

  const std::string type = block->BlockType();
  if (type == "CG") {
    const auto* group = dynamic_cast<const Cg4Block*>(block);
    if (group == nullptr || !group->IsVlsd()) {
      return;
    }
    ReadCache cache(this, buffer);
    // The linked group is the channel's variable-length group: its record
    // id is the channel's VLSD record id.
    cache.ObservedRecordIds({group->RecordId()});
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseVlsdCgData()) {
    }
    ThrowIfFailed(cache);
    // The values are records of the data group: they are as whole as its count.
    ThrowIfUnrepaired(*this);
  } else if (IsSignalDataBlock(type)) {
    // Large signal data is written as an HL list: its values are read like
    // those of the other signal-data blocks.
    ReadCache cache(block, buffer);
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseSignalData()) {
    }
    ThrowIfFailed(cache);
  }
}

void Dg4Block::ParseDataRecords(std::streambuf& buffer, uint64_t data_size) {
  if (data_size == 0) {
    return;
  }
  for (const auto& group : cg_list_) {
    if (group) {
      group->IChannelGroup::ClearData();
    }
  }
  ReadCache cache(this, GetFilePosition(buffer), data_size, buffer);
  ReadCache::RecordFrame frame;
  for (ReadCache::Step step = cache.NextRecord(frame); step != ReadCache::Step::End;
       step = cache.NextRecord(frame)) {
    if (step == ReadCache::Step::UnknownGroup || step == ReadCache::Step::EmptyRecord) {
      break;
    }
    if (step != ReadCache::Step::Record) {
      throw std::runtime_error("End of file detected.");
    }
    const std::vector<uint8_t>& record = cache.TakeRecord(frame);
    Cg4Block& group = *frame.group;
    if (group.Sample() < group.NofSamples()) {
      const bool more = NotifySampleObservers(group.Sample(), group.RecordId(), record);
      group.IncrementSample();
      if (!more) {
        break;
      }
    }
  }
}

namespace {

/// Where the first block that nothing links begins behind a record of the
/// last DT block, for records of `fixed` bytes without record ids whose first
/// end in that block lies first_end bytes into its data.
std::optional<uint64_t> FixedRecordsToldBlock(ToldBlocks& told, std::streambuf& buffer,
                                              uint64_t data, uint64_t limit, uint64_t floor,
                                              uint64_t fixed, uint64_t first_end) {
  // The records end at data + first_end + k * fixed. A header counts at the
  // 8-aligned place behind a record's end, or behind zero bytes that follow
  // one: the bytes are read once, in pieces, for "##" at 8-aligned places,
  // and only those are matched against the records' ends.
  constexpr uint64_t kPiece = 64 * 1024;
  constexpr uint64_t kHeader = 24;
  const uint64_t first = data + first_end;
  std::vector<uint8_t> piece(kPiece);
  uint64_t place = std::max((data + 7) / 8 * 8, (floor + 7) / 8 * 8);
  while (place < limit && kHeader <= limit - place) {
    const uint64_t length = std::min(kPiece, limit - place);
    SetFilePosition(buffer, static_cast<int64_t>(place));
    if (buffer.sgetn(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(length)) !=
        static_cast<std::streamsize>(length)) {
      throw std::runtime_error("the file ends at " + ToHexString(place) + " before its size");
    }
    uint64_t offset = 0;
    for (; offset + kHeader <= length; offset += 8) {
      if (piece[offset] != '#' || piece[offset + 1] != '#') {
        continue;
      }
      const uint64_t at = place + offset;
      if (at < first) {
        continue;
      }
      // The last record end at or before the header.
      const uint64_t record_end = at - (at - first) % fixed;
      if ((at - record_end < 8 || told.AllZero(record_end, at)) && told.At(at)) {
        return at;
      }
    }
    if (length < kPiece) {
      break;
    }
    place += offset;
  }
  return std::nullopt;
}

}  // namespace

std::string Dg4Block::FinalizeDtBlocks(BlockMap& map, std::streambuf& buffer,
                                       RepairJournal& journal, bool counts_stored) {
  if (block_list_.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return {};
  }
  // The last block of the records: down through the lists to their last
  // entry, as deep as the tree read from the file goes.
  MdfBlock* last = block_list_.back().get();
  for (auto* list = dynamic_cast<DataListBlock*>(last);
       list != nullptr && (list->BlockType() == "DL" || list->BlockType() == "HL");
       list = dynamic_cast<DataListBlock*>(last)) {
    last = list->DataBlocks().empty() ? nullptr : list->DataBlocks().back().get();
  }
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return {};
  }
  auto* dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    return "Invalid DT block type-cast.";
  }
  if (dt->FilePosition() <= 0 || dt->DataPosition() <= dt->FilePosition()) {
    return {};  // not read from the file
  }
  const auto position = static_cast<uint64_t>(dt->FilePosition());
  const auto data = static_cast<uint64_t>(dt->DataPosition());
  const uint64_t size = map.Size();
  const uint64_t stored = dt->ReadLength();
  // The records reach the next block the data group's file links at the
  // most; the walk takes them up to there, and ends them at a block that
  // nothing links where one stands behind a record.
  const uint64_t limit = std::max(std::min(map.NextStart(position), size), data);
  RepairJournal walked;  // the walk's length is none that the file takes
  dt->UpdateDataSize(limit, walked);
  // Counts that are stored and not to be repaired are the records' own: the
  // block holds at least what they take of it.
  uint64_t floor = data;
  if (counts_stored) {
    const ReadCache sizes(this, buffer);
    const uint64_t in_front = sizes.TotalSize() - std::min(sizes.TotalSize(), limit - data);
    const uint64_t counted = CountedRecordBytes();
    floor = counted > in_front ? data + std::min(counted - in_front, limit - data) : data;
  }
  const uint64_t stored_end =
      position < size && stored < size - position ? position + stored : size;
  uint64_t end = limit;
  try {
    if (stored > data - position && stored_end >= floor) {
      // Its writer wrote the length: the bytes inside it are records, whatever
      // they look like, up to a linked block at the most.
      end = std::min(stored_end, limit);
      const uint64_t behind = (stored_end + 7) / 8 * 8;
      ToldBlocks told(map, buffer, stored_end, limit);
      // A block right behind it needs no more than a header that fits: the
      // length is exact. Further behind it, a block told in full, or a linked
      // one, says that the length stands; without either, the records run
      // on to the end of the file (a length not kept up to date).
      if (stored_end < limit && limit >= size && !(behind < limit && told.HeaderFits(behind)) &&
          !told.First(behind)) {
        end = size;
      }
    } else {
      // Every header-only DT that a record's end meets asks for a walk of
      // the records behind it, up to the end of the data: record bytes that
      // hold many such headers would walk the data once for each. The walks
      // share what twice the data take (and a piece more), which the one
      // real header behind the records never needs; a header whose walk the
      // rest cannot pay for is taken for record data, which loses nothing.
      ToldBlocks::RecordsFollow records_follow;
      uint64_t framing_budget = limit - data;
      framing_budget = framing_budget > (kUnboundedBytes - kFramingSlack) / 2
                           ? kUnboundedBytes
                           : 2 * framing_budget + kFramingSlack;
      if (rec_id_size_ != 0) {
        records_follow = [this, &buffer, limit, size, &framing_budget](uint64_t from) {
          return RecordsFrameUpTo(buffer, from, limit, size, framing_budget);
        };
      }
      ToldBlocks told(map, buffer, data, limit, std::move(records_follow));
      end = ToldBlockBehindRecords(told, buffer, data, limit, floor).value_or(limit);
    }
  } catch (const std::exception& error) {
    // The length as read, back in place: a claim past 2^64 saturates.
    const uint64_t read = std::max(stored, data - position);
    dt->UpdateDataSize(read > kUnboundedBytes - position ? kUnboundedBytes : position + read,
                       walked);
    return "The bytes behind the DT block at " + ToHexString(position) +
           " cannot be read: where its records end cannot be told: " + error.what();
  }
  dt->UpdateDataSize(end, journal);
  map.SetEnd(position, std::max(end, position));
  return {};
}

bool Dg4Block::RecordsFrameUpTo(std::streambuf& buffer, uint64_t from, uint64_t limit,
                                uint64_t size, uint64_t& budget) const {
  if (from > limit || budget == 0) {
    return false;
  }
  ReadCache cache(this, static_cast<int64_t>(from), limit - from, buffer);
  ReadCache::RecordFrame frame;
  // What this walk read or stepped over is paid whatever it finds.
  const auto cost = [&cache] { return std::max(cache.Consumed(), cache.BytesRead()); };
  struct Payment {
    decltype(cost)& paid;
    uint64_t& budget;
    ~Payment() { budget -= std::min(budget, paid()); }
  } payment{cost, budget};
  for (;;) {
    switch (cache.NextRecord(frame)) {
      case ReadCache::Step::Record:
        cache.SkipRecord(frame);
        if (cost() > budget) {
          return false;
        }
        continue;
      case ReadCache::Step::End:
        return !cache.Failed();
      case ReadCache::Step::CutHead:
        return limit >= size;
      case ReadCache::Step::CutRecord:
        // A record cut by the end of the file, not a value's length past it.
        return limit >= size && !frame.group->IsVlsd();
      default:
        return false;  // an id of no group, records of no bytes
    }
  }
}

std::optional<uint64_t> Dg4Block::ToldBlockBehindRecords(ToldBlocks& told, std::streambuf& buffer,
                                                         uint64_t data, uint64_t limit,
                                                         uint64_t floor) const {
  const auto in_last_block = [&](const std::optional<uint64_t>& place) {
    return place && *place >= data && *place < limit;
  };
  // Damage in front of the last block (a DZ block that does not inflate)
  // leaves where its records begin unknown: its bytes are taken as none.
  bool reached = false;
  try {
    ReadCache cache(this, buffer);
    // Records of one size without record ids, a logger's usual data group:
    // where each ends is known without framing it, and the bytes are looked
    // through for headers, not stepped over record by record.
    const Cg4Block* only = cg_list_.size() == 1 ? cg_list_.front().get() : nullptr;
    const uint64_t fixed =
        only != nullptr && rec_id_size_ == 0 && !only->IsVlsd()
            ? static_cast<uint64_t>(only->NofDataBytes()) + only->NofInvalidBytes()
            : 0;
    if (fixed > 0) {
      const uint64_t in_front = cache.TotalSize() - std::min(cache.TotalSize(), limit - data);
      return FixedRecordsToldBlock(told, buffer, data, limit, floor, fixed,
                                   (fixed - in_front % fixed) % fixed);
    }
    ReadCache::RecordFrame frame;
    // A header where a record ends (at the 8-aligned place behind it, or
    // behind zero bytes that follow it) may begin a block; one inside a
    // record, or across two, is record data.
    for (;;) {
      const std::optional<uint64_t> place = cache.PlaceInFile();
      reached = reached || in_last_block(place);
      if (in_last_block(place)) {
        // The window shows the most of them to be none; the rest is read.
        const uint64_t candidate = (*place + 7) / 8 * 8;
        const uint8_t* header = cache.Peek(candidate - *place, 2);
        if (candidate >= floor &&
            (header == nullptr || (header[0] == '#' && header[1] == '#')) && told.At(candidate)) {
          return candidate;
        }
        const uint8_t* first = cache.Peek(0, 1);
        if (first == nullptr || *first == 0) {
          // Padding: the place behind the zero bytes.
          const uint64_t zeros_end = told.ZerosEnd(*place);
          if (zeros_end != candidate && zeros_end % 8 == 0 && zeros_end >= floor &&
              told.At(zeros_end)) {
            return zeros_end;
          }
        }
      }
      const ReadCache::Step step =
          cg_list_.empty() ? ReadCache::Step::UnknownGroup : cache.NextRecord(frame);
      switch (step) {
        case ReadCache::Step::Record:
          cache.SkipRecord(frame);
          continue;
        case ReadCache::Step::UnknownGroup:
        case ReadCache::Step::EmptyRecord:
          // What follows is no record: a block may begin at any 8-aligned
          // place in it.
          return told.First(std::max(in_last_block(place) ? *place : data, floor));
        default:
          // The end of the data, or a record that the limit cuts: the records
          // reach up to it.
          if (cache.Failed()) {
            throw std::runtime_error(cache.FailureText());
          }
          return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    if (reached) {
      throw;
    }
  }
  return told.First(floor);
}

namespace {

/// The bytes one record of the group takes at the least in its data group's
/// data: its record id and its record, or for a variable-length value the
/// length field in front of it (the value's own bytes are not known from the
/// counts).
uint64_t LeastRecordBytes(uint8_t record_id_size, const Cg4Block& group) {
  return uint64_t{record_id_size} +
         (group.IsVlsd() ? 4
                         : static_cast<uint64_t>(group.NofDataBytes()) + group.NofInvalidBytes());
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

}  // namespace

uint64_t Dg4Block::CountedRecordBytes() const {
  uint64_t needed = 0;
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    const uint64_t record = LeastRecordBytes(rec_id_size_, *group);
    const uint64_t count = group->NofSamples();
    const uint64_t bytes =
        record != 0 && count > kUnboundedBytes / record ? kUnboundedBytes : count * record;
    needed = bytes > kUnboundedBytes - needed ? kUnboundedBytes : needed + bytes;
  }
  return needed;
}

uint64_t Dg4Block::MaxRecords(const Cg4Block& group) const {
  const uint64_t record = LeastRecordBytes(rec_id_size_, group);
  // Not the sizes the blocks claim: what the file holds behind them.
  return record != 0 ? DeliverableSize() / record : kUnboundedBytes;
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
      std::string reason = "the DG block at " + ToHexString(FilePosition()) +
                           " counts records of at least " + std::to_string(needed) +
                           " bytes, its data hold " + std::to_string(held);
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

std::string Dg4Block::RepairCounts(std::streambuf& buffer, bool update_cg, bool update_vlsd,
                                   RepairJournal& journal) {
  if (!update_cg && !update_vlsd) {
    return {};
  }
  bool compressed = false;
  if (!IsRecordData(*this, compressed)) {
    return "The data are stored by column: their counts are not repaired";
  }

  struct Count {
    uint64_t records = 0;
    uint64_t bytes = 0;
  };
  // Every group is in the map before the walk: finding one allocates nothing.
  std::map<Cg4Block*, Count> counts;
  for (const auto& group : cg_list_) {
    if (group) {
      counts.emplace(group.get(), Count{});
    }
  }
  if (counts.empty()) {
    return {};
  }

  // The stored counters say nothing: whatever they are (none, some or all of
  // the records), the records are counted from the start of the data. The
  // walk ends where the data end, and at the latest at the end of the file,
  // whatever a block claims. A record that runs past the data was cut off
  // when the writer stopped, and an id of no group is what lies behind the
  // last record (the padding before the next block): neither counts.
  // Records that cannot be framed are a failed count, never a count of
  // none: the groups' ids, and a record larger than the file.
  std::string failure = SharedRecordId(*this);
  // A record larger than the file, unless a DZ block's claim is the damage.
  std::string beyond;
  try {
    ReadCache cache(this, buffer);
    const int64_t last = GetLastFilePosition(buffer);
    const uint64_t file_size = last > 0 ? static_cast<uint64_t>(last) : 0;
    const Cg4Block* only = cg_list_.size() == 1 ? cg_list_.front().get() : nullptr;
    const uint64_t length =
        only != nullptr ? static_cast<uint64_t>(only->NofDataBytes()) + only->NofInvalidBytes() : 0;
    if (!failure.empty()) {
      // Nothing is counted.
    } else if (only != nullptr && rec_id_size_ == 0 && !only->IsVlsd() && length > 0 &&
               !compressed) {
      // Records of one size back to back in plain blocks: the walk would find
      // as many whole records as the bytes hold, without reading any.
      counts.begin()->second.records = cache.TotalSize() / length;
      if (length > file_size && cache.TotalSize() > 0) {
        beyond = RecordBeyondFile(*only, length, file_size);
      }
    } else {
      ReadCache::RecordFrame frame;
      for (ReadCache::Step step = cache.NextRecord(frame); step != ReadCache::Step::End;
           step = cache.NextRecord(frame)) {
        if (step == ReadCache::Step::UnknownGroup) {
          MDF_DEBUG() << "Failed to find the CG block. Record ID: " << frame.record_id;
          break;
        }
        if (step == ReadCache::Step::EmptyRecord) {
          failure = "the records of the CG block at " + ToHexString(frame.group->FilePosition()) +
                    " have no bytes and no record IDs: they cannot be counted";
          break;
        }
        // One value's length is record data, like a record cut off; only a
        // group whose every record is longer than the file cannot be.
        if (step == ReadCache::Step::CutRecord && !frame.group->IsVlsd() &&
            frame.length > file_size) {
          beyond = RecordBeyondFile(*frame.group, frame.length, file_size);
          break;
        }
        if (step != ReadCache::Step::Record) {
          MDF_DEBUG() << "Last record is incomplete. Record ID: " << frame.record_id;
          break;  // an id, a length or a record cut by the end of the data
        }
        if (frame.length == 0 && !frame.group->IsVlsd()) {
          // Only its id: as many of them as there are bytes, made of
          // whatever the bytes are.
          failure = "the records of the CG block at " + ToHexString(frame.group->FilePosition()) +
                    " of record ID " + std::to_string(frame.record_id) +
                    " have no bytes: they cannot be counted";
          break;
        }
        cache.SkipRecord(frame);
        const auto entry = counts.find(frame.group);
        if (entry == counts.end()) {
          continue;
        }
        ++entry->second.records;
        entry->second.bytes += (frame.group->IsVlsd() ? 4 : 0) + frame.length;
      }
    }
    if (failure.empty() && compressed) {
      // The walk may have stopped before the end of a DZ block, or of the data, on a record cut
      // off or an id of no group: a block it did not inflate to its end must still give what it
      // claims, or the records counted in front of it would pass for all there are.
      cache.CheckRemainingBlocks();
    }
    if (failure.empty() && cache.Failed()) {
      failure = cache.FailureText();
    } else if (failure.empty() && cache.HasDamagedBlock()) {
      failure = "Failed to decompress the DZ block data.";
    } else if (failure.empty()) {
      failure = beyond;
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The records before the damage are there to read: they are counted, and
  // the failure says that they are not all.
  for (auto& [group, count] : counts) {
    if (update_cg) {
      group->RepairSampleCount(count.records, journal);
    }
    if (update_vlsd) {
      group->RepairVlsdSize(count.bytes, journal);
    }
  }
  count_failure_ = failure.empty() ? failure : "Failed to count the records. Error: " + failure;
  return count_failure_;
}

}  // namespace mdf::detail
