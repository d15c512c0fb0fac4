#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blockextent.h"
#include "canframes_builder.h"
#include "cg4block.h"
#include "cn4block.h"
#include "cn4signaldata.h"
#include "damagedinputs.h"
#include "dg4block.h"
#include "dgdatabytes.h"
#include "dt4block.h"
#include "hd4block.h"
#include "idblock.h"
#include "listedfile.h"
#include "mdf/blockproperty.h"
#include "mdf/datagroupstream.h"
#include "mdf/dgrange.h"
#include "mdf/ichannelgroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "memorystreambuf.h"
#include "repairjournal.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelGroupFlag;
using mdf::ChannelType;
using mdf::IChannelGroup;
using mdf::detail::BlockMap;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using mdf::detail::RepairJournal;
using test_support::CgLayout;
using test_support::Concat;
using test_support::DgFileBytes;
using test_support::LengthPrefixed;
using test_support::MemoryStreamBuf;
using test_support::Record;

struct LogLine {
  mdf::MdfLogSeverity severity;
  std::string function;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          lines.push_back({severity, location.function, text});
        });
  }
  ~LogCapture() { mdf::MdfLogStream::SetLogFunction1({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] bool Has(const std::string& function, const std::string& text) const {
    for (const LogLine& line : lines) {
      if (line.function == function && line.text == text) {
        return true;
      }
    }
    return false;
  }

  std::vector<LogLine> lines;
};

/// A data group written as a writer does: group 1 holds a counter, a text
/// kept in signal data (an SD block) and bytes kept in the variable-length
/// group 2; group 3 holds a 16-bit value. Four samples of group 1 and three
/// of group 3, interleaved.
class DataGroupReadTest : public ::testing::Test {
 protected:
  DataGroupReadTest() : file_(std::vector<uint8_t>(64, 0)) {
    Dg4Block dg;
    auto* main = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
    auto* vlsd = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
    auto* other = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
    vlsd->Flags(0x1);
    auto* counter =
        NewChannel(*main, "Counter", ChannelType::Fixed, ChannelDataType::UnsignedIntegerLe, 32);
    auto* text = NewChannel(*main, "Text", ChannelType::Vlsd, ChannelDataType::StringUtf8, 0);
    auto* bytes = NewChannel(*main, "Bytes", ChannelType::Vlsd, ChannelDataType::ByteArray, 0);
    bytes->VlsdRecordId(vlsd->RecordId());
    auto* value =
        NewChannel(*other, "Value", ChannelType::Fixed, ChannelDataType::UnsignedIntegerLe, 16);
    for (auto* group : {main, vlsd, other}) {
      group->PrepareForWriting();
    }
    dg.Write(file_);

    std::vector<uint8_t> data;
    for (uint32_t sample = 0; sample < 4; ++sample) {
      counter->SetChannelValue(sample * 10);
      mdf::detail::SetTextValue(*text, texts_[sample], true);
      const uint64_t offset = vlsd->WriteVlsdSample(data, 1, byte_values_[sample]);
      bytes->SetUnsignedValueLe(offset, true, 0);
      main->WriteSample(data, 1, main->SampleBuffer());
      if (sample < 3) {
        value->SetChannelValue(static_cast<uint16_t>(1000 + sample));
        other->WriteSample(data, 1, other->SampleBuffer());
      }
    }
    auto dt = std::make_unique<mdf::detail::Dt4Block>();
    dt->Init(dg);
    dt->Data(data);
    dg.DataBlocks().push_back(std::move(dt));
    dg.Write(file_);
    mdf::detail::WriteSignalData(*text, file_, false);

    dg_ = test_support::LoadDg(file_, dg.Index());
    for (const auto& group : dg_->Cg4()) {
      group->ReadCnList(file_);
    }
  }

  static Cn4Block* NewChannel(Cg4Block& group, const std::string& name, ChannelType type,
                              ChannelDataType data_type, uint32_t bits) {
    auto* channel = dynamic_cast<Cn4Block*>(group.CreateChannel());
    channel->Name(name);
    channel->Type(static_cast<uint8_t>(type));
    channel->DataType(static_cast<uint8_t>(data_type));
    channel->BitCount(bits);
    return channel;
  }

  Cg4Block& Group(size_t index) const { return *dg_->Cg4().at(index); }
  Cn4Block& Channel(size_t group, size_t channel) const { return *Group(group).Cn4().at(channel); }

  const std::vector<std::string> texts_{"zero", "one", "zero", "three"};
  const std::vector<std::vector<uint8_t>> byte_values_{{1}, {2, 2}, {}, {4, 4, 4, 4}};
  MemoryStreamBuf file_;
  std::unique_ptr<Dg4Block> dg_;
};

TEST_F(DataGroupReadTest, ObserversGetTheirRecordsWithSignalDataLoadedForTheRead) {
  std::vector<std::pair<uint64_t, std::string>> seen;
  size_t signal_data_size = 0;
  {
    mdf::ISampleObserver observer(*dg_);
    observer.RecordIds({1});
    observer.DoOnSample = [&](uint64_t sample, uint64_t record_id,
                              const std::vector<uint8_t>& record) {
      EXPECT_EQ(record_id, 1U);
      uint64_t counter = 0;
      EXPECT_TRUE(Channel(0, 0).GetUnsignedValue(record, counter));
      std::string text;
      EXPECT_TRUE(mdf::detail::GetTextValue(Channel(0, 1), record, text));
      seen.emplace_back(sample * 100 + counter, text);
      signal_data_size = Channel(0, 1).SignalData().size();
      return true;
    };
    dg_->ReadData(file_);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, std::string>>{
                      {0, "zero"}, {110, "one"}, {220, "zero"}, {330, "three"}}));
  EXPECT_EQ(signal_data_size, 3U * 4 + 5 + 4 + 6);  // "zero" is stored once
  EXPECT_TRUE(Channel(0, 1).SignalData().empty());  // dropped after the read
  EXPECT_EQ(Group(1).Sample(), 4U);                 // unobserved groups counted
  EXPECT_EQ(Group(2).Sample(), 3U);
}

TEST_F(DataGroupReadTest, WithoutObserversOrDataTheReadOnlyCounts) {
  dg_->ReadData(file_);
  EXPECT_EQ(Group(0).Sample(), 4U);
  EXPECT_EQ(Group(2).Sample(), 3U);
  EXPECT_TRUE(Channel(0, 1).SignalData().empty());

  // Without data blocks nothing happens, not even a reset of the counters.
  Dg4Block empty;
  auto* group = dynamic_cast<Cg4Block*>(empty.CreateChannelGroup());
  group->IncrementSample();
  mdf::ISampleObserver observer(empty);
  int calls = 0;
  observer.DoOnSample = [&calls](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    return ++calls > 0;
  };
  empty.ReadData(file_);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(group->Sample(), 1U);
}

TEST_F(DataGroupReadTest, AChannelLinkedToNoBlockIsLoggedAndSkipped) {
  LogCapture log;
  Cn4Block& text = Channel(0, 1);
  text.DataLink(file_, 8);  // no block of the group lies there
  mdf::ISampleObserver observer(*dg_);
  int calls = 0;
  observer.DoOnSample = [&calls](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    return ++calls > 0;
  };
  dg_->ReadData(file_);
  EXPECT_EQ(calls, 4 + 4 + 3);
  EXPECT_TRUE(log.Has("ReadData", "Missing data block in channel. Channel :Text, Data Link: 8"));
  EXPECT_TRUE(text.SignalData().empty());
}

// The signal data is the last block of the file: cut inside its last value, a read of every value
// delivers those before the cut and then fails; a read of the first value only does not.
TEST_F(DataGroupReadTest, VariableLengthValuesCutOffFailTheRead) {
  std::vector<uint8_t> bytes = file_.Bytes();
  bytes.resize(bytes.size() - 2);
  file_.Bytes(bytes);
  std::vector<uint64_t> offsets;
  std::function<void(uint64_t, const std::vector<uint8_t>&)> callback =
      [&offsets](uint64_t offset, const std::vector<uint8_t>&) { offsets.push_back(offset); };
  std::string reason;
  try {
    dg_->ReadVlsdData(file_, Channel(0, 1), {}, callback);
  } catch (const std::runtime_error& error) {
    reason = error.what();
  }
  // The entry named with its offset and the block that holds it.
  EXPECT_NE(reason.find("the entry at offset 17 of the signal data, in the SD block at 0x"),
            std::string::npos)
      << reason;
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 9}));  // "zero" and "one"; "three" is cut
  offsets.clear();
  EXPECT_NO_THROW(dg_->ReadVlsdData(file_, Channel(0, 1), {0}, callback));
  EXPECT_EQ(offsets, std::vector<uint64_t>{0});
}

TEST_F(DataGroupReadTest, RangeReadPassesOnlyTheSampleNumbersOfTheRange) {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  mdf::ISampleObserver observer(*dg_);
  observer.RecordIds({1, 3});
  observer.DoOnSample = [&seen](uint64_t sample, uint64_t record_id, const std::vector<uint8_t>&) {
    seen.emplace_back(record_id, sample);
    return true;
  };
  mdf::DgRange range(*dg_, 2, 3);
  dg_->ReadRangeData(file_, range);
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {3, 1}, {1, 2}, {3, 2}}));
  // Group 3 never met a sample number beyond the range: the read went on to
  // the end of the data.
  EXPECT_FALSE(range.IsActive(1));
  EXPECT_TRUE(range.IsActive(3));
  EXPECT_EQ(Group(0).Sample(), 4U);
}

TEST_F(DataGroupReadTest, VariableLengthValuesByOffset) {
  using Values = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;
  Values values;
  std::function<void(uint64_t, const std::vector<uint8_t>&)> callback =
      [&values](uint64_t offset, const std::vector<uint8_t>& bytes) {
        values.emplace_back(offset, bytes);
      };

  // Values in the variable-length channel group.
  dg_->ReadVlsdData(file_, Channel(0, 2), {}, callback);
  EXPECT_EQ(values, (Values{{0, {1}}, {5, {2, 2}}, {11, {}}, {15, {4, 4, 4, 4}}}));
  values.clear();
  dg_->ReadVlsdData(file_, Channel(0, 2), {15, 5}, callback);
  EXPECT_EQ(values, (Values{{5, {2, 2}}, {15, {4, 4, 4, 4}}}));

  // Values in signal data.
  values.clear();
  dg_->ReadVlsdData(file_, Channel(0, 1), {9}, callback);
  EXPECT_EQ(values, (Values{{9, {'o', 'n', 'e', 0}}}));

  EXPECT_THROW(
      {
        try {
          Channel(0, 1).Type(static_cast<uint8_t>(ChannelType::Fixed));
          dg_->ReadVlsdData(file_, Channel(0, 1), {}, callback);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "The channel is not a VLSD type.");
          throw;
        }
      },
      std::runtime_error);
  Channel(0, 1).DataLink(file_, 8);
  EXPECT_THROW(dg_->ReadVlsdData(file_, Channel(0, 1), {}, callback), std::runtime_error);
  values.clear();
  dg_->ReadVlsdData(file_, Channel(0, 0), {}, callback);  // no data link: nothing
  EXPECT_TRUE(values.empty());
}

/// An unfinalised data group: the DT block is the last block of the file.
class FinalizeTest : public ::testing::Test {
 protected:
  std::unique_ptr<Dg4Block> Load(uint8_t id_size, const std::vector<CgLayout>& groups,
                                 const std::vector<uint8_t>& data) {
    const int64_t dg = bytes_.Dg(id_size, groups, 0);
    const int64_t dt = bytes_.Dt(data);
    test_support::SetLink(bytes_.Bytes(), dg, 2, dt);
    file_.Bytes(bytes_.Bytes());
    return test_support::LoadDg(file_, dg);
  }
  /// As Load, the DT block's length never written: as long as its header.
  std::unique_ptr<Dg4Block> LoadUnwritten(uint8_t id_size, const std::vector<CgLayout>& groups,
                                          const std::vector<uint8_t>& data) {
    const int64_t dg = bytes_.Dg(id_size, groups, 0);
    const int64_t dt = bytes_.Dt(data);
    test_support::SetLink(bytes_.Bytes(), dg, 2, dt);
    for (size_t index = 0; index < 8; ++index) {
      bytes_.Bytes()[static_cast<size_t>(dt) + 8 + index] = index == 0 ? 24 : 0;
    }
    file_.Bytes(bytes_.Bytes());
    return test_support::LoadDg(file_, dg);
  }
  /// A data group over a last DT block of the records, with the bytes behind
  /// it up to the end of the file. Its length is the header's alone, or the
  /// records' less `short_by` bytes when written.
  std::unique_ptr<Dg4Block> LoadWithBehind(uint8_t id_size, const std::vector<CgLayout>& groups,
                                           const std::vector<uint8_t>& records,
                                           const std::vector<uint8_t>& behind, bool written,
                                           uint64_t short_by = 0) {
    bytes_ = DgFileBytes();
    const int64_t dg = bytes_.Dg(id_size, groups, 0);
    const int64_t dt = bytes_.Dt(records);
    test_support::SetLink(bytes_.Bytes(), dg, 2, dt);
    std::vector<uint8_t> length;
    test_support::PutLe(length, written ? 24 + records.size() - short_by : 24, 8);
    std::copy(length.begin(), length.end(), bytes_.Bytes().begin() + dt + 8);
    bytes_.Bytes().insert(bytes_.Bytes().end(), behind.begin(), behind.end());
    file_.Bytes(bytes_.Bytes());
    return test_support::LoadDg(file_, dg);
  }
  /// The last DT block's repair, with the map of the data group's blocks.
  /// The last DT block's repair, with the map of the data group's blocks;
  /// the count of its walk is kept for the next Count.
  bool FinalizeDt(Dg4Block& dg, bool counts_stored = false, bool vlsd_sizes_stored = false) {
    BlockMap map(dg, file_, file_.Bytes().size());
    mdf::detail::LastDtRepair repair =
        dg.FinalizeDtBlocks(map, file_, journal_, counts_stored, vlsd_sizes_stored);
    walked_ = std::move(repair.tally);
    return repair.failure.empty();
  }
  /// The count repair of the data group, with the count of the walk of the
  /// FinalizeDt before it, if any.
  std::string Count(Dg4Block& dg, bool update_cg, bool update_vlsd) {
    BlockMap map(dg, file_, file_.Bytes().size());
    return dg.RepairCounts(map, file_, update_cg, update_vlsd, journal_,
                           std::exchange(walked_, std::nullopt));
  }
  /// The records of the first group that the repairs find.
  uint64_t Repaired(Dg4Block& dg, bool counts_stored = false, bool vlsd_sizes_stored = false) {
    journal_.Clear();
    EXPECT_TRUE(FinalizeDt(dg, counts_stored, vlsd_sizes_stored));
    if (!counts_stored) {
      EXPECT_EQ(Count(dg, true, true), "");
    }
    return dg.Cg4()[0]->NofSamples();
  }
  /// A file marked as being written with the standard flags given (0: a
  /// finished file), its data group's last DT block of its header's length
  /// alone or taking written bytes of the records, with the bytes behind it
  /// up to the end of the file.
  static std::vector<uint8_t> MarkedFile(uint16_t flags, uint8_t id_size,
                                         const std::vector<CgLayout>& groups,
                                         const std::vector<uint8_t>& records,
                                         const std::vector<uint8_t>& behind,
                                         std::optional<uint64_t> written = std::nullopt) {
    DgFileBytes bytes;
    const std::string id = flags != 0 ? "UnFinMF 4.11    KQ      " : "MDF     4.11    KQ      ";
    std::copy(id.begin(), id.end(), bytes.Bytes().begin());
    std::vector<uint8_t> fields;
    test_support::PutLe(fields, 411, 2);
    std::copy(fields.begin(), fields.end(), bytes.Bytes().begin() + 28);
    fields.clear();
    test_support::PutLe(fields, flags, 2);
    std::copy(fields.begin(), fields.end(), bytes.Bytes().begin() + 60);
    const int64_t header = test_support::AppendBlock(bytes.Bytes(), "##HD", {0, 0, 0, 0, 0, 0},
                                                     std::vector<uint8_t>(32, 0));
    const int64_t dg = bytes.Dg(id_size, groups, 0);
    test_support::SetLink(bytes.Bytes(), header, 0, dg);
    // The first group's channel names the VLSD group, if any, with its data
    // link: the values are its.
    int64_t first = static_cast<int64_t>(test_support::GetLe(bytes.Bytes(), dg + 32, 8));
    for (int64_t group = first; group != 0;
         group = static_cast<int64_t>(test_support::GetLe(bytes.Bytes(), group + 24, 8))) {
      if ((test_support::GetLe(bytes.Bytes(), group + 24 + 6 * 8 + 16, 2) & 0x1) == 0) {
        continue;
      }
      std::vector<uint8_t> channel{1, 0, 10, 0};  // VLSD, bytes, 8 of them at byte 0
      test_support::PutLe(channel, 0, 4);
      test_support::PutLe(channel, 64, 4);
      channel.resize(72, 0);
      const int64_t cn = test_support::AppendBlock(bytes.Bytes(), "##CN",
                                                   {0, 0, 0, 0, 0, group, 0, 0}, channel);
      test_support::SetLink(bytes.Bytes(), first, 1, cn);
    }
    const int64_t dt = bytes.Dt(records);
    test_support::SetLink(bytes.Bytes(), dg, 2, dt);
    std::vector<uint8_t> length;
    test_support::PutLe(length, 24 + written.value_or(0), 8);
    std::copy(length.begin(), length.end(), bytes.Bytes().begin() + dt + 8);
    bytes.Bytes().insert(bytes.Bytes().end(), behind.begin(), behind.end());
    return bytes.Bytes();
  }
  /// The data bytes of the last DT block, as repaired (the last of a list).
  static uint64_t LastDtData(const Dg4Block& dg) {
    const mdf::detail::MdfBlock* last = dg.DataBlocks().back().get();
    if (const auto* list = dynamic_cast<const mdf::detail::DataListBlock*>(last)) {
      last = list->DataBlocks().back().get();
    }
    return dynamic_cast<const mdf::detail::Dt4Block&>(*last).DataSize();
  }

