#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "datablock.h"
#include "mdf/datablockenums.h"
#include "mdf/zlibutil.h"

namespace mdf::detail {

/// Listing text of a zip type: "ZLIB Deflate", "Transposition + ZLIB
/// Deflate" or "Unknown".
std::string ZipTypeToText(uint8_t type);

/// The "##DZ" block: the data of a "DT", "SD" or "RD" block, deflated or
/// transposed and deflated. It stands in for the block it replaces: its data
/// size is the decompressed size, and the copies hand on decompressed data.
/// Writers set original block type, zip type and parameter, then give it the
/// uncompressed data through Data(), which compresses at once.
class Dz4Block : public DataBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"DZ"};

  Dz4Block() = default;
  ~Dz4Block() override;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes the block once. A block whose compression failed is not written.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint64_t DataSize() const override { return orig_size_; }
  /// The original size when the compressed bytes lie in the file and can
  /// inflate to it; 0 for a block that cannot deliver its data.
  [[nodiscard]] uint64_t DeliverableSize() const override;
  /// Decompresses the data from the file into another stream; returns the
  /// bytes written. A stream that does not decompress to the recorded length,
  /// and an unknown zip type, throw.
  uint64_t CopyDataToFile(std::streambuf& from, std::streambuf& to) const override;
  /// Decompresses into buffer at index and advances index. Failures throw
  /// and leave buffer and index as they were.
  uint64_t CopyDataToBuffer(std::streambuf& from, std::vector<uint8_t>& buffer,
                            uint64_t& index) const override;
  /// Loads the compressed bytes as they lie in the file.
  uint64_t ReadData(std::streambuf& buffer) override;
  /// Compresses data by the zip type and parameter; false when compression
  /// failed (the block then refuses to be written).
  bool Data(const std::vector<uint8_t>& data) override;
  /// As Data, compressing into the memory of space (taken over): a writer
  /// that hands back the memory of the blocks it wrote (TakeData) allocates
  /// none per block.
  bool Data(const std::vector<uint8_t>& data, std::vector<uint8_t>&& space);
  using DataBlock::Data;

  void OrigBlockType(const std::string& type) { orig_block_type_ = type; }
  [[nodiscard]] const std::string& OrigBlockType() const { return orig_block_type_; }
  void Type(ZipType type) { zip_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ZipType Type() const { return static_cast<ZipType>(zip_type_); }
  /// The record size of a transposition.
  void Parameter(uint32_t parameter) { zip_parameter_ = parameter; }
  [[nodiscard]] uint32_t Parameter() const { return zip_parameter_; }
  [[nodiscard]] uint64_t CompressedSize() const { return data_size_; }

 private:
  friend class DzDataReader;

  std::string orig_block_type_ = "DT";
  uint8_t zip_type_ = 0;
  uint32_t zip_parameter_ = 0;
  uint64_t orig_size_ = 0;
  uint64_t data_size_ = 0;
  bool compression_failed_ = false;

  [[nodiscard]] bool HasStoredData() const;
  void CheckDecompressible() const;
};

/// The data of DZ blocks inflated in pieces, in order, over one inflater that
/// serves block after block: a deflated block is never held whole, a
/// transposed one once, inflated straight into its place. A piece comes
/// whole or throws with its reason, naming the block: a stream that is
/// damaged or cut short, or that gives more or fewer bytes than its block
/// claims. The claim is checked as soon as it is reached: the stream must end
/// there, with no compressed bytes behind it.
class DzDataReader {
 public:
  /// Starts on the data of a block read from `file`. Throws for a zip type
  /// that cannot be inflated, or a claim its compressed bytes cannot give.
  void Start(const Dz4Block& block, std::streambuf& file);
  /// The next `size` bytes of the data, as they were before compression for
  /// a deflated block (a transposed one is read whole, with ReadWhole).
  void Read(uint8_t* out, uint64_t size);
  /// Steps over the next `size` bytes.
  void Skip(uint64_t size);
  /// All the data, from the start, into `out` of DataSize() bytes;
  /// transposed back for a transposed block.
  void ReadWhole(uint8_t* out);
  /// Inflates what is left of the data, and checks that the stream ends
  /// where the block says.
  void Finish();
  /// Bytes of the data given or stepped over so far.
  [[nodiscard]] uint64_t Position() const { return produced_; }

 private:
  const Dz4Block* block_ = nullptr;
  Inflater inflater_;
  uint64_t produced_ = 0;
  bool checked_ = false;
  std::vector<uint8_t> scratch_;  ///< For steps and transposition; made once.

  uint8_t* Scratch();
  void CheckEnd();
  [[noreturn]] void ThrowDamaged(const std::string& what) const;
};

}  // namespace mdf::detail
