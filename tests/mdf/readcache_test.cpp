#include "readcache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dgdatabytes.h"
#include "mdf/blockproperty.h"
#include "mdf/dgrange.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf/zlibutil.h"
#include "sd4block.h"

namespace {

using mdf::detail::ReadCache;
using test_support::CgLayout;
using test_support::Concat;
using test_support::CountingBytes;
using test_support::DgFileBytes;
using test_support::LengthPrefixed;
using test_support::MemoryStreamBuf;
using test_support::Record;

struct Seen {
  uint64_t sample;
  uint64_t record_id;
  std::vector<uint8_t> bytes;
  bool operator==(const Seen&) const = default;
};

/// Loads a data group, attaches an observer that keeps every record it is
/// offered (of the given record ids; all when empty) and logs what the
/// library reports.
class ReadCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          if (severity == mdf::MdfLogSeverity::Error) {
            errors_.push_back(location.function + ": " + text);
          }
        });
  }
  void TearDown() override {
    observer_.reset();
    mdf::MdfLogStream::SetLogFunction1({});
  }

  void Load(int64_t dg_position, const std::set<uint64_t>& wanted = {}) {
    observer_.reset();  // it must not outlive its data group
    file_.Bytes(bytes_.Bytes());
    dg_ = test_support::LoadDg(file_, dg_position);
    observer_ = std::make_unique<mdf::ISampleObserver>(*dg_);
    if (!wanted.empty()) {
      observer_->RecordIds(wanted);
    }
    observer_->DoOnSample = [this](uint64_t sample, uint64_t record_id,
                                   const std::vector<uint8_t>& record) {
      seen_.push_back({sample, record_id, record});
      return sample + 1 != stop_after_;
    };
    dg_->PrepareSampleObservers();
  }

  /// ParseRecord until false; returns the number of true answers.
  int ReadAll() {
    ReadCache cache(dg_.get(), file_);
    int count = 0;
    while (cache.ParseRecord()) {
      ++count;
    }
    return count;
  }

  uint64_t SampleOf(size_t group) const { return dg_->Cg4().at(group)->Sample(); }

  DgFileBytes bytes_;
  MemoryStreamBuf file_;
  std::unique_ptr<mdf::detail::Dg4Block> dg_;
  std::unique_ptr<mdf::ISampleObserver> observer_;
  std::vector<Seen> seen_;
  std::vector<std::string> errors_;
  uint64_t stop_after_ = 0;  ///< the observer answers false after this many samples
};

TEST_F(ReadCacheTest, ObservedRecordsReachTheObserverOthersAreOnlyCounted) {
  const auto data = Concat({Record(1, 1, {10, 11}), Record(2, 1, {20, 21, 22}),
                            Record(1, 1, {12, 13}), Record(2, 1, {23, 24, 25})});
  const int64_t dt = bytes_.Dt(data);
  const int64_t dg =
      bytes_.Dg(1,
                {{.record_id = 1, .nof_samples = 2, .data_bytes = 2},
                 {.record_id = 2, .nof_samples = 2, .data_bytes = 2, .invalid_bytes = 1}},
                dt);
  Load(dg, {1});
  EXPECT_EQ(ReadAll(), 4);
  EXPECT_EQ(seen_, (std::vector<Seen>{{0, 1, {10, 11}}, {1, 1, {12, 13}}}));
  EXPECT_EQ(SampleOf(0), 2U);
  EXPECT_EQ(SampleOf(1), 2U);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ReadCacheTest, SingleGroupTakesEveryRecordAndExtraRecordsAreNotCounted) {
  // Record-id size 0: no id bytes at all.
  int64_t dt = bytes_.Dt(Concat({{1, 2}, {3, 4}, {5, 6}}));
  int64_t dg = bytes_.Dg(0, {{.record_id = 0, .nof_samples = 2, .data_bytes = 2}}, dt);
  Load(dg);
  EXPECT_EQ(ReadAll(), 3);  // the third record is read but beyond the count
  EXPECT_EQ(seen_, (std::vector<Seen>{{0, 0, {1, 2}}, {1, 0, {3, 4}}}));
  EXPECT_EQ(SampleOf(0), 2U);

  // Led by record ids, a single group's records carry its own: an id of no group is no record
  // of it, but damage when it comes before the group's count is read.
  seen_.clear();
  dt = bytes_.Dt(Concat({Record(1, 2, {7}), Record(5, 2, {8})}));
  dg = bytes_.Dg(2, {{.record_id = 1, .nof_samples = 2, .data_bytes = 1}}, dt);
  Load(dg);
  EXPECT_EQ(ReadAll(), 1);
  EXPECT_EQ(seen_, (std::vector<Seen>{{0, 1, {7}}}));
  EXPECT_EQ(errors_.size(), 1U);
}