  DgFileBytes bytes_;
  MemoryStreamBuf file_;
  RepairJournal journal_;
  std::optional<mdf::detail::RecordTally> walked_;
};

// The stored counters say nothing about the data: none, some or all of the
// records, or more than there are, the repair finds the same counts.
TEST_F(FinalizeTest, CountsEveryRecordOnceWhateverTheCountsStored) {
  const auto data =
      Concat({Record(1, 1, {1, 2}), Record(2, 1, LengthPrefixed(std::vector<uint8_t>(10, 7))),
              Record(1, 1, {3, 4}), Record(1, 1, {5})});  // the last one is cut
  struct Case {
    const char* name;
    uint64_t samples;       ///< stored for group 1
    uint64_t vlsd_records;  ///< stored for the VLSD group 2
    uint32_t vlsd_size;
    bool repaired;
  };
  const Case cases[] = {
      {"none", 0, 0, 0, true},
      {"some", 1, 1, 5, true},
      {"all", 2, 1, 14, false},
      {"more than the data hold", 7, 5, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.Clear();
    auto dg = Load(
        1,
        {{.record_id = 1, .nof_samples = c.samples, .data_bytes = 2},
         {.record_id = 2, .nof_samples = c.vlsd_records, .flags = 1, .data_bytes = c.vlsd_size}},
        data);
    Cg4Block& values = *dg->Cg4()[0];
    Cg4Block& vlsd = *dg->Cg4()[1];
    EXPECT_TRUE(FinalizeDt(*dg));
    EXPECT_EQ(Count(*dg, false, false), "");
    EXPECT_EQ(values.NofSamples(), c.samples);
    EXPECT_TRUE(journal_.Empty());

    EXPECT_EQ(Count(*dg, true, false), "");
    EXPECT_EQ(values.NofSamples(), 2U);
    EXPECT_EQ(vlsd.NofSamples(), 1U);
    EXPECT_EQ(vlsd.VlsdSize(), c.vlsd_size);  // not asked for

    // A second repair finds what the first did.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(Count(*dg, true, true), "");
      EXPECT_EQ(values.NofSamples(), 2U);
      EXPECT_EQ(vlsd.NofSamples(), 1U);
      EXPECT_EQ(vlsd.VlsdSize(), 14U);  // the 10 bytes with their length
    }
    EXPECT_EQ(values.NofDataBytes(), 2U);  // not a VLSD group: its record size stays
    EXPECT_EQ(!journal_.Empty(), c.repaired);
    // What the records bear out is no change of a caller's.
    EXPECT_NO_THROW(values.CheckChanges());
    EXPECT_NO_THROW(vlsd.CheckChanges());
  }

  // The writer counts the same value as the repair does.
  Cg4Block written;
  written.Flags(static_cast<uint16_t>(ChannelGroupFlag::Vlsd));
  written.PrepareForWriting();
  std::vector<uint8_t> block;
  written.WriteVlsdSample(block, 1, std::vector<uint8_t>(10, 7));
  EXPECT_EQ(written.VlsdSize(), 14U);
}

TEST_F(FinalizeTest, AWalkStopsAtAnUnknownIdAndAtRecordsOfNoBytes) {
  LogCapture log;
  auto dg =
      Load(1, {{.record_id = 1, .data_bytes = 1}, {.record_id = 2, .data_bytes = 1}},
           Concat({Record(1, 1, {1}), Record(2, 1, {2}), Record(9, 1, {3}), Record(1, 1, {4})}));
  EXPECT_TRUE(FinalizeDt(*dg));
  EXPECT_EQ(Count(*dg, true, false), "");
  EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 1U);
  EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 1U);
  EXPECT_TRUE(log.Has("RepairCounts", "Failed to find the CG block. Record ID: 9"));

  // Records of no bytes: no way to tell how many there are. Without record
  // ids the walk ends instead of looping; with them, ids alone would be
  // counted out of whatever bytes follow.
  auto empty_records = Load(0, {{.record_id = 0, .data_bytes = 0}}, {1, 2, 3});
  EXPECT_NE(Count(*empty_records, true, true), "");
  EXPECT_EQ(empty_records->Cg4()[0]->NofSamples(), 0U);
  auto id_only = Load(1, {{.record_id = 1, .data_bytes = 2}, {.record_id = 2, .data_bytes = 0}},
                      Concat({Record(1, 1, {1, 2}), Record(2, 1, {}), Record(2, 1, {})}));
  EXPECT_EQ(Count(*id_only, true, true),
            "Failed to count the records. Error: the records of the CG block at " +
                mdf::ToHexString(id_only->Cg4()[1]->FilePosition()) +
                " of record ID 2 have no bytes: they cannot be counted");
}

TEST_F(FinalizeTest, EveryBlockOfTheDataCounts) {
  // Records of two groups in a list of plain and deflated blocks, two of them
  // split by a block's end.
  const auto records = Concat({Record(1, 1, {1, 2}), Record(2, 1, {3}), Record(1, 1, {4, 5}),
                               Record(2, 1, {6}), Record(1, 1, {7, 8})});
  const auto slice = [&records](size_t from, size_t to) {
    return std::vector<uint8_t>(records.begin() + static_cast<std::ptrdiff_t>(from),
                                records.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const int64_t first = bytes_.Dt(slice(0, 4));
  const int64_t second = bytes_.Dz(slice(4, 9));
  const int64_t third = bytes_.Dt(slice(9, records.size()));
  const int64_t list = bytes_.Dl({first, second, third}, {4, 5, records.size() - 9});
  const int64_t position = bytes_.Dg(1,
                                     {{.record_id = 1, .nof_samples = 3, .data_bytes = 2},
                                      {.record_id = 2, .nof_samples = 0, .data_bytes = 1}},
                                     list);
  file_.Bytes(bytes_.Bytes());
  auto dg = test_support::LoadDg(file_, position);
  LogCapture log;
  // The list's last DT is whole: the padding behind it, before the next
  // block (the list), is none of its records.
  EXPECT_TRUE(FinalizeDt(*dg));
  const auto& dl = dynamic_cast<const mdf::detail::DataListBlock&>(*dg->DataBlocks().front());
  EXPECT_EQ(dynamic_cast<const mdf::detail::DataBlock&>(*dl.DataBlocks().back()).DataSize(),
            records.size() - 9);
  EXPECT_TRUE(journal_.Empty());
  EXPECT_EQ(Count(*dg, true, true), "");
  EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 3U);
  EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 2U);

  // No data: no records.
  Dg4Block no_data;
  IChannelGroup* group = no_data.CreateChannelGroup();
  group->NofSamples(3);
  EXPECT_TRUE(FinalizeDt(no_data));
  EXPECT_TRUE(log.Has("FinalizeDtBlocks", "No last data block to update."));
  EXPECT_EQ(Count(no_data, true, true), "");
  EXPECT_EQ(group->NofSamples(), 0U);

  // The DT length that the writer never patched is taken from the file.
  auto unfinished = Load(0, {{.record_id = 0, .data_bytes = 2}}, {});
  auto more = Record(0, 0, {5, 6, 7, 8});
  auto bytes = file_.Bytes();
  bytes.insert(bytes.end(), more.begin(), more.end());
  file_.Bytes(bytes);
  EXPECT_TRUE(FinalizeDt(*unfinished));
  EXPECT_EQ(Count(*unfinished, true, false), "");
  EXPECT_EQ(unfinished->Cg4()[0]->NofSamples(), 2U);
}

// The last DT block of a file marked unfinished: a length its writer wrote is
// taken as written, unless nothing but records can follow it up to the end of
// the file; a length never written (the header's alone) ends at the next
// block, one the data group links or one only its header tells, or at the
// end of the file. Four records of 2 bytes, without record ids.
TEST_F(FinalizeTest, TheLastDtEndsWhereItsWriterOrTheNextBlockSays) {
  const std::vector<uint8_t> records{1, 1, 2, 2, 3, 3, 4, 4};
  const std::vector<uint8_t> padding(8, 0);
  enum class Behind { Padding, Unlinked, OldCopy, Linked, EndOfFile };
  struct Case {
    const char* name;
    Behind behind;
    bool whole;        ///< the length was written
    uint64_t counted;  ///< records the repair finds
  };
  const Case cases[] = {
      {"whole, padding, then a linked block", Behind::Padding, true, 4},
      {"whole, a block nothing links", Behind::Unlinked, true, 4},
      {"whole, an old copy of data", Behind::OldCopy, true, 4},
      {"whole, a linked block", Behind::Linked, true, 4},
      {"whole, the end of the file", Behind::EndOfFile, true, 4},
      // As other readers do, the padding before the next block is taken as
      // records when the length was never written.
      {"header only, padding, then a linked block", Behind::Padding, false, 8},
      {"header only, a block nothing links", Behind::Unlinked, false, 4},
      {"header only, an old copy of data", Behind::OldCopy, false, 4},
      {"header only, a linked block", Behind::Linked, false, 4},
      {"header only, the end of the file", Behind::EndOfFile, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_ = DgFileBytes();
    journal_.Clear();
    const int64_t dt = bytes_.Dt(records);
    const auto header_only = [&](int64_t block) {
      if (!c.whole) {
        std::vector<uint8_t> length;
        test_support::PutLe(length, 24, 8);
        std::copy(length.begin(), length.end(), bytes_.Bytes().begin() + block + 8);
      }
    };
    header_only(dt);
    int64_t position = 0;
    const std::vector<CgLayout> groups{{.record_id = 0, .nof_samples = 0, .data_bytes = 2}};
    switch (c.behind) {
      case Behind::Padding:
        bytes_.Bytes().insert(bytes_.Bytes().end(), padding.begin(), padding.end());
        position = bytes_.Dg(0, groups, dt);
        break;
      case Behind::Unlinked:
        test_support::AppendBlock(bytes_.Bytes(), "##TX", {}, {'o', 'l', 'd', 0});
        position = bytes_.Dg(0, groups, dt);
        break;
      case Behind::OldCopy:
        bytes_.Dt({9, 9, 9, 9, 9, 9});
        position = bytes_.Dg(0, groups, dt);
        break;
      case Behind::Linked:
        position = bytes_.Dg(0, groups, dt);
        break;
      case Behind::EndOfFile: {
        position = bytes_.Dg(0, groups, 0);
        // The data last, behind the data group that links them.
        const int64_t last = bytes_.Dt(records);
        test_support::SetLink(bytes_.Bytes(), position, 2, last);
        header_only(last);
        break;
      }
    }
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    EXPECT_TRUE(FinalizeDt(*dg));
    EXPECT_EQ(Count(*dg, true, false), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), c.counted);
    // A length repaired is noted for the file: one written is kept.
    const auto& data = dynamic_cast<const mdf::detail::Dt4Block&>(*dg->DataBlocks().back());
    uint64_t noted = 0;
    EXPECT_EQ(journal_.Find(static_cast<uint64_t>(data.FilePosition()) + 8, noted), !c.whole);
    if (!c.whole) {
      EXPECT_EQ(noted, 24 + 2 * c.counted);
    }
  }
}

