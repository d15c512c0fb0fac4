#pragma once

// An MDF 4 file made byte by byte whose records lie in DT blocks listed by
// one DL block, as a logger's long measurement leaves them: one data group
// of one channel group with one 64-bit value, the records counting 0, 1, 2
// ... from the first block on.

#include <cstdint>
#include <string>
#include <vector>

#include "mdf4blockbytes.h"

namespace test_support {

struct ListedFileShape {
  uint64_t blocks = 3;
  uint64_t records_per_block = 10;
  /// The identification block says "UnFinMF" with these standard flags (0:
  /// finished).
  uint16_t unfinished_flags = 0;
  /// The channel group's count as stored; all records when finished.
  uint64_t stored_count = 0;
  /// The last DT block's length is its header's alone, as a writer killed
  /// before it patched the length leaves it.
  bool last_header_only = false;
};

/// Where the blocks of a listed file lie.
struct ListedFileLayout {
  int64_t channel_group = 0;
  int64_t list = 0;
  int64_t data_group = 0;
  std::vector<int64_t> blocks;
};

inline std::vector<uint8_t> ListedFile(const ListedFileShape& shape,
                                       ListedFileLayout* layout = nullptr) {
  constexpr uint64_t kRecordBytes = 8;
  // In one piece: g++ 12 at -O3 takes eight-byte inserts that grow the vector for overflows.
  const std::string identification = "MDF     4.11    listed  ";
  std::vector<uint8_t> file(identification.begin(), identification.end());
  PutLe(file, 0, 4);
  PutLe(file, 411, 2);
  file.resize(60, 0);
  PutLe(file, shape.unfinished_flags, 2);
  PutLe(file, 0, 2);
  if (shape.unfinished_flags != 0) {
    const char* mark = "UnFinMF ";
    std::copy(mark, mark + 8, file.begin());
  }
  const int64_t header = AppendBlock(file, "##HD", {0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(32, 0));
  const int64_t name = AppendBlock(file, "##TX", {}, {'V', 'a', 'l', 'u', 'e', 0});
  std::vector<uint8_t> channel;
  PutLe(channel, 0, 1);   // a value
  PutLe(channel, 0, 1);   // no sync
  PutLe(channel, 0, 1);   // unsigned, little endian
  PutLe(channel, 0, 1);   // bit offset
  PutLe(channel, 0, 4);   // byte offset
  PutLe(channel, 64, 4);  // bits
  channel.resize(channel.size() + 4 + 4 + 1 + 1 + 2 + 6 * 8, 0);
  const int64_t cn = AppendBlock(file, "##CN", {0, 0, name, 0, 0, 0, 0, 0}, channel);
  const uint64_t records = shape.blocks * shape.records_per_block;
  std::vector<uint8_t> group;
  PutLe(group, 0, 8);  // record id
  PutLe(group, shape.unfinished_flags != 0 ? shape.stored_count : records, 8);
  PutLe(group, 0, 2);
  PutLe(group, '/', 2);
  PutLe(group, 0, 4);
  PutLe(group, kRecordBytes, 4);
  PutLe(group, 0, 4);
  const int64_t cg = AppendBlock(file, "##CG", {0, cn, 0, 0, 0, 0}, group);
  std::vector<int64_t> links{0};
  uint64_t value = 0;
  std::vector<uint8_t> data;
  for (uint64_t block = 0; block < shape.blocks; ++block) {
    data.clear();
    for (uint64_t record = 0; record < shape.records_per_block; ++record) {
      PutLe(data, value++, 8);
    }
    links.push_back(AppendBlock(file, "##DT", {}, data));
  }
  if (shape.last_header_only && shape.blocks > 0) {
    std::vector<uint8_t> length;
    PutLe(length, 24, 8);
    std::copy(length.begin(), length.end(), file.begin() + links.back() + 8);
  }
  std::vector<uint8_t> list;
  PutLe(list, 1, 1);  // blocks of equal length
  PutLe(list, 0, 3);
  PutLe(list, shape.blocks, 4);
  PutLe(list, shape.records_per_block * kRecordBytes, 8);
  const int64_t dl = AppendBlock(file, "##DL", links, list);
  const int64_t dg = AppendBlock(file, "##DG", {0, cg, dl, 0}, std::vector<uint8_t>(8, 0));
  SetLink(file, header, 0, dg);
  if (layout != nullptr) {
    layout->channel_group = cg;
    layout->list = dl;
    layout->data_group = dg;
    layout->blocks.assign(links.begin() + 1, links.end());
  }
  return file;
}

}  // namespace test_support
