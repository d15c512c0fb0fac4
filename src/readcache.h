#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <streambuf>
#include <vector>

namespace mdf {
class DgRange;
}

namespace mdf::detail {

class Cg4Block;
class DataBlock;
class DataListBlock;
class Dg4Block;
class MdfBlock;

/// Walks the record data of one MDF 4 data group, or the values of one
/// signal-data block, as one byte sequence over its DT, DZ, DL and HL blocks.
/// Plain blocks are read straight from the file; a DZ block is inflated into
/// one reused buffer when it is reached. The records of observed channel
/// groups go to the data group's sample observers; the others are stepped
/// over. A cache lives for one read.
///
/// Every size taken from the file is checked against the data that is really
/// there before anything is allocated: a plain block's size against the
/// file, a DZ block's original size against its compressed size, and a record
/// length against the bytes left.
class ReadCache {
 public:
  using ValueCallback = std::function<void(uint64_t offset, const std::vector<uint8_t>& bytes)>;

  /// A data group, or a single data block or data list (SD, DZ, DL, HL). A
  /// null block gives a cache whose parses all return false.
  ReadCache(const MdfBlock* block, std::streambuf& file);

  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  /// The offsets of the variable-length values to deliver; empty means all.
  void SetOffsetFilter(const std::vector<uint64_t>& offsets);
  void SetCallback(const ValueCallback& callback);
  /// The record ids whose records are read; by default those that the data
  /// group's observers want.
  void ObservedRecordIds(std::set<uint64_t> record_ids) {
    observed_record_ids_ = std::move(record_ids);
  }
  [[nodiscard]] const std::set<uint64_t>& ObservedRecordIds() const { return observed_record_ids_; }

  /// One record of the data group. False at the end of the data, when an
  /// observer asks to stop, or after a failure (logged).
  bool ParseRecord();
  /// One record of a partial read. False when the range is finished, at the
  /// end of the data, when an observer asks to stop, or on an error.
  bool ParseRangeRecord(DgRange& range);
  /// Delivers the next wanted value of the observed VLSD channel group.
  bool ParseVlsdCgData();
  /// Delivers the next wanted value of signal data.
  bool ParseSignalData();

  /// The rest of the data in one piece (signal data loaded whole).
  void ReadData(std::vector<uint8_t>& dest);

  /// True once a record could not be read: the data ended early or were damaged. The read
  /// stops there, and the records before it have been delivered.
  [[nodiscard]] bool Failed() const { return failed_; }

  [[nodiscard]] uint64_t TotalSize() const { return total_size_; }
  [[nodiscard]] uint64_t Consumed() const { return consumed_; }

 private:
  // Every channel group has been given as many records as it counts.
  [[nodiscard]] bool AllGroupsComplete() const;

  bool failed_ = false;
  std::streambuf* file_;
  const DataListBlock* data_list_ = nullptr;
  const DataBlock* data_block_ = nullptr;
  const Dg4Block* data_group_ = nullptr;

  uint64_t position_ = 0;        ///< Bytes of the current block consumed.
  std::vector<uint8_t> buffer_;  ///< The current DZ block, inflated.
  bool in_buffer_ = false;       ///< The current block is read from buffer_.
  uint64_t block_size_ = 0;      ///< Data bytes of the current block.
  uint64_t consumed_ = 0;
  uint64_t total_size_ = 0;
  size_t next_block_ = 0;
  std::vector<const DataBlock*> block_list_;
  std::vector<uint64_t> block_sizes_;  ///< Each block's size, bounded by the file.
  std::vector<uint8_t> damaged_;       ///< 1 for a block whose data cannot be read.

  std::set<uint64_t> observed_record_ids_;
  std::map<uint64_t, Cg4Block*> channel_groups_;
  uint64_t signal_data_offset_ = 0;
  std::set<uint64_t> wanted_offsets_;
  ValueCallback callback_;

  std::vector<uint8_t> record_;   ///< One record; reused for every record.
  std::vector<uint8_t> scratch_;  ///< Bytes read only to step over them.

  [[nodiscard]] bool HasData() const;
  /// Makes the next non-empty block current; false when none is left.
  bool NextBlock();
  /// Bytes available in the current block, moving on when it is used up;
  /// 0 at the end of the data.
  uint64_t Available();

  // Byte operations; all advance the block position and the consumed count.
  void ReadInto(uint8_t* dest, uint64_t count);
  /// Reads a whole record of `length` bytes into `dest`; the memory grows
  /// only with data that is really there.
  void ReadBytes(uint64_t length, std::vector<uint8_t>& dest);
  void SkipBytes(uint64_t count);
  uint64_t ReadRecordId();
  uint32_t ReadLength();
  /// A length read from the file must lie within the bytes left.
  void CheckLength(uint64_t length) const;

  [[nodiscard]] Cg4Block* FindGroup(uint64_t record_id) const;
  [[nodiscard]] bool IsObserved(uint64_t record_id) const {
    return observed_record_ids_.count(record_id) > 0;
  }
  [[nodiscard]] bool IsWanted(uint64_t offset) const {
    return wanted_offsets_.empty() || wanted_offsets_.count(offset) > 0;
  }
  [[nodiscard]] uint64_t RecordLength(const Cg4Block& group);
};

}  // namespace mdf::detail
