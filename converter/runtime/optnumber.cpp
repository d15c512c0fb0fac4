// The one reading of a number written on the command line: every option kind and every hook
// that takes a number reads it here, checked in full against the largest value it may have.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "options.h"

namespace {

// More digits than this, after leading zeros, exceed 64 bits in every base from 2 up.
constexpr int64_t kMaxSignificantDigits = 64;

}  // namespace

int optDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

int optParseUnsigned(const char* text, int64_t length, int base, uint64_t max, uint64_t* out) {
  if (out != nullptr) *out = 0;
  if (text == nullptr || out == nullptr || length <= 0 || base < 2 || base > 36) {
    return optNumberInvalid;
  }
  // Digits only: strtoull would also take blanks, a sign (negating the value modulo 2^64) and,
  // in base 16, a "0x" prefix.
  for (int64_t i = 0; i < length; ++i) {
    if (optDigitValue(static_cast<unsigned char>(text[i])) >= base) return optNumberInvalid;
  }
  int64_t start = 0;
  while (start < length - 1 && text[start] == '0') ++start;
  const int64_t digits = length - start;
  if (digits > kMaxSignificantDigits) return optNumberTooLarge;

  char copy[kMaxSignificantDigits + 1];
  std::memcpy(copy, text + start, size_t(digits));
  copy[digits] = '\0';
  char* end = nullptr;
  const int savedErrno = errno;
  errno = 0;
  const unsigned long long value = std::strtoull(copy, &end, base);
  const bool overflow = errno == ERANGE;
  errno = savedErrno;
  if (end != copy + digits) return optNumberInvalid;
  if (overflow || value > max) return optNumberTooLarge;
  *out = static_cast<uint64_t>(value);
  return optNumberOk;
}
