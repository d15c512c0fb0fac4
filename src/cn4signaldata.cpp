#include "cn4signaldata.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "blockkinds.h"
#include "cn4block.h"
#include "dl4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "mdf/datablockenums.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdfhelper.h"
#include "readcache.h"
#include "sd4block.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kMaxUncompressed = 100;  ///< Smaller signal data is never compressed.
constexpr uint64_t kMaxDzData = 4000000;    ///< Larger signal data is cut into pieces.
constexpr uint64_t kMaxClaim = std::numeric_limits<uint64_t>::max();

// The signal data and its value map belong to the channel block; these
// operations work on them from outside it.
struct SignalDataAccess : Cn4Block {
  static std::vector<uint8_t>& Data(Cn4Block& channel) {
    return channel.*(&SignalDataAccess::signal_data_);
  }
  static ByteValueMap& ValueMap(Cn4Block& channel) {
    return channel.*(&SignalDataAccess::value_map_);
  }
  static uint64_t& CutClaim(Cn4Block& channel) {
    return channel.*(&SignalDataAccess::signal_data_cut_claim_);
  }
  static uint64_t CutClaim(const Cn4Block& channel) {
    return channel.*(&SignalDataAccess::signal_data_cut_claim_);
  }
};

bool IsType(const Cn4Block& channel, ChannelType type) {
  return static_cast<ChannelType>(channel.Type()) == type;
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint32_t value = 0;
  for (int index = 3; index >= 0; --index) {
    value = (value << 8) | bytes[offset + static_cast<uint64_t>(index)];
  }
  return value;
}

/// Appends an entry (u32 length, bytes); returns its offset.
uint64_t AppendEntry(std::vector<uint8_t>& data, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Signal data value too large");
  }
  const uint64_t offset = data.size();
  const auto length = static_cast<uint32_t>(bytes.size());
  for (int shift = 0; shift < 32; shift += 8) {
    data.push_back(static_cast<uint8_t>(length >> shift));
  }
  data.insert(data.end(), bytes.begin(), bytes.end());
  return offset;
}

/// Where a Vlsd channel's value lies in the signal data: the bytes after the
/// length field of the entry at the record's offset. False when the entry
/// does not lie wholly in the signal data.
bool FindEntry(const Cn4Block& channel, const std::vector<uint8_t>& record, uint64_t& first,
               uint64_t& length, bool& offset_valid) {
  uint64_t offset = 0;
  offset_valid = channel.GetUnsignedValue(record, offset, 0);
  const std::vector<uint8_t>& data = channel.SignalData();
  if (offset > data.size() || data.size() - offset < 4) {
    return false;
  }
  length = ReadU32(data, offset);
  first = offset + 4;
  return length <= data.size() - first;
}

/// Whether the file's identification marks it as left unfinished by its
/// writer. The read position moves.
bool IsUnfinishedFile(std::streambuf& buffer) {
  constexpr char kUnfinished[] = "UnFinMF ";
  constexpr auto kSize = static_cast<std::streamsize>(sizeof kUnfinished - 1);
  char id[sizeof kUnfinished - 1] = {};
  return buffer.pubseekpos(0, std::ios_base::in) == std::streampos(0) &&
         buffer.sgetn(id, kSize) == kSize && std::memcmp(id, kUnfinished, sizeof id) == 0;
}

std::string DecodeText(uint8_t data_type, const uint8_t* first, const uint8_t* end) {
  switch (static_cast<ChannelDataType>(data_type)) {
    case ChannelDataType::StringAscii:
      return Latin1ToUtf8(std::string(first, std::find(first, end, uint8_t{0})));
    case ChannelDataType::StringUtf8:
      return {first, std::find(first, end, uint8_t{0})};
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be: {
      const bool big_endian =
          static_cast<ChannelDataType>(data_type) == ChannelDataType::StringUtf16Be;
      std::wstring units;
      for (const uint8_t* unit = first; end - unit >= 2; unit += 2) {
        const auto code =
            static_cast<uint16_t>(big_endian ? (unit[0] << 8) | unit[1] : (unit[1] << 8) | unit[0]);
        if (code == 0) {
          break;
        }
        units.push_back(static_cast<wchar_t>(code));
      }
      return Utf16ToUtf8(units);
    }
    default:
      return {};
  }
}

