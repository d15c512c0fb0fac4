// A complete MDF 4 file built in memory, written to disk and read back in the
// three read stages: header, histories, two data groups with several channel
// groups, conversions, a VLSD channel group, records in a DL list of DZ blocks
// and in a plain DT block. The same checks run on the committed fixture
// tests/data/mdf4_roundtrip.mf4, which the test rewrites when the environment
// variable TAVRION_UPDATE_FIXTURES is set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "dl4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "idblock.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/datablockenums.h"
#include "mdf/dgrange.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf4blockbytes.h"
#include "mdf4file.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::ConversionType;
using mdf::IChannel;
using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;
using mdf::detail::IdBlock;
using mdf::detail::Mdf4File;
using test_support::GetLe;

// The same value is the header's start time, with a 60-minute zone offset that stage 1 reads back
// through TzOffsetMin, and also the file history's time.
constexpr uint64_t kStart = 1734603333'000000000ULL;  // 2024-12-19 10:15:33 UTC
// Each engine sample adds three records to the first data group: an Engine record, a VLSD record
// with the payload, and a Frames record. So all three of its channel groups count 12 samples.
constexpr uint64_t kEngineSamples = 12;
constexpr uint64_t kBrakeSamples = 5;
constexpr const char* kFixture = TAVRION_SOURCE_DIR "/tests/data/mdf4_roundtrip.mf4";

// Seconds for the engine and frames masters; sample 3 gives 0.03. The range check in
// VerifyObservers compares against this, so both must stay in step.
double EngineTime(uint64_t sample) {
  return 0.01 * static_cast<double>(sample);
}
// Raw 16-bit speed; sample 11 gives 1107, well inside 16 bits, which the 0.1 linear factor turns
// into 110.7 km/h.
uint64_t SpeedRaw(uint64_t sample) {
  return 100 * sample + 7;
}
// Payload lengths cycle 1 to 5 with sample % 5, so consecutive VLSD offsets differ. Sample 6 has 2
// bytes, 96 and 97, after the byte cast.
std::vector<uint8_t> Payload(uint64_t sample) {
  std::vector<uint8_t> bytes(sample % 5 + 1);
  for (size_t k = 0; k < bytes.size(); ++k) {
    bytes[k] = static_cast<uint8_t>(16 * sample + k);
  }
  return bytes;
}
// With five brake samples, sample 4 gives "note 0" again, which is what lets VerifyObservers
// compare the first and last VLSD offsets.
std::string Note(uint64_t sample) {
  return "note " + std::to_string(sample % 4);  // the last repeats the first
}
// Every value, -2.0, -0.5, 1.0, 2.5 and 4.0, is exact in a float, so the reads compare with
// EXPECT_EQ rather than a tolerance.
float Pressure(uint64_t sample) {
  return 1.5F * static_cast<float>(sample) - 2.0F;
}

// Only data type and bit count are set; the channel type stays as CreateChannel left it, and
// callers override it for masters and VLSD channels.
IChannel* AddChannel(mdf::IChannelGroup& group, const std::string& name, ChannelDataType type,
                     uint32_t bits) {
  IChannel* channel = group.CreateChannel(name);
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  return channel;
}

IChannel* AddMaster(mdf::IChannelGroup& group) {
  // The master is a 64-bit little-endian float tagged with time sync, matching the double values
  // EngineTime produces.
  IChannel* time = AddChannel(group, "Time", ChannelDataType::FloatLe, 64);
  time->Type(static_cast<uint8_t>(ChannelType::Master));
  time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  time->Unit("s");
  return time;
}

std::unique_ptr<mdf::detail::Dz4Block> Deflated(const std::vector<uint8_t>& data) {
  // Wraps already formed record bytes as a deflated DZ whose original type is DT. A failed Data
  // call is only a non-fatal expectation, so the block is returned either way.
  auto dz = std::make_unique<mdf::detail::Dz4Block>();
  dz->OrigBlockType("DT");
  dz->Type(mdf::ZipType::Deflate);
  EXPECT_TRUE(dz->Data(data));
  return dz;
}

