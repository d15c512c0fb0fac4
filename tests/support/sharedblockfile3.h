#pragma once

// MDF 3 files whose channels share their conversion (a range table whose texts
// are text blocks), extension, dependency, comment and long name, built byte
// by byte; the same layout with copies of every shared block per channel is
// the reference a shared file must read like.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "mdf3filebytes.h"
#include "mdf4blockbytes.h"
#include "numberedname.h"

namespace test_support {

inline constexpr int kMdf3LinkConversion = 1;
inline constexpr int kMdf3LinkExtension = 2;
inline constexpr int kMdf3LinkDependency = 3;
inline constexpr int kMdf3LinkComment = 4;
inline constexpr int64_t kMdf3LongNameOffset = 218;  // in the channel block
inline constexpr uint16_t kMdf3SharedEntries = 6;    // ranges [2k, 2k + 1] to "Range k"

struct Mdf3Shared {
  std::vector<uint8_t> bytes;
  int64_t data_group = 0;
  std::vector<int64_t> channels;
};

/// One channel group of nof_channels 8-byte channels (odd ones doubles with
/// float_channels, else unsigned integers) and three records. With shared,
/// all channels link one conversion (a range table whose texts are text
/// blocks), extension, dependency, comment and long name; without, each has
/// copies of its own.
inline Mdf3Shared SharedBlockFile3(uint16_t nof_channels, bool shared, bool float_channels) {
  constexpr uint32_t kRecords = 3;
  Mdf3FileBytes file;
  Mdf3Shared made;
  const auto group = file.OneGroup(nof_channels, static_cast<uint16_t>(8 * nof_channels), kRecords);
  made.data_group = group.dg;
  struct Blocks {
    int64_t conversion = 0;
    int64_t extension = 0;
    int64_t dependency = 0;
    int64_t comment = 0;
    int64_t long_name = 0;
  };
  const auto blocks = [&file, &group]() {
    Blocks made_blocks;
    std::vector<int64_t> texts{file.Tx("Other")};
    for (uint16_t k = 0; k < kMdf3SharedEntries; ++k) {
      texts.push_back(file.Tx("Range " + std::to_string(k)));
    }
    made_blocks.conversion = file.CcHeader(12, "rpm", kMdf3SharedEntries + 1);
    for (size_t k = 0; k < texts.size(); ++k) {
      const double lower = k == 0 ? 0.0 : 2.0 * static_cast<double>(k - 1);
      file.PutDouble(lower);
      file.PutDouble(k == 0 ? 0.0 : lower + 1);
      file.Put(static_cast<uint64_t>(texts[k]), 4);
    }
    file.Finish(made_blocks.conversion);
    made_blocks.extension = file.Begin("CE", 0);
    file.Put(2, 2);  // DIM
    file.Put(5, 2);
    file.Put(0x1234, 4);
    file.Text("Engine", 80);
    file.Text("ECU 1", 32);
    file.Finish(made_blocks.extension);
    made_blocks.dependency = file.Begin("CD", 0);
    file.Put(1, 2);
    file.Put(1, 2);
    file.Put(static_cast<uint64_t>(group.dg), 4);
    file.Put(static_cast<uint64_t>(group.cg), 4);
    file.Put(0, 4);
    file.Finish(made_blocks.dependency);
    made_blocks.comment = file.Tx("Shared comment");
    made_blocks.long_name = file.Tx(std::string(40, 'L'));
    return made_blocks;
  };
  const Blocks once = shared ? blocks() : Blocks{};
  for (uint16_t i = 0; i < nof_channels; ++i) {
    const Blocks own = shared ? once : blocks();
    const bool is_float = float_channels && i % 2 == 1;
    const int64_t channel =
        file.Cn(NumberedName("C", i), is_float ? 3 : 0, static_cast<uint16_t>(64 * i), 64);
    file.Link(channel, kMdf3LinkConversion, own.conversion);
    file.Link(channel, kMdf3LinkExtension, own.extension);
    file.Link(channel, kMdf3LinkDependency, own.dependency);
    file.Link(channel, kMdf3LinkComment, own.comment);
    file.PatchAt(channel + kMdf3LongNameOffset, static_cast<uint64_t>(own.long_name), 4);
    made.channels.push_back(channel);
  }
  file.Chain(group.cg, 1, made.channels);
  std::vector<uint8_t> records;
  for (uint32_t r = 0; r < kRecords; ++r) {
    for (uint16_t i = 0; i < nof_channels; ++i) {
      const uint64_t raw = (i + r) % (2 * kMdf3SharedEntries + 1);
      const bool is_float = float_channels && i % 2 == 1;
      PutLe(records, is_float ? std::bit_cast<uint64_t>(static_cast<double>(raw)) : raw, 8);
    }
  }
  file.Data(group.dg, records);
  made.bytes = file.Bytes();
  return made;
}

}  // namespace test_support
