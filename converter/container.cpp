#include "container.h"

#include <mbedtls/cipher.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stoppoint.h"
#include "streamcursor.h"

namespace {

constexpr char kMagic[12] = {'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', 'F', 'i', 'l', 'e'};
constexpr uint64_t kCompressedPayloadOffset = 28;
constexpr uint64_t kFooterSize = 4;
// The bytes decrypted or decoded in one step and written to the scratch stream in one write: few
// calls into mbedTLS and the kernel, and still a fixed, small part of memory. A multiple of the
// GCM block size.
constexpr uint64_t kUnwrapChunk = uint64_t(256) << 10;
static_assert(kUnwrapChunk % 16 == 0);

cContainerLimits_t gLimits = {UINT64_MAX};

// The unwrapped bytes of one container, whatever its kind, in a scratch stream that the object
// owns. Read-only: its bytes were checked before the object was handed out.
struct cUnwrappedStream_t {
  cStream_t base;
  cStream_t* scratch;
  uint64_t size;   // bytes written to the scratch stream
  uint64_t bound;  // bytes that this layer's input can give
  int depth;       // unwrap steps that led to this stream
};

cUnwrappedStream_t* asUnwrapped(cStream_t* s) {
  return reinterpret_cast<cUnwrappedStream_t*>(s);
}

int64_t unwrappedRead(cStream_t* s, void* buf, uint64_t n) {
  return streamRead(asUnwrapped(s)->scratch, buf, n);
}
int64_t unwrappedTell(cStream_t* s) {
  return streamTell(asUnwrapped(s)->scratch);
}
int64_t unwrappedSeek(cStream_t* s, int64_t offset, int whence) {
  return streamSeek(asUnwrapped(s)->scratch, offset, whence);
}
int unwrappedClose(cStream_t* s) {
  cUnwrappedStream_t* u = asUnwrapped(s);
  const int result = streamClose(u->scratch);
  std::free(u);
  return result;
}

const cStreamOps_t kUnwrappedOps = {unwrappedRead, nullptr, unwrappedTell, unwrappedSeek,
                                    unwrappedClose};

// The layer that the stream reads: the stream itself, or the layer behind its read-ahead window,
// which keeps the layer's depth for the nesting limit.
const cUnwrappedStream_t* unwrappedOf(const cStream_t* s) {
  if (const cStream_t* behind = bufferedStreamInner(s)) s = behind;
  return s != nullptr && s->ops == &kUnwrappedOps ? reinterpret_cast<const cUnwrappedStream_t*>(s)
                                                  : nullptr;
}

cStream_t* openMemoryScratch(void*) {
  return memoryStreamNew();
}

// The result object for the next layer over stream, with its scratch stream: depth one more, and
// the bound of what the layer's input can give (or the ceiling set below it). Null with the
// reason when the nesting limit is reached, memory runs out or no scratch stream can be made.
cUnwrappedStream_t* newLayer(cStream_t* stream, uint64_t bound, const cContainerScratch_t* scratch,
                             cFailure_t* failure) {
  const cUnwrappedStream_t* parent = unwrappedOf(stream);
  const int depth = (parent != nullptr ? parent->depth : 0) + 1;
  if (depth > kContainerMaxNesting) {
    failureSet(failure, cReason_ContainerNesting, uint64_t(kContainerMaxNesting));
    return nullptr;
  }
  if (bound > gLimits.maxUnwrapped) bound = gLimits.maxUnwrapped;
  auto* layer = static_cast<cUnwrappedStream_t*>(std::calloc(1, sizeof(cUnwrappedStream_t)));
  if (layer == nullptr) {
    failureSet(failure, cReason_OutOfMemory);
    return nullptr;
  }
  cStream_t* store = scratch->open(scratch->owner);
  if (store == nullptr) {
    const int error = errno;
    std::free(layer);
    failureSetSystem(failure, cReason_ScratchOpen, error);
    return nullptr;
  }
  *layer = {{&kUnwrappedOps}, store, 0, bound, depth};
  return layer;
}

// Stores the reason and gives the null result of a refused container.
cStream_t* refuse(cFailure_t* failure, cReason_t reason, uint64_t first = 0, uint64_t second = 0) {
  failureSet(failure, reason, first, second);
  return nullptr;
}

// The layer as the result when ok; otherwise null, with the layer released unread. The last
// bytes may still wait in the scratch stream's own buffer: the seek to its end writes them, and
// only then does the layer stand. Bytes that failed their check may be plaintext that failed
// authentication: where they are in memory, they are wiped; a scratch file without a name goes
// with its close.
cStream_t* finishLayer(cUnwrappedStream_t* layer, bool ok, cFailure_t* failure) {
  if (ok && streamSeek(layer->scratch, 0, 2) != int64_t(layer->size)) {
    const int error = errno;
    ok = failureSetSystem(failure, cReason_ScratchWrite, error,
                          fileStreamWritten(layer->scratch, layer->size));
  }
  if (ok) return &layer->base;
  uint64_t size = 0;
  const uint8_t* data = memoryStreamData(layer->scratch, &size);
  if (data != nullptr && size > 0) mbedtls_platform_zeroize(const_cast<uint8_t*>(data), size);
  streamClose(&layer->base);
  return nullptr;
}

// Appends bytes to the layer's scratch stream, within its bound.
bool appendToLayer(cUnwrappedStream_t* layer, const uint8_t* bytes, uint64_t n,
                   cFailure_t* failure) {
  if (n == 0) return true;
  if (n > layer->bound - layer->size) {
    return failureSet(failure, cReason_UnwrapBudget, layer->bound);
  }
  const int64_t put = streamWrite(layer->scratch, bytes, n);
  if (put > 0) layer->size += uint64_t(put);
  if (put != int64_t(n)) {
    const int error = errno;
    return failureSetSystem(failure, cReason_ScratchWrite, error,
                            fileStreamWritten(layer->scratch, layer->size));
  }
  return true;
}

uint8_t windowBitsOf(uint32_t windowSize) {
  return uint8_t(windowSize == 0 ? 0 : std::countr_zero(windowSize));
}

// The LZSS parameters that the decoder takes.
bool lzssParametersSupported(uint8_t windowBits, uint8_t lookaheadBits) {
  return windowBits >= 4 && windowBits <= 15 && lookaheadBits >= 3 && lookaheadBits < windowBits;
}

// Decodes the LZSS payload between offset 28 and end into the layer; the CRC register of the
// compressed bytes in *crc.
bool decodePayload(cStream_t* input, int64_t end, uint32_t windowSize, uint8_t lookaheadBits,
                   cUnwrappedStream_t* layer, uint32_t* crc, cFailure_t* failure) {
  const uint8_t windowBits = windowBitsOf(windowSize);
  cStream_t* window = windowStreamNew(input, int64_t(kCompressedPayloadOffset), end);
  cStream_t* summed = window != nullptr ? crcStreamNew(window) : nullptr;
  cStream_t* decoder =
      summed != nullptr ? lzssStreamNew(summed, windowBits, lookaheadBits) : nullptr;
  auto* chunk = static_cast<uint8_t*>(decoder != nullptr ? std::malloc(kUnwrapChunk) : nullptr);
  bool ok = chunk != nullptr;
  if (!ok) {
    // A decoder refused is its parameters' fault where they are not taken; else, as every other
    // step here, it ran out of memory.
    if (summed != nullptr && decoder == nullptr &&
        !lzssParametersSupported(windowBits, lookaheadBits)) {
      failureSet(failure, cReason_LzssParameters, windowSize, lookaheadBits);
    } else {
      failureSet(failure, cReason_OutOfMemory);
    }
  } else if (streamSeek(window, 0, 0) != 0) {
    ok = failureSet(failure, cReason_ReadFailed);
  }
  while (ok) {
    const int64_t got = streamRead(decoder, chunk, kUnwrapChunk);
    if (got == 0) break;
    if (got < 0) {
      ok = failureSet(failure, cReason_LzssStream);
    } else {
      ok = appendToLayer(layer, chunk, uint64_t(got), failure);
    }
  }
  *crc = summed != nullptr ? crcStreamValue(summed) : 0;
  if (chunk != nullptr) mbedtls_platform_zeroize(chunk, kUnwrapChunk);
  std::free(chunk);
  streamClose(decoder);
  streamClose(summed);
  streamClose(window);
  return ok;
}

// Compares the footer behind the payload with the CRC register of the payload.
bool checkFooter(cStream_t* input, int64_t end, uint32_t crc, cFailure_t* failure) {
  uint32_t footer = 0;
  cStreamCursor_t f = cursorInit(input);
  f.base = end;
  if (!cursorReadU32Be(&f, &footer)) return failureSet(failure, cReason_CrcFooterMissing);
  if (footer != crc) return failureSet(failure, cReason_CrcMismatch, footer, crc);
  return true;
}

// Reads exactly n bytes at offset; false on a failed seek or a short read.
bool readAt(cStream_t* stream, int64_t offset, void* buf, uint64_t n) {
  cStreamCursor_t c = cursorInit(stream);
  c.base = offset;
  return cursorReadBytes(&c, buf, n);
}

// Decrypts the ciphertext of size bytes into the layer and checks the tag.
bool decryptPayload(cStream_t* input, int64_t size, const uint8_t key[32], const uint8_t iv[12],
                    cUnwrappedStream_t* layer, cFailure_t* failure) {
  mbedtls_cipher_context_t cipher;
  mbedtls_cipher_init(&cipher);
  bool ok = mbedtls_cipher_setup(&cipher, mbedtls_cipher_info_from_values(
                                              MBEDTLS_CIPHER_ID_AES, 256, MBEDTLS_MODE_GCM)) == 0 &&
            mbedtls_cipher_setkey(&cipher, key, 256, MBEDTLS_DECRYPT) == 0 &&
            mbedtls_cipher_set_iv(&cipher, iv, 12) == 0 && mbedtls_cipher_reset(&cipher) == 0;
  if (!ok) failureSet(failure, cReason_CipherSetup);

  uint8_t tag[kContainerTagSize];
  uint8_t aad[kContainerEncryptedHeaderSize];
  if (ok) {
    ok = readAt(input, size - int64_t(kContainerTagSize), tag, sizeof tag) &&
         readAt(input, 0, aad, sizeof aad);
    if (!ok) failureSet(failure, cReason_ReadFailed);
  }
  if (ok && mbedtls_cipher_update_ad(&cipher, aad, sizeof aad) != 0) {
    ok = failureSet(failure, cReason_CipherSetup);
  }
  if (ok && streamSeek(input, int64_t(kContainerEncryptedHeaderSize), 0) !=
                int64_t(kContainerEncryptedHeaderSize)) {
    ok = failureSet(failure, cReason_ReadFailed);
  }

  // Every GCM update but the last must be a whole number of blocks, so each chunk is filled
  // completely before it is decrypted, in place.
  auto* chunk = static_cast<uint8_t*>(ok ? std::malloc(kUnwrapChunk) : nullptr);
  if (ok && chunk == nullptr) ok = failureSet(failure, cReason_OutOfMemory);
  uint64_t left = uint64_t(size) - kContainerEncryptedHeaderSize - kContainerTagSize;
  while (ok && left > 0) {
    const uint64_t want = left < kUnwrapChunk ? left : kUnwrapChunk;
    uint64_t have = 0;
    while (have < want) {
      const int64_t got = streamRead(input, chunk + have, want - have);
      if (got <= 0) break;
      have += uint64_t(got);
    }
    size_t produced = 0;
    if (have != want) {
      ok = failureSet(failure, cReason_ReadFailed);
    } else if (mbedtls_cipher_update(&cipher, chunk, size_t(want), chunk, &produced) != 0) {
      ok = failureSet(failure, cReason_CipherSetup);
    } else {
      ok = appendToLayer(layer, chunk, produced, failure);
      stopPointPass("unwrapping");
    }
    left -= want;
  }
  if (ok) {
    // GCM keeps no partial block back: finish produces nothing, it only completes the tag.
    uint8_t last[16];
    size_t produced = 0;
    if (mbedtls_cipher_finish(&cipher, last, &produced) != 0) {
      ok = failureSet(failure, cReason_CipherSetup);
    } else if (!appendToLayer(layer, last, produced, failure)) {
      ok = false;
    } else if (mbedtls_cipher_check_tag(&cipher, tag, sizeof tag) != 0) {
      ok = failureSet(failure, cReason_AuthenticationFailed);
    }
    mbedtls_platform_zeroize(last, sizeof last);
  }
  mbedtls_cipher_free(&cipher);
  if (chunk != nullptr) mbedtls_platform_zeroize(chunk, kUnwrapChunk);
  std::free(chunk);
  return ok;
}

}  // namespace

