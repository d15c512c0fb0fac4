/*
 * Tests how an ISampleObserver registers with a data group: it attaches on construction, collects
 * the record ids of the group's channel groups, and detaches in its destructor. FakeDataGroup
 * keeps the observer list and the record ids added with AddGroup. OnSample passes each sample to
 * the optional DoOnSample callback, and the result tells the reader whether to go on.
 */
#include "mdf/isampleobserver.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "groupdoubles.h"

namespace {

using mdf::ISampleObserver;
using test_support::FakeDataGroup;

TEST(ISampleObserver, AttachesOnceWantsEveryGroupAndDetachesWhenDestroyed) {
  FakeDataGroup data_group;
  data_group.AddGroup(1);
  data_group.AddGroup(7);
  data_group.AddGroup(3);
  {
    ISampleObserver observer(data_group);
    EXPECT_TRUE(observer.IsAttached());
    // The ids come back as a set, so they are sorted whatever order the groups were added in.
    EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{1, 3, 7}));
    EXPECT_EQ(&observer.DataGroup(), &data_group);
    ASSERT_EQ(data_group.SampleObservers(), std::vector<ISampleObserver*>{&observer});

    observer.AttachObserver();  // already attached: not listed twice
    EXPECT_EQ(data_group.SampleObservers().size(), 1U);

    // Detaching clears IsAttached and removes the observer from the group's list.
    observer.DetachObserver();
    EXPECT_FALSE(observer.IsAttached());
    EXPECT_TRUE(data_group.SampleObservers().empty());
    observer.DetachObserver();  // nothing to do
    EXPECT_TRUE(data_group.SampleObservers().empty());

    observer.AttachObserver();
    EXPECT_EQ(data_group.SampleObservers(), std::vector<ISampleObserver*>{&observer});
  }
  // Leaving the scope destroys the observer, which removes itself from the group's list.
  EXPECT_TRUE(data_group.SampleObservers().empty());
}

TEST(ISampleObserver, ObserverOfAGroupWithoutChannelGroupsWantsNothing) {
  FakeDataGroup data_group;
  ISampleObserver observer(data_group);
  // A group with no channel groups gives an empty id set, but the observer is still attached.
  EXPECT_TRUE(observer.RecordIds().empty());
  EXPECT_TRUE(observer.IsAttached());
}

TEST(ISampleObserver, OnSampleWithAndWithoutCallback) {
  FakeDataGroup data_group;
  data_group.AddGroup(0);
  ISampleObserver observer(data_group);
  const std::vector<uint8_t> record{1, 2, 3};
  EXPECT_TRUE(observer.OnSample(0, 0, record));  // no callback: keep reading

  uint64_t seen_sample = 0;
  uint64_t seen_id = 0;
  std::vector<uint8_t> seen_record;
  observer.DoOnSample = [&](uint64_t sample, uint64_t record_id,
                            const std::vector<uint8_t>& bytes) {
    seen_sample = sample;
    seen_id = record_id;
    seen_record = bytes;
    // The callback's result decides whether reading goes on: sample 4 continues and sample 5
    // stops.
    return sample < 5;
  };
  EXPECT_TRUE(observer.OnSample(4, 9, record));
  EXPECT_EQ(seen_sample, 4U);
  EXPECT_EQ(seen_id, 9U);
  EXPECT_EQ(seen_record, record);
  EXPECT_FALSE(observer.OnSample(5, 9, record));
}

}  // namespace
