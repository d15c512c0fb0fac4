#pragma once

// MDF 4 files whose channels share their conversion, unit, comment and source
// information, built byte by byte as writers that share identical blocks make
// them: one conversion block linked by every channel. The same layout with a
// copy of every shared block per channel is the reference a shared file must
// read like. The records hold each channel's raw value in 8 bytes.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "mdf4blockbytes.h"

namespace test_support {

enum class SharedConversionKind {
  ValueToText,   ///< values 0 .. K-1 to "Text k", the rest to "Other"
  RangeToText,   ///< ranges [2k, 2k+1] to "Range k", the rest to "Other"
  RangeToValue,  ///< ranges [2k, 2k+1] to 100 + k, the rest to -1
  Linear,        ///< 1.5 + 2x
};

struct SharedBlockFileShape {
  uint32_t nof_channels = 100;
  uint16_t nof_entries = 200;  ///< K: entries of the conversion's table
  uint32_t nof_records = 4;
  SharedConversionKind conversion = SharedConversionKind::ValueToText;
  /// False: every channel links copies of its own of the blocks a shared
  /// file links once.
  bool shared = true;
  /// Odd channels hold 8-byte floating-point values, even ones unsigned
  /// integers.
  bool float_channels = false;
  /// The identification block says "UnFinMF" with the flags to update the
  /// channel group's count and the last data block's length, which are left
  /// at 0 and 24.
  bool unfinalized = false;
  /// The conversion links a comment and an inverse, itself linear
  /// (-0.75 + 0.5x) with a name, the unit "rpm" and a comment.
  bool inverse = false;
  /// The channel group links the source information its channels share.
  bool group_source = false;
};

/// Offsets of the blocks of a file made by SharedBlockFile.
struct SharedBlockFileLayout {
  int64_t data_group = 0;
  int64_t channel_group = 0;
  std::vector<int64_t> channels;
  int64_t data = 0;
};

/// Raw value of a channel in a record: every table entry and the default
/// come up.
inline uint64_t SharedBlockRawValue(uint32_t channel, uint32_t record, uint16_t nof_entries) {
  return (static_cast<uint64_t>(channel) + record) % (2ULL * nof_entries + 1);
}

inline std::vector<uint8_t> SharedBlockFile(const SharedBlockFileShape& shape,
                                            SharedBlockFileLayout* layout = nullptr) {
  std::vector<uint8_t> file;
  const std::string ids =
      shape.unfinalized ? "UnFinMF 4.11    Shared  " : "MDF     4.11    Shared  ";
  file.assign(ids.begin(), ids.end());
  PutLe(file, 0, 4);
  PutLe(file, 411, 2);
  file.resize(60, 0);
  PutLe(file, shape.unfinalized ? 0x05 : 0, 2);  // UpdateCgCount | UpdateLastDtLength
  PutLe(file, 0, 2);
  const int64_t hd =
      AppendBlock(file, "##HD", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));

  const auto text = [&file](const std::string& id, const std::string& value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    return AppendBlock(file, id, {}, data);
  };

  // The blocks a shared file links once: unit, comment, source information
  // with its name and path, and the conversion with its texts.
  struct Shared {
    int64_t unit = 0;
    int64_t comment = 0;
    int64_t source = 0;
    int64_t conversion = 0;
  };
  const auto shared_blocks = [&]() {
    Shared blocks;
    blocks.unit = text("##TX", "rpm");
    blocks.comment = text("##MD", "<CNcomment><TX>Shared comment</TX></CNcomment>");
    const int64_t source_name = text("##TX", "ECU");
    const int64_t source_path = text("##TX", "Bus 1");
    std::vector<uint8_t> source_data(8, 0);
    source_data[0] = 1;  // ECU
    source_data[1] = 2;  // CAN
    blocks.source = AppendBlock(file, "##SI", {source_name, source_path, 0}, source_data);

    int64_t inverse = 0;
    if (shape.inverse) {
      std::vector<uint8_t> data;
      PutLe(data, 1, 1);  // linear
      PutLe(data, 0, 1);
      PutLe(data, 0, 2);
      PutLe(data, 0, 2);  // references
      PutLe(data, 2, 2);  // values
      PutLe(data, 0, 8);
      PutLe(data, 0, 8);
      PutLe(data, std::bit_cast<uint64_t>(-0.75), 8);
      PutLe(data, std::bit_cast<uint64_t>(0.5), 8);
      inverse = AppendBlock(file, "##CC",
                            {text("##TX", "Inverse"), text("##TX", "rpm"),
                             text("##MD", "<CCcomment><TX>Inverse comment</TX></CCcomment>"), 0},
                            data);
    }
    const int64_t comment =
        shape.inverse ? text("##MD", "<CCcomment><TX>Conversion comment</TX></CCcomment>") : 0;
    std::vector<int64_t> links = {text("##TX", "Shared conversion"), text("##TX", "km/h"), comment,
                                  inverse};
    std::vector<double> values;
    uint8_t type = 1;
    switch (shape.conversion) {
      case SharedConversionKind::Linear:
        values = {1.5, 2.0};
        break;
      case SharedConversionKind::RangeToValue:
        type = 6;
        for (uint16_t k = 0; k < shape.nof_entries; ++k) {
          values.insert(values.end(), {2.0 * k, 2.0 * k + 1, 100.0 + k});
        }
        values.push_back(-1.0);
        break;
      case SharedConversionKind::ValueToText:
      case SharedConversionKind::RangeToText: {
        const bool range = shape.conversion == SharedConversionKind::RangeToText;
        type = range ? 8 : 7;
        for (uint16_t k = 0; k < shape.nof_entries; ++k) {
          if (range) {
            values.push_back(2.0 * k);
            values.push_back(2.0 * k + 1);
          } else {
            values.push_back(k);
          }
          links.push_back(text("##TX", (range ? "Range " : "Text ") + std::to_string(k)));
        }
        links.push_back(text("##TX", "Other"));
        break;
      }
    }
    std::vector<uint8_t> data;
    PutLe(data, type, 1);
    PutLe(data, 0, 1);                 // precision
    PutLe(data, 0, 2);                 // flags
    PutLe(data, links.size() - 4, 2);  // references
    PutLe(data, values.size(), 2);     // values
    PutLe(data, 0, 8);                 // range minimum
    PutLe(data, 0, 8);                 // range maximum
    for (const double value : values) {
      PutLe(data, std::bit_cast<uint64_t>(value), 8);
    }
    blocks.conversion = AppendBlock(file, "##CC", links, data);
    return blocks;
  };