TEST_F(ReadCacheTest, ObserverStopsTheRead) {
  const int64_t dt = bytes_.Dt(CountingBytes(10));
  const int64_t dg = bytes_.Dg(0, {{.nof_samples = 10, .data_bytes = 1}}, dt);
  Load(dg);
  stop_after_ = 3;
  EXPECT_EQ(ReadAll(), 2);
  EXPECT_EQ(seen_.size(), 3U);
  EXPECT_EQ(SampleOf(0), 3U);
}

TEST_F(ReadCacheTest, RecordsSpanBlocksOfADataListAndEmptyBlocksAreSteppedOver) {
  // Records of 5 bytes with 1-byte ids: group 1 (4 data bytes) is observed,
  // group 2 is not. The first block ends inside a record of group 2, the
  // empty block follows, and the DZ block holds the rest of it.
  const auto records = Concat({Record(1, 1, {1, 2, 3, 4}), Record(2, 1, {5, 6, 7, 8}),
                               Record(1, 1, {9, 10, 11, 12}), Record(1, 1, {13, 14, 15, 16})});
  const std::vector<uint8_t> first(records.begin(), records.begin() + 7);
  const std::vector<uint8_t> second(records.begin() + 7, records.begin() + 12);
  const std::vector<uint8_t> third(records.begin() + 12, records.end());
  const int64_t dt = bytes_.Dt(first);
  const int64_t empty = bytes_.Dt({});
  const int64_t dz = bytes_.Dz(second);
  const int64_t dt2 = bytes_.Dt(third);
  const int64_t dl =
      bytes_.Dl({dt, empty, dz, dt2}, {first.size(), 0, second.size(), third.size()});
  const int64_t dg = bytes_.Dg(1,
                               {{.record_id = 1, .nof_samples = 3, .data_bytes = 4},
                                {.record_id = 2, .nof_samples = 1, .data_bytes = 4}},
                               dl);
  Load(dg, {1});
  EXPECT_EQ(ReadAll(), 4);
  EXPECT_EQ(seen_, (std::vector<Seen>{
                       {0, 1, {1, 2, 3, 4}}, {1, 1, {9, 10, 11, 12}}, {2, 1, {13, 14, 15, 16}}}));
  EXPECT_EQ(SampleOf(1), 1U);
  EXPECT_TRUE(errors_.empty());

  // The same list with every group observed: the spanning record is read.
  seen_.clear();
  Load(dg);
  EXPECT_EQ(ReadAll(), 4);
  ASSERT_EQ(seen_.size(), 4U);
  EXPECT_EQ(seen_[1], (Seen{0, 2, {5, 6, 7, 8}}));
}

