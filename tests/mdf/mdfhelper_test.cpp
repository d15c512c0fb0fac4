/*
 * Tests the free helpers: time conversions under chosen time zones, the CANopen date and time byte
 * layouts, and text utilities for trimming, number formatting and Latin-1, UTF-8 and UTF-16
 * conversion. ZoneGuard sets TZ to a POSIX rule for one scope and then restores or unsets it, so
 * results don't depend on the host's zone. Expected texts and bytes are worked out from the fixed
 * UTC instants kSummer and kWinter.
 */
#include "mdf/mdfhelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSec = 1'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000ULL;
// 2024-07-01 12:00:00 UTC (summer) and 2024-01-15 12:00:00 UTC (winter).
constexpr uint64_t kSummer = 1'719'835'200ULL * kSec;
constexpr uint64_t kWinter = 1'705'320'000ULL * kSec;
// Central European time with its daylight-saving rule, written as a POSIX rule so
// that the test needs no time-zone database.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

// Saves TZ if set, installs the given rule and calls tzset so the C library reads it; the
// destructor undoes both, unsetting TZ when it had no value.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) {
      old_ = old;
      had_ = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(HelperTime, NowIsRealtime) {
  const auto before = static_cast<uint64_t>(std::time(nullptr)) * kSec;
  const uint64_t now = mdf::NowNs();
  // Allows NowNs to be up to 1 s before time(), which drops fractions, and at most 5 s after.
  EXPECT_GE(now + kSec, before);
  EXPECT_LT(now, before + 5 * kSec);
}

