#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace mdf {

class IDataGroup;

/// Receives the records of a data group while it is read. An observer attaches
/// itself to its data group when it is made and detaches when it is destroyed;
/// it is offered the records of the channel groups whose record ids its set
/// holds. It must not outlive its data group.
class ISampleObserver {
 public:
  using SampleFunction =
      std::function<bool(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record)>;

  /// Attaches to the group and wants the records of all its channel groups.
  explicit ISampleObserver(const IDataGroup& data_group);
  virtual ~ISampleObserver();

  ISampleObserver(const ISampleObserver&) = delete;
  ISampleObserver& operator=(const ISampleObserver&) = delete;
  ISampleObserver(ISampleObserver&&) = delete;
  ISampleObserver& operator=(ISampleObserver&&) = delete;

  /// Joins the data group's observer list unless already attached.
  virtual void AttachObserver();
  /// Leaves the data group's observer list when attached.
  virtual void DetachObserver();
  /// One record: its 0-based index within its channel group, the group's
  /// record id and the bytes after the record id. False stops the read.
  /// Without a callback the answer is true.
  virtual bool OnSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record);

  /// The record ids of the channel groups whose records this observer wants.
  [[nodiscard]] const std::set<uint64_t>& RecordIds() const { return record_id_list_; }
  void RecordIds(std::set<uint64_t> record_ids) { record_id_list_ = std::move(record_ids); }
  [[nodiscard]] bool WantsRecord(uint64_t record_id) const {
    return record_id_list_.count(record_id) > 0;
  }

  [[nodiscard]] bool IsAttached() const { return attached_; }
  [[nodiscard]] const IDataGroup& DataGroup() const { return *data_group_; }

  /// Called by OnSample when set.
  SampleFunction DoOnSample;

 protected:
  std::set<uint64_t> record_id_list_;
  const IDataGroup* data_group_;

 private:
  friend class IDataGroup;
  bool attached_ = false;
  /// Where its data group's list holds it, and how often it is there.
  size_t slot_ = 0;
  uint32_t nof_slots_ = 0;
};

}  // namespace mdf
