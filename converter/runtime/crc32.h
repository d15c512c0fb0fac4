#pragma once

#include <cstdint>

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320).
//
// crc32Update and crc32UpdateBuffer work on the raw register: no initial or
// final inversion, the caller starts with 0xFFFFFFFF. crc32Compute is the
// standard checksum of a whole buffer (the same value as zlib's crc32).

uint32_t crc32Update(uint32_t crc, uint8_t byte);
uint32_t crc32UpdateBuffer(uint32_t crc, const uint8_t* data, uint64_t size);
uint32_t crc32Compute(const uint8_t* data, uint64_t size);