/// Builds the measurement and writes it to path.
void WriteMeasurement(const std::filesystem::path& path) {
  // The file object is filled directly, without a writer; ProgramId and MinorVersion end up in the
  // identification bytes that CheckLayout checks literally.
  Mdf4File file;
  file.ProgramId("KQ");
  file.MinorVersion(11);
  mdf::IHeader* header = file.Header();
  header->StartTime(mdf::TimezoneTimestamp(kStart, 60, 0));
  header->Author("Ada");
  header->Department("Chassis");
  header->Project("Brakes");
  header->Subject("Car 7");
  header->MeasurementUuid("5a1c");
  header->RecorderFileIndex(3);
  header->Description("Round trip");
  mdf::IFileHistory* history = header->CreateFileHistory();
  history->Time(kStart);
  // The metadata holds three tool properties; only tool_id and tool_version are compared after
  // reading.
  mdf::IMetaData* tool = history->CreateMetaData();
  tool->StringProperty("tool_id", "KQ");
  tool->StringProperty("tool_vendor", "");
  tool->StringProperty("tool_version", "2.1");
  // The event is only readable after stage 3; stage 2 is checked to still see no events.
  header->CreateEvent()->Name("Trigger");

  // First data group: engine values, and frames whose payload lies in a VLSD
  // group; the records in two deflated blocks of a data list, split in the
  // middle of a record.
  auto* dg1 = dynamic_cast<Dg4Block*>(file.CreateDataGroup());
  // A failed ASSERT here only returns from WriteMeasurement, which is why the test checks
  // HasFatalFailure after calling it.
  ASSERT_NE(dg1, nullptr);
  // Creation order fixes the record ids 1, 2 and 3 under which ReadRecords later files the Engine,
  // Frames and Frames data records; stage 2 checks that Frames data is 3.
  auto* engine = dynamic_cast<Cg4Block*>(dg1->CreateChannelGroup("Engine"));
  auto* frames = dynamic_cast<Cg4Block*>(dg1->CreateChannelGroup("Frames"));
  auto* frames_data = dynamic_cast<Cg4Block*>(dg1->CreateChannelGroup("Frames data"));
  // The VLSD flag makes this group hold length-prefixed payload records instead of fixed records
  // with channels.
  frames_data->Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
  IChannel* engine_time = AddMaster(*engine);
  IChannel* speed = AddChannel(*engine, "Speed", ChannelDataType::UnsignedIntegerLe, 16);
  speed->Unit("km/h");
  mdf::IChannelConversion* linear = speed->CreateChannelConversion();
  linear->Type(static_cast<uint8_t>(ConversionType::Linear));
  // Linear conversion computes 0.0 + 0.1 * raw, so raw 207 reads back as 20.7.
  linear->Parameter(0, 0.0);
  linear->Parameter(1, 0.1);
  IChannel* mode = AddChannel(*engine, "Mode", ChannelDataType::UnsignedIntegerLe, 8);
  mdf::IChannelConversion* texts = mode->CreateChannelConversion();
  texts->Type(static_cast<uint8_t>(ConversionType::ValueToText));
  // Keys 0 and 1 map to the first two references; reference 2 is what mode 2 converts to, matching
  // mode_texts[sample % 3].
  texts->Parameter(0, 0.0);
  texts->Parameter(1, 1.0);
  texts->Reference(0, "Idle");
  texts->Reference(1, "Run");
  texts->Reference(2, "Other");
  IChannel* frame_time = AddMaster(*frames);
  IChannel* payload = AddChannel(*frames, "Payload", ChannelDataType::ByteArray, 64);
  payload->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  // The Payload channel's 8 bytes hold an offset into the Frames data group's records, which is
  // how readers find its value.
  payload->VlsdRecordId(frames_data->RecordId());
  // Each group is prepared before its SampleBuffer or channel byte offsets are used; the assertion
  // right after confirms the VLSD channel took 8 bytes.
  engine->PrepareForWriting();
  frames->PrepareForWriting();
  frames_data->PrepareForWriting();
  ASSERT_EQ(payload->DataBytes(), 8U);

  // Every record written below is prefixed with a record id of this size; stage 2 expects 1
  // because the group holds three channel groups.
  const uint8_t id_size = dg1->RecordIdSize();
  std::vector<uint8_t> records;
  for (uint64_t sample = 0; sample < kEngineSamples; ++sample) {
    engine_time->SetChannelValue(EngineTime(sample));
    speed->SetChannelValue(SpeedRaw(sample));
    mode->SetChannelValue(sample % 3);
    engine->WriteSample(records, id_size, engine->SampleBuffer());

    // The VLSD record goes out before the frame that refers to it. The returned offset advances by
    // 4 + payload length: sample 0 is at 0 and sample 1 at 5.
    const uint64_t offset = frames_data->WriteVlsdSample(records, id_size, Payload(sample));
    frame_time->SetChannelValue(EngineTime(sample));
    // The offset is copied into the sample buffer byte by byte because the channel value of a VLSD
    // channel is its payload, not its offset.
    std::memcpy(frames->SampleBuffer().data() + payload->ByteOffset(), &offset, 8);
    frames->WriteSample(records, id_size, frames->SampleBuffer());
  }
  // Per sample the records take 12 + (5 + payload) + 17 bytes, 441 in all. The split at 223 falls
  // inside sample 6's Engine record, which starts at 220, so readers must join a record across the
  // two DZ blocks.
  const auto half = static_cast<std::ptrdiff_t>(records.size() / 2 + 3);
  auto list = std::make_unique<mdf::detail::Dl4Block>();
  // The list belongs to dg1 and both DZ blocks to the list; Offset gives each block's start in the
  // uncompressed record stream, 0 and half.
  list->Init(*dg1);
  auto first = Deflated(std::vector<uint8_t>(records.begin(), records.begin() + half));
  auto second = Deflated(std::vector<uint8_t>(records.begin() + half, records.end()));
  first->Init(*list);
  second->Init(*list);
  list->Offset(0, 0);
  list->Offset(1, static_cast<uint64_t>(half));
  // Ownership moves into the list and then the data group; from here only the data group holds the
  // blocks.
  list->DataBlocks().push_back(std::move(first));
  list->DataBlocks().push_back(std::move(second));
  dg1->DataBlocks().push_back(std::move(list));

  // Second data group: one channel group, plain DT block.
  auto* dg2 = dynamic_cast<Dg4Block*>(file.CreateDataGroup());
  auto* brakes = dynamic_cast<Cg4Block*>(dg2->CreateChannelGroup("Brakes"));
  IChannel* brake_time = AddMaster(*brakes);
  IChannel* pressure = AddChannel(*brakes, "Pressure", ChannelDataType::FloatLe, 32);
  pressure->Unit("bar");
  // This VLSD text channel names no VLSD group, so its texts go to the channel's own signal data,
  // written after the file below.
  IChannel* note = AddChannel(*brakes, "Note", ChannelDataType::StringUtf8, 0);
  note->Type(static_cast<uint8_t>(ChannelType::Vlsd));
  brakes->PrepareForWriting();
  // With only one channel group, dg2's records carry no record id, and ReadRecords files them
  // under id 0.
  std::vector<uint8_t> brake_records;
  for (uint64_t sample = 0; sample < kBrakeSamples; ++sample) {
    brake_time->SetChannelValue(0.5 * static_cast<double>(sample));
    pressure->SetChannelValue(Pressure(sample));
    note->SetChannelValue(Note(sample));
    brakes->WriteSample(brake_records, dg2->RecordIdSize(), brakes->SampleBuffer());
  }
  // The brake records go in one plain DT block, uncompressed, unlike the first group's list.
  auto dt = std::make_unique<mdf::detail::Dt4Block>();
  dt->Init(*dg2);
  dt->Data(brake_records);
  dg2->DataBlocks().push_back(std::move(dt));

  std::filebuf out;
  // The stream is truncated on open, so bytes from an earlier run at the same path cannot survive
  // past the new end of the file.
  ASSERT_NE(out.open(path, std::ios_base::in | std::ios_base::out | std::ios_base::binary |
                               std::ios_base::trunc),
            nullptr);
  ASSERT_TRUE(file.Write(out));
  // The notes' signal data goes behind the measurement, deflated.
  dynamic_cast<mdf::detail::Cn4Block*>(note)->WriteSignalData(out, true);
}

