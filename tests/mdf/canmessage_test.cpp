// CAN message: the id, DLC, payload and flag accessors, the DLC-to-length
// table both ways, and the records of the four frame types byte for byte.

#include "mdf/canmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "mdf/samplerecord.h"

namespace {

using mdf::CanFrameType;
using mdf::CanMessage;
using mdf::SampleRecord;

// Frame types as the plain int that ToRaw takes.
constexpr int kData = static_cast<int>(CanFrameType::DataFrame);
constexpr int kRemote = static_cast<int>(CanFrameType::RemoteFrame);
constexpr int kError = static_cast<int>(CanFrameType::ErrorFrame);
constexpr int kOverload = static_cast<int>(CanFrameType::OverloadFrame);

// Gives the bytes first, first + 1, and so on, cast to uint8_t; a payload built from it is easy to
// check position by position.
std::vector<uint8_t> Counting(size_t size, uint8_t first = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<uint8_t>(first + index);
  }
  return bytes;
}

/// A record whose master-time bytes 0 to 7 are 0xA0 to 0xA7.
SampleRecord TimedRecord(size_t size) {
  SampleRecord sample;
  // The filler 0x55 marks bytes that ToRaw leaves untouched, as in the longer error-frame record.
  sample.record_buffer.assign(size, 0x55);
  for (uint8_t index = 0; index < 8 && index < size; ++index) {
    sample.record_buffer[index] = static_cast<uint8_t>(0xA0 + index);
  }
  return sample;
}

TEST(CanMessageTest, IdentifierAndExtendedBit) {
  CanMessage message;
  EXPECT_EQ(message.MessageId(), 0U);
  message.MessageId(0x7FF);
  EXPECT_EQ(message.MessageId(), 0x7FFU);
  EXPECT_FALSE(message.ExtendedId());
  // An id above 0x7FF cannot be a standard id, so the extended bit 0x80000000 is set in MessageId;
  // CanId leaves that bit out.
  message.MessageId(0x800);
  EXPECT_EQ(message.MessageId(), 0x80000800U);
  EXPECT_EQ(message.CanId(), 0x800U);
  EXPECT_TRUE(message.ExtendedId());
  message.ExtendedId(false);
  EXPECT_EQ(message.MessageId(), 0x800U);
  message.MessageId(0x123);
  // Setting the extended flag on a short id adds the bit too: 0x123 becomes 0x80000123.
  message.ExtendedId(true);
  EXPECT_EQ(message.MessageId(), 0x80000123U);
  EXPECT_EQ(message.CanId(), 0x123U);
}

TEST(CanMessageTest, DlcTableBothWays) {
  const size_t lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  for (uint8_t dlc = 0; dlc < 16; ++dlc) {
    EXPECT_EQ(CanMessage::DlcToDataLength(dlc), lengths[dlc]) << int{dlc};
    EXPECT_EQ(CanMessage::DataLengthToDlc(lengths[dlc]), dlc) << int{dlc};
  }
  // A DLC past 15 has no length and gives 0.
  EXPECT_EQ(CanMessage::DlcToDataLength(16), 0U);
  EXPECT_EQ(CanMessage::DlcToDataLength(255), 0U);
  // Lengths between the steps take the next longer payload.
  struct Case {
    size_t length;
    uint8_t dlc;
  };
  // Lengths above 64 map to DLC 8.
  const Case cases[] = {{9, 9},   {12, 9},  {13, 10}, {17, 11}, {21, 12}, {25, 13},
                        {33, 14}, {49, 15}, {64, 15}, {65, 8},  {1000, 8}};
  for (const Case& test : cases) {
    EXPECT_EQ(CanMessage::DataLengthToDlc(test.length), test.dlc) << test.length;
  }
}

TEST(CanMessageTest, PayloadFollowsTheDlc) {
  CanMessage message;
  message.DataBytes(Counting(8));
  message.Dlc(3);  // keeps the first three bytes
  EXPECT_EQ(message.DataBytes(), Counting(3));
  message.Dlc(0x15);  // only the low four bits: DLC 5, new bytes 0
  EXPECT_EQ(message.Dlc(), 5);
  EXPECT_EQ(message.DataBytes(), (std::vector<uint8_t>{1, 2, 3, 0, 0}));

  message.DataBytes(Counting(10));  // DLC 9: 12 bytes, the last two 0xFF
  EXPECT_EQ(message.Dlc(), 9);
  EXPECT_EQ(message.DataLength(), 12U);
  std::vector<uint8_t> expected = Counting(10);
  expected.push_back(0xFF);
  expected.push_back(0xFF);
  EXPECT_EQ(message.DataBytes(), expected);

  message.DataBytes(Counting(65));  // beyond 64: DLC 8 and the first 8 bytes
  EXPECT_EQ(message.Dlc(), 8);
  EXPECT_EQ(message.DataBytes(), Counting(8));

  // A length of 20 is a table step, so the DLC becomes 11 and the payload holds exactly 20 bytes.
  message.DataLength(20);
  EXPECT_EQ(message.Dlc(), 11);
  EXPECT_EQ(message.DataBytes().size(), 20U);
}

