#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdfhelper.h"

namespace mdf {

namespace detail {

/// The number a text begins with (after leading blanks) as V; 0 when the text does not begin
/// with one, and V's largest or smallest value for a number beyond V's range. Integers are read
/// as decimal numbers, also into 8-bit types, which a stream would read as one character.
template <typename V>
V TextToNumber(const std::string& text) {
  static_assert(std::is_arithmetic_v<V>, "numbers only");
  std::istringstream input(text);
  input.imbue(std::locale::classic());
  if constexpr (std::is_floating_point_v<V>) {
    double number = 0.0;
    input >> number;
    return static_cast<V>(std::clamp(number, static_cast<double>(std::numeric_limits<V>::lowest()),
                                     static_cast<double>(std::numeric_limits<V>::max())));
  } else if constexpr (std::is_signed_v<V>) {
    long long number = 0;  // NOLINT(google-runtime-int): the stream's own type
    input >> number;
    return static_cast<V>(std::clamp<long long>(number, std::numeric_limits<V>::min(),  // NOLINT
                                                std::numeric_limits<V>::max()));
  } else {
    unsigned long long number = 0;  // NOLINT(google-runtime-int)
    input >> number;
    return static_cast<V>(
        std::min<unsigned long long>(number, std::numeric_limits<V>::max()));  // NOLINT
  }
}

}  // namespace detail

class IAttachment;
class IChannelArray;
class IChannelGroup;
class IMetaData;
class ISourceInformation;

/// What a channel is in its group; the MDF 4 channel block stores the number.
enum class ChannelType : uint8_t {
  Fixed = 0,
  Vlsd = 1,
  Master = 2,
  VirtualMaster = 3,
  Synchronization = 4,
  Mlsd = 5,
  VirtualData = 6,
};

/// The quantity of a master or synchronisation channel.
enum class SyncType : uint8_t {
  None = 0,
  Time = 1,
  Angle = 2,
  Distance = 3,
  Index = 4,
};

/// How a channel's value is coded in the record.
enum class ChannelDataType : uint8_t {
  UnsignedIntegerLe = 0,
  UnsignedIntegerBe = 1,
  SignedIntegerLe = 2,
  SignedIntegerBe = 3,
  FloatLe = 4,
  FloatBe = 5,
  StringAscii = 6,
  StringUtf8 = 7,
  StringUtf16Le = 8,
  StringUtf16Be = 9,
  ByteArray = 10,
  MimeSample = 11,
  MimeStream = 12,
  CanOpenDate = 13,
  CanOpenTime = 14,
};

/// Flag bits of a channel.
enum class ChannelFlag : uint32_t {
  AllInvalid = 0x0001,
  InvalidBitValid = 0x0002,
  DecimalsValid = 0x0004,
  RangeValid = 0x0008,
  LimitValid = 0x0010,
  ExtendedLimitValid = 0x0020,
  Discrete = 0x0040,
  Calibration = 0x0080,
  Calculated = 0x0100,
  Virtual = 0x0200,
  BusEvent = 0x0400,
  Monotonous = 0x0800,
  DefaultX = 0x1000,
  SignalEvent = 0x2000,
  Vlsd = 0x4000,
};

/// Listing texts; "Unknown" for values outside the tables.
std::string ChannelTypeToString(ChannelType type);
std::string SyncTypeToString(SyncType type);
std::string ChannelDataTypeToString(ChannelDataType type);
/// The listing name of one flag bit ("All Invalid", "Invalid", ...); empty for
/// a value that is not exactly one known bit.
std::string ChannelFlagToString(ChannelFlag flag);

namespace detail {

/// The kinds of value the channel data types store.
enum class ValueKind : uint8_t {
  Unknown,  ///< A number the data types do not define.
  Unsigned,
  Signed,
  Float,
  Text,
  Bytes,  ///< Byte arrays, MIME samples and MIME streams.
  CanOpenDate,
  CanOpenTime,
};

/// How the characters of a text data type are encoded.
enum class TextEncoding : uint8_t { None, Latin1, Utf8, Utf16 };

/// What a channel data type stores: the kind of value, the byte order of its
/// numbers or UTF-16 units, and the encoding of its texts.
struct ValueCoding {
  ValueKind kind = ValueKind::Unknown;
  bool big_endian = false;
  TextEncoding text = TextEncoding::None;
};

/// The coding of a `ChannelDataType` value, Unknown for any other number: the
/// one place where the data types are told apart; the value coders work from
/// its result. Always inlined, so that a coder's switch on the kind folds into
/// this switch on the data type.
[[nodiscard, gnu::always_inline]] constexpr ValueCoding CodingOf(uint8_t data_type) {
  switch (static_cast<ChannelDataType>(data_type)) {
    case ChannelDataType::UnsignedIntegerLe:
      return {ValueKind::Unsigned, false};
    case ChannelDataType::UnsignedIntegerBe:
      return {ValueKind::Unsigned, true};
    case ChannelDataType::SignedIntegerLe:
      return {ValueKind::Signed, false};
    case ChannelDataType::SignedIntegerBe:
      return {ValueKind::Signed, true};
    case ChannelDataType::FloatLe:
      return {ValueKind::Float, false};
    case ChannelDataType::FloatBe:
      return {ValueKind::Float, true};
    case ChannelDataType::StringAscii:
      return {ValueKind::Text, false, TextEncoding::Latin1};
    case ChannelDataType::StringUtf8:
      return {ValueKind::Text, false, TextEncoding::Utf8};
    case ChannelDataType::StringUtf16Le:
      return {ValueKind::Text, false, TextEncoding::Utf16};
    case ChannelDataType::StringUtf16Be:
      return {ValueKind::Text, true, TextEncoding::Utf16};
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return {ValueKind::Bytes};
    case ChannelDataType::CanOpenDate:
      return {ValueKind::CanOpenDate};
    case ChannelDataType::CanOpenTime:
      return {ValueKind::CanOpenTime};
  }
  return {};
}

/// One value read from a record, tagged with its kind. A number is held as its
/// 64 bits (CANopen dates and times as nanoseconds since 1970); a text or byte
/// array is only named, for its getter may have to fetch it from elsewhere (a
/// channel's signal data).
struct DecodedValue {
  ValueKind kind = ValueKind::Unknown;
  bool read = false;  ///< Whether the number was read; texts and byte arrays are not read here.
  uint64_t bits = 0;