  SharedBlockFileLayout made;
  const Shared once = shape.shared ? shared_blocks() : Shared{};
  std::vector<int64_t> channels;
  channels.reserve(shape.nof_channels);
  for (uint32_t i = 0; i < shape.nof_channels; ++i) {
    const Shared own = shape.shared ? once : shared_blocks();
    const int64_t name = text("##TX", "Channel " + std::to_string(i));
    const bool is_float = shape.float_channels && i % 2 == 1;
    std::vector<uint8_t> data;
    PutLe(data, 0, 1);                 // fixed-length channel
    PutLe(data, 0, 1);                 // no sync
    PutLe(data, is_float ? 4 : 0, 1);  // FloatLe or UnsignedIntegerLe
    PutLe(data, 0, 1);                 // bit offset
    PutLe(data, 8ULL * i, 4);          // byte offset
    PutLe(data, 64, 4);                // bit count
    data.resize(72, 0);
    const int64_t channel = AppendBlock(
        file, "##CN", {0, 0, name, own.source, own.conversion, 0, own.unit, own.comment}, data);
    if (!channels.empty()) {
      SetLink(file, channels.back(), 0, channel);
    }
    channels.push_back(channel);
  }

  std::vector<uint8_t> group_data;
  PutLe(group_data, 0, 8);                                          // record id
  PutLe(group_data, shape.unfinalized ? 0 : shape.nof_records, 8);  // cycle count
  PutLe(group_data, 0, 4);                                          // flags, path separator
  PutLe(group_data, 0, 4);                                          // reserved
  PutLe(group_data, 8ULL * shape.nof_channels, 4);                  // data bytes
  PutLe(group_data, 0, 4);                                          // invalidation bytes
  const int64_t group = AppendBlock(
      file, "##CG",
      {0, channels.empty() ? 0 : channels.front(), 0, shape.group_source ? once.source : 0, 0, 0},
      group_data);
  const int64_t data_group =
      AppendBlock(file, "##DG", {0, group, 0, 0}, std::vector<uint8_t>(8, 0));
  SetLink(file, hd, 0, data_group);

  // The records last, as a writer that has not finished leaves them.
  std::vector<uint8_t> records;
  records.reserve(8ULL * shape.nof_channels * shape.nof_records);
  for (uint32_t r = 0; r < shape.nof_records; ++r) {
    for (uint32_t i = 0; i < shape.nof_channels; ++i) {
      const uint64_t raw = SharedBlockRawValue(i, r, shape.nof_entries);
      const bool is_float = shape.float_channels && i % 2 == 1;
      PutLe(records, is_float ? std::bit_cast<uint64_t>(static_cast<double>(raw)) : raw, 8);
    }
  }
  const int64_t data = AppendBlock(file, "##DT", {}, records, shape.unfinalized ? 24 : 0);
  SetLink(file, data_group, 2, data);

  if (layout != nullptr) {
    made.data_group = data_group;
    made.channel_group = group;
    made.channels = std::move(channels);
    made.data = data;
    *layout = std::move(made);
  }
  return file;
}

}  // namespace test_support