TEST(CanMessageTest, FlagsBusChannelAndReset) {
  CanMessage message;
  message.BusChannel(0x1A);  // the low four bits
  EXPECT_EQ(message.BusChannel(), 0x0A);
  // Bus channel and DLC share a byte, with the bus channel in the high nibble (0x53 in kHeader is
  // bus 5, DLC 3), so setting one must keep the other.
  message.Dlc(4);
  EXPECT_EQ(message.BusChannel(), 0x0A);
  EXPECT_EQ(message.Dlc(), 4);

  struct Flag {
    void (CanMessage::*set)(bool);
    bool (CanMessage::*get)() const;
    uint8_t bit;
  };
  const Flag flags[] = {{&CanMessage::Dir, &CanMessage::Dir, 0x01},
                        {&CanMessage::Srr, &CanMessage::Srr, 0x02},
                        {&CanMessage::Edl, &CanMessage::Edl, 0x04},
                        {&CanMessage::Brs, &CanMessage::Brs, 0x08},
                        {&CanMessage::Esi, &CanMessage::Esi, 0x10},
                        {&CanMessage::WakeUp, &CanMessage::WakeUp, 0x20},
                        {&CanMessage::SingleWire, &CanMessage::SingleWire, 0x40},
                        {&CanMessage::Rtr, &CanMessage::Rtr, 0x80}};
  for (const Flag& flag : flags) {
    CanMessage one;
    (one.*flag.set)(true);
    EXPECT_TRUE((one.*flag.get)());
    SampleRecord sample;
    one.ToRaw(kRemote, sample, 8, false);
    EXPECT_EQ(sample.record_buffer[13], flag.bit);  // each flag its own bit
    (one.*flag.set)(false);
    EXPECT_FALSE((one.*flag.get)());
  }

  message.MessageId(0x18FEF100);
  message.Dir(true);
  message.VlsdIndex(77);
  message.BitPosition(3);
  message.ErrorType(4);
  // Reset clears every field, including the VLSD index, bit position, error type and payload.
  message.Reset();
  EXPECT_EQ(message.MessageId(), 0U);
  EXPECT_EQ(message.Dlc(), 0);
  EXPECT_EQ(message.BusChannel(), 0);
  EXPECT_FALSE(message.Dir());
  EXPECT_EQ(message.VlsdIndex(), 0U);
  EXPECT_EQ(message.BitPosition(), 0);
  EXPECT_EQ(message.ErrorType(), 0);
  EXPECT_TRUE(message.DataBytes().empty());
}

/// A message with every field set: extended id, bus 5, DLC 3, Dir and BRS.
CanMessage FullMessage() {
  CanMessage message;
  // 0x1ABCDEF0 is above 0x7FF, so the stored id is 0x9ABCDEF0, which kHeader holds little endian
  // as F0 DE BC 9A. Dir (0x01) and BRS (0x08) make its flag byte 0x09.
  message.MessageId(0x1ABCDEF0);
  message.BusChannel(5);
  message.DataBytes({0x11, 0x22, 0x33});
  message.Dir(true);
  message.Brs(true);
  message.VlsdIndex(0x0102030405060708ULL);
  message.BitPosition(0x21);
  message.ErrorType(0x42);
  return message;
}

/// Id, DLC with bus channel and flags of FullMessage at bytes 8 to 13.
const std::vector<uint8_t> kHeader = {0xF0, 0xDE, 0xBC, 0x9A, 0x53, 0x09};

/// The record TimedRecord starts with, kHeader, then tail: sized whole and copied in place, as
/// g++ 12 at -O3 takes growing inserts into a short vector here for overflows.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& tail) {
  constexpr uint8_t kTime[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  std::vector<uint8_t> bytes(std::size(kTime) + kHeader.size() + tail.size());
  auto end = std::copy(std::begin(kTime), std::end(kTime), bytes.begin());
  end = std::copy(kHeader.begin(), kHeader.end(), end);
  std::copy(tail.begin(), tail.end(), end);
  return bytes;
}