  [[nodiscard]] uint64_t Unsigned() const { return bits; }
  [[nodiscard]] int64_t Signed() const { return static_cast<int64_t>(bits); }
  [[nodiscard]] double Float() const { return std::bit_cast<double>(bits); }
};

}  // namespace detail

/// One channel of a channel group: its attributes, and the coding of its
/// values into the group's sample buffer and out of a record.
///
/// A record is the bytes of one record of the group without its record id:
/// data bytes, then invalidation bytes. Byte offsets and bit positions count
/// from its first byte. The getters never read outside the record they are
/// given: a value whose bits or bytes do not lie inside it is invalid (false).
class IChannel : public IBlock {
 public:
  ~IChannel() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;
  virtual void DisplayName(const std::string& name) = 0;
  [[nodiscard]] virtual std::string DisplayName() const = 0;
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;
  virtual void Unit(const std::string& unit) = 0;
  [[nodiscard]] virtual std::string Unit() const = 0;
  /// `ChannelFlag` bits.
  virtual void Flags(uint32_t flags);
  [[nodiscard]] virtual uint32_t Flags() const;
  [[nodiscard]] virtual bool IsUnitValid() const = 0;
  /// `ChannelType` value.
  virtual void Type(uint8_t type) = 0;
  [[nodiscard]] virtual uint8_t Type() const = 0;
  /// `SyncType` value.
  virtual void Sync(uint8_t type);
  [[nodiscard]] virtual uint8_t Sync() const;
  /// `ChannelDataType` value.
  virtual void DataType(uint8_t type) = 0;
  [[nodiscard]] virtual uint8_t DataType() const = 0;
  virtual void DataBytes(uint64_t nof_bytes) = 0;
  [[nodiscard]] virtual uint64_t DataBytes() const = 0;
  virtual void Decimals(uint8_t precision);
  [[nodiscard]] virtual uint8_t Decimals() const = 0;
  [[nodiscard]] virtual bool IsDecimalUsed() const = 0;
  virtual void Range(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Range() const;
  virtual void Limit(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Limit() const;
  virtual void ExtLimit(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> ExtLimit() const;
  virtual void SamplingRate(double sampling_rate) = 0;
  [[nodiscard]] virtual double SamplingRate() const = 0;
  /// The source, for reading: other channels and the channel group may share
  /// it. CreateSourceInformation gives the channel one of its own to change.
  [[nodiscard]] virtual const ISourceInformation* SourceInformation() const;
  /// The channel's own source to change: made when there is none, copied
  /// first when others share it, so that a change reaches no other owner.
  virtual ISourceInformation* CreateSourceInformation();
  [[nodiscard]] virtual IChannelArray* ChannelArray() const;
  virtual IChannelArray* CreateChannelArray();
  /// The conversion, for reading: other channels may share it.
  [[nodiscard]] virtual const IChannelConversion* ChannelConversion() const = 0;
  /// The channel's own conversion to change: made when there is none, copied
  /// first when others share it, so that a change reaches no other owner.
  virtual IChannelConversion* CreateChannelConversion() = 0;
  virtual IChannel* CreateChannelComposition() = 0;
  /// The composition channel of that name, made when there is none.
  virtual IChannel* CreateChannelComposition(const std::string& name);
  [[nodiscard]] virtual std::vector<IChannel*> ChannelCompositions() = 0;
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;
  virtual void AddAttachmentReference(const IAttachment* attachment);
  [[nodiscard]] virtual std::vector<const IAttachment*> AttachmentList() const;
  /// The text at `ByteOffset()` by the text data types; empty for others.
  virtual bool GetTextValue(const std::vector<uint8_t>& record, std::string& value) const;
  virtual void BitCount(uint32_t bits) = 0;
  [[nodiscard]] virtual uint32_t BitCount() const = 0;
  /// 0 to 7 within the first byte.
  virtual void BitOffset(uint16_t bits) = 0;
  [[nodiscard]] virtual uint16_t BitOffset() const = 0;
  virtual void ByteOffset(uint32_t bytes) = 0;
  [[nodiscard]] virtual uint32_t ByteOffset() const = 0;
  [[nodiscard]] virtual const IChannelGroup* ChannelGroup() const = 0;
  /// `DataBytes()` bytes at `ByteOffset()`; a Vlsd channel of a separate
  /// variable-length group takes the whole record.
  virtual bool GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& value) const;
  /// The group's one-record buffer that the setters write into.
  [[nodiscard]] virtual std::vector<uint8_t>& SampleBuffer() const = 0;
  virtual void SetValid(bool valid, uint64_t array_index);
  [[nodiscard]] virtual bool GetValid(const std::vector<uint8_t>& record,
                                      uint64_t array_index) const;
  /// Copies the text into the field, always leaving at least one 0x00 byte.
  virtual void SetTextValue(const std::string& value, bool valid);
  /// Copies the bytes into the field, cut or 0x00-filled to its width.
  virtual void SetByteArrayValue(const std::vector<uint8_t>& value, bool valid);

  void VlsdRecordId(uint64_t record_id) { vlsd_record_id_ = record_id; }
  [[nodiscard]] uint64_t VlsdRecordId() const { return vlsd_record_id_; }
  /// When true the writers compute this master channel's value from the
  /// sample time.
  void CalculateMaster(bool calculate) { calculate_master_ = calculate; }
  [[nodiscard]] bool CalculateMaster() const { return calculate_master_; }
  /// Values of this channel in one record (1 without a channel array).
  void ArraySize(uint64_t size) { array_size_ = size; }
  [[nodiscard]] uint64_t ArraySize() const { return array_size_; }

  bool GetUnsignedValue(const std::vector<uint8_t>& record, uint64_t& value,
                        uint64_t array_index = 0) const;
  bool GetSignedValue(const std::vector<uint8_t>& record, int64_t& value,
                      uint64_t array_index = 0) const;
  /// 16 (half), 32 or 64 bits.
  bool GetFloatValue(const std::vector<uint8_t>& record, double& value,
                     uint64_t array_index = 0) const;
  /// The 7-byte CANopen date at `ByteOffset()` in nanoseconds since 1970.
  bool GetCanOpenDate(const std::vector<uint8_t>& record, uint64_t& ns) const;
  /// The 6-byte CANopen time at `ByteOffset()` in nanoseconds since 1970.
  bool GetCanOpenTime(const std::vector<uint8_t>& record, uint64_t& ns) const;

  /// Decodes element array_index by data type; true when it was read and its
  /// valid bit is set.
  template <typename T>
  bool GetChannelValue(const std::vector<uint8_t>& record, T& value,
                       uint64_t array_index = 0) const;

  void SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index);
  void SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index);
  void SetSignedValueLe(int64_t value, bool valid, uint64_t array_index);
  void SetSignedValueBe(int64_t value, bool valid, uint64_t array_index);
  void SetFloatValueLe(double value, bool valid, uint64_t array_index);
  void SetFloatValueBe(double value, bool valid, uint64_t array_index);

