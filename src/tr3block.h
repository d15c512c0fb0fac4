#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 trigger block "TR" of a data group: its trigger events, each with
/// its trigger time and the pre- and post-trigger times around it (seconds),
/// and a comment text.
class Tr3Block : public MdfBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"TR"};

  struct Event {
    double time = 0.0;
    double pre_time = 0.0;
    double post_time = 0.0;
  };

  Tr3Block() = default;
  ~Tr3Block() override = default;

  /// Reads the block at the stream position with its comment. Events are read
  /// only while they lie wholly inside the block size, whatever the count
  /// says. A block of another type throws.
  uint64_t Read(std::streambuf& buffer) override;
  /// Appends the comment and then the block, once; a block in the file is not
  /// written again. More events than the 16-bit block size can hold throw
  /// std::runtime_error.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_.Text(); }

  void Comment(const std::string& comment) { comment_ = comment; }
  [[nodiscard]] const std::vector<Event>& Events() const { return events_; }
  void AddEvent(const Event& event) { events_.push_back(event); }
  /// The number of events as read or last written.
  [[nodiscard]] uint16_t NofEvents() const { return nof_events_; }

 private:
  uint16_t nof_events_ = 0;
  std::vector<Event> events_;
  SharedText comment_;
};

}  // namespace mdf::detail
