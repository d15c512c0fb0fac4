#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// Bit fields of records: 1 to 64 bits at any bit position, little endian
/// (Intel) or big endian (Motorola).
///
/// Bit position p is bit (p mod 8) of byte (p div 8), bit 0 the least
/// significant bit of a byte. Positions are 64-bit numbers; a negative position
/// reads as 0 and writes nothing.
///
/// Little-endian fields occupy positions p to p + n - 1, p the least
/// significant bit, for readers and writers alike.
///
/// Big-endian fields are addressed differently by readers and writers:
/// - readers: with p = 8 * B + b, the field is the big-endian number made of the
///   bytes B, B + 1, ... shifted right by b and cut to n bits; a byte-aligned
///   field has p = 8 * B;
/// - writers: p names the most significant bit itself, bit (p mod 8) of byte
///   (p div 8), and the bits run down to bit 0 and on at bit 7 of the next byte;
///   a byte-aligned field has p = 8 * B + 7.
///
/// The pointer forms trust the caller to pass a buffer that holds the field.
/// Code that reads a record from a file uses the forms that take the record's
/// size: they check that the field lies inside it and report false otherwise.
namespace mdf {

/// Bytes a field of bit_count bits at bit_offset touches, from byte
/// bit_offset / 8 on (the same count for both byte orders of the readers).
[[nodiscard]] uint64_t BitFieldByteCount(uint64_t bit_offset, uint64_t bit_count);

/// True when bit_count is 1 to 64 and every byte of the field lies inside a
/// buffer of buffer_size bytes. Computed without overflow for any input.
[[nodiscard]] bool IsBitFieldInside(int64_t bit_offset, uint64_t bit_count, size_t buffer_size);

/// The field as an unsigned number; 0 when bit_count is 0 or above 64.
[[nodiscard]] uint64_t BitsToUnsigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                      const uint8_t* buffer);
/// The field sign-extended from bit_count bits; 0 when bit_count is 0 or above 64.
[[nodiscard]] int64_t BitsToSigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                   const uint8_t* buffer);
/// The low 32 bits of the field as an IEEE single (callers pass 32 bits).
[[nodiscard]] float BitsToFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                const uint8_t* buffer);
/// The field as an IEEE double (callers pass 64 bits).
[[nodiscard]] double BitsToDouble(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                  const uint8_t* buffer);
/// A half-precision field (a wider bit_count is cut to 16), converted exactly.
[[nodiscard]] float BitsToHalfFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                    const uint8_t* buffer);

/// The half-precision bit pattern converted exactly to a single.
[[nodiscard]] float HalfToFloat(uint16_t half);

// Checked readers: false, and value untouched, when the field does not lie
// inside the buffer_size bytes of buffer or bit_count is not 1 to 64 (16, 32
// and 64 bits for the three floating-point forms' natural widths are not
// enforced: the same widths as the pointer forms are accepted).
[[nodiscard]] bool BitsToUnsigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                  const uint8_t* buffer, size_t buffer_size, uint64_t& value);
[[nodiscard]] bool BitsToSigned(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                const uint8_t* buffer, size_t buffer_size, int64_t& value);
[[nodiscard]] bool BitsToFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                               const uint8_t* buffer, size_t buffer_size, float& value);
[[nodiscard]] bool BitsToDouble(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                const uint8_t* buffer, size_t buffer_size, double& value);
[[nodiscard]] bool BitsToHalfFloat(bool little_endian, int64_t bit_offset, uint64_t bit_count,
                                   const uint8_t* buffer, size_t buffer_size, float& value);

/// Writes the low bit_count bits of value, leaving every other bit as it was;
/// nothing when buffer is null or bit_count is outside 1 to 64.
void UnsignedToBits(bool little_endian, int64_t bit_offset, uint64_t bit_count, uint64_t value,
                    uint8_t* buffer);
/// Writes the low bit_count bits of the two's-complement value; nothing when
/// buffer is null or bit_count is outside 1 to 64.
void SignedToBits(bool little_endian, int64_t bit_offset, uint64_t bit_count, int64_t value,
                  uint8_t* buffer);
/// Writes the 32-bit pattern of value as a 32-bit field; nothing when buffer is
/// null or bit_count is below 32.
void FloatToBits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, float value,
                 uint8_t* buffer);
/// Writes the 64-bit pattern of value; nothing when buffer is null or bit_count
/// is below 64.
void DoubleToBits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, double value,
                  uint8_t* buffer);

/// bit_count / 8 bytes copied from byte bit_offset / 8; empty when buffer is
/// null or either argument is not a multiple of 8.
[[nodiscard]] std::vector<uint8_t> BitsToByteArray(uint64_t bit_offset, uint64_t bit_count,
                                                   const uint8_t* buffer);

/// Sets the bits at positions bit_offset to bit_offset + bit_count - 1.
void SetAllBits(uint64_t bit_offset, uint64_t bit_count, uint8_t* buffer);
/// True when buffer is null; false when bit_count is below 2; otherwise whether
/// every bit at positions bit_offset to bit_offset + bit_count - 1 is set.
[[nodiscard]] bool IsAllBitsSet(uint64_t bit_offset, uint64_t bit_count, const uint8_t* buffer);

}  // namespace mdf