TEST_F(ReadCacheTest, RecordSpansAreTakenInPlaceAndTheRestIsParsedAsUsual) {
  // Records of 7 bytes (no record ids) over more than two windows: the first block ends inside a
  // record, a DZ block follows, and two records lie behind the counted ones. Spans hand out the
  // records in memory; where none can (across a block's end), ParseRecords reads on, and the
  // two together give every counted record once, in order.
  constexpr uint64_t kLength = 7;
  constexpr uint64_t kRecords = 25000;
  std::vector<uint8_t> records;
  for (uint64_t index = 0; index < kRecords + 2; ++index) {
    for (uint64_t byte = 0; byte < kLength; ++byte) {
      records.push_back(static_cast<uint8_t>(index * 31 + byte));
    }
  }
  const size_t cut = 10000 * kLength + 3;  // beyond the first window, inside a record
  const size_t dzEnd = cut + 1000;
  const std::vector<uint8_t> first(records.begin(), records.begin() + cut);
  const std::vector<uint8_t> second(records.begin() + cut, records.begin() + dzEnd);
  const std::vector<uint8_t> third(records.begin() + dzEnd, records.end());
  const int64_t dl = bytes_.Dl({bytes_.Dt(first), bytes_.Dz(second), bytes_.Dt(third)},
                               {first.size(), second.size(), third.size()});
  const int64_t dg =
      bytes_.Dg(0, {{.nof_samples = kRecords, .data_bytes = 5, .invalid_bytes = 2}}, dl);
  Load(dg);
  ReadCache cache(dg_.get(), file_);
  std::vector<uint8_t> read;
  uint64_t spans = 0;
  for (;;) {
    uint64_t count = 0;
    uint64_t length = 0;
    if (const uint8_t* span = cache.TakeRecordSpan(1000, count, length); span != nullptr) {
      ASSERT_GT(count, 0U);
      ASSERT_LE(count, 1000U);
      ASSERT_EQ(length, kLength);
      read.insert(read.end(), span, span + count * length);
      ++spans;
      continue;
    }
    EXPECT_EQ(count, 0U);
    const size_t before = seen_.size();
    if (!cache.ParseRecords(1)) {
      break;
    }
    // The records behind the counted ones are read but handed to nobody.
    if (seen_.size() > before) {
      read.insert(read.end(), seen_.back().bytes.begin(), seen_.back().bytes.end());
    }
  }
  EXPECT_EQ(read, std::vector<uint8_t>(records.begin(), records.begin() + kRecords * kLength));
  EXPECT_EQ(SampleOf(0), kRecords);
  EXPECT_EQ(seen_.size(), 2U);  // only the two records across a block's end go through it
  EXPECT_GT(spans, kRecords / 1000);
  EXPECT_FALSE(cache.Failed());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ReadCacheTest, RecordSpansOnlyForTheOneObservedGroupOfFixedRecordsWithoutIds) {
  uint64_t count = 9;
  uint64_t length = 9;
  // Two groups with record ids.
  int64_t dg = bytes_.Dg(1,
                         {{.record_id = 1, .nof_samples = 1, .data_bytes = 1},
                          {.record_id = 2, .nof_samples = 1, .data_bytes = 1}},
                         bytes_.Dt(Concat({Record(1, 1, {7}), Record(2, 1, {8})})));
  Load(dg);
  {
    ReadCache cache(dg_.get(), file_);
    EXPECT_EQ(cache.TakeRecordSpan(10, count, length), nullptr);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(length, 0U);
  }
  // One group, not observed: its records are only counted by ParseRecords.
  dg = bytes_.Dg(0, {{.record_id = 3, .nof_samples = 2, .data_bytes = 1}}, bytes_.Dt({1, 2}));
  Load(dg, {4});
  {
    ReadCache cache(dg_.get(), file_);
    EXPECT_EQ(cache.TakeRecordSpan(10, count, length), nullptr);
    EXPECT_EQ(SampleOf(0), 0U);
  }
  // Observed: a span, then none at the end of the counted records.
  Load(dg);
  ReadCache cache(dg_.get(), file_);
  const uint8_t* span = cache.TakeRecordSpan(10, count, length);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(span, span + count * length), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(SampleOf(0), 2U);
  EXPECT_EQ(cache.TakeRecordSpan(10, count, length), nullptr);
  EXPECT_FALSE(cache.ParseRecords(1));
  EXPECT_TRUE(seen_.empty());

  // A damaged block where the span would start: the failure is the cache's, as for a parse.
  const int64_t dz = bytes_.Dz({5, 6}, "DT", uint64_t{1} << 42);
  Load(bytes_.Dg(0, {{.nof_samples = 4, .data_bytes = 2}},
                 bytes_.Dl({bytes_.Dt({1, 2, 3, 4}), dz}, {4, uint64_t{1} << 42})));
  ReadCache damaged(dg_.get(), file_);
  ASSERT_NE(damaged.TakeRecordSpan(10, count, length), nullptr);
  EXPECT_EQ(count, 2U);
  EXPECT_EQ(damaged.TakeRecordSpan(10, count, length), nullptr);
  EXPECT_TRUE(damaged.Failed());
  EXPECT_EQ(errors_, (std::vector<std::string>{
                         "TakeRecordSpan: Parse of record failed. Error: The DZ block at 0x238 "
                         "cannot give the 4398046511104 bytes it claims: its 10 compressed bytes "
                         "do not lie in the file or cannot inflate to them"}));
}

