#pragma once

// Builds the data logger's containers for tests and benchmarks: compressed
// with the tests' own LZSS encoder, encrypted with mbedTLS's encrypting side.

#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crc32.h"
#include "lzss_test_encoder.h"

namespace tavrion_test {

struct ContainerHeaderFields {
  uint8_t auxFlag = 0;
  uint8_t crcFooter = 0;
  uint8_t kind = 0x22;
  uint8_t version = 1;
  uint32_t serial = 0x0012ABCD;
};

inline void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 24));
  out->push_back(uint8_t(v >> 16));
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}

inline std::vector<uint8_t> ContainerHeader(const ContainerHeaderFields& f) {
  const std::string magic = "Generic File";
  std::vector<uint8_t> out(magic.begin(), magic.end());
  out.push_back(f.auxFlag);
  out.push_back(f.crcFooter);
  out.push_back(f.kind);
  out.push_back(f.version);
  PutBe32(&out, f.serial);
  return out;
}

// A compressed container; with a footer (both flags 1 unless set otherwise)
// the file ends in the CRC register of the payload.
inline std::vector<uint8_t> CompressedContainer(const std::vector<uint8_t>& plain,
                                                uint32_t windowSize, uint32_t lookaheadBits,
                                                bool footer, uint32_t windowBitsForEncoder = 0,
                                                ContainerHeaderFields fields = {}) {
  if (footer && fields.crcFooter == 0) fields.auxFlag = fields.crcFooter = 1;
  fields.kind = 0x22;
  std::vector<uint8_t> out = ContainerHeader(fields);
  PutBe32(&out, lookaheadBits);
  PutBe32(&out, windowSize);
  uint32_t w = windowBitsForEncoder;
  if (w == 0) {
    while ((uint32_t(1) << w) < windowSize) ++w;
  }
  const std::vector<uint8_t> payload = LzssEncode(plain, w, lookaheadBits & 0xFFu);
  out.insert(out.end(), payload.begin(), payload.end());
  if (footer) PutBe32(&out, ~crc32Compute(payload.data(), payload.size()));
  return out;
}

// An encrypted container made piece by piece, for files too large to hold: Header() first, then
// the ciphertext of the plain bytes from Encrypt (every piece but the last a multiple of 16
// bytes), then Tag().
class EncryptedContainerWriter {
 public:
  EncryptedContainerWriter(const std::string& password, uint32_t iterations,
                           ContainerHeaderFields fields = {}) {
    fields.kind = 0x11;
    header_ = ContainerHeader(fields);
    uint8_t salt[16];
    for (int i = 0; i < 12; ++i) iv_[i] = uint8_t(0xA0 + i);
    for (int i = 0; i < 16; ++i) salt[i] = uint8_t(0x30 + 7 * i);
    header_.insert(header_.end(), iv_, iv_ + 12);
    PutBe32(&header_, iterations);
    header_.insert(header_.end(), salt, salt + 16);
    uint8_t key[32];
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password.data()),
                              password.size(), salt, sizeof salt, iterations, sizeof key, key);
    mbedtls_md_free(&md);
    mbedtls_gcm_init(&gcm_);
    mbedtls_gcm_setkey(&gcm_, MBEDTLS_CIPHER_ID_AES, key, 256);
    mbedtls_gcm_starts(&gcm_, MBEDTLS_GCM_ENCRYPT, iv_, sizeof iv_, header_.data(), header_.size());
  }
  ~EncryptedContainerWriter() { mbedtls_gcm_free(&gcm_); }
  EncryptedContainerWriter(const EncryptedContainerWriter&) = delete;
  EncryptedContainerWriter& operator=(const EncryptedContainerWriter&) = delete;

  // The 52 bytes in front of the ciphertext.
  [[nodiscard]] const std::vector<uint8_t>& Header() const { return header_; }
  void Encrypt(const uint8_t* plain, size_t size, uint8_t* cipher) {
    mbedtls_gcm_update(&gcm_, size, plain, cipher);
  }
  // The 16 bytes behind the ciphertext.
  std::vector<uint8_t> Tag() {
    std::vector<uint8_t> tag(16);
    mbedtls_gcm_finish(&gcm_, tag.data(), tag.size());
    return tag;
  }

 private:
  std::vector<uint8_t> header_;
  uint8_t iv_[12];
  mbedtls_gcm_context gcm_;
};

inline std::vector<uint8_t> EncryptedContainer(const std::vector<uint8_t>& plain,
                                               const std::string& password, uint32_t iterations,
                                               ContainerHeaderFields fields = {}) {
  EncryptedContainerWriter writer(password, iterations, fields);
  std::vector<uint8_t> out = writer.Header();
  const size_t at = out.size();
  out.resize(at + plain.size());
  writer.Encrypt(plain.data(), plain.size(), out.data() + at);
  const std::vector<uint8_t> tag = writer.Tag();
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

}  // namespace tavrion_test
