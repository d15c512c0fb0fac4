/*
 * Time and text helpers built on nanosecond timestamps since the system-clock epoch. They format
 * local, UTC or fixed-offset times, convert to and from the CANopen date and time byte forms,
 * report the host's zone and DST offsets, and trim, format numbers and convert between Latin-1,
 * UTF-8 and UTF-16. Local results follow the process time zone through localtime_r and mktime. The
 * text converters throw std::range_error on malformed input.
 */
#include "mdf/mdfhelper.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace {

constexpr uint64_t kNsPerSec = 1'000'000'000ULL;
constexpr uint64_t kNsPerMs = 1'000'000ULL;
constexpr uint64_t kMsPerDay = 86'400'000ULL;

std::tm LocalBreakdown(time_t seconds) {
  std::tm result{};
  localtime_r(&seconds, &result);
  return result;
}

std::tm UtcBreakdown(time_t seconds) {
  std::tm result{};
  gmtime_r(&seconds, &result);
  return result;
}

std::string FormatTime(const std::tm& breakdown, const char* format) {
  std::ostringstream text;
  text << std::put_time(&breakdown, format);
  return text.str();
}

// Whole seconds only: the rest is dropped, so 1,999,999,999 ns gives 1 s and every formatter
// truncates.
time_t SecondsOf(uint64_t ns) {
  return static_cast<time_t>(ns / kNsPerSec);
}

