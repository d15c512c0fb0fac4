// A writer opened on an existing file writes the changes made to the blocks
// that stand in it, in both versions: a changed name, source, conversion,
// unit, comment or text is a new block of its own texts, linked in place of
// the original once everything new is in the file; every other owner still
// links the original. A change a block in the file cannot take is refused
// before anything is written, and a write that fails part-way leaves the
// file's bytes as they were.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filebytes.h"
#include "listedfile.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfreader.h"
#include "mdf/mdfwriter.h"
#include "mdferrorlog.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"
#include "ownerviews.h"
#include "sharedblockfile.h"
#include "sharedblockfile3.h"

namespace {

using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::IHeader;
using test_support::OwnerView;
using test_support::SharedConversionKind;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) /
          ("writtenchange_" + std::to_string(getpid()) + "_" + name))
      .string();
}

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

/// A file whose three channels and channel group share their blocks: MDF 4
/// with a conversion (linked inverse, comment, unit and name) and a source;
/// MDF 3 with a range-table conversion and a long name.
std::vector<uint8_t> SharedFile(int version, SharedConversionKind kind) {
  if (version == 3) {
    return test_support::SharedBlockFile3(3, true, false).bytes;
  }
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 3;
  shape.nof_entries = 4;
  shape.conversion = kind;
  shape.inverse = true;
  shape.group_source = true;
  return test_support::SharedBlockFile(shape);
}

std::unique_ptr<mdf::MdfWriter> WriterOf(int version) {
  return mdf::MdfFactory::CreateMdfWriter(version == 3 ? mdf::MdfWriterType::Mdf3
                                                       : mdf::MdfWriterType::Mdf4);
}

IChannelGroup& FirstGroup(const IHeader& header) {
  return *header.DataGroups().at(0)->ChannelGroups().at(0);
}

/// A measurement of one sample in a new data group.
void AddDataGroup(mdf::MdfWriter& writer, IChannelGroup*& group) {
  group = writer.CreateDataGroup()->CreateChannelGroup("New");
  IChannel* channel = group->CreateChannel("Added");
  channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
  channel->BitCount(16);
}

/// Runs a whole measurement; with a group, one sample of it. initialised is
/// called after InitMeasurement.
std::pair<bool, bool> Measure(mdf::MdfWriter& writer, IChannelGroup* group,
                              const std::function<void()>& initialised_call = {}) {
  const bool initialised = writer.InitMeasurement();
  if (initialised_call) {
    initialised_call();
  }
  writer.StartMeasurement(kStart);
  if (group != nullptr) {
    group->Channels().at(0)->SetChannelValue(uint16_t{7});
    writer.SaveSample(*group, kStart + kMs);
  }
  writer.StopMeasurement(kStart + 2 * kMs);
  return {initialised, writer.FinalizeMeasurement()};
}

/// The engineering values of every channel of the first data group.
std::vector<std::vector<std::string>> FirstGroupValues(mdf::MdfReader& reader) {
  return test_support::EngineeringValues(reader, *reader.Header()->DataGroups().at(0));
}

struct EditCase {
  const char* name;
  int version;
  /// The edit, through the header, the first group or its first channel.
  std::function<void(IHeader&, IChannelGroup&, IChannel&)> edit;
  /// What the file read back answers for the edited owner.
  std::function<void(const IHeader&, const IChannelGroup&, const IChannel&)> check;
  /// The owner edited: the first channel, else the group (or only the header).
  bool channel = true;
  SharedConversionKind kind = SharedConversionKind::Linear;
};