/// Stores a value's bytes in the signal data, once per distinct value, and
/// its offset in the record.
void SetVlsdValue(Cn4Block& channel, const std::vector<uint8_t>& bytes, bool valid) {
  channel.SetValid(valid, 0);
  auto& data = SignalDataAccess::Data(channel);
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Signal data value too large");
  }
  // One look-up: a new value is entered at the offset its entry will get.
  const auto [entry, inserted] =
      SignalDataAccess::ValueMap(channel).try_emplace(bytes, data.size());
  if (inserted) {
    AppendEntry(data, bytes);
  }
  const uint64_t offset = entry->second;
  if (channel.BitCount() == 0) {
    channel.SetValid(false, 0);  // no field to hold the offset
  } else {
    channel.SetUnsignedValueLe(offset, valid, 0);
  }
}

/// The signal data being written: the channel's own bytes, or bytes that the
/// caller keeps in a stream buffer, read a piece at a time from its start.
class SignalBytes {
 public:
  explicit SignalBytes(const std::vector<uint8_t>& bytes) : bytes_(&bytes), size_(bytes.size()) {}
  SignalBytes(std::streambuf& data, uint64_t size) : data_(&data), size_(size) {}

  [[nodiscard]] uint64_t Size() const { return size_; }
  /// The bytes [start, start + count), pieces taken in order from the
  /// start; valid until the next call. Throws when the stream ends early.
  const uint8_t* Piece(uint64_t start, uint64_t count) {
    if (bytes_ != nullptr) {
      return bytes_->data() + start;
    }
    if (start == 0) {
      Rewind();
    }
    piece_.resize(static_cast<size_t>(count));
    const auto wanted = static_cast<std::streamsize>(count);
    if (data_->sgetn(reinterpret_cast<char*>(piece_.data()), wanted) != wanted) {
      throw std::runtime_error("The signal data ended early");
    }
    return piece_.data();
  }
  /// Appends every byte to buffer.
  void CopyTo(std::streambuf& buffer) {
    constexpr uint64_t kCopyPiece = 64 * 1024;
    for (uint64_t start = 0; start < size_; start += kCopyPiece) {
      const uint64_t count = std::min(kCopyPiece, size_ - start);
      const auto put = static_cast<std::streamsize>(count);
      if (buffer.sputn(reinterpret_cast<const char*>(Piece(start, count)), put) != put) {
        throw std::runtime_error("Failed to write the signal data");
      }
    }
  }

 private:
  void Rewind() {
    if (data_->pubseekpos(0, std::ios_base::in) != std::streampos(0)) {
      throw std::runtime_error("The signal data cannot be read");
    }
  }

  const std::vector<uint8_t>* bytes_ = nullptr;
  std::streambuf* data_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> piece_;
};

/// An SD block written from signal bytes without holding them in the block.
class PlainSignalBlock : public Sd4Block {
 public:
  uint64_t WriteFrom(std::streambuf& buffer, SignalBytes& bytes) {
    block_id_ = "##SD";
    link_list_.clear();
    block_length_ = 24 + bytes.Size();
    const uint64_t header = MdfBlock::Write(buffer);
    bytes.CopyTo(buffer);
    return header + bytes.Size();
  }
};

/// A DZ block standing for an SD block, given its piece of the signal data;
/// null when compression failed.
std::unique_ptr<Dz4Block> CompressedPiece(const Cn4Block& channel, const uint8_t* first,
                                          const uint8_t* last) {
  auto dz = std::make_unique<Dz4Block>();
  dz->Init(channel);
  dz->OrigBlockType("SD");
  dz->Type(ZipType::Deflate);
  if (!dz->Data(std::vector<uint8_t>(first, last))) {
    return nullptr;
  }
  return dz;
}

uint64_t WritePlain(Cn4Block& channel, std::streambuf& buffer, SignalBytes& bytes) {
  PlainSignalBlock sd;
  sd.Init(channel);
  const uint64_t written = sd.WriteFrom(buffer, bytes);
  channel.DataLink(buffer, sd.Index());
  return written;
}

