#include "sr3block.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "cg3block.h"
#include "mdf/ichannelgroup.h"
#include "mdf3block.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kLinkData = 1;
constexpr uint64_t kNofLinks = 2;

}  // namespace

Sr3Block::Sr3Block() {
  block_id_ = "SR";
  version_ = 330;
}

const IChannelGroup* Sr3Block::ChannelGroup() const {
  return dynamic_cast<const IChannelGroup*>(ChannelGroupBlock());
}

uint32_t Sr3Block::CgRecordSize() const {
  const auto* group = dynamic_cast<const Cg3Block*>(ChannelGroupBlock());
  return group != nullptr ? group->RecordSize() : 0;
}

void Sr3Block::ClearData() {
  DataListBlock::ClearData();
  data_.clear();
  data_.shrink_to_fit();
}

uint64_t Sr3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer, kKinds);
  ReadLink3List(buffer, kNofLinks);
  ReadNumber(buffer, nof_samples_);
  ReadNumber(buffer, interval_);
  return kBlockSize;
}

uint64_t Sr3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  block_id_ = "SR";
  block_size_ = kBlockSize;
  block_length_ = block_size_;
  link_list_.resize(kNofLinks, 0);
  WriteHeader3(*this, buffer);
  WriteNumber(buffer, nof_samples_);
  WriteNumber(buffer, interval_);
  return kBlockSize;
}

void Sr3Block::ReadData(std::streambuf& buffer) {
  data_.clear();
  const uint64_t record_size = CgRecordSize();
  const int64_t position = Link(kLinkData);
  if (record_size == 0 || nof_samples_ == 0 || position <= 0) {
    return;
  }
  // Three records per reduced sample; the counts come from the file and are
  // believed only as far as the file holds the data.
  const uint64_t size = 3 * record_size * uint64_t{nof_samples_};
  const auto file_size = static_cast<uint64_t>(GetLastFilePosition(buffer));
  const auto start = static_cast<uint64_t>(position);
  if (start > file_size || size > file_size - start) {
    throw std::runtime_error("The reduction data run past the end of the file");
  }
  try {
    data_.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    data_.clear();
    return;
  }
  SetFilePosition(buffer, position);
  const auto wanted = static_cast<std::streamsize>(size);
  if (buffer.sgetn(reinterpret_cast<char*>(data_.data()), wanted) != wanted) {
    data_.clear();
    ThrowReadError("End of stream reached (EOF).");
  }
}

template <typename T>
void Sr3Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReducedValue<T>& value) const {
  const uint64_t record_size = CgRecordSize();
  if (record_size == 0 || data_.empty()) {
    return;
  }
  std::vector<uint8_t> record(record_size, 0);
  T* const targets[3] = {&value.mean, &value.min, &value.max};
  bool* const valids[3] = {&value.mean_valid, &value.min_valid, &value.max_valid};
  // A sample so large that its position overflows lies outside the data.
  const uint64_t nof_records = data_.size() / record_size;
  for (uint64_t part = 0; part < 3; ++part) {
    if (sample <= (std::numeric_limits<uint64_t>::max() - part) / 3 &&
        3 * sample + part < nof_records) {
      const uint64_t position = (3 * sample + part) * record_size;
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position), record_size,
                  record.begin());
    }
    *valids[part] = channel.GetChannelValue(record, *targets[part], array_index);
  }
}

void Sr3Block::GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<uint64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr3Block::GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<int64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr3Block::GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<double>& value) const {
  GetValue(channel, sample, array_index, value);
}

}  // namespace mdf::detail