const cContainerScratch_t kContainerScratchInMemory = {openMemoryScratch, nullptr};

cContainerLimits_t containerLimits() {
  return gLimits;
}
void containerSetLimits(const cContainerLimits_t& limits) {
  gLimits = limits;
}

uint64_t containerLzssBound(uint64_t payloadBytes, uint8_t windowBits, uint8_t lookaheadBits) {
  if (!lzssParametersSupported(windowBits, lookaheadBits)) {
    return 0;
  }
  // floor(n * 2^(l+3) / k) without a 128-bit product: n = q * k + r.
  const uint64_t itemBits = 1u + windowBits + lookaheadBits;
  const unsigned shift = lookaheadBits + 3u;
  const uint64_t whole = payloadBytes / itemBits;
  const uint64_t rest = ((payloadBytes % itemBits) << shift) / itemBits;
  if (whole > (UINT64_MAX >> shift)) return UINT64_MAX;
  const uint64_t bound = whole << shift;
  return bound > UINT64_MAX - rest ? UINT64_MAX : bound + rest;
}

int containerNestingDepth(const cStream_t* stream) {
  const cUnwrappedStream_t* u = unwrappedOf(stream);
  return u != nullptr ? u->depth : 0;
}

bool containerSetPositional(cStream_t* stream) {
  return stream != nullptr && stream->ops == &kUnwrappedOps &&
         fileStreamSetPositional(asUnwrapped(stream)->scratch);
}

