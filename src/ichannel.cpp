/*
 * Holds the behaviour that every channel format shares: text names for the channel enums,
 * do-nothing defaults for the attributes only some formats have, reading a value out of a record,
 * writing a value into the sample buffer, and stamping master times. Readers find an element's bit
 * position from ByteOffset, BitOffset and BitCount, then decode it with the byte order that the
 * data type's coding gives. Setters go through ElementForWrite, which checks that the buffer is
 * sized and the element fits, and sets the valid flag before any byte is stored. MasterStamp::Of
 * reads a master channel's conversion and field once; Values and StoreValue then turn seconds into
 * raw ticks and write them.
 */
#include "mdf/ichannel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "mdf/bitfield.h"
#include "mdf/ichannelgroup.h"
#include "mdf/masterstamp.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"

namespace mdf {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNsPerMs = 1'000'000;

// The location logged carries this helper's own line with the caller's function name, so only the
// function points at the caller.
void LogUnsizedBuffer(const char* function) {
  MdfLogStream(MdfLocation{static_cast<uint32_t>(__LINE__), 0, __FILE__, function},
               MdfLogSeverity::Error)
      << "Sample buffer not sized. Invalid use of function.";
}

// The low nof_bytes bytes of value into dest, in the given byte order.
void StoreBytes(uint64_t value, size_t nof_bytes, bool big_endian, uint8_t* dest) {
  // Byte i of the value goes to dest[i], or to dest[nof_bytes-1-i] when big-endian: 0x1234 in 2
  // bytes big-endian gives 12 34. Callers here pass widths of 1 to 8 bytes only.
  for (size_t i = 0; i < nof_bytes; ++i) {
    const auto byte = static_cast<uint8_t>(value >> (8 * i));
    dest[big_endian ? nof_bytes - 1 - i : i] = byte;
  }
}

// A double as a float without the undefined cast of out-of-range values:
// beyond the float range it becomes an infinity, as IEEE rounding would.
float ToFloat(double value) {
  constexpr auto kMax = static_cast<double>(std::numeric_limits<float>::max());
  // NaN fails both comparisons and goes on to the cast, which keeps it NaN.
  if (value > kMax) {
    return std::numeric_limits<float>::infinity();
  }
  if (value < -kMax) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The tick of an unsigned master field of width bytes nearest to a raw time value: halves go up,
// negative times and NaN give 0, and a time beyond the field's range keeps its last tick rather
// than wrapping round to an early one (times never run backwards).
uint64_t UnsignedTick(double value, uint8_t width) {
  // Written as a negated comparison so that NaN is caught along with zero and negative times.
  if (!(value > 0.0)) {
    return 0;
  }
  const uint64_t ticks = detail::ToOutput<uint64_t>(std::round(value));
  // The cap is the largest value the field holds: a 2-byte field stores 70000.4 as 65535. A field
  // of 8 bytes needs no cap, and shifting by 64 bits is not defined.
  return width >= 8 ? ticks : std::min(ticks, (uint64_t{1} << (8 * width)) - 1);
}

// The same for a signed master field: halves go away from zero, and the field's range holds the
// tick at either end.
int64_t SignedTick(double value, uint8_t width) {
  const int64_t ticks = detail::ToOutput<int64_t>(std::round(value));
  if (width >= 8) {
    return ticks;
  }
  // For width 2, max is 32767 and ticks are clamped to -32768 .. 32767.
  const int64_t max = (int64_t{1} << (8 * width - 1)) - 1;
  return std::clamp(ticks, -max - 1, max);
}

// Whether bytes offset .. offset + size - 1 lie inside a buffer of buffer_size.
bool BytesInside(uint64_t offset, uint64_t size, size_t buffer_size) {
  // Tested by subtraction so that offset + size cannot overflow; offset is checked first so the
  // subtraction cannot wrap. A size of 0 at offset == buffer_size counts as inside.
  return offset <= buffer_size && size <= buffer_size - offset;
}

// A float value as text: with the channel's decimals when it uses them, else
// in printf's "%f" form.
std::string FloatText(double value, bool decimals_used, uint8_t decimals) {
  if (decimals_used) {
    return FormatDouble(value, decimals, false, {});
  }
  // 400 characters hold "%f" of the largest double, which has 309 digits before the point.
  std::array<char, 400> text{};
  std::snprintf(text.data(), text.size(), "%f", value);
  return text.data();
}

std::string NsToLocalTimeText(uint64_t ns) {
  // Whole seconds since the epoch go through the local time zone; the remainder gives the
  // milliseconds, so 1'500'000'000 ns gives a time one second after the epoch with ".500".
  const auto seconds = static_cast<std::time_t>(ns / kNsPerSecond);
  const uint64_t ms = (ns / kNsPerMs) % 1000;
  std::tm local{};
  // An empty text is returned when the seconds cannot be turned into local time.
  if (localtime_r(&seconds, &local) == nullptr) {
    return {};
  }
  std::array<char, 64> text{};
  const size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  std::array<char, 8> millis{};
  std::snprintf(millis.data(), millis.size(), ".%03u", static_cast<unsigned>(ms));
  return std::string(text.data(), length) + millis.data();
}

}  // namespace

std::string ChannelTypeToString(ChannelType type) {
  switch (type) {
    case ChannelType::Fixed:
      return "Fixed";
    case ChannelType::Vlsd:
      return "VLSD";
    case ChannelType::Master:
      return "Master";
    case ChannelType::VirtualMaster:
      return "Virtual Master";
    case ChannelType::Synchronization:
      return "Synchronization";
    case ChannelType::Mlsd:
      return "MLSD";
    case ChannelType::VirtualData:
      return "Virtual Data";
  }
  // Reached for a value outside the enumerators.
  return "Unknown";
}

std::string SyncTypeToString(SyncType type) {
  switch (type) {
    case SyncType::None:
      return "None";
    case SyncType::Time:
      return "Time";
    case SyncType::Angle:
      return "Angle";
    case SyncType::Distance:
      return "Distance";
    case SyncType::Index:
      return "Index";
  }
  return "Unknown";
}

std::string ChannelDataTypeToString(ChannelDataType type) {
  static constexpr std::array<const char*, 15> kTexts = {
      "Unsigned Integer (LE)",
      "Unsigned Integer (BE)",
      "Signed Integer (LE)",
      "Signed Integer (BE)",
      "Float (LE)",
      "Float (BE)",
      "String ASCII",
      "String UTF-8",
      "String UTF-16 (LE)",
      "String UTF-16 (BE)",
      "Byte Array",
      "MIME Sample",
      "MIME Stream",
      "CAN Open Date",
      "CAN Open Time",
  };
  // The table is indexed by the enumerator's value, so its entries must stay in the order of
  // ChannelDataType's values; anything past the end is "Unknown".
  const auto index = static_cast<size_t>(type);
  return index < kTexts.size() ? kTexts[index] : "Unknown";
}

std::string ChannelFlagToString(ChannelFlag flag) {
  switch (flag) {
    case ChannelFlag::AllInvalid:
      return "All Invalid";
    case ChannelFlag::InvalidBitValid:
      return "Invalid";
    case ChannelFlag::DecimalsValid:
      return "Decimal";
    case ChannelFlag::RangeValid:
      return "Range";
    case ChannelFlag::LimitValid:
      return "Limit";
    case ChannelFlag::ExtendedLimitValid:
      return "Extended";
    case ChannelFlag::Discrete:
      return "Discrete";
    case ChannelFlag::Calibration:
      return "Calibration";
    case ChannelFlag::Calculated:
      return "Calculated";
    case ChannelFlag::Virtual:
      return "Virtual";
    case ChannelFlag::BusEvent:
      return "Bus Event";
    case ChannelFlag::Monotonous:
      return "Monotonous";
    case ChannelFlag::DefaultX:
      return "Default X";
    case ChannelFlag::SignalEvent:
      return "Signal Event";
    case ChannelFlag::Vlsd:
      return "VLSD";
  }
  // An unlisted flag gives an empty text, not "Unknown" as the other namers do.
  return {};
}

// Default bodies for what only one of the formats has.

void IChannel::Flags(uint32_t) {}

// A format without flags reports none set.
uint32_t IChannel::Flags() const {
  return 0;
}

void IChannel::Sync(uint8_t) {}

uint8_t IChannel::Sync() const {
  return static_cast<uint8_t>(SyncType::None);
}

void IChannel::Decimals(uint8_t) {}

void IChannel::Range(double, double) {}

std::optional<std::pair<double, double>> IChannel::Range() const {
  return {};
}

void IChannel::Limit(double, double) {}

std::optional<std::pair<double, double>> IChannel::Limit() const {
  return {};
}

void IChannel::ExtLimit(double, double) {}

std::optional<std::pair<double, double>> IChannel::ExtLimit() const {
  return {};
}

const ISourceInformation* IChannel::SourceInformation() const {
  return nullptr;
}

ISourceInformation* IChannel::CreateSourceInformation() {
  return nullptr;
}

IChannelArray* IChannel::ChannelArray() const {
  return nullptr;
}

IChannelArray* IChannel::CreateChannelArray() {
  return nullptr;
}

IMetaData* IChannel::CreateMetaData() {
  return nullptr;
}

IMetaData* IChannel::MetaData() const {
  return nullptr;
}

void IChannel::AddAttachmentReference(const IAttachment*) {}

std::vector<const IAttachment*> IChannel::AttachmentList() const {
  return {};
}

void IChannel::SetValid(bool, uint64_t) {}

bool IChannel::GetValid(const std::vector<uint8_t>&, uint64_t) const {
  // Values count as valid unless a format overrides this with its own invalid bits.
  return true;
}

// Returns an existing composition with this name if there is one, skipping null entries; otherwise
// creates one, which is null when the format cannot hold compositions.
IChannel* IChannel::CreateChannelComposition(const std::string& name) {
  for (IChannel* channel : ChannelCompositions()) {
    if (channel != nullptr && channel->Name() == name) {
      return channel;
    }
  }
  IChannel* channel = CreateChannelComposition();
  if (channel != nullptr) {
    // A name such as "a\0b" is stored as "a".
    channel->Name(std::string(name.c_str()));  // up to the first NUL
  }
  return channel;
}

uint64_t IChannel::RecordId() const {
  const IChannelGroup* group = ChannelGroup();
  // A channel outside any group has record id 0.
  return group != nullptr ? group->RecordId() : 0;
}

// Reading values out of a record.

// The readers take the bit count once and hand it down: each attribute is a
// virtual call, and every value read goes through here.
inline bool IChannel::ElementBitPosition(uint64_t array_index, uint64_t bit_count,
                                         uint64_t& position) const {
  // The element's first bit: ByteOffset 2 and BitOffset 3 give bit 19, and with 12-bit elements
  // index 1 starts at bit 31. With a bit count of 0 every index maps to start.
  const uint64_t start =
      static_cast<uint64_t>(BitOffset()) + 8 * static_cast<uint64_t>(ByteOffset());
  // Rejects an index whose bit position would pass the uint64 range.
  if (bit_count != 0 && array_index > (std::numeric_limits<uint64_t>::max() - start) / bit_count) {
    return false;
  }
  position = start + bit_count * array_index;
  // The bit readers take an int64 position, so a position above its maximum is refused.
  return position <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

bool IChannel::ReadUnsigned(const std::vector<uint8_t>& record, uint64_t array_index,
                            bool big_endian, uint64_t& value) const {
  // The bit count is read once here and passed down; the Bits* helpers take a little-endian flag,
  // hence the negation.
  const uint64_t bit_count = BitCount();
  uint64_t position = 0;
  return ElementBitPosition(array_index, bit_count, position) &&
         BitsToUnsigned(!big_endian, static_cast<int64_t>(position), bit_count, record.data(),
                        record.size(), value);
}

bool IChannel::ReadSigned(const std::vector<uint8_t>& record, uint64_t array_index, bool big_endian,
                          int64_t& value) const {
  const uint64_t bit_count = BitCount();
  uint64_t position = 0;
  return ElementBitPosition(array_index, bit_count, position) &&
         BitsToSigned(!big_endian, static_cast<int64_t>(position), bit_count, record.data(),
                      record.size(), value);
}

bool IChannel::ReadFloat(const std::vector<uint8_t>& record, uint64_t array_index, bool big_endian,
                         double& value) const {
  const uint64_t bit_count = BitCount();
  uint64_t position = 0;
  if (!ElementBitPosition(array_index, bit_count, position)) {
    return false;
  }
  const auto bit_position = static_cast<int64_t>(position);
  const bool little_endian = !big_endian;
  float single = 0.0F;
  // Only 16-, 32- and 64-bit floats are decoded; any other width fails. Half and single values are
  // widened to double.
  switch (bit_count) {
    case 16:
      if (!BitsToHalfFloat(little_endian, bit_position, 16, record.data(), record.size(), single)) {
        return false;
      }
      value = single;
      return true;
    case 32:
      if (!BitsToFloat(little_endian, bit_position, 32, record.data(), record.size(), single)) {
        return false;
      }
      value = single;
      return true;
    case 64:
      return BitsToDouble(little_endian, bit_position, 64, record.data(), record.size(), value);
    default:
      return false;
  }
}

bool IChannel::GetUnsignedValue(const std::vector<uint8_t>& record, uint64_t& value,
                                uint64_t array_index) const {
  // The record field of a VLSD channel is the offset of its value, whatever
  // the value's own type; texts read as little-endian numbers.
  bool big_endian = false;
  if (static_cast<ChannelType>(Type()) != ChannelType::Vlsd) {
    const detail::ValueCoding coding = detail::CodingOf(DataType());
    if (coding.kind == detail::ValueKind::Unsigned) {
      big_endian = coding.big_endian;
    } else if (coding.kind != detail::ValueKind::Text) {
      return false;
    }
  }
  return ReadUnsigned(record, array_index, big_endian, value);
}

bool IChannel::GetSignedValue(const std::vector<uint8_t>& record, int64_t& value,
                              uint64_t array_index) const {
  const detail::ValueCoding coding = detail::CodingOf(DataType());
  // No data type is refused here: the field's bits are read as signed whatever the type, and the
  // coding only picks the byte order.
  const bool little_endian = coding.kind == detail::ValueKind::Signed && !coding.big_endian;
  return ReadSigned(record, array_index, !little_endian, value);
}

bool IChannel::GetFloatValue(const std::vector<uint8_t>& record, double& value,
                             uint64_t array_index) const {
  const detail::ValueCoding coding = detail::CodingOf(DataType());
  // As for signed values, any type's bits are read as a float of the channel's bit count.
  const bool little_endian = coding.kind == detail::ValueKind::Float && !coding.big_endian;
  return ReadFloat(record, array_index, !little_endian, value);
}

bool IChannel::GetCanOpenDate(const std::vector<uint8_t>& record, uint64_t& ns) const {
  // A CANopen date is 7 bytes and a time 6, read whole from ByteOffset; BitOffset and the array
  // index play no part.
  if (!BytesInside(ByteOffset(), 7, record.size())) {
    return false;
  }
  const auto first = record.begin() + ByteOffset();
  ns = CanOpenDateToNs(std::vector<uint8_t>(first, first + 7));
  return true;
}

bool IChannel::GetCanOpenTime(const std::vector<uint8_t>& record, uint64_t& ns) const {
  if (!BytesInside(ByteOffset(), 6, record.size())) {
    return false;
  }
  const auto first = record.begin() + ByteOffset();
  ns = CanOpenTimeToNs(std::vector<uint8_t>(first, first + 6));
  return true;
}

bool IChannel::GetTextValue(const std::vector<uint8_t>& record, std::string& value) const {
  // Cleared first, so a failed read leaves an empty text behind.
  value.clear();
  const uint64_t offset = ByteOffset();
  // An offset equal to the record size gives an empty text and true.
  if (offset > record.size()) {
    return false;
  }
  const detail::ValueCoding coding = detail::CodingOf(DataType());
  const auto* first = record.data() + offset;
  const auto* end = record.data() + record.size();
  try {
    switch (coding.text) {
      case detail::TextEncoding::Latin1: {
        // Latin-1 text ends at the first NUL, at DataBytes, or at the record's end, whichever
        // comes first, and is converted to UTF-8.
        const auto* last = first + std::min<uint64_t>(DataBytes(), record.size() - offset);
        const auto* nul = std::find(first, last, uint8_t{0});
        value = Latin1ToUtf8(std::string(first, nul));
        break;
      }
      case detail::TextEncoding::Utf8: {
        // UTF-8 text ends at the first NUL or at the record's end; DataBytes does not bound it.
        const auto* nul = std::find(first, end, uint8_t{0});
        value.assign(first, nul);
        break;
      }
      case detail::TextEncoding::Utf16: {
        std::wstring units;
        // Takes two bytes per unit and drops an odd byte at the end; big-endian 00 41 gives unit
        // 0x0041. A zero unit ends the text.
        for (const auto* unit = first; end - unit >= 2; unit += 2) {
          const auto code = static_cast<uint16_t>(coding.big_endian ? (unit[0] << 8) | unit[1]
                                                                    : (unit[1] << 8) | unit[0]);
          if (code == 0) {
            break;
          }
          units.push_back(static_cast<wchar_t>(code));
        }
        value = Utf16ToUtf8(units);
        break;
      }
      case detail::TextEncoding::None:
        break;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool IChannel::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& value) const {
  // A VLSD channel with a record id gets its value as a record of its own, so the whole record
  // passed in is the value, whatever the offset or size.
  if (static_cast<ChannelType>(Type()) == ChannelType::Vlsd && VlsdRecordId() != 0) {
    value = record;
    return true;
  }
  // Checked before the array is sized: the byte count comes from the file.
  if (!BytesInside(ByteOffset(), DataBytes(), record.size())) {
    return false;
  }
  const auto first = record.begin() + ByteOffset();
  // DataBytes was checked against the record above, so this copy stays inside it.
  value.assign(first, first + static_cast<std::ptrdiff_t>(DataBytes()));
  return true;
}

template <>
bool IChannel::GetChannelValue(const std::vector<uint8_t>& record, std::string& value,
                               uint64_t array_index) const {
  // Numbers and CANopen stamps come from one decode; texts and byte arrays are read again by their
  // own readers, which set read themselves.
  const detail::DecodedValue decoded =
      DecodeValue(detail::CodingOf(DataType()), record, array_index);
  bool read = decoded.read;
  switch (decoded.kind) {
    case detail::ValueKind::Unsigned:
      if (read) {
        // When a read fails, value is left as the caller passed it.
        value = std::to_string(decoded.Unsigned());
      }
      break;
    case detail::ValueKind::Signed:
      if (read) {
        value = std::to_string(decoded.Signed());
      }
      break;
    case detail::ValueKind::Float:
      if (read) {
        value = FloatText(decoded.Float(), IsDecimalUsed(), Decimals());
      }
      break;
    case detail::ValueKind::Text:
      read = GetTextValue(record, value);
      break;
    case detail::ValueKind::Bytes: {
      std::vector<uint8_t> bytes;
      read = GetByteArrayValue(record, bytes);
      if (read) {
        value = detail::ByteArrayToHexString(bytes);
      }
      break;
    }
    case detail::ValueKind::CanOpenDate:
    case detail::ValueKind::CanOpenTime:
      if (read) {
        // A CANopen date or time is shown as local time with milliseconds.
        value = NsToLocalTimeText(decoded.Unsigned());
      }
      break;
    case detail::ValueKind::Unknown:
      return false;
  }
  // A value read from the record still fails when its invalid bit is set.
  return read && GetValid(record, array_index);
}

template <>
bool IChannel::GetChannelValue(const std::vector<uint8_t>& record, std::vector<uint8_t>& value,
                               uint64_t array_index) const {
  const detail::ValueCoding coding = detail::CodingOf(DataType());
  bool read = false;
  switch (coding.kind) {
    case detail::ValueKind::Bytes:
      read = GetByteArrayValue(record, value);
      break;
    case detail::ValueKind::Text: {
      std::string text;
      read = GetTextValue(record, text);
      // A text's UTF-8 bytes, without a terminating NUL.
      value.assign(text.begin(), text.end());
      break;
    }
    case detail::ValueKind::Unknown:
      return false;
    default: {
      // A number becomes one byte: its low 8 bits, a float's after conversion
      // to an unsigned integer.
      const detail::DecodedValue decoded = DecodeValue(coding, record, array_index);
      read = decoded.read;
      if (read) {
        const uint64_t number = decoded.kind == detail::ValueKind::Float
                                    ? detail::ToOutput<uint64_t>(decoded.Float())
                                    : decoded.Unsigned();
        // An unsigned 0x1234 becomes the single byte 0x34.
        value.assign(1, static_cast<uint8_t>(number & 0xFF));
      }
      break;
    }
  }
  return read && GetValid(record, array_index);
}

// Writing values into the sample buffer.

// The setters' attributes are read once per value and handed down: each is a
// virtual call, and every value written goes through here.
bool IChannel::ElementByteOffset(uint64_t array_index, uint64_t nof_bytes, size_t buffer_size,
                                 uint64_t& offset) const {
  // The largest index is refused so that array_index + 1 below cannot wrap to 0.
  if (array_index == std::numeric_limits<uint64_t>::max()) {
    return false;
  }
  // Keeps (array_index + 1) * nof_bytes inside uint64.
  if (nof_bytes != 0 && array_index + 1 > std::numeric_limits<uint64_t>::max() / nof_bytes) {
    return false;
  }
  const uint64_t first = ByteOffset();
  // The whole element must fit: ByteOffset 4, 2-byte elements, index 3 and a 12-byte buffer need
  // bytes 4 .. 11, which fit, and give offset 10.
  if (!BytesInside(first, (array_index + 1) * nof_bytes, buffer_size)) {
    return false;
  }
  offset = first + array_index * nof_bytes;
  return true;
}

uint8_t* IChannel::ElementForWrite(const char* function, uint64_t nof_bytes, bool valid,
                                   uint64_t array_index) {
  auto& buffer = SampleBuffer();
  // An unsized buffer is only logged: the valid flag is left alone.
  if (buffer.empty()) {
    LogUnsizedBuffer(function);
    return nullptr;
  }
  uint64_t offset = 0;
  if (!ElementByteOffset(array_index, nof_bytes, buffer.size(), offset)) {
    // An element outside the buffer is marked invalid and nothing is written.
    SetValid(false, array_index);
    return nullptr;
  }
  // The caller's flag is set before any byte is stored; callers that then refuse the width set it
  // false again.
  SetValid(valid, array_index);
  return buffer.data() + offset;
}

void IChannel::StoreInteger(const char* function, uint64_t value, bool big_endian, bool valid,
                            uint64_t array_index) {
  const uint64_t nof_bytes = DataBytes();
  uint8_t* field = ElementForWrite(function, nof_bytes, valid, array_index);
  if (field == nullptr) {
    return;
  }
  // Widths such as 3 bytes, or bit fields narrower than a byte, are refused after the flag was
  // set, so it is overridden to invalid.
  if (nof_bytes != 1 && nof_bytes != 2 && nof_bytes != 4 && nof_bytes != 8) {
    SetValid(false, array_index);
    return;
  }
  StoreBytes(value, nof_bytes, big_endian, field);
}

void IChannel::StoreFloat(const char* function, double value, bool big_endian, bool valid,
                          uint64_t array_index) {
  const uint64_t nof_bytes = DataBytes();
  uint8_t* field = ElementForWrite(function, nof_bytes, valid, array_index);
  if (field == nullptr) {
    return;
  }
  switch (nof_bytes) {
    case 4:
      // A 4-byte field gets the value narrowed through ToFloat; an 8-byte field takes the double's
      // bits as they are.
      StoreBytes(std::bit_cast<uint32_t>(ToFloat(value)), 4, big_endian, field);
      break;
    case 8:
      StoreBytes(std::bit_cast<uint64_t>(value), 8, big_endian, field);
      break;
    default:
      SetValid(false, array_index);
      break;
  }
}

void IChannel::SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index) {
  StoreInteger(__func__, value, false, valid, array_index);
}

void IChannel::SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index) {
  StoreInteger(__func__, value, true, valid, array_index);
}

void IChannel::SetSignedValueLe(int64_t value, bool valid, uint64_t array_index) {
  // A signed value keeps its two's-complement bits, and only the low bytes are stored: -2 in 2
  // bytes is FF FE.
  StoreInteger(__func__, static_cast<uint64_t>(value), false, valid, array_index);
}

void IChannel::SetSignedValueBe(int64_t value, bool valid, uint64_t array_index) {
  StoreInteger(__func__, static_cast<uint64_t>(value), true, valid, array_index);
}

void IChannel::SetFloatValueLe(double value, bool valid, uint64_t array_index) {
  StoreFloat(__func__, value, false, valid, array_index);
}

void IChannel::SetFloatValueBe(double value, bool valid, uint64_t array_index) {
  StoreFloat(__func__, value, true, valid, array_index);
}

void IChannel::SetTextValue(const std::string& value, bool valid) {
  // Text is always element 0, whatever the array; the flag is set first and turned false if the
  // field does not fit.
  SetValid(valid, 0);
  const uint64_t width = BitCount() / 8;
  auto& buffer = SampleBuffer();
  // BitCount below 8 also rules out a zero width, so width - 1 below cannot wrap.
  if (BitCount() < 8 || !BytesInside(ByteOffset(), width, buffer.size())) {
    SetValid(false, 0);
    return;
  }
  uint8_t* field = buffer.data() + ByteOffset();
  std::memset(field, 0, width);
  // One byte is kept for the terminating NUL when the text fills the field: width 4 stores "abcd"
  // as "abc\0" and "ab" as "ab\0\0".
  const size_t count = value.size() < width ? value.size() : width - 1;
  std::memcpy(field, value.data(), count);
}

void IChannel::SetByteArrayValue(const std::vector<uint8_t>& value, bool valid) {
  SetValid(valid, 0);
  const uint64_t width = BitCount() / 8;
  auto& buffer = SampleBuffer();
  if (BitCount() < 8 || !BytesInside(ByteOffset(), width, buffer.size())) {
    SetValid(false, 0);
    return;
  }
  uint8_t* field = buffer.data() + ByteOffset();
  std::memset(field, 0, width);
  // An empty array has no bytes to copy from (its data may be null).
  if (!value.empty()) {
    // Longer arrays are cut at the field's width; shorter ones leave the rest zero. No byte is
    // kept for a NUL.
    std::memcpy(field, value.data(), std::min<uint64_t>(value.size(), width));
  }
}

template <>
void IChannel::SetChannelValue(const std::string& value, bool valid, uint64_t array_index) {
  const detail::ValueCoding coding = detail::CodingOf(DataType());
  switch (coding.kind) {
    case detail::ValueKind::Unsigned:
      if (coding.big_endian) {
        // std::stoull, std::stoll and std::stod throw std::invalid_argument or std::out_of_range
        // on text they cannot read, and nothing here catches that.
        SetUnsignedValueBe(std::stoull(value), valid, array_index);
      } else {
        SetUnsignedValueLe(std::stoull(value), valid, array_index);
      }
      break;
    case detail::ValueKind::Signed:
      if (coding.big_endian) {
        SetSignedValueBe(std::stoll(value), valid, array_index);
      } else {
        SetSignedValueLe(std::stoll(value), valid, array_index);
      }
      break;
    case detail::ValueKind::Float:
      if (coding.big_endian) {
        SetFloatValueBe(std::stod(value), valid, array_index);
      } else {
        SetFloatValueLe(std::stod(value), valid, array_index);
      }
      break;
    case detail::ValueKind::Text:
      SetTextValue(value, valid);
      break;
    case detail::ValueKind::Bytes:
      // The text is turned into bytes by TextToByteArray before being stored as element 0.
      SetByteArrayValue(TextToByteArray(value), valid);
      break;
    case detail::ValueKind::CanOpenDate:
    case detail::ValueKind::CanOpenTime:
    case detail::ValueKind::Unknown:
      // A CANopen stamp cannot be set from text; the element is marked invalid.
      SetValid(false, array_index);
      break;
  }
}

template <>
void IChannel::SetChannelValue(const std::vector<uint8_t>& value, bool valid,
                               uint64_t array_index) {
  // Text and byte fields take the bytes as they stand, cut or zero-padded to the field's width.
  switch (detail::CodingOf(DataType()).kind) {
    case detail::ValueKind::Text:
    case detail::ValueKind::Bytes:
      SetByteArrayValue(value, valid);
      return;
    case detail::ValueKind::CanOpenDate:
    case detail::ValueKind::CanOpenTime:
      // Taken as the date or time already coded, in the field's own width.
      if (value.size() == DataBytes()) {
        SetByteArrayValue(value, valid);
        return;
      }
      break;
    case detail::ValueKind::Unsigned:
    case detail::ValueKind::Signed:
    case detail::ValueKind::Float:
    case detail::ValueKind::Unknown:
      break;
  }
  // Numbers are refused, as is a CANopen value of the wrong length; the element is marked invalid.
  SetValid(false, array_index);
}

void IChannel::SetTimestamp(double seconds, std::vector<uint8_t>& record) const {
  // The stamp is worked out again from the channel's attributes on each call.
  detail::MasterStamp::Of(*this).Store(seconds, record.data(), record.size());
}

// Works out how seconds become the master field: with no conversion or a 1:1 one, the raw field is
// the time; a linear conversion with a nonzero factor is inverted first. Any other conversion, or
// a zero factor, returns before StampOfField fills in the field, and StoreValue writes nothing for
// it.
detail::MasterStamp detail::MasterStamp::Of(const IChannel& channel) {
  MasterStamp stamp;
  if (const IChannelConversion* conversion = channel.ChannelConversion(); conversion != nullptr) {
    // A 1:1 conversion is what holds an MDF 3 channel's unit, and a common way
    // to give any master channel one: its raw value is the time itself.
    const auto type = static_cast<ConversionType>(conversion->Type());
    if (type == ConversionType::NoConversion) {
      return StampOfField(channel, stamp);
    }
    if (type != ConversionType::Linear) {
      return stamp;
    }
    stamp.factor = conversion->Parameter(1);
    if (stamp.factor == 0.0) {
      return stamp;
    }
    stamp.offset = conversion->Parameter(0);
    stamp.linear = true;
  }
  return StampOfField(channel, stamp);
}

detail::MasterStamp detail::MasterStamp::StampOfField(const IChannel& channel, MasterStamp stamp) {
  // A 32-bit field gives width 4; widths other than 1, 2, 4 or 8 bytes leave the field unset.
  const uint64_t width = channel.BitCount() / 8;
  if (width != 1 && width != 2 && width != 4 && width != 8) {
    return stamp;
  }
  const ValueCoding coding = CodingOf(channel.DataType());
  switch (coding.kind) {
    case ValueKind::Unsigned:
      stamp.kind = Kind::Unsigned;
      break;
    case ValueKind::Signed:
      stamp.kind = Kind::Signed;
      break;
    case ValueKind::Float:
      // A float field takes only 4 or 8 bytes; a 2-byte float keeps no kind, and StoreValue skips
      // it.
      if (width == 4) {
        stamp.kind = Kind::Float4;
      } else if (width == 8) {
        stamp.kind = Kind::Float8;
      }
      break;
    default:
      break;
  }
  stamp.width = static_cast<uint8_t>(width);
  stamp.big_endian = coding.big_endian;
  stamp.byte_offset = channel.ByteOffset();
  return stamp;
}

void detail::MasterStamp::Values(double* seconds, size_t count) const {
  // Non-linear stamps leave the seconds as they are.
  if (!linear) {
    return;
  }
  const double shift = offset;
  const double scale = factor;
  for (size_t index = 0; index < count; ++index) {
    // Inverts physical = offset + factor * raw: with offset 0 and factor 0.001, 2.5 s becomes
    // 2500.
    seconds[index] = (seconds[index] - shift) / scale;
  }
}

void detail::MasterStamp::StoreValue(double value, uint8_t* record, size_t record_size) const {
  // Nothing is written for a field without a kind or one that does not fit in the record.
  if (kind == Kind::None || !BytesInside(byte_offset, width, record_size)) {
    return;
  }
  uint64_t bits = 0;
  switch (kind) {
    case Kind::Unsigned:
      // The nearest tick: a time of whole ticks whose division comes out a hair below the
      // integer (0.03 s / 1e-9 is 29999999.999999996) is still that tick.
      bits = UnsignedTick(value, width);
      break;
    case Kind::Signed:
      bits = static_cast<uint64_t>(SignedTick(value, width));
      break;
    case Kind::Float4:
      bits = std::bit_cast<uint32_t>(ToFloat(value));
      break;
    case Kind::Float8:
      bits = std::bit_cast<uint64_t>(value);
      break;
    default:
      return;
  }
  // An unsigned 4-byte little-endian field stores 2500 as C4 09 00 00.
  uint8_t* field = record + byte_offset;
  // Every sample is stamped: the host's own byte order is one copy of a known width.
  if (!big_endian && std::endian::native == std::endian::little) {
    switch (width) {
      case 1:
        field[0] = static_cast<uint8_t>(bits);
        return;
      case 2:
        std::memcpy(field, &bits, 2);
        return;
      case 4:
        std::memcpy(field, &bits, 4);
        return;
      default:
        std::memcpy(field, &bits, 8);
        return;
    }
  }
  // A big-endian field, or any field on a big-endian host, is written byte by byte.
  StoreBytes(bits, width, big_endian, field);
}

}  // namespace mdf