TEST(WrittenChange, EveryEditPathIsWrittenWithItsOwnTextsAndNoOtherOwnerChanges) {
  const std::vector<EditCase> cases = {
      {"group source name, path, type and bus", 4,
       [](IHeader&, IChannelGroup& g, IChannel&) {
         mdf::ISourceInformation* source = g.CreateSourceInformation();
         source->Name("Gateway");
         source->Path("Bus 2");
         source->Type(mdf::SourceType::Tool);
         source->Bus(mdf::BusType::Lin);
       },
       [](const IHeader&, const IChannelGroup& g, const IChannel&) {
         const mdf::ISourceInformation* source = g.SourceInformation();
         ASSERT_NE(source, nullptr);
         EXPECT_EQ(source->Name(), "Gateway");
         EXPECT_EQ(source->Path(), "Bus 2");
         EXPECT_EQ(source->Type(), mdf::SourceType::Tool);
         EXPECT_EQ(source->Bus(), mdf::BusType::Lin);
       },
       false},
      {"group source comment only", 4,
       [](IHeader&, IChannelGroup& g, IChannel&) {
         g.CreateSourceInformation()->Description("Moved");
       },
       [](const IHeader&, const IChannelGroup& g, const IChannel&) {
         EXPECT_EQ(g.SourceInformation()->Description(), "Moved");
         EXPECT_EQ(g.SourceInformation()->Name(), "ECU");
       },
       false},
      {"channel source name and path", 4,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         c.CreateSourceInformation()->Name("Sensor");
         c.CreateSourceInformation()->Path("");
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.SourceInformation()->Name(), "Sensor");
         EXPECT_EQ(c.SourceInformation()->Path(), "");
       }},
      {"conversion name, unit and comment", 4,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         mdf::IChannelConversion* conversion = c.CreateChannelConversion();
         conversion->Name("Own conversion");
         conversion->Unit("mph");
         conversion->Description("Own comment");
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Name(), "Own conversion");
         EXPECT_EQ(c.ChannelConversion()->Unit(), "mph");
         EXPECT_EQ(c.ChannelConversion()->Description(), "Own comment");
       }},
      {"conversion factor", 4,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         c.CreateChannelConversion()->Parameter(1, 7.0);
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Parameter(1), 7.0);
         EXPECT_EQ(c.ChannelConversion()->Name(), "Shared conversion");
       }},
      {"conversion text", 4,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         c.CreateChannelConversion()->Reference(2, "Changed");
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Reference(2), "Changed");
         EXPECT_EQ(c.ChannelConversion()->Reference(1), "Text 1");
       },
       true, SharedConversionKind::ValueToText},
      {"inverse unit and comment", 4,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         mdf::IChannelConversion* inverse = c.CreateChannelConversion()->Inverse();
         inverse->Unit("1/min");
         inverse->Description("Own inverse");
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Inverse()->Unit(), "1/min");
         EXPECT_EQ(c.ChannelConversion()->Inverse()->Description(), "Own inverse");
         EXPECT_EQ(c.ChannelConversion()->Inverse()->Name(), "Inverse");
       }},
      {"channel name, unit and comment", 4,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         c.Name("Renamed");
         c.Unit("mph");
         c.Description("Own comment");
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.Name(), "Renamed");
         EXPECT_EQ(c.Unit(), "mph");
         EXPECT_EQ(c.Description(), "Own comment");
       }},
      {"channel unit taken away", 4, [](IHeader&, IChannelGroup&, IChannel& c) { c.Unit(""); },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.Unit(), "km/h");  // the conversion's
       }},
      {"group name and comment, header comment", 4,
       [](IHeader& h, IChannelGroup& g, IChannel&) {
         g.Name("Renamed group");
         g.Description("Group comment");
         h.Description("File comment");
       },
       [](const IHeader& h, const IChannelGroup& g, const IChannel&) {
         EXPECT_EQ(g.Name(), "Renamed group");
         EXPECT_EQ(g.Description(), "Group comment");
         EXPECT_EQ(h.Description(), "File comment");
       },
       false},
      {"unit through the channel", 3, [](IHeader&, IChannelGroup&, IChannel& c) { c.Unit("mph"); },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.Unit(), "mph");
         EXPECT_EQ(c.ChannelConversion()->TextRangeConversions().at(1).text.Text(), "Range 0");
       }},
      {"conversion type and factor", 3,
       [](IHeader&, IChannelGroup&, IChannel& c) {
         mdf::IChannelConversion* conversion = c.CreateChannelConversion();
         conversion->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
         conversion->Parameter(0, 1.0);
         conversion->Parameter(1, 2.0);
       },
       [](const IHeader&, const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Type(),
                   static_cast<uint8_t>(mdf::ConversionType::Linear));
         EXPECT_EQ(c.ChannelConversion()->Parameter(1), 2.0);
       }},
      {"group comment, header comment", 3,
       [](IHeader& h, IChannelGroup& g, IChannel&) {
         g.Description("Group comment");
         h.Description("File comment");
       },
       [](const IHeader& h, const IChannelGroup& g, const IChannel&) {
         EXPECT_EQ(g.Description(), "Group comment");
         EXPECT_EQ(h.Description(), "File comment");
       },
       false},
  };
  const std::string path = TempPath("edit.mf");
  for (const auto& c : cases) {
    for (const bool new_data_group : {false, true}) {
      SCOPED_TRACE(std::string("MDF ") + std::to_string(c.version) + ": " + c.name +
                   (new_data_group ? ", with a new data group" : ", no new data group"));
      const std::vector<uint8_t> original = SharedFile(c.version, c.kind);
      WriteFileBytes(path, original);
      std::vector<OwnerView> content;
      std::vector<std::vector<std::string>> values;
      {
        mdf::MdfReader reference(path);
        ASSERT_TRUE(reference.ReadEverythingButData());
        content = test_support::GroupViews(FirstGroup(*reference.Header()));
        values = FirstGroupValues(reference);
      }
      {
        test_support::MdfErrorLog log;
        auto writer = WriterOf(c.version);
        ASSERT_TRUE(writer->Init(path));
        IChannelGroup& group = FirstGroup(*writer->Header());
        c.edit(*writer->Header(), group, *group.Channels().at(0));
        IChannelGroup* added = nullptr;
        if (new_data_group) {
          AddDataGroup(*writer, added);
        }
        EXPECT_EQ(Measure(*writer, added), std::make_pair(true, true));
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
      }

      const std::vector<uint8_t> written = ReadFileBytes(path);
      ASSERT_GE(written.size(), original.size());
      mdf::MdfReader reader(path);
      ASSERT_TRUE(reader.ReadEverythingButData());
      const IChannelGroup& group = FirstGroup(*reader.Header());
      c.check(*reader.Header(), group, *group.Channels().at(0));
      const std::vector<OwnerView> now = test_support::GroupViews(group);
      ASSERT_EQ(now.size(), content.size());
      for (size_t owner = c.channel ? 1 : 0; owner + 1 < now.size(); ++owner) {
        EXPECT_EQ(now[owner], content[owner]) << "channel " << owner;
      }
      if (c.channel) {
        EXPECT_EQ(now.back(), content.back()) << "the group";
      }
      const auto now_values = FirstGroupValues(reader);
      ASSERT_EQ(now_values.size(), values.size());
      for (size_t owner = 1; owner < values.size(); ++owner) {
        EXPECT_EQ(now_values[owner], values[owner]) << "values of channel " << owner;
      }
      ASSERT_EQ(reader.Header()->DataGroups().size(), new_data_group ? 2U : 1U);
    }
  }
  std::filesystem::remove(path);
}

