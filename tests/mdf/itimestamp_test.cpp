/*
 * Tests the timestamp kinds (UTC, fixed zone and local) and how the MDF 4 and MDF 3 timestamp
 * blocks store them. ZoneGuard fixes the process time zone through TZ so that local conversions
 * give fixed results. StampBytes builds the 13-byte MDF 4 layout that Read and Write are compared
 * against. A local timestamp holds wall-clock nanoseconds, and its UTC value subtracts the zone
 * and daylight offsets.
 */
#include "mdf/itimestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "mdf3timestamp.h"
#include "mdf4timestamp.h"
#include "memorystreambuf.h"

namespace {

using mdf::LocalTimestamp;
using mdf::TimezoneTimestamp;
using mdf::UtcTimestamp;
using mdf::detail::Mdf3Timestamp;
using mdf::detail::Mdf4Timestamp;
using test_support::MemoryStreamBuf;

// 2024-12-19 10:15:33 UTC plus 250 ns.
constexpr uint64_t kSeconds = 1734603333;
// The extra 250 ns beyond the whole second is why the ISO texts end in + 250 ns.
constexpr uint64_t kInstant = kSeconds * 1'000'000'000ULL + 250;
constexpr uint64_t kNsPerHour = 3600'000'000'000ULL;

// Pins the machine's zone for one test. The rule strings keep daylight saving
// in force all year (or never), so the results do not depend on today's date.
class ZoneGuard {
 public:
  // Saves any current TZ, sets the new zone and calls tzset so that the C library's local time
  // functions use it.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) {
      old_ = old;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores or removes TZ and calls tzset again, so later tests see the machine's own zone.
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

constexpr const char* kWestNoDst = "XST5";                    // UTC-5
constexpr const char* kCentralDst = "CET-1CEST,0/0,J365/25";  // UTC+1, DST all year

// A timestamp of none of the known kinds, used to reach the unknown-type paths.
class OtherTimestamp : public mdf::ITimestamp {
 public:
  [[nodiscard]] int16_t TzOffsetMin() const override { return 0; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return 0; }
};

TEST(Timestamp, Kinds) {
  const UtcTimestamp utc(kInstant);
  EXPECT_EQ(utc.TimeNs(), kInstant);
  EXPECT_EQ(utc.UtcTimeNs(), kInstant);
  EXPECT_EQ(utc.TzOffsetMin(), 0);

  const TimezoneTimestamp zone(kInstant, -300, 60);
  EXPECT_EQ(zone.UtcTimeNs(), kInstant);
  EXPECT_EQ(zone.TzOffsetMin(), -300);
  EXPECT_EQ(zone.DstOffsetMin(), 60);

  {
    ZoneGuard tz(kWestNoDst);
    const LocalTimestamp local(kInstant);
    EXPECT_EQ(local.TzOffsetMin(), -300);
    EXPECT_EQ(local.DstOffsetMin(), 0);
    // A local wall time at UTC-5 means UTC is five hours later.
    EXPECT_EQ(local.UtcTimeNs(), kInstant + 5 * kNsPerHour);
  }
  {
    ZoneGuard tz(kCentralDst);
    const LocalTimestamp local(kInstant);
    EXPECT_EQ(local.TzOffsetMin(), 60);
    EXPECT_EQ(local.DstOffsetMin(), 60);
    EXPECT_EQ(local.TimeNs(), kInstant);
    // The zone offset of +60 and the daylight offset of +60 put local time two hours ahead, so UTC
    // is two hours earlier.
    EXPECT_EQ(local.UtcTimeNs(), kInstant - 2 * kNsPerHour);
  }
}

TEST(Mdf4Timestamp, SetTimeByKind) {
  ZoneGuard tz(kCentralDst);
  Mdf4Timestamp stamp;
  EXPECT_EQ(stamp.TimeNs(), 0U);
  EXPECT_EQ(stamp.Version(), 420);

  // A local time keeps its wall-clock nanoseconds with zero offsets and sets flag 0x01; TimeType 1
  // reports local.
  stamp.SetTime(LocalTimestamp(kInstant));
  EXPECT_EQ(stamp.TimeNs(), kInstant);
  EXPECT_EQ(stamp.TzOffsetMin(), 0);
  EXPECT_EQ(stamp.DstOffsetMin(), 0);
  EXPECT_EQ(stamp.Flags(), 0x01);
  EXPECT_EQ(stamp.TimeType(), 1);

  // A zone time stores its offsets and sets flag 0x02, giving TimeType 3.
  stamp.SetTime(TimezoneTimestamp(kInstant, -300, 60));
  EXPECT_EQ(stamp.TzOffsetMin(), -300);
  EXPECT_EQ(stamp.DstOffsetMin(), 60);
  EXPECT_EQ(stamp.Flags(), 0x02);
  EXPECT_EQ(stamp.TimeType(), 3);

  // A plain number is taken as UTC, which clears the offsets and flags.
  stamp.SetTime(kInstant + 1);
  EXPECT_EQ(stamp.TimeNs(), kInstant + 1);
  EXPECT_EQ(stamp.TzOffsetMin(), 0);
  EXPECT_EQ(stamp.Flags(), 0);
  EXPECT_EQ(stamp.TimeType(), 0);

  // Going from a zone time to a UTC time resets the offsets.
  stamp.SetTime(TimezoneTimestamp(kInstant, 60, 0));
  stamp.SetTime(UtcTimestamp(kInstant));
  EXPECT_EQ(stamp.Flags(), 0);
  EXPECT_EQ(stamp.TzOffsetMin(), 0);

  try {
    stamp.SetTime(OtherTimestamp());
    FAIL() << "no exception";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Unknown timestamp type");
  }
  EXPECT_EQ(stamp.TimeNs(), 0U);  // taken over before the kind was checked
}

// The 13 bytes of a time stamp as it lies in a file.
std::vector<uint8_t> StampBytes(uint64_t ns, int16_t tz, int16_t dst, uint8_t flags) {
  // Eight bytes of nanoseconds and two 16-bit offsets, all little-endian, followed by one flag
  // byte: 8 + 2 + 2 + 1 = 13.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(ns >> (8 * i)));
  for (const int16_t v : {tz, dst}) {
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  bytes.push_back(flags);
  return bytes;
}

TEST(Mdf4Timestamp, IsoTextAndRows) {
  Mdf4Timestamp stamp;
  const struct {
    std::vector<uint8_t> bytes;
    const char* iso;
    const char* flags;
  } table[] = {
      {StampBytes(kInstant, 0, 0, 0), "2024-12-19 10:15:33 + 250 ns", "UTC,No Offset"},
      {StampBytes(kInstant, 60, 0, 2), "2024-12-19 11:15:33 + 250 ns[GMT+1, no DST]", "UTC,Offset"},
      {StampBytes(kInstant, -300, 60, 2), "2024-12-19 06:15:33 + 250 ns[GMT-5, DST+1h]",
       "UTC,Offset"},
      {StampBytes(kInstant + kNsPerHour, 0, 0, 1), "2024-12-19 11:15:33 + 250 ns [Local]",
       "Local,No Offset"},
      {StampBytes(kInstant, 0, 0, 3), "2024-12-19 10:15:33 + 250 ns[GMT+0, no DST]",
       "Local,Offset"},
  };
  // With flag 0x02 the ISO text shifts UTC by both offsets, for example 10:15 - 300 + 60 minutes =
  // 06:15; flag 0x01 alone shows the stored time marked Local.
  for (const auto& item : table) {
    MemoryStreamBuf buffer(item.bytes);
    EXPECT_EQ(stamp.Read(buffer), 13U);
    mdf::BlockPropertyList rows;
    stamp.GetBlockProperty(rows);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].Label(), "ISO Time");
    EXPECT_EQ(rows[0].Value(), item.iso);
    EXPECT_EQ(rows[1].Label(), "TZ Offset [min]");
    EXPECT_EQ(rows[1].Value(), std::to_string(stamp.TzOffsetMin()));
    EXPECT_EQ(rows[2].Label(), "DST Offset [min]");
    EXPECT_EQ(rows[3].Label(), "Time Flags");
    EXPECT_EQ(rows[3].Value(), item.flags);
  }
  // TimeType follows the flags of the last block read, here 3.
  EXPECT_EQ(stamp.TimeType(), 3);
}

TEST(Mdf4Timestamp, ExtremeValuesFromAFileAreListed) {
  // The largest and all-ones times and the extreme offsets must still give a zoned ISO text rather
  // than fail.
  for (const auto& bytes : {StampBytes(0x7FFFFFFFFFFFFFFFULL, 32767, 32767, 3),
                            StampBytes(~0ULL, -32768, -32768, 2), StampBytes(0, -32768, 0, 2)}) {
    MemoryStreamBuf buffer(bytes);
    Mdf4Timestamp stamp;
    stamp.Read(buffer);
    mdf::BlockPropertyList rows;
    stamp.GetBlockProperty(rows);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_NE(rows[0].Value().find(" ns[GMT"), std::string::npos) << rows[0].Value();
  }
}

TEST(Mdf4Timestamp, WriteOnceThenRewriteInPlace) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(16, 0xAA));
  // Writing starts at offset 5, so the 13 bytes cover the last 11 of the 16 and grow the buffer to
  // 18, and FilePosition records 5.
  mdf::detail::SetFilePosition(buffer, 5);
  Mdf4Timestamp stamp;
  stamp.SetTime(TimezoneTimestamp(kInstant, -300, 60));
  EXPECT_EQ(stamp.Write(buffer), 13U);
  EXPECT_EQ(stamp.FilePosition(), 5);

  std::vector<uint8_t> expected(5, 0xAA);
  const auto first = StampBytes(kInstant, -300, 60, 2);
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_EQ(buffer.Bytes(), expected);

  // A later write goes to the same bytes wherever the stream stands.
  stamp.SetTime(kInstant + 7);
  mdf::detail::SetFilePosition(buffer, 0);
  // The block goes back to its stored offset 5 although the stream stands at 0.
  stamp.Write(buffer);
  expected.resize(5);
  const auto second = StampBytes(kInstant + 7, 0, 0, 0);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(buffer.Bytes(), expected);

  mdf::detail::SetFilePosition(buffer, 5);
  Mdf4Timestamp back;
  back.Read(buffer);
  EXPECT_EQ(back.TimeNs(), kInstant + 7);
  // Read records the offset where it found the block.
  EXPECT_EQ(back.FilePosition(), 5);
}