TEST_F(ReadCacheTest, FailuresAreLoggedAndEndTheRead) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    uint8_t id_size;
    CgLayout group;
    size_t delivered;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"record cut by the end of the data",
       Concat({Record(1, 1, {1, 2}), Record(1, 1, {3})}),
       1,
       {.record_id = 1, .nof_samples = 5, .data_bytes = 2},
       1,
       "End of file detected: the record at byte 3 of the records of the DG block at 0xC8 (at "
       "0x5B in the file), of the CG block at 0x60, takes 2 bytes, where the data hold 1 more"},
      {"variable length beyond the data",
       Concat({Record(1, 1, {0xF0, 0xFF, 0xFF, 0xFF, 1})}),
       1,
       {.record_id = 1, .nof_samples = 5, .flags = 1},
       0,
       "End of file detected: the record at byte 0 of the records of the DG block at 0x190 (at "
       "0x120 in the file), of the CG block at 0x128, whose records are values of variable "
       "length, takes 4294967280 bytes, where the data hold 1 more"},
      {"records of no bytes without ids",
       {1, 2, 3},
       0,
       {.record_id = 0, .nof_samples = 5},
       0,
       "The records of the CG block at 0x1F0 have no bytes and the DG block at 0x258 no record "
       "IDs: they cannot be walked"},
      {"unknown record id",
       Concat({Record(1, 1, {1}), Record(7, 1, {2})}),
       1,
       {.record_id = 1, .nof_samples = 5, .data_bytes = 1},
       1,
       "The record at byte 2 of the records of the DG block at 0x388 (at 0x2B2 in the file) has "
       "the record ID 7, which no channel group of it has: its records cannot be framed"},
      {"unknown record id of the only group",
       Concat({Record(1, 1, {1}), Record(7, 1, {2})}),
       1,
       {.record_id = 1, .nof_samples = 5, .data_bytes = 1},
       1,
       "has the record ID 7, which no channel group of it has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    errors_.clear();
    const int64_t dt = bytes_.Dt(c.data);
    std::vector<CgLayout> groups{c.group};
    if (c.name == "unknown record id") {
      groups.push_back({.record_id = 2, .data_bytes = 1});  // two groups
    }
    Load(bytes_.Dg(c.id_size, groups, dt));
    ReadAll();
    EXPECT_EQ(seen_.size(), c.delivered);
    ASSERT_EQ(errors_.size(), 1U);
    EXPECT_EQ(errors_.front().rfind("ParseRecord: Parse of record failed. Error: ", 0), 0U);
    EXPECT_NE(errors_.front().find(c.error), std::string::npos) << errors_.front();
  }

  errors_.clear();
  const int64_t dg = bytes_.Dg(1, {{.record_id = 1, .nof_samples = 1, .data_bytes = 1}},
                               bytes_.Dt(Record(1, 1, {1})));
  Load(dg);
  dg_->RecordIdSize(3);
  ReadAll();
  EXPECT_EQ(errors_,
            (std::vector<std::string>{"ParseRecord: Parse of record failed. Error: Invalid record "
                                      "ID size."}));
}

