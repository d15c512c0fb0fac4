// Damaged copies of the round-trip fixture, read like the reader reads any
// input: every stage and every data group's records. A damaged file may fail
// with an exception; it must never crash, hang or read out of bounds (the
// sanitizers watch).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "canframefile.h"
#include "damagedinputs.h"
#include "dg4block.h"
#include "dt4block.h"
#include "filebytes.h"
#include "framedgroupfile.h"
#include "idblock.h"
#include "markedlinks.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdffactory.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf/mdfwriter.h"
#include "mdf4blockbytes.h"
#include "mdf4file.h"
#include "mdferrorlog.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::IdBlock;
using mdf::detail::Mdf4File;
using test_support::MemoryStreamBuf;

constexpr const char* kFixture = TAVRION_SOURCE_DIR "/tests/data/mdf4_roundtrip.mf4";

std::vector<uint8_t> FixtureBytes() {
  std::ifstream in(kFixture, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Reads everything; true when no exception was thrown.
bool ReadAll(const std::vector<uint8_t>& bytes) {
  MemoryStreamBuf file(bytes);
  try {
    auto id = std::make_unique<IdBlock>();
    id->Read(file);
    Mdf4File mdf_file(std::move(id));
    mdf_file.ReadEverythingButData(file);
    for (mdf::IDataGroup* group : mdf_file.Header()->DataGroups()) {
      auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(group);
      if (dg == nullptr) {
        continue;
      }
      mdf::ISampleObserver observer(*dg);
      uint64_t records = 0;
      observer.DoOnSample = [&records](uint64_t, uint64_t, const std::vector<uint8_t>&) {
        ++records;
        return true;
      };
      dg->ReadData(file);
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

class Mdf4Damaged : public ::testing::Test {
 protected:
  void SetUp() override {
    // The readers log what they refuse; thousands of lines say nothing here.
    mdf::MdfLogStream::SetLogFunction1(
        [](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) {});
    bytes_ = FixtureBytes();
    ASSERT_GT(bytes_.size(), 1000U);
  }
  void TearDown() override { mdf::MdfLogStream::SetLogFunction1({}); }

  std::vector<uint8_t> bytes_;
};

}  // namespace

TEST_F(Mdf4Damaged, IntactFileReads) {
  EXPECT_TRUE(ReadAll(bytes_));
}

TEST_F(Mdf4Damaged, TruncatedAnywhere) {
  for (size_t size = 0; size < bytes_.size(); ++size) {
    ReadAll(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(size)));
  }
}

TEST_F(Mdf4Damaged, EveryWordOverwritten) {
  // Links, lengths, counts and sizes all lie in 8-byte words of the blocks:
  // each word in turn becomes a huge value, a negative one and a link back to
  // the header. (Small numbers also make records of no bytes: see below.)
  const uint64_t values[] = {0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 64};
  for (size_t offset = 64; offset + 8 <= bytes_.size(); offset += 8) {
    for (const uint64_t value : values) {
      std::vector<uint8_t> damaged = bytes_;
      for (size_t k = 0; k < 8; ++k) {
        damaged[offset + k] = static_cast<uint8_t>(value >> (8 * k));
      }
      ReadAll(damaged);
    }
  }
}

TEST_F(Mdf4Damaged, EveryByteFlipped) {
  for (size_t offset = 0; offset < bytes_.size(); ++offset) {
    std::vector<uint8_t> damaged = bytes_;
    damaged[offset] = static_cast<uint8_t>(~damaged[offset]);
    ReadAll(damaged);
  }
}

// A channel group whose records take no bytes, in a data group without record
// ids, over data that is not empty (a damaged link count of the second group of
// the fixture makes one): the read ends there instead of stepping over records
// of no bytes forever.
TEST_F(Mdf4Damaged, RecordsOfNoBytesEndTheRead) {
  Mdf4File written;
  auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(written.CreateDataGroup());
  mdf::IChannelGroup* group = dg->CreateChannelGroup("empty");
  group->NofSamples(2);
  auto dt = std::make_unique<mdf::detail::Dt4Block>();
  dt->Init(*dg);
  dt->Data({1, 2, 3, 4});
  dg->DataBlocks().push_back(std::move(dt));
  MemoryStreamBuf file;
  ASSERT_TRUE(written.Write(file));
  ReadAll(file.Bytes());
}

// The example file with its first channel group's cycle count and DT block
// length both raised: a 6 KB file that claims a million records. Observers are
// sized by what the file holds: nothing is allocated for the claim.
TEST_F(Mdf4Damaged, ClaimedSizesBeyondTheFileSizeNothing) {
  std::ifstream in(TAVRION_SOURCE_DIR "/examples/input/00000001.MF4", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_LT(bytes.size(), 10000U);

  const auto first_group = [](Mdf4File& file, MemoryStreamBuf& buffer) {
    file.ReadEverythingButData(buffer);
    auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(file.Header()->DataGroups().at(0));
    return std::make_pair(dg, dg->Cg4().at(0).get());
  };
  MemoryStreamBuf intact(bytes);
  Mdf4File intact_file(std::make_unique<IdBlock>());
  const auto [dg, group] = first_group(intact_file, intact);
  ASSERT_NE(group->NofSamples(), 0U);
  EXPECT_NO_THROW(mdf::CreateChannelObserver(*dg, *group, *group->Channels().at(0)));

  const auto put = [&bytes](int64_t at, uint64_t value) {
    for (size_t k = 0; k < 8; ++k) {
      bytes.at(static_cast<size_t>(at) + k) = static_cast<uint8_t>(value >> (8 * k));
    }
  };
  constexpr uint64_t kRecords = 1'000'000;
  const uint64_t record_bytes = group->NofDataBytes() + group->NofInvalidBytes();
  put(group->Index() + 24 + 8 * 6 + 8, kRecords);  // cycle count, after the record id
  put(dg->DataBlocks().at(0)->Index() + 8, 24 + kRecords * record_bytes);  // DT length
  MemoryStreamBuf claims(bytes);
  Mdf4File claims_file(std::make_unique<IdBlock>());
  const auto [claims_dg, claims_group] = first_group(claims_file, claims);
  ASSERT_EQ(claims_group->NofSamples(), kRecords);
  const auto observer =
      mdf::CreateChannelObserver(*claims_dg, *claims_group, *claims_group->Channels().at(0));
  EXPECT_LE(observer->NofSamples(), bytes.size() / record_bytes);
  EXPECT_EQ(observer->ValidList().size(), observer->NofSamples());
}

namespace {

/// Puts an identification block ("KQ", version 4.11) and an empty header
/// block into file; returns the header's position.
int64_t StartFile(std::vector<uint8_t>& file) {
  const std::string ids = "MDF     4.11    KQ      ";
  file.assign(ids.begin(), ids.end());
  test_support::PutLe(file, 0, 4);
  test_support::PutLe(file, 411, 2);
  file.resize(64, 0);
  return test_support::AppendBlock(file, "##HD", std::vector<int64_t>(6, 0),
                                   std::vector<uint8_t>(32, 0));
}

/// The positions of the blocks of one kind ("CG"), in the order of the file.
std::vector<int64_t> BlocksOf(const std::vector<uint8_t>& bytes, const std::string& kind) {
  std::vector<int64_t> positions;
  const std::string id = "##" + kind;
  for (size_t at = 64; at + 24 <= bytes.size(); at += 8) {
    if (std::equal(id.begin(), id.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
      positions.push_back(static_cast<int64_t>(at));
    }
  }
  return positions;
}

/// Reads the structure of an MDF 4 file; the message of what the read threw,
/// empty when it threw nothing.
std::string StructureReadError(const std::vector<uint8_t>& bytes) {
  MemoryStreamBuf file(bytes);
  Mdf4File mdf_file(std::make_unique<IdBlock>());
  try {
    mdf_file.ReadEverythingButData(file);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

/// An MDF 4 file of ten data groups. With shared_groups, every data group
/// links the same chain of ten channel groups; otherwise each has a channel
/// group of its own, and all of these link the same chain of ten channels.
std::vector<uint8_t> SharedChainFile(bool shared_groups) {
  using test_support::AppendBlock;
  using test_support::SetLink;
  std::vector<uint8_t> file;
  const int64_t hd = StartFile(file);
  const auto chain = [&file](const std::string& id, size_t links, size_t data_bytes) {
    std::vector<int64_t> blocks;
    for (int i = 0; i < 10; ++i) {
      blocks.push_back(AppendBlock(file, id, std::vector<int64_t>(links, 0),
                                   std::vector<uint8_t>(data_bytes, 0)));
      if (i > 0) {
        SetLink(file, blocks[i - 1], 0, blocks[i]);
      }
    }
    return blocks;
  };
  const std::vector<int64_t> data_groups = chain("##DG", 4, 8);
  SetLink(file, hd, 0, data_groups.front());
  if (shared_groups) {
    const std::vector<int64_t> groups = chain("##CG", 6, 32);
    for (const int64_t dg : data_groups) {
      SetLink(file, dg, 1, groups.front());
    }
    return file;
  }
  const std::vector<int64_t> channels = chain("##CN", 8, 72);
  for (const int64_t dg : data_groups) {
    const int64_t cg =
        AppendBlock(file, "##CG", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
    SetLink(file, dg, 1, cg);
    SetLink(file, cg, 1, channels.front());
  }
  return file;
}

/// An MDF 4 file of one channel group with twenty channels that all name one
/// large text (shared_conversion false) or all use one large conversion.
std::vector<uint8_t> SharedBlockFile(bool shared_conversion) {
  using test_support::AppendBlock;
  using test_support::PutLe;
  using test_support::SetLink;
  std::vector<uint8_t> file;
  const int64_t hd = StartFile(file);
  const int64_t dg =
      AppendBlock(file, "##DG", std::vector<int64_t>(4, 0), std::vector<uint8_t>(8, 0));
  const int64_t cg =
      AppendBlock(file, "##CG", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
  SetLink(file, hd, 0, dg);
  SetLink(file, dg, 1, cg);
  int64_t shared = 0;
  if (shared_conversion) {
    constexpr uint64_t kValues = 4000;  // a value-to-value table of 2000 pairs
    std::vector<uint8_t> data;
    PutLe(data, 5, 1);  // type
    PutLe(data, 0, 1);  // precision
    PutLe(data, 0, 2);  // flags
    PutLe(data, 0, 2);  // references
    PutLe(data, kValues, 2);
    PutLe(data, 0, 8);  // range minimum
    PutLe(data, 0, 8);  // range maximum
    for (uint64_t i = 0; i < kValues; ++i) {
      PutLe(data, 0, 8);
    }
    shared = AppendBlock(file, "##CC", std::vector<int64_t>(4, 0), data);
  } else {
    shared = AppendBlock(file, "##TX", {}, std::vector<uint8_t>(60000, 'a'));
  }
  int64_t previous = 0;
  for (int i = 0; i < 20; ++i) {
    const int64_t cn =
        AppendBlock(file, "##CN", std::vector<int64_t>(8, 0), std::vector<uint8_t>(72, 0));
    SetLink(file, cn, shared_conversion ? 4 : 2, shared);
    SetLink(file, previous == 0 ? cg : previous, previous == 0 ? 1 : 0, cn);
    previous = cn;
  }
  return file;
}

}  // namespace

// Owners that share one chain would each read all of it: the tree would grow
// with the square of the file. The second owner to reach a chain block fails,
// naming that block and both owners.
TEST_F(Mdf4Damaged, ChainsSharedBetweenOwnersAreRefused) {
  for (const bool shared_groups : {true, false}) {
    SCOPED_TRACE(shared_groups ? "channel groups" : "channels");
    const std::vector<uint8_t> bytes = SharedChainFile(shared_groups);
    // The first block of the chain, reached by the first two owners.
    const std::string type = shared_groups ? "CG" : "CN";
    const std::string owner = shared_groups ? "DG" : "CG";
    const std::vector<int64_t> owners = BlocksOf(bytes, owner);
    ASSERT_GE(owners.size(), 2U);
    EXPECT_EQ(StructureReadError(bytes),
              "The " + type + " chain shares its blocks with another owner: the " + type +
                  " block at " + mdf::ToHexString(BlocksOf(bytes, type).at(0)) +
                  " is in the chains of the " + owner + " blocks at " +
                  mdf::ToHexString(owners[0]) + " and " + mdf::ToHexString(owners[1]));
  }
  // Nodes of channel hierarchies: a child of two nodes, and a node of the
  // header's chain that a node holds as its child too.
  for (const bool child_of_two : {true, false}) {
    SCOPED_TRACE(child_of_two ? "a child of two nodes" : "a top node as a child");
    using test_support::AppendBlock;
    using test_support::SetLink;
    std::vector<uint8_t> file;
    const int64_t hd = StartFile(file);
    const auto node = [&file] {
      return AppendBlock(file, "##CH", {0, 0, 0, 0}, std::vector<uint8_t>(8, 0));
    };
    const int64_t a = node();
    const int64_t b = node();
    SetLink(file, hd, 2, a);
    SetLink(file, a, 0, b);
    const int64_t shared = child_of_two ? node() : b;
    SetLink(file, a, 1, shared);
    if (child_of_two) {
      SetLink(file, b, 1, shared);
    }
    const std::string owners = child_of_two ? "the CH blocks at " + mdf::ToHexString(a) +
                                                  " and " + mdf::ToHexString(b)
                                            : "the CH block at " + mdf::ToHexString(a) +
                                                  " and the HD block at " + mdf::ToHexString(hd);
    EXPECT_EQ(StructureReadError(file),
              "The CH chain shares its blocks with another owner: the CH block at " +
                  mdf::ToHexString(shared) + " is in the chains of " + owners);
  }

  // The same file with only its first data group linking the chain reads, and
  // a second read of it too.
  std::vector<uint8_t> apart = SharedChainFile(true);
  bool first = true;
  for (size_t offset = 64; offset + 8 <= apart.size(); offset += 8) {
    if (std::string(apart.begin() + static_cast<std::ptrdiff_t>(offset),
                    apart.begin() + static_cast<std::ptrdiff_t>(offset) + 4) == "##DG") {
      if (!first) {
        test_support::SetLink(apart, static_cast<int64_t>(offset), 1, 0);
      }
      first = false;
    }
  }
  MemoryStreamBuf file(apart);
  Mdf4File mdf_file(std::make_unique<IdBlock>());
  EXPECT_NO_THROW(mdf_file.ReadEverythingButData(file));
  EXPECT_NO_THROW(mdf_file.ReadEverythingButData(file));
  ASSERT_EQ(mdf_file.Header()->DataGroups().size(), 10U);
  EXPECT_EQ(mdf_file.Header()->DataGroups().front()->ChannelGroups().size(), 10U);
}

// Channels may share a text or a conversion: twenty channels naming one text
// of 60,000 bytes, or using one conversion of 32,000, read it once and hold it
// together, however many times the file the copies would add up to. What
// overlapping blocks would make a read take is bounded by the file instead
// (SharedBlocks4.OverlappingTextsAreBoundedByTheFile).
TEST_F(Mdf4Damaged, LargeBlocksSharedByManyOwnersAreReadOnce) {
  for (const bool shared_conversion : {false, true}) {
    SCOPED_TRACE(shared_conversion ? "conversion" : "text");
    const std::vector<uint8_t> bytes = SharedBlockFile(shared_conversion);
    EXPECT_EQ(StructureReadError(bytes), "");
    MemoryStreamBuf file(bytes);
    Mdf4File mdf_file(std::make_unique<IdBlock>());
    mdf_file.ReadEverythingButData(file);
    const auto channels = mdf_file.Header()->DataGroups().at(0)->ChannelGroups().at(0)->Channels();
    ASSERT_EQ(channels.size(), 20U);
    for (const mdf::IChannel* channel : channels) {
      EXPECT_EQ(channel->ChannelConversion(), channels.front()->ChannelConversion());
      EXPECT_EQ(channel->Name(), shared_conversion ? "" : std::string(60000, 'a'));
    }
  }
}

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("mdf4damaged_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

}  // namespace

// A link with its top bit set is far past the end of the file, not a negative "no link" that
// leaves a group's records out: the reader refuses the file with the block that holds it, finished
// or marked as being written. The same file without the mark on its link reads whole.
TEST_F(Mdf4Damaged, ALinkWithItsTopBitSetIsRefusedByItsBlock) {
  for (const bool marked : {false, true}) {
    const std::vector<uint8_t> listed = tavrion_test::ListedLoggerFile();
    auto buffer = std::make_shared<MemoryStreamBuf>(
        marked ? tavrion_test::MarkedAsBeingWritten(listed, 0x05) : listed);
    mdf::MdfReader reader(buffer);
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    ASSERT_EQ(reader.Header()->DataGroups().size(), 2U);
    uint64_t records = 0;
    for (mdf::IDataGroup* group : reader.Header()->DataGroups()) {
      mdf::ISampleObserver observer(*group);
      observer.DoOnSample = [&records](uint64_t, uint64_t, const std::vector<uint8_t>&) {
        ++records;
        return true;
      };
      ASSERT_TRUE(reader.ReadData(*group)) << reader.LastError();
    }
    EXPECT_EQ(records, 24U) << marked;
  }
  for (const tavrion_test::MarkedLinkCase& c : tavrion_test::MarkedLinkCases()) {
    SCOPED_TRACE(c.name);
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(c.bytes));
    EXPECT_FALSE(reader.ReadEverythingButData());
    EXPECT_EQ(reader.LastError(), c.reason);
  }
}

// A writer over such a standing file cannot read it, and so never writes it: the measurement is
// refused with the reason, and the file keeps every byte.
TEST_F(Mdf4Damaged, AWriterLeavesAFileWithALinkPastItsEndAsItWas) {
  const std::string path = TempPath("marked.mf4");
  for (const tavrion_test::MarkedLinkCase& c : tavrion_test::MarkedLinkCases()) {
    SCOPED_TRACE(c.name);
    test_support::WriteFileBytes(path, c.bytes);
    test_support::MdfErrorLog log;
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    EXPECT_FALSE(writer->Init(path));
    mdf::IChannelGroup* group = nullptr;
    // The header itself refused its link: no header, no group to add.
    if (mdf::IDataGroup* data_group = writer->CreateDataGroup(); data_group != nullptr) {
      group = data_group->CreateChannelGroup("Added");
      mdf::IChannel* channel = group->CreateChannel("Value");
      channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
      channel->BitCount(16);
    }
    EXPECT_FALSE(writer->InitMeasurement());
    writer->StartMeasurement(uint64_t{1700000000000000000});
    if (group != nullptr) {
      group->Channels().at(0)->SetChannelValue(uint16_t{7});
      writer->SaveSample(*group, uint64_t{1700000000001000000});
    }
    writer->StopMeasurement(uint64_t{1700000000002000000});
    EXPECT_FALSE(writer->FinalizeMeasurement());
    writer.reset();
    EXPECT_TRUE(log.Mentions("The standing file is not written"));
    EXPECT_TRUE(log.Mentions(c.reason)) << (log.lines.empty() ? "" : log.lines.front());
    EXPECT_EQ(test_support::ReadFileBytes(path), c.bytes) << "the standing file changed";
  }
  std::filesystem::remove(path);
}

// What a writer's start refuses of a standing file, the reader refuses too, by the same check: a
// block short of links as the structure is read, records of no group as a data group's records
// are. Marked, records that cannot be framed fail the repair, and the read of the data group they
// leave uncounted; one with nothing to do does not, and records of no group end its count. A
// channel whose values cannot be read fails the read of its group alone, and counts past the data
// of a finished file the reads of their data group alone: the others read whole. Those reads fail
// where no observer wants the data group's records too, the reason told once however many of its
// groups fail for it.
TEST_F(Mdf4Damaged, TheReaderRefusesTheDamageTheWriterRefuses) {
  using tavrion_test::Damage;
  for (const tavrion_test::DamagedInput& c : tavrion_test::DamagedInputs()) {
    SCOPED_TRACE(c.name);
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(c.bytes));
    const bool read = reader.ReadEverythingButData();
    EXPECT_EQ(read, c.damage != Damage::Structure) << reader.LastError();
    if (c.damage == Damage::Structure) {
      EXPECT_NE(reader.LastError().find(c.reason), std::string::npos) << reader.LastError();
      continue;
    }
    ASSERT_NE(reader.File(), nullptr);
    const std::string repair = reader.File()->RepairFailure();
    if (c.damage == Damage::Repair) {
      EXPECT_NE(repair.find(c.reason), std::string::npos) << repair;
    } else {
      EXPECT_EQ(repair, "");
    }
    std::string error;
    uint64_t records = 0;
    uint64_t unobserved_failures = 0;
    for (mdf::IDataGroup* group : reader.Header()->DataGroups()) {
      if (c.damage == Damage::Counts && !reader.ReadData(*group)) {
        ++unobserved_failures;
        const std::string unobserved = reader.LastError();
        EXPECT_NE(unobserved.find(c.reason), std::string::npos) << unobserved;
        EXPECT_EQ(unobserved.find(c.reason), unobserved.rfind(c.reason)) << unobserved;
      }
      mdf::ISampleObserver observer(*group);
      observer.DoOnSample = [&records, group](uint64_t, uint64_t record_id,
                                              const std::vector<uint8_t>&) {
        // Frames, not the values of a VLSD group.
        for (const mdf::IChannelGroup* channels : group->ChannelGroups()) {
          if (channels->RecordId() == record_id && (channels->Flags() & 1) == 0) {
            ++records;
            break;
          }
        }
        return true;
      };
      // The values of every channel too: a value that cannot be read fails the read.
      mdf::ChannelObserverList values;
      mdf::CreateChannelObserversForDataGroup(*group, values);
      // Every data group: one whose group fails leaves the others to read.
      if (!reader.ReadData(*group) && error.empty()) {
        error = reader.LastError();
      }
    }
    if (c.damage == Damage::Records || c.damage == Damage::Repair) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    } else if (c.damage == Damage::Group || c.damage == Damage::Counts) {
      // The other groups' records, every one.
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(error.find(c.reason), error.rfind(c.reason)) << error;
      EXPECT_EQ(records, c.frames);
      EXPECT_EQ(unobserved_failures, c.damage == Damage::Counts ? 1U : 0U);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(records, c.frames);
    }
  }
}

namespace {

// A channel that ends past the data bytes of its group's records frames every record of the
// group out of step, whichever channel is read: every read that wants the group's records fails,
// naming the CN and CG blocks, and so does its reduction; nothing of it is read. Damage that
// leaves the framing whole (a channel's bit count, data type, or a bit offset that takes a float
// past the record) fails only the reads that ask for that channel. The other data group reads.
TEST_F(Mdf4Damaged, AChannelPastItsRecordFailsEveryReadOfItsGroup) {
  using test_support::FramedDamage;
  test_support::FramedGroupLayout at;
  const std::vector<uint8_t> good = test_support::FramedGroupFile4(&at);
  const std::string b = "the CN block at " + mdf::ToHexString(at.b);
  const std::string past =
      " of its record, past the 17 data bytes of the records of the CG block at " +
      mdf::ToHexString(at.cg);
  const int64_t b_fields = at.b + 24 + 8 * 8;
  const FramedDamage cases[] = {
      {"intact", 0, 0, 0, false, ""},
      {"record size 17", at.cg + 24 + 6 * 8 + 24, 17, 4, true,
       b + " takes bits up to byte 18" + past +
           ": the record size or the channel's place is wrong, and nothing tells which"},
      {"B at byte 11", b_fields + 4, 11, 4, true,
       b + " takes bits up to byte 19 of its record, past the 18 data bytes"},
      {"B of 12 bits", b_fields + 8, 12, 4, false, b + ", a float, has a bit count of 12"},
      {"B of data type 99", b_fields + 2, 99, 1, false, b + " has the data type 99"},
      {"B at bit 1", b_fields + 3, 1, 1, false, b + ", a float, has the bit offset 1"},
  };
  for (const FramedDamage& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ExpectFramedReads(test_support::WithFramedDamage(good, c), c, true, at.sr);
  }
}

// The values of a VLSD channel are records of its data group, framed with those of its own group:
// where that group has a channel past its record size, or its record size takes the records the
// groups count past the data, ReadVlsdData delivers no value and fails naming the blocks at
// fault. Five CAN frames of 1 + 21 bytes, their data bytes (0 to 4 bytes) values of a MIME type.
TEST_F(Mdf4Damaged, VlsdValuesOfRecordsThatCannotBeFramedAreReadByNone) {
  MemoryStreamBuf written;
  ASSERT_TRUE(test_support::WriteCanFrameFile(written, 5));
  const std::vector<uint8_t> good = written.Bytes();
  int64_t dg = 0;
  int64_t cg = 0;
  int64_t vlsd = 0;
  int64_t cn = 0;
  {
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(good));
    ASSERT_TRUE(reader.ReadEverythingButData());
    const mdf::IDataGroup& data_group = *reader.DataGroup(0);
    dg = data_group.Index();
    cg = data_group.ChannelGroups().at(0)->Index();
    vlsd = data_group.ChannelGroups().at(1)->Index();
    cn = data_group.ChannelGroups().at(0)->FindChannel("CAN_DataFrame.DataBytes")->Index();
  }
  const std::string group = "the CG block at " + mdf::ToHexString(cg);
  const struct {
    const char* name;
    uint32_t record_size;
    std::string reason;
  } cases[] = {
      {"intact", 21, ""},
      {"a channel past the record", 20,
       "the CN block at " + mdf::ToHexString(cn) + " takes bits up to byte 21 of its record, " +
           "past the 20 data bytes of the records of " + group +
           ": the record size or the channel's place is wrong, and nothing tells which, so none "
           "of the group's records can be read"},
      {"records past the data", 30,
       "the DG block at " + mdf::ToHexString(dg) + " counts records of at least 180 bytes (" +
           group + ": 5 records of 1 + 30 bytes; the CG block at " + mdf::ToHexString(vlsd) +
           ": 5 values of at least 1 + 4 bytes), its data hold 145"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    test_support::PutFramedField(bytes, static_cast<size_t>(cg + 24 + 6 * 8 + 24), 4, c.record_size);
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    mdf::IDataGroup& data_group = *reader.DataGroup(0);
    mdf::IChannel& data = *data_group.ChannelGroups().at(0)->FindChannel("CAN_DataFrame.DataBytes");
    data.DataType(static_cast<uint8_t>(mdf::ChannelDataType::MimeSample));
    uint64_t values = 0;
    const bool read = reader.ReadVlsdData(data_group, data, {},
                                          [&values](uint64_t, const std::vector<uint8_t>&) {
                                            ++values;
                                          });
    EXPECT_EQ(read, c.reason.empty());
    EXPECT_EQ(values, c.reason.empty() ? 5U : 0U);
    EXPECT_EQ(reader.LastError(), c.reason);
  }
}

// Records that need more bytes than their data group's data hold (72 bytes of 4 records of 18):
// a record size, a record-id size or a count too large, and nothing tells which, or no data. The file opens;
// every read of that data group's group fails naming the DG block and the CG block with what it
// counts, its reduction too, and no value of it is read; an observer holds room for no more
// records than the data can hold. The other data group reads.
TEST_F(Mdf4Damaged, RecordsPastTheDataFailTheirDataGroupAlone) {
  using test_support::FramedDamage;
  test_support::FramedGroupLayout at;
  const std::vector<uint8_t> good = test_support::FramedGroupFile4(&at);
  const int64_t size_field = at.cg + 24 + 6 * 8 + 24;
  const int64_t count_field = at.cg + 24 + 6 * 8 + 8;
  const int64_t id_field = at.dg + 24 + 4 * 8;
  const int64_t data_link = at.dg + 24 + 2 * 8;
  const auto counts = [&at](uint64_t bytes, const std::string& records, int held = 72) {
    return "the DG block at " + mdf::ToHexString(at.dg) + " counts records of at least " +
           std::to_string(bytes) + " bytes (the CG block at " + mdf::ToHexString(at.cg) + ": " +
           records + "), its data hold " + std::to_string(held);
  };
  const FramedDamage cases[] = {
      {"record size 19", size_field, 19, 4, true, counts(76, "4 records of 19 bytes"), 3},
      {"count 5", count_field, 5, 8, true, counts(90, "5 records of 18 bytes"), 4},
      {"count 2^58", count_field, uint64_t{1} << 58, 8, true,
       counts(uint64_t{18} << 58, "288230376151711744 records of 18 bytes"), 4},
      {"record ids of 1 byte", id_field, 1, 1, true, counts(76, "4 records of 1 + 18 bytes"), 3},
      {"record ids of 8 bytes", id_field, 8, 1, true, counts(104, "4 records of 8 + 18 bytes"), 2},
      {"no data", data_link, 0, 8, true, counts(72, "4 records of 18 bytes", 0), 0},
  };
  for (const FramedDamage& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ExpectFramedReads(test_support::WithFramedDamage(good, c), c, true, at.sr);
  }
}

}  // namespace
