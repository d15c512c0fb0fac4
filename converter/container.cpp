#include "container.h"

#include <mbedtls/cipher.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <bit>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "logger.h"
#include "streamcursor.h"

namespace {

constexpr char kMagic[12] = {'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', 'F', 'i', 'l', 'e'};
constexpr uint64_t kCompressedPayloadOffset = 28;
constexpr uint64_t kFooterSize = 4;
constexpr uint64_t kCopyChunk = 4096;
constexpr uint64_t kCipherChunk = 512;  // a multiple of the GCM block size

uint64_t gMaxUnwrappedSize = uint64_t(4) << 30;

// The result kinds own a memory stream with the unwrapped bytes.
struct cDecompressedStream_t {
  cStream_t base;
  uint8_t header[kContainerHeaderSize];
  uint32_t windowSize;
  uint32_t lookaheadBits;
  cStream_t* memory;
  int depth;
};

struct cDecryptedStream_t {
  cStream_t base;
  uint8_t header[kContainerHeaderSize];
  cStream_t* memory;
  int depth;
};

template <typename T>
T* as(cStream_t* s) {
  return reinterpret_cast<T*>(s);
}

template <typename T>
int64_t resultRead(cStream_t* s, void* buf, uint64_t n) {
  return streamRead(as<T>(s)->memory, buf, n);
}
template <typename T>
int64_t resultWrite(cStream_t* s, const void* buf, uint64_t n) {
  return streamWrite(as<T>(s)->memory, buf, n);
}
template <typename T>
int64_t resultTell(cStream_t* s) {
  return streamTell(as<T>(s)->memory);
}
template <typename T>
int64_t resultSeek(cStream_t* s, int64_t offset, int whence) {
  return streamSeek(as<T>(s)->memory, offset, whence);
}
template <typename T>
int resultClose(cStream_t* s) {
  T* r = as<T>(s);
  const int result = streamClose(r->memory);
  std::free(r);
  return result;
}

template <typename T>
constexpr cStreamOps_t makeOps() {
  return {resultRead<T>, resultWrite<T>, resultTell<T>, resultSeek<T>, resultClose<T>};
}

const cStreamOps_t kDecompressedOps = makeOps<cDecompressedStream_t>();
const cStreamOps_t kDecryptedOps = makeOps<cDecryptedStream_t>();

void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* fmt, ...) {
  if (!logEnabled(LOG_ERROR)) return;
  va_list ap;
  va_start(ap, fmt);
  logWriteV(nullptr, nullptr, nullptr, LOG_ERROR, nullptr, fmt, ap);
  va_end(ap);
}

void headerBytes(const cContainerHeader_t* h, uint8_t out[kContainerHeaderSize]) {
  std::memcpy(out, h->magic, sizeof h->magic);
  out[12] = h->auxFlag;
  out[13] = h->crcFooter;
  out[14] = h->kind;
  out[15] = h->version;
  out[16] = uint8_t(h->deviceSerial >> 24);
  out[17] = uint8_t(h->deviceSerial >> 16);
  out[18] = uint8_t(h->deviceSerial >> 8);
  out[19] = uint8_t(h->deviceSerial);
}

// The depth of the result to build over stream; -1 (after logging) when it
// would exceed the nesting limit.
int nextDepth(const cStream_t* stream) {
  const int depth = containerNestingDepth(stream) + 1;
  if (depth > kContainerMaxNesting) {
    logError("Containers are nested deeper than %d levels", kContainerMaxNesting);
    return -1;
  }
  return depth;
}

bool withinSizeLimit(uint64_t size) {
  if (size <= gMaxUnwrappedSize) return true;
  logError("Unwrapped data exceeds the limit of %" PRIu64 " bytes", gMaxUnwrappedSize);
  return false;
}

// Unwrapped plaintext that is not handed on is wiped before it is released.
void discardMemory(cStream_t* memory) {
  uint64_t size = 0;
  const uint8_t* data = memoryStreamData(memory, &size);
  if (data != nullptr && size > 0) mbedtls_platform_zeroize(const_cast<uint8_t*>(data), size);
  streamClose(memory);
}

