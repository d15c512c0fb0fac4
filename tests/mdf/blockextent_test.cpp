// A standing file takes new blocks at its end, so every block it holds must
// lie before that end: a data block cut short would have the new blocks land
// inside the bytes it claims. The files here are written by the library's
// writers or built byte by byte, cut short inside their data and read as the
// writer reads them, without their data.

#include "blockextent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filebytes.h"
#include "mdf/datablockenums.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfreader.h"
#include "mdf/mdfwriter.h"
#include "mdf3filebytes.h"
#include "mdf4blockbytes.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::BlockPastEnd;
using mdf::detail::StandingFileFault;
using test_support::AppendBlock;
using test_support::AppendDataBlock;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::PutLe;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) /
          ("blockextent_" + std::to_string(getpid()) + "_" + name))
      .string();
}

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

std::string PastEnd(const std::string& what, uint64_t end, uint64_t size) {
  return what + " bytes up to " + Hex(end) + ", past the end of the file at " + Hex(size);
}

enum class Made { Plain, Compressed, Strings, Mdf3 };

/// A data group as a program adds it: a counter, and for Strings a text in
/// signal data.
mdf::IChannelGroup* AddGroup(mdf::MdfWriter& writer, bool strings) {
  mdf::IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Group");
  mdf::IChannel* counter = group->CreateChannel("Counter");
  counter->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
  counter->BitCount(32);
  if (strings) {
    mdf::IChannel* text = group->CreateChannel("Text");
    text->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
    text->DataType(static_cast<uint8_t>(mdf::ChannelDataType::StringUtf8));
    text->BitCount(64);
  }
  return group;
}

/// A finished measurement of 200 samples in a new file.
std::vector<uint8_t> WrittenFile(Made made) {
  const std::string path = TempPath("written");
  std::filesystem::remove(path);
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(made == Made::Mdf3 ? mdf::MdfWriterType::Mdf3
                                                                      : mdf::MdfWriterType::Mdf4);
    writer->Compression(made == Made::Compressed);
    EXPECT_TRUE(writer->Init(path));
    mdf::IChannelGroup* group = AddGroup(*writer, made == Made::Strings);
    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    for (uint32_t sample = 0; sample < 200; ++sample) {
      group->Channels()[0]->SetChannelValue(sample * 7919U);
      if (made == Made::Strings) {
        group->Channels()[1]->SetChannelValue("text of sample " + std::to_string(sample));
      }
      writer->SaveSample(*group, kStart + sample * kMs);
    }
    writer->StopMeasurement(kStart + 200 * kMs);
    EXPECT_TRUE(writer->FinalizeMeasurement());
  }
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(path);
  std::filesystem::remove(path);
  return bytes;
}

/// Where the last block of an MDF 4 file with that id stands, by its header.
struct Located {
  uint64_t position = 0;
  uint64_t end = 0;
};
Located LastBlock(const std::vector<uint8_t>& bytes, const std::string& id) {
  Located found;
  for (const auto& [position, block_id] : test_support::WalkBlocks(bytes)) {
    if (block_id == id) {
      found = {position, position + GetLe(bytes, position + 8, 8)};
    }
  }
  EXPECT_GT(found.position, 0U) << id;
  return found;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, uint64_t size) {
  bytes.resize(size);
  return bytes;
}

struct Row {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string reason;  ///< empty: the file takes new blocks
};

/// The file as it stands, and cut in the middle of the data of its last
/// block, which the writer left at the end of the file.
void AddWholeAndCut(std::vector<Row>& rows, const std::string& name,
                    const std::vector<uint8_t>& bytes, const std::string& id) {
  rows.push_back({name + ", whole", bytes, ""});
  const Located block = LastBlock(bytes, id);
  const uint64_t cut = block.position + 24 + (block.end - block.position - 24) / 2;
  rows.push_back({name + ", cut in its " + id.substr(2), Cut(bytes, cut),
                  PastEnd("the " + id.substr(2) + " block at " + Hex(block.position) + " claims",
                          block.end, cut)});
}