bool containerProbe(cStream_t* stream, cContainerHeader_t* out, cFailure_t* failure) {
  failureSet(failure, cReason_None);
  if (stream == nullptr || out == nullptr) return false;
  std::memset(out, 0, sizeof *out);
  cStreamCursor_t c = cursorInit(stream);
  c.base = 0;
  const bool ok = cursorReadBytes(&c, out->magic, sizeof out->magic) &&
                  cursorReadU8(&c, &out->auxFlag) && cursorReadU8(&c, &out->crcFooter) &&
                  cursorReadU8(&c, &out->kind) && cursorReadU8(&c, &out->version) &&
                  cursorReadU32Be(&c, &out->deviceSerial);
  if (!ok) return failureSet(failure, cReason_ReadFailed);
  return std::memcmp(out->magic, kMagic, sizeof kMagic) == 0;
}

cStream_t* containerDecompress(cStream_t* stream, const cContainerHeader_t* header,
                               const cContainerScratch_t* scratch, cFailure_t* failure) {
  failureSet(failure, cReason_None);
  if (stream == nullptr || header == nullptr || scratch == nullptr || scratch->open == nullptr ||
      header->kind != cContainerKind_Compressed || header->version != 1 || header->auxFlag > 1 ||
      header->auxFlag != header->crcFooter) {
    return refuse(failure, cReason_ContainerHeader);
  }
  uint32_t lookahead = 0;
  uint32_t windowSize = 0;
  cStreamCursor_t c = cursorInit(stream);
  c.base = int64_t(kContainerHeaderSize);
  if (!cursorReadU32Be(&c, &lookahead) || !cursorReadU32Be(&c, &windowSize)) {
    return refuse(failure, cReason_ReadFailed);
  }
  // The payload ends before the footer; without one it runs to the end.
  const bool footer = header->crcFooter == 1;
  const int64_t size = streamSize(stream);
  if (size < 0) return refuse(failure, cReason_ReadFailed);
  if (footer && size < int64_t(kCompressedPayloadOffset + kFooterSize)) {
    return refuse(failure, cReason_CrcFooterMissing);
  }
  const int64_t end = footer ? size - int64_t(kFooterSize) : size;
  const uint64_t payload =
      end > int64_t(kCompressedPayloadOffset) ? uint64_t(end) - kCompressedPayloadOffset : 0;
  const auto lookaheadBits = uint8_t(lookahead & 0xFFu);

  cUnwrappedStream_t* layer =
      newLayer(stream, containerLzssBound(payload, windowBitsOf(windowSize), lookaheadBits),
               scratch, failure);
  if (layer == nullptr) return nullptr;
  uint32_t crc = 0;
  const bool ok = decodePayload(stream, end, windowSize, lookaheadBits, layer, &crc, failure) &&
                  (!footer || checkFooter(stream, end, crc, failure));
  return finishLayer(layer, ok, failure);
}

