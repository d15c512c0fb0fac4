#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {
class DgRange;
}

namespace mdf::detail {

class Cg4Block;
class DataBlock;
class Dg4Block;
class DzDataReader;
class Dz4Block;
class MdfBlock;

/// Walks the record data of one MDF 4 data group, or the values of one
/// signal-data block, as one byte sequence over its DT, DZ, DL and HL blocks.
/// A plain block is read in windows of a few kilobytes, each from its own
/// place in the file, so that several caches can walk their data groups over
/// one stream side by side, and a read can stop and go on where it stopped. A
/// deflated DZ block is inflated the same way, a window at a time, and stepped
/// over by inflating it; so memory does not grow with a block's size. Only a
/// transposed DZ block is inflated whole (its bytes are ordered by column),
/// once, into the window. The records of observed channel groups go to the
/// data group's sample observers; the others are stepped over. A cache lives
/// for one read.
///
/// Every size taken from the file is checked against the data that is really
/// there before anything is allocated: a plain block's size against the
/// file, a DZ block's original size against its compressed size, and a record
/// length against the bytes left. A DZ block whose stream gives more or fewer
/// bytes than it claims is damage, found when the walk reaches its claimed
/// end.
///
/// A failure is sticky: once the data could not be read (cut off, damaged, a
/// record of no channel group), every parse answers false and Failed() tells
/// why. Bytes behind the last counted record of every channel group are no
/// failure of a record read: a file repaired on read may end with part of a
/// record.
class ReadCache {
 public:
  using ValueCallback = std::function<void(uint64_t offset, const std::vector<uint8_t>& bytes)>;

  /// A data group, or a single data block or data list (SD, DZ, DL, HL). A
  /// null block gives a cache whose parses all return false.
  ReadCache(const MdfBlock* block, std::streambuf& file);
  /// The records of a data group (null: of no group; only NextGroupRecord
  /// works then) that lie in one span of the file: a data block's data, or
  /// what follows the stream's position. The span ends at the end of the
  /// file at the latest.
  ReadCache(const Dg4Block* data_group, int64_t position, uint64_t size, std::streambuf& file);

  ~ReadCache();
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  /// The offsets of the variable-length values to deliver; empty means all.
  void SetOffsetFilter(const std::vector<uint64_t>& offsets);
  void SetCallback(const ValueCallback& callback);
  /// The record ids whose records are read; by default those that the data
  /// group's observers want.
  void ObservedRecordIds(std::set<uint64_t> record_ids);
  [[nodiscard]] const std::set<uint64_t>& ObservedRecordIds() const { return observed_record_ids_; }

  /// One record of the data group. False at the end of the data, when an
  /// observer asks to stop, or after a failure (logged).
  bool ParseRecord();
  /// Up to max_records records, as ParseRecord reads them; false as soon as
  /// ParseRecord would answer false.
  bool ParseRecords(uint64_t max_records);
  /// Whole records of the single channel group of fixed-length records
  /// without record ids that lie in memory, up to max_records and the
  /// group's count: handed out in place (count records of length bytes,
  /// valid until the next read), counted as read, given to no observer. A
  /// plain block's window is read anew from the position when it holds less
  /// than a record. Null (count 0) where ParseRecords must go on instead: no
  /// such group, a group not observed, a record across a block's end, the
  /// end of the records or of the data, a failure.
  const uint8_t* TakeRecordSpan(uint64_t max_records, uint64_t& count, uint64_t& length);
  /// One record of a partial read. False when the range is finished, at the
  /// end of the data, when an observer asks to stop, or on a failure.
  bool ParseRangeRecord(DgRange& range);
  /// Delivers the next wanted value of the observed VLSD channel group.
  bool ParseVlsdCgData();
  /// Delivers the next wanted value of signal data.
  bool ParseSignalData();

  /// The rest of the data in one piece (signal data loaded whole). Throws
  /// when the data end early or are damaged.
  void ReadData(std::vector<uint8_t>& dest);