/// An MDF 4.20 file of one data group whose records lie in a "##DV" block
/// listed by an "##LD" block that also links their invalidation bytes: a
/// "##DI" block at the end of the file, which the read of the structure does
/// not follow.
std::vector<uint8_t> InvalidationFile(Located& invalidation) {
  const std::string ids = "MDF     4.20    Extent  ";
  std::vector<uint8_t> file(ids.begin(), ids.end());
  PutLe(file, 0, 4);
  PutLe(file, 420, 2);
  file.resize(64, 0);
  const int64_t header =
      AppendBlock(file, "##HD", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
  std::vector<uint8_t> name{'V', 0};
  const int64_t text = AppendBlock(file, "##TX", {}, name);
  std::vector<uint8_t> channel = {0, 0, 0, 0};  // value, no sync, unsigned little endian
  PutLe(channel, 0, 4);                         // byte offset
  PutLe(channel, 16, 4);                        // bits
  channel.resize(72, 0);
  const int64_t value = AppendBlock(file, "##CN", {0, 0, text, 0, 0, 0, 0, 0}, channel);
  std::vector<uint8_t> group;
  PutLe(group, 0, 8);  // record id
  PutLe(group, 4, 8);  // cycle count
  PutLe(group, 0, 8);  // flags, path separator, reserved
  PutLe(group, 2, 4);  // data bytes
  PutLe(group, 0, 4);  // invalidation bytes
  const int64_t channel_group = AppendBlock(file, "##CG", {0, value, 0, 0, 0, 0}, group);
  const int64_t data_group =
      AppendBlock(file, "##DG", {0, channel_group, 0, 0}, std::vector<uint8_t>(8, 0));
  test_support::SetLink(file, header, 0, data_group);
  const int64_t values = AppendDataBlock(file, "##DV", test_support::CountingBytes(8));
  std::vector<uint8_t> list;
  PutLe(list, mdf::DataListFlag::EqualLength | mdf::DataListFlag::InvalidationData, 4);
  PutLe(list, 1, 4);  // blocks
  PutLe(list, 4, 8);  // samples in each
  const int64_t list_block = AppendBlock(file, "##LD", {0, values, 0}, list);
  test_support::SetLink(file, data_group, 2, list_block);
  const int64_t bits = AppendDataBlock(file, "##DI", {1, 0, 1, 0});
  test_support::SetLink(file, list_block, 2, bits);
  invalidation = {static_cast<uint64_t>(bits), file.size()};
  return file;
}

/// An MDF 3 file of three records whose channel group reduces them to two
/// samples, the reduction data at the end of the file.
std::vector<uint8_t> ReductionFile(uint64_t& reduction, uint64_t& data) {
  test_support::Mdf3FileBytes file;
  const auto group = file.OneGroup(1, 4, 3);
  file.Link(group.cg, 1, file.Cn("Value", 0, 0, 32));
  file.Data(group.dg, test_support::CountingBytes(12));
  const int64_t block = file.Sr(2, 0.5);
  file.PatchAt(group.cg + 26, static_cast<uint64_t>(block), 4);  // first SR, behind the counts
  reduction = static_cast<uint64_t>(block);
  data = static_cast<uint64_t>(file.End());
  file.Link(block, 1, file.End());
  file.Raw(test_support::CountingBytes(3 * 4 * 2));  // mean, minimum, maximum of each sample
  return file.Bytes();
}

/// An MDF 3 file of two data groups: the first has no records and its data
/// link leads where they would start, to the second group's block; the
/// second group's three records end the file.
std::vector<uint8_t> EmptyGroupFile(uint64_t& second, uint64_t& records) {
  test_support::Mdf3FileBytes file;
  const int64_t header = file.Hd(2, "");
  const int64_t empty = file.Dg(1, 0);
  file.Link(header, 0, empty);
  const int64_t empty_group = file.Cg(0, 1, 4, 0);
  file.Link(empty, 1, empty_group);
  file.Link(empty_group, 1, file.Cn("Idle", 0, 0, 32));
  const int64_t full = file.Dg(1, 0);
  file.Link(empty, 0, full);
  file.Link(empty, 3, full);
  const int64_t full_group = file.Cg(0, 1, 4, 3);
  file.Link(full, 1, full_group);
  file.Link(full_group, 1, file.Cn("Value", 0, 0, 32));
  second = static_cast<uint64_t>(full);
  records = static_cast<uint64_t>(file.End());
  file.Data(full, test_support::CountingBytes(12));
  return file.Bytes();
}

}  // namespace

