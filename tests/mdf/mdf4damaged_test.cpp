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
#include <vector>

#include "dg4block.h"
#include "dt4block.h"
#include "idblock.h"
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
