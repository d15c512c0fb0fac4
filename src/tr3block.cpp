#include "tr3block.h"

#include "mdf3block.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kLinkComment = 0;
constexpr uint64_t kFixedSize = 10;
constexpr uint64_t kEventSize = 24;
}  // namespace

uint64_t Tr3Block::Read(std::streambuf& buffer) {
  uint64_t count = ReadHeader3(buffer, kKinds);
  count += ReadLink3List(buffer, 1);
  count += ReadNumber(buffer, nof_events_);
  events_.clear();
  // The count comes from the file: only events inside the block are taken, so
  // that the size field bounds what is allocated.
  while (events_.size() < nof_events_ && count + kEventSize <= block_size_) {
    Event event;
    count += ReadNumber(buffer, event.time);
    count += ReadNumber(buffer, event.pre_time);
    count += ReadNumber(buffer, event.post_time);
    events_.push_back(event);
  }
  comment_ = ReadTx3(buffer, kLinkComment);
  return count;
}

uint64_t Tr3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  nof_events_ = Count16(events_.size(), "trigger events");
  block_id_ = "TR";
  block_size_ = BlockSize3(kFixedSize + kEventSize * events_.size(), "trigger block");
  block_length_ = block_size_;
  link_list_.assign(1, 0);
  if (!comment_.IsEmpty()) {
    // The text lies before the block, so the link is known when the block is
    // written.
    WriteTextLink3(*this, buffer, kLinkComment, comment_);
  }
  WriteHeader3(*this, buffer);
  WriteNumber(buffer, nof_events_);
  for (const Event& event : events_) {
    WriteNumber(buffer, event.time);
    WriteNumber(buffer, event.pre_time);
    WriteNumber(buffer, event.post_time);
  }
  return block_size_;
}

}  // namespace mdf::detail
