/*
 * Stores data of another block kind compressed with deflate, optionally after transposing records,
 * and reads it back in checked pieces. Dz4Block reads the header fields and checks that the
 * compressed length fits in the block. Data() compresses the given bytes at once, and Write puts
 * out the header, fields and compressed bytes once. Reading back goes through DzDataReader. Start
 * checks the zip type and size ratio and begins inflating at the data position. Read and Skip
 * count bytes against the original size. When that size is reached the stream must end, with no
 * compressed input left over.
 */
#include "dz4block.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "mdf/blockproperty.h"
#include "mdf/zlibutil.h"

namespace mdf::detail {

namespace {

// zlib never expands data by more than about 1032:1; an uncompressed length
// beyond that cannot come out of the stored bytes and is not allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Slack added to the compressed size in the ratio test. An original of 1,000,000 bytes from 100
// compressed gives 1,000,000 / 1032 = 968 ≤ 1124 and passes. An original of 2,000,000 gives 1937
// and is refused.
constexpr uint64_t kMinDeflateRoom = 1024;

// The pieces in which data are inflated on their way elsewhere.
constexpr uint64_t kCopyChunkSize = 16384;

constexpr uint8_t kDeflate = static_cast<uint8_t>(ZipType::Deflate);
constexpr uint8_t kTranspositionDeflate = static_cast<uint8_t>(ZipType::TranspositionDeflate);

[[noreturn]] void ThrowDecompressError() {
  throw std::runtime_error("Failed to decompress the DZ block data.");
}

}  // namespace

// Any value other than the two known zip types is listed as Unknown rather than rejected.
std::string ZipTypeToText(uint8_t type) {
  switch (type) {
    case kDeflate:
      return "ZLIB Deflate";
    case kTranspositionDeflate:
      return "Transposition + ZLIB Deflate";
    default:
      return "Unknown";
  }
}

Dz4Block::~Dz4Block() = default;

void Dz4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Original Block Type", orig_block_type_);
  dest.emplace_back("Zip Type", ZipTypeToText(zip_type_));
  dest.emplace_back("Zip Parameter", std::to_string(zip_parameter_));
  dest.emplace_back("Original Size  [byte]", std::to_string(orig_size_));
  dest.emplace_back("Data Size  [byte]", std::to_string(data_size_));
}

uint64_t Dz4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, kKinds);
  ReadStr(buffer, orig_block_type_, 2);
  ReadNumber(buffer, zip_type_);
  uint8_t reserved = 0;
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, zip_parameter_);
  ReadNumber(buffer, orig_size_);
  ReadNumber(buffer, data_size_);
  // Block type 2, zip type 1, reserved 1, parameter 4, original size 8 and compressed size 8 make
  // the 24 bytes of fields.
  const uint64_t fields = header + 24;
  // The first test keeps block_length_ - fields from wrapping; the compressed bytes must fit in
  // what the block's length leaves after its fields.
  if (block_length_ < fields || data_size_ > block_length_ - fields) {
    const uint64_t room = block_length_ > fields ? block_length_ - fields : 0;
    throw std::runtime_error(
        "Invalid compressed length in DZ block: " + BlockAt(Kind(), file_position_) +
        " of length " + std::to_string(block_length_) + " claims " + std::to_string(data_size_) +
        " compressed bytes, more than the " + std::to_string(room) + " behind its " +
        std::to_string(fields) + " bytes of fields");
  }
  data_position_ = GetFilePosition(buffer);
  // Kept so DeliverableSize can tell whether the compressed bytes were cut off by the end of the
  // file.
  bytes_in_file_ = BytesLeft(buffer);
  // Only the fields are read here; the compressed bytes stay in the file until ReadData or a copy
  // asks for them.
  return fields;
}