/// 1984-01-01 00:00:00 local standard time, the CANopen time origin.
time_t CanOpenOrigin() {
  // tm_isdst 0 makes mktime read the fields as standard time, so the origin does not shift by an
  // hour with the season.
  std::tm origin{};
  origin.tm_mday = 1;
  origin.tm_mon = 0;
  origin.tm_year = 84;
  origin.tm_isdst = 0;
  return std::mktime(&origin);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Encodes one code point in 1 to 4 bytes by its range: 0xE9 gives C3 A9, and 0x20AC gives E2 82
// AC.
void AppendUtf8(std::string& dest, uint32_t code_point) {
  if (code_point < 0x80) {
    dest.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    dest.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    dest.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    dest.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    dest.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    dest.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    dest.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    dest.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    dest.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    dest.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Whether a double survives the trip through int64_t; out-of-range values are
// never integral here, which also keeps the conversion defined.
bool IsIntegral(double value) {
  if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) {
    return false;
  }
  return value == static_cast<double>(static_cast<int64_t>(value));
}

}  // namespace

namespace mdf {

uint64_t NowNs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

int64_t UtcOffsetSec() {
  // The UTC fields of now are read back by mktime as local time, with DST decided by mktime. In a
  // zone one hour east of UTC, 12:00 UTC read as local 12:00 lies at 11:00 UTC, so the result is
  // +3600.
  const time_t now = std::time(nullptr);
  std::tm breakdown = UtcBreakdown(now);
  breakdown.tm_isdst = -1;
  return static_cast<int64_t>(now - std::mktime(&breakdown));
}

uint64_t UtcNsToLocalNs(uint64_t ns) {
  return ns + static_cast<uint64_t>(UtcOffsetSec() * static_cast<int64_t>(kNsPerSec));
}

int64_t TimeZoneOffsetNs() {
  // The local breakdown returns the same seconds. The UTC one carries tm_isdst 0 and is read as
  // standard time, so the difference is the standard offset without DST.
  const time_t seconds = SecondsOf(NowNs());
  std::tm local = LocalBreakdown(seconds);
  std::tm utc = UtcBreakdown(seconds);
  const time_t a = std::mktime(&local);
  const time_t b = std::mktime(&utc);
  return static_cast<int64_t>(a - b) * static_cast<int64_t>(kNsPerSec);
}

int64_t DstOffsetNs() {
  const std::tm local = LocalBreakdown(SecondsOf(NowNs()));
  // A flat hour whenever local time is now in DST, whatever the zone's real shift.
  return local.tm_isdst >= 1 ? 3'600'000'000'000LL : 0;
}

std::string NsToLocalIsoTime(uint64_t ns) {
  const uint64_t seconds = ns / kNsPerSec;
  std::string text = FormatTime(LocalBreakdown(static_cast<time_t>(seconds)), "%Y-%m-%d %H:%M:%S");
  // Milliseconds within the second, truncated: 1,500,000,000 ns gives ".500", while a whole second
  // gets no fraction.
  const uint64_t ms = ns / kNsPerMs - seconds * 1000;
  if (ms != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03u", static_cast<unsigned>(ms));
    text += fraction;
  }
  return text;
}

std::string NsToLocalDate(uint64_t ns) {
  return FormatTime(LocalBreakdown(SecondsOf(ns)), "%d:%m:%Y");
}

std::string NsToLocalTime(uint64_t ns) {
  return FormatTime(LocalBreakdown(SecondsOf(ns)), "%H:%M:%S");
}

std::string NsToUtcDate(uint64_t ns) {
  return FormatTime(UtcBreakdown(SecondsOf(ns)), "%d:%m:%Y");
}

std::string NsToUtcTime(uint64_t ns) {
  return FormatTime(UtcBreakdown(SecondsOf(ns)), "%H:%M:%S");
}

std::string NsToTimezoneDate(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  // The minute offsets shift the UTC seconds before a UTC breakdown, so the host zone plays no
  // part: 60 and 60 add 7200 s.
  const time_t seconds = SecondsOf(ns) + (static_cast<time_t>(tz_offset_min) + dst_offset_min) * 60;
  return FormatTime(UtcBreakdown(seconds), "%d:%m:%Y");
}

std::string NsToTimezoneTime(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  const time_t seconds = SecondsOf(ns) + (static_cast<time_t>(tz_offset_min) + dst_offset_min) * 60;
  return FormatTime(UtcBreakdown(seconds), "%H:%M:%S");
}

std::vector<uint8_t> NsToCanOpenDate(uint64_t ns) {
  // Byte layout: bytes 0 and 1 hold the milliseconds within the minute, low byte first, so 12,345
  // ms gives 39 30. Then come the minute, the hour with bit 7 set in DST, the day with a weekday
  // from 1 (Monday) to 7 in the top 3 bits, the month from 1 to 12, and the year modulo 100.
  std::vector<uint8_t> bytes(7, 0);
  const auto ms_in_minute = static_cast<uint16_t>((ns / kNsPerMs) % 60000);
  bytes[0] = static_cast<uint8_t>(ms_in_minute & 0xFF);
  bytes[1] = static_cast<uint8_t>(ms_in_minute >> 8);
  const std::tm local = LocalBreakdown(SecondsOf(ns));
  bytes[2] = static_cast<uint8_t>(local.tm_min & 0x3F);
  bytes[3] = static_cast<uint8_t>(local.tm_hour & 0x1F);
  if (local.tm_isdst > 0) {
    bytes[3] |= 0x80;
  }
  const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
  bytes[4] = static_cast<uint8_t>((local.tm_mday & 0x1F) | (weekday << 5));
  bytes[5] = static_cast<uint8_t>((local.tm_mon + 1) & 0x3F);
  bytes[6] = static_cast<uint8_t>(local.tm_year % 100);
  return bytes;
}

uint64_t CanOpenDateToNs(const std::vector<uint8_t>& bytes) {
  // bytes needs at least seven entries. The seconds return through the millisecond field, so
  // tm_sec stays 0.
  const uint64_t ms = static_cast<uint64_t>(bytes[0]) | (static_cast<uint64_t>(bytes[1]) << 8);
  std::tm breakdown{};
  breakdown.tm_sec = 0;
  breakdown.tm_min = bytes[2] & 0x3F;
  breakdown.tm_hour = bytes[3] & 0x1F;
  breakdown.tm_mday = bytes[4] & 0x1F;
  breakdown.tm_mon = (bytes[5] & 0x3F) - 1;
  breakdown.tm_year = bytes[6] & 0x7F;
  // Two-digit years below 70 get a century added: 24 becomes tm_year 124, while 85 stays 85.
  if (breakdown.tm_year < 70) {
    breakdown.tm_year += 100;
  }
  breakdown.tm_isdst = (bytes[3] & 0x80) != 0 ? 1 : 0;
  const time_t seconds = std::mktime(&breakdown);
  return ms * kNsPerMs + static_cast<uint64_t>(seconds) * kNsPerSec;
}

std::vector<uint8_t> NsToCanOpenTime(uint64_t ns) {
  // Milliseconds since the origin, split into 4 bytes of milliseconds of the day and 2 bytes of
  // days, each low byte first. One day and 1000 ms gives E8 03 00 00 01 00.
  const uint64_t origin_ms = static_cast<uint64_t>(CanOpenOrigin()) * 1000;
  const uint64_t rel = ns / kNsPerMs - origin_ms;
  const auto ms = static_cast<uint32_t>(rel % kMsPerDay);
  const auto days = static_cast<uint16_t>(rel / kMsPerDay);
  return {static_cast<uint8_t>(ms & 0xFF),         static_cast<uint8_t>((ms >> 8) & 0xFF),
          static_cast<uint8_t>((ms >> 16) & 0xFF), static_cast<uint8_t>((ms >> 24) & 0xFF),
          static_cast<uint8_t>(days & 0xFF),       static_cast<uint8_t>(days >> 8)};
}

uint64_t CanOpenTimeToNs(const std::vector<uint8_t>& bytes) {
  const uint64_t ms = static_cast<uint64_t>(bytes[0]) | (static_cast<uint64_t>(bytes[1]) << 8) |
                      (static_cast<uint64_t>(bytes[2]) << 16) |
                      (static_cast<uint64_t>(bytes[3]) << 24);
  const uint64_t days = static_cast<uint64_t>(bytes[4]) | (static_cast<uint64_t>(bytes[5]) << 8);
  return ms * kNsPerMs + days * kMsPerDay * kNsPerMs +
         static_cast<uint64_t>(CanOpenOrigin()) * kNsPerSec;
}

void Trim(std::string& text) {
  // Cuts ASCII whitespace from both ends; text made only of whitespace becomes empty.
  size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) {
    --end;
  }
  size_t begin = 0;
  while (begin < end && IsSpace(text[begin])) {
    ++begin;
  }
  text = text.substr(begin, end - begin);
}

std::string FormatDouble(double value, uint8_t decimals, bool fixed, const std::string& unit) {
  // The longest text kept before falling back to %G is decimals plus 6 characters.
  if (decimals > 20) {
    decimals = 20;
  }
  const bool integral = IsIntegral(value);
  std::string text;
  size_t limit = static_cast<size_t>(decimals) + 6;
  char buffer[200];
  // A whole number prints as an integer unless fixed decimals are asked for. With no decimals a
  // value is rounded half up, so 2.5 gives "3" and -2.5 gives "-2". Everything else goes through
  // %.Nf.
  if (integral && (decimals == 0 || !fixed)) {
    text = std::to_string(static_cast<int64_t>(value));
    fixed = false;
  } else if (decimals == 0) {
    const double rounded = std::floor(value + 0.5);
    if (IsIntegral(rounded)) {
      text = std::to_string(static_cast<int64_t>(rounded));
    } else {
      // Beyond the range of int64_t (or not a number): only the %G form is left.
      std::snprintf(buffer, sizeof(buffer), "%G", value);
      text = buffer;
    }
    // No decimals keeps at most 6 characters: 1234567.4 becomes "1234567", seven long, and so ends
    // as "1.23457E+06".
    limit = 6;
    fixed = false;
  } else {
    char format[20];
    std::snprintf(format, sizeof(format), "%%.%df", static_cast<int>(decimals));
    std::snprintf(buffer, sizeof(buffer), format, value);
    text = buffer;
  }

  // 1e15 with 2 free decimals gives "1E+15", and 12345678.9 gives "1.23457E+07".
  if (text.size() > limit) {
    std::snprintf(buffer, sizeof(buffer), "%G", value);
    text = buffer;
  }

  const auto point = text.find('.');
  // Exponent texts are left alone. Otherwise a free format drops trailing zeros ("1.50" gives
  // "1.5") and a fixed one pads up to the asked count.
  if (point != std::string::npos && text.find('E') == std::string::npos) {
    if (!fixed) {
      while (!text.empty() && text.back() == '0') {
        text.pop_back();
      }
    } else {
      while (text.size() - point - 1 < decimals) {
        text.push_back('0');
      }
    }
  }
  // A point left bare by the stripping goes, so "2.00" ends as "2".
  if (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

std::vector<uint8_t> TextToByteArray(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string Latin1ToUtf8(const std::string& text) {
  // Each byte is its own code point: ASCII stays as it is, and 0xE9 becomes C3 A9.
  std::string dest;
  dest.reserve(text.size());
  for (const char c : text) {
    AppendUtf8(dest, static_cast<uint8_t>(c));
  }
  return dest;
}

std::string Utf16ToUtf8(const std::wstring& text) {
  std::string dest;
  dest.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the low 16 bits of each wchar_t count.
    const uint32_t unit = static_cast<uint32_t>(text[i]) & 0xFFFF;
    // The pair D83D DE00 gives 0x1F600, written as F0 9F 98 80. A lone surrogate throws and
    // nothing is returned.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) {
        throw std::range_error("Unpaired high surrogate in UTF-16 text");
      }
      const uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
      if (low < 0xDC00 || low > 0xDFFF) {
        throw std::range_error("Unpaired high surrogate in UTF-16 text");
      }
      AppendUtf8(dest, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      throw std::range_error("Unpaired low surrogate in UTF-16 text");
    } else {
      AppendUtf8(dest, unit);
    }
  }
  return dest;
}

std::wstring Utf8ToUtf16(const std::string& text) {
  std::wstring dest;
  dest.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The lead byte fixes the sequence length and the smallest code point that length may carry,
    // so C0 80 is refused as overlong.
    const auto lead = static_cast<uint8_t>(text[i]);
    uint32_t code_point = 0;
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      code_point = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code_point = lead & 0x1F;
      length = 2;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code_point = lead & 0x0F;
      length = 3;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code_point = lead & 0x07;
      length = 4;
      minimum = 0x10000;
    } else {
      throw std::range_error("Invalid UTF-8 lead byte");
    }
    if (length > text.size() - i) {
      throw std::range_error("Truncated UTF-8 sequence");
    }
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        throw std::range_error("Invalid UTF-8 continuation byte");
      }
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Leads F5 to F7 pass the lead test and throw here, as do surrogate values.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      throw std::range_error("Invalid UTF-8 code point");
    }
    // 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      dest.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
      dest.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      dest.push_back(static_cast<wchar_t>(code_point));
    }
    i += length;
  }
  return dest;
}

}  // namespace mdf
