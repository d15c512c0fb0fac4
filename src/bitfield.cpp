/*
 * Reads and writes bit fields of 1 to 64 bits at any bit offset in a byte buffer, in either byte
 * order, as unsigned, sign-extended, float, double or half-precision values. The unchecked readers
 * know no buffer size and give 0 for a field they cannot read. The checked readers take the buffer
 * size, test with FieldInside that every byte of the field lies inside, and give false otherwise.
 * All reads go through ReadField, which picks a plain load, one 8-byte load or a byte-by-byte
 * assembly; all writes go through WriteField, which sets bits one at a time.
 */
#include "mdf/bitfield.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// Entry n picks bit n of a byte, counting from the least significant, as indexed with bit & 7.
constexpr std::array<uint8_t, 8> kBitMask = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Half to single precision by the three-table method: the single's pattern is
// kMantissa[kOffset[e] + m] + kExponent[e] with e the sign and exponent bits of
// the half and m its mantissa. Subnormal halves become normal singles;
// infinities, NaNs and signed zeros are kept.
constexpr std::array<uint16_t, 64> MakeOffsetTable() {
  std::array<uint16_t, 64> table{};
  for (size_t e = 0; e < table.size(); ++e) {
    // Entries 0 and 32 are a zero exponent with either sign (zero or subnormal) and index the
    // first half of the mantissa table, where the mantissa is normalized; every other exponent
    // adds 1024 to reach the plain mantissa copies.
    table[e] = (e == 0 || e == 32) ? 0 : 1024;
  }
  return table;
}

constexpr std::array<uint32_t, 64> MakeExponentTable() {
  constexpr uint32_t kSign = 1U << 31;
  std::array<uint32_t, 64> table{};
  for (uint32_t e = 0; e < 64; ++e) {
    if (e == 0) {
      table[e] = 0;
    } else if (e < 31) {
      // Only the half's exponent goes here; the second mantissa half adds 112 << 23, so bias 15
      // becomes bias 127: e + 112.
      table[e] = e << 23;
    } else if (e == 31) {
      // 143 plus the 112 from the mantissa table gives 255, the single's all-ones exponent, so
      // infinity stays infinity and a NaN keeps its mantissa.
      table[e] = 143U << 23;
    } else if (e == 32) {
      table[e] = kSign;
    } else if (e < 63) {
      table[e] = kSign + ((e - 32) << 23);
    } else {
      table[e] = kSign + (143U << 23);
    }
  }
  return table;
}

constexpr std::array<uint32_t, 2048> MakeMantissaTable() {
  std::array<uint32_t, 2048> table{};
  table[0] = 0;
  for (uint32_t i = 1; i < 1024; ++i) {
    uint32_t mantissa = i << 13;
    uint32_t shifts = 0;
    while ((mantissa & 0x00800000U) == 0) {
      mantissa <<= 1;
      ++shifts;
    }
    mantissa &= ~0x00800000U;
    // Example: i = 1 gives 0x2000, which needs 10 shifts to reach bit 23, so the exponent field is
    // 103 and the value is 2^-24, the smallest subnormal half.
    table[i] = mantissa + ((113U - shifts) << 23);
  }
  for (uint32_t i = 1024; i < 2048; ++i) {
    table[i] = (112U << 23) + ((i - 1024) << 13);
  }
  return table;
}

constexpr auto kHalfOffset = MakeOffsetTable();
constexpr auto kHalfExponent = MakeExponentTable();
constexpr auto kHalfMantissa = MakeMantissaTable();

constexpr uint64_t LowMask(uint64_t bit_count) {
  // A shift by 64 is undefined, so 64 bits and more give all ones; 12 gives 0xFFF.
  return bit_count >= 64 ? ~uint64_t{0} : (uint64_t{1} << bit_count) - 1;
}

inline uint16_t SwapBytes(uint16_t value) {
  // GCC and Clang builtins.
  return __builtin_bswap16(value);
}
inline uint32_t SwapBytes(uint32_t value) {
  return __builtin_bswap32(value);
}
inline uint64_t SwapBytes(uint64_t value) {
  return __builtin_bswap64(value);
}

template <typename T>
T LoadAligned(const uint8_t* bytes, bool little_endian) {
  T value;
  // memcpy reads sizeof(T) bytes from any address; the bytes are swapped only when the requested
  // order differs from the host's.
  std::memcpy(&value, bytes, sizeof(T));
  if (little_endian != (std::endian::native == std::endian::little)) {
    value = SwapBytes(value);
  }
  return value;
}