/// Limits the size of the files the process writes, as a full disk does,
/// while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

struct FailedCase {
  const char* name;
  int version;
  /// A change the file cannot take, or what makes the write fail once it
  /// has appended blocks; made besides changes that could be written and a
  /// new data group.
  std::function<void(mdf::MdfWriter&, IChannelGroup& group, IChannelGroup& added)> edit;
  const char* reason;
  /// Refused before anything is written, rather than failed part-way.
  bool refused = true;
  bool full_disk = false;
};

TEST(WrittenChange, ARefusedChangeOrAFailedWriteLeavesTheFileAsItWas) {
  const std::vector<FailedCase> cases = {
      {"channel bit count", 4,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.Channels().at(0)->BitCount(32); },
       "bit count, offsets"},
      {"channel added to a group in the file", 4,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.CreateChannel("Late"); },
       "a channel was added"},
      {"channel group added to a data group in the file", 4,
       [](mdf::MdfWriter& w, IChannelGroup&, IChannelGroup&) {
         w.Header()->DataGroups().at(0)->CreateChannelGroup("Late");
       },
       "a channel group was added"},
      {"channel description, a field of the block", 3,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) {
         g.Channels().at(0)->Description("changed");
       },
       "short name, description"},
      {"channel added to a group in the file", 3,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.CreateChannel("Late"); },
       "a channel was added"},
      // Readers take the count for the records in the file: fewer drop
      // records, more read what follows them as records.
      {"group's number of records lowered", 4,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.NofSamples(1); },
       "its number of records or data size changed"},
      {"group's number of records raised", 4,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.NofSamples(60); },
       "its number of records or data size changed"},
      {"group's number of records lowered", 3,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.NofSamples(1); },
       "its number of records changed"},
      {"group's number of records raised", 3,
       [](mdf::MdfWriter&, IChannelGroup& g, IChannelGroup&) { g.NofSamples(60); },
       "its number of records changed"},

      {"attachment whose file is missing", 4,
       [](mdf::MdfWriter& w, IChannelGroup&, IChannelGroup&) {
         w.Header()->CreateAttachment()->FileName(TempPath("missing.bin"));
       },
       "No such file or directory"},
      {"full disk", 4, [](mdf::MdfWriter&, IChannelGroup&, IChannelGroup&) {},
       "Failed to write the MDF4 file", false, true},
      {"conversion table beyond a block", 3,
       [](mdf::MdfWriter& w, IChannelGroup&, IChannelGroup& added) {
         IChannel* channel = added.CreateChannel("Coded");
         channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
         channel->BitCount(16);
         mdf::IChannelConversion* table = w.CreateChannelConversion(channel);
         table->Type(static_cast<uint8_t>(mdf::ConversionType::ValueToValue));
         for (uint16_t i = 0; i < 9000; ++i) {  // 8 bytes each
           table->Parameter(i, 1.0);
         }
       },
       "does not fit", false},
  };
  const std::string path = TempPath("failed.mf");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("MDF ") + std::to_string(c.version) + ": " + c.name);
    const std::vector<uint8_t> original = SharedFile(c.version, SharedConversionKind::Linear);
    WriteFileBytes(path, original);
    test_support::MdfErrorLog log;
    {
      auto writer = WriterOf(c.version);
      ASSERT_TRUE(writer->Init(path));
      IChannelGroup& group = FirstGroup(*writer->Header());
      group.Description("Group comment");
      group.Channels().at(0)->CreateChannelConversion()->Unit("mph");
      IChannelGroup* added = nullptr;
      AddDataGroup(*writer, added);
      c.edit(*writer, group, *added);
      std::pair<bool, bool> results;
      {
        std::unique_ptr<FileSizeLimit> limit;
        if (c.full_disk) {
          limit = std::make_unique<FileSizeLimit>(original.size() + 64);
        }
        results = Measure(*writer, added);
      }
      EXPECT_EQ(results, std::make_pair(false, false));
    }
    EXPECT_TRUE(log.Mentions(c.reason)) << (log.lines.empty() ? "" : log.lines.front());
    EXPECT_TRUE(log.Mentions(c.refused ? "cannot take the change: "
                                       : "An earlier write of the file failed"));
    if (c.refused) {
      // The line names the block and where it stands.
      for (const std::string& line : log.lines) {
        if (line.find(c.reason) != std::string::npos) {
          EXPECT_NE(line.find(" block"), std::string::npos) << line;
          EXPECT_NE(line.find(" at 0x"), std::string::npos) << line;
        }
      }
    }
    EXPECT_EQ(ReadFileBytes(path), original);
  }
  std::filesystem::remove(path);
}

