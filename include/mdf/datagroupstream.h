#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

class IChannelGroup;

/// A channel group whose read failed while its data group's other groups
/// read: its records cannot be framed as its fields say (a channel ends past
/// their data bytes, or its data group counts more records than its data
/// can hold, which fails every group of it that counts records), or a
/// channel of it that the read was asked for cannot be read as its fields
/// say. Why names the blocks at fault.
struct FailedGroup {
  const IChannelGroup* group = nullptr;
  std::string reason;
};

/// A read of one data group's records that goes on where it stopped. Each
/// ReadRecords hands the next records, in file order, to the sample observers
/// attached to the data group, as MdfReader::ReadData does in one go; so a
/// caller can read several data groups side by side and keep only a window of
/// each in memory. The data group's channel groups count the records handed
/// on (IChannelGroup::Sample). Made by MdfReader::OpenDataStream; the reader,
/// its file and the observers must outlive it.
class DataGroupStream {
 public:
  virtual ~DataGroupStream() = default;
  DataGroupStream(const DataGroupStream&) = delete;
  DataGroupStream& operator=(const DataGroupStream&) = delete;
  DataGroupStream(DataGroupStream&&) = delete;
  DataGroupStream& operator=(DataGroupStream&&) = delete;

  /// Up to max_records further records. False once the data have ended, an
  /// observer asked to stop, or the data could not be read; at once where
  /// the data cannot hold the records the groups count, whose groups are
  /// FailedGroups: nothing of such data is framed.
  virtual bool ReadRecords(uint64_t max_records) = 0;
  /// The next records in place, for a caller that decodes them itself: up
  /// to max_records whole records of the data group's one channel group
  /// (records of one fixed length, without record ids) that lie in memory,
  /// counted as read but handed to no observer. The result points to count
  /// records of length bytes each, valid until the next read of the stream.
  /// Null (count 0) where no record can be handed so (several channel groups,
  /// a group no observer wants, a record across a block's end, the end of
  /// the records or of the data, a failure): ReadRecords then reads on, and
  /// tells the end or the failure.
  virtual const uint8_t* ReadRecordSpan(uint64_t max_records, uint64_t& count, uint64_t& length) {
    (void)max_records;
    count = 0;
    length = 0;
    return nullptr;
  }
  /// The data ended early or were damaged (logged), or they hold records
  /// but the data group has no channel group to frame them; the records
  /// before the failure were handed on.
  [[nodiscard]] virtual bool IsFailed() const = 0;
  /// Why the data could not be read, once IsFailed.
  [[nodiscard]] virtual const std::string& FailureText() const = 0;
  /// The channel groups whose records go to no observer in this read, each
  /// with why (their records cannot be framed, or a channel of theirs that an
  /// observer wants cannot be read as its fields say): known as the stream is
  /// made. The other groups' records
  /// are read as without them; IsFailed tells the data alone.
  [[nodiscard]] virtual const std::vector<FailedGroup>& FailedGroups() const {
    static const std::vector<FailedGroup> kNone;
    return kNone;
  }
  /// The bytes of record data that the data group's blocks can really
  /// deliver, whatever their headers claim.
  [[nodiscard]] virtual uint64_t DataSize() const = 0;
  /// Whether those bytes are enough for the records that the channel groups
  /// of fixed-length records count, each with its record id (VLSD groups
  /// count their record ids and length fields: their values have no fixed size). False means the
  /// data end before the counted records, before anything is read.
  [[nodiscard]] virtual bool HoldsCountedRecords() const = 0;

 protected:
  DataGroupStream() = default;
};

}  // namespace mdf