TEST_F(ReadCacheTest, AReadThatEndsBeforeTheCountedRecordsFailsTheDataGroupRead) {
  // The data end inside the second of three counted records: a damaged file, not a complete read.
  int64_t dg = bytes_.Dg(0, {{.record_id = 0, .nof_samples = 3, .data_bytes = 2}},
                         bytes_.Dt(Concat({{1, 2}, {3}})));
  Load(dg);
  EXPECT_THROW(dg_->ReadData(file_), std::runtime_error);
  EXPECT_EQ(seen_, (std::vector<Seen>{{0, 0, {1, 2}}}));  // what was read is still delivered

  // Part of a record behind the last counted one (an unfinalised file after its repair) is no loss.
  seen_.clear();
  errors_.clear();
  dg = bytes_.Dg(0, {{.record_id = 0, .nof_samples = 2, .data_bytes = 2}},
                 bytes_.Dt(Concat({{1, 2}, {3, 4}, {5}})));
  Load(dg);
  EXPECT_NO_THROW(dg_->ReadData(file_));
  EXPECT_EQ(seen_.size(), 2U);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ReadCacheTest, LengthsFromTheFileAreBoundedByTheRealData) {
  // A DT block, the last in the file, that claims far more than the file
  // holds, and a DZ block that claims an original size no deflate stream of
  // its size can give.
  const int64_t dg = bytes_.Dg(1, {{.record_id = 1, .nof_samples = 9, .data_bytes = 2}}, 0);
  const int64_t dt = bytes_.Dt(Record(1, 1, {1, 2}));
  auto& file = bytes_.Bytes();
  test_support::SetLink(file, dg, 2, dt);
  for (size_t i = 0; i < 8; ++i) {
    file[static_cast<size_t>(dt) + 8 + i] = i == 5 ? 0x10 : 0;  // 2^44 bytes
  }
  Load(dg);
  ReadCache cache(dg_.get(), file_);
  EXPECT_EQ(cache.TotalSize(), 3U);
  EXPECT_TRUE(cache.ParseRecord());
  EXPECT_FALSE(cache.ParseRecord());
  EXPECT_EQ(seen_.size(), 1U);
  EXPECT_TRUE(errors_.empty());

  const int64_t dz = bytes_.Dz(Record(1, 1, {3, 4}), "DT", uint64_t{1} << 42);
  Load(bytes_.Dg(1, {{.record_id = 1, .nof_samples = 9, .data_bytes = 2}},
                 bytes_.Dl({bytes_.Dt(Record(1, 1, {5, 6})), dz}, {3, uint64_t{1} << 42})));
  ReadAll();
  EXPECT_EQ(seen_.size(), 2U);  // the block before the damaged one is read
  EXPECT_EQ(errors_, (std::vector<std::string>{
                         "ParseRecord: Parse of record failed. Error: The DZ block at 0x108 cannot "
                         "give the 4398046511104 bytes it claims: its 11 compressed bytes do not "
                         "lie in the file or cannot inflate to them"}));
}

/// Records of `length` bytes each, numbered so that no two windows of them look alike.
std::vector<uint8_t> NumberedRecords(uint64_t count, uint64_t length) {
  std::vector<uint8_t> records;
  records.reserve(count * length);
  for (uint64_t index = 0; index < count; ++index) {
    for (uint64_t byte = 0; byte < length; ++byte) {
      records.push_back(static_cast<uint8_t>(index * 31 + byte + index / 251));
    }
  }
  return records;
}

/// Overwrites a little-endian field of the file.
void SetLe(std::vector<uint8_t>& file, int64_t at, uint64_t value, int size) {
  for (int index = 0; index < size; ++index) {
    file[static_cast<size_t>(at) + static_cast<size_t>(index)] =
        static_cast<uint8_t>(value >> (8 * index));
  }
}