  /// One record as the walker found it: its id, its group and the bytes
  /// after the id (for a VLSD group, the value after its length).
  struct RecordFrame {
    uint64_t record_id = 0;
    Cg4Block* group = nullptr;
    uint64_t length = 0;
    bool observed = false;  ///< The group's records are read.
  };
  /// How framing a record ended.
  enum class Step {
    Record,        ///< A whole record lies ahead.
    End,           ///< No bytes are left.
    UnknownGroup,  ///< The id is no channel group's.
    EmptyRecord,   ///< A record of no bytes without record ids: no way on.
    CutHead,       ///< The data end inside the record id or the VLSD length.
    CutRecord,     ///< The data end inside the record.
  };
  /// The one place that frames records, for every walk over a data group's
  /// data: reads the record id (of the data group's record-id size), finds
  /// its channel group (with a single group and no record ids, that group;
  /// led by record ids, a single group's records carry its id as well) and
  /// takes the record's length (a VLSD group's u32 length; the data and
  /// invalidation bytes of any other), checked against the bytes left. Only
  /// a Record step is followed by the record's bytes: TakeRecord or
  /// SkipRecord. Throws when the data cannot be read at all.
  Step NextRecord(RecordFrame& frame);
  /// As NextRecord for a record of a known group whose id has been read.
  Step NextGroupRecord(Cg4Block& group, RecordFrame& frame);
  /// Why a walk cannot go on past a step that frames no record (any but
  /// Record and End), at the walk's place: the reason the parses fail with.
  [[nodiscard]] std::string StepFailure(Step step, const RecordFrame& frame) const;
  /// The framed record's bytes; valid until the next record.
  const std::vector<uint8_t>& TakeRecord(const RecordFrame& frame);
  void SkipRecord(const RecordFrame& frame);
  /// Steps over count bytes of records whose sizes are known without
  /// framing them (records of one size without record ids); throws past the
  /// end of the data.
  void SkipRecordBytes(uint64_t count) { SkipBytes(count); }

  /// Where the next byte of the data lies in the file while the walk stands
  /// in a plain block (moving on to the next block once the current one is
  /// done); nothing inside a compressed block and at the end of the data.
  std::optional<uint64_t> PlaceInFile();
  /// The count bytes that lie ahead bytes on from the walk's place in the
  /// current plain block, read into the window where it does not hold them
  /// yet; null where they do not all lie in that block or lie further ahead
  /// than a window reaches. The walk stays where it is.
  const uint8_t* Peek(uint64_t ahead, uint64_t count);
  /// The walk's place in the file and the bytes from there on that the
  /// window of the current plain block holds already: a look at each
  /// record's place that reads nothing. Null where the window does not hold
  /// that place or the walk stands in a compressed block (PlaceInFile and
  /// Peek tell then).
  const uint8_t* Here(uint64_t& place, uint64_t& available) const {
    const uint64_t window_end = window_start_ + window_.size();
    if (block_in_pieces_ || block_whole_ || position_ < window_start_ || position_ >= window_end) {
      return nullptr;
    }
    place = static_cast<uint64_t>(block_data_position_) + position_;
    available = window_end - position_;
    return window_.data() + (position_ - window_start_);
  }
  /// Frames the record that begins ahead bytes on from the walk's place in
  /// the current plain block as NextRecord would, from the bytes that Peek
  /// gives, and leaves the walk where it is: a walk of other records over the
  /// same bytes, read once. taken is what a whole record takes with its id
  /// and length. Nothing where those bytes are not to be had so.
  std::optional<Step> FrameAhead(uint64_t ahead, RecordFrame& frame, uint64_t& taken);
  /// Ends the data at place in the file, which lies in the current plain
  /// block at or behind the walk's place: the walk goes on as over data that
  /// end there (the blocks behind it are dropped). Nothing changes elsewhere.
  void EndAt(uint64_t place);

  /// True once the data could not be read: the data ended early or were
  /// damaged. The read stops there, and what came before has been delivered.
  [[nodiscard]] bool Failed() const { return failed_; }
  /// Why the read failed; empty while it has not.
  [[nodiscard]] const std::string& FailureText() const { return failure_; }