// The field of bit_count bits (1 to 64) at a non-negative bit position. The
// field spans at most 9 bytes: up to 7 bits of offset plus 64 bits. available
// is the number of bytes that may be read from the field's first byte on
// (0 when unknown): with 8 of them a field of up to 8 bytes is one load.
uint64_t ReadField(bool little_endian, uint64_t position, uint64_t bit_count, const uint8_t* buffer,
                   uint64_t available) {
  // Position 13 gives byte 1 and shift 5.
  const uint8_t* bytes = buffer + (position >> 3);
  const auto shift = static_cast<unsigned>(position & 7);

  // Whole bytes at a byte boundary: a plain load.
  if (shift == 0) {
    // Only 8, 16, 32 or 64 bits at a byte boundary take this path; other widths fall through.
    switch (bit_count) {
      case 8:
        return bytes[0];
      case 16:
        return LoadAligned<uint16_t>(bytes, little_endian);
      case 32:
        return LoadAligned<uint32_t>(bytes, little_endian);
      case 64:
        return LoadAligned<uint64_t>(bytes, little_endian);
      default:
        break;
    }
  }

  // Example: shift 5 and 12 bits give (5 + 12 + 7) >> 3 = 3 bytes.
  const uint64_t nof_bytes = (shift + bit_count + 7) >> 3;
  // available of 8 or more keeps the 8-byte load inside the buffer; the unchecked readers pass 0
  // and so always read just the field's own bytes below.
  if (nof_bytes <= 8 && available >= 8) {
    uint64_t word = LoadAligned<uint64_t>(bytes, little_endian);
    // A big-endian word holds the field's bytes at its top.
    word >>= little_endian ? shift : 8 * (8 - nof_bytes) + shift;
    return word & LowMask(bit_count);
  }
  // Eight bytes at most go into the 64-bit value; a ninth byte exists only when shift + bit_count
  // exceeds 64.
  const uint64_t head = std::min<uint64_t>(nof_bytes, 8);
  uint64_t value = 0;
  if (little_endian) {
    for (uint64_t i = head; i > 0; --i) {
      value = (value << 8) | bytes[i - 1];
    }
    value >>= shift;
    if (nof_bytes > 8) {  // shift > 0 here
      // The ninth byte's low bits become the top of the value: with shift 3 and 64 bits, bytes 0
      // to 7 give 61 bits and byte 8 adds bits 61 to 63.
      value |= static_cast<uint64_t>(bytes[8]) << (64 - shift);
    }
  } else {
    for (uint64_t i = 0; i < head; ++i) {
      value = (value << 8) | bytes[i];
    }
    if (nof_bytes > 8) {
      // Shifting up by 8 - shift drops the leading bits of the first byte, and the ninth byte's
      // top 8 - shift bits are appended below.
      value = (value << (8 - shift)) | (bytes[8] >> shift);
    } else {
      value >>= shift;
    }
  }
  return value & LowMask(bit_count);
}

bool IsReadable(int64_t bit_offset, uint64_t bit_count, const uint8_t* buffer) {
  // Only the pointer and the width are tested; no buffer size is known here.
  return buffer != nullptr && bit_offset >= 0 && bit_count > 0 && bit_count <= 64;
}

uint64_t ByteCount(uint64_t bit_offset, uint64_t bit_count) {
  if (bit_count == 0) {
    return 0;
  }
  // (offset mod 8 + count + 7) / 8 without overflow for a huge count.
  return bit_count / 8 + ((bit_offset & 7) + (bit_count & 7) + 7) / 8;
}

bool FieldInside(int64_t bit_offset, uint64_t bit_count, size_t buffer_size) {
  if (bit_offset < 0 || bit_count == 0 || bit_count > 64) {
    return false;
  }
  const auto first_byte = static_cast<uint64_t>(bit_offset) >> 3;
  const uint64_t nof_bytes = ByteCount(static_cast<uint64_t>(bit_offset), bit_count);
  // Testing first_byte first keeps the subtraction from wrapping; a 4-byte buffer refuses offset
  // 13 with 24 bits, since 4 bytes are needed and only 3 follow byte 1.
  return first_byte <= buffer_size && nof_bytes <= buffer_size - first_byte;
}

int64_t SignExtend(uint64_t value, uint64_t bit_count) {
  if (bit_count >= 64) {
    return static_cast<int64_t>(value);
  }
  const auto unused = static_cast<unsigned>(64 - bit_count);
  // The left shift puts the field's top bit at bit 63, and the arithmetic right shift copies it
  // down: 12 bits of 0xFFF give -1.
  return static_cast<int64_t>(value << unused) >> unused;
}