TEST(BlockExtent, NamesTheFirstBlockThatClaimsBytesPastTheEndOfAFileCutShort) {
  std::vector<Row> rows;
  const std::vector<uint8_t> plain = WrittenFile(Made::Plain);
  AddWholeAndCut(rows, "MDF 4", plain, "##DT");
  // The stored, compressed length counts, not what the data inflate to.
  AddWholeAndCut(rows, "MDF 4 compressed", WrittenFile(Made::Compressed), "##DZ");
  AddWholeAndCut(rows, "MDF 4 with signal data", WrittenFile(Made::Strings), "##SD");

  const Located data = LastBlock(plain, "##DT");
  {
    // A writer that never wrote the length leaves the header only: the
    // records behind it are no claim.
    std::vector<uint8_t> header_only = plain;
    for (size_t index = 0; index < 8; ++index) {
      header_only[data.position + 8 + index] = index == 0 ? 24 : 0;
    }
    rows.push_back({"MDF 4, DT of its header only, cut in its records",
                    Cut(header_only, data.position + 40), ""});
    // A length whose end does not fit in 64 bits.
    std::vector<uint8_t> huge = plain;
    for (size_t index = 0; index < 8; ++index) {
      huge[data.position + 8 + index] = index == 0 ? 0xF0 : 0xFF;
    }
    rows.push_back({"MDF 4, DT length past any end", huge,
                    "the DT block at " + Hex(data.position) +
                        " claims 0xFFFFFFFFFFFFFFF0 bytes, past the end of the file at " +
                        Hex(plain.size())});
  }

  Located bits;
  const std::vector<uint8_t> invalidation = InvalidationFile(bits);
  rows.push_back({"LD with invalidation data, whole", invalidation, ""});
  rows.push_back(
      {"LD with invalidation data, cut in its DI", Cut(invalidation, bits.end - 2),
       PastEnd("the DI block at " + Hex(bits.position) + " claims", bits.end, bits.end - 2)});
  rows.push_back({"LD with invalidation data, cut in the header of its DI",
                  Cut(invalidation, bits.position + 12),
                  PastEnd("the invalidation block at " + Hex(bits.position) + " claims",
                          bits.position + 24, bits.position + 12)});

  // The writer appends the records of MDF 3 last: they end the file.
  const std::vector<uint8_t> mdf3 = WrittenFile(Made::Mdf3);
  rows.push_back({"MDF 3, whole", mdf3, ""});
  {
    const uint64_t group = GetLe(mdf3, 64 + 4, 4);
    const uint64_t records = GetLe(mdf3, group + 4 + 3 * 4, 4);
    const uint64_t cut = records + (mdf3.size() - records) / 2;
    rows.push_back(
        {"MDF 3, cut in its records", Cut(mdf3, cut),
         PastEnd("the records at " + Hex(records) + " of the DG block at " + Hex(group) + " claim",
                 mdf3.size(), cut)});
  }
  uint64_t second = 0;
  uint64_t records = 0;
  const std::vector<uint8_t> two_groups = EmptyGroupFile(second, records);
  rows.push_back({"MDF 3, an empty group's data link on the next group, whole", two_groups, ""});
  rows.push_back(
      {"MDF 3, an empty group's data link on the next group, cut in its records",
       Cut(two_groups, two_groups.size() - 1),
       PastEnd("the records at " + Hex(records) + " of the DG block at " + Hex(second) + " claim",
               two_groups.size(), two_groups.size() - 1)});
  uint64_t reduction = 0;
  uint64_t reduced = 0;
  const std::vector<uint8_t> reduced_file = ReductionFile(reduction, reduced);
  rows.push_back({"MDF 3 reduction, whole", reduced_file, ""});
  rows.push_back({"MDF 3 reduction, cut in its data", Cut(reduced_file, reduced_file.size() - 4),
                  PastEnd("the reduction data at " + Hex(reduced) + " of the SR block at " +
                              Hex(reduction) + " claim",
                          reduced_file.size(), reduced_file.size() - 4)});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto buffer = std::make_shared<MemoryStreamBuf>(row.bytes);
    mdf::MdfReader reader(buffer);
    // Its structure as a writer's start reads it, whatever the reader makes of its counts.
    ASSERT_NO_THROW(reader.File()->ReadEverythingButData(*buffer));
    EXPECT_EQ(BlockPastEnd(*reader.File(), *buffer, row.bytes.size()), row.reason);
  }
}

TEST(BlockExtent, TheWritersNewBlocksAreNoClaimAndTheCutDataStillIs) {
  const std::vector<uint8_t> whole = WrittenFile(Made::Plain);
  const Located data = LastBlock(whole, "##DT");
  const uint64_t cut = data.position + 100;
  const std::string path = TempPath("standing.mf4");
  for (const uint64_t size : {uint64_t{whole.size()}, cut}) {
    SCOPED_TRACE(size);
    test_support::WriteFileBytes(path, Cut(whole, size));
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(path));
    // A new group of blocks, none of them in the file yet.
    AddGroup(*writer, true);
    std::filebuf file;
    ASSERT_NE(file.open(path, std::ios::in | std::ios::binary), nullptr);
    EXPECT_EQ(BlockPastEnd(*writer->File(), file, size),
              size == cut
                  ? PastEnd("the DT block at " + Hex(data.position) + " claims", data.end, cut)
                  : "");
  }
  std::filesystem::remove(path);
}

TEST(BlockExtent, AnInvalidationBlockTheStreamCannotGiveIsAReasonToo) {
  Located bits;
  const std::vector<uint8_t> whole = InvalidationFile(bits);
  // The size of the whole file, the bytes of one cut in the header of its DI.
  auto buffer = std::make_shared<MemoryStreamBuf>(Cut(whole, bits.position + 12));
  mdf::MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(BlockPastEnd(*reader.File(), *buffer, whole.size()),
            "the invalidation block at " + Hex(bits.position) +
                " cannot be read: the file ends before its header");
}