/// The bytes of a block's header and links, then `x` up to its length (only
/// the header and links of a block longer than 256 bytes).
std::vector<uint8_t> BlockBytes(const char* id, uint64_t length,
                                const std::vector<uint64_t>& links = {}) {
  std::vector<uint8_t> bytes(id, id + 4);
  test_support::PutLe(bytes, 0, 4);
  test_support::PutLe(bytes, length, 8);
  test_support::PutLe(bytes, links.size(), 8);
  for (const uint64_t link : links) {
    test_support::PutLe(bytes, link, 8);
  }
  if (length <= 256) {
    bytes.resize(std::max<size_t>(bytes.size(), length), 'x');
  }
  return bytes;
}

/// The bytes with block put in at offset, over what was there or behind it.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t offset,
                          const std::vector<uint8_t>& block) {
  bytes.resize(std::max(bytes.size(), offset + block.size()));
  std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// The records of a last DT whose length was never written, the last block of
// the file, run to its end unless a block that nothing links stands behind a
// record: record bytes that look like a header end nothing. A header counts
// at the 8-aligned place behind a record, whole within the file, with as
// many links as its kind has where that is fixed, each 0 or a place in the
// file, and the end of the file (or another block) at its end.
TEST_F(FinalizeTest, RecordBytesThatLookLikeAHeaderEndNoRecords) {
  const auto records = [](size_t count, size_t size) {
    return test_support::CountingBytes(count * size, 1);  // no "##" in them
  };
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  const std::vector<uint8_t> source = BlockBytes("##SI", 56, {0, 0, 64});
  std::vector<uint8_t> reserved = source;
  reserved[5] = 1;
  struct Case {
    const char* name;
    uint32_t record_size;
    std::vector<uint8_t> data;
    uint64_t counted;  ///< records of the record size
  };
  const Case cases[] = {
      {"a header inside a record", 40, With(records(6, 40), 88, text), 6},
      {"a header across two records", 16, With(records(12, 16), 56, text), 12},
      {"a header at a record's start, records behind it", 16, With(records(12, 16), 48, text), 12},
      {"a header whose link lies past the end of the file", 8,
       With(records(20, 8), 104, BlockBytes("##SI", 56, {0, 0, uint64_t{1} << 40})), 20},
      {"a header whose link leads into the identification block", 8,
       With(records(20, 8), 104, BlockBytes("##SI", 56, {0, 0, 8})), 20},
      {"a header whose reserved bytes are not 0", 8, With(records(20, 8), 104, reserved), 20},
      {"a header one link short of its kind", 8,
       With(records(20, 8), 88, BlockBytes("##CG", 72, {0, 0, 0, 0, 0})), 20},
      // Kinds of a fixed number of links hold exactly that many.
      {"a text with one link too many", 8, With(records(20, 8), 128, BlockBytes("##TX", 32, {0})),
       20},
      {"a DT with one link too many", 8, With(records(20, 8), 128, BlockBytes("##DT", 32, {0})),
       20},
      {"a header whose links exceed its length", 8,
       With(records(20, 8), 104, BlockBytes("##SI", 40, {0, 0, 64})), 20},
      {"a header unaligned behind a record", 12, With(records(6, 12), 36, text), 6},
      // Blocks that nothing links: the records end in front of them.
      {"a source with its links in the file", 8, With(records(20, 8), 104, source), 13},
      {"a channel group with as many links as its kind", 8,
       With(records(20, 8), 80, BlockBytes("##CG", 80, {0, 0, 0, 0, 0, 0})), 10},
      {"an empty text", 8, With(records(20, 8), 136, BlockBytes("##TX", 24)), 17},
      {"a text 8-aligned behind a record", 12, With(records(3, 12), 40, text), 3},
      // A header whose length runs past the end of the file is a block its
      // writer began: no records, as the end of the file.
      {"a header whose length runs past the end of the file", 8,
       With(records(20, 8), 136, BlockBytes("##TX", 1000)), 17},
      {"a torn header behind the records", 8,
       Concat({records(20, 8), {'#', '#', 'D', 'T', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}}), 20},
      // Bytes of one value up to the end of the file are records, as other
      // readers count them.
      {"16 zero bytes behind the records", 8, Concat({records(20, 8), std::vector<uint8_t>(16)}),
       22},
      {"16 bytes of 0xFF behind the records", 8,
       Concat({records(20, 8), std::vector<uint8_t>(16, 0xFF)}), 22},
      // The window over the records ends inside its header.
      {"a text across the end of the window", 8, With(records(8191, 8), 65528, text), 8191},
      // Where records carry no ids nothing tells it from record bytes: its
      // records follow it, and the records in front end there.
      {"a header-only DT at a record's end, records behind it", 8,
       With(records(20, 8), 80, BlockBytes("##DT", 24)), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_ = DgFileBytes();
    journal_.Clear();
    auto dg = LoadUnwritten(0, {{.record_id = 0, .data_bytes = c.record_size}}, c.data);
    EXPECT_TRUE(FinalizeDt(*dg));
    EXPECT_EQ(Count(*dg, true, false), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), c.counted);
  }

  // A variable-length value that holds a header is record data too: a text
  // inside it, and a value that is a DT header alone, 8-aligned 6 bytes into
  // its record (2-byte record ids), records behind it.
  bytes_ = DgFileBytes();
  auto value = With(records(4, 8), 8, text);
  auto dg = LoadUnwritten(1, {{.record_id = 1, .data_bytes = 8}, {.record_id = 2, .flags = 0x1}},
                          Concat({Record(1, 1, records(1, 8)), Record(2, 1, LengthPrefixed(value)),
                                  Record(1, 1, records(1, 8))}));
  EXPECT_TRUE(FinalizeDt(*dg));
  EXPECT_EQ(Count(*dg, true, true), "");
  EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);
  EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 1U);
  std::vector<uint8_t> framed;
  for (int index = 0; index < 6; ++index) {
    framed = Concat({framed, Record(1, 2, records(1, 8)),
                     Record(2, 2, LengthPrefixed(BlockBytes("##DT", 24)))});
  }
  auto dt_value = LoadWithBehind(2, {{.record_id = 1, .data_bytes = 8}, {.record_id = 2, .flags = 0x1}},
                                 framed, {}, false);
  EXPECT_EQ(Repaired(*dt_value), 6U);
  EXPECT_EQ(dt_value->Cg4()[1]->NofSamples(), 6U);
}

// Where the records end in the last DT of a list follows from the blocks in front of it: a
// record that the list splits ends in the last block.
TEST_F(FinalizeTest, ARecordSplitByTheListEndsInTheLastBlock) {
  // 4 records of 12 bytes, without record ids (found by their size) and with
  // them (framed).
  for (const uint8_t id_size : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(id_size));
    std::vector<uint8_t> records = test_support::CountingBytes(48, 1);
    if (id_size != 0) {
      records.clear();
      for (int index = 0; index < 4; ++index) {
        records = Concat({records, Record(1, 1, std::vector<uint8_t>(11, 0x11))});
      }
    }
    const int64_t first = bytes_.Dt({records.begin(), records.begin() + 20});
    // The rest of the second record and two more, then a text behind the
    // 8-aligned place.
    const int64_t last =
        bytes_.Dt(With({records.begin() + 20, records.end()}, 32, BlockBytes("##TX", 32)));
    for (size_t index = 0; index < 8; ++index) {
      bytes_.Bytes()[static_cast<size_t>(last) + 8 + index] = index == 0 ? 24 : 0;
    }
    const int64_t list = bytes_.Dl({first, last}, {20, 0});
    const int64_t position =
        bytes_.Dg(id_size, {{.record_id = id_size, .data_bytes = 12U - id_size}}, list);
    // The text ends where the list, linked, begins.
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    EXPECT_TRUE(FinalizeDt(*dg));
    EXPECT_EQ(Count(*dg, true, false), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 4U);
    const auto& list_block =
        dynamic_cast<const mdf::detail::DataListBlock&>(*dg->DataBlocks().back());
    EXPECT_EQ(dynamic_cast<const mdf::detail::DataBlock&>(*list_block.DataBlocks().back()).DataSize(),
              32U);
  }

  // A block in front of it that does not inflate to what it claims: where the records of the
  // last block begin is not known, and any 8-aligned place of its bytes may begin a block.
  const int64_t damaged = bytes_.Dz(test_support::CountingBytes(20, 1), "DT", 30);
  const int64_t behind = bytes_.Dt(With({1, 2, 3, 4}, 8, BlockBytes("##TX", 32)));
  for (size_t index = 0; index < 8; ++index) {
    bytes_.Bytes()[static_cast<size_t>(behind) + 8 + index] = index == 0 ? 24 : 0;
  }
  const int64_t damaged_list = bytes_.Dl({damaged, behind}, {30, 0});
  const int64_t damaged_group = bytes_.Dg(0, {{.record_id = 0, .data_bytes = 12}}, damaged_list);
  file_.Bytes(bytes_.Bytes());
  auto unknown = test_support::LoadDg(file_, damaged_group);
  EXPECT_TRUE(FinalizeDt(*unknown));
  const auto& data = dynamic_cast<const mdf::detail::Dt4Block&>(
      *dynamic_cast<const mdf::detail::DataListBlock&>(*unknown->DataBlocks().back())
           .DataBlocks()
           .back());
  EXPECT_EQ(data.BlockLength(), 24U + 8U);
}

// Behind the records, bytes that are none (an id of no group) may hold a
// block at any 8-aligned place: the DT ends there, the records before it
// counted; a header at an unaligned place is none.
TEST_F(FinalizeTest, BytesBehindTheRecordsMayHoldABlock) {
  const auto padded = [](size_t size) { return std::vector<uint8_t>(size, 0xEE); };
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  const std::vector<uint8_t> three =
      Concat({Record(1, 1, {1, 2, 3, 4, 5, 6, 7}), Record(1, 1, {1, 2, 3, 4, 5, 6, 7}),
              Record(1, 1, {1, 2, 3, 4, 5, 6, 7})});
  struct Case {
    const char* name;
    uint32_t record_size;
    std::vector<uint8_t> data;
    uint64_t ends;  ///< where the records end, from the start of the data
  };
  const std::vector<uint8_t> short_records =
      Concat({Record(1, 1, {1, 2}), Record(1, 1, {3, 4}), Record(1, 1, {5, 6})});
  const Case cases[] = {
      {"a text 8-aligned behind bytes of no record", 7, With(Concat({three, padded(40)}), 64, text),
       64},
      // The scan reads the bytes in pieces: the header starts in the last
      // bytes of the first.
      {"a text across the end of a piece of the scan", 7,
       With(Concat({three, padded(65536)}), 24 + 65536 - 8, text), 24 + 65536 - 8},
      {"a text unaligned behind bytes of no record", 2, With(short_records, 9, text), 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_ = DgFileBytes();
    journal_.Clear();
    auto dg = LoadUnwritten(1,
                            {{.record_id = 1, .data_bytes = c.record_size},
                             {.record_id = 2, .data_bytes = c.record_size}},
                            c.data);
    EXPECT_TRUE(FinalizeDt(*dg));
    const auto& data = dynamic_cast<const mdf::detail::Dt4Block&>(*dg->DataBlocks().back());
    EXPECT_EQ(data.BlockLength(), 24 + c.ends);
    EXPECT_EQ(Count(*dg, true, false), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 3U);
  }
}

// A length its writer wrote that runs into a linked block ends at that
// block: the records before it are kept. One that runs over a block that
// nothing links keeps those bytes as records: its writer counted them.
TEST_F(FinalizeTest, AWrittenLengthEndsAtTheBlockItRunsInto) {
  const std::vector<uint8_t> records{1, 1, 2, 2, 3, 3, 4, 4};
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "a linked block" : "a text nothing links");
    bytes_ = DgFileBytes();
    journal_.Clear();
    int64_t position = 0;
    int64_t dt = 0;
    int64_t next = 0;
    const std::vector<CgLayout> groups{{.record_id = 0, .data_bytes = 2}};
    if (linked) {
      dt = bytes_.Dt(records);
      position = bytes_.Dg(0, groups, dt);
      // The data group's channel group, written before it, follows the DT.
      next = static_cast<int64_t>(test_support::GetLe(bytes_.Bytes(), position + 32, 8));
    } else {
      position = bytes_.Dg(0, groups, 0);
      dt = bytes_.Dt(records);
      test_support::SetLink(bytes_.Bytes(), position, 2, dt);
      next = test_support::AppendBlock(bytes_.Bytes(), "##TX", {}, {'o', 'l', 'd', 0});
    }
    // 28 bytes into the block behind.
    std::vector<uint8_t> length;
    test_support::PutLe(length, static_cast<uint64_t>(next - dt) + 28, 8);
    std::copy(length.begin(), length.end(), bytes_.Bytes().begin() + dt + 8);
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    BlockMap map(*dg, file_, file_.Bytes().size());
    EXPECT_EQ(dg->FinalizeDtBlocks(map, file_, journal_).failure, "");
    EXPECT_EQ(map.DataOverlap(), "");
    const auto& data = dynamic_cast<const mdf::detail::Dt4Block&>(*dg->DataBlocks().back());
    const uint64_t end = linked ? static_cast<uint64_t>(next) : file_.Bytes().size();
    EXPECT_EQ(data.BlockLength(), end - static_cast<uint64_t>(dt));
    EXPECT_EQ(Count(*dg, true, false), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), (end - static_cast<uint64_t>(dt) - 24) / 2);
  }
}

// A list whose last link was never written: its last listed DT is whole, and
// the DT left behind it unlisted is none of its records.
TEST_F(FinalizeTest, ALastListedDtTakesNoUnlistedBlockBehindIt) {
  const int64_t first = bytes_.Dt({1, 1, 2, 2});
  const int64_t second = bytes_.Dt({3, 3, 4, 4});
  bytes_.Dt({5, 5, 6, 6});  // written, never listed
  const int64_t list = bytes_.Dl({first, second, 0}, {4, 4, 0});
  const int64_t position =
      bytes_.Dg(0, {{.record_id = 0, .nof_samples = 0, .data_bytes = 2}}, list);
  file_.Bytes(bytes_.Bytes());
  auto dg = test_support::LoadDg(file_, position);
  EXPECT_TRUE(FinalizeDt(*dg));
  EXPECT_TRUE(journal_.Empty());
  EXPECT_EQ(Count(*dg, true, false), "");
  EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 4U);
}

