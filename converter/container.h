#pragma once

#include <cstdint>

#include "stream.h"

// The data logger's "Generic File" containers around its MDF files: either an
// LZSS stream with an optional CRC-32 footer, or an AES-256-GCM ciphertext
// whose key is derived with PBKDF2-HMAC-SHA256 from a per-device password.
// Multi-byte numbers in the container are big-endian.
//
//   0  12  magic "Generic File"
//   12  1  auxiliary flag
//   13  1  CRC-footer flag
//   14  1  kind (0x22 compressed, 0x11 encrypted)
//   15  1  format version (1)
//   16  4  device serial
//
// Compressed: 20 lookahead bits (u32, low byte used), 24 window size (u32,
// a power of two), 28 LZSS stream, optionally a 4-byte CRC register footer.
// Encrypted: 20 IV (12), 32 PBKDF2 iterations (u32), 36 salt (16),
// 52 ciphertext, last 16 bytes the GCM tag; bytes 0..51 are the GCM additional
// data.
//
// The unwrap functions return a new stream holding the unwrapped bytes in
// memory; the input stays open and belongs to the caller. Containers may
// nest: the result can be probed and unwrapped again.

enum cContainerKind_t : uint8_t {
  cContainerKind_Compressed = 0x22,
  cContainerKind_Encrypted = 0x11,
};

struct cContainerHeader_t {
  char magic[12];
  uint32_t deviceSerial;
  uint8_t auxFlag;    // file offset 12
  uint8_t crcFooter;  // file offset 13
  uint8_t version;    // file offset 15
  uint8_t kind;       // file offset 14, cContainerKind_t
};

// Bytes of the common header and of the encrypted container's fixed parts.
inline constexpr uint64_t kContainerHeaderSize = 20;
inline constexpr uint64_t kContainerEncryptedHeaderSize = 52;
inline constexpr uint64_t kContainerTagSize = 16;

// Limits against hostile inputs. A file derived with more PBKDF2 iterations
// than this is treated as undecryptable; unwrapped data beyond the size limit
// and containers nested deeper than the nesting limit fail with an error line.
inline constexpr uint32_t kContainerMaxIterations = 10000000;
inline constexpr int kContainerMaxNesting = 8;
uint64_t containerMaxUnwrappedSize();
void containerSetMaxUnwrappedSize(uint64_t bytes);

// Reads the 20 header bytes from position 0; true when they could be read and
// the magic matches. out is filled either way.
bool containerProbe(cStream_t* stream, cContainerHeader_t* out);

cStream_t* containerDecompress(cStream_t* stream, const cContainerHeader_t* header);
cStream_t* containerDecrypt(cStream_t* stream, const cContainerHeader_t* header,
                            const char* password, uint64_t passwordLength);

// How many unwrap steps produced this stream: 0 for any other stream.
int containerNestingDepth(const cStream_t* stream);