/// The file with a header comment appended last, a TX block that claims 32
/// bytes more than the file holds.
std::vector<uint8_t> TextCutByTheEnd(std::vector<uint8_t> bytes) {
  const int64_t position = AppendBlock(bytes, "##TX", {}, std::vector<uint8_t>(8, 'x'), 64);
  test_support::SetLink(bytes, 64, 5, position);
  return bytes;
}

// Beside blocks past its end, a standing file must not be written into when
// its data overlap other blocks or cannot hold the records its groups count:
// readers refuse such a file, and the new measurement with it.
TEST(BlockExtent, AStandingFileWhoseDataOverlapOrFallShortIsAFault) {
  const std::vector<uint8_t> strings = WrittenFile(Made::Strings);
  const Located records = LastBlock(strings, "##DT");
  const Located values = LastBlock(strings, "##SD");
  ASSERT_LE(records.end, values.position);  // the signal data follow the records
  const auto with = [](std::vector<uint8_t> bytes, uint64_t position, uint64_t value) {
    for (size_t index = 0; index < 8; ++index) {
      bytes[position + index] = static_cast<uint8_t>(value >> (8 * index));
    }
    return bytes;
  };
  const auto marked = [](std::vector<uint8_t> bytes, uint16_t flags) {
    std::copy_n("UnFinMF ", 8, bytes.begin());
    bytes[60] = static_cast<uint8_t>(flags);
    bytes[61] = static_cast<uint8_t>(flags >> 8);
    return bytes;
  };
  const std::vector<uint8_t> over =
      with(strings, records.position + 8, strings.size() - records.position);
  Located group;
  for (const auto& [position, id] : test_support::WalkBlocks(strings)) {
    if (id == "##CG") {
      group = {position, 0};
    }
  }
  constexpr uint64_t kCycleCount = 24 + 6 * 8 + 8;
  const uint64_t text = (strings.size() + 7) / 8 * 8;  // where the text is appended
  Located bits;
  const std::vector<Row> rows = {
      {"whole", strings, ""},
      {"DT over the signal data", over,
       "the DT block at " + Hex(records.position) + " (up to " + Hex(strings.size()) +
           ") overlaps the SD block at " + Hex(values.position)},
      // By a single byte.
      {"DT one byte into the signal data",
       with(strings, records.position + 8, values.position + 1 - records.position),
       "the DT block at " + Hex(records.position) + " (up to " + Hex(values.position + 1) +
           ") overlaps the SD block at " + Hex(values.position)},
      // Marked for its length, a length that runs into the next block ends
      // there; marked for the counts alone, the length is the writer's.
      {"DT over the signal data, marked for its length", marked(over, 0x05), ""},
      {"DT over the signal data, marked for the counts", marked(over, 0x01),
       "the DT block at " + Hex(records.position) + " (up to " + Hex(strings.size()) +
           ") overlaps the SD block at " + Hex(values.position)},
      // A header that counts no links reads as a file without data groups:
      // its own would be lost under the new ones.
      {"a header of no links", with(strings, 64 + 16, 0),
       "the HD block at 0x40 holds 0 links where its kind has 6"},
      {"a header of no links, marked", marked(with(strings, 64 + 16, 0), 0x05),
       "the HD block at 0x40 holds 0 links where its kind has 6"},
      {"counts beyond the data", with(strings, group.position + kCycleCount, 201),
       "the DG block at "},
      {"counts beyond the data, marked with other flags",
       marked(with(strings, group.position + kCycleCount, 500), 0x04), "the DG block at "},
      {"counts beyond the data, recounted",
       marked(with(strings, group.position + kCycleCount, 500), 0x05), ""},
      // A text that the end of the file cuts: read up to the end, it would
      // take in the blocks appended behind it.
      {"a text cut by the end of the file", TextCutByTheEnd(strings),
       "the TX block at " + Hex(text) + " claims bytes up to " + Hex(text + 64) +
           ", past the end of the file at " + Hex(text + 32)},
      {"column data", InvalidationFile(bits), ""},
      {"MDF 3", WrittenFile(Made::Mdf3), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto buffer = std::make_shared<MemoryStreamBuf>(row.bytes);
    mdf::MdfReader reader(buffer);
    const bool read = reader.ReadEverythingButData();
    const std::string fault = StandingFileFault(*reader.File(), *buffer, row.bytes.size());
    EXPECT_EQ(fault.substr(0, row.reason.size()), row.reason);
    EXPECT_EQ(fault.empty(), row.reason.empty()) << fault;
    // What the reader refuses of it, the writer's start refuses for the same reason.
    EXPECT_TRUE(read || reader.LastError() == fault) << reader.LastError();
  }
}
