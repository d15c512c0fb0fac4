#include "mdf4file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "dl4block.h"
#include "dt4block.h"
#include "idblock.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf4blockbytes.h"
#include "mdf4writer.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::IdBlock;
using mdf::detail::Mdf4File;
using test_support::MemoryStreamBuf;

constexpr uint64_t kInstant = 1734603333'000000250ULL;

class Mdf4FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity, const std::string& text) {
          log_.push_back(location.function + ": " + text);
        });
  }
  void TearDown() override { mdf::MdfLogStream::SetLogFunction1({}); }

  /// Opens the bytes as the reader does: identification block first.
  static std::unique_ptr<Mdf4File> OpenForReading(MemoryStreamBuf& file) {
    auto id = std::make_unique<IdBlock>();
    mdf::detail::SetFirstFilePosition(file);
    id->Read(file);
    auto mdf_file = std::make_unique<Mdf4File>(std::move(id));
    mdf_file->FileName("/data/logs/run7.mf4");
    return mdf_file;
  }

  bool Logged(const std::string& line) const {
    for (const auto& entry : log_) {
      if (entry == line) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> log_;
};

/// A small file: header texts, one file history, two data groups (two channel
/// groups in the first), an event on the second group.
void BuildFile(Mdf4File& file) {
  file.ProgramId("KQ");
  file.MinorVersion(11);
  mdf::IHeader* header = file.Header();
  header->Author("Ada");
  header->Project("Brakes");
  header->StartTime(kInstant);
  header->CreateFileHistory()->Time(kInstant);

  mdf::IDataGroup* first = file.CreateDataGroup();
  mdf::IChannelGroup* engine = first->CreateChannelGroup("Engine");
  engine->CreateChannel("Time")->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  engine->CreateChannel("Speed");
  mdf::IChannel* gear = first->CreateChannelGroup("Gearbox")->CreateChannel("Gear");
  gear->CreateChannelArray()->Shape({2, 3});

  mdf::IDataGroup* second = file.CreateDataGroup();
  second->CreateChannelGroup("Brakes")->CreateChannel("Pressure");
  mdf::IEvent* event = header->CreateEvent();
  event->Name("Trigger");
}

/// Where the counters and the last length of a file made by CountedFile lie.
struct CountedLayout {
  int64_t frames = 0;  ///< The channel groups.
  int64_t frames_data = 0;
  int64_t words = 0;
  int64_t pressure = 0;
  int64_t last_dt = 0;
  int64_t first_last_dt = 0;  ///< The first data group's last DT block.
};

mdf::IChannel* AddValue(mdf::IChannelGroup& group, const std::string& name,
                        mdf::ChannelDataType type, uint32_t bits) {
  mdf::IChannel* channel = group.CreateChannel(name);
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  return channel;
}

/// The records in a DT block the data group links, or split over the two DT
/// blocks of a list.
void AddDt(mdf::detail::Dg4Block& data_group, const std::vector<uint8_t>& records,
           bool listed = false) {
  const auto make = [](const mdf::detail::MdfBlock& parent, std::vector<uint8_t> bytes) {
    auto dt = std::make_unique<mdf::detail::Dt4Block>();
    dt->Init(parent);
    dt->Data(bytes);
    return dt;
  };
  if (!listed) {
    data_group.DataBlocks().push_back(make(data_group, records));
    return;
  }
  auto list = std::make_unique<mdf::detail::Dl4Block>();
  list->Init(data_group);
  const auto half = static_cast<std::ptrdiff_t>(records.size() / 2);
  list->DataBlocks().push_back(make(*list, {records.begin(), records.begin() + half}));
  list->DataBlocks().push_back(make(*list, {records.begin() + half, records.end()}));
  list->Offset(0, 0);
  list->Offset(1, static_cast<uint64_t>(half));
  data_group.DataBlocks().push_back(std::move(list));
}

/// The last DT block of the data group's records.
const mdf::detail::MdfBlock& LastDt(const mdf::detail::Dg4Block& data_group) {
  const mdf::detail::MdfBlock* last = data_group.DataBlocks().back().get();
  if (const auto* list = dynamic_cast<const mdf::detail::Dl4Block*>(last); list != nullptr) {
    last = list->DataBlocks().back().get();
  }
  return *last;
}

/// A finalised file of two data groups. The first, with record ids, holds
/// "Frames" (an id and a payload of 0, 3, 6 and 9 bytes kept in the VLSD group
/// "Frames data") and two "Words" among them; the second holds three records
/// of "Pressure" alone, in the last block of the file.
std::vector<uint8_t> CountedFile(CountedLayout& layout, bool listed = false) {
  using mdf::ChannelDataType;
  using mdf::detail::Cg4Block;
  using mdf::detail::Dg4Block;
  Mdf4File file;
  auto* first = dynamic_cast<Dg4Block*>(file.CreateDataGroup());
  first->RecordIdSize(1);
  auto* frames = dynamic_cast<Cg4Block*>(first->CreateChannelGroup("Frames"));
  auto* frames_data = dynamic_cast<Cg4Block*>(first->CreateChannelGroup("Frames data"));
  auto* words = dynamic_cast<Cg4Block*>(first->CreateChannelGroup("Words"));
  frames_data->Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
  mdf::IChannel* id = AddValue(*frames, "Id", ChannelDataType::UnsignedIntegerLe, 32);
  auto* payload = dynamic_cast<mdf::detail::Cn4Block*>(
      AddValue(*frames, "Payload", ChannelDataType::ByteArray, 0));
  payload->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
  payload->VlsdRecordId(frames_data->RecordId());
  mdf::IChannel* word = AddValue(*words, "Word", ChannelDataType::UnsignedIntegerLe, 16);
  for (Cg4Block* group : {frames, frames_data, words}) {
    group->PrepareForWriting();
  }
  std::vector<uint8_t> records;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t offset = frames_data->WriteVlsdSample(
        records, 1, std::vector<uint8_t>(3 * i, static_cast<uint8_t>(i)));
    id->SetChannelValue(100 + i);
    payload->SetUnsignedValueLe(offset, true, 0);
    frames->WriteSample(records, 1, frames->SampleBuffer());
    if (i % 2 == 0) {
      word->SetChannelValue(static_cast<uint16_t>(7 * i));
      words->WriteSample(records, 1, words->SampleBuffer());
    }
  }
  AddDt(*first, records, listed);

  auto* second = dynamic_cast<Dg4Block*>(file.CreateDataGroup());
  auto* pressure = dynamic_cast<Cg4Block*>(second->CreateChannelGroup("Pressure"));
  mdf::IChannel* value = AddValue(*pressure, "Value", ChannelDataType::UnsignedIntegerLe, 32);
  pressure->PrepareForWriting();
  records.clear();
  for (uint32_t i = 0; i < 3; ++i) {
    value->SetChannelValue(2000 + i);
    pressure->WriteSample(records, 0, pressure->SampleBuffer());
  }
  AddDt(*second, records, listed);

  MemoryStreamBuf buffer;
  EXPECT_TRUE(file.Write(buffer));
  layout.frames = frames->Index();
  layout.frames_data = frames_data->Index();
  layout.words = words->Index();
  layout.pressure = pressure->Index();
  layout.last_dt = LastDt(*second).Index();
  layout.first_last_dt = LastDt(*first).Index();
  return buffer.Bytes();
}

