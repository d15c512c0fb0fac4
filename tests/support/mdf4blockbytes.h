#pragma once

// Builds MDF 4 blocks byte by byte for tests, independently of the library's
// own writers, and reads little-endian fields back out of raw bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

inline uint64_t GetLe(const std::vector<uint8_t>& bytes, size_t offset, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | bytes.at(offset + static_cast<size_t>(i));
  }
  return value;
}

/// Appends a block at the next multiple of 8 (padding with 0x00) and returns
/// its position. A length of 0 means 24 + 8 * links + data.
inline int64_t AppendBlock(std::vector<uint8_t>& file, const std::string& id,
                           const std::vector<int64_t>& links, const std::vector<uint8_t>& data,
                           uint64_t length = 0) {
  while (file.size() % 8 != 0) {
    file.push_back(0);
  }
  const auto position = static_cast<int64_t>(file.size());
  file.insert(file.end(), id.begin(), id.end());
  PutLe(file, 0, 4);
  PutLe(file, length != 0 ? length : 24 + 8 * links.size() + data.size(), 8);
  PutLe(file, links.size(), 8);
  for (const int64_t link : links) {
    PutLe(file, static_cast<uint64_t>(link), 8);
  }
  file.insert(file.end(), data.begin(), data.end());
  return position;
}

/// Overwrites link index of the block at position.
inline void SetLink(std::vector<uint8_t>& file, int64_t position, size_t index, int64_t value) {
  for (int i = 0; i < 8; ++i) {
    file.at(static_cast<size_t>(position) + 24 + 8 * index + static_cast<size_t>(i)) =
        static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

/// A plain data block ("##DT", "##RD" ...) holding data.
inline int64_t AppendDataBlock(std::vector<uint8_t>& file, const std::string& id,
                               const std::vector<uint8_t>& data) {
  return AppendBlock(file, id, {}, data);
}

/// Bytes 0, 1, 2 ... counted from start, wrapping at 256.
inline std::vector<uint8_t> CountingBytes(size_t size, uint8_t start = 0) {
  // Appended rather than stored by index: g++ 12 at -O3 vectorises an indexed loop over a small
  // size it knows the range of and reports stores of the never-run tail as overflows.
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<uint8_t>(start + i));
  }
  return bytes;
}

}  // namespace test_support
