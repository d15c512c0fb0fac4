#pragma once

// The numbers of an MDF 4 file's records and block headers, stored little
// endian whatever the host's order: read from their bytes, with the sizes the
// compiler knows where they are read at every record.

#include <cstddef>
#include <cstdint>

namespace mdf::detail {

/// The unsigned number of count bytes (8 at the most), least significant first.
[[nodiscard]] inline uint64_t LittleEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t index = count; index > 0; --index) {
    value = (value << 8) | bytes[index - 1];
  }
  return value;
}

/// A record id of size bytes: 1, 2, 4 or 8.
[[nodiscard]] inline uint64_t RecordId(const uint8_t* bytes, uint8_t size) {
  switch (size) {
    case 1:
      return bytes[0];
    case 2:
      return LittleEndian(bytes, 2);
    case 4:
      return LittleEndian(bytes, 4);
    default:
      return LittleEndian(bytes, 8);
  }
}

}  // namespace mdf::detail