uint64_t Dz4Block::DeliverableSize() const {
  // A block built in memory was never read, so nothing in a file can fall short.
  if (bytes_in_file_ == kNotRead) {
    return orig_size_;
  }
  const bool in_file = data_size_ <= bytes_in_file_;
  // The same ratio test that CheckDecompressible throws on; here it only reports 0.
  const bool inflatable = orig_size_ / kMaxDeflateRatio <= data_size_ + kMinDeflateRoom;
  return in_file && inflatable ? orig_size_ : 0;
}

uint64_t Dz4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_length_;
  }
  if (compression_failed_) {
    // The stream is incomplete: writing it would store data that cannot be read.
    throw std::runtime_error("The DZ block holds no complete compressed data");
  }
  block_id_ = "##DZ";
  link_list_.clear();
  data_size_ = data_.size();
  // A 24-byte header with no links plus the 24 bytes of fields, so 100 compressed bytes give a
  // length of 148.
  block_length_ = 48 + data_size_;
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteStr(buffer, orig_block_type_, 2);
  bytes += WriteNumber(buffer, zip_type_);
  bytes += WriteBytes(buffer, 1);
  bytes += WriteNumber(buffer, zip_parameter_);
  bytes += WriteNumber(buffer, orig_size_);
  bytes += WriteNumber(buffer, data_size_);
  bytes += WriteByte(buffer, data_);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

bool Dz4Block::Data(const std::vector<uint8_t>& data) {
  return Data(data, {});
}

bool Dz4Block::Data(const std::vector<uint8_t>& data, std::vector<uint8_t>&& space) {
  const bool transpose = zip_type_ == kTranspositionDeflate && zip_parameter_ != 0;
  if (!transpose) {
    // Anything else, a transposition without record size among it, is
    // stored as plain deflate.
    zip_type_ = kDeflate;
    zip_parameter_ = 0;
  }
  // Taking over space reuses its capacity; clear drops any old contents but keeps the memory.
  std::vector<uint8_t> compressed = std::move(space);
  compressed.clear();
  bool ok = true;
  // Empty data compresses to nothing and counts as success, leaving an original size of 0.
  if (!data.empty()) {
    if (transpose) {
      // The input is const, so the transposition works on a copy.
      std::vector<uint8_t> transposed(data);
      Transpose(transposed, zip_parameter_);
      ok = Deflate(transposed, compressed);
    } else {
      ok = Deflate(data, compressed);
    }
  }
  compression_failed_ = !ok;
  if (!ok) {
    compressed.clear();
  }
  // On failure the block claims no data, so nothing derived from it suggests bytes it cannot give.
  orig_size_ = ok ? data.size() : 0;
  data_ = std::move(compressed);
  data_size_ = data_.size();
  DataReplaced();
  return ok;
}

uint64_t Dz4Block::ReadData(std::streambuf& buffer) {
  // A block never read from a file has no bytes to load and returns 0.
  if (data_position_ < 1) {
    return 0;
  }
  SetFilePosition(buffer, data_position_);
  std::vector<uint8_t> data;
  // The returned count can be below data_size_ when the file ends early.
  const uint64_t count = ReadByte(buffer, data, data_size_);
  data_ = std::move(data);
  DataReplaced();
  return count;
}

bool Dz4Block::HasStoredData() const {
  // An empty original needs no stream, so there is nothing to copy.
  if (data_position_ < 1 || orig_size_ == 0) {
    return false;
  }
  // Data announced without a stream to come from would be handed on as zeros.
  if (data_size_ == 0) {
    ThrowDecompressError();
  }
  return true;
}