// Decodes the LZSS payload into memory; the CRC register of the compressed
// bytes in crc. False on a failed write, a failed read or too much output.
bool decodePayload(cStream_t* input, int64_t end, uint8_t windowBits, uint8_t lookaheadBits,
                   cStream_t* memory, uint32_t* crc) {
  cStream_t* window = windowStreamNew(input, int64_t(kCompressedPayloadOffset), end);
  cStream_t* summed = crcStreamNew(window);
  cStream_t* decoder = lzssStreamNew(summed, windowBits, lookaheadBits);
  bool ok = window != nullptr && summed != nullptr && decoder != nullptr;
  if (ok) ok = streamSeek(window, 0, 0) == 0;
  uint64_t total = 0;
  uint8_t chunk[kCopyChunk];
  while (ok) {
    const int64_t got = streamRead(decoder, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    total += uint64_t(got);
    if (!withinSizeLimit(total)) {
      ok = false;
      break;
    }
    ok = streamWrite(memory, chunk, uint64_t(got)) == got;
  }
  *crc = crcStreamValue(summed);
  streamClose(decoder);
  streamClose(summed);
  streamClose(window);
  return ok;
}

}  // namespace

uint64_t containerMaxUnwrappedSize() {
  return gMaxUnwrappedSize;
}
void containerSetMaxUnwrappedSize(uint64_t bytes) {
  gMaxUnwrappedSize = bytes;
}

int containerNestingDepth(const cStream_t* stream) {
  if (stream == nullptr) return 0;
  if (stream->ops == &kDecompressedOps) {
    return reinterpret_cast<const cDecompressedStream_t*>(stream)->depth;
  }
  if (stream->ops == &kDecryptedOps) {
    return reinterpret_cast<const cDecryptedStream_t*>(stream)->depth;
  }
  return 0;
}

bool containerProbe(cStream_t* stream, cContainerHeader_t* out) {
  if (stream == nullptr || out == nullptr) return false;
  std::memset(out, 0, sizeof *out);
  if (streamSeek(stream, 0, 0) != 0) return false;
  cStreamCursor_t c = cursorInit(stream);
  const bool ok = cursorReadBytes(&c, out->magic, sizeof out->magic) &&
                  cursorReadU8(&c, &out->auxFlag) && cursorReadU8(&c, &out->crcFooter) &&
                  cursorReadU8(&c, &out->kind) && cursorReadU8(&c, &out->version) &&
                  cursorReadU32Be(&c, &out->deviceSerial);
  return ok && std::memcmp(out->magic, kMagic, sizeof kMagic) == 0;
}

cStream_t* containerDecompress(cStream_t* stream, const cContainerHeader_t* header) {
  if (stream == nullptr || header == nullptr || header->kind != cContainerKind_Compressed ||
      header->version != 1 || header->auxFlag > 1 || header->auxFlag != header->crcFooter) {
    return nullptr;
  }
  const int depth = nextDepth(stream);
  if (depth < 0) return nullptr;

  uint32_t lookahead = 0;
  uint32_t windowSize = 0;
  if (streamSeek(stream, int64_t(kContainerHeaderSize), 0) != int64_t(kContainerHeaderSize)) {
    return nullptr;
  }
  cStreamCursor_t c = cursorInit(stream);
  if (!cursorReadU32Be(&c, &lookahead) || !cursorReadU32Be(&c, &windowSize)) return nullptr;
  const auto windowBits = uint8_t(windowSize == 0 ? 0 : std::countr_zero(windowSize));
  const auto lookaheadBits = uint8_t(lookahead & 0xFFu);

  // The payload ends before the footer; without one it runs to the end.
  int64_t end = 0;
  int64_t size = 0;
  if (header->crcFooter == 1) {
    size = streamSize(stream);
    if (size < int64_t(kCompressedPayloadOffset + kFooterSize)) {
      logError("Expected to read out CRC from footer, but found none");
      return nullptr;
    }
    end = size - int64_t(kFooterSize);
  }

  auto* result = static_cast<cDecompressedStream_t*>(std::calloc(1, sizeof(cDecompressedStream_t)));
  if (result == nullptr) return nullptr;
  result->base.ops = &kDecompressedOps;
  headerBytes(header, result->header);
  result->windowSize = windowSize;
  result->lookaheadBits = lookahead;
  result->depth = depth;
  result->memory = memoryStreamNew();
  uint32_t crc = 0;
  if (result->memory == nullptr ||
      !decodePayload(stream, end, windowBits, lookaheadBits, result->memory, &crc)) {
    streamClose(&result->base);
    return nullptr;
  }
  if (header->crcFooter != 1) return &result->base;

  uint32_t footer = 0;
  cStreamCursor_t f = cursorInit(stream);
  f.base = end;
  if (!cursorReadU32Be(&f, &footer)) {
    logError("Expected to read out CRC from footer, but found none");
    streamClose(&result->base);
    return nullptr;
  }
  if (footer != crc) {
    logError("Could not validate checksum, expected %08X but found %08X", footer, crc);
    streamClose(&result->base);
    return nullptr;
  }
  return &result->base;
}

