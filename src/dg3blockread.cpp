// Reading the records of an MDF 3 data group. The data section is read front
// to back in large pieces; each record goes to the observers of its channel
// group straight out of the piece that holds it.

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg3block.h"
#include "channel3fault.h"
#include "dg3block.h"
#include "groupreadfaults.h"
#include "mdf/blockproperty.h"
#include "mdf/dgrange.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kLinkData = 3;
/// Bytes of the data section read from the file at once. A record holds at
/// most 65535 bytes and two id bytes, so that it always fits in one piece.
constexpr uint64_t kPieceSize = 1 << 20;

/// The data section as bytes read in large pieces; a record is handed out as a
/// pointer into the piece, valid until the next Take.
class SectionReader {
 public:
  /// `size` bytes of the section from the stream position on.
  SectionReader(std::streambuf& file, uint64_t size)
      : file_(file), left_(size), buffer_(static_cast<size_t>(std::min(size, kPieceSize))) {}

  /// The next `count` bytes; null when the section ends before them.
  const uint8_t* Take(size_t count) {
    if (end_ - begin_ < count && !Refill(count)) {
      return nullptr;
    }
    const uint8_t* data = buffer_.data() + begin_;
    begin_ += count;
    return data;
  }

 private:
  std::streambuf& file_;
  uint64_t left_;  ///< Bytes of the section not yet read from the file.
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;

  // Moves what is left of the piece to the front and reads behind it.
  bool Refill(size_t count) {
    if (count > buffer_.size()) {
      return false;
    }
    const size_t kept = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    const auto wanted =
        static_cast<std::streamsize>(std::min<uint64_t>(buffer_.size() - end_, left_));
    if (wanted > 0) {
      const std::streamsize got =
          file_.sgetn(reinterpret_cast<char*>(buffer_.data() + end_), wanted);
      const auto read = static_cast<size_t>(std::max<std::streamsize>(got, 0));
      end_ += read;
      // A file shorter than the section ends it where the file ends.
      left_ = read < static_cast<size_t>(wanted) ? 0 : left_ - read;
    }
    return end_ >= count;
  }
};

bool AllGroupsComplete(const Dg3Block::Cg3List& groups) {
  return std::all_of(groups.begin(), groups.end(), [](const auto& group) {
    return !group || group->Sample() >= group->NofSamples();
  });
}

/// Refuses the read of a data group whose records cannot be framed
/// (RecordFramingFault) before any record is handed on, when an observer
/// wants any: every group's records would be misframed.
void ThrowIfMisframed(const Dg3Block& data_group) {
  std::string fault = RecordFramingFault(data_group);
  if (fault.empty()) {
    return;
  }
  const Dg3Block::Cg3List& groups = data_group.Cg3();
  if (std::any_of(groups.begin(), groups.end(), [&data_group](const auto& group) {
        return group && data_group.HasObserverForRecord(group->RecordId());
      })) {
    throw std::runtime_error(fault);
  }
}

/// Where the records of a data group stopped short of its groups' counts.
struct RecordsEnd {
  int64_t data_link = 0;
  uint64_t size = 0;      ///< bytes the counts take
  uint64_t readable = 0;  ///< of them, the bytes the file holds
  uint64_t count = 0;     ///< bytes of the records read
  bool unknown_id = false;
  uint8_t id = 0;
  const Cg3Block* cut = nullptr;  ///< whose record the end cuts
  uint64_t length = 0;            ///< what that record takes, its ids included
  /// What the records run into, where another block's bytes end them.
  const std::string* runs_into = nullptr;
};

/// The reason for a read short of its records: the data group, where its
/// records stopped, in them and in the file, what stood there, and the first
/// channel group short of its count.
std::string ShortRecords(const Dg3Block& data_group, const RecordsEnd& end) {
  const std::string dg = BlockAt(data_group.Kind(), data_group.FilePosition());
  std::string reason;
  if (end.data_link == 0) {
    reason = dg + " links no data";
  } else {
    const auto start = static_cast<uint64_t>(end.data_link);
    std::string records = "the records of " + dg;
    if (end.runs_into != nullptr) {
      reason = records + ", " + std::to_string(end.size) + " bytes from " + ToHexString(start) +
               ", run into " + *end.runs_into + ": ";
      records = "them";
    }
    const std::string place = "the record at byte " + std::to_string(end.count) + " of " +
                              records + " (at " + ToHexString(start + end.count) + " in the file)";
    if (end.unknown_id) {
      reason += place + " has the record ID " + std::to_string(end.id) +
                ", which no channel group of it has";
    } else if (end.cut != nullptr) {
      const std::string more = std::to_string(end.readable - end.count) + " more";
      reason += place + ", of " + BlockAt(end.cut->Kind(), end.cut->FilePosition()) + ", takes " +
                std::to_string(end.length) + " bytes, where " +
                (end.runs_into != nullptr    ? more + " lie before it"
                 : end.readable < end.size ? "the file holds " + more
                                           : "the data hold " + more);
    } else if (end.runs_into != nullptr) {
      reason += place + " lies in it";
    } else {
      reason += place + " lies past the end of the file at " + ToHexString(start + end.readable);
    }
  }
  for (const auto& group : data_group.Cg3()) {
    if (group && group->Sample() < group->NofSamples()) {
      reason += "; " + BlockAt(group->Kind(), group->FilePosition()) + " counts " +
                std::to_string(group->NofSamples()) + " records, " +
                std::to_string(group->Sample()) + " of them read";
      break;
    }
  }
  return reason;
}

}  // namespace