  /// The bytes the blocks can really give.
  [[nodiscard]] uint64_t TotalSize() const { return total_size_; }
  /// The bytes that one data block adds to TotalSize of a cache over it, in
  /// a file of file_size bytes: a plain block's up to the end of the file, a
  /// DZ block's claim where its compressed bytes lie in the file and could
  /// inflate to it. A damaged block counts one byte, so that a walk reaches
  /// it and reports it instead of ending quietly before it; damaged says so.
  /// dz is the block as a DZ block, null for any other.
  static uint64_t DeliverableBytes(const DataBlock& block, const Dz4Block* dz, uint64_t file_size,
                                   bool& damaged);
  /// Whether a block's data cannot be read at all (a DZ block cut short by
  /// the end of the file, or claiming more than its bytes could inflate to),
  /// or a DZ block met by the walk did not inflate to what it claims: a walk
  /// that ends on a record cut off before a block never finds out.
  [[nodiscard]] bool HasDamagedBlock() const;
  /// For a count repair, whose walk may stop before the end of the data (at
  /// a record cut off, or an id of no group) and must not count records in
  /// front of damage it did not reach: inflates what is left of the DZ
  /// blocks, the current one and those after it, each only up to its claim
  /// and one byte more, and fails (Failed, FailureText) on the first whose
  /// stream gives another size than it claims or does not inflate. False
  /// then. The walk ends with it.
  bool CheckRemainingBlocks();
  [[nodiscard]] uint64_t Consumed() const { return consumed_; }
  /// The bytes of plain blocks read from the file into the window so far.
  [[nodiscard]] uint64_t BytesRead() const { return bytes_read_; }

 private:
  /// A channel group by record id, and whether its records are read.
  struct GroupEntry {
    Cg4Block* group = nullptr;
    bool observed = false;
    bool vlsd = false;          ///< Its records are variable-length values.
    uint64_t record_bytes = 0;  ///< Data and invalidation bytes of a fixed-length record.
  };
  /// One block of the data, its size bounded by what it can deliver.
  struct Block {
    const DataBlock* block = nullptr;  ///< Null for a span of the file.
    int64_t position = 0;              ///< File position of the data.
    uint64_t size = 0;
    bool damaged = false;     ///< Its data cannot be read at all.
    bool compressed = false;  ///< A DZ block.
    /// A listed plain block that claims bytes past the end of the file: the
    /// bytes it gives are not its own, nor do the next block's follow them.
    bool past_end = false;
  };

  /// Why a record framed up to a cut (Step::CutHead or CutRecord) cannot be
  /// read: the group and the place, the length that runs past the data.
  [[nodiscard]] std::string CutFrameText(const RecordFrame& frame) const;

  std::streambuf* file_;
  const Dg4Block* data_group_ = nullptr;
  uint8_t id_size_ = 0;  ///< The data group's record-id size, which every record asks.
  bool id_size_valid_ = true;  ///< It is one a record id can have.
  /// The record id of records without one: that of the data group's first group.
  uint64_t first_record_id_ = 0;

  std::vector<Block> blocks_;
  size_t next_block_ = 0;
  uint64_t total_size_ = 0;
  uint64_t consumed_ = 0;
  uint64_t bytes_read_ = 0;

  // The current block and the window of its bytes in memory.
  int64_t block_data_position_ = 0;  ///< File position of the current plain block's data.
  bool block_in_pieces_ = false;     ///< A deflated block, inflated a window at a time.
  bool block_whole_ = false;         ///< A transposed block, inflated whole into the window.
  uint64_t block_size_ = 0;
  uint64_t position_ = 0;      ///< Bytes of the current block consumed.
  uint64_t window_start_ = 0;  ///< Block offset of window_[0].
  std::vector<uint8_t> window_;

  std::set<uint64_t> observed_record_ids_;
  std::map<uint64_t, GroupEntry> groups_;  ///< The first group of an id keeps it.
  /// The only group of a data group without record ids: every record is its.
  const GroupEntry* single_group_ = nullptr;
  /// Dg4Block::FixedRecordBytes: records whose ends are known without framing them.
  uint64_t fixed_record_bytes_ = 0;
  uint64_t file_size_ = 0;

  uint64_t signal_data_offset_ = 0;
  std::set<uint64_t> wanted_offsets_;
  uint64_t delivered_wanted_ = 0;  ///< Wanted offsets delivered so far.
  ValueCallback callback_;

  bool failed_ = false;
  std::string failure_;

  /// Inflates the DZ blocks; made when the first is reached.
  std::unique_ptr<DzDataReader> inflate_;
  /// Why a DZ block met by the walk could not be inflated; the walk cannot
  /// go on past it, however often it is asked to.
  std::string damage_;

  std::vector<uint8_t> record_;  ///< One record; reused for every record.

