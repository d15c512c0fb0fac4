#pragma once

#include <cstdint>

namespace mdf {

/// How the data of a "##DZ" block, and of every "DZ" block below a "##HL"
/// list, is compressed.
enum class ZipType : uint8_t {
  Deflate = 0,               ///< One zlib stream.
  TranspositionDeflate = 1,  ///< Records transposed column by column, then one zlib stream.
};

/// Flags of the data lists: stored in 8 bits in "##DL", 16 bits in "##HL" and
/// 32 bits in "##LD".
namespace DataListFlag {
/// All data blocks have the same data length (DL, HL) or sample count (LD).
constexpr uint32_t EqualLength = 0x1;
constexpr uint32_t TimeValues = 0x2;
constexpr uint32_t AngleValues = 0x4;
constexpr uint32_t DistanceValues = 0x8;
/// "##LD" only: invalidation-data links follow the data links.
constexpr uint32_t InvalidationData = 0x80000000;
}  // namespace DataListFlag

}  // namespace mdf
