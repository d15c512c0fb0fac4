/*
 * Tests how a DgRange built over a sample window decides which channel groups of a data group take
 * part. A fake data group supplies groups with record ids and sample counts. A group is active
 * only if a sample observer is attached, the group is selected, and it holds the window's first
 * sample. The range reports finished once no entry is active.
 */
#include "mdf/dgrange.h"

#include <gtest/gtest.h>

#include <set>

#include "groupdoubles.h"
#include "mdf/isampleobserver.h"

namespace {

using mdf::DgRange;
using test_support::FakeDataGroup;

class DgRangeTest : public ::testing::Test {
 protected:
  // Record ids 1, 2 and 3 sit at group indexes 0, 1 and 2. Group 2 holds samples 0 and 1 only, so
  // a window starting at 3 leaves it out.
  DgRangeTest() {
    data_group_.AddGroup(1).NofSamples(10);
    data_group_.AddGroup(2).NofSamples(2);
    data_group_.AddGroup(3).NofSamples(10);
  }

  FakeDataGroup data_group_;
};

TEST_F(DgRangeTest, GroupsTakePartWhenObservedAndHoldingTheFirstSample) {
  mdf::ISampleObserver observer(data_group_);
  observer.RecordIds({1, 2});
  const DgRange range(data_group_, 3, 5);
  EXPECT_EQ(range.MinSample(), 3U);
  EXPECT_EQ(range.MaxSample(), 5U);
  EXPECT_TRUE(range.IsActive(1));
  EXPECT_FALSE(range.IsActive(2));  // 2 samples, range starts at 3
  EXPECT_FALSE(range.IsActive(3));  // nobody wants it
  EXPECT_FALSE(range.IsActive(99));
  EXPECT_FALSE(range.IsFinished());
  EXPECT_TRUE(range.Contains(3));
  EXPECT_TRUE(range.Contains(5));
  EXPECT_FALSE(range.Contains(2));
  EXPECT_FALSE(range.Contains(6));
}

TEST_F(DgRangeTest, EntriesOnlyGoInactiveAndTheRangeFinishesWithTheLast) {
  mdf::ISampleObserver observer(data_group_);
  DgRange range(data_group_, 1, 1);
  ASSERT_NE(range.GetCgRange(2), nullptr);
  EXPECT_EQ(range.GetCgRange(2)->RecordId(), 2U);
  // Index 1 of the fake data group is the group with record id 2, so the entry points at that
  // exact object.
  EXPECT_EQ(&range.GetCgRange(2)->ChannelGroup(), &data_group_.Group(1));
  EXPECT_EQ(range.GetCgRange(4), nullptr);
  for (uint64_t id : {1, 2, 3}) {
    EXPECT_FALSE(range.IsFinished());
    range.GetCgRange(id)->IsActive(false);
  }
  EXPECT_TRUE(range.IsFinished());
}

TEST_F(DgRangeTest, UnobservedGroupsFinishAtOnceAndTheFirstGroupKeepsAnId) {
  EXPECT_TRUE(DgRange(data_group_, 1, 10).IsFinished());

  FakeDataGroup shared;
  shared.AddGroup(7).NofSamples(0);  // the first group of id 7: nothing to read
  shared.AddGroup(7).NofSamples(10);
  mdf::ISampleObserver observer(shared);
  // Both groups share id 7, and the entry keeps the first, empty one. The window 1..5 therefore
  // finds nothing active, and the range is finished at once.
  DgRange range(shared, 1, 5);
  ASSERT_NE(range.GetCgRange(7), nullptr);
  EXPECT_EQ(&range.GetCgRange(7)->ChannelGroup(), &shared.Group(0));
  EXPECT_FALSE(range.IsActive(7));
  EXPECT_TRUE(range.IsFinished());
  EXPECT_TRUE(DgRange(FakeDataGroup(), 1, 1).IsFinished());
}

}  // namespace
