#pragma once

#include <cstdint>

namespace mdf {

/// Byte order of the numbers of a file (identification block); any non-zero
/// value means big endian.
enum class ByteOrder : uint16_t {
  LittleEndian = 0,
  BigEndian = 1,
};

/// Standard flags of an unfinalised file: what a reader must repair.
enum class UnfinalizedFlag : uint16_t {
  UpdateCgCount = 0x01,
  UpdateSrCount = 0x02,
  UpdateLastDtLength = 0x04,
  UpdateLastRdLength = 0x08,
  UpdateLastDlLength = 0x10,
  UpdateVlsdDataLength = 0x20,
  UpdateVlsdOffsetLength = 0x40,
};

}  // namespace mdf
