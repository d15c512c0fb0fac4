#pragma once

#include <cstdint>

#include "reason.h"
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
// The unwrap functions write the unwrapped bytes to a scratch stream that the
// caller's scratch maker opens (the converter's: a file without a name in the
// output's folder), so that memory stays small whatever the input's size, and
// return a stream that reads them. The result is handed out only once every
// byte was written and checked (the GCM tag, or the CRC footer when the header
// announces one); on any failure the scratch stream is closed unread. The
// input stays open and belongs to the caller. Containers may nest: the result
// can be probed and unwrapped again, each layer within the bound of its own
// input.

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
// than this is treated as undecryptable, and containers nested deeper than
// the nesting limit are refused.
inline constexpr uint32_t kContainerMaxIterations = 10000000;
inline constexpr int kContainerMaxNesting = 8;

// What one unwrapped layer may hold, on disk, follows from that layer's own input: a decrypted
// layer is exactly as long as its ciphertext, and a decompressed one at most what its LZSS
// stream can give (containerLzssBound). No valid container exceeds its bound, so no size the
// format allows is refused, and a few hostile bytes claim no more than the stream's ratio of
// disk; the disk's own end is met as a failure with its reason.
//
// Each back-reference of an LZSS stream takes 1 + w + l bits and gives at most 2^l bytes, a
// literal takes 9 bits for one byte: a payload of n bytes gives at most 8n * 2^l / (1 + w + l)
// bytes (about 4369 per byte at w 15 and l 14, the most). Saturates at the largest u64; 0 for
// parameters the decoder does not take.
uint64_t containerLzssBound(uint64_t payloadBytes, uint8_t windowBits, uint8_t lookaheadBits);

// A ceiling below the bounds, for callers whose layers wait in memory (the fuzz target) and for
// tests; the converter sets none (the largest u64).
struct cContainerLimits_t {
  uint64_t maxUnwrapped;
};
cContainerLimits_t containerLimits();
void containerSetLimits(const cContainerLimits_t& limits);

// Reads the 20 header bytes from position 0; true when they could be read and
// the magic matches. out is filled either way. A false result with the reason
// cReason_None is a stream that is no container; cReason_ReadFailed one whose
// header could not be read.
bool containerProbe(cStream_t* stream, cContainerHeader_t* out, cFailure_t* failure = nullptr);

// Where the bytes of an unwrapped layer wait: each call of open gives a new,
// empty stream for reading and writing, or null when none can be made. The
// layer owns it from then on and closes it.
struct cContainerScratch_t {
  cStream_t* (*open)(void* owner);
  void* owner;
};

// Scratch streams in memory, for callers without a folder of their own (tests,
// the fuzz target): memory then grows with the unwrapped size.
extern const cContainerScratch_t kContainerScratchInMemory;

// Each returns the unwrapped bytes as a new read-only stream, standing at its
// end, or null with the reason in *failure (when given). Neither logs: the
// caller reports the reason once.
cStream_t* containerDecompress(cStream_t* stream, const cContainerHeader_t* header,
                               const cContainerScratch_t* scratch, cFailure_t* failure = nullptr);
cStream_t* containerDecrypt(cStream_t* stream, const cContainerHeader_t* header,
                            const char* password, uint64_t passwordLength,
                            const cContainerScratch_t* scratch, cFailure_t* failure = nullptr);

// How many unwrap steps produced this stream, also when it is read through a read-ahead window:
// 0 for any other stream.
int containerNestingDepth(const cStream_t* stream);

// Makes an unwrapped layer read its scratch file as fileStreamSetPositional makes an input file
// read, each piece exactly as asked: for a layer read through a read-ahead window, whose pieces
// stdio would read 4 KiB at a time, each seek throwing away what it read before. False for
// another stream, or a layer whose scratch stream is no file.
bool containerSetPositional(cStream_t* stream);
