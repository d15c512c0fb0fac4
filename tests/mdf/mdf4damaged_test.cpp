// Damaged copies of the round-trip fixture, read like the reader reads any
// input: every stage and every data group's records. A damaged file may fail
// with an exception; it must never crash, hang or read out of bounds (the
// sanitizers watch).

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dg4block.h"
#include "dt4block.h"
#include "idblock.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf4file.h"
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
// sized by what the file holds, so the claim fails before anything is
// allocated for it.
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
  EXPECT_THROW(
      (void)mdf::CreateChannelObserver(*claims_dg, *claims_group, *claims_group->Channels().at(0)),
      std::runtime_error);
}