uint64_t WriteSignalBytes(Cn4Block& channel, std::streambuf& buffer, bool compress,
                          SignalBytes& data) {
  if (IsType(channel, ChannelType::Mlsd) ||
      (IsType(channel, ChannelType::Vlsd) && channel.VlsdRecordId() != 0)) {
    return 0;  // the channel group links these
  }
  const uint64_t size = data.Size();
  if (size == 0) {
    channel.DataLink(buffer, 0);
    return 0;
  }
  if (!compress || size <= kMaxUncompressed) {
    return WritePlain(channel, buffer, data);
  }

  if (size <= kMaxDzData) {
    const uint8_t* first = data.Piece(0, size);
    auto dz = CompressedPiece(channel, first, first + size);
    if (!dz) {
      return WritePlain(channel, buffer, data);
    }
    const uint64_t bytes = dz->Write(buffer);
    channel.DataLink(buffer, dz->Index());
    return bytes;
  }

  auto hl = std::make_unique<Hl4Block>();
  hl->Init(channel);
  hl->Flags(DataListFlag::EqualLength);
  hl->Type(ZipType::Deflate);
  auto dl = std::make_unique<Dl4Block>();
  dl->Init(*hl);
  dl->EqualLength(kMaxDzData);
  for (uint64_t start = 0; start < size; start += kMaxDzData) {
    const uint64_t count = std::min<uint64_t>(kMaxDzData, size - start);
    const uint8_t* first = data.Piece(start, count);
    auto dz = CompressedPiece(channel, first, first + count);
    if (!dz) {
      return WritePlain(channel, buffer, data);  // nothing of the list is written yet
    }
    dz->Init(*dl);
    dl->DataBlocks().push_back(std::move(dz));
  }
  hl->DataBlocks().push_back(std::move(dl));
  const uint64_t bytes = hl->Write(buffer);
  channel.DataLink(buffer, hl->Index());
  return bytes;
}

/// The byte count of a Mlsd value: the value of its length channel, through
/// that channel's conversion when it has one (a bus frame's DLC becomes its
/// payload length); a count beyond the field is given as field + 1. False,
/// with length unchanged, when the count cannot be read.
bool MlsdLength(const Cn4Block& length_channel, const std::vector<uint8_t>& record, uint64_t field,
                uint64_t& length) {
  uint64_t raw = 0;
  if (!length_channel.GetUnsignedValue(record, raw, 0)) {
    return false;
  }
  double count = static_cast<double>(raw);
  if (const IChannelConversion* conversion = length_channel.ChannelConversion();
      conversion != nullptr && !conversion->Convert(raw, count, length_channel.DataType())) {
    return false;
  }
  if (!(count >= 0.0)) {  // also NaN
    return false;
  }
  length = count > static_cast<double>(field) ? field + 1 : static_cast<uint64_t>(count);
  return true;
}

}  // namespace

void SetTextValue(Cn4Block& channel, const std::string& value, bool valid) {
  if (!IsType(channel, ChannelType::Vlsd)) {
    channel.IChannel::SetTextValue(value, valid);
    return;
  }
  std::vector<uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  SetVlsdValue(channel, bytes, valid);
}

void SetByteArrayValue(Cn4Block& channel, const std::vector<uint8_t>& value, bool valid) {
  if (!IsType(channel, ChannelType::Vlsd)) {
    channel.IChannel::SetByteArrayValue(value, valid);
    return;
  }
  SetVlsdValue(channel, value, valid);
}

bool GetTextValue(const Cn4Block& channel, const std::vector<uint8_t>& record, std::string& value) {
  value.clear();
  const uint8_t* first = nullptr;
  const uint8_t* end = nullptr;
  bool result = true;
  if (IsType(channel, ChannelType::Vlsd) && channel.VlsdRecordId() != 0) {
    first = record.data();
    end = record.data() + record.size();
  } else if (IsType(channel, ChannelType::Vlsd)) {
    uint64_t offset = 0;
    uint64_t length = 0;
    if (!FindEntry(channel, record, offset, length, result)) {
      return false;  // beyond the signal data: nothing to decode
    }
    first = channel.SignalData().data() + offset;
    end = first + length;
  } else {
    const uint64_t width = channel.BitCount() / 8;
    const uint64_t offset = channel.ByteOffset();
    if (offset > record.size() || width > record.size() - offset) {
      return false;  // the field does not lie in the record
    }
    first = record.data() + offset;
    end = first + width;
  }
  try {
    value = DecodeText(channel.DataType(), first, end);
  } catch (const std::exception&) {
    value.clear();
    return false;
  }
  return result;
}

