#include "datablock.h"

#include <algorithm>
#include <stdexcept>

namespace mdf::detail {

namespace {

constexpr uint64_t kCopyChunkSize = 10000;

}  // namespace

DataBlock::~DataBlock() = default;

void DataBlock::CheckBufferRange(uint64_t buffer_size, uint64_t index, uint64_t size) {
  // Written so that no sum can wrap around.
  if (index > buffer_size || size > buffer_size - index) {
    throw std::runtime_error("Buffer overflow detected.");
  }
}

uint64_t DataBlock::ReadHeaderAndDataPosition(std::streambuf& buffer, const BlockKinds& kinds) {
  const uint64_t bytes = ReadHeader4(buffer, kinds);
  data_position_ = GetFilePosition(buffer);
  bytes_in_file_ = BytesLeft(buffer);
  return bytes;
}

uint64_t DataBlock::DeliverableSize() const {
  if (bytes_in_file_ != kNotRead) {
    return std::min(DataSize(), bytes_in_file_);
  }
  // A block built in memory holds its bytes before its length is known.
  return std::max<uint64_t>(DataSize(), data_.size());
}

uint64_t DataBlock::PlainDataSize() const {
  // The header guarantees that the links fit in the length of a block read
  // from a file; this keeps odd lengths of blocks built in memory harmless.
  const uint64_t header = 24 + 8 * static_cast<uint64_t>(link_list_.size());
  return block_length_ > header ? block_length_ - header : 0;
}

void DataBlock::AppendDataSizeProperty(BlockPropertyList& dest) const {
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Data Size [byte]", std::to_string(DataSize()));
}

uint64_t DataBlock::CopyDataToFile(std::streambuf& from, std::streambuf& to) const {
  // A block that was never read or written has no data in the file.
  if (data_position_ < 1) {
    return 0;
  }
  SetFilePosition(from, data_position_);
  const uint64_t size = DataSize();
  if (size == 0) {
    return 0;
  }
  std::vector<char> chunk(static_cast<size_t>(std::min(size, kCopyChunkSize)));
  uint64_t read = 0;
  uint64_t written = 0;
  while (read < size) {
    const auto wanted = static_cast<std::streamsize>(std::min(size - read, kCopyChunkSize));
    const std::streamsize got = from.sgetn(chunk.data(), wanted);
    if (got <= 0) {
      break;
    }
    read += static_cast<uint64_t>(got);
    const std::streamsize put = to.sputn(chunk.data(), got);
    if (put > 0) {
      written += static_cast<uint64_t>(put);
    }
    if (put < got) {
      break;
    }
  }
  return written;
}

uint64_t DataBlock::CopyDataToBuffer(std::streambuf& from, std::vector<uint8_t>& buffer,
                                     uint64_t& index) const {
  if (data_position_ < 1) {
    return 0;
  }
  SetFilePosition(from, data_position_);
  const uint64_t size = DataSize();
  if (size == 0) {
    return 0;
  }
  CheckBufferRange(buffer.size(), index, size);
  const std::streamsize got = from.sgetn(reinterpret_cast<char*>(buffer.data() + index),
                                         static_cast<std::streamsize>(size));
  const uint64_t count = got > 0 ? static_cast<uint64_t>(got) : 0;
  index += count;
  return count;
}

void DataBlock::DataGroup(const IDataGroup* data_group) {
  data_group_ = data_group;
}

uint64_t DataBlock::ReadData(std::streambuf& buffer) {
  if (data_position_ < 1) {
    return 0;
  }
  SetFilePosition(buffer, data_position_);
  // ReadByte refuses a size beyond the end of the file before it allocates;
  // a failed read leaves the data held so far untouched.
  std::vector<uint8_t> data;
  const uint64_t count = ReadByte(buffer, data, DataSize());
  data_ = std::move(data);
  DataReplaced();
  return count;
}

bool DataBlock::Data(const std::vector<uint8_t>& data) {
  if (&data != &data_) {
    data_ = data;
    DataReplaced();
  }
  return true;
}

void DataBlock::ClearData() {
  data_.clear();
  data_.shrink_to_fit();
  DataReplaced();
}

std::vector<uint8_t> DataBlock::TakeData() {
  std::vector<uint8_t> data = std::move(data_);
  data_.clear();
  DataReplaced();
  return data;
}

}  // namespace mdf::detail