cStream_t* containerDecrypt(cStream_t* stream, const cContainerHeader_t* header,
                            const char* password, uint64_t passwordLength) {
  if (stream == nullptr || header == nullptr || header->kind != cContainerKind_Encrypted ||
      header->version != 1 || header->auxFlag > 1 || header->crcFooter != 0 ||
      (password == nullptr && passwordLength > 0)) {
    return nullptr;
  }
  const int depth = nextDepth(stream);
  if (depth < 0) return nullptr;

  uint8_t iv[12];
  uint32_t iterations = 0;
  uint8_t salt[16];
  if (streamSeek(stream, int64_t(kContainerHeaderSize), 0) != int64_t(kContainerHeaderSize)) {
    return nullptr;
  }
  cStreamCursor_t c = cursorInit(stream);
  if (!cursorReadBytes(&c, iv, sizeof iv) || !cursorReadU32Be(&c, &iterations) ||
      !cursorReadBytes(&c, salt, sizeof salt)) {
    return nullptr;
  }
  if (iterations > kContainerMaxIterations) {
    logError("Key derivation asks for %" PRIu32 " iterations, more than the limit of %" PRIu32,
             iterations, kContainerMaxIterations);
    return nullptr;
  }
  const int64_t size = streamSize(stream);
  if (size < int64_t(kContainerEncryptedHeaderSize + kContainerTagSize)) return nullptr;
  const uint64_t cipherSize = uint64_t(size) - kContainerEncryptedHeaderSize - kContainerTagSize;
  if (!withinSizeLimit(cipherSize)) return nullptr;

  auto* result = static_cast<cDecryptedStream_t*>(std::calloc(1, sizeof(cDecryptedStream_t)));
  if (result == nullptr) return nullptr;
  result->base.ops = &kDecryptedOps;
  headerBytes(header, result->header);
  result->depth = depth;
  result->memory = memoryStreamNew();
  if (result->memory == nullptr) {
    std::free(result);
    return nullptr;
  }

  uint8_t key[32];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
            mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password),
                                      size_t(passwordLength), salt, sizeof salt, iterations,
                                      sizeof key, key) == 0;
  mbedtls_md_free(&md);

  mbedtls_cipher_context_t cipher;
  mbedtls_cipher_init(&cipher);
  ok = ok &&
       mbedtls_cipher_setup(&cipher, mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, 256,
                                                                     MBEDTLS_MODE_GCM)) == 0 &&
       mbedtls_cipher_setkey(&cipher, key, 256, MBEDTLS_DECRYPT) == 0 &&
       mbedtls_cipher_set_iv(&cipher, iv, sizeof iv) == 0 && mbedtls_cipher_reset(&cipher) == 0;
  mbedtls_platform_zeroize(key, sizeof key);

  uint8_t tag[kContainerTagSize];
  uint8_t aad[kContainerEncryptedHeaderSize];
  if (ok) {
    cStreamCursor_t t = cursorInit(stream);
    t.base = size - int64_t(kContainerTagSize);
    cStreamCursor_t h = cursorInit(stream);
    h.base = 0;
    ok = cursorReadBytes(&t, tag, sizeof tag) && cursorReadBytes(&h, aad, sizeof aad) &&
         mbedtls_cipher_update_ad(&cipher, aad, sizeof aad) == 0;
  }

  // Every GCM update but the last must be a whole number of blocks, so each
  // chunk is filled completely before it is decrypted.
  uint8_t in[kCipherChunk];
  uint8_t out[kCipherChunk + 16];
  uint64_t left = cipherSize;
  if (ok)
    ok = streamSeek(stream, int64_t(kContainerEncryptedHeaderSize), 0) ==
         int64_t(kContainerEncryptedHeaderSize);
  while (ok && left > 0) {
    const uint64_t want = left < kCipherChunk ? left : kCipherChunk;
    uint64_t have = 0;
    while (have < want) {
      const int64_t got = streamRead(stream, in + have, want - have);
      if (got <= 0) break;
      have += uint64_t(got);
    }
    size_t produced = 0;
    ok = have == want && mbedtls_cipher_update(&cipher, in, size_t(want), out, &produced) == 0 &&
         streamWrite(result->memory, out, produced) == int64_t(produced);
    left -= want;
  }
  if (ok) {
    size_t produced = 0;
    ok = mbedtls_cipher_finish(&cipher, out, &produced) == 0 &&
         streamWrite(result->memory, out, produced) == int64_t(produced) &&
         mbedtls_cipher_check_tag(&cipher, tag, sizeof tag) == 0;
  }
  mbedtls_cipher_free(&cipher);
  mbedtls_platform_zeroize(out, sizeof out);
  if (!ok) {
    discardMemory(result->memory);
    std::free(result);
    return nullptr;
  }
  return &result->base;
}
