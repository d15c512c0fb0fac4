#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IMetaData;
class ISampleObserver;

namespace detail {
class GroupReadFaults;
}

/// A data group: one block of record data and the channel groups whose records
/// it holds. It also keeps the sample observers attached while its data is
/// read and hands every record read to the observers that want it.
///
/// The non-virtual CreateChannelGroup(std::string_view) is hidden by an
/// override of CreateChannelGroup() in a derived class: bring it back there
/// with `using IDataGroup::CreateChannelGroup;`.
class IDataGroup : public IBlock {
 public:
  IDataGroup() = default;
  ~IDataGroup() override = default;

  IDataGroup(const IDataGroup&) = delete;
  IDataGroup& operator=(const IDataGroup&) = delete;

  virtual void Description(const std::string& text);
  [[nodiscard]] virtual std::string Description() const;
  /// Bytes of the record id in front of every record: 0, 1, 2, 4 or 8.
  virtual void RecordIdSize(uint8_t size);
  [[nodiscard]] virtual uint8_t RecordIdSize() const;
  /// The channel groups in file order, never null.
  [[nodiscard]] virtual std::vector<IChannelGroup*> ChannelGroups() const = 0;
  virtual IChannelGroup* CreateChannelGroup() = 0;
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;
  /// Resets the sample counter of every channel group.
  virtual void ClearData();
  [[nodiscard]] virtual IChannelGroup* FindParentChannelGroup(const IChannel& channel) const = 0;

  /// The first group of that name, else a new group given that name (null
  /// when none could be made). An empty name always makes a new group.
  IChannelGroup* CreateChannelGroup(std::string_view name);
  [[nodiscard]] IChannelGroup* FindChannelGroup(std::string_view name) const;
  [[nodiscard]] IChannelGroup* FindChannelGroup(uint64_t record_id) const;
  /// True when no channel group holds samples (also without groups).
  [[nodiscard]] bool IsEmpty() const;

  // Observers attach and detach themselves; the group never owns them. The
  // list changes only through these calls, which is why an observer holding a
  // const group may make them.
  void AttachSampleObserver(ISampleObserver* observer) const;
  /// Removes every occurrence, from the record-id index as well; the index
  /// keeps its record ids. Constant time for an observer attached once, so
  /// that a group's thousands of observers leave in time linear in their
  /// number.
  void DetachSampleObserver(const ISampleObserver* observer) const;
  /// Empties the list and the index's observers without telling them.
  void DetachAllSampleObservers() const;
  /// The attached observers in the order they attached.
  [[nodiscard]] const std::vector<ISampleObserver*>& SampleObservers() const;

  /// Rebuilds the record-id index over the attached observers: the first
  /// step of every data read. The records of the withheld record ids go to
  /// no observer during the read, as HasObserverForRecord says: their
  /// groups' read fails (a channel's damage; the reads withhold them).
  void PrepareSampleObservers(std::set<uint64_t> withheld = {});
  /// Hands one record to the observers that want it. False ends the read:
  /// an observer answered false, or no observer wants any record at all.
  bool NotifySampleObservers(uint64_t sample, uint64_t record_id,
                             const std::vector<uint8_t>& record) const;

  [[nodiscard]] bool HasObserverForRecord(uint64_t record_id) const;
  [[nodiscard]] bool HasObserverForChannel(const IChannel& channel) const;
  /// As HasObserverForChannel, but a channel observer counts only when it
  /// wants the variable-length data.
  [[nodiscard]] bool HasVlsdObserverForChannel(const IChannel& channel) const;

 private:
  // A detached observer leaves a null slot behind: the slots of the others,
  // which the index and the observers themselves hold, stay as they are until
  // the list is compacted, which never happens while records are handed on.
  mutable std::vector<ISampleObserver*> observer_list_;
  mutable std::map<uint64_t, std::vector<size_t>> observer_index_;  ///< record id -> slots
  mutable size_t nof_empty_slots_ = 0;
  mutable bool notifying_ = false;
  /// Record ids whose records a read withholds; empty between reads.
  std::set<uint64_t> withheld_;
  friend class detail::GroupReadFaults;  // ends the withholding with its read

  /// Drops the empty slots when they are many (or, with always, any) and no
  /// records are being handed on.
  void CompactSampleObservers(bool always) const;
};

}  // namespace mdf
