#pragma once

// Complete MDF 3 files as other MDF 3 writers lay them out, built byte by byte
// from the format's block layouts (mdf3filebytes.h), with the values the
// tests expect to read back from them.

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "mdf3filebytes.h"

namespace test_support {

/// What the sorted fixture holds, record by record.
struct Mdf3SortedValues {
  static constexpr size_t kRecords = 3;
  static constexpr uint16_t kRecordSize = 30;
  static constexpr std::array<double, kRecords> kTime{0.0, 0.1, 0.2};
  static constexpr std::array<uint16_t, kRecords> kSpeedRaw{10, 20, 65535};  // 1.5 + 2 x
  static constexpr std::array<int16_t, kRecords> kTemp{-5, 0, 2047};         // 12 bits
  static constexpr std::array<uint8_t, kRecords> kFlag{1, 0, 1};             // 1 bit
  static constexpr std::array<float, kRecords> kVoltage{3.5F, -1.25F, 0.0F};
  static inline const std::array<std::string, kRecords> kName{"abcd", "ab", ""};
  static inline const std::array<std::vector<uint8_t>, kRecords> kRaw{
      std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{4, 5, 6}, std::vector<uint8_t>{7, 8, 9}};
  static constexpr std::array<uint8_t, kRecords> kMode{0, 1, 2};  // "Off", "On", none
  static constexpr std::array<int8_t, kRecords> kLevel{5, 10, 25};
  static constexpr std::array<uint32_t, kRecords> kFixedLe{0x01020304, 7, 0xFFFFFFFF};
};

/// A field of a record: `size` bytes at `byte`, in the given byte order.
inline void PutField(std::vector<uint8_t>& record, size_t byte, int size, uint64_t value,
                     bool big_endian) {
  for (int i = 0; i < size; ++i) {
    const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
    record.at(byte + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> shift);
  }
}

/// One data group with one channel group of three records (no record ids),
/// in either byte order. The header has an author ("Ada"), a comment and a
/// program block; the data group a trigger block with two events; the group
/// a comment. Channels, by name (record bytes):
/// - "Time": time channel, Double in the file's order (0-7)
/// - "Speed": UnsignedInteger 16 bits (8-9), linear conversion 1.5 + 2 x, "km/h"
/// - "Temp": SignedInteger 12 bits from bit 84 (inside bytes 10-11)
/// - "Flag": UnsignedInteger 1 bit at bit 99 (byte 12, bit 3)
/// - "Voltage": Float 32 bits (13-16)
/// - "Name": String of 4 bytes (17-20)
/// - "Raw": ByteArray of 3 bytes (21-23)
/// - "Mode": UnsignedInteger 8 bits (24), text table 0 "Off", 1 "On";
///   an older 218-byte channel block
/// - "Level": SignedInteger 8 bits (25), text range table default "Unknown",
///   [0, 10] "Low", [10, 20] "High"; a 226-byte channel block
/// - "FixedLe": UnsignedIntegerLe 32 bits (26-29), little endian in both files
inline std::vector<uint8_t> Mdf3SortedFile(bool big_endian) {
  using V = Mdf3SortedValues;
  Mdf3FileBytes file(big_endian);
  const int64_t hd = file.Hd(1, "Ada", 1'577'212'205'000'000'000ULL);
  file.Link(hd, 1, file.Tx("File comment"));
  const int64_t pr = file.Begin("PR", 0);
  file.Text("program data", 12);
  file.Finish(pr);
  file.Link(hd, 2, pr);

  const int64_t dg = file.Dg(1, 0);
  file.Link(hd, 0, dg);
  const int64_t trigger_comment = file.Tx("Trigger comment");
  const int64_t tr = file.Begin("TR", 1);
  file.Put(2, 2);
  for (const double value : {1.0, 0.5, 0.25, 2.0, 0.75, 0.125}) {
    file.PutDouble(value);
  }
  file.Finish(tr);
  file.Link(tr, 0, trigger_comment);
  file.Link(dg, 2, tr);

  const int64_t cg = file.Cg(0, 10, V::kRecordSize, V::kRecords);
  file.Link(dg, 1, cg);
  file.Link(cg, 2, file.Tx("Group comment"));

  // Channels first, each with its conversion; then chained in this order.
  std::vector<int64_t> channels;
  channels.push_back(file.Cn("Time", 3, 0, 64, 1));
  channels.push_back(file.Cn("Speed", 0, 64, 16));
  file.Link(channels.back(), 1, file.Cc(0, "km/h", 2, {1.5, 2.0}));
  channels.push_back(file.Cn("Temp", 1, 84, 12));
  channels.push_back(file.Cn("Flag", 0, 99, 1));
  channels.push_back(file.Cn("Voltage", 2, 104, 32));
  channels.push_back(file.Cn("Name", 7, 136, 32));
  channels.push_back(file.Cn("Raw", 8, 168, 24));
  channels.push_back(file.Cn("Mode", 0, 192, 8, 0, 218));
  {
    const int64_t cc = file.CcHeader(11, "", 2);
    file.PutDouble(0.0);
    file.Text("Off", 32);
    file.PutDouble(1.0);
    file.Text("On", 32);
    file.Finish(cc);
    file.Link(channels.back(), 1, cc);
  }
  channels.push_back(file.Cn("Level", 1, 200, 8, 0, 226));
  {
    const int64_t unknown = file.Tx("Unknown");
    const int64_t low = file.Tx("Low");
    const int64_t high = file.Tx("High");
    const int64_t cc = file.CcHeader(12, "", 3);
    for (const auto& [lower, upper, text] :
         {std::tuple{0.0, 0.0, unknown}, std::tuple{0.0, 10.0, low},
          std::tuple{10.0, 20.0, high}}) {
      file.PutDouble(lower);
      file.PutDouble(upper);
      file.Put(static_cast<uint64_t>(text), 4);
    }
    file.Finish(cc);
    file.Link(channels.back(), 1, cc);
  }
  channels.push_back(file.Cn("FixedLe", 13, 208, 32));
  file.Link(cg, 1, channels.front());
  for (size_t i = 0; i + 1 < channels.size(); ++i) {
    file.Link(channels[i], 0, channels[i + 1]);
  }

  const int64_t data = file.End();
  file.Link(dg, 3, data);
  for (size_t r = 0; r < V::kRecords; ++r) {
    std::vector<uint8_t> record(V::kRecordSize, 0);
    PutField(record, 0, 8, std::bit_cast<uint64_t>(V::kTime[r]), big_endian);
    PutField(record, 8, 2, V::kSpeedRaw[r], big_endian);
    // 12 bits from bit 4 of byte 10: the low nibble of the 16-bit word holds
    // other bits (0x5), which the read must leave out.
    const auto temp = static_cast<uint64_t>(static_cast<uint16_t>(V::kTemp[r]) & 0x0FFF);
    PutField(record, 10, 2, (temp << 4) | 0x5, big_endian);
    record[12] = static_cast<uint8_t>(0xF0 | (V::kFlag[r] << 3));
    PutField(record, 13, 4, std::bit_cast<uint32_t>(V::kVoltage[r]), big_endian);
    for (size_t i = 0; i < V::kName[r].size(); ++i) {
      record[17 + i] = static_cast<uint8_t>(V::kName[r][i]);
    }
    for (size_t i = 0; i < 3; ++i) {
      record[21 + i] = V::kRaw[r][i];
    }
    record[24] = V::kMode[r];
    record[25] = static_cast<uint8_t>(V::kLevel[r]);
    PutField(record, 26, 4, V::kFixedLe[r], false);
    file.Raw(record);
  }
  return file.Bytes();
}

/// What the unsorted fixture holds.
struct Mdf3UnsortedValues {
  // Group 1 (record id 1): "Time1" Double, "Counter" UnsignedInteger 16 bits.
  static constexpr std::array<double, 3> kTime1{0.0, 1.0, 2.0};
  static constexpr std::array<uint16_t, 3> kCounter{100, 200, 300};
  // Group 2 (record id 2): "Time2" UnsignedInteger 32 bits in ms (linear
  // conversion 0 + 0.001 x), "Value" SignedInteger 32 bits.
  static constexpr std::array<uint32_t, 2> kTime2Ms{500, 1500};
  static constexpr std::array<int32_t, 2> kValue{-7, 123456};
  /// The order of the records in the data section, by record id.
  static constexpr std::array<uint8_t, 5> kOrder{1, 2, 1, 1, 2};
};

/// Where Mdf3UnsortedFile put its blocks.
struct Mdf3UnsortedLayout {
  int64_t dg = 0;
  int64_t cg1 = 0, time1 = 0, counter = 0;
  int64_t cg2 = 0, time2 = 0, time2_cc = 0, value = 0;
};

/// One little-endian data group with two channel groups whose records are
/// interleaved, each record framed by one record id (nof_record_ids 1) or by
/// the id before and after it (2).
inline std::vector<uint8_t> Mdf3UnsortedFile(uint16_t nof_record_ids,
                                             Mdf3UnsortedLayout* layout = nullptr) {
  using V = Mdf3UnsortedValues;
  Mdf3FileBytes file(false, 320);
  const int64_t hd = file.Hd(1, "Bob");
  const int64_t dg = file.Dg(2, nof_record_ids);
  file.Link(hd, 0, dg);

  const int64_t cg1 = file.Cg(1, 2, 10, 3, false);  // the older 26-byte layout
  const int64_t time1 = file.Cn("Time1", 3, 0, 64, 1);
  const int64_t counter = file.Cn("Counter", 0, 64, 16);
  file.Link(cg1, 1, time1);
  file.Link(time1, 0, counter);

  const int64_t cg2 = file.Cg(2, 2, 8, 2);
  const int64_t time2 = file.Cn("Time2", 0, 0, 32, 1);
  const int64_t time2_cc = file.Cc(0, "s", 2, {0.0, 0.001});
  file.Link(time2, 1, time2_cc);
  const int64_t value = file.Cn("Value", 1, 32, 32);
  file.Link(cg2, 1, time2);
  file.Link(time2, 0, value);
  file.Link(dg, 1, cg1);
  file.Link(cg1, 0, cg2);
  if (layout != nullptr) {
    *layout = {dg, cg1, time1, counter, cg2, time2, time2_cc, value};
  }

  file.Link(dg, 3, file.End());
  size_t first = 0;
  size_t second = 0;
  for (const uint8_t id : V::kOrder) {
    file.Put(id, 1);
    if (id == 1) {
      file.PutDouble(V::kTime1[first]);
      file.Put(V::kCounter[first], 2);
      ++first;
    } else {
      file.Put(V::kTime2Ms[second], 4);
      file.Put(static_cast<uint32_t>(V::kValue[second]), 4);
      ++second;
    }
    if (nof_record_ids == 2) {
      file.Put(id, 1);
    }
  }
  return file.Bytes();
}

/// A file of an older writer (3.00) whose header (164 bytes), channel group
/// (26 bytes) and channel (218 bytes) have the older, shorter layouts, each
/// followed at once by the next block. One channel "Old" of one byte, two
/// records: 0x11 and 0x22.
inline std::vector<uint8_t> Mdf3OldLayoutFile() {
  Mdf3FileBytes file(false, 300);
  const int64_t hd = file.Hd(1, "Old", 0, 164);
  const int64_t dg = file.Dg(1, 0);
  file.Link(hd, 0, dg);
  const int64_t cg = file.Cg(0, 1, 1, 2, false);
  file.Link(dg, 1, cg);
  file.Link(cg, 1, file.Cn("Old", 0, 0, 8, 0, 218));
  file.Data(dg, {0x11, 0x22});
  return file.Bytes();
}

}  // namespace test_support