cStream_t* containerDecrypt(cStream_t* stream, const cContainerHeader_t* header,
                            const char* password, uint64_t passwordLength,
                            const cContainerScratch_t* scratch, cFailure_t* failure) {
  failureSet(failure, cReason_None);
  if (stream == nullptr || header == nullptr || scratch == nullptr || scratch->open == nullptr ||
      header->kind != cContainerKind_Encrypted || header->version != 1 || header->auxFlag > 1 ||
      header->crcFooter != 0 || (password == nullptr && passwordLength > 0)) {
    return refuse(failure, cReason_ContainerHeader);
  }
  uint8_t iv[12];
  uint32_t iterations = 0;
  uint8_t salt[16];
  cStreamCursor_t c = cursorInit(stream);
  c.base = int64_t(kContainerHeaderSize);
  if (!cursorReadBytes(&c, iv, sizeof iv) || !cursorReadU32Be(&c, &iterations) ||
      !cursorReadBytes(&c, salt, sizeof salt)) {
    return refuse(failure, cReason_ReadFailed);
  }
  if (iterations > kContainerMaxIterations) {
    return refuse(failure, cReason_IterationLimit, iterations, kContainerMaxIterations);
  }
  const int64_t size = streamSize(stream);
  if (size < 0) return refuse(failure, cReason_ReadFailed);
  if (size < int64_t(kContainerEncryptedHeaderSize + kContainerTagSize)) {
    return refuse(failure, cReason_ContainerTooShort);
  }

  // GCM gives exactly as many bytes as it takes.
  const uint64_t cipherSize = uint64_t(size) - kContainerEncryptedHeaderSize - kContainerTagSize;
  cUnwrappedStream_t* layer = newLayer(stream, cipherSize, scratch, failure);
  if (layer == nullptr) return nullptr;
  if (cipherSize > layer->bound) {
    return finishLayer(layer, failureSet(failure, cReason_UnwrapBudget, layer->bound), failure);
  }
  uint8_t key[32];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  const bool derived =
      mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
      mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password),
                                size_t(passwordLength), salt, sizeof salt, iterations, sizeof key,
                                key) == 0;
  mbedtls_md_free(&md);
  const bool ok = derived ? decryptPayload(stream, size, key, iv, layer, failure)
                          : failureSet(failure, cReason_KeyDerivation);
  mbedtls_platform_zeroize(key, sizeof key);
  return finishLayer(layer, ok, failure);
}
