#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mdf/samplerecord.h"

namespace mdf {

/// The kinds of frame a CAN message is written as; each has its own channel
/// group in the bus-logging layout.
enum class CanFrameType : int {
  DataFrame = 0,
  RemoteFrame = 1,
  ErrorFrame = 2,
  OverloadFrame = 3,
};

/// One CAN or CAN FD frame as a bus logger sees it, and its record in the
/// writer's bus-logging layout. A new message is all zero with no payload.
class CanMessage {
 public:
  /// Stored unchanged, except that an id above 2047 marks the extended id.
  void MessageId(uint32_t id);
  /// The whole id, the extended-id bit 31 included.
  [[nodiscard]] uint32_t MessageId() const { return message_id_; }
  /// The CAN identifier without the extended-id bit.
  [[nodiscard]] uint32_t CanId() const { return message_id_ & ~kExtendedBit; }
  void ExtendedId(bool extended);
  [[nodiscard]] bool ExtendedId() const { return (message_id_ & kExtendedBit) != 0; }

  /// The low four bits become the DLC; the payload is resized to its length
  /// (new bytes 0).
  void Dlc(uint8_t dlc);
  [[nodiscard]] uint8_t Dlc() const { return dlc_bus_ & 0x0F; }
  /// The DLC of the shortest payload that holds length bytes (8 beyond 64),
  /// then as Dlc.
  void DataLength(size_t length);
  [[nodiscard]] size_t DataLength() const { return DlcToDataLength(Dlc()); }
  /// The payload as the DLC that holds it: bytes of data as far as they
  /// reach, 0xFF behind them; more than 64 bytes keep only the first 8.
  void DataBytes(const std::vector<uint8_t>& data);
  [[nodiscard]] const std::vector<uint8_t>& DataBytes() const { return data_bytes_; }
  /// Bus channel 0 to 15 (the low four bits of channel).
  void BusChannel(uint8_t channel);
  [[nodiscard]] uint8_t BusChannel() const { return dlc_bus_ >> 4; }

  void Dir(bool set) { Flag(kDir, set); }
  [[nodiscard]] bool Dir() const { return (flags_ & kDir) != 0; }
  void Srr(bool set) { Flag(kSrr, set); }
  [[nodiscard]] bool Srr() const { return (flags_ & kSrr) != 0; }
  void Edl(bool set) { Flag(kEdl, set); }
  [[nodiscard]] bool Edl() const { return (flags_ & kEdl) != 0; }
  void Brs(bool set) { Flag(kBrs, set); }
  [[nodiscard]] bool Brs() const { return (flags_ & kBrs) != 0; }
  void Esi(bool set) { Flag(kEsi, set); }
  [[nodiscard]] bool Esi() const { return (flags_ & kEsi) != 0; }
  void WakeUp(bool set) { Flag(kWakeUp, set); }
  [[nodiscard]] bool WakeUp() const { return (flags_ & kWakeUp) != 0; }
  void SingleWire(bool set) { Flag(kSingleWire, set); }
  [[nodiscard]] bool SingleWire() const { return (flags_ & kSingleWire) != 0; }
  void Rtr(bool set) { Flag(kRtr, set); }
  [[nodiscard]] bool Rtr() const { return (flags_ & kRtr) != 0; }

  /// The value put into the record when the payload is stored outside it.
  void VlsdIndex(uint64_t index) { vlsd_index_ = index; }
  [[nodiscard]] uint64_t VlsdIndex() const { return vlsd_index_; }
  /// Error frames: the bit at which the error occurred.
  void BitPosition(uint8_t position) { bit_position_ = position; }
  [[nodiscard]] uint8_t BitPosition() const { return bit_position_; }
  /// Error frames: the kind of error.
  void ErrorType(uint8_t type) { error_type_ = type; }
  [[nodiscard]] uint8_t ErrorType() const { return error_type_; }

  /// Back to a new message.
  void Reset();

  /// Payload bytes of a DLC: 0 to 8, then 12, 16, 20, 24, 32, 48, 64; 0 above 15.
  [[nodiscard]] static size_t DlcToDataLength(uint8_t dlc);
  /// The DLC of the shortest payload that holds length bytes; 8 beyond 64.
  [[nodiscard]] static uint8_t DataLengthToDlc(size_t length);

  /// Writes the message into the record of a frame group (frame_type a
  /// CanFrameType value; any other writes nothing). Bytes 0 to 7, the master
  /// time, are left alone. max_length is the payload field of a record that
  /// holds the payload, at least 8; with save_index the payload goes to the
  /// sample's variable-length bytes and the record holds the VLSD index.
  void ToRaw(int frame_type, SampleRecord& sample, uint64_t max_length, bool save_index) const;

  /// The smallest payload field a record has: a classic frame always fits.
  static constexpr uint64_t kMinPayloadField = 8;

 private:
  static constexpr uint32_t kExtendedBit = 0x80000000U;
  static constexpr uint8_t kDir = 0x01;
  static constexpr uint8_t kSrr = 0x02;
  static constexpr uint8_t kEdl = 0x04;
  static constexpr uint8_t kBrs = 0x08;
  static constexpr uint8_t kEsi = 0x10;
  static constexpr uint8_t kWakeUp = 0x20;
  static constexpr uint8_t kSingleWire = 0x40;
  static constexpr uint8_t kRtr = 0x80;

  void Flag(uint8_t bit, bool set) {
    flags_ = static_cast<uint8_t>(set ? flags_ | bit : flags_ & ~bit);
  }
  /// Id, DLC with bus channel and flags at bytes 8 to 13.
  void WriteHeader(std::vector<uint8_t>& record) const;
  /// The payload at offset, in a field of max_length bytes filled up with 0xFF,
  /// or the VLSD index there with the payload as variable-length bytes.
  void WritePayload(SampleRecord& sample, size_t offset, uint64_t max_length,
                    bool save_index) const;

  uint32_t message_id_ = 0;
  uint8_t dlc_bus_ = 0;  ///< DLC in bits 0 to 3, bus channel in bits 4 to 7.
  uint8_t flags_ = 0;
  uint64_t vlsd_index_ = 0;
  std::vector<uint8_t> data_bytes_;
  uint8_t bit_position_ = 0;
  uint8_t error_type_ = 0;
};

}  // namespace mdf
