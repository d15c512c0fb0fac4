/*
 * Holds one CAN frame's fields and packs them into a sample record. The record layout puts the
 * 32-bit ID at byte 8, the DLC/bus byte at 12 and the flags at 13, followed by the payload or the
 * error fields. dlc_bus_ keeps the DLC in its low nibble and the bus channel in its high nibble.
 * DLC and byte length convert through one 16-entry table. ToRaw sizes the record per frame type.
 * It then either copies the payload into a fixed field padded with 0xFF, or stores an 8-byte index
 * in the record and moves the bytes into the sample's separate buffer.
 */
#include "mdf/canmessage.h"

#include <algorithm>
#include <array>

namespace mdf {

namespace {

// Indexed by DLC, giving the payload byte count; a DLC of 16 or more maps to 0 in DlcToDataLength.
constexpr std::array<uint8_t, 16> kDlcLengths = {0, 1,  2,  3,  4,  5,  6,  7,
                                                 8, 12, 16, 20, 24, 32, 48, 64};

// Record layout of the frame groups, behind the 8-byte master time.
constexpr size_t kIdOffset = 8;
constexpr size_t kDlcOffset = 12;
constexpr size_t kFlagsOffset = 13;
constexpr size_t kDataPayloadOffset = 14;
// Error frames put the bit position where data frames start their payload.
constexpr size_t kBitPositionOffset = 14;
constexpr size_t kErrorTypeOffset = 15;
constexpr size_t kErrorPayloadOffset = 16;
constexpr size_t kRemoteRecordSize = 14;
constexpr size_t kOverloadRecordSize = 9;
constexpr size_t kVlsdIndexSize = 8;

void PutLe(std::vector<uint8_t>& record, size_t offset, uint64_t value, size_t bytes) {
  for (size_t index = 0; index < bytes; ++index) {
    record[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  }
}

}  // namespace

void CanMessage::MessageId(uint32_t id) {
  // An ID above 2047 does not fit in 11 bits, so the extended bit is set automatically; for
  // example, 2048 gets it.
  message_id_ = id > 2047 ? id | kExtendedBit : id;
}

void CanMessage::ExtendedId(bool extended) {
  message_id_ = extended ? message_id_ | kExtendedBit : message_id_ & ~kExtendedBit;
}

void CanMessage::Dlc(uint8_t dlc) {
  // Keeps the bus nibble and replaces the DLC nibble. The payload is resized to the DLC's length,
  // with new bytes set to 0 and excess bytes dropped.
  dlc_bus_ = static_cast<uint8_t>((dlc_bus_ & 0xF0) | (dlc & 0x0F));
  data_bytes_.resize(DlcToDataLength(Dlc()), 0);
}

void CanMessage::DataLength(size_t length) {
  Dlc(DataLengthToDlc(length));
}

// The length is rounded up to a DLC length and the gap is padded with 0xFF. For example, 10 bytes
// give DLC 9 and a 12-byte payload ending in two 0xFF bytes. More than 64 bytes gives DLC 8, so
// only 8 bytes are kept.
void CanMessage::DataBytes(const std::vector<uint8_t>& data) {
  DataLength(data.size());
  const size_t copied = std::min(data_bytes_.size(), data.size());
  std::copy_n(data.begin(), copied, data_bytes_.begin());
  std::fill(data_bytes_.begin() + static_cast<std::ptrdiff_t>(copied), data_bytes_.end(), 0xFF);
}

void CanMessage::BusChannel(uint8_t channel) {
  dlc_bus_ = static_cast<uint8_t>((dlc_bus_ & 0x0F) | ((channel & 0x0F) << 4));
}

void CanMessage::Reset() {
  message_id_ = 0;
  dlc_bus_ = 0;
  flags_ = 0;
  vlsd_index_ = 0;
  data_bytes_.clear();
  bit_position_ = 0;
  error_type_ = 0;
}

size_t CanMessage::DlcToDataLength(uint8_t dlc) {
  return dlc < kDlcLengths.size() ? kDlcLengths[dlc] : 0;
}

uint8_t CanMessage::DataLengthToDlc(size_t length) {
  if (length > kDlcLengths.back()) {
    return 8;
  }
  // lower_bound rounds up to the next table length: length 10 finds 12 at index 9.
  const auto dlc = std::lower_bound(kDlcLengths.begin(), kDlcLengths.end(), length);
  return static_cast<uint8_t>(dlc - kDlcLengths.begin());
}

void CanMessage::WriteHeader(std::vector<uint8_t>& record) const {
  // Little-endian, with the extended bit included in the 4 bytes.
  PutLe(record, kIdOffset, message_id_, 4);
  record[kDlcOffset] = dlc_bus_;
  record[kFlagsOffset] = flags_;
}

void CanMessage::WritePayload(SampleRecord& sample, size_t offset, uint64_t max_length,
                              bool save_index) const {
  std::vector<uint8_t>& record = sample.record_buffer;
  // With an index, the record holds only the 8-byte index, and the whole payload goes to the
  // sample's separate buffer.
  if (save_index) {
    PutLe(record, offset, vlsd_index_, kVlsdIndexSize);
    sample.vlsd_data = true;
    sample.vlsd_buffer.assign(data_bytes_.begin(), data_bytes_.end());
    return;
  }
  // The caller has sized the record to hold the whole field; a longer
  // payload is cut to it.
  const auto field = record.begin() + static_cast<std::ptrdiff_t>(offset);
  const size_t copied = static_cast<size_t>(std::min<uint64_t>(data_bytes_.size(), max_length));
  std::copy_n(data_bytes_.begin(), copied, field);
  std::fill(field + static_cast<std::ptrdiff_t>(copied),
            field + static_cast<std::ptrdiff_t>(max_length), 0xFF);
}

void CanMessage::ToRaw(int frame_type, SampleRecord& sample, uint64_t max_length,
                       bool save_index) const {
  // The payload field is never smaller than kMinPayloadField, whatever the caller passes.
  max_length = std::max(max_length, kMinPayloadField);
  const uint64_t payload_field = save_index ? kVlsdIndexSize : max_length;
  std::vector<uint8_t>& record = sample.record_buffer;
  switch (static_cast<CanFrameType>(frame_type)) {
    case CanFrameType::DataFrame:
      record.resize(kDataPayloadOffset + payload_field, 0);
      WriteHeader(record);
      WritePayload(sample, kDataPayloadOffset, max_length, save_index);
      break;
    case CanFrameType::RemoteFrame:
      // A remote frame carries no payload: the record ends right after the flags byte.
      record.resize(kRemoteRecordSize, 0);
      WriteHeader(record);
      break;
    case CanFrameType::ErrorFrame:
      // A group with channels behind the frame keeps its longer record.
      record.resize(std::max<uint64_t>(record.size(), kErrorPayloadOffset + payload_field), 0);
      WriteHeader(record);
      record[kBitPositionOffset] = bit_position_;
      record[kErrorTypeOffset] = error_type_;
      WritePayload(sample, kErrorPayloadOffset, max_length, save_index);
      break;
    case CanFrameType::OverloadFrame:
      // An overload record is 9 bytes. Its single byte at offset 8 takes the bus nibble and the
      // direction flag, and no ID is written.
      record.resize(kOverloadRecordSize, 0);
      record[kIdOffset] = static_cast<uint8_t>((dlc_bus_ & 0xF0) | (flags_ & kDir));
      break;
    default:
      break;
  }
}

}  // namespace mdf