bool GetByteArrayValue(const Cn4Block& channel, const std::vector<uint8_t>& record,
                       std::vector<uint8_t>& value) {
  if (IsType(channel, ChannelType::Vlsd) && channel.VlsdRecordId() != 0) {
    value = record;
    return true;
  }
  if (IsType(channel, ChannelType::Vlsd)) {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool offset_valid = false;
    // A length beyond the signal data is never allocated.
    if (!FindEntry(channel, record, offset, length, offset_valid)) {
      value.clear();
      return false;
    }
    const auto first = channel.SignalData().begin() + static_cast<std::ptrdiff_t>(offset);
    value.assign(first, first + static_cast<std::ptrdiff_t>(length));
    return offset_valid;
  }

  const uint64_t field = channel.BitCount() / 8;
  uint64_t length = field;
  bool result = true;
  if (const Cn4Block* length_channel = channel.LengthChannel();
      IsType(channel, ChannelType::Mlsd) && length_channel != nullptr) {
    result = MlsdLength(*length_channel, record, field, length);
    if (length > field) {
      value.clear();  // it would take bytes of the fields behind it
      return false;
    }
  }
  const uint64_t offset = channel.ByteOffset();
  if (offset > record.size() || length > record.size() - offset) {
    value.clear();  // checked before sizing: the length may come from the file
    return false;
  }
  const auto first = record.begin() + static_cast<std::ptrdiff_t>(offset);
  value.assign(first, first + static_cast<std::ptrdiff_t>(length));
  return result;
}

uint64_t AddSignalData(Cn4Block& channel, const std::vector<uint8_t>& data) {
  return AppendEntry(SignalDataAccess::Data(channel), data);
}

uint64_t WriteSignalData(Cn4Block& channel, std::streambuf& buffer, bool compress) {
  SignalBytes bytes(channel.SignalData());
  return WriteSignalBytes(channel, buffer, compress, bytes);
}

uint64_t WriteSignalData(Cn4Block& channel, std::streambuf& buffer, bool compress,
                         std::streambuf& data, uint64_t size) {
  SignalBytes bytes(data, size);
  return WriteSignalBytes(channel, buffer, compress, bytes);
}

void ReadSignalData(Cn4Block& channel, std::streambuf& buffer) {
  // The cache sizes the data by what the blocks can really give, not by
  // the lengths their headers claim.
  ReadCache cache(&channel, buffer);
  std::vector<uint8_t>& data = SignalDataAccess::Data(channel);
  cache.ReadData(data);
  uint64_t& cut_claim = SignalDataAccess::CutClaim(channel);
  cut_claim = 0;
  std::vector<DataBlock*> blocks;
  channel.DataBlockList(blocks);
  uint64_t claim = 0;
  for (const DataBlock* block : blocks) {
    claim = block == nullptr || block->DataSize() > kMaxClaim - claim ? kMaxClaim
                                                                      : claim + block->DataSize();
  }
  if (claim > data.size() && IsUnfinishedFile(buffer)) {
    cut_claim = claim;
  }
}

std::string SignalDataFault(const Cn4Block& channel, const std::vector<uint8_t>& record,
                            uint64_t sample) {
  const auto& blocks = channel.DataBlocks();
  if (!IsType(channel, ChannelType::Vlsd) || channel.VlsdRecordId() != 0 || blocks.empty() ||
      !blocks.front()) {
    return {};
  }
  uint64_t offset = 0;
  if (!channel.GetUnsignedValue(record, offset, 0) || !channel.GetValid(record, 0)) {
    return {};  // no offset, or a value marked absent
  }
  uint64_t first = 0;
  uint64_t length = 0;
  bool offset_valid = false;
  if (FindEntry(channel, record, first, length, offset_valid)) {
    return {};
  }
  const uint64_t size = channel.SignalData().size();
  const bool has_length = offset <= size && size - offset >= 4;
  // The end of an unfinished file cut the entry that its blocks claim: a
  // value the logger did not finish, as a record it did not finish.
  const uint64_t claim = SignalDataAccess::CutClaim(channel);
  if (claim > 0 && offset < claim && claim - offset >= 4 &&
      (!has_length || length <= claim - offset - 4)) {
    return {};
  }
  const MdfBlock& data = *blocks.front();
  std::string fault = BlockAt(channel.Kind(), channel.FilePosition()) + " takes the value of " +
                      "its sample " + std::to_string(sample) + " from offset " +
                      std::to_string(offset) + " of the signal data of " +
                      BlockAt(data.Kind(), data.FilePosition());
  if (has_length) {
    fault += ", where an entry of " + std::to_string(length) + " bytes begins";
  }
  return fault + ", past their " + std::to_string(size) + " bytes: the value cannot be read";
}

}  // namespace mdf::detail