TEST(WrittenChange, ADiskThatFillsLeavesOnlyRecordsWithTheirTextsCounted) {
  // The texts of an added data group wait in memory for FinalizeMeasurement;
  // a disk that fills on the way must not leave records counted whose texts
  // the file lacks, and the file must keep what it held.
  const std::vector<uint8_t> original = SharedFile(4, SharedConversionKind::Linear);
  const std::vector<std::string> texts = {"first", "second text", "third"};
  const std::string path = TempPath("texts_full.mf4");
  const auto measure = [&](uint64_t limit_bytes) {
    WriteFileBytes(path, original);
    auto writer = WriterOf(4);
    EXPECT_TRUE(writer->Init(path));
    IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("Texts");
    IChannel* text = group->CreateChannel("Text");
    text->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
    text->DataType(static_cast<uint8_t>(mdf::ChannelDataType::StringUtf8));
    text->BitCount(64);
    std::unique_ptr<FileSizeLimit> limit;
    if (limit_bytes > 0) {
      limit = std::make_unique<FileSizeLimit>(limit_bytes);
    }
    writer->InitMeasurement();
    writer->StartMeasurement(kStart);
    for (size_t k = 0; k < texts.size(); ++k) {
      text->SetTextValue(texts[k], true);
      writer->SaveSample(*group, kStart + k * kMs);
    }
    writer->StopMeasurement(kStart + 10 * kMs);
    return writer->FinalizeMeasurement();
  };
  ASSERT_TRUE(measure(0));
  const uint64_t full = ReadFileBytes(path).size();
  ASSERT_GT(full, original.size());
  for (uint64_t size = original.size(); size < full; size += 8) {
    SCOPED_TRACE(testing::Message() << "room for " << size << " of " << full << " bytes");
    test_support::MdfErrorLog log;
    EXPECT_FALSE(measure(size));
    const test_support::ReadFile read = test_support::ReadBack(path);
    ASSERT_GE(read.data_groups.size(), 1U);
    EXPECT_EQ(read.data_groups[0].groups.at(0).nof_samples, 4U);
    if (read.data_groups.size() < 2) {
      continue;
    }
    const test_support::ReadChannelGroup& group = read.data_groups[1].groups.at(0);
    ASSERT_EQ(group.samples.size(), group.nof_samples);
    for (size_t k = 0; k < group.samples.size(); ++k) {
      EXPECT_TRUE(group.Value(k, "Text").valid) << k;
      EXPECT_EQ(group.Value(k, "Text").text, texts.at(k));
    }
  }
  std::filesystem::remove(path);
}

TEST(WrittenChange, ACountRepairedAsTheFileIsReadIsNoChange) {
  // An unfinished file's count is taken from its records as it is read: the
  // count the records bear out, not one a caller set.
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 2;
  shape.nof_entries = 4;
  shape.nof_records = 3;
  shape.unfinalized = true;
  const std::string path = TempPath("repaired.mf4");
  WriteFileBytes(path, test_support::SharedBlockFile(shape));
  test_support::MdfErrorLog log;
  {
    auto writer = WriterOf(4);
    ASSERT_TRUE(writer->Init(path));
    ASSERT_EQ(FirstGroup(*writer->Header()).NofSamples(), 3U);
    IChannelGroup* added = nullptr;
    AddDataGroup(*writer, added);
    EXPECT_EQ(Measure(*writer, added), std::make_pair(true, true));
  }
  EXPECT_FALSE(log.Mentions("cannot take the change"))
      << (log.lines.empty() ? "" : log.lines.front());
  std::filesystem::remove(path);
}

/// Marks a file's bytes as being written, with the flags.
void MarkBeingWritten(std::vector<uint8_t>& bytes, uint8_t standard_flags, uint8_t custom_flags) {
  const std::string mark = "UnFinMF ";
  std::copy(mark.begin(), mark.end(), bytes.begin());
  bytes[60] = standard_flags;
  bytes[62] = custom_flags;
}

/// A measurement of a new data group appended to the file by a writer of its own; measuring
/// takes the file's bytes as InitMeasurement left them.
std::pair<bool, bool> AppendMeasurement(const std::string& path,
                                        std::vector<uint8_t>* measuring = nullptr) {
  auto writer = WriterOf(4);
  EXPECT_TRUE(writer->Init(path));
  IChannelGroup* added = nullptr;
  AddDataGroup(*writer, added);
  return Measure(*writer, added, [&] {
    if (measuring != nullptr) {
      *measuring = ReadFileBytes(path);
    }
  });
}