// Records of one size without record ids are counted from the sizes of plain
// blocks; the count must be the walk's, wherever the blocks split the
// records and whatever the last block claims.
TEST_F(FinalizeTest, RecordsOfOneSizeCountAsTheWalkFindsThem) {
  const std::vector<uint8_t> data{1, 2, 3, 4, 5};  // two records of 2 bytes and a cut one
  const std::vector<uint8_t> head{1, 2, 3};
  const std::vector<uint8_t> tail{4, 5};
  struct Case {
    const char* name;
    std::function<int64_t()> append;  ///< appends the data, returns the data link
  };
  const Case cases[] = {
      {"a DT block", [&] { return bytes_.Dt(data); }},
      {"a DZ block", [&] { return bytes_.Dz(data); }},
      {"a list of DT blocks",
       [&] {
         const int64_t first = bytes_.Dt(head);
         return bytes_.Dl({first, bytes_.Dt(tail)}, {3, 2});
       }},
      {"a list of a DT and a DZ block",
       [&] {
         const int64_t first = bytes_.Dt(head);
         return bytes_.Dl({first, bytes_.Dz(tail)}, {3, 2});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t link = c.append();
    const int64_t position =
        bytes_.Dg(0, {{.record_id = 0, .nof_samples = 9, .data_bytes = 2}}, link);
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    EXPECT_EQ(Count(*dg, true, true), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);
  }

  // A last DT block that claims more than the file holds: the data end at the
  // end of the file, with or without record ids.
  for (const uint8_t id_size : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(id_size));
    const int64_t position = bytes_.Dg(id_size, {{.record_id = 0, .data_bytes = 2}}, 0);
    const int64_t dt = bytes_.Dt(
        id_size == 0 ? data
                     : Concat({Record(0, 1, {1, 2}), Record(0, 1, {3, 4}), Record(0, 1, {5})}));
    test_support::SetLink(bytes_.Bytes(), position, 2, dt);
    std::vector<uint8_t> length;
    test_support::PutLe(length, 24 + 1000, 8);
    std::copy(length.begin(), length.end(), bytes_.Bytes().begin() + dt + 8);
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    EXPECT_EQ(Count(*dg, true, true), "");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);
  }
}

TEST_F(FinalizeTest, ColumnDataKeepTheirCounts) {
  for (const bool deflated : {false, true}) {
    SCOPED_TRACE(deflated);
    bytes_ = DgFileBytes();
    journal_.Clear();
    int64_t data = 0;
    if (deflated) {
      data = bytes_.Dz({1, 2, 3, 4}, "DV");  // a column deflated: no records either
    } else {
      std::vector<uint8_t> list_data;
      test_support::PutLe(list_data, 0, 4);  // flags
      test_support::PutLe(list_data, 1, 4);  // one block
      test_support::PutLe(list_data, 0, 8);  // its first sample
      const int64_t dv = bytes_.Dv({1, 2, 3, 4});
      data = test_support::AppendBlock(bytes_.Bytes(), "##LD", {0, dv}, list_data);
    }
    const int64_t position =
        bytes_.Dg(0, {{.record_id = 0, .nof_samples = 5, .data_bytes = 2}}, data);
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    EXPECT_EQ(Count(*dg, true, true),
              "The data are stored by column: their counts are not repaired");
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 5U);
    EXPECT_TRUE(journal_.Empty());
    // Nothing asked, nothing refused.
    EXPECT_EQ(Count(*dg, false, false), "");
  }
}

// Blocks of a file do not overlap: data listed twice, data of another data
// group or blocks inside data are told by the file's block map, before any
// record is walked.
TEST_F(FinalizeTest, TheBlockMapTellsDataThatOverlapOtherBlocks) {
  const int64_t dt = bytes_.Dt(Concat(std::vector<std::vector<uint8_t>>(20, Record(1, 1, {1}))));
  const int64_t once = bytes_.Dg(1, {{.record_id = 1, .nof_samples = 5, .data_bytes = 1}}, dt);
  const int64_t again = bytes_.Dg(1, {{.record_id = 1, .nof_samples = 5, .data_bytes = 1}}, dt);
  const int64_t list = bytes_.Dl({dt, dt}, {40, 40});
  const int64_t listed = bytes_.Dg(1, {{.record_id = 1, .nof_samples = 5, .data_bytes = 1}}, list);
  const int64_t alone_dt = bytes_.Dt(Concat({Record(1, 1, {1}), Record(1, 1, {2})}));
  const int64_t alone =
      bytes_.Dg(1, {{.record_id = 1, .nof_samples = 5, .data_bytes = 1}}, alone_dt);
  test_support::SetLink(bytes_.Bytes(), once, 0, again);
  // A header over the two data groups that share the DT block.
  std::vector<uint8_t> header_data(32, 0);
  const int64_t header_position =
      test_support::AppendBlock(bytes_.Bytes(), "##HD", {once, 0, 0, 0, 0, 0}, header_data);
  file_.Bytes(bytes_.Bytes());
  const uint64_t size = file_.Bytes().size();
  mdf::detail::IdBlock id;
  mdf::detail::Hd4Block header;
  header.Init(id);
  mdf::detail::SetFilePosition(file_, header_position);
  header.Read(file_);
  header.ReadMeasurementInfo(file_);
  header.ReadEverythingButData(file_);

  const std::string twice = "the DT block at " + mdf::ToHexString(static_cast<uint64_t>(dt)) +
                            " is linked as records from 2 places";
  EXPECT_EQ(BlockMap(*test_support::LoadDg(file_, listed), file_, size).DataOverlap(), twice);
  EXPECT_EQ(BlockMap(header, file_, size).DataOverlap(), twice);
  EXPECT_EQ(BlockMap(*test_support::LoadDg(file_, alone), file_, size).DataOverlap(), "");

  // A DT whose length runs over the blocks after it, by one byte or to the
  // end of the file: the repair of its length ends it at the next block, its
  // records kept. The data group's channel group follows its DT block.
  const uint64_t next = test_support::GetLe(bytes_.Bytes(), static_cast<size_t>(alone) + 32, 8);
  for (const uint64_t over_by : {uint64_t{1}, size - next}) {
    SCOPED_TRACE(over_by);
    auto bytes = bytes_.Bytes();
    std::vector<uint8_t> length;
    test_support::PutLe(length, next - static_cast<uint64_t>(alone_dt) + over_by, 8);
    std::copy(length.begin(), length.end(), bytes.begin() + alone_dt + 8);
    file_.Bytes(bytes);
    auto dg = test_support::LoadDg(file_, alone);
    BlockMap map(*dg, file_, size);
    const std::string overlap = "the DT block at " + mdf::ToHexString(alone_dt) + " (up to " +
                                mdf::ToHexString(next + over_by) + ") overlaps the CG block at " +
                                mdf::ToHexString(next);
    EXPECT_EQ(map.DataOverlap(), overlap);
    EXPECT_EQ(dg->FinalizeDtBlocks(map, file_, journal_).failure, "");
    EXPECT_EQ(map.DataOverlap(), "");
    const auto& data = dynamic_cast<const mdf::detail::Dt4Block&>(*dg->DataBlocks().back());
    EXPECT_EQ(data.FilePosition() + static_cast<int64_t>(data.BlockLength()),
              static_cast<int64_t>(next));
  }
}

// Damaged data end the count: the records before the damage can be read and
// are counted, and the repair says that it failed.
TEST_F(FinalizeTest, DamagedDataEndTheCount) {
  // The claim of a DZ block, whatever it was written with.
  const auto claim = [this](int64_t dz, uint64_t claimed) {
    for (size_t index = 0; index < 8; ++index) {
      bytes_.Bytes()[static_cast<size_t>(dz) + 32 + index] =
          static_cast<uint8_t>(claimed >> (8 * index));
    }
    return dz;
  };
  const auto at = [](int64_t dz) {
    return "Failed to count the records. Error: the DZ block at " +
           mdf::ToHexString(static_cast<uint64_t>(dz)) + " ";
  };
  // A DZ block that inflates to more or less than it claims, or claims far
  // more than its compressed bytes could ever give.
  const std::pair<uint64_t, std::string> claims[] = {
      {0, "inflates to more than the 0 bytes it claims"},
      {1, "inflates to more than the 1 bytes it claims"},
      {40, "inflates to 2 bytes, fewer than the 40 it claims"},
      {uint64_t{1} << 32, ""},
  };
  for (const auto& [claimed, reason] : claims) {
    SCOPED_TRACE(claimed);
    const int64_t first = bytes_.Dt(Concat({Record(1, 1, {1}), Record(1, 1, {2})}));
    const int64_t damaged = claim(bytes_.Dz(Record(1, 1, {3}), "DT", claimed), claimed);
    const int64_t list = bytes_.Dl({first, damaged}, {4, 40});
    const int64_t position = bytes_.Dg(1, {{.record_id = 1, .data_bytes = 1}}, list);
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, position);
    const std::string failure = Count(*dg, true, true);
    EXPECT_EQ(failure.rfind("Failed to count the records. Error: ", 0), 0U);
    if (!reason.empty()) {
      EXPECT_EQ(failure, at(damaged) + reason);
    }
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);

    // The only block of the data: no record to count, and no success.
    const int64_t alone = bytes_.Dg(1, {{.record_id = 1, .nof_samples = 1, .data_bytes = 1}},
                                    claim(bytes_.Dz(Record(1, 1, {3}), "DT", claimed), claimed));
    file_.Bytes(bytes_.Bytes());
    auto only = test_support::LoadDg(file_, alone);
    EXPECT_NE(Count(*only, true, true), "");
  }

  // Records without ids, as the logger writes them, and a DZ block whose claim leaves less than
  // a record: the walk stops on the record cut off before it, and still learns of the block. The
  // same file finished counts more records than its data hold.
  for (const auto& [claimed, reason] : {claims[0], claims[1]}) {
    SCOPED_TRACE(claimed);
    const int64_t first = bytes_.Dt({1, 2, 3, 4});
    const int64_t damaged = claim(bytes_.Dz({5, 6}, "DT", claimed), claimed);
    const int64_t list = bytes_.Dl({first, damaged}, {4, claimed});
    const int64_t position =
        bytes_.Dg(0, {{.record_id = 0, .nof_samples = 3, .data_bytes = 2}}, list);
    file_.Bytes(bytes_.Bytes());
    auto finished = test_support::LoadDg(file_, position);
    EXPECT_NE(finished->CountsBeyondData(file_), "");
    auto dg = test_support::LoadDg(file_, position);
    EXPECT_EQ(Count(*dg, true, true), at(damaged) + reason);
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);
  }
}