  /// Encodes a value by data type into the sample buffer.
  template <typename T>
  void SetChannelValue(const T& value, bool valid = true, uint64_t array_index = 0);

  /// Stores a master channel's time into a record, through the inverse of a
  /// linear conversion when the channel has a conversion; an integer field
  /// takes the nearest tick, held at the limits of its range.
  void SetTimestamp(double seconds, std::vector<uint8_t>& record) const;

  /// The group's record id; 0 without a group.
  [[nodiscard]] uint64_t RecordId() const;

 protected:
  uint64_t vlsd_record_id_ = 0;
  bool calculate_master_ = true;
  uint64_t array_size_ = 1;

 private:
  /// Reads element array_index by the coding of the channel's data type into a
  /// tagged value: the number of a numeric or CANopen type (0 when it cannot be
  /// read), only the kind for texts and byte arrays.
  [[nodiscard]] detail::DecodedValue DecodeValue(const detail::ValueCoding& coding,
                                                 const std::vector<uint8_t>& record,
                                                 uint64_t array_index) const;
  bool ReadUnsigned(const std::vector<uint8_t>& record, uint64_t array_index, bool big_endian,
                    uint64_t& value) const;
  bool ReadSigned(const std::vector<uint8_t>& record, uint64_t array_index, bool big_endian,
                  int64_t& value) const;
  bool ReadFloat(const std::vector<uint8_t>& record, uint64_t array_index, bool big_endian,
                 double& value) const;
  /// Bit position of an element of bit_count (BitCount()) bits; false when it
  /// does not fit in 64 bits.
  bool ElementBitPosition(uint64_t array_index, uint64_t bit_count, uint64_t& position) const;
  /// The byte offset of an element of nof_bytes (DataBytes()) bytes that lies
  /// wholly in a sample buffer of buffer_size bytes; false when it does not.
  bool ElementByteOffset(uint64_t array_index, uint64_t nof_bytes, size_t buffer_size,
                         uint64_t& offset) const;
  /// The element's first byte in the sample buffer after the valid bit is
  /// set; null (valid bit cleared, or an unsized buffer logged) when the
  /// element of nof_bytes (DataBytes()) bytes does not fit.
  uint8_t* ElementForWrite(const char* function, uint64_t nof_bytes, bool valid,
                           uint64_t array_index);
  void StoreInteger(const char* function, uint64_t value, bool big_endian, bool valid,
                    uint64_t array_index);
  void StoreFloat(const char* function, double value, bool big_endian, bool valid,
                  uint64_t array_index);
};

// Inlined into every getter, also where the getter is itself inlined into a
// caller (the observers): every value read goes through here, and the getter's
// switch on the kind then folds into this one.
[[gnu::always_inline]] inline detail::DecodedValue IChannel::DecodeValue(
    const detail::ValueCoding& coding, const std::vector<uint8_t>& record,
    uint64_t array_index) const {
  // The readers fill locals, not the result, so that the result stays out of
  // memory and the caller's switch on its kind can fold into this one.
  bool read = false;
  uint64_t bits = 0;
  switch (coding.kind) {
    case detail::ValueKind::Unsigned:
      // As GetUnsignedValue: a VLSD channel's field is a little-endian offset.
      read = ReadUnsigned(record, array_index,
                          coding.big_endian && Type() != static_cast<uint8_t>(ChannelType::Vlsd),
                          bits);
      break;
    case detail::ValueKind::Signed: {
      int64_t number = 0;
      read = ReadSigned(record, array_index, coding.big_endian, number);
      bits = static_cast<uint64_t>(number);
      break;
    }
    case detail::ValueKind::Float: {
      double number = 0.0;
      read = ReadFloat(record, array_index, coding.big_endian, number);
      bits = std::bit_cast<uint64_t>(number);
      break;
    }
    case detail::ValueKind::CanOpenDate:
      read = GetCanOpenDate(record, bits);
      break;
    case detail::ValueKind::CanOpenTime:
      read = GetCanOpenTime(record, bits);
      break;
    case detail::ValueKind::Text:
    case detail::ValueKind::Bytes:
    case detail::ValueKind::Unknown:
      break;
  }
  return {coding.kind, read, bits};
}

template <typename T>
bool IChannel::GetChannelValue(const std::vector<uint8_t>& record, T& value,
                               uint64_t array_index) const {
  static_assert(std::is_arithmetic_v<T>, "numbers; texts and byte arrays have their own forms");
  const detail::DecodedValue decoded =
      DecodeValue(detail::CodingOf(DataType()), record, array_index);
  bool read = decoded.read;
  switch (decoded.kind) {
    case detail::ValueKind::Unsigned:
    case detail::ValueKind::CanOpenDate:
    case detail::ValueKind::CanOpenTime:
      value = static_cast<T>(decoded.Unsigned());
      break;
    case detail::ValueKind::Signed:
      value = static_cast<T>(decoded.Signed());
      break;
    case detail::ValueKind::Float:
      value = detail::ToOutput<T>(decoded.Float());
      break;
    case detail::ValueKind::Text: {
      std::string text;
      read = GetTextValue(record, text);
      value = detail::TextToNumber<T>(text);
      break;
    }
    case detail::ValueKind::Bytes: {
      std::vector<uint8_t> bytes;
      read = GetByteArrayValue(record, bytes);
      value = bytes.empty() ? T{} : static_cast<T>(bytes.front());
      break;
    }
    case detail::ValueKind::Unknown:
      return false;
  }
  return read && GetValid(record, array_index);
}

template <>
bool IChannel::GetChannelValue(const std::vector<uint8_t>& record, std::string& value,
                               uint64_t array_index) const;
template <>
bool IChannel::GetChannelValue(const std::vector<uint8_t>& record, std::vector<uint8_t>& value,
                               uint64_t array_index) const;

template <typename T>
void IChannel::SetChannelValue(const T& value, bool valid, uint64_t array_index) {
  static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "numbers and enumerations");
  if constexpr (std::is_enum_v<T>) {
    SetChannelValue(static_cast<std::underlying_type_t<T>>(value), valid, array_index);
  } else {
    const detail::ValueCoding coding = detail::CodingOf(DataType());
    switch (coding.kind) {
      case detail::ValueKind::Unsigned:
        if (coding.big_endian) {
          SetUnsignedValueBe(detail::ToOutput<uint64_t>(value), valid, array_index);
        } else {
          SetUnsignedValueLe(detail::ToOutput<uint64_t>(value), valid, array_index);
        }
        break;
      case detail::ValueKind::Signed:
        if (coding.big_endian) {
          SetSignedValueBe(detail::ToOutput<int64_t>(value), valid, array_index);
        } else {
          SetSignedValueLe(detail::ToOutput<int64_t>(value), valid, array_index);
        }
        break;
      case detail::ValueKind::Float:
        if (coding.big_endian) {
          SetFloatValueBe(static_cast<double>(value), valid, array_index);
        } else {
          SetFloatValueLe(static_cast<double>(value), valid, array_index);
        }
        break;
      case detail::ValueKind::Text:
        SetTextValue(std::to_string(value), valid);
        break;
      case detail::ValueKind::Bytes:
        break;
      case detail::ValueKind::CanOpenDate:
      case detail::ValueKind::CanOpenTime:
        // Only nanoseconds since 1970 are a date or time, in the field's own width.
        if constexpr (std::is_same_v<T, uint64_t>) {
          const bool date = coding.kind == detail::ValueKind::CanOpenDate;
          if (DataBytes() == (date ? 7U : 6U)) {
            SetByteArrayValue(date ? NsToCanOpenDate(value) : NsToCanOpenTime(value), valid);
            break;
          }
        }
        SetValid(false, array_index);
        break;
      case detail::ValueKind::Unknown:
        SetValid(false, array_index);
        break;
    }
  }
}

template <>
void IChannel::SetChannelValue(const std::string& value, bool valid, uint64_t array_index);
template <>
void IChannel::SetChannelValue(const std::vector<uint8_t>& value, bool valid, uint64_t array_index);

}  // namespace mdf