// A file marked as being written (by a kill, or by a writer of another tool) is taken over: what
// reading it repaired is written in with the measurement's configuration and the writer's own
// flags, which ask for no repair over what it writes, and the file is finished at the end, its
// counts those of its records. Flags that ask for repairs the library does not make refuse
// the measurement, and the file keeps its bytes.
TEST(WrittenChange, AFileMarkedAsBeingWrittenIsTakenOverOrRefused) {
  struct Case {
    const char* name;
    uint8_t standard_flags;
    uint8_t custom_flags;
    bool counts_written;  ///< the file's counts and data length are already true
    const char* refusal;  ///< null: taken over
  };
  const Case cases[] = {
      {"counts and the data block's length to repair", 0x05, 0, false, nullptr},
      {"counts already true", 0x21, 0, true, nullptr},
      // No data list: no last DL block to update.
      {"the last data list's length, without a list", 0x11, 0, true, nullptr},
      {"sample reductions' counts", 0x03, 0, false, "Finalizing SR block is not supported"},
      {"another tool's flags", 0x01, 0x04, true, "Custom flags 0x4"},
  };
  constexpr uint32_t kRecords = 3;
  const std::string path = TempPath("marked.mf4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SharedBlockFileShape shape;
    shape.nof_channels = 2;
    shape.nof_entries = 4;
    shape.nof_records = kRecords;
    shape.unfinalized = !c.counts_written;
    std::vector<uint8_t> original = test_support::SharedBlockFile(shape);
    MarkBeingWritten(original, c.standard_flags, c.custom_flags);
    WriteFileBytes(path, original);
    test_support::MdfErrorLog log;
    std::vector<uint8_t> measuring;
    EXPECT_EQ(AppendMeasurement(path, &measuring),
              std::make_pair(c.refusal == nullptr, c.refusal == nullptr));
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(log.Mentions(c.refusal)) << (log.lines.empty() ? "" : log.lines.front());
      EXPECT_TRUE(log.Mentions("asks for a repair that is not made"));
      EXPECT_EQ(bytes, original) << "the standing file changed";
      continue;
    }
    // While it measures, the file is this writer's: its flags, and the repairs in.
    ASSERT_GE(measuring.size(), 64U);
    EXPECT_EQ(std::string(measuring.begin(), measuring.begin() + 8), "UnFinMF ");
    EXPECT_EQ(test_support::GetLe(measuring, 60, 4), 0x01U);  // UpdateCgCount
    MarkBeingWritten(measuring, 0, 0);
    const std::string finished = "MDF     ";
    std::copy(finished.begin(), finished.end(), measuring.begin());
    EXPECT_EQ(test_support::ReadBack(measuring).data_groups.at(0).groups.at(0).nof_samples,
              kRecords);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MDF     ");
    EXPECT_EQ(test_support::GetLe(bytes, 60, 4), 0U);
    const test_support::ReadFile read = test_support::ReadBack(bytes);
    ASSERT_EQ(read.data_groups.size(), 2U);
    EXPECT_EQ(read.data_groups[0].groups.at(0).nof_samples, kRecords);
    EXPECT_EQ(read.data_groups[1].groups.at(0).nof_samples, 1U);
    EXPECT_EQ(read.data_groups[1].groups.at(0).Value(0, "Added").number, 7.0);
  }
  std::filesystem::remove(path);
}

/// Takes over a listed file marked 0x05, its last DT's length never written, and checks what
/// the take-over writes and finishes.
void TakeOverListedFile(bool header_in_records) {
  test_support::ListedFileLayout layout;
  std::vector<uint8_t> original = test_support::ListedFile(
      {.blocks = 3, .records_per_block = 10, .unfinished_flags = 0x05, .last_header_only = true},
      &layout);
  if (header_in_records) {
    // The 5th to 7th records of the last block: a text block of 32 bytes without links.
    const std::vector<uint8_t> text{'#', '#', 'T', 'X', 0, 0, 0, 0, 32, 0, 0, 0,
                                    0,   0,   0,   0,   0, 0, 0, 0, 0,  0, 0, 0};
    std::copy(text.begin(), text.end(),
              original.begin() + static_cast<std::ptrdiff_t>(layout.blocks.back() + 24 + 32));
  }
  const std::string path = TempPath("listed.mf4");
  WriteFileBytes(path, original);
  std::vector<uint8_t> measuring;
  EXPECT_EQ(AppendMeasurement(path, &measuring), std::make_pair(true, true));
  const int64_t last = layout.blocks.back();
  // While it measures: this writer's flags, and the length in.
  ASSERT_GE(measuring.size(), static_cast<size_t>(last) + 16);
  EXPECT_EQ(test_support::GetLe(measuring, 60, 2), 0x01U);
  EXPECT_EQ(test_support::GetLe(measuring, static_cast<size_t>(last) + 8, 8), 24U + 80U);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MDF     ");
  EXPECT_EQ(test_support::GetLe(bytes, static_cast<size_t>(last) + 8, 8), 24U + 80U);
  EXPECT_EQ(test_support::GetLe(bytes, static_cast<size_t>(layout.channel_group) + 80, 8), 30U);
  const test_support::ReadFile read = test_support::ReadBack(bytes);
  ASSERT_EQ(read.data_groups.size(), 2U);
  EXPECT_EQ(read.data_groups[0].groups.at(0).nof_samples, 30U);
  EXPECT_EQ(read.data_groups[0].groups.at(0).Value(29, "Value").number, 29.0);
  std::filesystem::remove(path);
}

// The take-over writes every length its repair found, that of a DT block in a data list too:
// while it measures and once it is finished, the file holds each record of the file it took
// over, with a mark that asks for no repair of lengths, or none. Records that look like the
// header of a block are records all the same.
TEST(WrittenChange, ATakenOverFileHoldsTheRepairedLengthOfItsListedBlock) {
  for (const bool header_in_records : {false, true}) {
    SCOPED_TRACE(header_in_records ? "records that look like a header" : "records");
    TakeOverListedFile(header_in_records);
  }
}

