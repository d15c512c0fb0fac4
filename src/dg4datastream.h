#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

#include "groupreadfaults.h"
#include "mdf/datagroupstream.h"
#include "readcache.h"

namespace mdf::detail {

class Dg4Block;

/// The records of an MDF 4 data group read in steps through one read cache.
/// Made, it prepares the read as Dg4Block::ReadData does: the groups whose
/// read fails for damage to their records' framing or to a channel's values
/// (GroupReadFaults), the observers' record index without their records, the
/// signal data of the observed variable-length channels (loaded whole) and
/// the channel groups' counters from 0. The signal data is dropped again when
/// the stream goes.
class Dg4DataStream : public DataGroupStream {
 public:
  /// Drops the signal data that the read loaded, however the read ends.
  class SignalDataRelease {
   public:
    explicit SignalDataRelease(const Dg4Block& data_group) : data_group_(data_group) {}
    ~SignalDataRelease();
    SignalDataRelease(const SignalDataRelease&) = delete;
    SignalDataRelease& operator=(const SignalDataRelease&) = delete;

   private:
    const Dg4Block& data_group_;
  };

  Dg4DataStream(Dg4Block& data_group, std::streambuf& file);
  ~Dg4DataStream() override = default;

  bool ReadRecords(uint64_t max_records) override;
  const uint8_t* ReadRecordSpan(uint64_t max_records, uint64_t& count, uint64_t& length) override {
    return cache_.TakeRecordSpan(max_records, count, length);
  }
  /// Failed where the records could not be read, where the read went up to
  /// what the repair of the file counted and the repair found them not whole,
  /// or where the data hold records but the data group no channel group.
  [[nodiscard]] bool IsFailed() const override { return cache_.Failed() || !unrepaired_.empty(); }
  [[nodiscard]] const std::string& FailureText() const override {
    return cache_.Failed() ? cache_.FailureText() : unrepaired_;
  }
  [[nodiscard]] uint64_t DataSize() const override { return cache_.TotalSize(); }
  [[nodiscard]] bool HoldsCountedRecords() const override;
  [[nodiscard]] const std::vector<FailedGroup>& FailedGroups() const override {
    return faults_.Failed();
  }
  /// Throws why the groups whose records were withheld failed, if any did.
  void ThrowIfGroupsFailed() const { faults_.ThrowIfAny(); }

 private:
  const Dg4Block& data_group_;
  GroupReadFaults faults_;  ///< Before the cache: it takes the observed groups as made.
  SignalDataRelease release_;
  ReadCache cache_;
  std::string unrepaired_;  ///< Why the records read are not all, once they have ended.
};

}  // namespace mdf::detail