/// Every block reachable from the header: 8-byte aligned, an MDF 4 id, links
/// inside the block and the file, and nothing but alignment between blocks.
void CheckLayout(const std::vector<uint8_t>& bytes) {
  // The file must at least hold the 64-byte identification block and a 104-byte HD block, the
  // fixed sizes in MDF 4.
  ASSERT_GE(bytes.size(), 64U + 104U);
  // Identification block fields: file id, version text and program id, each padded to 8 bytes,
  // then the version number at byte 28, which for 4.11 is 411.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MDF     ");
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), std::string("4.11\0\0\0\0", 8));
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 24), std::string("KQ\0\0\0\0\0\0", 8));
  EXPECT_EQ(GetLe(bytes, 28, 2), 411U);

  std::map<uint64_t, uint64_t> blocks;  // position -> length
  // Depth-first walk from the HD block at 64. Each block header has "##" at 0, its length at 8,
  // its link count at 16 and its links from 24.
  std::vector<uint64_t> todo{64};
  while (!todo.empty()) {
    const uint64_t position = todo.back();
    todo.pop_back();
    // A block linked from several places, or reached through a loop of links, is walked only once.
    if (blocks.count(position) > 0) {
      continue;
    }
    ASSERT_EQ(position % 8, 0U) << position;
    ASSERT_LE(position + 24, bytes.size()) << position;
    ASSERT_EQ(bytes[position], '#') << position;
    ASSERT_EQ(bytes[position + 1], '#') << position;
    const uint64_t length = GetLe(bytes, position + 8, 8);
    const uint64_t links = GetLe(bytes, position + 16, 8);
    // The link table must fit inside the block: 24 header bytes plus 8 per link.
    ASSERT_LE(24 + 8 * links, length) << position;
    ASSERT_LE(position + length, bytes.size()) << position;
    blocks[position] = length;
    for (uint64_t link = 0; link < links; ++link) {
      const uint64_t target = GetLe(bytes, position + 24 + 8 * link, 8);
      // A zero link means no block and is not followed.
      if (target != 0) {
        ASSERT_LT(target, bytes.size()) << position << " link " << link;
        todo.push_back(target);
      }
    }
  }
  uint64_t end = 64;
  // The map iterates in position order, so every block must start at the previous end rounded up
  // to 8. A block ending at 1003 requires the next to start at 1008.
  for (const auto& [position, length] : blocks) {
    EXPECT_EQ(position, (end + 7) / 8 * 8) << "gap or overlap before " << position;
    end = position + length;
  }
  // Nothing may follow the last block, so every byte of the file belongs to some reachable block.
  EXPECT_EQ(end, bytes.size());
}