void Dg3Block::ReadData(std::streambuf& buffer) {
  ThrowIfMisframed(*this);
  const GroupReadFaults faults(*this, kRead3Checks);
  ParseRecords(buffer, nullptr);
  for (const auto& group : cg_list_) {
    if (group && !faults.Withholds(*group)) {
      group->ReadSrData(buffer);
    }
  }
  faults.ThrowIfAny();
}

void Dg3Block::ReadRangeData(std::streambuf& buffer, DgRange& range) {
  ThrowIfMisframed(*this);
  const GroupReadFaults faults(*this, kRead3Checks, &range);
  for (const auto& group : cg_list_) {
    if (group && range.IsActive(group->RecordId()) && !faults.Withholds(*group)) {
      group->ReadSrData(buffer);
    }
  }
  ParseRecords(buffer, &range);
  faults.ThrowIfAny();
}

void Dg3Block::ParseRecords(std::streambuf& buffer, DgRange* range) {
  if (nof_record_id_ > 2) {
    throw std::runtime_error("Invalid number of record ids in the data group: " +
                             BlockAt(Kind(), file_position_) + " has " +
                             std::to_string(nof_record_id_) + ", where a data group has 0, 1 or 2");
  }
  const uint64_t size = RecordBytes();
  if (size == 0) {
    return;
  }
  for (const auto& group : cg_list_) {
    if (group) {
      group->IChannelGroup::ClearData();  // the sample counter only
    }
  }

  // The group each id byte selects, and whether anybody wants its records.
  std::array<Cg3Block*, 256> groups{};
  std::array<bool, 256> observed{};
  bool any_observed = false;
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    const bool wanted = HasObserverForRecord(group->RecordId());
    any_observed = any_observed || wanted;
    if (cg_list_.size() == 1) {
      groups.fill(group.get());
      observed.fill(wanted);
    } else if (group->RecordId() < groups.size() && groups[group->RecordId()] == nullptr) {
      groups[group->RecordId()] = group.get();
      observed[group->RecordId()] = wanted;
    }
  }
  if (!any_observed) {
    return;  // nothing to hand on: the observers would stop at the first record
  }

  // Only the bytes that the file holds are read; a section that ends early
  // leaves groups short of their records, which fails the read below.
  // Nor is anything read from the bytes of another block that they run into.
  const int64_t data_link = Link(kLinkData);
  uint64_t readable = 0;
  bool blocked = false;
  if (data_link != 0) {
    const auto file_size = static_cast<uint64_t>(GetLastFilePosition(buffer));
    const auto start = static_cast<uint64_t>(data_link);
    const uint64_t stop = records_end_ ? std::min(*records_end_, file_size) : file_size;
    readable = stop > start ? std::min(size, stop - start) : 0;
    blocked = stop < file_size && readable < size;
    SetFilePosition(buffer, data_link);
  }
  SectionReader section(buffer, readable);
  const size_t id_before = nof_record_id_ > 0 ? 1 : 0;
  const size_t id_after = nof_record_id_ > 1 ? 1 : 0;

  uint64_t count = 0;
  bool stopped = false;
  RecordsEnd end{data_link, size, readable};
  while (count < size) {
    uint8_t id = 0;
    if (id_before > 0) {
      const uint8_t* byte = section.Take(1);
      if (byte == nullptr) {
        break;
      }
      id = *byte;
    }
    Cg3Block* group = groups[id];
    if (group == nullptr) {
      end.unknown_id = true;
      end.id = id;
      break;  // an id no group carries: the records end here
    }
    const size_t length = group->RecordSize() + id_after;
    const uint8_t* record = section.Take(length);
    if (record == nullptr) {
      end.cut = group;
      end.length = id_before + length;
      break;  // a record cut off is not handed on
    }
    count += id_before + length;
    bool more = true;
    if (range != nullptr) {
      more = group->ReadRangeRecord(record, *this, *range) && !range->IsFinished();
    } else if (observed[id]) {
      more = group->ReadRecord(record, *this);
    } else {
      group->SkipRecord();
    }
    if (!more) {
      stopped = true;
      break;
    }
  }
  // Bytes behind the last counted record of every group are no loss; records
  // missing before it are, unless an unfinished file's counts ran ahead of
  // the records before the block behind them.
  if (!stopped && count < size && !AllGroupsComplete(cg_list_) &&
      !(blocked && ends_at_block_ && !end.unknown_id)) {
    end.count = count;
    if (blocked) {
      end.runs_into = &runs_into_;
    }
    throw std::runtime_error("The data of the data group could not be read completely: " +
                             ShortRecords(*this, end));
  }
}

}  // namespace mdf::detail