// A block that nothing links behind the records ends them, whatever tail
// the file ends with behind that block: bytes of one value, fewer bytes than
// a header, a block the end of the file cuts. The same where the length was
// written and ends exactly at the block, or two records short of it (the
// records behind it are found as behind a length never written). Records of
// 6 bytes, with and without record ids.
TEST_F(FinalizeTest, ABlockBehindTheRecordsEndsThemWhateverTailFollows) {
  const std::vector<uint8_t> dt_head = BlockBytes("##DT", 24 + 240);  // cut by the end
  struct Tail {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Tail tails[] = {
      {"64 zero bytes", std::vector<uint8_t>(64, 0)},
      {"64 bytes of 0xFF", std::vector<uint8_t>(64, 0xFF)},
      {"a torn DT header", {dt_head.begin(), dt_head.begin() + 16}},
      {"an old DT cut by the end of the file", Concat({dt_head, std::vector<uint8_t>(40, 3)})},
      {"5 stray bytes", {1, 2, 3, 4, 5}},
      {"8 stray bytes", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  const std::vector<uint8_t> old_copy = Concat({BlockBytes("##DT", 40), {}});
  for (const uint8_t id_size : {0, 1}) {
    std::vector<uint8_t> records;
    for (uint8_t index = 0; index < 40; ++index) {
      records = Concat({records, Record(1, id_size, test_support::CountingBytes(6 - id_size, 1))});
    }
    const std::vector<CgLayout> groups =
        id_size == 0 ? std::vector<CgLayout>{{.record_id = 0, .data_bytes = 6}}
                     : std::vector<CgLayout>{{.record_id = 1, .data_bytes = 5},
                                           {.record_id = 2, .data_bytes = 5}};
    for (const auto& block : {text, old_copy}) {
      for (const Tail& tail : tails) {
        for (const uint64_t written : {0, 1, 2}) {
          SCOPED_TRACE(std::string(tail.name) + ", length " +
                       (written == 0 ? "header only" : written == 1 ? "exact" : "stale") +
                       ", ids " + std::to_string(id_size) + ", behind a " +
                       std::string(block.begin() + 2, block.begin() + 4));
          auto dg = LoadWithBehind(id_size, groups, records, Concat({block, tail.bytes}),
                                   written != 0, written == 2 ? 12 : 0);
          EXPECT_EQ(Repaired(*dg), 40U);
        }
      }
    }
  }
}

// A length its writer wrote holds its records, whatever they look like: a
// record that begins with a header ends nothing inside it. A length a byte
// short, with record bytes behind it, was not kept up to date: the records
// run to the end of the file. 40 records of 32 bytes without record ids; the
// 11th begins with a header; the last byte is no 0.
TEST_F(FinalizeTest, AWrittenLengthHoldsItsRecords) {
  const std::vector<uint8_t> records = test_support::CountingBytes(40 * 32, 2);
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  struct Case {
    const char* name;
    std::vector<uint8_t> header;  ///< at the start of the 11th record
    std::vector<uint8_t> behind;  ///< behind the records
    uint64_t short_by;
  };
  const Case cases[] = {
      {"a text to the end of the file", BlockBytes("##TX", 30 * 32), {}, 0},
      {"a text to the end of the file, a byte short", BlockBytes("##TX", 30 * 32), {}, 1},
      {"a text onto a block behind", BlockBytes("##TX", 30 * 32), text, 0},
      {"a header-only DT", BlockBytes("##DT", 24), {}, 0},
      {"a header-only DT, a byte short", BlockBytes("##DT", 24), {}, 1},
      {"a header-only DT, a block behind", BlockBytes("##DT", 24), text, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dg = LoadWithBehind(0, {{.record_id = 0, .data_bytes = 32}}, With(records, 320, c.header),
                             c.behind, true, c.short_by);
    EXPECT_EQ(Repaired(*dg), 40U);
  }
}

// A header right at the 8-aligned end of a written length, or behind bytes of one value there,
// makes the length exact only where the header rule takes it for a block: its kind, 4 zero
// bytes, a length within the file, exactly its kind's links, and at its end a block, the end of
// the file or a tail that is no block. The start of a header that the end of the file tears is
// no record either. Anything else says the length was not kept up to date, and so does a whole
// header whose length runs past the end of the file, whose bytes may be the next record's: the
// records run on to the end of the file. 12 records of 8 bytes without record ids.
TEST_F(FinalizeTest, AHeaderAtTheEndOfAWrittenLengthMustTellABlock) {
  const std::vector<uint8_t> records = test_support::CountingBytes(12 * 8, 1);
  const std::vector<uint8_t> dt_head = BlockBytes("##DT", 4096);
  const std::vector<uint8_t> stray = test_support::CountingBytes(40, 0x31);  // no block, no tail
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  const std::vector<uint8_t> zeros(16, 0);
  const std::vector<uint8_t> source = BlockBytes("##SI", 56, {0, 0, 64});
  std::vector<uint8_t> reserved = text;
  reserved[6] = 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> behind;
    uint64_t counted;
  };
  const Case cases[] = {
      {"a text", text, 12},
      {"zero bytes to the end of the file", std::vector<uint8_t>(64, 0), 12},
      {"0xFF bytes to the end of the file", std::vector<uint8_t>(64, 0xFF), 12},
      {"a text, stray bytes behind it", Concat({text, stray}), 12 + 9},
      {"zero bytes, a text", Concat({zeros, text}), 12},
      {"zero bytes, a text, stray bytes behind it", Concat({zeros, text, stray}), 12 + 11},
      {"a source with its links, a text behind it", Concat({source, text}), 12},
      {"a source with its links, stray bytes behind it", Concat({source, stray}), 12 + 12},
      // Without record ids nothing tells such a header from record bytes: it ends them.
      {"a header-only DT, stray bytes behind it", Concat({BlockBytes("##DT", 24), stray}), 12},
      {"a text with one link too many", BlockBytes("##TX", 32, {0}), 12 + 4},
      {"a DT with one link too many", BlockBytes("##DT", 32, {0}), 12 + 4},
      {"a source whose links exceed its length", BlockBytes("##SI", 40, {0, 0, 64}), 12 + 6},
      {"a text whose length runs past the end of the file", BlockBytes("##TX", 1000), 12},
      {"a torn DT header", {dt_head.begin(), dt_head.begin() + 16}, 12},
      {"a torn text header behind zero padding",
       Concat({std::vector<uint8_t>(8, 0), {'#', '#', 'T', 'X', 0}}), 12},
      {"a text whose reserved bytes are not 0", reserved, 12 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dg = LoadWithBehind(0, {{.record_id = 0, .data_bytes = 8}}, records, c.behind, true);
    EXPECT_EQ(Repaired(*dg), c.counted);
  }
}

/// A file whose bytes from `unreadable` on cannot be read, as on a bad sector.
class UnreadableFrom : public MemoryStreamBuf {
 public:
  explicit UnreadableFrom(std::vector<uint8_t> bytes) : MemoryStreamBuf(std::move(bytes)) {}
  size_t unreadable = SIZE_MAX;

 protected:
  int_type underflow() override {
    return Position() >= unreadable ? traits_type::eof() : MemoryStreamBuf::underflow();
  }
  std::streamsize xsgetn(char* dest, std::streamsize count) override {
    if (Position() >= unreadable) {
      return 0;
    }
    return MemoryStreamBuf::xsgetn(
        dest, std::min(count, static_cast<std::streamsize>(unreadable - Position())));
  }
};

// A read that fails inside the last DT while its records are walked fails
// the repair with the reason, and the block keeps the length as read: no
// length is guessed from the part that could be read.
TEST_F(FinalizeTest, AReadThatFailsInsideTheLastDtFailsItsRepair) {
  const std::vector<uint8_t> fixed = test_support::CountingBytes(40 * 8, 1);
  std::vector<uint8_t> with_ids;
  for (uint8_t index = 0; index < 40; ++index) {
    with_ids = Concat({with_ids, Record(1, 1, test_support::CountingBytes(7, 1))});
  }
  struct Case {
    const char* name;
    uint8_t id_size;
    std::vector<uint8_t> records;
    bool written;
    uint64_t short_by;
  };
  const Case cases[] = {
      {"header only, records of one size", 0, fixed, false, 0},
      {"header only, records with ids", 1, with_ids, false, 0},
      // The bytes behind a DT of its header's length are asked whether they
      // frame as records.
      {"header only, records with ids, a DT header and records behind them", 1,
       Concat({with_ids, BlockBytes("##DT", 24), with_ids}), false, 0},
      // Behind the written length the records run on: the bytes there are asked.
      {"written ten records short", 0, fixed, true, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.Clear();
    auto dg = LoadWithBehind(
        c.id_size,
        {{.record_id = c.id_size == 0 ? 0U : 1U, .data_bytes = c.id_size == 0 ? 8U : 7U}},
        c.records, {}, c.written, c.short_by);
    auto& data = dynamic_cast<mdf::detail::Dt4Block&>(*dg->DataBlocks().back());
    const uint64_t length = data.BlockLength();
    UnreadableFrom file(file_.Bytes());
    BlockMap map(*dg, file, file.Bytes().size());
    // Unreadable from the middle of the last record on.
    file.unreadable = file.Bytes().size() - 4;
    const std::string reason = dg->FinalizeDtBlocks(map, file, journal_).failure;
    const std::string said = "The bytes behind the DT block at " +
                             mdf::ToHexString(static_cast<uint64_t>(data.FilePosition())) +
                             " cannot be read: where its records end cannot be told: ";
    EXPECT_EQ(reason.substr(0, said.size()), said);
    EXPECT_GT(reason.size(), said.size());
    EXPECT_EQ(data.BlockLength(), length);
    EXPECT_TRUE(journal_.Empty());
  }
}

// In a whole file, the data group whose last DT could not be ended fails its read with the
// reason; the others read whole. The example logger file marked for its counts and last DT, the
// length of the LIN frames' DT, the last block of the file, never written, and the bytes inside
// it unreadable from its last record on.
TEST(UnendedDtRead, OnlyTheDataGroupWhoseLastDtCouldNotBeEndedFailsItsRead) {
  std::vector<uint8_t> bytes = tavrion_test::ExampleLoggerFile();
  tavrion_test::SetField(bytes, tavrion_test::BlocksOfKind(bytes, "##DT").back() + 8, 24, 8);
  bytes = tavrion_test::MarkedAsBeingWritten(bytes, 0x05);
  auto file = std::make_shared<UnreadableFrom>(bytes);
  file->unreadable = bytes.size() - 4;
  mdf::MdfReader reader(file);
  ASSERT_TRUE(reader.ReadEverythingButData());
  const std::string failure = reader.File()->RepairFailure();
  EXPECT_EQ(failure.rfind("Fail to finalize last DT block: The bytes behind the DT block at ", 0),
            0U)
      << failure;
  const std::vector<mdf::IDataGroup*> groups = reader.Header()->DataGroups();
  ASSERT_EQ(groups.size(), 2U);
  for (mdf::IDataGroup* group : groups) {
    mdf::ISampleObserver observer(*group);
    EXPECT_EQ(reader.ReadData(*group), group == groups.front()) << reader.LastError();
  }
  EXPECT_NE(reader.LastError().find("The data of the data group could not be read completely: " +
                                    failure),
            std::string::npos)
      << reader.LastError();
}

// The example's first data group (16 CAN records of 28 bytes) without its
// channel groups, its link to them cut: its data hold records that nothing
// frames, and every read of them fails with the DG block and the bytes; the
// other data group reads on. Without data bytes, or without data, it reads as
// any data group without records.
TEST(UnframedRecordsRead, ADataGroupWithoutChannelGroupsFailsForTheBytesItsDataHold) {
  const std::vector<uint8_t> example = tavrion_test::ExampleLoggerFile();
  const size_t dg = tavrion_test::BlocksOfKind(example, "##DG").front();
  const size_t dt = tavrion_test::BlocksOfKind(example, "##DT").front();
  const std::string unframed = "the DG block at " + tavrion_test::HexText(dg) +
                               " holds 448 bytes of records, but no channel group to frame them";
  const struct {
    const char* name;
    bool data;            // the data link kept
    uint64_t dt_length;   // 0: as written
    std::string failure;  // empty: the read succeeds
  } cases[] = {
      {"records", true, 0, unframed},
      {"a data block without data", true, 24, ""},
      {"no data", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = example;
    test_support::SetLink(bytes, static_cast<int64_t>(dg), 1, 0);
    if (!c.data) {
      test_support::SetLink(bytes, static_cast<int64_t>(dg), 2, 0);
    }
    if (c.dt_length != 0) {
      tavrion_test::SetField(bytes, dt + 8, c.dt_length, 8);
    }
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    const std::vector<mdf::IDataGroup*> groups = reader.Header()->DataGroups();
    ASSERT_EQ(groups.size(), 2U);
    mdf::IDataGroup& first = *groups.front();
    ASSERT_TRUE(first.ChannelGroups().empty());
    const bool reads = c.failure.empty();
    EXPECT_EQ(reader.ReadData(first), reads);
    EXPECT_NE(reader.LastError().find(c.failure), std::string::npos) << reader.LastError();
    EXPECT_EQ(reader.ReadPartialData(first, 1, 16), reads);
    EXPECT_NE(reader.LastError().find(c.failure), std::string::npos) << reader.LastError();
    const std::unique_ptr<mdf::DataGroupStream> stream = reader.OpenDataStream(first);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->ReadRecords(16));
    EXPECT_EQ(stream->IsFailed(), !reads);
    EXPECT_EQ(stream->FailureText(), c.failure);

    mdf::ISampleObserver observer(*groups.back());
    uint64_t records = 0;
    observer.DoOnSample = [&records](uint64_t, uint64_t, const std::vector<uint8_t>&) {
      return ++records > 0;
    };
    EXPECT_TRUE(reader.ReadData(*groups.back())) << reader.LastError();
    EXPECT_EQ(records, 4U);
  }
}

// Bytes of one value behind a written length (zero padding, 0xFF) up to a
// block that nothing links: the length stands. Other bytes there say that it
// was not kept up to date, whatever stands further behind: the records go on
// as behind a length never written (the header's alone), where zero padding
// is taken as records as other readers take it, and a block behind it ends
// them; a block behind other bytes stands inside a record. 12 records of 6
// bytes.
TEST_F(FinalizeTest, BytesThatAreNoRecordsBeforeABlockNothingLinks) {
  const std::vector<uint8_t> records = test_support::CountingBytes(12 * 6, 1);
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  const std::vector<uint8_t> zeros(16, 0);
  const std::vector<uint8_t> stale(8, 0xAB);
  struct Case {
    const char* name;
    std::vector<uint8_t> behind;
    bool written;
    uint64_t short_by;
    uint64_t counted;
  };
  const Case cases[] = {
      {"written, padding, a text", Concat({zeros, text}), true, 0, 12},
      {"written, 8 zero bytes, a text", Concat({std::vector<uint8_t>(8, 0), text}), true, 0, 12},
      {"written, 0xFF bytes, a text", Concat({std::vector<uint8_t>(8, 0xFF), text}), true, 0, 12},
      // 112 bytes up to the end of the file: 18 records of 6.
      {"written, stale bytes, a text", Concat({stale, text}), true, 0, 18},
      // 88 bytes up to the text: 14 records of 6, as other readers count.
      {"written a record short, padding, a text", Concat({zeros, text}), true, 6, 14},
      {"header only, padding, a text", Concat({zeros, text}), false, 0, 14},
      // The text right behind 8 zero bytes that follow a record's end, and
      // behind 7 and a byte that is not 0: inside a record.
      {"header only, 8 zero bytes, a text", Concat({std::vector<uint8_t>(8, 0), text}), false, 0,
       13},
      {"header only, 7 zero bytes and another, a text",
       Concat({std::vector<uint8_t>(7, 0), {0xAB}, text}), false, 0, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dg = LoadWithBehind(0, {{.record_id = 0, .data_bytes = 6}}, records, c.behind, c.written,
                             c.short_by);
    EXPECT_EQ(Repaired(*dg), c.counted);
  }
}

// Where records carry ids, a header-only DT ends the records only where the
// bytes behind it frame as records of the data group: the CAN payload that
// begins at the 8-aligned place behind a record's end and carries one is
// record data. The logger's layout: a record of fixed size, then a value of
// 32 bytes in a VLSD group, 15 times.
TEST_F(FinalizeTest, AHeaderOnlyDtInsideRecordsWithIdsIsRecordData) {
  const std::vector<uint8_t> dt = BlockBytes("##DT", 24);
  for (const int id_size : {1, 2}) {
    SCOPED_TRACE(id_size);
    // The value's bytes begin 8-aligned, right behind the end of the fixed record.
    const uint32_t fixed = 8 - (2 * static_cast<uint32_t>(id_size) + 4) % 8;
    const std::vector<uint8_t> payload = Concat({dt, std::vector<uint8_t>(8, 0x77)});
    std::vector<uint8_t> records;
    for (int index = 0; index < 15; ++index) {
      records = Concat({records, Record(1, id_size, std::vector<uint8_t>(fixed, 0x11)),
                        Record(2, id_size, LengthPrefixed(payload))});
    }
    const std::vector<CgLayout> groups{{.record_id = 1, .data_bytes = fixed},
                                     {.record_id = 2, .flags = 0x1}};
    auto dg = LoadWithBehind(static_cast<uint8_t>(id_size), groups, records, {}, false);
    EXPECT_EQ(Repaired(*dg), 15U);
    EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 15U);

    // A DT of its header's length behind the records, with records of the
    // group behind it up to the end of the file, the last one cut: a block.
    const std::vector<uint8_t> behind =
        Concat({std::vector<uint8_t>((8 - records.size() % 8) % 8, 0), dt,
                Record(1, id_size, std::vector<uint8_t>(fixed, 0x11)),
                Record(2, id_size, LengthPrefixed(payload)), Record(1, id_size, {0x11})});
    auto copy = LoadWithBehind(static_cast<uint8_t>(id_size), groups, records, behind, false);
    EXPECT_EQ(Repaired(*copy), 15U);
  }
}

// Where records carry ids, a header ends them only right at a record's end
// or behind zero bytes that follow one: behind a record's id, or inside a
// payload, it is record data whatever its length ends in, and a length not
// kept up to date stands on nothing behind it. A block that the end of the
// file tears or cuts is no record. Records of 7 and 32 bytes with 1-byte ids,
// 9 of each; the last 32-byte record's bytes begin 8-aligned right behind its
// id.
TEST_F(FinalizeTest, RecordsWithIdsEndOnlyAtARecordsEndOrBehindZeroPadding) {
  const std::vector<CgLayout> groups{{.record_id = 1, .data_bytes = 6},
                                   {.record_id = 2, .data_bytes = 31}};
  const auto pairs = [](const std::vector<uint8_t>& last_payload) {
    std::vector<uint8_t> records;
    for (int index = 0; index < 9; ++index) {
      records = Concat({records, Record(1, 1, std::vector<uint8_t>(6, 0x11)),
                        Record(2, 1, index < 8 ? std::vector<uint8_t>(31, 0x22) : last_payload)});
    }
    return records;  // 351 bytes
  };
  const auto payload_with = [](const std::vector<uint8_t>& header) {
    std::vector<uint8_t> payload = With(std::vector<uint8_t>(31, 0x22), 0, header);
    payload.resize(31);
    return payload;
  };
  const std::vector<uint8_t> text = BlockBytes("##TX", 32);
  const std::vector<uint8_t> torn{'#', '#', 'D', 'T', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> cut = Concat({BlockBytes("##TX", 200), {'a', 'b', 'c'}});
  struct Case {
    const char* name;
    std::vector<uint8_t> records;
    std::vector<uint8_t> behind;
    uint64_t short_by;  ///< of a written length; 0: the header's alone
    uint64_t data;      ///< the last DT's data as repaired
  };
  constexpr uint64_t kToTheEnd = 0;
  const Case cases[] = {
      {"a text behind a record's id, 0xFF behind it", pairs(payload_with(text)),
       std::vector<uint8_t>(16, 0xFF), 0, kToTheEnd},
      {"a text behind a record's id, zeros behind it", pairs(payload_with(text)),
       std::vector<uint8_t>(16, 0), 0, kToTheEnd},
      {"a DT header behind a record's id", pairs(payload_with(BlockBytes("##DT", 24))), {}, 0,
       kToTheEnd},
      {"a length 2 records short, a text in a payload behind it", pairs(payload_with(text)),
       std::vector<uint8_t>(16, 0xFF), 39, kToTheEnd},
      {"a length 2 records short, a DT header in a payload behind it",
       pairs(payload_with(BlockBytes("##DT", 24))), {}, 39, kToTheEnd},
      {"zero padding, a text", pairs(std::vector<uint8_t>(31, 0x22)),
       Concat({std::vector<uint8_t>(9, 0), text}), 0, 360},
      {"zero padding, a text, a length 2 records short", pairs(std::vector<uint8_t>(31, 0x22)),
       Concat({std::vector<uint8_t>(9, 0), text}), 39, 360},
      {"a torn header right behind the records", pairs(std::vector<uint8_t>(31, 0x22)),
       Concat({{0}, torn}), 0, 352},
      {"a cut header right behind the records", pairs(std::vector<uint8_t>(31, 0x22)),
       Concat({{0}, cut}), 0, 352},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dg = LoadWithBehind(1, groups, c.records, c.behind, c.short_by != 0, c.short_by);
    EXPECT_EQ(Repaired(*dg), 9U);
    EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 9U);
    EXPECT_EQ(LastDtData(*dg), c.data == kToTheEnd ? c.records.size() + c.behind.size() : c.data);
  }
}

// A header-only DT that the records' walk meets (its "##" an id of no group)
// ends the records where the bytes behind it frame as records up to the next
// linked block or the end of the file: a record cut by the end of the file
// is one, a value's length past it, a record id cut by a linked block or a
// group of no id is not. 2-byte ids; 10 records of 8 bytes, then the DT.
TEST_F(FinalizeTest, AHeaderOnlyDtEndsTheRecordsWhereTheBytesBehindItFrame) {
  const std::vector<CgLayout> groups{{.record_id = 1, .data_bytes = 6},
                                   {.record_id = 2, .flags = 0x1}};
  std::vector<uint8_t> records;
  for (int index = 0; index < 10; ++index) {
    records = Concat({records, Record(1, 2, std::vector<uint8_t>(6, 0x11))});
  }
  const std::vector<uint8_t> dt = BlockBytes("##DT", 24);
  const std::vector<uint8_t> fixed = Record(1, 2, std::vector<uint8_t>(6, 0x11));
  struct Case {
    const char* name;
    std::vector<uint8_t> behind;  ///< behind the DT header
    bool linked_behind;           ///< a linked block follows them
    bool block;                   ///< the DT is a block: the records end at it
  };
  const Case cases[] = {
      {"records, the last one cut by the end of the file",
       Concat({fixed, fixed, {1, 0, 0x11, 0x11}}), false, true},
      {"records up to a linked block", Concat({fixed, fixed}), true, true},
      {"a value's length past the end of the file",
       Concat({fixed, Record(2, 2, {0xFF, 0xFF, 0, 0, 1, 2})}), false, false},
      // 17 bytes of value bring the next id to one byte before the block.
      {"a record id cut by a linked block",
       Concat({fixed, Record(2, 2, LengthPrefixed(std::vector<uint8_t>(17, 0x33))), {1}}), true,
       false},
      {"an id of no group", Concat({fixed, Record(9, 2, std::vector<uint8_t>(6, 0x11))}), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_ = DgFileBytes();
    int64_t dg_place = 0;
    int64_t data = 0;
    std::vector<uint8_t> unwritten;
    test_support::PutLe(unwritten, 24, 8);
    if (c.linked_behind) {
      // The data group's blocks follow the data: the first of them ends them.
      data = bytes_.Dt(Concat({records, dt, c.behind}));
      dg_place = bytes_.Dg(2, groups, data);
    } else {
      dg_place = bytes_.Dg(2, groups, 0);
      data = bytes_.Dt(Concat({records, dt, c.behind}));
      test_support::SetLink(bytes_.Bytes(), dg_place, 2, data);
    }
    std::copy(unwritten.begin(), unwritten.end(), bytes_.Bytes().begin() + data + 8);
    file_.Bytes(bytes_.Bytes());
    auto dg = test_support::LoadDg(file_, dg_place);
    const uint64_t next =
        c.linked_behind
            ? test_support::GetLe(bytes_.Bytes(), static_cast<size_t>(dg_place) + 32, 8)
            : bytes_.Bytes().size();
    EXPECT_EQ(Repaired(*dg), 10U);
    EXPECT_EQ(LastDtData(*dg), c.block ? records.size() : next - static_cast<uint64_t>(data) - 24);
  }
}

// A record that reads as a header-only DT, where the records' own walk goes
// on through it: the records behind the header are framed beside it, and
// further than a window of the walk reaches over the file. They end the
// records at the DT where they frame up to the end of the file. 1-byte ids;
// 10 records of group 3, then one of group 35 ('#') whose last bytes begin a
// value of 100000 bytes, then 5 records of group 3 or an id of no group.
TEST_F(FinalizeTest, RecordsBehindAHeaderOnlyDtAreFramedAsFarAsTheyGo) {
  const std::vector<CgLayout> groups{{.record_id = 3, .data_bytes = 7},
                                   {.record_id = '#', .data_bytes = 31},
                                   {.record_id = 2, .flags = 0x1}};
  std::vector<uint8_t> in_front;
  for (int index = 0; index < 10; ++index) {
    in_front = Concat({in_front, Record(3, 1, std::vector<uint8_t>(7, 0x11))});
  }
  std::vector<uint8_t> header_record = BlockBytes("##DT", 24);
  header_record.push_back(2);
  test_support::PutLe(header_record, 100000, 4);
  header_record.resize(32, 0x11);
  for (const bool frames : {true, false}) {
    SCOPED_TRACE(frames);
    std::vector<uint8_t> behind(100000 - 3, 0x11);
    for (int index = 0; index < 5; ++index) {
      behind = Concat({behind, Record(frames ? 3 : 9, 1, std::vector<uint8_t>(7, 0x11))});
    }
    auto dg = LoadWithBehind(1, groups, Concat({in_front, header_record, behind}), {}, false);
    EXPECT_EQ(Repaired(*dg), 10U);
    EXPECT_EQ(LastDtData(*dg), frames ? 80U : 80U + 32U + behind.size());
  }
}

// Counts stored and not to be repaired hold the bytes of their records over
// bytes that are no records too: a text in those bytes, within what the
// counts take, ends nothing. 10 records of 8 bytes with 1-byte ids counted
// as 14, then bytes of no group with a text at their 8th byte.
TEST_F(FinalizeTest, CountsStoredHoldTheirBytesOverBytesThatAreNoRecords) {
  const std::vector<uint8_t> junk(8, 0xEE);
  std::vector<uint8_t> records;
  for (int index = 0; index < 10; ++index) {
    records = Concat({records, Record(1, 1, std::vector<uint8_t>(7, 0x11))});
  }
  for (const uint64_t stored : {10U, 14U}) {
    SCOPED_TRACE(stored);
    auto dg = LoadWithBehind(1, {{.record_id = 1, .nof_samples = stored, .data_bytes = 7}},
                             records,
                             Concat({junk, BlockBytes("##TX", 32), std::vector<uint8_t>(24, 0)}),
                             false);
    Repaired(*dg, true);
    EXPECT_EQ(LastDtData(*dg), stored == 10 ? 80U + 8U : 80U + 8U + 32U + 24U);
  }
}

// The bytes that counts stored take include the values of a data group's
// VLSD group where its size is stored too (a size asked to be repaired
// leaves the least those values take, their length fields): counted, a
// record of group 35 ('#') that reads as a DT of its header's length, whose
// bytes behind frame up to the end of the file, ends nothing. Read from a
// file marked with flags 0x04, the counts stored, and 0x24.
TEST_F(FinalizeTest, CountsStoredTakeTheValuesOfTheirVlsdGroup) {
  // Values of 60 and 2 bytes, the record that reads as a DT (8-aligned), a
  // value of 10 bytes: 119 bytes.
  std::vector<uint8_t> dt_record = BlockBytes("##DT", 24);
  dt_record.erase(dt_record.begin());  // its id is the first '#'
  dt_record = Concat({dt_record, Record(2, 1, LengthPrefixed({3, 3, 3}))});
  const std::vector<uint8_t> records =
      Concat({Record(2, 1, LengthPrefixed(std::vector<uint8_t>(60, 0x44))),
              Record(2, 1, LengthPrefixed({5, 5})), Record('#', 1, dt_record),
              Record(2, 1, LengthPrefixed(std::vector<uint8_t>(10, 0x66)))});
  ASSERT_EQ(records.size(), 119U);
  const std::vector<CgLayout> groups{
      {.record_id = '#', .nof_samples = 1, .data_bytes = 31},
      {.record_id = 2, .nof_samples = 3, .flags = 0x1, .data_bytes = 64 + 6 + 14}};
  for (const bool vlsd_sizes_stored : {true, false}) {
    SCOPED_TRACE(vlsd_sizes_stored);
    auto dg = LoadWithBehind(1, groups, records, {}, false);
    Repaired(*dg, true, vlsd_sizes_stored);
    EXPECT_EQ(LastDtData(*dg), vlsd_sizes_stored ? 119U : 72U);
  }

  // The reader passes what the flags leave stored.
  for (const uint16_t flags : {0x04, 0x24}) {
    SCOPED_TRACE(flags);
    mdf::MdfReader reader(
        std::make_shared<MemoryStreamBuf>(MarkedFile(flags, 1, groups, records, {})));
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    auto* dg = dynamic_cast<Dg4Block*>(reader.Header()->LastDataGroup());
    ASSERT_NE(dg, nullptr);
    EXPECT_EQ(LastDtData(*dg), flags == 0x04 ? 119U : 72U);
    if (flags == 0x04) {
      mdf::ISampleObserver observer(*dg);
      uint64_t values = 0;
      observer.DoOnSample = [&values](uint64_t, uint64_t record_id, const std::vector<uint8_t>&) {
        values += record_id == 2 ? 1 : 0;
        return true;
      };
      EXPECT_TRUE(reader.ReadData(*dg)) << reader.LastError();
      EXPECT_EQ(values, 3U);
    }
  }
}

// Counts stored and not to be repaired bound the repair: the last DT keeps
// at least the bytes of the records they count, whatever header lies in
// them, and a written length shorter than they are says nothing more. 30
// records of 32 bytes, the 9th beginning with a header-only DT.
TEST_F(FinalizeTest, CountsStoredBoundTheLastDt) {
  const std::vector<uint8_t> records =
      With(test_support::CountingBytes(30 * 32, 1), 8 * 32, BlockBytes("##DT", 24));
  struct Case {
    uint64_t stored;
    uint64_t written;  ///< records; 0: the header's length alone
    uint64_t kept;     ///< records the last DT keeps
  };
  const Case cases[] = {{30, 0, 30}, {5, 0, 8}, {30, 4, 30}, {5, 4, 8}, {5, 10, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " stored, " + std::to_string(c.written) + " written");
    auto dg = LoadWithBehind(0, {{.record_id = 0, .nof_samples = c.stored, .data_bytes = 32}},
                             records, {}, c.written != 0, (30 - c.written) * 32);
    Repaired(*dg, true);
    EXPECT_EQ(dg->CountsBeyondData(file_), "");
    EXPECT_EQ(LastDtData(*dg), c.kept * 32);
  }
}

// A value whose length runs past the data (junk behind the last whole
// record) ends the count as a record cut off does; a group whose every record
// is longer than the file fails it.
TEST_F(FinalizeTest, AValueLengthPastTheDataEndsTheCount) {
  const std::vector<CgLayout> groups{{.record_id = 1, .data_bytes = 2},
                                   {.record_id = 2, .flags = 0x1}};
  auto dg = Load(1, groups,
                 Concat({Record(1, 1, {1, 2}), Record(2, 1, LengthPrefixed({3, 4, 5})),
                         Record(1, 1, {6, 7}), Record(2, 1, {0xFF, 0xFF, 0xFF, 0xFF, 9, 9})}));
  EXPECT_EQ(Count(*dg, true, true), "");
  EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);
  EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 1U);
  EXPECT_EQ(dg->Cg4()[1]->VlsdSize(), 7U);

  auto large = Load(0, {{.record_id = 0, .data_bytes = 0xFFFFFF}}, {1, 2, 3});
  EXPECT_NE(Count(*large, true, true), "");
}

// The records of a data group whose count failed are not all there to read:
// the read fails with the count's reason.
TEST_F(FinalizeTest, AReadAfterAFailedCountFailsWithItsReason) {
  auto dg = Load(1, {{.record_id = 1, .data_bytes = 1}, {.record_id = 1, .data_bytes = 1}},
                 Concat({Record(1, 1, {1}), Record(1, 1, {2})}));
  const std::string failure = Count(*dg, true, true);
  ASSERT_NE(failure, "");
  for (const bool range : {false, true}) {
    SCOPED_TRACE(range);
    try {
      if (range) {
        mdf::DgRange whole(*dg, 1, 10);
        dg->ReadRangeData(file_, whole);
      } else {
        dg->ReadData(file_);
      }
      ADD_FAILURE() << "read without its records counted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "The data of the data group could not be read completely: " + failure);
    }
  }
}

// A written length that ends inside a record does not end the records: the records go on from
// it, and the record it cuts counts where the file holds its bytes, whatever stands behind it
// (its last byte, padding, the end of the file). Only a record it cuts that is space its writer
// set aside (bytes of one value up to the length, as behind it) leaves it exact. 10 records of
// 12 bytes without record ids; of 8 bytes with 1-byte ids of two groups, 1 and 2, or 0 and 1,
// whose records of zeros frame.
TEST_F(FinalizeTest, AWrittenLengthInsideARecordIsNoEnd) {
  struct Layout {
    uint8_t id_size;
    uint8_t first_id;
  };
  const auto records = [](const Layout& layout, uint8_t last) {
    std::vector<uint8_t> bytes;
    for (uint8_t index = 0; index < 10; ++index) {
      std::vector<uint8_t> data(layout.id_size == 0 ? 12 : 7, 0x11);
      data.back() = index == 9 ? last : 0x11;
      bytes = Concat({bytes, Record(layout.first_id + index % 2, layout.id_size, data)});
    }
    return bytes;
  };
  // Padding shorter than a record (whole records of it are the next test's).
  const std::vector<uint8_t> zeros(7, 0);
  const std::vector<uint8_t> ones(7, 0xFF);
  struct Case {
    const char* name;
    uint8_t last;                  ///< the last record's last byte
    std::vector<uint8_t> padding;  ///< behind the records, inside the length when long
    int64_t long_by;               ///< the written length against the records
  };
  const Case cases[] = {
      {"a byte short, its last byte 0, the end of the file", 0, {}, -1},
      {"a byte short, its last byte 0, zero padding", 0, zeros, -1},
      {"a byte short, its last byte 0xFF, 0xFF padding", 0xFF, ones, -1},
      {"a byte short, its last byte 0x5A, zero padding", 0x5A, zeros, -1},
      {"5 bytes into zero padding", 0x5A, std::vector<uint8_t>(16, 0), 5},
      {"5 bytes into 0xFF padding", 0x5A, std::vector<uint8_t>(16, 0xFF), 5},
      {"exact, zero padding", 0x5A, zeros, 0},
  };
  for (const Layout& layout : {Layout{0, 0}, Layout{1, 1}, Layout{1, 0}}) {
    const std::vector<CgLayout> groups =
        layout.id_size == 0
            ? std::vector<CgLayout>{{.record_id = 0, .data_bytes = 12}}
            : std::vector<CgLayout>{{.record_id = layout.first_id, .data_bytes = 7},
                                    {.record_id = layout.first_id + 1U, .data_bytes = 7}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", ids " + std::to_string(layout.id_size) +
                   " from " + std::to_string(layout.first_id));
      const std::vector<uint8_t> data = Concat({records(layout, c.last), c.padding});
      const auto short_by =
          static_cast<uint64_t>(static_cast<int64_t>(c.padding.size()) - c.long_by);
      auto dg = LoadWithBehind(layout.id_size, groups, data, {}, true, short_by);
      Repaired(*dg);
      uint64_t counted = 0;
      for (const auto& group : dg->Cg4()) {
        counted += group->NofSamples();
      }
      EXPECT_EQ(counted, 10U);
    }
  }
  // A record that the end of the file cuts, a length inside it, zero bytes from there to the
  // end: not space set aside, nor a length that ends it; the last DT keeps its bytes.
  const std::vector<uint8_t> cut{1, 0x11, 0x11, 0, 0, 0};  // 6 of its 8 bytes
  auto dg = LoadWithBehind(1, {{.record_id = 1, .data_bytes = 7}, {.record_id = 2, .data_bytes = 7}},
                           Concat({records({1, 1}, 0x11), cut}), {}, true, 3);
  Repaired(*dg);
  EXPECT_EQ(dg->Cg4()[0]->NofSamples() + dg->Cg4()[1]->NofSamples(), 10U);
  EXPECT_EQ(LastDtData(*dg), 80U + cut.size());
}

// A written length that cuts a record stands for the end of that record, whose bytes the file
// holds: the record counts, and behind its end the rule of a length that ends a record holds.
// Bytes of one value up to the end of the file are padding, whole records of them too (zeros
// frame as records without ids, and as records of group 0); records that frame there (a length
// not kept up to date) count. The last record ends with zeros, as a short payload leaves it.
TEST_F(FinalizeTest, AWrittenLengthThatCutsARecordStandsForItsEnd) {
  struct Layout {
    uint8_t id_size;
    uint32_t data_bytes;
  };
  struct Behind {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t records;  ///< that frame in them
  };
  for (const Layout& layout : {Layout{0, 12}, Layout{1, 11}}) {
    const std::vector<CgLayout> groups =
        layout.id_size == 0
            ? std::vector<CgLayout>{{.record_id = 0, .data_bytes = layout.data_bytes}}
            : std::vector<CgLayout>{{.record_id = 0, .data_bytes = layout.data_bytes},
                                    {.record_id = 1, .data_bytes = layout.data_bytes}};
    const auto record = [&](uint64_t index, uint8_t value) {
      std::vector<uint8_t> data(layout.data_bytes, value);
      return Record(index % 2 * layout.id_size, layout.id_size, data);
    };
    std::vector<uint8_t> stale;
    for (uint64_t index = 10; index < 13; ++index) {
      stale = Concat({stale, record(index, 0x22)});
    }
    const Behind behinds[] = {
        {"64 zero bytes", std::vector<uint8_t>(64, 0), 0},
        {"4000 zero bytes", std::vector<uint8_t>(4000, 0), 0},
        {"64 bytes of 0xFF", std::vector<uint8_t>(64, 0xFF), 0},
        {"records", stale, 3},
    };
    for (const uint8_t tail : {uint8_t{0x00}, uint8_t{0x5A}}) {
      std::vector<uint8_t> records;
      for (uint64_t index = 0; index < 10; ++index) {
        records = Concat({records, record(index, 0x11)});
      }
      std::fill(records.end() - 5, records.end(), tail);
      for (uint64_t short_by = 1; short_by <= 5; ++short_by) {
        for (const Behind& behind : behinds) {
          SCOPED_TRACE(std::string(behind.name) + ", ids " + std::to_string(layout.id_size) + ", " +
                       std::to_string(short_by) + " short, tail " + std::to_string(tail));
          auto dg = LoadWithBehind(layout.id_size, groups, records, behind.bytes, true, short_by);
          Repaired(*dg);
          uint64_t counted = 0;
          for (const auto& group : dg->Cg4()) {
            counted += group->NofSamples();
          }
          EXPECT_EQ(counted, 10 + behind.records);
          EXPECT_EQ(LastDtData(*dg), (10 + behind.records) * (layout.id_size + layout.data_bytes));
        }
      }
    }
  }
}

// The logger's layout left as a card that lost its power leaves it: in a file marked unfinished,
// records without record ids that hold their master (the example's CAN group: time at byte 0 of
// 28 bytes), a written length of the header's alone, 8 records short of the end (stale),
// cutting the record in front of those (cut) or a record of the padding, the records behind it,
// then bytes of one value up to the end of the file, which the file system gave before the
// logger's bytes reached them. Those bytes are padding wherever they begin, but not in front of
// the records that counts kept hold: none of them is a record, and the last DT ends at the last
// record's end, or at the end of the file where that cuts the record they begin inside. The last
// record's tail of zeros is its own, also where two DTs share that record, and fewer than a
// record's bytes of padding are no record's. Padding in front of a block that nothing links is
// padding too. Where a record of zeros may be one (records with ids, a master that is not in the
// record), they count as before.
TEST_F(FinalizeTest, PaddingBehindTheLoggersRecordsIsPaddingWhereverItBegins) {
  constexpr uint64_t kFrames = 16;
  constexpr uint64_t kRecord = tavrion_test::kCanFrameBytes;
  const std::vector<uint8_t> finished = tavrion_test::ManyCanFrames(kFrames);
  ASSERT_EQ(finished.size(),
            tavrion_test::BlocksOfKind(finished, "##DT").at(0) + 24 + kFrames * kRecord);
  // The records read and the last DT's data bytes as repaired.
  const auto read = [](const std::vector<uint8_t>& file) {
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(file));
    EXPECT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    auto* dg = dynamic_cast<Dg4Block*>(reader.Header()->LastDataGroup());
    if (dg == nullptr) {
      ADD_FAILURE() << "no data group";
      return std::pair<uint64_t, uint64_t>{};
    }
    mdf::ISampleObserver observer(*dg);
    uint64_t records = 0;
    observer.DoOnSample = [&records](uint64_t, uint64_t, const std::vector<uint8_t>&) {
      ++records;
      return true;
    };
    EXPECT_TRUE(reader.ReadData(*dg)) << reader.LastError();
    return std::pair<uint64_t, uint64_t>{records, LastDtData(*dg)};
  };
  using tavrion_test::LeftByPowerLoss;
  struct Length {
    const char* name;
    uint64_t written;
  };
  const Length lengths[] = {{"header only", 0},
                            {"stale", (kFrames - 8) * kRecord},
                            {"cut", (kFrames - 9) * kRecord + 11},
                            {"cutting a record of padding", kFrames * kRecord + 11}};
  for (const Length& length : lengths) {
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
      for (const size_t bytes : {size_t{64}, size_t{4096}}) {
        SCOPED_TRACE(std::string(length.name) + ", " + std::to_string(bytes) + " bytes of " +
                     std::to_string(value));
        const auto [records, data] =
            read(LeftByPowerLoss(finished, length.written, std::vector<uint8_t>(bytes, value)));
        EXPECT_EQ(records, kFrames);
        EXPECT_EQ(data, kFrames * kRecord);
      }
    }
  }

  // The last record zero but for its time: the 20 zero bytes behind the time are its own.
  std::vector<uint8_t> zero_tail = finished;
  std::fill(zero_tail.end() - 20, zero_tail.end(), 0);
  // Without a master in the record (a virtual one), a record of zeros may be a record.
  std::vector<uint8_t> virtual_master = finished;
  tavrion_test::SetField(
      virtual_master,
      tavrion_test::FieldsOf(virtual_master, tavrion_test::ChannelNamed(finished, "Timestamp")),
      static_cast<uint64_t>(ChannelType::VirtualMaster), 1);
  // The first 14 bytes of a 17th record, whose last is 0: the end of the file ends the DT
  // inside the record that padding begins in.
  std::vector<uint8_t> cut_record = tavrion_test::ManyCanFrames(kFrames + 1);
  cut_record.resize(tavrion_test::BlocksOfKind(cut_record, "##DT").at(0) + 24 + kFrames * kRecord +
                    14);
  // The records in two DT blocks of a list, the 16th shared: 6 bytes of it in the first, the
  // rest in the last, where its zero tail begins the padding.
  std::vector<uint8_t> shared_record = zero_tail;
  {
    const size_t dt = tavrion_test::BlocksOfKind(shared_record, "##DT").at(0);
    const std::vector<uint8_t> bytes(shared_record.begin() + static_cast<ptrdiff_t>(dt + 24),
                                     shared_record.end());
    const auto split = static_cast<ptrdiff_t>((kFrames - 1) * kRecord + 6);
    shared_record.resize(dt);
    std::vector<uint8_t> offsets = {0, 0, 0, 0};  // flags: offsets listed
    test_support::PutLe(offsets, 2, 4);
    test_support::PutLe(offsets, 0, 8);
    test_support::PutLe(offsets, static_cast<uint64_t>(split), 8);
    const int64_t list = test_support::AppendBlock(shared_record, "##DL", {0, 0, 0}, offsets);
    test_support::SetLink(shared_record, list, 1,
                          test_support::AppendDataBlock(shared_record, "##DT",
                                                        {bytes.begin(), bytes.begin() + split}));
    test_support::SetLink(shared_record, list, 2,
                          test_support::AppendDataBlock(shared_record, "##DT",
                                                        {bytes.begin() + split, bytes.end()}));
    test_support::SetLink(
        shared_record,
        static_cast<int64_t>(tavrion_test::BlocksOfKind(shared_record, "##DG").at(0)), 2, list);
  }
  // Counted records, whose stored count is kept (flags 0x04), the last ones all zero: they are
  // records, only the bytes behind them padding.
  const auto zero_records = [](uint64_t frames, uint64_t zeros) {
    std::vector<uint8_t> file = tavrion_test::ManyCanFrames(frames);
    std::fill(file.end() - static_cast<ptrdiff_t>(zeros * kRecord), file.end(), 0);
    return file;
  };
  const std::vector<uint8_t> sixteen_counted = zero_records(kFrames, 4);
  const std::vector<uint8_t> hundred_counted = zero_records(100, 10);
  // The time in the record's last 8 bytes, which end where the record ends.
  std::vector<uint8_t> master_at_end = finished;
  tavrion_test::SetField(
      master_at_end,
      tavrion_test::FieldsOf(master_at_end, tavrion_test::ChannelNamed(finished, "Timestamp")) + 4,
      kRecord - 8, 4);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& file;
    uint64_t written;
    std::vector<uint8_t> behind;
    uint64_t records;
    uint64_t data;
    uint64_t stored = 0;  ///< the group's count, kept; 0: none, to be repaired
  };
  const Case cases[] = {
      {"7 zero bytes", finished, 0, std::vector<uint8_t>(7, 0), kFrames, kFrames * kRecord},
      {"7 bytes of 0xFF, stale", finished, (kFrames - 8) * kRecord, std::vector<uint8_t>(7, 0xFF),
       kFrames, kFrames * kRecord},
      {"a record's tail of zeros", zero_tail, 0, std::vector<uint8_t>(64, 0), kFrames,
       kFrames * kRecord},
      {"a record's tail of zeros, 7 zero bytes", zero_tail, 0, std::vector<uint8_t>(7, 0), kFrames,
       kFrames * kRecord},
      {"14 bytes of a record, 7 zero bytes", cut_record, 0, std::vector<uint8_t>(7, 0), kFrames,
       kFrames * kRecord + 21},
      {"64 zero bytes, a block nothing links", finished, 0,
       Concat({std::vector<uint8_t>(64, 0), BlockBytes("##TX", 32)}), kFrames, kFrames * kRecord},
      {"64 bytes of 0xFF, a block nothing links", finished, (kFrames - 8) * kRecord,
       Concat({std::vector<uint8_t>(64, 0xFF), BlockBytes("##TX", 32)}), kFrames,
       kFrames * kRecord},
      {"a record that two DTs share, 64 zero bytes", shared_record, 0, std::vector<uint8_t>(64, 0),
       kFrames, kRecord - 6},
      {"16 counted, the last 4 of zeros, 7 zero bytes", sixteen_counted, 0,
       std::vector<uint8_t>(7, 0), kFrames, kFrames * kRecord, kFrames},
      {"100 counted, the last 10 of zeros, 600 zero bytes", hundred_counted, 0,
       std::vector<uint8_t>(600, 0), 100, 100 * kRecord, 100},
      {"a master in the record's last bytes", master_at_end, 0, std::vector<uint8_t>(64, 0),
       kFrames, kFrames * kRecord},
      {"a virtual master", virtual_master, 0, std::vector<uint8_t>(64, 0), kFrames + 2,
       kFrames * kRecord + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = LeftByPowerLoss(c.file, c.written, c.behind);
    if (c.stored != 0) {
      file[60] = 0x04;  // the last DT's length alone repaired
      tavrion_test::SetField(
          file, tavrion_test::FieldsOf(file, tavrion_test::BlocksOfKind(file, "##CG").at(0)) + 8,
          c.stored, 8);
    }
    const auto [records, data] = read(file);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(data, c.data);
  }

  // Records with ids: group 0, whose records of zeros frame, holds its master at byte 0.
  const std::vector<CgLayout> groups{{.record_id = 0, .data_bytes = 27},
                                     {.record_id = 1, .data_bytes = 27}};
  std::vector<uint8_t> records;
  for (uint64_t index = 0; index < 10; ++index) {
    records = Concat({records, Record(index % 2, 1, std::vector<uint8_t>(27, 0x11))});
  }
  std::vector<uint8_t> ids = MarkedFile(0x05, 1, groups, records, std::vector<uint8_t>(64, 0));
  const size_t first = tavrion_test::BlocksOfKind(ids, "##CG").at(0);
  test_support::SetLink(ids, static_cast<int64_t>(first), 1,
                        tavrion_test::logger_detail::Channel(ids, "Timestamp", 2, 1, 4, 0, 64));
  EXPECT_EQ(read(ids), (std::pair<uint64_t, uint64_t>{12, 10 * 28 + 64}));
}

// Inside a written length the bytes are records whatever they look like, in a file left
// unfinished as in a finished one: a record id of no group there is damage, which every read of
// the data group's records tells in the words of the finished file, after the records in front
// of it, whatever the flags. Behind the length (one never written) such an id ends the records.
// So it does inside the length where the bytes from it up to there are of one value (space its
// writer set aside) or a block the header rule tells: a length that runs on past its records.
// 1-byte ids: a value of group 2 in front of each record of group 1.
TEST_F(FinalizeTest, ARecordOfNoGroupInsideAWrittenLengthIsDamageTheReadsTell) {
  const auto pair = [](uint8_t value) {
    return Concat({Record(2, 1, LengthPrefixed({value, value})),
                   Record(1, 1, std::vector<uint8_t>(8, value))});
  };
  const std::vector<uint8_t> in_front = Concat({pair(1), pair(2)});  // 32 bytes
  const std::vector<uint8_t> damaged =
      Concat({in_front, Record(7, 1, std::vector<uint8_t>(8, 9)), pair(3), pair(4)});
  struct Case {
    const char* name;
    std::vector<uint8_t> records;
    uint16_t flags;
    bool written;
    bool damage;
    size_t behind = 0;  ///< record bytes behind the written length
  };
  const Case cases[] = {
      {"an id of no group, flags 0x01", damaged, 0x01, true, true},
      {"an id of no group, flags 0x05", damaged, 0x05, true, true},
      {"an id of no group, flags 0x21", damaged, 0x21, true, true},
      {"an id of no group, flags 0x25", damaged, 0x25, true, true},
      {"an id of no group behind a length never written", damaged, 0x05, false, false},
      {"zero bytes up to the length", Concat({in_front, std::vector<uint8_t>(20, 0)}), 0x05, true,
       false},
      {"0xFF bytes up to the length", Concat({in_front, std::vector<uint8_t>(20, 0xFF)}), 0x01,
       true, false},
      {"zero bytes up to the length, records behind it",
       Concat({in_front, std::vector<uint8_t>(20, 0), pair(3), pair(4)}), 0x05, true, false, 32},
      {"a text up to the length", Concat({in_front, BlockBytes("##TX", 32)}), 0x05, true, false},
  };
  const std::vector<CgLayout> groups{{.record_id = 1, .data_bytes = 8},
                                   {.record_id = 2, .flags = 0x1}};
  // The finished file: its counts are the records', its read fails at the record of no group.
  std::vector<CgLayout> counted = groups;
  counted[0].nof_samples = 4;
  counted[1].nof_samples = 4;
  counted[1].data_bytes = 4 * 6;
  std::string finished_error;
  {
    auto file = std::make_shared<MemoryStreamBuf>(
        MarkedFile(0, 1, counted, damaged, {}, damaged.size()));
    mdf::MdfReader reader(file);
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    mdf::ISampleObserver observer(*reader.Header()->LastDataGroup());
    EXPECT_FALSE(reader.ReadData(*reader.Header()->LastDataGroup()));
    finished_error = reader.LastError();
    ASSERT_NE(finished_error.find("has the record ID 7, which no channel group of it has"),
              std::string::npos)
        << finished_error;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<MemoryStreamBuf>(
        MarkedFile(c.flags, 1, groups, c.records, {},
                   c.written ? std::optional<uint64_t>(c.records.size() - c.behind)
                             : std::nullopt));
    mdf::MdfReader reader(file);
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    EXPECT_EQ(reader.File()->RepairFailure(), "");  // the count is made, up to the damage
    auto* dg = dynamic_cast<Dg4Block*>(reader.Header()->LastDataGroup());
    ASSERT_NE(dg, nullptr);
    mdf::ISampleObserver observer(*dg);
    uint64_t records = 0;
    observer.DoOnSample = [&records](uint64_t, uint64_t record_id, const std::vector<uint8_t>&) {
      records += record_id == 1 ? 1 : 0;
      return true;
    };
    EXPECT_EQ(reader.ReadData(*dg), !c.damage);
    EXPECT_EQ(reader.LastError(), c.damage ? finished_error : "");
    EXPECT_EQ(records, 2U);
    EXPECT_EQ(dg->Cg4()[0]->NofSamples(), 2U);
    // A value the read delivers does not make the read whole.
    Cn4Block* channel = dg->Cg4()[0]->Cn4().front().get();
    uint64_t values = 0;
    std::function<void(uint64_t, const std::vector<uint8_t>&)> value =
        [&values](uint64_t, const std::vector<uint8_t>&) { ++values; };
    std::string vlsd_error;
    try {
      dg->ReadVlsdData(*file, *channel, {0}, value);
    } catch (const std::runtime_error& error) {
      vlsd_error = error.what();
    }
    EXPECT_EQ(values, 1U);
    EXPECT_EQ(vlsd_error, c.damage ? finished_error.substr(finished_error.find("The data of"))
                                   : "");
  }
}

// Records that reach the record bytes of a header-only DT as their own (its "##" the id of
// a group whose records take its 24 bytes) and frame on behind it up to the end of the file
// end at that DT, and so does their count: none behind it is counted, whether the walk meets
// the end of the file or a header that ends the records there too (a text of its header's
// length, which frames as such a record). 1-byte ids; 10 records of group 3, the DT, 5 records
// of group 3, and the text or not.
TEST_F(FinalizeTest, RecordsThatJoinTheRecordsOfAHeaderOnlyDtEndThereCountedSo) {
  const std::vector<CgLayout> groups{{.record_id = 3, .data_bytes = 7},
                                   {.record_id = '#', .data_bytes = 23}};
  std::vector<uint8_t> in_front;
  std::vector<uint8_t> behind;
  for (int index = 0; index < 10; ++index) {
    in_front = Concat({in_front, Record(3, 1, std::vector<uint8_t>(7, 0x11))});
    behind = index < 5 ? Concat({behind, Record(3, 1, std::vector<uint8_t>(7, 0x22))}) : behind;
  }
  for (const bool text : {false, true}) {
    SCOPED_TRACE(text);
    auto dg = LoadWithBehind(
        1, groups, Concat({in_front, BlockBytes("##DT", 24), behind}),
        text ? BlockBytes("##TX", 24) : std::vector<uint8_t>(), false);
    EXPECT_EQ(Repaired(*dg), 10U);
    EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 0U);
    EXPECT_EQ(LastDtData(*dg), 80U);
  }
}

