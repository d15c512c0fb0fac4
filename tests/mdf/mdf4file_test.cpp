#include "mdf4file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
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
  };
  const std::string file_name = " File: run7";
  const Case cases[] = {
      {0x10, "FinalizeFile: Finalizing DL block is not supported." + file_name},
      {0x08, "FinalizeFile: Finalizing RD block is not supported." + file_name},
      // The DT step succeeds (nothing to do), the SR step fails all the same.
      {0x06, "FinalizeFile: Finalizing SR block is not supported." + file_name},
      {0x00,
       "FinalizeFile: The files standard flags are OK. Cannot finalize the file." + file_name},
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
    EXPECT_FALSE(file->IsFinalizedDone()) << c.flags;
    EXPECT_TRUE(Logged(c.line)) << c.flags;
    EXPECT_FALSE(Logged("FinalizeFile: Fail to finalize last DT block." + file_name));
    // The identification block keeps its marks.
    uint16_t standard = 0;
    uint16_t custom = 0;
    EXPECT_FALSE(file->IsFinalized(standard, custom));
    EXPECT_EQ(standard, c.flags);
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
  const auto* read_dg = dynamic_cast<mdf::detail::Dg4Block*>(file->Header()->LastDataGroup());
  ASSERT_NE(read_dg, nullptr);
  ASSERT_EQ(read_dg->Cg4().size(), 1U);
  EXPECT_EQ(read_dg->Cg4()[0]->NofSamples(), 4U);
  EXPECT_EQ(read_dg->DataSize(), 16U);
  // Repaired in memory only: the file keeps its marks.
  EXPECT_EQ(std::string(buffer.Bytes().begin(), buffer.Bytes().begin() + 8), "UnFinMF ");
}