  [[nodiscard]] bool HasData() const { return !blocks_.empty() && consumed_ < total_size_; }
  [[nodiscard]] bool CanParseRecords() const;
  /// Makes the next non-empty block current; false when none is left.
  bool NextBlock();
  /// The bytes at the position and how many follow in memory, refilling the
  /// window or moving on to the next block; null (0 bytes) at the end.
  const uint8_t* Look(uint64_t& available);
  /// Reads the window of the current block anew from the position: from the
  /// file for a plain block, inflated for a deflated one.
  void FillWindow();
  /// The window of a deflated block: the bytes from the position that it
  /// holds already, then as many more as fit, inflated; bytes between the
  /// window and the position are inflated and dropped.
  void FillInflated();
  /// Starts inflating a DZ block: a transposed one whole into the window.
  void StartCompressedBlock(const Block& entry);
  DzDataReader& Inflate();
  /// Runs an inflation; a failure is kept as damage_ and thrown on.
  template <typename Action>
  void Inflating(Action action);

  // Byte operations; all advance the block position and the consumed count.
  void ReadInto(uint8_t* dest, uint64_t count);
  /// Reads `length` bytes into `dest`; the memory grows only with data that
  /// is really there.
  void ReadBytes(uint64_t length, std::vector<uint8_t>& dest);
  void SkipBytes(uint64_t count);
  /// The count bytes at the position where the window holds them all, the
  /// position moved past them; null (nothing moved) where it does not.
  const uint8_t* TakeInWindow(uint64_t count) {
    const uint64_t window_end = window_start_ + window_.size();
    if (position_ < window_start_ || position_ > window_end || count > window_end - position_) {
      return nullptr;
    }
    const uint8_t* bytes = window_.data() + (position_ - window_start_);
    position_ += count;
    consumed_ += count;
    return bytes;
  }
  /// TakeInWindow, else ReadInto a copy: the bytes of a record that its
  /// framing reads where the walk stands.
  class BytesInPlace;
  /// The sizes a record id can have: none, 1, 2, 4 or 8 bytes.
  static constexpr bool IsRecordIdSize(uint8_t size) {
    return size == 0 || size == 1 || size == 2 || size == 4 || size == 8;
  }
  uint32_t ReadLength();
  /// The one framing of a record, in place and ahead alike: the record id
  /// (of the data group's record-id size; without ids, that of its first
  /// group), its group, and FrameBody. bytes(count) gives the next count
  /// bytes of the record, null where they are not to be had (nothing then).
  /// taken is what a whole record takes with its id and length.
  template <typename Bytes>
  std::optional<Step> Frame(uint64_t left, Bytes& bytes, RecordFrame& frame,
                            uint64_t& taken) const;
  /// What follows a record's id, for the group of entry: a VLSD group's u32
  /// length, else its record bytes; checked against the left bytes of the
  /// data (CutHead, CutRecord) and, in a walk over a data group without
  /// record ids, against records of no bytes (EmptyRecord).
  template <typename Bytes>
  std::optional<Step> FrameBody(const GroupEntry& entry, uint64_t left, Bytes& bytes,
                                RecordFrame& frame, uint64_t& taken) const;

  void InitGroups();
  /// NextRecord, from the bytes in place.
  Step FrameInPlace(RecordFrame& frame);
  /// NextRecord for the parses: false at the end, a throw for every other
  /// step but a whole record.
  bool NextFrame(RecordFrame& frame);
  /// Reads the frame's bytes into record_ when deliver is set, else steps
  /// over them.
  void DeliverOrSkip(const RecordFrame& frame, bool deliver);
  /// The next variable-length value (u32 length, bytes) of signal data or of
  /// the observed VLSD group, delivered when its offset is wanted. False
  /// when the data ended; true after a value (delivered or not).
  bool NextValue(bool vlsd_group, bool& delivered);
  /// The next wanted value of the VLSD group or the signal data, as the
  /// parses of either deliver it.
  bool ParseValues(bool vlsd_group);

  [[nodiscard]] const GroupEntry* FindGroup(uint64_t record_id) const;
  /// Where the record whose first `back` bytes were just read begins: in the
  /// data group's records, and in the file for plain bytes.
  [[nodiscard]] std::string RecordPlace(uint64_t back) const;
  [[nodiscard]] bool IsWanted(uint64_t offset) const {
    return wanted_offsets_.empty() || wanted_offsets_.count(offset) > 0;
  }
  /// Every channel group has been given as many records as it counts.
  [[nodiscard]] bool AllGroupsComplete() const;
  /// Records a failure (sticky) unless it loses nothing; always false, the
  /// answer of the parse that met it.
  bool Fail(const std::exception& error, bool record_read, const char* function);
};

}  // namespace mdf::detail