// A header inside the floor, inside a written length or the bytes that counts stored take, is
// record data however well it tells a block: it ends the records only behind the floor. 1-byte
// ids; 4 records of group 1 (8 bytes), then one of group 35 ('#', 32 bytes) whose bytes are a
// text of 32 bytes, then 8 zero bytes up to the end of the file.
TEST_F(FinalizeTest, AHeaderInsideTheFloorEndsNoRecords) {
  std::vector<uint8_t> records;
  for (int index = 0; index < 4; ++index) {
    records = Concat({records, Record(1, 1, std::vector<uint8_t>(7, 0x11))});
  }
  records = Concat({records, BlockBytes("##TX", 32)});
  struct Case {
    const char* name;
    bool written;
    bool counts_stored;
    uint64_t kept;  ///< bytes the last DT keeps
  };
  const Case cases[] = {
      {"inside a written length", true, false, 64},
      {"inside the bytes of the counts stored", false, true, 72},
      {"behind the floor: the text ends the records", false, false, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CgLayout> groups{
        {.record_id = 1, .nof_samples = c.counts_stored ? 4U : 0U, .data_bytes = 7},
        {.record_id = '#', .nof_samples = c.counts_stored ? 1U : 0U, .data_bytes = 31}};
    auto dg = LoadWithBehind(1, groups, records, std::vector<uint8_t>(8, 0), c.written);
    EXPECT_EQ(Repaired(*dg, c.counts_stored), 4U);
    EXPECT_EQ(dg->Cg4()[1]->NofSamples(), c.kept >= 64 ? 1U : 0U);
    EXPECT_EQ(LastDtData(*dg), c.kept);
  }
}

// A DT block of more than its header's length is no header-only DT: the bytes behind its
// header are its data, not records that may follow it, and at its end must stand what the header
// rule asks for. At a record's end behind 4 records with 1-byte ids, a DT of 24 bytes or of 8
// bytes of data, then 6 records up to the end of the file, the first of them in the longer DT's
// data: the first is a block, the second none.
TEST_F(FinalizeTest, AHeaderOnlyDtIsOneOfItsHeadersLengthAlone) {
  std::vector<uint8_t> records;
  std::vector<uint8_t> following;
  for (int index = 0; index < 6; ++index) {
    records = index < 4 ? Concat({records, Record(1, 1, std::vector<uint8_t>(7, 0x11))}) : records;
    following = Concat({following, Record(1, 1, std::vector<uint8_t>(7, 0x33))});
  }
  for (const uint64_t length : {24U, 32U}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> header = BlockBytes("##DT", length);
    header.resize(24);
    const std::vector<uint8_t> behind = Concat({header, following});
    auto dg = LoadWithBehind(1, {{.record_id = 1, .data_bytes = 7}}, records, behind, false);
    EXPECT_EQ(Repaired(*dg), 4U);
    EXPECT_EQ(LastDtData(*dg), length == 24 ? 32U : 32U + behind.size());
  }
}

// Counts stored whose bytes add up past 2^64 are more than any file holds: refused, never
// wrapped round to what the data hold. Two groups of 4-byte records (1-byte ids), 2^61 + 1
// and 2^61 records: 2^64 + 4 bytes.
TEST_F(FinalizeTest, CountsStoredPastTwoToTheSixtyFourAreRefused) {
  const uint64_t half = uint64_t{1} << 61;
  auto dg = Load(1,
                 {{.record_id = 1, .nof_samples = half + 1, .data_bytes = 3},
                  {.record_id = 2, .nof_samples = half, .data_bytes = 3}},
                 Concat({Record(1, 1, {1, 1, 1}), Record(2, 1, {2, 2, 2})}));
  EXPECT_NE(dg->CountsBeyondData(file_).find("counts records of at least 18446744073709551615 bytes"),
            std::string::npos)
      << dg->CountsBeyondData(file_);
}

// A DT of a data list in a finished file that claims bytes past the end of the file would take
// the blocks behind it for its records, and the records of the next DT would not follow where
// its own end: the read fails naming it, after the records in front of it. Three DTs of 10
// records of 8 bytes, the values 0 to 29; the list and the data group behind them.
TEST(ListedDataRead, ADtClaimingBytesPastTheEndOfTheFileFailsTheRead) {
  for (const size_t block : {0, 2}) {
    SCOPED_TRACE(block);
    test_support::ListedFileLayout layout;
    std::vector<uint8_t> bytes = test_support::ListedFile({}, &layout);
    const auto at = static_cast<size_t>(layout.blocks.at(block));
    std::vector<uint8_t> claim;
    test_support::PutLe(claim, uint64_t{1} << 62, 8);
    std::copy(claim.begin(), claim.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    MemoryStreamBuf file(bytes);
    auto dg = test_support::LoadDg(file, layout.data_group);
    mdf::ISampleObserver observer(*dg);
    std::vector<uint64_t> values;
    observer.DoOnSample = [&values](uint64_t, uint64_t, const std::vector<uint8_t>& record) {
      values.push_back(test_support::GetLe(record, 0, 8));
      return true;
    };
    try {
      dg->ReadData(file);
      ADD_FAILURE() << "read whole";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "The data of the data group could not be read completely: the DT block at " +
                    mdf::ToHexString(at) + " claims bytes up to " +
                    mdf::ToHexString(at + (uint64_t{1} << 62)) + ", past the end of the file at " +
                    mdf::ToHexString(bytes.size()));
    }
    EXPECT_EQ(values.size(), 10 * block);
    for (size_t index = 0; index < values.size(); ++index) {
      EXPECT_EQ(values[index], index);
    }
  }
}

// Record bytes that hold a header-only DT at every record's start, where the
// records carry ids: each asks whether the records behind it frame up to the
// end of the data, and here each walk runs on to the junk at the end. The
// records behind each header join the records' own a record later, and
// share their fate: the bytes are read once, by one walk, which takes every
// such header for record data.
TEST_F(FinalizeTest, HeaderOnlyDtsInEveryRecordAreWalkedWithinABudget) {
  // A record of group 35 ('#') holds the rest of a header-only DT, then a
  // record of group 7 that leads the walk behind the header back onto the
  // records' own starts.
  std::vector<uint8_t> record = BlockBytes("##DT", 24);
  const std::vector<uint8_t> seven{7, 0, 0, 0, 0, 0, 0, 0};
  record.insert(record.end(), seven.begin(), seven.end());
  constexpr size_t kRecords = 40000;  // 1.25 MiB of records
  std::vector<uint8_t> records;
  records.reserve(kRecords * record.size() + 8);
  for (size_t index = 0; index < kRecords; ++index) {
    records.insert(records.end(), record.begin(), record.end());
  }
  records.insert(records.end(), 8, 0xEE);  // an id of no group
  const std::vector<CgLayout> groups{{.record_id = 35, .data_bytes = 31},
                                   {.record_id = 7, .data_bytes = 7}};
  auto dg = LoadWithBehind(1, groups, records, {}, false);
  file_.ResetReadCount();
  EXPECT_EQ(Repaired(*dg), kRecords);
  EXPECT_EQ(dg->Cg4()[1]->NofSamples(), 0U);
  EXPECT_LT(file_.ReadCount(), 2 * file_.Bytes().size());
}

}  // namespace