/// Records of one data group as its observers see them, by record id.
struct Seen {
  // Each vector keeps the records in the order they were delivered, which the observer checks is
  // sample order.
  std::map<uint64_t, std::vector<std::vector<uint8_t>>> records;
};

void ReadRecords(Dg4Block& dg, std::streambuf& file, Seen& seen) {
  // The observer attaches to dg for its own lifetime, which spans the ReadData call below.
  mdf::ISampleObserver observer(dg);
  // Sample numbers must count from 0 separately for each record id; returning true lets the read
  // go on.
  observer.DoOnSample = [&seen](uint64_t sample, uint64_t record_id,
                                const std::vector<uint8_t>& record) {
    auto& list = seen.records[record_id];
    EXPECT_EQ(sample, list.size());
    list.push_back(record);
    return true;
  };
  dg.ReadData(file);
}

/// Channel observers, a sample range and variable-length values by offset.
void VerifyObservers(Dg4Block& dg1, Dg4Block& dg2, std::streambuf& file) {
  // Fixed positions from WriteMeasurement: Engine and Frames, whose channel 1 is Payload.
  const mdf::IChannelGroup& engine = *dg1.ChannelGroups()[0];
  const mdf::IChannelGroup& frames = *dg1.ChannelGroups()[1];
  const auto engine_channels = engine.Channels();
  auto* payload = dynamic_cast<mdf::detail::Cn4Block*>(frames.Channels()[1]);
  ASSERT_NE(payload, nullptr);
  {
    // All observers are created before a single ReadData, which fills them in one pass. The
    // enclosing braces release them before the next read.
    auto speed = mdf::CreateChannelObserver(dg1, engine, *engine_channels[1]);
    auto mode = mdf::CreateChannelObserver(dg1, engine, *engine_channels[2]);
    auto bytes = mdf::CreateChannelObserver(dg1, frames, *payload);
    ASSERT_TRUE(speed && mode && bytes);
    dg1.ReadData(file);
    const char* mode_texts[] = {"Idle", "Run", "Other"};
    for (uint64_t sample = 0; sample < kEngineSamples; ++sample) {
      double value = 0.0;
      EXPECT_TRUE(speed->GetEngValue(sample, value));
      // GetEngValue applies the linear conversion: sample 2's raw 207 gives 20.7.
      EXPECT_NEAR(value, 0.1 * static_cast<double>(SpeedRaw(sample)), 1e-9);
      std::string text;
      EXPECT_TRUE(mode->GetEngValue(sample, text));
      EXPECT_EQ(text, mode_texts[sample % 3]);
      std::vector<uint8_t> data;
      // For the VLSD channel, GetChannelValue returns the payload looked up through the stored
      // offset, not the offset itself.
      EXPECT_TRUE(bytes->GetChannelValue(sample, data));
      EXPECT_EQ(data, Payload(sample)) << sample;
    }
  }
  {
    // Sample numbers 3 to 5 (1-based) of the engine group.
    std::vector<uint64_t> samples;
    mdf::ISampleObserver observer(dg1);
    // Only Engine records reach the callback, although the range read walks the whole data group.
    observer.RecordIds({engine.RecordId()});
    observer.DoOnSample = [&](uint64_t sample, uint64_t record_id,
                              const std::vector<uint8_t>& record) {
      EXPECT_EQ(record_id, engine.RecordId());
      double time = -1.0;
      // The master is read straight from the raw record the observer receives.
      EXPECT_TRUE(engine_channels[0]->GetChannelValue(record, time));
      EXPECT_DOUBLE_EQ(time, EngineTime(sample));
      samples.push_back(sample);
      return true;
    };
    mdf::DgRange range(dg1, 3, 5);
    dg1.ReadRangeData(file, range);
    // The callback's sample numbers are 0-based, so the range 3 to 5 arrives as 2, 3 and 4, with
    // times 0.02, 0.03 and 0.04.
    EXPECT_EQ(samples, (std::vector<uint64_t>{2, 3, 4}));
  }
  {
    // Payloads 1 and 4 by their offsets: 4 + length of every earlier one.
    uint64_t offset = 0;
    std::vector<uint64_t> offsets;
    for (uint64_t sample = 0; sample < kEngineSamples; ++sample) {
      if (sample == 1 || sample == 4) {
        offsets.push_back(offset);
      }
      // Payload lengths 1, 2, 3 and 4 put sample 1 at offset 5 and sample 4 at 5 + 6 + 7 + 8 = 26.
      offset += 4 + Payload(sample).size();
    }
    std::map<uint64_t, std::vector<uint8_t>> delivered;
    std::function<void(uint64_t, const std::vector<uint8_t>&)> callback =
        [&delivered](uint64_t at, const std::vector<uint8_t>& bytes) { delivered[at] = bytes; };
    // Only the listed offsets are read, and the callback receives each payload keyed by its
    // offset.
    dg1.ReadVlsdData(file, *payload, offsets, callback);
    ASSERT_EQ(delivered.size(), 2U);
    EXPECT_EQ(delivered[offsets[0]], Payload(1));
    EXPECT_EQ(delivered[offsets[1]], Payload(4));
  }
  {
    // Texts in deflated signal data; the repeated text is stored once.
    const mdf::IChannelGroup& brakes = *dg2.ChannelGroups()[0];
    // Channel 2 of Brakes is Note, the VLSD text channel without a VLSD group.
    auto* note = dynamic_cast<mdf::detail::Cn4Block*>(brakes.Channels()[2]);
    ASSERT_NE(note, nullptr);
    auto notes = mdf::CreateChannelObserver(dg2, brakes, *note);
    ASSERT_TRUE(notes);
    dg2.ReadData(file);
    for (uint64_t sample = 0; sample < kBrakeSamples; ++sample) {
      std::string text;
      EXPECT_TRUE(notes->GetChannelValue(sample, text));
      EXPECT_EQ(text, Note(sample)) << sample;
    }
    // VlsdOffsets holds each sample's offset into the signal data; samples 0 and 4 share one.
    EXPECT_EQ(notes->VlsdOffsets().front(), notes->VlsdOffsets().back());
    std::vector<std::string> texts;
    std::function<void(uint64_t, const std::vector<uint8_t>&)> callback =
        [&texts](uint64_t, const std::vector<uint8_t>& bytes) {
          texts.emplace_back(bytes.begin(), bytes.end());
        };
    // An empty offset list delivers every stored entry: four, since the duplicate text was stored
    // once.
    dg2.ReadVlsdData(file, *note, {}, callback);
    ASSERT_EQ(texts.size(), 4U);
    // Only a prefix match at position 0, so bytes stored after the text do not fail the check.
    EXPECT_EQ(texts[3].rfind("note 3", 0), 0U);
  }
}