TEST(CanMessageTest, DataFrameRecords) {
  const CanMessage message = FullMessage();
  {
    SCOPED_TRACE("offset to the variable-length bytes");
    SampleRecord sample = TimedRecord(30);  // a longer record is cut to 22 bytes
    message.ToRaw(kData, sample, 64, true);
    // With the offset variant, bytes 14 to 21 hold the VLSD index little endian
    // (0x0102030405060708 gives 8 down to 1), and the payload goes to vlsd_buffer. That makes 8 +
    // 6 + 8 = 22 bytes.
    EXPECT_EQ(sample.record_buffer, Expected({8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(sample.vlsd_data);
    EXPECT_EQ(sample.vlsd_buffer, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  }
  {
    SCOPED_TRACE("payload in the record, maximum 64");
    SampleRecord sample = TimedRecord(10);
    message.ToRaw(kData, sample, 64, false);
    // Without the offset, the payload field has the maximum length, padded with 0xFF: 8 + 6 + 64 =
    // 78 bytes, grown from a 10-byte record.
    std::vector<uint8_t> tail(64, 0xFF);
    const uint8_t payload[] = {0x11, 0x22, 0x33};
    std::copy(std::begin(payload), std::end(payload), tail.begin());
    EXPECT_EQ(sample.record_buffer, Expected(tail));
    EXPECT_EQ(sample.record_buffer.size(), 78U);
    EXPECT_FALSE(sample.vlsd_data);
    EXPECT_TRUE(sample.vlsd_buffer.empty());
  }
  {
    SCOPED_TRACE("a maximum below 8 counts as 8");
    SampleRecord sample = TimedRecord(22);
    message.ToRaw(kData, sample, 2, false);
    EXPECT_EQ(sample.record_buffer, Expected({0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  {
    SCOPED_TRACE("a payload longer than the field is cut to it");
    CanMessage fd = FullMessage();
    fd.DataBytes(Counting(64));
    SampleRecord sample = TimedRecord(22);
    // With a maximum of 12, the record is 14 + 12 = 26 bytes, and only the first 12 of the 64
    // payload bytes are kept.
    fd.ToRaw(kData, sample, 12, false);
    ASSERT_EQ(sample.record_buffer.size(), 26U);
    EXPECT_EQ(std::vector<uint8_t>(sample.record_buffer.begin() + 14, sample.record_buffer.end()),
              Counting(12));
  }
}

TEST(CanMessageTest, RemoteErrorOverloadAndOtherRecords) {
  const CanMessage message = FullMessage();
  {
    SCOPED_TRACE("remote frame");
    SampleRecord sample = TimedRecord(20);
    message.ToRaw(kRemote, sample, 64, true);
    // A remote frame ends after the 14 header bytes and cuts the longer record to them. The offset
    // request is ignored, so there is no VLSD data.
    EXPECT_EQ(sample.record_buffer, Expected({}));
    EXPECT_FALSE(sample.vlsd_data);
  }
  {
    SCOPED_TRACE("error frame with offset");
    SampleRecord sample = TimedRecord(24);
    message.ToRaw(kError, sample, 8, true);
    // After the header, the error frame writes the bit position 0x21 and error type 0x42, then the
    // VLSD index as in a data frame.
    EXPECT_EQ(sample.record_buffer, Expected({0x21, 0x42, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(sample.vlsd_data);
    EXPECT_EQ(sample.vlsd_buffer, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  }
  {
    SCOPED_TRACE("error frame with payload keeps a longer record");
    SampleRecord sample = TimedRecord(30);
    message.ToRaw(kError, sample, 8, false);
    // The error frame writes its 2 + 8 bytes but, unlike the data frame, keeps the rest of the
    // 30-byte record.
    EXPECT_EQ(sample.record_buffer, Expected({0x21, 0x42, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
  }
  {
    SCOPED_TRACE("error frame grows to its payload field");
    SampleRecord sample = TimedRecord(8);
    message.ToRaw(kError, sample, 20, false);
    // 8 + 6 + 2 + 20 = 36: the record grows to hold a payload field of the 20-byte maximum.
    EXPECT_EQ(sample.record_buffer.size(), 36U);
  }
  {
    SCOPED_TRACE("overload frame: bus channel 5, Dir");
    SampleRecord sample = TimedRecord(12);
    message.ToRaw(kOverload, sample, 8, true);
    // An overload frame writes one byte after the time: bus channel 5 in the high nibble and Dir
    // in bit 0, 0x51. It cuts the record to 9 bytes.
    EXPECT_EQ(sample.record_buffer,
              (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x51}));
  }
  {
    SCOPED_TRACE("no frame type writes nothing");
    // -1 and 4 lie outside the four frame types, so the record is left as it was and no VLSD data
    // is flagged.
    for (const int type : {-1, 4}) {
      SampleRecord sample = TimedRecord(12);
      const std::vector<uint8_t> before = sample.record_buffer;
      message.ToRaw(type, sample, 8, true);
      EXPECT_EQ(sample.record_buffer, before);
      EXPECT_FALSE(sample.vlsd_data);
    }
  }
}

}  // namespace
