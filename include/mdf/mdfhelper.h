#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Shared helper functions of the MDF library: clock, time-zone offsets, date and
/// time texts, CANopen time codecs, number formatting and text conversions.
/// All times are nanoseconds since 1970-01-01 00:00:00 UTC.
namespace mdf {

/// The realtime clock in nanoseconds since 1970.
uint64_t NowNs();

/// Local offset from UTC in seconds, daylight saving included when in effect now.
int64_t UtcOffsetSec();
uint64_t UtcNsToLocalNs(uint64_t ns);
/// Standard (winter) offset of the local zone in nanoseconds.
int64_t TimeZoneOffsetNs();
/// One hour when daylight saving is in effect now, else 0.
int64_t DstOffsetNs();

/// "YYYY-MM-DD hh:mm:ss" in local time, with ".mmm" when not a whole second.
std::string NsToLocalIsoTime(uint64_t ns);
/// "DD:MM:YYYY" and "hh:mm:ss" texts.
std::string NsToLocalDate(uint64_t ns);
std::string NsToLocalTime(uint64_t ns);
std::string NsToUtcDate(uint64_t ns);
std::string NsToUtcTime(uint64_t ns);
std::string NsToTimezoneDate(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min);
std::string NsToTimezoneTime(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min);

/// CANopen 7-byte date (local time).
std::vector<uint8_t> NsToCanOpenDate(uint64_t ns);
/// Reads bytes 0..6; the caller guarantees at least 7 bytes.
uint64_t CanOpenDateToNs(const std::vector<uint8_t>& bytes);
/// CANopen 6-byte time of day: milliseconds after midnight, days since 1984-01-01.
std::vector<uint8_t> NsToCanOpenTime(uint64_t ns);
/// Reads bytes 0..5; the caller guarantees at least 6 bytes.
uint64_t CanOpenTimeToNs(const std::vector<uint8_t>& bytes);

/// Removes leading and trailing white space (C locale) in place.
void Trim(std::string& text);

/// Text of a number for listings and text values; see the implementation for the
/// choice between integer, fixed and "%G" forms.
std::string FormatDouble(double value, uint8_t decimals, bool fixed = false,
                         const std::string& unit = {});

std::vector<uint8_t> TextToByteArray(const std::string& text);

/// ISO-8859-1 to UTF-8.
std::string Latin1ToUtf8(const std::string& text);
/// One UTF-16 code unit per element (low 16 bits used) to UTF-8.
/// Throws std::range_error on an unpaired surrogate.
std::string Utf16ToUtf8(const std::wstring& text);
/// UTF-8 to UTF-16 code units, one per element. Throws std::range_error on
/// ill-formed UTF-8.
std::wstring Utf8ToUtf16(const std::string& text);

}  // namespace mdf
