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

inline std::vector<uint8_t> EncryptedContainer(const std::vector<uint8_t>& plain,
                                               const std::string& password, uint32_t iterations,
                                               ContainerHeaderFields fields = {}) {
  fields.kind = 0x11;
  std::vector<uint8_t> out = ContainerHeader(fields);
  uint8_t iv[12];
  uint8_t salt[16];
  for (int i = 0; i < 12; ++i) iv[i] = uint8_t(0xA0 + i);
  for (int i = 0; i < 16; ++i) salt[i] = uint8_t(0x30 + 7 * i);
  out.insert(out.end(), iv, iv + 12);
  PutBe32(&out, iterations);
  out.insert(out.end(), salt, salt + 16);

  uint8_t key[32];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
  mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size(), salt, sizeof salt, iterations, sizeof key, key);
  mbedtls_md_free(&md);

  std::vector<uint8_t> cipher(plain.size());
  uint8_t tag[16];
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256);
  mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), iv, sizeof iv, out.data(),
                            out.size(), plain.data(), cipher.data(), sizeof tag, tag);
  mbedtls_gcm_free(&gcm);
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), tag, tag + 16);
  return out;
}

}  // namespace tavrion_test