// A take-over marks the file with a flag that asks readers to count every group's records,
// which a kill or a failed last commit leaves there: where counts that stand (the file
// finished, or marked with flag 0x04 alone or with no flags) take fewer bytes than the last DT
// block holds, that block's length becomes what they take, before the mark. While it measures
// and once it is finished, the group counts what it counted; a block that holds exactly its
// counted records keeps its length, and the file every byte but the link to the new group.
TEST(WrittenChange, ATakeOverEndsTheRecordsAtCountsThatStand) {
  struct Case {
    const char* name;
    uint64_t count;
    int flags;        ///< -1: finished
    uint64_t length;  ///< of the last DT block, from the take-over on
  };
  const Case cases[] = {
      {"records behind the counts, finished", 26, -1, 24 + 6 * 8},
      {"records behind the counts, marked 0x04", 26, 0x04, 24 + 6 * 8},
      {"records behind the counts, marked with no flags", 26, 0, 24 + 6 * 8},
      {"the counts take every record", 30, -1, 24 + 10 * 8},
  };
  const std::string path = TempPath("standing.mf4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ListedFileLayout layout;
    std::vector<uint8_t> original = test_support::ListedFile({.blocks = 3}, &layout);
    const auto count = static_cast<size_t>(layout.channel_group) + 24 + 6 * 8 + 8;
    for (size_t index = 0; index < 8; ++index) {
      original[count + index] = static_cast<uint8_t>(c.count >> (8 * index));
    }
    if (c.flags >= 0) {
      MarkBeingWritten(original, static_cast<uint8_t>(c.flags), 0);
    }
    WriteFileBytes(path, original);
    std::vector<uint8_t> measuring;
    EXPECT_EQ(AppendMeasurement(path, &measuring), std::make_pair(true, true));
    const auto last = static_cast<size_t>(layout.blocks.back());
    ASSERT_GE(measuring.size(), original.size());
    EXPECT_EQ(test_support::GetLe(measuring, 60, 2), 0x01U);
    EXPECT_EQ(test_support::GetLe(measuring, last + 8, 8), c.length);
    EXPECT_EQ(test_support::ReadBack(measuring).data_groups.at(0).groups.at(0).nof_samples,
              c.count);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MDF     ");
    EXPECT_EQ(test_support::GetLe(bytes, last + 8, 8), c.length);
    const test_support::ReadFile read = test_support::ReadBack(bytes);
    ASSERT_EQ(read.data_groups.size(), 2U);
    EXPECT_EQ(read.data_groups[0].groups.at(0).nof_samples, c.count);
    EXPECT_EQ(read.data_groups[0].groups.at(0).Value(c.count - 1, "Value").number,
              static_cast<double>(c.count - 1));
    if (c.count == 30) {
      std::vector<uint8_t> kept(bytes.begin(),
                                bytes.begin() + static_cast<std::ptrdiff_t>(original.size()));
      std::copy_n(original.begin() + layout.data_group + 24, 8,
                  kept.begin() + layout.data_group + 24);  // the link to the new group
      EXPECT_EQ(kept, original) << "a file whose counts take every record changed";
    }
  }
  std::filesystem::remove(path);
}

// A file whose data groups the library cannot read, as a header that counts no links, is
// refused before anything is written, with the block named: taken over, its own data would be
// lost under the new group.
TEST(WrittenChange, AFileWhoseHeaderHoldsNoLinksIsRefusedBeforeAnythingIsWritten) {
  const std::string path = TempPath("nolinks.mf4");
  for (const uint16_t flags : {0, 0x05}) {
    SCOPED_TRACE(flags);
    std::vector<uint8_t> original = test_support::ListedFile(
        {.blocks = 2, .unfinished_flags = flags, .last_header_only = flags != 0});
    std::fill_n(original.begin() + 64 + 16, 8, uint8_t{0});
    WriteFileBytes(path, original);
    test_support::MdfErrorLog log;
    EXPECT_EQ(AppendMeasurement(path), std::make_pair(false, false));
    EXPECT_TRUE(log.Mentions("the HD block at 0x40 holds 0 links where its kind has 6"))
        << (log.lines.empty() ? "" : log.lines.front());
    EXPECT_EQ(ReadFileBytes(path), original) << "the standing file changed";
  }
  std::filesystem::remove(path);
}

// A marked file whose data cannot be counted (a compressed block that does not inflate) is not
// finished by a writer, whatever flags it carries: its counts would pass for true.
TEST(WrittenChange, AMarkedFileWhoseRecordsCannotBeCountedIsRefused) {
  const std::string path = TempPath("damaged.mf4");
  std::filesystem::remove(path);
  {
    auto writer = WriterOf(4);
    writer->Compression(true);
    ASSERT_TRUE(writer->Init(path));
    IChannelGroup* group = nullptr;
    AddDataGroup(*writer, group);
    ASSERT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    for (uint16_t sample = 0; sample < 2000; ++sample) {
      group->Channels().at(0)->SetChannelValue(sample);
      writer->SaveSample(*group, kStart + sample * kMs);
    }
    writer->StopMeasurement(kStart + 3000 * kMs);
    ASSERT_TRUE(writer->FinalizeMeasurement());
  }
  std::vector<uint8_t> original = ReadFileBytes(path);
  MarkBeingWritten(original, 0x01, 0);  // UpdateCgCount, the flags the writer sets itself
  const std::string dz = "##DZ";
  const auto block = std::search(original.begin(), original.end(), dz.begin(), dz.end());
  ASSERT_NE(block, original.end());
  const auto data = static_cast<size_t>(block - original.begin()) + 48;
  ASSERT_LT(data + 16, original.size());
  for (size_t index = data + 2; index < data + 16; ++index) {
    original[index] = 0xFF;
  }
  WriteFileBytes(path, original);
  test_support::MdfErrorLog log;
  EXPECT_EQ(AppendMeasurement(path), std::make_pair(false, false));
  EXPECT_TRUE(log.Mentions("Failed to update number of samples"))
      << (log.lines.empty() ? "" : log.lines.front());
  EXPECT_EQ(ReadFileBytes(path), original) << "the standing file changed";
  std::filesystem::remove(path);
}