void Dz4Block::CheckDecompressible() const {
  if (zip_type_ != kDeflate && zip_type_ != kTranspositionDeflate) {
    throw std::runtime_error("Unknown zip type in DZ block. Zip Type: " +
                             std::to_string(zip_type_) + ": " + BlockAt(Kind(), file_position_) +
                             " holds data zipped neither by deflate (0) nor by transposition "
                             "and deflate (1)");
  }
  // Refuses an original size the stored bytes could not inflate to, before any memory of that size
  // is allocated.
  if (orig_size_ / kMaxDeflateRatio > data_size_ + kMinDeflateRoom) {
    ThrowDecompressError();
  }
  // Without the length of a record the bytes cannot be put back in order:
  // taken as they stand, they would be handed on as other values.
  if (zip_type_ == kTranspositionDeflate && zip_parameter_ == 0 && orig_size_ > 0) {
    throw std::runtime_error("Transposed DZ block without record length: " +
                             BlockAt(Kind(), file_position_) +
                             " holds data transposed by records of 0 bytes, which cannot be put "
                             "back in order");
  }
}

uint64_t Dz4Block::CopyDataToFile(std::streambuf& from, std::streambuf& to) const {
  if (!HasStoredData()) {
    return 0;
  }
  DzDataReader reader;
  reader.Start(*this, from);
  // Each record's bytes are spread across the whole stream, so transposed data must be inflated
  // whole before any of it can be written.
  if (zip_type_ == kTranspositionDeflate) {
    std::vector<uint8_t> out(static_cast<size_t>(orig_size_));
    reader.ReadWhole(out.data());
    const std::streamsize put = to.sputn(reinterpret_cast<const char*>(out.data()),
                                         static_cast<std::streamsize>(out.size()));
    // A short write is passed on as the byte count; a negative result counts as 0.
    return put > 0 ? static_cast<uint64_t>(put) : 0;
  }
  // Plain deflate streams straight through, without holding the data.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(orig_size_, kCopyChunkSize)));
  while (reader.Position() < orig_size_) {
    const uint64_t written = reader.Position();
    const uint64_t count = std::min<uint64_t>(chunk.size(), orig_size_ - written);
    // Throws on a damaged or short stream; the call that reaches orig_size_ also checks that the
    // stream ends there.
    reader.Read(chunk.data(), count);
    const std::streamsize put =
        to.sputn(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
    if (put < static_cast<std::streamsize>(count)) {
      // A failed write is reported like the plain blocks do: fewer bytes.
      return written + (put > 0 ? static_cast<uint64_t>(put) : 0);
    }
  }
  return orig_size_;
}

uint64_t Dz4Block::CopyDataToBuffer(std::streambuf& from, std::vector<uint8_t>& buffer,
                                    uint64_t& index) const {
  if (!HasStoredData()) {
    return 0;
  }
  // The range is checked before anything is inflated, so a bad index throws without touching the
  // buffer.
  CheckBufferRange(buffer.size(), index, orig_size_);
  DzDataReader reader;
  reader.Start(*this, from);
  // Inflated aside first: a failure leaves the buffer as it was.
  std::vector<uint8_t> out(static_cast<size_t>(orig_size_));
  reader.ReadWhole(out.data());
  std::memcpy(buffer.data() + index, out.data(), out.size());
  index += orig_size_;
  return orig_size_;
}

void DzDataReader::Start(const Dz4Block& block, std::streambuf& file) {
  block_ = &block;
  // Reset for each block, so the count and end check always start fresh.
  produced_ = 0;
  checked_ = false;
  block.CheckDecompressible();
  // A stream needs both a position and a non-zero length; with neither, only an empty original is
  // accepted.
  const bool stored = block.data_size_ > 0 && block.data_position_ > 0;
  if (block.orig_size_ > 0 && !stored) {
    // Data announced without a stream to come from.
    ThrowDecompressError();
  }
  if (stored) {
    inflater_.Start(file, block.data_position_, block.data_size_);
  }
}

uint8_t* DzDataReader::Scratch() {
  // Allocated on first use and kept, so steps and transpositions reuse one 16 KiB piece.
  if (scratch_.empty()) {
    scratch_.resize(kCopyChunkSize);
  }
  return scratch_.data();
}

void DzDataReader::ThrowDamaged(const std::string& what) const {
  throw std::runtime_error("the DZ block at " +
                           ToHexString(static_cast<uint64_t>(block_->FilePosition())) + " " + what);
}

void DzDataReader::Read(uint8_t* out, uint64_t size) {
  const uint64_t claim = block_->orig_size_;
  // produced_ never exceeds the claim, so the subtraction cannot wrap; asking past the claim
  // throws before inflating.
  if (size > claim - produced_) {
    throw std::runtime_error("End of file detected.");
  }
  // Returns before touching the inflater, which Start leaves unstarted for a block with no stream.
  if (size == 0) {
    return;
  }
  const uint64_t got = inflater_.Read(out, size);
  produced_ += got;
  if (got < size) {
    // A zlib failure is reported with its reason; otherwise the stream simply ended early.
    if (!inflater_.Failure().empty()) {
      ThrowDamaged("does not inflate: " + inflater_.Failure());
    }
    ThrowDamaged("inflates to " + std::to_string(produced_) + " bytes, fewer than the " +
                 std::to_string(claim) + " it claims");
  }
  // Checked as soon as the last byte arrives, so trailing data is caught even if Finish is never
  // called.
  if (produced_ == claim) {
    CheckEnd();
  }
}

void DzDataReader::CheckEnd() {
  // Set first, so Finish does not run the check twice.
  checked_ = true;
  if (block_->data_size_ == 0 || block_->data_position_ < 1) {
    return;  // no stream: an empty block
  }
  // One byte more than the claim tells a stream that goes on, however far.
  uint8_t extra = 0;
  if (inflater_.Read(&extra, 1) != 0) {
    ThrowDamaged("inflates to more than the " + std::to_string(block_->orig_size_) +
                 " bytes it claims");
  }
  if (!inflater_.Failure().empty()) {
    ThrowDamaged("does not inflate: " + inflater_.Failure());
  }
  if (inflater_.HasInputLeft()) {
    ThrowDamaged("holds compressed bytes behind the end of its stream");
  }
}

void DzDataReader::Skip(uint64_t size) {
  while (size > 0) {
    const uint64_t count = std::min<uint64_t>(size, kCopyChunkSize);
    Read(Scratch(), count);
    size -= count;
  }
}

void DzDataReader::Finish() {
  // produced_ never exceeds the claim, so this does not wrap. When the claim is 0, Skip does
  // nothing and the end check below is the only one.
  Skip(block_->orig_size_ - produced_);
  if (!checked_) {
    CheckEnd();
  }
}

void DzDataReader::ReadWhole(uint8_t* out) {
  const uint64_t size = block_->orig_size_ - produced_;
  const uint64_t columns =
      block_->zip_type_ == kTranspositionDeflate ? block_->zip_parameter_ : uint64_t{0};
  // Falls back to a plain read when reading has already begun, when the block is not transposed,
  // or when the data is shorter than one record.
  if (produced_ != 0 || columns == 0 || columns > size) {
    Read(out + produced_, size);
    return;
  }
  // Byte k of record i was stored at k * rows + i: each piece is put where
  // it belongs as it comes, so that the data are held once.
  const uint64_t rows = size / columns;
  const uint64_t transposed = rows * columns;
  uint64_t row = 0;
  uint64_t column = 0;
  uint64_t target = 0;
  while (produced_ < transposed) {
    const uint64_t count = std::min<uint64_t>(kCopyChunkSize, transposed - produced_);
    uint8_t* piece = Scratch();
    Read(piece, count);
    for (uint64_t index = 0; index < count; ++index) {
      out[target] = piece[index];
      target += columns;
      // After each column of rows, the target returns to the next byte position of the first
      // record.
      if (++row == rows) {
        row = 0;
        target = ++column;
      }
    }
  }
  // The bytes after the last whole record kept their place.
  Read(out + transposed, size - transposed);
}

}  // namespace mdf::detail
