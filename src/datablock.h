#pragma once

#include <cstdint>
#include <limits>
#include <streambuf>
#include <vector>

#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

/// Base of the blocks whose data section is a run of raw bytes. The block
/// remembers where its data lies in the file and loads it only on request.
class DataBlock : public MdfBlock {
 public:
  DataBlock() = default;
  ~DataBlock() override;

  /// Number of data bytes (for a compressed block, the decompressed size).
  [[nodiscard]] virtual uint64_t DataSize() const = 0;
  /// The data bytes the block can deliver at most, for sizing anything by
  /// them: a block read from a file claims DataSize() but holds no more than
  /// the file had behind its data position; a block built in memory holds
  /// what it was given.
  [[nodiscard]] virtual uint64_t DeliverableSize() const;
  /// Copies the data from the file to another stream; returns the bytes written.
  virtual uint64_t CopyDataToFile(std::streambuf& from, std::streambuf& to) const;
  /// Copies the data into buffer at index and advances index. The block must
  /// fit: a buffer shorter than index + DataSize() throws "Buffer overflow
  /// detected." and nothing is copied.
  virtual uint64_t CopyDataToBuffer(std::streambuf& from, std::vector<uint8_t>& buffer,
                                    uint64_t& index) const;
  virtual void DataGroup(const IDataGroup* data_group);
  [[nodiscard]] const IDataGroup* DataGroup() const { return data_group_; }
  /// Loads the data from the file into memory; returns the bytes read.
  virtual uint64_t ReadData(std::streambuf& buffer);
  /// Replaces the data held in memory.
  virtual bool Data(const std::vector<uint8_t>& data);
  [[nodiscard]] const std::vector<uint8_t>& Data() const { return data_; }
  /// Drops the data held in memory.
  void ClearData();
  /// Hands the data held in memory, with its memory, to the caller; the
  /// block holds none after.
  std::vector<uint8_t> TakeData();

  [[nodiscard]] int64_t DataPosition() const { return data_position_; }

 protected:
  /// No file behind the block: it was not read from one.
  static constexpr uint64_t kNotRead = std::numeric_limits<uint64_t>::max();

  int64_t data_position_ = 0;
  const IDataGroup* data_group_ = nullptr;
  std::vector<uint8_t> data_;
  /// Bytes of the file from the data position to its end when the block was
  /// read; kNotRead for a block built in memory.
  uint64_t bytes_in_file_ = kNotRead;

  /// Called whenever the data vector is replaced or dropped, so that derived
  /// blocks can forget what they derived from it.
  virtual void DataReplaced() {}
  /// Reads the header and links of a block of one of the kinds given, whose
  /// data follows its links at once, and marks that spot as the data position
  /// (and notes how much of the file lies behind it); returns the header bytes.
  uint64_t ReadHeaderAndDataPosition(std::streambuf& buffer, const BlockKinds& kinds);
  /// Block length minus header and links; 0 for a length that holds less.
  [[nodiscard]] uint64_t PlainDataSize() const;
  /// The "Information" section with the data size row.
  void AppendDataSizeProperty(BlockPropertyList& dest) const;
  /// Fails when the range [index, index + size) does not lie inside a buffer
  /// of buffer_size bytes.
  static void CheckBufferRange(uint64_t buffer_size, uint64_t index, uint64_t size);
};

}  // namespace mdf::detail