TEST(WrittenChange, AChannelArrayInTheFileKeepsTheLayoutOfItsValues) {
  const std::string path = TempPath("array.mf4");
  std::filesystem::remove(path);
  {
    auto writer = WriterOf(4);
    ASSERT_TRUE(writer->Init(path));
    IChannelGroup* group = nullptr;
    AddDataGroup(*writer, group);
    group->Channels().at(0)->CreateChannelArray()->Shape({2, 3});
    ASSERT_EQ(Measure(*writer, group), std::make_pair(true, true));
  }
  const std::vector<uint8_t> original = ReadFileBytes(path);
  test_support::MdfErrorLog log;
  {
    auto writer = WriterOf(4);
    ASSERT_TRUE(writer->Init(path));
    IChannel& channel = *FirstGroup(*writer->Header()).Channels().at(0);
    ASSERT_NE(channel.ChannelArray(), nullptr);
    channel.ChannelArray()->Shape({3, 2});
    IChannelGroup* added = nullptr;
    AddDataGroup(*writer, added);
    EXPECT_EQ(Measure(*writer, added), std::make_pair(false, false));
  }
  EXPECT_TRUE(log.Mentions("The CA block at 0x")) << (log.lines.empty() ? "" : log.lines.front());
  EXPECT_TRUE(log.Mentions("cannot take the change: its type, storage, flags, bases or shape"));
  EXPECT_EQ(ReadFileBytes(path), original);
  std::filesystem::remove(path);
}

/// A file of the writer's with a file history entry, an attachment, an event
/// and a hierarchy of two levels besides its data group.
void WriteFileWithHeaderBlocks(const std::string& path, const std::string& attached) {
  auto writer = WriterOf(4);
  ASSERT_TRUE(writer->Init(path));
  IHeader& header = *writer->Header();
  header.CreateFileHistory()->CreateMetaData()->StringProperty("TX", "recorded");
  mdf::IAttachment* attachment = header.CreateAttachment();
  attachment->FileName(attached);
  attachment->FileType("text/plain");
  mdf::IEvent* event = header.CreateEvent();
  event->Name("Start");
  event->GroupName("Markers");
  mdf::IChannelHierarchy* top = header.CreateChannelHierarchy();
  top->Name("Engine");
  top->CreateChannelHierarchy()->Name("Valves");
  IChannelGroup* group = nullptr;
  AddDataGroup(*writer, group);
  ASSERT_EQ(Measure(*writer, group), std::make_pair(true, true));
}

struct HeaderBlockCase {
  const char* name;
  std::function<void(IHeader&)> edit;
  /// What the file read back answers; null for a change that is refused.
  std::function<void(const IHeader&)> check;
  const char* reason = nullptr;
};

TEST(WrittenChange, HistoryAttachmentEventAndHierarchyWriteTheirTextsAndRefuseTheirFields) {
  const std::string path = TempPath("header.mf4");
  const std::string attached = TempPath("attached.txt");
  WriteFileBytes(attached, {'h', 'i'});
  const auto events = [](const IHeader& h) { return h.Events().at(0); };
  const auto top = [](const IHeader& h) { return h.ChannelHierarchies().at(0); };
  const std::vector<HeaderBlockCase> cases = {
      {"history comment",
       [](IHeader& h) {
         h.FileHistories().at(0)->CreateMetaData()->StringProperty("TX", "converted");
       },
       [](const IHeader& h) {
         EXPECT_EQ(h.FileHistories().at(0)->MetaData()->StringProperty("TX"), "converted");
       }},
      {"attachment file name and type",
       [](IHeader& h) {
         h.Attachments().at(0)->FileName("renamed.txt");
         h.Attachments().at(0)->FileType("text/csv");
       },
       [](const IHeader& h) {
         EXPECT_EQ(h.Attachments().at(0)->FileName(), "renamed.txt");
         EXPECT_EQ(h.Attachments().at(0)->FileType(), "text/csv");
       }},
      {"event name and group name",
       [&](IHeader& h) {
         events(h)->Name("Stop");
         events(h)->GroupName("Ends");
       },
       [&](const IHeader& h) {
         EXPECT_EQ(events(h)->Name(), "Stop");
         EXPECT_EQ(events(h)->GroupName(), "Ends");
       }},
      {"hierarchy names and comment",
       [&](IHeader& h) {
         top(h)->Name("Motor");
         top(h)->Description("first level");
         top(h)->ChannelHierarchies().at(0)->Name("Injectors");
       },
       [&](const IHeader& h) {
         EXPECT_EQ(top(h)->Name(), "Motor");
         EXPECT_EQ(top(h)->Description(), "first level");
         EXPECT_EQ(top(h)->ChannelHierarchies().at(0)->Name(), "Injectors");
       }},
      {"history time", [](IHeader& h) { h.FileHistories().at(0)->Time(uint64_t{kStart}); }, nullptr,
       "its time changed"},
      {"attachment embedded", [](IHeader& h) { h.Attachments().at(0)->IsEmbedded(true); }, nullptr,
       "its flags or creator changed"},
      {"event type", [&](IHeader& h) { events(h)->Type(mdf::EventType::Trigger); }, nullptr,
       "a field it stores changed"},
      {"event scope", [&](IHeader& h) { events(h)->AddScope(h.DataGroups().at(0)); }, nullptr,
       "its parent, range, scopes or attachments changed"},
      {"hierarchy element in a child",
       [&](IHeader& h) {
         top(h)->ChannelHierarchies().at(0)->AddElementReference({h.DataGroups().at(0)});
       },
       nullptr, "its type or elements changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    WriteFileWithHeaderBlocks(path, attached);
    const std::vector<uint8_t> original = ReadFileBytes(path);
    test_support::MdfErrorLog log;
    {
      auto writer = WriterOf(4);
      ASSERT_TRUE(writer->Init(path));
      c.edit(*writer->Header());
      const bool written = c.check != nullptr;
      EXPECT_EQ(Measure(*writer, nullptr), std::make_pair(written, written));
    }
    if (c.check == nullptr) {
      EXPECT_TRUE(log.Mentions(c.reason)) << (log.lines.empty() ? "" : log.lines.front());
      EXPECT_EQ(ReadFileBytes(path), original);
      continue;
    }
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    mdf::MdfReader reader(path);
    ASSERT_TRUE(reader.ReadEverythingButData());
    c.check(*reader.Header());
    const auto values = FirstGroupValues(reader);  // the samples stay readable
    ASSERT_EQ(values.size(), 1U);
    EXPECT_EQ(values[0], std::vector<std::string>{"7"});
  }
  std::filesystem::remove(path);
  std::filesystem::remove(attached);
}

TEST(WrittenChange, AStreamThatCannotBeCutKeepsWhatItHeldLinkedAsItWas) {
  // Without a file name the appended bytes stay, linked from nowhere: the
  // blocks the stream held read as they were.
  const std::vector<uint8_t> original = SharedFile(4, SharedConversionKind::Linear);
  auto buffer = std::make_shared<test_support::MemoryStreamBuf>(original);
  mdf::MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());
  const std::vector<OwnerView> content = test_support::GroupViews(FirstGroup(*reader.Header()));
  IChannelGroup& group = FirstGroup(*reader.Header());
  group.CreateSourceInformation()->Name("Gateway");
  group.Channels().at(0)->Name("Renamed");
  buffer->MaxSize(original.size() + 40);
  test_support::MdfErrorLog log;
  EXPECT_FALSE(reader.File()->Write(*buffer));
  EXPECT_TRUE(reader.File()->IsWriteFailed());
  ASSERT_GT(buffer->Bytes().size(), original.size());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer->Bytes().begin()));
  // Nothing more goes into the stream.
  buffer->MaxSize(original.size() + 100000);
  const auto size = buffer->Bytes().size();
  EXPECT_FALSE(reader.File()->Write(*buffer));
  EXPECT_EQ(buffer->Bytes().size(), size);
  EXPECT_TRUE(log.Mentions("An earlier write failed part-way"));

  mdf::MdfReader again(std::make_shared<test_support::MemoryStreamBuf>(buffer->Bytes()));
  ASSERT_TRUE(again.ReadEverythingButData());
  EXPECT_EQ(test_support::GroupViews(FirstGroup(*again.Header())), content);
}

