#include "sr3block.h"

#include <stdexcept>

#include "cg3block.h"
#include "channel3fault.h"
#include "mdf/ichannelgroup.h"
#include "mdf3block.h"
#include "reducedsample.h"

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
  data_fault_.clear();
}

uint64_t Sr3Block::ReductionBytes() const {
  return ReducedBytes(nof_samples_, CgRecordSize());
}

uint64_t Sr3Block::Read(std::streambuf& buffer) {
  runs_into_.clear();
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
  data_fault_.clear();
  const uint64_t record_size = CgRecordSize();
  if (record_size == 0 || nof_samples_ == 0) {
    return;
  }
  data_fault_ = ReducedRecordsFault(*this, ChannelGroup(), &Reduced3FramingFault);
  if (!data_fault_.empty()) {
    return;
  }
  const int64_t position = Link(kLinkData);
  const std::string counts = NameAt() + " counts " + CountOf(nof_samples_, "reduced sample");
  if (position <= 0) {
    data_fault_ = counts + ", and links no data";
    return;
  }
  // Three records per reduced sample (at most 3 x 2^32 x 65535 bytes, no
  // overflow); the counts come from the file and are believed only as far as
  // the file holds the data. Nothing but the counts tells where the data end:
  // of data that run past the end of the file, the cycle count or the link is
  // wrong, and the bytes the file holds there may be other blocks'.
  const uint64_t size = ReductionBytes();
  const std::string records = counts + " of 3 records of " + CountOf(record_size, "byte") + " each";
  try {
    const auto file_size = static_cast<uint64_t>(GetLastFilePosition(buffer));
    const auto start = static_cast<uint64_t>(position);
    if (start > file_size || size > file_size - start) {
      data_fault_ = records + ": its data at " + ToHexString(start) + " claim" +
                    ClaimPastEnd(start, size, file_size);
      return;
    }
    // Bytes of another block, or data that a damaged link put among these,
    // are no reduced samples: nothing is loaded.
    if (!runs_into_.empty()) {
      data_fault_ = records + ": its data, " + std::to_string(size) + " bytes from " +
                    ToHexString(start) + ", run into " + runs_into_;
      return;
    }
    data_.resize(static_cast<size_t>(size));
    SetFilePosition(buffer, position);
    const auto wanted = static_cast<std::streamsize>(size);
    if (buffer.sgetn(reinterpret_cast<char*>(data_.data()), wanted) != wanted) {
      ThrowReadError("End of stream reached (EOF).");
    }
  } catch (const std::exception& error) {
    data_.clear();
    data_fault_ = "The reduction data of " + BlockAt(Kind(), file_position_) +
                  " could not be read: " + error.what();
  }
}

template <typename T>
void Sr3Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReducedValue<T>& value) const {
  const uint64_t record_size = CgRecordSize();
  if (record_size == 0 || data_.empty()) {
    return;
  }
  DecodeReducedSample(channel, data_, record_size, {0, record_size}, {}, sample, array_index,
                      value);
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
