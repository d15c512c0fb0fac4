/*
 * Computes the MD5 digest of a file, read in 10000-byte chunks through a private incremental Md5
 * class, and returns it as 16 bytes or as 32 uppercase hex characters. Md5 keeps four state words,
 * a byte count and a 64-byte buffer for a partial block. Update may be called any number of times,
 * then Finish once to pad and produce the digest. Failures are logged and returned as false or an
 * empty string.
 */
#include "mdf/cryptoutil.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "mdf/mdflogstream.h"

namespace {

// A plain MD5 with an incremental interface. Whole 64-byte blocks are taken
// straight from the caller's buffer; only a trailing partial block is copied.
class Md5 {
 public:
  void Update(const uint8_t* data, size_t size) {
    // fill is the number of bytes left waiting in block_ by earlier calls. Example: after 70
    // bytes, fill is 6. An Update of 100 bytes takes 58 to complete and transform that block, and
    // keeps the last 42 in block_.
    size_t fill = static_cast<size_t>(length_ % 64);
    length_ += size;
    if (fill > 0) {
      const size_t take = std::min(size, 64 - fill);
      std::memcpy(block_.data() + fill, data, take);
      data += take;
      size -= take;
      fill += take;
      if (fill < 64) {
        return;
      }
      Transform(block_.data());
    }
    for (; size >= 64; data += 64, size -= 64) {
      Transform(data);
    }
    if (size > 0) {
      std::memcpy(block_.data(), data, size);
    }
  }

  std::array<uint8_t, 16> Finish() {
    const uint64_t bits = length_ * 8;
    // One 0x80 byte, zeros up to 56 mod 64, then the bit count little-endian.
    std::array<uint8_t, 72> padding{};
    padding[0] = 0x80;
    const size_t used = static_cast<size_t>(length_ % 64);
    // Padding makes the total a multiple of 64 with the count in the last 8 bytes. Example: used
    // 10 gives pad 46 and 54 bytes, so 64 in all; used 60 gives pad 60 and 68 bytes, so 128. used
    // 56 needs all 72 bytes.
    const size_t pad = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i) {
      padding[pad + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    }
    // bits and used were taken before this Update, which also counts the padding into length_.
    Update(padding.data(), pad + 8);
    std::array<uint8_t, 16> digest{};
    for (size_t word = 0; word < 4; ++word) {
      for (size_t i = 0; i < 4; ++i) {
        digest[word * 4 + i] = static_cast<uint8_t>(state_[word] >> (8 * i));
      }
    }
    return digest;
  }

 private:
  // n is always between 4 and 23 here, so neither shift reaches 32.
  static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void Transform(const uint8_t* block) {
    static constexpr std::array<uint32_t, 64> kSine = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9,  14, 20,
                                                   4, 11, 16, 23, 6, 10, 15, 21};
    std::array<uint32_t, 16> x{};
    for (size_t i = 0; i < 16; ++i) {
      x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
             static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
             static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state_[0];
    uint32_t b = state_[1];
    uint32_t c = state_[2];
    uint32_t d = state_[3];
    for (size_t step = 0; step < 64; ++step) {
      uint32_t f = 0;
      size_t k = 0;
      // Four rounds of 16 steps, each with its own function and order of message words. Example:
      // step 17 is in round 1 and uses word (5*17+1)%16 = 6.
      switch (step / 16) {
        case 0:
          f = (b & c) | (~b & d);
          k = step;
          break;
        case 1:
          f = (b & d) | (c & ~d);
          k = (5 * step + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          k = (3 * step + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          k = (7 * step) % 16;
          break;
      }
      // The rotation depends on the round and on step%4; step 17 uses kShift[4+1] = 9.
      const uint32_t next =
          b + Rotate(a + f + kSine[step] + x[k], kShift[(step / 16) * 4 + step % 4]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    // Adding the block's result to the prior state chains the blocks together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }

  std::array<uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t length_ = 0;  // bytes; the bit count is taken modulo 2^64 as RFC 1321 says
  std::array<uint8_t, 64> block_{};
};

}  // namespace

namespace mdf {

bool CreateMd5FileChecksum(const std::string& filename, std::vector<uint8_t>& digest) {
  // The digest is sized to 16 bytes even when the function fails.
  digest.resize(16, 0);
  try {
    const std::filesystem::path path(filename);
    // status without an error_code throws on errors other than a missing file; the catch below
    // turns that into false.
    if (!std::filesystem::exists(std::filesystem::status(path))) {
      MDF_ERROR() << "Failed to create MD5 file checksum. File: " << filename
                  << ". Error: The file doesn't exist";
      return false;
    }
    std::vector<uint8_t> chunk(10000);
    std::FILE* file = nullptr;
    FileOpen(file, filename.c_str(), "rb");
    if (file == nullptr) {
      MDF_ERROR() << "Failed to create MD5 file checksum. File: " << filename
                  << ". Error: Failed to open the file";
      return false;
    }
    Md5 md5;
    // fread returns 0 both at the end of the file and on an error; ferror below tells the two
    // apart.
    for (size_t count = std::fread(chunk.data(), 1, chunk.size(), file); count > 0;
         count = std::fread(chunk.data(), 1, chunk.size(), file)) {
      md5.Update(chunk.data(), count);
    }
    // A read error (a folder, a failing disk) is no end of file: a digest of
    // the bytes read so far would be stored or compared as the file's own.
    const bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    if (read_error) {
      MDF_ERROR() << "Failed to create MD5 file checksum. File: " << filename
                  << ". Error: Failed to read the file";
      return false;
    }
    const auto result = md5.Finish();
    std::copy(result.begin(), result.end(), digest.begin());
    return true;
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to create MD5 file checksum. File: " << filename
                << ". Error: " << err.what();
  }
  return false;
}

std::string CreateMd5FileString(const std::string& filename) {
  std::vector<uint8_t> digest(16, 0);
  if (!CreateMd5FileChecksum(filename, digest) || digest.empty()) {
    return {};
  }
  std::ostringstream text;
  // setw applies only to the next output, so it is set for every byte; 0x0A becomes "0A".
  for (const uint8_t byte : digest) {
    text << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
         << static_cast<int>(byte);
  }
  return text.str();
}

}  // namespace mdf