TEST(HelperTime, OffsetsOfFixedZones) {
  {
    ZoneGuard zone("UTC0");
    EXPECT_EQ(mdf::UtcOffsetSec(), 0);
    EXPECT_EQ(mdf::TimeZoneOffsetNs(), 0);
    EXPECT_EQ(mdf::DstOffsetNs(), 0);
    EXPECT_EQ(mdf::UtcNsToLocalNs(kSummer), kSummer);
  }
  {
    ZoneGuard zone("IST-5:30");
    // In POSIX rules a negative offset lies east of UTC: "IST-5:30" gives 5 h 30 min, 19800 s.
    EXPECT_EQ(mdf::UtcOffsetSec(), 19800);
    EXPECT_EQ(mdf::TimeZoneOffsetNs(), 19800LL * 1'000'000'000LL);
    EXPECT_EQ(mdf::DstOffsetNs(), 0);
  }
  {
    // Daylight saving all year: standard offset one hour, daylight saving one more.
    ZoneGuard zone("AAA-1BBB,0/0,J365/25");
    EXPECT_EQ(mdf::TimeZoneOffsetNs(), 3600LL * 1'000'000'000LL);
    EXPECT_EQ(mdf::DstOffsetNs(), 3600LL * 1'000'000'000LL);
    // The UTC offset adds the standard and daylight-saving parts: 3600 + 3600 = 7200 s, even in
    // January.
    EXPECT_EQ(mdf::UtcOffsetSec(), 7200);
    EXPECT_EQ(mdf::UtcNsToLocalNs(kWinter), kWinter + 7200 * kSec);
  }
}

TEST(HelperTime, TimeTexts) {
  {
    ZoneGuard zone("UTC0");
    EXPECT_EQ(mdf::NsToLocalIsoTime(kSummer), "2024-07-01 12:00:00");
    // Milliseconds are printed only when non-zero, and smaller parts are cut off: 999.999999 ms
    // prints as .999.
    EXPECT_EQ(mdf::NsToLocalIsoTime(kSummer + 40 * kMs), "2024-07-01 12:00:00.040");
    EXPECT_EQ(mdf::NsToLocalIsoTime(kSummer + 999 * kMs + 999'999), "2024-07-01 12:00:00.999");
    EXPECT_EQ(mdf::NsToLocalDate(kSummer), "01:07:2024");
    EXPECT_EQ(mdf::NsToLocalTime(kSummer), "12:00:00");
  }
  ZoneGuard zone(kCet);
  EXPECT_EQ(mdf::NsToLocalIsoTime(kSummer), "2024-07-01 14:00:00");
  EXPECT_EQ(mdf::NsToLocalTime(kWinter), "13:00:00");
  EXPECT_EQ(mdf::NsToUtcDate(kWinter), "15:01:2024");
  // The UTC time text has no fraction and does not round: 12:00:00.5 prints as 12:00:00.
  EXPECT_EQ(mdf::NsToUtcTime(kWinter + 500 * kMs), "12:00:00");
  // The two offsets are in minutes and are added to UTC whatever TZ says: 12:00 + 60 + 60 min =
  // 14:00.
  EXPECT_EQ(mdf::NsToTimezoneTime(kWinter, 60, 60), "14:00:00");
  EXPECT_EQ(mdf::NsToTimezoneTime(kWinter, -330, 0), "06:30:00");
  // 12:00 plus 720 min reaches midnight, so the date moves to the next day.
  EXPECT_EQ(mdf::NsToTimezoneDate(kWinter, 12 * 60, 0), "16:01:2024");
}

TEST(HelperCanOpen, DateLayoutAndRoundTrip) {
  for (const char* tz : {"UTC0", kCet}) {
    ZoneGuard zone(tz);
    for (const uint64_t t : {kSummer, kWinter}) {
      // The 678 ns below a millisecond are dropped by the conversion, so the round trip gives ns -
      // 678.
      const uint64_t ns = t + 12 * kSec + 345 * kMs + 678;
      const auto bytes = mdf::NsToCanOpenDate(ns);
      ASSERT_EQ(bytes.size(), 7U);
      // Bytes 0 and 1 hold milliseconds within the minute, little-endian: 12 s 345 ms gives 12345.
      EXPECT_EQ(bytes[0] | (bytes[1] << 8), 12345);
      EXPECT_EQ(bytes[6], 24);
      EXPECT_EQ(mdf::CanOpenDateToNs(bytes), ns - 678) << tz;
    }
  }
  ZoneGuard zone(kCet);
  const auto summer = mdf::NsToCanOpenDate(kSummer);  // Monday 14:00 CEST
  EXPECT_EQ(summer[2], 0);
  // The top bit of the hour byte is set in daylight saving time: 14 in CEST, plain 13 in CET
  // below.
  EXPECT_EQ(summer[3], 0x80 | 14);
  // Byte 4 packs the weekday into its top 3 bits (Monday 1) and the day of the month into its low
  // 5 bits.
  EXPECT_EQ(summer[4], (1 << 5) | 1);
  EXPECT_EQ(summer[5], 7);
  const auto winter = mdf::NsToCanOpenDate(kWinter);  // Monday 13:00 CET
  EXPECT_EQ(winter[3], 13);
  // 2024-01-14 is a Sunday: weekday 7.
  const auto sunday = mdf::NsToCanOpenDate(kWinter - 86400 * kSec);
  // Sunday is weekday 7, not 0: (7 << 5) | 14 for the 14th.
  EXPECT_EQ(sunday[4], (7 << 5) | 14);
}

TEST(HelperCanOpen, DateCentury) {
  ZoneGuard zone("UTC0");
  // 2024-03-05 10:20:30.400 and 1985-03-05 10:20:30.400; weekday bits are ignored.
  std::vector<uint8_t> bytes{0xC0, 0x76, 20, 10, 0xE0 | 5, 3, 24};
  EXPECT_EQ(mdf::CanOpenDateToNs(bytes), 1'709'634'030'400ULL * kMs);
  bytes[6] = 85;
  // Only the two-digit year byte changes: 24 is read as 2024 and 85 as 1985.
  EXPECT_EQ(mdf::CanOpenDateToNs(bytes), 478'866'030'400ULL * kMs);
}

TEST(HelperCanOpen, TimeOfDay) {
  for (const char* tz : {"UTC0", kCet}) {
    ZoneGuard zone(tz);
    std::tm origin_tm{};
    origin_tm.tm_mday = 1;
    origin_tm.tm_year = 84;
    // tm_year counts from 1900, so 84 and day 1 give 1984-01-01 at local midnight, where the
    // CANopen time is all zeros.
    const auto origin = static_cast<uint64_t>(std::mktime(&origin_tm)) * kSec;
    EXPECT_EQ(mdf::NsToCanOpenTime(origin), std::vector<uint8_t>(6, 0));
    const uint64_t later = origin + 86400 * kSec + kMs;
    // Milliseconds of the day take the first 4 bytes and days since the origin the last 2, both
    // little-endian: one day and 1 ms give 1 and 1.
    EXPECT_EQ(mdf::NsToCanOpenTime(later), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0}));
    const uint64_t t = kSummer + 123 * kMs;
    EXPECT_EQ(mdf::CanOpenTimeToNs(mdf::NsToCanOpenTime(t)), t);
  }
  ZoneGuard zone("UTC0");
  // 86399999 ms and 0x1234 days: all four millisecond bytes are used.
  const std::vector<uint8_t> bytes{0xFF, 0x5B, 0x26, 0x05, 0x34, 0x12};
  // The expected value adds 0x1234 days of 86,400,000 ms and the 86,399,999 ms to a fixed base.
  EXPECT_EQ(mdf::CanOpenTimeToNs(bytes),
            (441'763'200ULL * 1000 + 0x1234ULL * 86'400'000 + 86'399'999) * kMs);
}

TEST(HelperText, Trim) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Space, tab, CR, LF, VT and FF are trimmed from both ends; inner spaces and the non-ASCII byte
  // 0xA0 stay.
  for (const auto& [in, out] : std::vector<Case>{{"  \tabc def\r\n", "abc def"},
                                                 {"    ", ""},
                                                 {"", ""},
                                                 {"x", "x"},
                                                 {"\v\fa  b\t", "a  b"},
                                                 {"\xA0x\xA0", "\xA0x\xA0"}}) {
    std::string text = in;
    mdf::Trim(text);
    EXPECT_EQ(text, out);
  }
}

TEST(HelperText, FormatDouble) {
  struct Case {
    double value;
    uint8_t decimals;
    bool fixed;
    const char* unit;
    const char* out;
  };
  const Case cases[] = {
      {12.5, 3, false, "", "12.5"},
      {12.5, 3, true, "", "12.500"},
      {12.0, 3, false, "s", "12 s"},
      {12.0, 3, true, "", "12.000"},
      {2.5, 0, false, "", "3"},
      {-2.5, 0, false, "", "-2"},
      {1234567.0, 0, false, "", "1.23457E+06"},
      {123456.0, 0, false, "", "123456"},
      {-7.0, 0, true, "V", "-7 V"},
      // More than 20 decimals are printed as 20.
      {0.1, 25, false, "", "0.10000000000000000555"},
      {123456789.125, 2, false, "", "1.23457E+08"},
      {1e300, 0, false, "", "1E+300"},
      {0.000012, 3, true, "", "0.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::FormatDouble(c.value, c.decimals, c.fixed, c.unit), c.out)
        << c.value << " " << int{c.decimals} << " " << c.fixed;
  }
}

TEST(HelperText, ByteArrayAndLatin1) {
  EXPECT_EQ(mdf::TextToByteArray(std::string("a\0\xFF", 3)), (std::vector<uint8_t>{'a', 0, 0xFF}));
  EXPECT_EQ(mdf::Latin1ToUtf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(mdf::Latin1ToUtf8("plain ascii"), "plain ascii");
  EXPECT_EQ(mdf::Latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
}

TEST(HelperText, Utf16) {
  // A, e acute, euro sign, G clef (surrogate pair).
  const std::wstring utf16{L'A', 0xE9, 0x20AC, 0xD834, 0xDD1E};
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
  EXPECT_EQ(mdf::Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(mdf::Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(mdf::Utf16ToUtf8(std::wstring{}), "");
  // Only the low 16 bits of an element count.
  EXPECT_EQ(mdf::Utf16ToUtf8(std::wstring{static_cast<wchar_t>(0x10041)}), "A");

  // Each throws: a lone high surrogate, a high surrogate followed by a non-surrogate, the pair
  // reversed, and a lone low surrogate.
  for (const auto& bad : {std::wstring{0xD834}, std::wstring{0xD834, L'A'},
                          std::wstring{0xDD1E, 0xD834}, std::wstring{L'x', 0xDC00}}) {
    EXPECT_THROW(mdf::Utf16ToUtf8(bad), std::range_error);
  }
  // Each is invalid UTF-8: a truncated sequence, overlong forms, an encoded surrogate, a value
  // past U+10FFFF, the byte 0xFF, a lone continuation byte, and a sequence cut off at the end.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xFF", "\x80", "a\xE2\x82"}) {
    EXPECT_THROW(mdf::Utf8ToUtf16(bad), std::range_error) << bad;
  }
}

}  // namespace