// The checked readers' field: false when it is not inside the buffer.
bool ReadChecked(bool little_endian, int64_t bit_offset, uint64_t bit_count, const uint8_t* buffer,
                 size_t buffer_size, uint64_t& value) {
  if (buffer == nullptr || !FieldInside(bit_offset, bit_count, buffer_size)) {
    return false;
  }
  const auto position = static_cast<uint64_t>(bit_offset);
  // The bytes from the field's first byte to the buffer's end let ReadField use its single 8-byte
  // load when at least 8 remain.
  value = ReadField(little_endian, position, bit_count, buffer, buffer_size - (position >> 3));
  return true;
}

// Writes bit_count bits of value, most significant first, one bit at a time:
// every other bit of the touched bytes keeps its value.
void WriteField(bool little_endian, uint64_t position, uint64_t bit_count, uint64_t value,
                uint8_t* buffer) {
  if (little_endian) {
    // Bit i - 1 of the value goes to bit position + i - 1, counted upward from the least
    // significant bit of the first byte, which matches ReadField's little-endian order.
    for (uint64_t i = bit_count; i > 0; --i) {
      const uint64_t bit = position + i - 1;
      uint8_t& byte = buffer[bit >> 3];
      const uint8_t mask = kBitMask[bit & 7];
      byte = ((value >> (i - 1)) & 1) != 0 ? byte | mask : byte & static_cast<uint8_t>(~mask);
    }
    return;
  }
  uint64_t byte_index = position >> 3;
  auto bit = static_cast<unsigned>(position & 7);
  for (uint64_t i = bit_count; i > 0; --i) {
    uint8_t& byte = buffer[byte_index];
    const uint8_t mask = kBitMask[bit];
    byte = ((value >> (i - 1)) & 1) != 0 ? byte | mask : byte & static_cast<uint8_t>(~mask);
    if (bit == 0) {
      bit = 7;
      ++byte_index;
    } else {
      --bit;
    }
  }
}

}  // namespace

namespace mdf {

uint64_t BitFieldByteCount(uint64_t bit_offset, uint64_t bit_count) {
  return ByteCount(bit_offset, bit_count);
}

bool IsBitFieldInside(int64_t bit_offset, uint64_t bit_count, size_t buffer_size) {
  return FieldInside(bit_offset, bit_count, buffer_size);
}

uint64_t BitsToUnsigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                        const uint8_t* buffer) {
  if (!IsReadable(bit_offset, bit_count, buffer)) {
    return 0;
  }
  // available 0 keeps ReadField from reading more than the field's own bytes.
  return ReadField(little_endian, static_cast<uint64_t>(bit_offset), bit_count, buffer, 0);
}

int64_t BitsToSigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                     const uint8_t* buffer) {
  if (!IsReadable(bit_offset, bit_count, buffer)) {
    return 0;
  }
  return SignExtend(
      ReadField(little_endian, static_cast<uint64_t>(bit_offset), bit_count, buffer, 0), bit_count);
}

float BitsToFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                  const uint8_t* buffer) {
  // The field's low 32 bits are taken as the float's pattern; a narrower field fills only the low
  // bits.
  return std::bit_cast<float>(
      static_cast<uint32_t>(BitsToUnsigned(little_endian, bit_offset, bit_count, buffer)));
}

double BitsToDouble(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                    const uint8_t* buffer) {
  return std::bit_cast<double>(BitsToUnsigned(little_endian, bit_offset, bit_count, buffer));
}

float BitsToHalfFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                      const uint8_t* buffer) {
  // Only the first 16 bits from the offset are read, however wide the field.
  return HalfToFloat(static_cast<uint16_t>(
      BitsToUnsigned(little_endian, bit_offset, std::min<uint64_t>(bit_count, 16), buffer)));
}

float HalfToFloat(uint16_t half) {
  const unsigned e = half >> 10;
  const unsigned m = half & 0x3FFU;
  // Example: 0x3C00 gives e 15 and m 0, so kHalfMantissa[1024] (112 << 23) plus 15 << 23 is 127 <<
  // 23, the pattern of 1.0f.
  return std::bit_cast<float>(kHalfMantissa[kHalfOffset[e] + m] + kHalfExponent[e]);
}