void PutAt(std::vector<uint8_t>& bytes, int64_t position, uint64_t value, size_t size) {
  for (size_t index = 0; index < size; ++index) {
    bytes.at(static_cast<size_t>(position) + index) = static_cast<uint8_t>(value >> (8 * index));
  }
}

/// Marks the bytes as a file being written, with the standard flags.
void MarkUnfinished(std::vector<uint8_t>& bytes, uint16_t flags) {
  std::memcpy(bytes.data(), "UnFinMF ", 8);
  PutAt(bytes, 60, flags, 2);
}

// The counters of a channel group read from the file: 6 links, then the record id.
constexpr int64_t kCycleCount = 24 + 6 * 8 + 8;
constexpr int64_t kVlsdSize = 24 + 6 * 8 + 24;

/// What a reader makes of the file: counts and values, one line a group.
std::vector<std::string> Reading(const std::vector<uint8_t>& bytes) {
  const test_support::ReadFile read = test_support::ReadBack(bytes);
  std::vector<std::string> lines;
  for (const auto& data_group : read.data_groups) {
    for (const auto& group : data_group.groups) {
      std::string line = group.name + " " + std::to_string(group.nof_samples) + ":";
      for (const auto& sample : group.samples) {
        for (const auto& value : sample) {
          line += ' ';
          line += std::to_string(value.number);
          line += '/';
          line += std::to_string(value.bytes.size());
          line += value.valid ? "" : "!";
        }
      }
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

TEST_F(Mdf4FileTest, NewFileForWriting) {
  Mdf4File file;
  EXPECT_TRUE(file.IsMdf4());
  EXPECT_EQ(file.Version(), "4.20");
  EXPECT_EQ(file.ProgramId(), "MdfWrite");
  ASSERT_NE(file.Header(), nullptr);
  EXPECT_EQ(file.Hd().Parent(), &file.Id());
  uint16_t standard = 1;
  uint16_t custom = 1;
  EXPECT_TRUE(file.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_FALSE(file.IsFinalizedDone());

  mdf::IDataGroup* dg = file.CreateDataGroup();
  ASSERT_NE(dg, nullptr);
  EXPECT_EQ(dg, file.Header()->LastDataGroup());
  mdf::IAttachment* attachment = file.CreateAttachment();
  ASSERT_NE(attachment, nullptr);
  mdf::DataGroupList groups;
  file.DataGroups(groups);
  EXPECT_EQ(groups, mdf::DataGroupList{dg});
  mdf::AttachmentList attachments;
  file.Attachments(attachments);
  EXPECT_EQ(attachments, mdf::AttachmentList{attachment});

  file.ProgramId("KQ");
  file.MinorVersion(11);
  EXPECT_EQ(file.ProgramId(), "KQ");
  EXPECT_EQ(file.Version(), "4.11");
  EXPECT_EQ(file.MainVersion(), 4);
  EXPECT_EQ(file.MinorVersion(), 11);
}

TEST_F(Mdf4FileTest, MissingBlocks) {
  Mdf4File no_blocks(nullptr);
  uint16_t standard = 1;
  uint16_t custom = 1;
  EXPECT_TRUE(no_blocks.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_EQ(no_blocks.Version(), "");
  EXPECT_EQ(no_blocks.ProgramId(), "");
  EXPECT_THROW((void)no_blocks.Id(), std::domain_error);

  Mdf4File id_only(std::make_unique<IdBlock>());
  EXPECT_EQ(id_only.Header(), nullptr);
  EXPECT_EQ(id_only.CreateDataGroup(), nullptr);
  EXPECT_EQ(id_only.CreateAttachment(), nullptr);
  EXPECT_THROW((void)id_only.Hd(), std::domain_error);
  MemoryStreamBuf buffer;
  EXPECT_FALSE(id_only.Write(buffer));
  EXPECT_TRUE(Logged("Write: No ID or HD block defined. Invalid use of function."));
  EXPECT_EQ(buffer.WriteCount(), 0U);
}

TEST_F(Mdf4FileTest, WriteFailureIsLoggedAndFalse) {
  Mdf4File file;
  BuildFile(file);
  MemoryStreamBuf full_disk;
  full_disk.MaxSize(100);
  EXPECT_FALSE(file.Write(full_disk));
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("Write: Failed to write the MDF4 file. Error: ", 0), 0U)
      << log_.back();
}

TEST_F(Mdf4FileTest, ReadStagesAddToWhatIsThere) {
  Mdf4File written;
  BuildFile(written);
  MemoryStreamBuf buffer;
  ASSERT_TRUE(written.Write(buffer));
  // A second write with nothing new appends nothing.
  const size_t size = buffer.Bytes().size();
  ASSERT_TRUE(written.Write(buffer));
  EXPECT_EQ(buffer.Bytes().size(), size);
  EXPECT_EQ(written.Hd().Index(), 64);

  auto file = OpenForReading(buffer);
  file->ReadHeader(buffer);
  ASSERT_NE(file->Header(), nullptr);
  EXPECT_EQ(file->Name(), "run7");
  EXPECT_EQ(file->ProgramId(), "KQ");
  EXPECT_EQ(file->MainVersion(), 4);
  EXPECT_EQ(file->MinorVersion(), 11);
  EXPECT_EQ(file->Header()->Author(), "Ada");
  EXPECT_EQ(file->Header()->StartTime(), kInstant);
  EXPECT_EQ(file->Header()->FileHistories().size(), 1U);
  EXPECT_TRUE(file->Header()->DataGroups().empty());

  file->ReadMeasurementInfo(buffer);
  mdf::DataGroupList groups;
  file->DataGroups(groups);
  ASSERT_EQ(groups.size(), 2U);
  ASSERT_EQ(groups[0]->ChannelGroups().size(), 2U);
  EXPECT_EQ(groups[0]->ChannelGroups()[1]->Name(), "Gearbox");
  EXPECT_TRUE(groups[0]->ChannelGroups()[0]->Channels().empty());
  EXPECT_TRUE(file->Header()->Events().empty());

  file->ReadEverythingButData(buffer);
  groups.clear();
  file->DataGroups(groups);
  ASSERT_EQ(groups.size(), 2U);
  const auto channels = groups[0]->ChannelGroups()[0]->Channels();
  ASSERT_EQ(channels.size(), 2U);
  EXPECT_EQ(channels[1]->Name(), "Speed");
  EXPECT_EQ(channels[1]->ArraySize(), 1U);
  const auto gearbox = groups[0]->ChannelGroups()[1]->Channels();
  ASSERT_EQ(gearbox.size(), 1U);
  ASSERT_NE(gearbox[0]->ChannelArray(), nullptr);
  EXPECT_EQ(gearbox[0]->ArraySize(), 6U);
  ASSERT_EQ(file->Header()->Events().size(), 1U);
  EXPECT_EQ(file->Header()->Events()[0]->Name(), "Trigger");
  EXPECT_FALSE(file->IsFinalizedDone());
  EXPECT_TRUE(log_.empty()) << log_.front();

  const mdf::IChannel* pressure = groups[1]->ChannelGroups()[0]->Channels().at(0);
  EXPECT_EQ(file->FindParentDataGroup(*pressure), groups[1]);
  EXPECT_EQ(file->FindParentDataGroup(*channels[0]), groups[0]);
  EXPECT_EQ(file->Find(pressure->Index()), dynamic_cast<const mdf::detail::Cn4Block*>(pressure));
  const mdf::detail::Cn4Block unwritten;
  EXPECT_EQ(file->FindParentDataGroup(unwritten), nullptr);
}

TEST_F(Mdf4FileTest, FinalizingByStandardFlags) {
  struct Case {
    uint16_t flags;
    std::string line;
    std::string failure;
  };
  const std::string file_name = " File: run7";
  const Case cases[] = {
      // A last DL block to update where the file holds no DL list: nothing to do.
      {0x10, "", ""},
      {0x08, "FinalizeFile: Finalizing RD block is not supported." + file_name,
       "Finalizing RD block is not supported"},
      // The DT step succeeds (nothing to do), the SR step fails all the same.
      {0x06, "FinalizeFile: Finalizing SR block is not supported." + file_name,
       "Finalizing SR block is not supported"},
      {0x13, "FinalizeFile: Finalizing SR block is not supported." + file_name,
       "Finalizing SR block is not supported"},
      // Marked, but asking for nothing: no failure.
      {0x00, "FinalizeFile: The files standard flags are OK. Cannot finalize the file." + file_name,
       ""},
  };
  for (const Case& c : cases) {
    log_.clear();
    Mdf4File written;
    BuildFile(written);
    MemoryStreamBuf buffer;
    ASSERT_TRUE(written.Write(buffer));
    written.SetFinalized(false, buffer, c.flags, 0);
    EXPECT_EQ(std::string(buffer.Bytes().begin(), buffer.Bytes().begin() + 8), "UnFinMF ");

    auto file = OpenForReading(buffer);
    file->ReadEverythingButData(buffer);
    EXPECT_EQ(file->IsFinalizedDone(), c.line.empty()) << c.flags;
    EXPECT_TRUE(c.line.empty() || Logged(c.line)) << c.flags;
    EXPECT_EQ(file->RepairFailure(), c.failure);
    EXPECT_FALSE(Logged("FinalizeFile: Fail to finalize last DT block." + file_name));
    // The identification block keeps its marks.
    uint16_t standard = 0;
    uint16_t custom = 0;
    EXPECT_FALSE(file->IsFinalized(standard, custom));
    EXPECT_EQ(standard, c.flags);
  }
}

// A last DL block to update is one wherever a channel of the tree holds a
// data list: a channel of the group, a member of a composition, a member of
// an array's composition. Its repair is not made, and the file says so.
TEST_F(Mdf4FileTest, TheLastDlFlagFindsAListUnderAnyChannel) {
  enum class Holder { Nobody, Channel, Member, ArrayMember };
  struct Case {
    const char* name;
    Holder holder;
    std::string failure;
  };
  const std::string not_supported = "Finalizing DL block is not supported";
  const Case cases[] = {
      {"no list", Holder::Nobody, ""},
      {"a channel of the group", Holder::Channel, not_supported},
      {"a member of a composition", Holder::Member, not_supported},
      {"a member of an array's composition", Holder::ArrayMember, not_supported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdf4File written;
    mdf::IChannelGroup* group = written.CreateDataGroup()->CreateChannelGroup("Frames");
    group->CreateChannel("Time")->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    mdf::IChannel* text = AddValue(*group, "Text", mdf::ChannelDataType::StringUtf8, 64);
    text->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
    mdf::IChannel* frame = AddValue(*group, "Frame", mdf::ChannelDataType::ByteArray, 64);
    mdf::IChannel* payload = frame->CreateChannelComposition("Frame.Payload");
    payload->DataType(static_cast<uint8_t>(mdf::ChannelDataType::ByteArray));
    payload->BitCount(64);
    mdf::IChannel* gear = AddValue(*group, "Gear", mdf::ChannelDataType::UnsignedIntegerLe, 8);
    mdf::IChannelArray* array = gear->CreateChannelArray();
    array->Shape({2});
    MemoryStreamBuf buffer;
    ASSERT_TRUE(written.Write(buffer));
    std::vector<uint8_t> bytes = buffer.Bytes();

    int64_t holder = 0;
    switch (c.holder) {
      case Holder::Nobody:
        break;
      case Holder::Channel:
        holder = text->Index();
        break;
      case Holder::Member:
        holder = payload->Index();
        break;
      case Holder::ArrayMember: {
        // The array's composition: a copy of the member, alone in its chain.
        const auto at = static_cast<size_t>(payload->Index());
        const std::vector<uint8_t> member(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() +
                static_cast<std::ptrdiff_t>(at + test_support::GetLe(bytes, at + 8, 8)));
        holder = static_cast<int64_t>(bytes.size());
        bytes.insert(bytes.end(), member.begin(), member.end());
        test_support::SetLink(bytes, holder, 0, 0);
        test_support::SetLink(bytes, array->Index(), 0, holder);
        break;
      }
    }
    if (holder != 0) {
      const int64_t values = test_support::AppendDataBlock(bytes, "##SD", {2, 0, 0, 0, 'o', 'k'});
      std::vector<uint8_t> list = {0, 0, 0, 0};  // offsets listed
      test_support::PutLe(list, 1, 4);
      test_support::PutLe(list, 0, 8);
      test_support::SetLink(bytes, holder, 5,
                            test_support::AppendBlock(bytes, "##DL", {0, values}, list));
    }
    MarkUnfinished(bytes, 0x10);
    MemoryStreamBuf marked(bytes);
    auto file = OpenForReading(marked);
    file->ReadEverythingButData(marked);
    EXPECT_EQ(file->RepairFailure(), c.failure);
  }
}

TEST_F(Mdf4FileTest, FinalizedFileIsNotRepaired) {
  Mdf4File written;
  BuildFile(written);
  MemoryStreamBuf buffer;
  ASSERT_TRUE(written.Write(buffer));
  written.SetFinalized(false, buffer, 0x10, 0);
  written.SetFinalized(true, buffer, 0, 0);

  auto file = OpenForReading(buffer);
  file->ReadEverythingButData(buffer);
  EXPECT_FALSE(file->IsFinalizedDone());
  EXPECT_TRUE(log_.empty()) << log_.front();
  EXPECT_FALSE(file->FinalizeFile(buffer));
  EXPECT_EQ(log_.size(), 1U);
}

TEST_F(Mdf4FileTest, UnfinalisedFileIsRepairedOnRead) {
  // A writer that stopped early: the DT block still has the length of its
  // header and the group's counter is 0, the records lie behind the block.
  Mdf4File written;
  auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(written.CreateDataGroup());
  auto* cg = dynamic_cast<mdf::detail::Cg4Block*>(dg->CreateChannelGroup("Values"));
  mdf::IChannel* value = cg->CreateChannel("Value");
  value->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
  value->BitCount(32);
  cg->PrepareForWriting();
  auto dt = std::make_unique<mdf::detail::Dt4Block>();
  dt->Init(*dg);
  dg->DataBlocks().push_back(std::move(dt));
  MemoryStreamBuf buffer;
  ASSERT_TRUE(written.Write(buffer));
  written.SetFinalized(false, buffer, 0x05, 0);
  mdf::detail::GetLastFilePosition(buffer);
  for (uint32_t sample = 0; sample < 4; ++sample) {
    value->SetChannelValue(10 * sample);
    cg->WriteSample(buffer, 0, cg->SampleBuffer());
  }

  auto file = OpenForReading(buffer);
  file->ReadEverythingButData(buffer);
  EXPECT_TRUE(file->IsFinalizedDone());
  EXPECT_EQ(file->RepairFailure(), "");
  const auto* read_dg = dynamic_cast<mdf::detail::Dg4Block*>(file->Header()->LastDataGroup());
  ASSERT_NE(read_dg, nullptr);
  ASSERT_EQ(read_dg->Cg4().size(), 1U);
  EXPECT_EQ(read_dg->Cg4()[0]->NofSamples(), 4U);
  EXPECT_EQ(read_dg->DataSize(), 16U);
  // Repaired in memory only: the file keeps its marks.
  EXPECT_EQ(std::string(buffer.Bytes().begin(), buffer.Bytes().begin() + 8), "UnFinMF ");
}

// A writer may keep its counters current while it measures, or leave them at
// any point: the flags ask a reader to count the records, whatever the
// counters say. Every data group is counted, not only the last one.
TEST_F(Mdf4FileTest, AFileMarkedUnfinishedReadsTheRecordsItsDataHold) {
  CountedLayout layout;
  const std::vector<uint8_t> finished = CountedFile(layout);
  const std::vector<std::string> expected = Reading(finished);
  ASSERT_EQ(expected.size(), 4U);
  EXPECT_EQ(expected[0].substr(0, 9), "Frames 4:");
  EXPECT_EQ(expected[1], "Frames data 4:");
  EXPECT_EQ(expected[2].substr(0, 8), "Words 2:");
  EXPECT_EQ(expected[3].substr(0, 11), "Pressure 3:");

  struct Case {
    const char* name;
    uint64_t frames;
    uint64_t frames_data;
    uint64_t vlsd_size;
    uint64_t words;
    uint64_t pressure;
  };
  const Case cases[] = {
      {"as they are", 4, 4, 4 * 4 + 18, 2, 3},
      {"none", 0, 0, 0, 0, 0},
      {"some", 1, 2, 7, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = finished;
    MarkUnfinished(bytes, 0x21);
    PutAt(bytes, layout.frames + kCycleCount, c.frames, 8);
    PutAt(bytes, layout.frames_data + kCycleCount, c.frames_data, 8);
    PutAt(bytes, layout.frames_data + kVlsdSize, c.vlsd_size, 8);
    PutAt(bytes, layout.words + kCycleCount, c.words, 8);
    PutAt(bytes, layout.pressure + kCycleCount, c.pressure, 8);
    EXPECT_EQ(Reading(bytes), expected);

    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
    ASSERT_TRUE(reader.ReadEverythingButData());
    EXPECT_TRUE(reader.IsFinalized());
    const auto* file = dynamic_cast<const Mdf4File*>(reader.File());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->RepairFailure(), "");
    const auto* vlsd = dynamic_cast<const mdf::detail::Cg4Block*>(file->Find(layout.frames_data));
    ASSERT_NE(vlsd, nullptr);
    EXPECT_EQ(vlsd->VlsdSize(), 4U * 4 + 18);  // each payload with its length
  }
}

// A last DT block whose length was never written ends where the next block
// of the file begins: the blocks written after it, or appended since, are no
// records. A length its writer wrote holds records at the least: one that
// stops short of them, with records behind it, was not kept up to date, and
// they go on up to that block. Every data group has a last DT, linked or
// last in its list.
TEST_F(Mdf4FileTest, ALastDtBlockEndsWhereItsWriterOrTheNextBlockSays) {
  for (const bool listed : {false, true}) {
    CountedLayout layout;
    const std::vector<uint8_t> finished = CountedFile(layout, listed);
    const std::vector<std::string> expected = Reading(finished);
    for (const int64_t dt : {layout.first_last_dt, layout.last_dt}) {
      const uint64_t length = test_support::GetLe(finished, dt + 8, 8);
      const bool last_in_file = static_cast<uint64_t>(dt) + length == finished.size();
      for (const uint64_t written : {uint64_t{24}, 24 + (length - 24) / 2, length}) {
        SCOPED_TRACE(std::string(listed ? "listed" : "linked") + (last_in_file ? ", last" : "") +
                     ", length " + std::to_string(written));
        std::vector<uint8_t> bytes = finished;
        MarkUnfinished(bytes, 0x05);
        PutAt(bytes, dt + 8, written, 8);
        for (const int64_t group :
             {layout.frames, layout.frames_data, layout.words, layout.pressure}) {
          PutAt(bytes, group + kCycleCount, 0, 8);
        }
        mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
        ASSERT_TRUE(reader.ReadEverythingButData());
        EXPECT_EQ(reader.File()->RepairFailure(), "");
        EXPECT_EQ(reader.File()->UnrepairedFlags(), 0U);
        const auto* file = dynamic_cast<const Mdf4File*>(reader.File());
        ASSERT_NE(file, nullptr);
        const auto* repaired = dynamic_cast<const mdf::detail::Dt4Block*>(file->Find(dt));
        ASSERT_NE(repaired, nullptr);
        EXPECT_EQ(repaired->BlockLength(), length);
        EXPECT_EQ(Reading(bytes), expected);
      }
    }
  }
}

// Data that overlap other blocks cannot be walked: a repair over them is not
// made, and says why, for the flags that asked for it. A last DT's length
// repaired ends at the next block, which it then no longer overlaps.
TEST_F(Mdf4FileTest, ARepairOverOverlappingDataIsNotMade) {
  CountedLayout layout;
  const std::vector<uint8_t> finished = CountedFile(layout);
  struct Case {
    const char* name;
    uint16_t flags;
    uint16_t unrepaired;
  };
  const Case cases[] = {
      {"counts", 0x01, 0x01},
      {"counts, VLSD sizes, SR counts", 0x23, 0x23},
      {"no repair over the data", 0x02, 0x02},
      {"the last DT block's length alone", 0x04, 0x00},
      {"the last DT block's length and the counts", 0x05, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = finished;
    MarkUnfinished(bytes, c.flags);
    // The first data group's DT claims every byte to the end of the file.
    PutAt(bytes, layout.first_last_dt + 8, bytes.size() - layout.first_last_dt, 8);
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
    ASSERT_TRUE(reader.ReadEverythingButData());
    EXPECT_EQ(reader.File()->UnrepairedFlags(), c.unrepaired);
    const std::string failure = reader.File()->RepairFailure(0x01);
    EXPECT_EQ(failure.empty(), (c.unrepaired & 0x01) == 0) << failure;
    if (!failure.empty()) {
      EXPECT_EQ(
          failure.rfind("The data overlap other blocks: nothing is repaired: the DT block at ", 0),
          0U)
          << failure;
    }
  }
}

// A variable-length group that counts fewer values than the records of its
// group refer to: the records beyond have no value, and say so, finished or
// marked without a repair of the counts.
TEST_F(Mdf4FileTest, RecordsWhoseValuesAreNotCountedHaveNone) {
  CountedLayout layout;
  const std::vector<uint8_t> finished = CountedFile(layout);
  for (const uint16_t flags : {0, 0x04}) {
    std::vector<uint8_t> bytes = finished;
    if (flags != 0) {
      MarkUnfinished(bytes, flags);
    }
    PutAt(bytes, layout.frames_data + kCycleCount, 2, 8);
    const std::vector<std::string> lines = Reading(bytes);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0],
              "Frames 4: 100.000000/0 0.000000/0 101.000000/0 0.000000/3 102.000000/0 0.000000/0! "
              "103.000000/0 0.000000/0!")
        << flags;
  }
}

// What the repair found, written into the file, is what the writer would
// have written: with the mark taken away, the bytes are those of the file
// finalised, and read so without any repair.
TEST_F(Mdf4FileTest, RepairsWrittenIntoTheFileFinaliseIt) {
  CountedLayout layout;
  const std::vector<uint8_t> finished = CountedFile(layout);
  ASSERT_EQ(
      static_cast<size_t>(layout.last_dt) + test_support::GetLe(finished, layout.last_dt + 8, 8),
      finished.size());

  // A file that holds its counts: nothing to write.
  std::vector<uint8_t> bytes = finished;
  MarkUnfinished(bytes, 0x25);
  MemoryStreamBuf counted(bytes);
  auto file = OpenForReading(counted);
  file->ReadEverythingButData(counted);
  EXPECT_TRUE(file->IsFinalizedDone());
  counted.ResetWriteCount();
  file->WriteRepairs(counted);
  EXPECT_EQ(counted.WriteCount(), 0U);

  // A writer stopped at once: no counts, and a last DT block of its header.
  PutAt(bytes, layout.frames + kCycleCount, 0, 8);
  PutAt(bytes, layout.frames_data + kCycleCount, 0, 8);
  PutAt(bytes, layout.frames_data + kVlsdSize, 0, 8);
  PutAt(bytes, layout.words + kCycleCount, 1, 8);
  PutAt(bytes, layout.pressure + kCycleCount, 0, 8);
  PutAt(bytes, layout.last_dt + 8, 24, 8);
  /// Where each write starts, in order.
  class WriteLog : public MemoryStreamBuf {
   public:
    using MemoryStreamBuf::MemoryStreamBuf;
    std::vector<size_t> positions;

   protected:
    std::streamsize xsputn(const char* src, std::streamsize count) override {
      positions.push_back(Position());
      return MemoryStreamBuf::xsputn(src, count);
    }
  };
  WriteLog buffer(bytes);
  file = OpenForReading(buffer);
  file->ReadEverythingButData(buffer);
  EXPECT_TRUE(file->IsFinalizedDone());
  EXPECT_EQ(file->RepairFailure(), "");
  for (int pass = 0; pass < 2; ++pass) {  // a second time writes the same
    buffer.positions.clear();
    file->WriteRepairs(buffer);
    // The length first; a VLSD group's counters before those of the group
    // that refers to its values.
    const std::vector<size_t> expected_order{
        static_cast<size_t>(layout.last_dt + 8),
        static_cast<size_t>(layout.frames_data + kCycleCount),
        static_cast<size_t>(layout.frames_data + kVlsdSize),
        static_cast<size_t>(layout.frames + kCycleCount),
        static_cast<size_t>(layout.words + kCycleCount),
        static_cast<size_t>(layout.pressure + kCycleCount),
    };
    EXPECT_EQ(buffer.positions, expected_order);
  }

  std::vector<uint8_t> repaired = buffer.Bytes();
  EXPECT_EQ(std::string(repaired.begin(), repaired.begin() + 8), "UnFinMF ");
  std::memcpy(repaired.data(), "MDF     ", 8);
  PutAt(repaired, 60, 0, 2);
  EXPECT_EQ(repaired, finished);
  MemoryStreamBuf reread(repaired);
  file = OpenForReading(reread);
  file->ReadEverythingButData(reread);
  EXPECT_FALSE(file->IsFinalizedDone());
  EXPECT_EQ(Reading(repaired), Reading(finished));
}

// The compressed writer lists plain and deflated blocks pass by pass, under a
// header list: a file marked unfinished is read with the records of every
// block, whatever it counts.
TEST_F(Mdf4FileTest, EveryBlockOfACompressedListIsCounted) {
  /// Runs the save passes itself.
  class PassWriter : public mdf::detail::Mdf4Writer {
   public:
    void Pass() {
      FlushStaged();
      std::unique_lock lock(locker_);
      WriteCompressedQueue(lock, true);
    }
  };
  auto buffer = std::make_shared<MemoryStreamBuf>();
  PassWriter writer;
  ASSERT_TRUE(writer.Init(buffer));
  writer.Compression(true);
  mdf::IDataGroup* dg = writer.CreateDataGroup();
  mdf::IChannelGroup* fast = dg->CreateChannelGroup("Fast");
  mdf::IChannelGroup* slow = dg->CreateChannelGroup("Slow");
  mdf::IChannel* fast_value = AddValue(*fast, "Value", mdf::ChannelDataType::UnsignedIntegerLe, 32);
  mdf::IChannel* slow_value = AddValue(*slow, "Value", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kInstant);
  uint32_t next = 0;
  const auto save = [&](uint32_t count) {
    for (uint32_t k = 0; k < count; ++k, ++next) {
      fast_value->SetChannelValue(next);
      writer.SaveSample(*fast, kInstant + next);
      if (next % 3 == 0) {
        slow_value->SetChannelValue(next % 200);
        writer.SaveSample(*slow, kInstant + next);
      }
    }
  };
  save(4);  // a tail small enough to stay plain
  writer.Pass();
  save(40);
  writer.Pass();
  save(40);
  writer.StopMeasurement(std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(writer.FinalizeMeasurement());

  const std::vector<uint8_t> finished = buffer->Bytes();
  const auto blocks = test_support::WalkBlocks(finished);
  std::map<std::string, std::vector<int64_t>> by_id;
  for (const auto& [position, id] : blocks) {
    by_id[id].push_back(static_cast<int64_t>(position));
  }
  EXPECT_EQ(by_id["##HL"].size(), 1U);
  EXPECT_EQ(by_id["##DL"].size(), 3U);
  EXPECT_EQ(by_id["##DT"].size(), 1U);
  EXPECT_EQ(by_id["##DZ"].size(), 2U);
  ASSERT_EQ(by_id["##CG"].size(), 2U);
  const std::vector<std::string> expected = Reading(finished);
  ASSERT_EQ(expected.size(), 2U);
  EXPECT_EQ(expected[0].substr(0, 8), "Fast 84:");
  EXPECT_EQ(expected[1].substr(0, 8), "Slow 28:");

  for (const uint64_t stored : {0, 1, 84}) {
    SCOPED_TRACE(stored);
    std::vector<uint8_t> bytes = finished;
    MarkUnfinished(bytes, 0x01);
    for (const int64_t group : by_id["##CG"]) {
      PutAt(bytes, group + kCycleCount, stored, 8);
    }
    EXPECT_EQ(Reading(bytes), expected);
  }
}