TEST(WrittenChange, AMeasurementWithoutADataGroupOfItsOwnRefusesItsSamples) {
  // The group's name links a text block that holds nothing: read as the
  // empty name, which stands there.
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 3;
  shape.nof_entries = 4;
  shape.conversion = SharedConversionKind::Linear;
  shape.group_source = true;
  test_support::SharedBlockFileLayout layout;
  std::vector<uint8_t> original = test_support::SharedBlockFile(shape, &layout);
  const int64_t empty = test_support::AppendBlock(original, "##TX", {}, std::vector<uint8_t>(1, 0));
  test_support::SetLink(original, layout.channel_group, 2, empty);
  const std::string path = TempPath("nogroup.mf4");
  // And a file whose texts are in a channel's signal data.
  const std::string texts_path = TempPath("texts.mf4");
  std::filesystem::remove(texts_path);
  {
    auto writer = WriterOf(4);
    ASSERT_TRUE(writer->Init(texts_path));
    IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("Texts");
    IChannel* text = group->CreateChannel("Text");
    text->DataType(static_cast<uint8_t>(mdf::ChannelDataType::StringUtf8));
    ASSERT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    for (const char* value : {"one", "two"}) {
      text->SetTextValue(value, true);
      writer->SaveSample(*group, kStart);
    }
    writer->StopMeasurement(kStart + kMs);
    ASSERT_TRUE(writer->FinalizeMeasurement());
  }
  WriteFileBytes(path, original);
  for (const std::string& file : {path, texts_path}) {
    SCOPED_TRACE(file);
    // Nothing changed, no samples: the file stays as it is.
    const std::vector<uint8_t> before = ReadFileBytes(file);
    test_support::MdfErrorLog log;
    auto writer = WriterOf(4);
    ASSERT_TRUE(writer->Init(file));
    EXPECT_EQ(Measure(*writer, nullptr), std::make_pair(true, true));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_EQ(ReadFileBytes(file), before);
  }
  std::filesystem::remove(texts_path);

  test_support::MdfErrorLog log;
  {
    auto writer = WriterOf(4);
    ASSERT_TRUE(writer->Init(path));
    IChannelGroup& group = FirstGroup(*writer->Header());
    group.CreateSourceInformation()->Name("Gateway");
    EXPECT_EQ(Measure(*writer, &group), std::make_pair(true, false));
  }
  EXPECT_TRUE(log.Mentions("Samples need a new data group"));
  mdf::MdfReader reader(path);
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(FirstGroup(*reader.Header()).SourceInformation()->Name(), "Gateway");
  EXPECT_EQ(FirstGroup(*reader.Header()).NofSamples(), 4U);
  std::filesystem::remove(path);
}

}  // namespace