bool BitsToUnsigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                    const uint8_t* buffer, size_t buffer_size, uint64_t& value) {
  return ReadChecked(little_endian, bit_offset, bit_count, buffer, buffer_size, value);
}

bool BitsToSigned(bool little_endian, int64_t bit_offset, uint64_t bit_count, const uint8_t* buffer,
                  size_t buffer_size, int64_t& value) {
  uint64_t field = 0;
  if (!ReadChecked(little_endian, bit_offset, bit_count, buffer, buffer_size, field)) {
    return false;
  }
  value = SignExtend(field, bit_count);
  return true;
}

bool BitsToFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count, const uint8_t* buffer,
                 size_t buffer_size, float& value) {
  uint64_t field = 0;
  if (!ReadChecked(little_endian, bit_offset, bit_count, buffer, buffer_size, field)) {
    return false;
  }
  value = std::bit_cast<float>(static_cast<uint32_t>(field));
  return true;
}

bool BitsToDouble(bool little_endian, int64_t bit_offset, uint64_t bit_count, const uint8_t* buffer,
                  size_t buffer_size, double& value) {
  uint64_t field = 0;
  if (!ReadChecked(little_endian, bit_offset, bit_count, buffer, buffer_size, field)) {
    return false;
  }
  value = std::bit_cast<double>(field);
  return true;
}

bool BitsToHalfFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                     const uint8_t* buffer, size_t buffer_size, float& value) {
  uint64_t field = 0;
  // The width is cut to 16 before the inside test, so only those 16 bits need to lie in the
  // buffer.
  if (!ReadChecked(little_endian, bit_offset, std::min<uint64_t>(bit_count, 16), buffer,
                   buffer_size, field)) {
    return false;
  }
  value = HalfToFloat(static_cast<uint16_t>(field));
  return true;
}

void UnsignedToBits(bool little_endian, int64_t bit_offset, uint64_t bit_count, uint64_t value,
                    uint8_t* buffer) {
  if (buffer == nullptr || bit_offset < 0 || bit_count == 0 || bit_count > 64) {
    return;
  }
  // Masking keeps bits above the width out, so -1 written to 4 bits sets just 0xF.
  WriteField(little_endian, static_cast<uint64_t>(bit_offset), bit_count,
             value & LowMask(bit_count), buffer);
}

void SignedToBits(bool little_endian, int64_t bit_offset, uint64_t bit_count, int64_t value,
                  uint8_t* buffer) {
  // The two's complement pattern is cut to the width by UnsignedToBits' mask.
  UnsignedToBits(little_endian, bit_offset, bit_count, static_cast<uint64_t>(value), buffer);
}

void FloatToBits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, float value,
                 uint8_t* buffer) {
  // A width under 32 writes nothing; a larger width still writes only 32 bits.
  if (buffer == nullptr || bit_count < 32) {
    return;
  }
  WriteField(little_endian, bit_offset, 32, std::bit_cast<uint32_t>(value), buffer);
}

void DoubleToBits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, double value,
                  uint8_t* buffer) {
  if (buffer == nullptr || bit_count < 64) {
    return;
  }
  WriteField(little_endian, bit_offset, 64, std::bit_cast<uint64_t>(value), buffer);
}

std::vector<uint8_t> BitsToByteArray(uint64_t bit_offset, uint64_t bit_count,
                                     const uint8_t* buffer) {
  // Only byte-aligned offsets and widths are copied; anything else gives an empty result. Offset
  // 16 and 24 bits give bytes 2 to 4.
  if (buffer == nullptr || bit_offset % 8 != 0 || bit_count % 8 != 0) {
    return {};
  }
  const uint8_t* first = buffer + bit_offset / 8;
  return {first, first + bit_count / 8};
}

void SetAllBits(uint64_t bit_offset, uint64_t bit_count, uint8_t* buffer) {
  if (buffer == nullptr) {
    return;
  }
  for (uint64_t bit = bit_offset; bit < bit_offset + bit_count; ++bit) {
    buffer[bit >> 3] |= kBitMask[bit & 7];
  }
}

bool IsAllBitsSet(uint64_t bit_offset, uint64_t bit_count, const uint8_t* buffer) {
  if (buffer == nullptr) {
    return true;
  }
  // A width of 0 or 1 never counts as all set; a null buffer counts as set.
  if (bit_count < 2) {
    return false;
  }
  for (uint64_t bit = bit_offset; bit < bit_offset + bit_count; ++bit) {
    if ((buffer[bit >> 3] & kBitMask[bit & 7]) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace mdf