TEST(Mdf4Timestamp, StreamErrors) {
  MemoryStreamBuf short_read(std::vector<uint8_t>(12, 0));
  Mdf4Timestamp stamp;
  // Twelve bytes are one short of a stamp.
  EXPECT_THROW(stamp.Read(short_read), std::ios_base::failure);

  MemoryStreamBuf full(std::vector<uint8_t>(8, 0));
  // A limit of 16 bytes leaves room for only 8 of the 13 bytes from offset 8, so Write throws a
  // runtime error.
  full.MaxSize(16);
  mdf::detail::SetFilePosition(full, 8);
  Mdf4Timestamp out;
  EXPECT_THROW(out.Write(full), std::runtime_error);
}

TEST(Mdf3Timestamp, SetTimeByKind) {
  Mdf3Timestamp stamp;
  // A new MDF 3 stamp holds the epoch as day:month:year text, with the local PC timer.
  EXPECT_EQ(stamp.Date(), "01:01:1970");
  EXPECT_EQ(stamp.Time(), "00:00:00");
  EXPECT_EQ(stamp.TimerId(), "Local PC Reference Time");
  EXPECT_EQ(stamp.TimeType(), 2);

  ZoneGuard tz(kCentralDst);
  // UTC shown as local wall time (two hours ahead with daylight saving), the
  // nanoseconds in local standard time (one hour ahead).
  stamp.SetTime(kInstant);
  EXPECT_EQ(stamp.Date(), "19:12:2024");
  EXPECT_EQ(stamp.Time(), "12:15:33");
  EXPECT_EQ(stamp.TimeNs(), kInstant + kNsPerHour);
  // UtcOffset counts whole hours from the standard zone offset and leaves daylight saving out.
  EXPECT_EQ(stamp.UtcOffset(), 1);
  EXPECT_EQ(stamp.TzOffsetMin(), 60);
  EXPECT_EQ(stamp.DstOffsetMin(), 0);

  stamp.SetTime(TimezoneTimestamp(kInstant, -330, 0));
  // An offset of -330 minutes takes 10:15:33 to 04:45:33, and UtcOffset reports -5.
  EXPECT_EQ(stamp.Time(), "04:45:33");
  EXPECT_EQ(stamp.UtcOffset(), -5);
  EXPECT_EQ(stamp.TimeNs(), kInstant - 330 * 60'000'000'000ULL);

  stamp.SetTime(TimezoneTimestamp(kInstant, 0, 0));
  stamp.SetTime(UtcTimestamp(kInstant));
  // A UTC time is shown again as local wall time with daylight saving, 12:15:33.
  EXPECT_EQ(stamp.Time(), "12:15:33");

  // A local time keeps its wall time; the stored time drops the daylight saving.
  stamp.SetTime(LocalTimestamp(kInstant));
  EXPECT_EQ(stamp.Date(), "19:12:2024");
  EXPECT_EQ(stamp.Time(), "10:15:33");
  EXPECT_EQ(stamp.TimeNs(), kInstant - kNsPerHour);
  EXPECT_EQ(stamp.UtcOffset(), 1);

  stamp.TimeQuality(3);
  stamp.SetTime(OtherTimestamp());  // ignored
  // The quality and the earlier time stay as they were.
  EXPECT_EQ(stamp.TimeQuality(), 3);
  EXPECT_EQ(stamp.Time(), "10:15:33");

  MemoryStreamBuf buffer;
  // Reading an MDF 3 stamp takes nothing from the stream and returns 0.
  EXPECT_EQ(stamp.Read(buffer), 0U);
}

}  // namespace