void VerifyMeasurement(const std::string& path) {
  std::filebuf file;
  ASSERT_NE(file.open(path, std::ios_base::in | std::ios_base::binary), nullptr) << path;
  // The identification block is read first and handed to the file object, which then reads the
  // rest in stages from the same stream.
  auto id = std::make_unique<IdBlock>();
  id->Read(file);
  Mdf4File mdf_file(std::move(id));
  mdf_file.FileName(path);

  // Stage 1: header, histories, comment.
  mdf_file.ReadHeader(file);
  EXPECT_EQ(mdf_file.ProgramId(), "KQ");
  EXPECT_EQ(mdf_file.MainVersion(), 4);
  EXPECT_EQ(mdf_file.MinorVersion(), 11);
  const mdf::IHeader* header = mdf_file.Header();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->StartTime(), kStart);
  EXPECT_EQ(header->StartTimestamp()->TzOffsetMin(), 60);
  EXPECT_EQ(header->Author(), "Ada");
  EXPECT_EQ(header->Department(), "Chassis");
  EXPECT_EQ(header->Project(), "Brakes");
  EXPECT_EQ(header->Subject(), "Car 7");
  EXPECT_EQ(header->MeasurementUuid(), "5a1c");
  EXPECT_EQ(header->RecorderFileIndex(), 3);
  EXPECT_EQ(header->Description(), "Round trip");
  const auto histories = header->FileHistories();
  ASSERT_EQ(histories.size(), 1U);
  EXPECT_EQ(histories[0]->Time(), kStart);
  ASSERT_NE(histories[0]->MetaData(), nullptr);
  EXPECT_EQ(histories[0]->MetaData()->StringProperty("tool_id"), "KQ");
  EXPECT_EQ(histories[0]->MetaData()->StringProperty("tool_version"), "2.1");
  // Stage 1 stops at the header, so no data groups exist yet.
  EXPECT_TRUE(header->DataGroups().empty());

  // Stage 2: data groups and channel groups.
  mdf_file.ReadMeasurementInfo(file);
  const auto groups = header->DataGroups();
  ASSERT_EQ(groups.size(), 2U);
  const auto dg1_groups = groups[0]->ChannelGroups();
  ASSERT_EQ(dg1_groups.size(), 3U);
  // Three channel groups in the first data group need a 1-byte record id.
  EXPECT_EQ(groups[0]->RecordIdSize(), 1);
  EXPECT_EQ(dg1_groups[0]->Name(), "Engine");
  EXPECT_EQ(dg1_groups[0]->NofSamples(), kEngineSamples);
  EXPECT_EQ(dg1_groups[1]->NofSamples(), kEngineSamples);
  EXPECT_EQ(dg1_groups[2]->NofSamples(), kEngineSamples);
  EXPECT_EQ(dg1_groups[2]->RecordId(), 3U);
  // Stage 2 reads channel groups but not their channels.
  EXPECT_TRUE(dg1_groups[0]->Channels().empty());
  EXPECT_TRUE(header->Events().empty());

  // Stage 3: channels, conversions, events; the VLSD channel knows its group.
  mdf_file.ReadEverythingButData(file);
  EXPECT_FALSE(mdf_file.IsFinalizedDone());
  ASSERT_EQ(header->Events().size(), 1U);
  EXPECT_EQ(header->Events()[0]->Name(), "Trigger");
  const auto engine = dg1_groups[0]->Channels();
  ASSERT_EQ(engine.size(), 3U);
  EXPECT_EQ(engine[1]->Name(), "Speed");
  EXPECT_EQ(engine[1]->Unit(), "km/h");
  ASSERT_NE(engine[1]->ChannelConversion(), nullptr);
  ASSERT_NE(engine[2]->ChannelConversion(), nullptr);
  const auto frames = dg1_groups[1]->Channels();
  ASSERT_EQ(frames.size(), 2U);
  // The VLSD channel's record id links it to the Frames data group (id 3).
  EXPECT_EQ(frames[1]->VlsdRecordId(), 3U);
  const auto brakes = groups[1]->ChannelGroups().at(0)->Channels();
  ASSERT_EQ(brakes.size(), 3U);
  // The lookup maps a channel to the data group that owns it.
  EXPECT_EQ(mdf_file.FindParentDataGroup(*brakes[1]), groups[1]);

  // Records of the first group: conversions applied, payloads by offset.
  Seen dg1;
  // Records are filed under ids 1, 2 and 3 for Engine, Frames and Frames data.
  ReadRecords(*dynamic_cast<Dg4Block*>(groups[0]), file, dg1);
  ASSERT_EQ(dg1.records[1].size(), kEngineSamples);
  ASSERT_EQ(dg1.records[2].size(), kEngineSamples);
  ASSERT_EQ(dg1.records[3].size(), kEngineSamples);
  std::map<uint64_t, std::vector<uint8_t>> payloads;
  uint64_t offset = 0;
  // The VLSD records arrive without their 4-byte length, so the offset advances by 4 + size to
  // rebuild the map from offset to payload the frames refer to.
  for (const auto& bytes : dg1.records[3]) {
    payloads[offset] = bytes;
    offset += 4 + bytes.size();
  }
  const char* mode_texts[] = {"Idle", "Run", "Other"};
  for (uint64_t sample = 0; sample < kEngineSamples; ++sample) {
    const auto& record = dg1.records[1][sample];
    double time = -1.0;
    EXPECT_TRUE(engine[0]->GetChannelValue(record, time));
    EXPECT_DOUBLE_EQ(time, EngineTime(sample));
    uint64_t raw = 0;
    EXPECT_TRUE(engine[1]->GetChannelValue(record, raw));
    EXPECT_EQ(raw, SpeedRaw(sample));
    double speed = 0.0;
    // The raw value is converted separately from GetChannelValue, checking that the conversion
    // read back still holds the 0.1 factor.
    EXPECT_TRUE(engine[1]->ChannelConversion()->Convert(raw, speed));
    EXPECT_NEAR(speed, 0.1 * static_cast<double>(SpeedRaw(sample)), 1e-9);
    uint64_t mode = 0;
    EXPECT_TRUE(engine[2]->GetChannelValue(record, mode));
    std::string mode_text;
    EXPECT_TRUE(engine[2]->ChannelConversion()->Convert(mode, mode_text));
    EXPECT_EQ(mode_text, mode_texts[sample % 3]);

    // The record holds the payload's VLSD offset (the channel's value is the
    // payload itself).
    const auto& frame = dg1.records[2][sample];
    // 8 bytes of time plus the 8-byte offset; the record id is not part of what the observer
    // delivers.
    ASSERT_EQ(frame.size(), 16U);
    const uint64_t payload_offset = GetLe(frame, frames[1]->ByteOffset(), 8);
    EXPECT_EQ(payloads[payload_offset], Payload(sample)) << sample;
  }

  Seen dg2;
  ReadRecords(*dynamic_cast<Dg4Block*>(groups[1]), file, dg2);
  ASSERT_EQ(dg2.records[0].size(), kBrakeSamples);
  for (uint64_t sample = 0; sample < kBrakeSamples; ++sample) {
    float value = 0.0F;
    EXPECT_TRUE(brakes[1]->GetChannelValue(dg2.records[0][sample], value));
    // Exact comparison holds because every Pressure value is representable in a float.
    EXPECT_EQ(value, Pressure(sample));
  }

  // The same open stream is reused; each read in VerifyObservers starts its own pass.
  VerifyObservers(*dynamic_cast<Dg4Block*>(groups[0]), *dynamic_cast<Dg4Block*>(groups[1]), file);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  // Reads the whole file as raw bytes for CheckLayout.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Mdf4RoundTrip, WrittenFileReadsBack) {
  // The process id keeps concurrent test runs from writing the same temporary file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("mdf4roundtrip_test_" + std::to_string(::getpid()) + ".mf4");
  WriteMeasurement(path);
  // Fatal failures inside WriteMeasurement only returned from it, so the test stops here instead
  // of reading a partial file.
  if (HasFatalFailure()) {
    return;
  }
  const auto bytes = FileBytes(path.string());
  CheckLayout(bytes);
  VerifyMeasurement(path.string());

  // The fixture is replaced only when the variable is set and not empty, and only after both
  // checks have run on the new file.
  if (const char* update = std::getenv("TAVRION_UPDATE_FIXTURES");
      update != nullptr && *update != '\0') {
    std::filesystem::copy_file(path, kFixture, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove(path);
}

TEST(Mdf4RoundTrip, FixtureReads) {
  // The committed fixture is read with the same checks, so the reader must keep accepting bytes
  // that do not come from this run's writer.
  ASSERT_TRUE(std::filesystem::exists(kFixture)) << kFixture;
  CheckLayout(FileBytes(kFixture));
  VerifyMeasurement(kFixture);
}
