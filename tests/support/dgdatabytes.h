#pragma once

// Builds the bytes of a data group with its channel groups and data blocks
// (DT, SD, DZ, DL) by hand for tests of record reading, and loads the data
// group from them with the library's block readers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dg4block.h"
#include "mdf/zlibutil.h"
#include "mdf4blockbytes.h"
#include "mdfblock.h"
#include "memorystreambuf.h"

namespace test_support {

struct CgLayout {
  uint64_t record_id = 0;
  uint64_t nof_samples = 0;
  uint16_t flags = 0;  ///< 0x1: a VLSD group
  uint32_t data_bytes = 0;
  uint32_t invalid_bytes = 0;
};

/// A file under construction: 64 bytes of identification block first, then
/// the blocks in the order appended.
class DgFileBytes {
 public:
  DgFileBytes() : bytes_(64, 0) {}

  std::vector<uint8_t>& Bytes() { return bytes_; }

  int64_t Dt(const std::vector<uint8_t>& data) { return AppendDataBlock(bytes_, "##DT", data); }
  int64_t Sd(const std::vector<uint8_t>& data) { return AppendDataBlock(bytes_, "##SD", data); }
  int64_t Dv(const std::vector<uint8_t>& data) { return AppendDataBlock(bytes_, "##DV", data); }

  /// A deflated block standing for a block of type original (length
  /// original_length when not 0: a header that lies about it).
  int64_t Dz(const std::vector<uint8_t>& data, const std::string& original = "DT",
             uint64_t original_length = 0) {
    std::vector<uint8_t> compressed;
    mdf::Deflate(data, compressed);
    std::vector<uint8_t> body(original.begin(), original.end());
    PutLe(body, 0, 1);  // zip type deflate
    PutLe(body, 0, 1);
    PutLe(body, 0, 4);
    PutLe(body, original_length != 0 ? original_length : data.size(), 8);
    PutLe(body, compressed.size(), 8);
    body.insert(body.end(), compressed.begin(), compressed.end());
    return AppendBlock(bytes_, "##DZ", {}, body);
  }

  /// A data list over blocks of the given sizes (offsets counted from 0).
  int64_t Dl(const std::vector<int64_t>& blocks, const std::vector<uint64_t>& sizes) {
    std::vector<int64_t> links{0};
    links.insert(links.end(), blocks.begin(), blocks.end());
    std::vector<uint8_t> body;
    PutLe(body, 0, 1);  // flags: offsets follow
    PutLe(body, 0, 3);
    PutLe(body, blocks.size(), 4);
    uint64_t offset = 0;
    for (const uint64_t size : sizes) {
      PutLe(body, offset, 8);
      offset += size;
    }
    return AppendBlock(bytes_, "##DL", links, body);
  }

  /// The channel groups, chained, and the data group over data (0: none).
  int64_t Dg(uint8_t record_id_size, const std::vector<CgLayout>& groups, int64_t data) {
    int64_t previous = 0;
    int64_t first = 0;
    for (const CgLayout& group : groups) {
      std::vector<uint8_t> body;
      PutLe(body, group.record_id, 8);
      PutLe(body, group.nof_samples, 8);
      PutLe(body, group.flags, 2);
      PutLe(body, '/', 2);
      PutLe(body, 0, 4);
      PutLe(body, group.data_bytes, 4);
      PutLe(body, group.invalid_bytes, 4);
      const int64_t position = AppendBlock(bytes_, "##CG", {0, 0, 0, 0, 0, 0}, body);
      if (previous != 0) {
        SetLink(bytes_, previous, 0, position);
      } else {
        first = position;
      }
      previous = position;
    }
    std::vector<uint8_t> body;
    PutLe(body, record_id_size, 1);
    PutLe(body, 0, 7);
    return AppendBlock(bytes_, "##DG", {0, first, data, 0}, body);
  }

 private:
  std::vector<uint8_t> bytes_;
};

/// Reads the data group at position with its channel groups.
inline std::unique_ptr<mdf::detail::Dg4Block> LoadDg(MemoryStreamBuf& file, int64_t position) {
  auto dg = std::make_unique<mdf::detail::Dg4Block>();
  mdf::detail::SetFilePosition(file, position);
  dg->Read(file);
  dg->ReadCgList(file);
  return dg;
}

/// A record: a record id of id_size bytes, then the bytes.
inline std::vector<uint8_t> Record(uint64_t record_id, int id_size,
                                   const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> record;
  // Reserved whole: g++ 12 at -O3 takes the insert behind the id's few bytes, were it to grow
  // the vector, for an overflow.
  record.reserve(static_cast<size_t>(id_size) + bytes.size());
  PutLe(record, record_id, id_size);
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

/// A variable-length value: its u32 length, then its bytes.
inline std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> value;
  value.reserve(4 + bytes.size());  // as in Record
  PutLe(value, bytes.size(), 4);
  value.insert(value.end(), bytes.begin(), bytes.end());
  return value;
}

inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace test_support