std::vector<uint8_t> SeenBytes(const std::vector<Seen>& seen) {
  std::vector<uint8_t> bytes;
  for (const Seen& record : seen) {
    bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

// A deflated block several windows long is inflated a window at a time: the records across the
// ends of its pieces come whole, taken in place, read, or stepped over (by inflating them), and
// so do records longer than a piece.
TEST_F(ReadCacheTest, ADeflatedBlockIsInflatedAPieceAtATime) {
  constexpr uint64_t kLength = 7;
  constexpr uint64_t kRecords = 40000;  // about four windows
  const std::vector<uint8_t> records = NumberedRecords(kRecords, kLength);
  const int64_t dg =
      bytes_.Dg(0, {{.nof_samples = kRecords, .data_bytes = kLength}}, bytes_.Dz(records));
  Load(dg);
  {
    // Every record in place: where a piece ends inside one, the next piece starts with it.
    ReadCache cache(dg_.get(), file_);
    std::vector<uint8_t> taken;
    uint64_t count = 0;
    uint64_t length = 0;
    while (const uint8_t* span = cache.TakeRecordSpan(kRecords, count, length)) {
      taken.insert(taken.end(), span, span + count * length);
    }
    EXPECT_EQ(taken, records);
    EXPECT_FALSE(cache.ParseRecords(1));
    EXPECT_FALSE(cache.Failed());
  }
  Load(dg);
  EXPECT_EQ(ReadAll(), static_cast<int>(kRecords));
  EXPECT_EQ(SeenBytes(seen_), records);

  // Records of two groups, those of group 2 longer than a window.
  std::vector<std::vector<uint8_t>> mixed;
  std::vector<Seen> ones;
  std::vector<Seen> twos;
  for (uint64_t pair = 0; pair < 6; ++pair) {
    const auto one = NumberedRecords(1, 3 + pair);
    const auto two = NumberedRecords(70001, 1);
    mixed.push_back(Record(1, 1, {one.begin(), one.begin() + 3}));
    mixed.push_back(Record(2, 1, two));
    ones.push_back({pair, 1, {one.begin(), one.begin() + 3}});
    twos.push_back({pair, 2, two});
  }
  const int64_t both = bytes_.Dg(1,
                                 {{.record_id = 1, .nof_samples = 6, .data_bytes = 3},
                                  {.record_id = 2, .nof_samples = 6, .data_bytes = 70001}},
                                 bytes_.Dz(Concat(mixed)));
  seen_.clear();
  Load(both, {1});
  EXPECT_EQ(ReadAll(), 12);
  EXPECT_EQ(seen_, ones);
  EXPECT_EQ(SampleOf(1), 6U);
  seen_.clear();
  Load(both, {2});
  EXPECT_EQ(ReadAll(), 12);
  EXPECT_EQ(seen_, twos);
  EXPECT_TRUE(errors_.empty());
}

// A transposed block is inflated whole and put back in record order; bytes behind the last whole
// record keep their place.
TEST_F(ReadCacheTest, ATransposedBlockIsReadInRecordOrder) {
  const std::vector<uint8_t> records = NumberedRecords(5000, 5);
  std::vector<uint8_t> stored = Concat({records, {0xA1, 0xA2}});
  mdf::Transpose(stored, 5);
  const int64_t dz = bytes_.Dz(stored);
  bytes_.Bytes()[static_cast<size_t>(dz) + 26] = 1;  // transposed, by records of 5 bytes
  SetLe(bytes_.Bytes(), dz + 28, 5, 4);
  const int64_t dl = bytes_.Dl({dz, bytes_.Dt({0xA3, 0xA4, 0xA5})}, {stored.size(), 3});
  Load(bytes_.Dg(0, {{.nof_samples = 5001, .data_bytes = 5}}, dl));
  EXPECT_EQ(ReadAll(), 5001);
  EXPECT_EQ(SeenBytes(seen_), Concat({records, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));
  EXPECT_TRUE(errors_.empty());
}

// A DZ block whose stream gives more or fewer bytes than it claims is damage, found when the walk
// reaches the claimed end: the records before it are delivered, and the read fails with a reason
// that names the block and its sizes.
TEST_F(ReadCacheTest, ADzBlockMustInflateToWhatItClaims) {
  struct Case {
    const char* name;
    uint64_t records;  ///< of the DZ block, 3 bytes each
    bool transposed;
    uint64_t claim;
    std::string what;
    size_t delivered;
  };
  const Case cases[] = {
      {"a claim of nothing", 3, false, 0, "inflates to more than the 0 bytes it claims", 2},
      {"a claim of one byte", 3, false, 1, "inflates to more than the 1 bytes it claims", 2},
      {"a claim a byte short", 3, false, 8, "inflates to more than the 8 bytes it claims", 2},
      {"a claim a byte long", 3, false, 10, "inflates to 9 bytes, fewer than the 10 it claims", 2},
      {"a claim twice the size", 3, false, 18, "inflates to 9 bytes, fewer than the 18 it claims",
       2},
      {"a transposed block a record short", 3, true, 6,
       "inflates to more than the 6 bytes it claims", 2},
      // The pieces before the claimed end are read and delivered.
      {"a block of several pieces a byte short", 30000, false, 89999,
       "inflates to more than the 89999 bytes it claims", 2 + 65536 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    errors_.clear();
    std::vector<uint8_t> stored;
    for (uint64_t index = 0; index < c.records; ++index) {
      const auto record = Record(1, 1, NumberedRecords(1, 2 + index % 7));
      stored.insert(stored.end(), record.begin(), record.begin() + 3);
    }
    if (c.transposed) {
      mdf::Transpose(stored, 3);
    }
    const int64_t first = bytes_.Dt(Concat({Record(1, 1, {1, 2}), Record(1, 1, {3, 4})}));
    const int64_t dz = bytes_.Dz(stored, "DT", c.claim);
    SetLe(bytes_.Bytes(), dz + 32, c.claim, 8);  // a claim of 0 too
    if (c.transposed) {
      bytes_.Bytes()[static_cast<size_t>(dz) + 26] = 1;
      SetLe(bytes_.Bytes(), dz + 28, 3, 4);
    }
    const int64_t last = bytes_.Dt(Record(1, 1, {5, 6}));
    const int64_t dl = bytes_.Dl({first, dz, last}, {6, c.claim, 3});
    Load(bytes_.Dg(1, {{.record_id = 1, .nof_samples = c.records + 3, .data_bytes = 2}}, dl));
    ReadCache cache(dg_.get(), file_);
    while (cache.ParseRecord()) {
    }
    const std::string reason =
        "the DZ block at " + mdf::ToHexString(static_cast<uint64_t>(dz)) + " " + c.what;
    EXPECT_TRUE(cache.Failed());
    EXPECT_TRUE(cache.HasDamagedBlock());
    EXPECT_EQ(cache.FailureText(), reason);
    EXPECT_GE(seen_.size(), c.delivered);
    EXPECT_LT(seen_.size(), c.records + 2);
    EXPECT_EQ(errors_,
              (std::vector<std::string>{"ParseRecord: Parse of record failed. Error: " + reason}));
  }
}

TEST_F(ReadCacheTest, SignalDataByOffset) {
  const int64_t sd =
      bytes_.Sd(Concat({LengthPrefixed(CountingBytes(6)), LengthPrefixed(CountingBytes(2, 10)),
                        LengthPrefixed(CountingBytes(5, 20))}));
  file_.Bytes(bytes_.Bytes());
  mdf::detail::Sd4Block block;
  mdf::detail::SetFilePosition(file_, sd);
  block.Read(file_);

  const auto read_all = [&](const std::vector<uint64_t>& wanted) {
    std::vector<std::pair<uint64_t, size_t>> values;
    ReadCache cache(&block, file_);
    cache.SetOffsetFilter(wanted);
    cache.SetCallback([&values](uint64_t offset, const std::vector<uint8_t>& bytes) {
      values.emplace_back(offset, bytes.size());
    });
    while (cache.ParseSignalData()) {
    }
    return values;
  };
  using Values = std::vector<std::pair<uint64_t, size_t>>;
  EXPECT_EQ(read_all({}), (Values{{0, 6}, {10, 2}, {16, 5}}));
  EXPECT_EQ(read_all({16, 0, 16}), (Values{{0, 6}, {16, 5}}));
  EXPECT_EQ(read_all({10}), (Values{{10, 2}}));
  EXPECT_EQ(read_all({3}), Values{});
}

TEST_F(ReadCacheTest, VlsdGroupValuesCountOnlyTheirOwnOffsets) {
  // Group 1 holds fixed records, groups 2 and 3 variable-length values.
  const auto data = Concat({Record(2, 1, LengthPrefixed({1, 2, 3})), Record(1, 1, {9, 9}),
                            Record(3, 1, LengthPrefixed({7})), Record(2, 1, LengthPrefixed({4})),
                            Record(2, 1, LengthPrefixed({5, 6}))});
  const int64_t dg = bytes_.Dg(1,
                               {{.record_id = 1, .nof_samples = 1, .data_bytes = 2},
                                {.record_id = 2, .nof_samples = 3, .flags = 1},
                                {.record_id = 3, .nof_samples = 1, .flags = 1}},
                               bytes_.Dt(data));
  Load(dg, {9});  // the observer wants nothing of this group
  const auto read_all = [&](const std::vector<uint64_t>& wanted) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> values;
    ReadCache cache(dg_.get(), file_);
    cache.ObservedRecordIds({2});
    cache.SetOffsetFilter(wanted);
    cache.SetCallback([&values](uint64_t offset, const std::vector<uint8_t>& bytes) {
      values.emplace_back(offset, bytes);
    });
    while (cache.ParseVlsdCgData()) {
    }
    return values;
  };
  using Values = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;
  EXPECT_EQ(read_all({}), (Values{{0, {1, 2, 3}}, {7, {4}}, {12, {5, 6}}}));
  EXPECT_EQ(read_all({12}), (Values{{12, {5, 6}}}));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(ReadCacheTest, ValuesCutOffMidValueFailTheRead) {
  // Signal data whose third value claims 5 bytes of which 3 are there: the values before it are
  // delivered, then the read fails with its reason. A read that wants only the first value has
  // lost nothing.
  const int64_t sd = bytes_.Sd(Concat(
      {LengthPrefixed(CountingBytes(6)), LengthPrefixed(CountingBytes(2)), {5, 0, 0, 0, 1, 2, 3}}));
  file_.Bytes(bytes_.Bytes());
  mdf::detail::Sd4Block block;
  mdf::detail::SetFilePosition(file_, sd);
  block.Read(file_);
  for (const auto& [wanted, delivered, failed] :
       {std::tuple<std::vector<uint64_t>, size_t, bool>{{}, 2, true}, {{0}, 1, false}}) {
    ReadCache cache(&block, file_);
    cache.SetOffsetFilter(wanted);
    size_t values = 0;
    cache.SetCallback([&values](uint64_t, const std::vector<uint8_t>&) { ++values; });
    while (cache.ParseSignalData()) {
    }
    EXPECT_EQ(values, delivered);
    EXPECT_EQ(cache.Failed(), failed);
    EXPECT_EQ(cache.FailureText(),
              failed ? "End of file detected: the entry at offset 16 of the signal data, in the "
                       "SD block at " + mdf::ToHexString(sd) +
                           ", takes 5 bytes, where the data hold 3 more"
                     : "");
    EXPECT_FALSE(cache.ParseSignalData());  // the failure sticks
  }

  // The values of a VLSD channel group, the second one cut.
  const int64_t dg = bytes_.Dg(
      1,
      {{.record_id = 1, .nof_samples = 1, .data_bytes = 1},
       {.record_id = 2, .nof_samples = 2, .flags = 1}},
      bytes_.Dt(Concat(
          {Record(2, 1, LengthPrefixed({1, 2, 3})), Record(1, 1, {9}), {2, 4, 0, 0, 0, 7}})));
  Load(dg, {9});
  ReadCache cache(dg_.get(), file_);
  cache.ObservedRecordIds({2});
  size_t values = 0;
  cache.SetCallback([&values](uint64_t, const std::vector<uint8_t>&) { ++values; });
  while (cache.ParseVlsdCgData()) {
  }
  EXPECT_EQ(values, 1U);
  EXPECT_TRUE(cache.Failed());
  EXPECT_TRUE(errors_.empty());  // reported by the read that asked, not logged here
}

TEST_F(ReadCacheTest, RangeReadsPassOnlyTheRangeAndStopWhenEveryGroupIsDone) {
  const int64_t dt = bytes_.Dt(Concat({Record(1, 1, {0}), Record(2, 1, LengthPrefixed({50})),
                                       Record(1, 1, {1}), Record(1, 1, {2}), Record(1, 1, {3}),
                                       Record(1, 1, {4}), Record(1, 1, {5}), Record(1, 1, {6})}));
  const int64_t dg = bytes_.Dg(1,
                               {{.record_id = 1, .nof_samples = 10, .data_bytes = 1},
                                {.record_id = 2, .nof_samples = 1, .flags = 1}},
                               dt);
  Load(dg, {1});
  mdf::DgRange range(*dg_, 3, 5);
  ReadCache cache(dg_.get(), file_);
  int trues = 0;
  while (cache.ParseRangeRecord(range)) {
    ++trues;
  }
  EXPECT_EQ(seen_, (std::vector<Seen>{{2, 1, {2}}, {3, 1, {3}}, {4, 1, {4}}}));
  EXPECT_EQ(trues, 6);         // stopped at sample index 5, before the last record
  EXPECT_EQ(SampleOf(0), 6U);  // the record that ended the range was counted
  EXPECT_TRUE(range.IsFinished());

  // A VLSD group stays in a range that starts beyond its count.
  seen_.clear();
  Load(dg);
  mdf::DgRange vlsd_range(*dg_, 2, 2);
  EXPECT_TRUE(vlsd_range.IsActive(2));
  ReadCache vlsd_cache(dg_.get(), file_);
  while (vlsd_cache.ParseRangeRecord(vlsd_range)) {
  }
  EXPECT_EQ(seen_, (std::vector<Seen>{{1, 1, {1}}}));
  EXPECT_EQ(SampleOf(0), 7U);  // read to the end: the VLSD group never finished
}

}  // namespace
