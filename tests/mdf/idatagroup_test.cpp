/*
 * Tests how an mdf::IDataGroup hands records to its sample observers, using a FakeDataGroup with
 * channel groups of record ids 1, 2 and 3. Observers attach on construction and detach on
 * destruction. PrepareSampleObservers sets up dispatch: with one wanted record id, every record
 * goes to every attached observer in attach order; with several, a per-id index built at that
 * moment is used. NotifySampleObservers returns false when there is nothing to deliver, or when a
 * callback returns false, which ends the notification and tells the reader to stop. Later tests
 * cover creating and finding channel groups and the no-op setters.
 */
#include "mdf/idatagroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "groupdoubles.h"
#include "mdf/isampleobserver.h"

namespace {

using mdf::ISampleObserver;
using test_support::FakeDataGroup;

using Call = std::pair<int, uint64_t>;  // (observer tag, record id)

/// An observer that logs its calls and answers false from a chosen sample on.
std::unique_ptr<ISampleObserver> MakeObserver(const FakeDataGroup& data_group, int tag,
                                              std::vector<Call>& calls,
                                              std::set<uint64_t> record_ids,
                                              uint64_t stop_at = UINT64_MAX) {
  // The observer attaches itself to data_group on construction. Its callback holds a reference to
  // calls, which must outlive it, and returns sample < stop_at. With stop_at 2, samples 0 and 1 go
  // on and sample 2 stops; the default UINT64_MAX never stops.
  auto observer = std::make_unique<ISampleObserver>(data_group);
  observer->RecordIds(std::move(record_ids));
  observer->DoOnSample = [tag, stop_at, &calls](uint64_t sample, uint64_t record_id,
                                                const std::vector<uint8_t>&) {
    calls.emplace_back(tag, record_id);
    return sample < stop_at;
  };
  return observer;
}

class DataGroupObservers : public ::testing::Test {
 protected:
  // Record ids 1, 2 and 3, reached as Group(0) to Group(2).
  DataGroupObservers() {
    data_group_.AddGroup(1);
    data_group_.AddGroup(2);
    data_group_.AddGroup(3);
  }
  // Every notification hands over the same two-byte record; only the id and sample number vary.
  bool Notify(uint64_t record_id, uint64_t sample = 0) {
    return data_group_.NotifySampleObservers(sample, record_id, record_);
  }

  FakeDataGroup data_group_;
  std::vector<Call> calls_;
  std::vector<uint8_t> record_{0xAA, 0xBB};
};

TEST_F(DataGroupObservers, NothingWantedStopsTheRead) {
  data_group_.PrepareSampleObservers();
  EXPECT_FALSE(Notify(1));  // no observer at all

  auto stranger = MakeObserver(data_group_, 1, calls_, {42});
  data_group_.PrepareSampleObservers();
  EXPECT_FALSE(Notify(1));
  EXPECT_FALSE(Notify(42));  // wanted, but no group has that id
  EXPECT_TRUE(calls_.empty());
  // HasObserverForRecord looks only at wanted ids, not at which groups exist.
  EXPECT_TRUE(data_group_.HasObserverForRecord(42));
  EXPECT_FALSE(data_group_.HasObserverForRecord(1));
}

TEST_F(DataGroupObservers, OneObservedRecordIdHandsEveryRecordToEveryObserver) {
  auto first = MakeObserver(data_group_, 1, calls_, {2});
  auto second = MakeObserver(data_group_, 2, calls_, {2}, 1);
  auto other = MakeObserver(data_group_, 3, calls_, {});
  data_group_.PrepareSampleObservers();

  // Record of an unobserved group: still handed to all, in attach order.
  EXPECT_TRUE(Notify(3, 0));
  EXPECT_EQ(calls_, (std::vector<Call>{{1, 3}, {2, 3}, {3, 3}}));

  // The first false ends the notification: the third observer is not called.
  calls_.clear();
  // Observer 2 has stop_at 1, so at sample 1 it answers false.
  EXPECT_FALSE(Notify(2, 1));
  EXPECT_EQ(calls_, (std::vector<Call>{{1, 2}, {2, 2}}));
}

TEST_F(DataGroupObservers, SeveralObservedRecordIdsUseTheIndex) {
  auto a = MakeObserver(data_group_, 1, calls_, {1});
  auto b = MakeObserver(data_group_, 2, calls_, {1, 2});
  auto c = MakeObserver(data_group_, 3, calls_, {2});
  data_group_.PrepareSampleObservers();

  EXPECT_TRUE(Notify(3));  // unobserved group: skipped, read goes on
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(Notify(1));
  EXPECT_TRUE(Notify(2));
  EXPECT_EQ(calls_, (std::vector<Call>{{1, 1}, {2, 1}, {2, 2}, {3, 2}}));

  // The index is built by PrepareSampleObservers: a later attach is not in it.
  auto late = MakeObserver(data_group_, 4, calls_, {1});
  calls_.clear();
  EXPECT_TRUE(Notify(1));
  EXPECT_EQ(calls_, (std::vector<Call>{{1, 1}, {2, 1}}));
  data_group_.PrepareSampleObservers();
  calls_.clear();
  EXPECT_TRUE(Notify(1));
  EXPECT_EQ(calls_, (std::vector<Call>{{1, 1}, {2, 1}, {4, 1}}));
}

TEST_F(DataGroupObservers, ObserverAttachedTwiceIsCalledTwiceAndDetachedOnce) {
  auto observer = MakeObserver(data_group_, 1, calls_, {1});
  // A second entry for the same observer, beside the one made on construction.
  data_group_.AttachSampleObserver(observer.get());
  data_group_.PrepareSampleObservers();
  EXPECT_TRUE(Notify(1));
  EXPECT_EQ(calls_.size(), 2U);

  // A single detach removes both entries.
  data_group_.DetachSampleObserver(observer.get());
  EXPECT_TRUE(data_group_.SampleObservers().empty());
}

TEST_F(DataGroupObservers, DestroyedObserverIsNeverCalled) {
  auto a = MakeObserver(data_group_, 1, calls_, {1});
  auto b = MakeObserver(data_group_, 2, calls_, {1, 2});
  data_group_.PrepareSampleObservers();
  b.reset();  // detaches itself between preparing and reading
  // Id 2 was wanted only by b, so its index entry has no one left to call, and the read goes on.
  EXPECT_TRUE(Notify(2));
  EXPECT_TRUE(Notify(1));
  EXPECT_EQ(calls_, (std::vector<Call>{{1, 1}}));

  data_group_.DetachAllSampleObservers();
  EXPECT_TRUE(Notify(1));  // the index keeps its ids, no one is left to call
  EXPECT_EQ(calls_.size(), 1U);
  EXPECT_TRUE(a->IsAttached());  // observers are not told
}

TEST_F(DataGroupObservers, ObserverDetachingInItsCallback) {
  auto quitter = std::make_unique<ISampleObserver>(data_group_);
  quitter->RecordIds({1});
  auto stayer = MakeObserver(data_group_, 2, calls_, {1});
  int quitter_calls = 0;
  quitter->DoOnSample = [&](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    ++quitter_calls;
    // Detaches while the list is being walked; the stayer must still be called for this record.
    quitter->DetachObserver();
    return true;
  };
  data_group_.PrepareSampleObservers();  // one observed id: the list is walked
  EXPECT_TRUE(Notify(1, 0));
  // The quitter is gone, so only the stayer is called.
  EXPECT_TRUE(Notify(1, 1));
  EXPECT_EQ(quitter_calls, 1);
  EXPECT_EQ(calls_.back(), Call(2, 1));
}

TEST_F(DataGroupObservers, RecordReaderStopsWhenAnObserverAsks) {
  // The loop of a record reader: every record while its group's counter is
  // below the group's sample count, the counter advancing per record.
  data_group_.Group(0).NofSamples(3);
  data_group_.Group(1).NofSamples(2);
  data_group_.Group(2).NofSamples(3);
  // Wants every group and stops at sample 2, so the first record whose group counter has reached 2
  // ends the read.
  auto all = MakeObserver(data_group_, 1, calls_, {1, 2, 3}, 2);
  const std::vector<uint64_t> file{1, 2, 1, 3, 2, 1, 3, 3, 2};
  data_group_.ClearData();
  data_group_.PrepareSampleObservers();
  size_t read = 0;
  for (const uint64_t record_id : file) {
    ++read;
    auto* group = data_group_.FindChannelGroup(record_id);
    ASSERT_NE(group, nullptr);
    // A group already at its sample count skips the record without notifying.
    if (group->Sample() >= group->NofSamples()) continue;
    const bool go_on = Notify(record_id, group->Sample());
    // The counter advances even for the record that stopped the read.
    group->IncrementSample();
    if (!go_on) break;
  }
  EXPECT_EQ(read, 6U);  // the third record of group 1 is sample 2: stop
  // Trace: ids 1, 2, 1, 3, 2 are samples 0, 0, 1, 0, 1 and all go on. The sixth record, id 1, is
  // sample 2 and stops the read, leaving the counters at 3, 2 and 1.
  EXPECT_EQ(data_group_.Group(0).Sample(), 3U);
  EXPECT_EQ(data_group_.Group(1).Sample(), 2U);
  EXPECT_EQ(data_group_.Group(2).Sample(), 1U);

  // ClearData resets the counter of every group.
  data_group_.ClearData();
  for (size_t index = 0; index < 3; ++index) {
    EXPECT_EQ(data_group_.Group(index).Sample(), 0U);
  }
}

TEST(IDataGroup, CreateAndFindChannelGroupsByName) {
  FakeDataGroup data_group;
  EXPECT_TRUE(data_group.IsEmpty());
  EXPECT_EQ(data_group.FindChannelGroup("CAN_DataFrame"), nullptr);

  auto* can = data_group.CreateChannelGroup("CAN_DataFrame");
  ASSERT_NE(can, nullptr);
  EXPECT_EQ(can->Name(), "CAN_DataFrame");
  // A whole-name match returns the existing group instead of making a second one.
  EXPECT_EQ(data_group.CreateChannelGroup("CAN_DataFrame"), can);
  EXPECT_EQ(data_group.ChannelGroups().size(), 1U);

  // On creation an empty name never matches, so each call makes a new group.
  auto* first_unnamed = data_group.CreateChannelGroup("");
  auto* second_unnamed = data_group.CreateChannelGroup(std::string_view{});
  ASSERT_NE(first_unnamed, nullptr);
  EXPECT_NE(first_unnamed, second_unnamed);
  EXPECT_EQ(data_group.ChannelGroups().size(), 3U);

  EXPECT_EQ(data_group.FindChannelGroup("CAN_DataFrame"), can);
  EXPECT_EQ(data_group.FindChannelGroup("CAN_Data"), nullptr);  // whole names only
  EXPECT_EQ(data_group.FindChannelGroup(""), first_unnamed);
  // The third group created answers to record id 3.
  EXPECT_EQ(data_group.FindChannelGroup(uint64_t{3}), second_unnamed);
  EXPECT_EQ(data_group.FindChannelGroup(uint64_t{4}), nullptr);

  // IsEmpty asks whether any group has samples, not whether any group exists.
  EXPECT_TRUE(data_group.IsEmpty());
  second_unnamed->NofSamples(1);
  EXPECT_FALSE(data_group.IsEmpty());

  data_group.fail_creation_ = true;
  EXPECT_EQ(data_group.CreateChannelGroup("LIN_Frame"), nullptr);
  // Failure applies only to new groups; an existing name is still returned.
  EXPECT_EQ(data_group.CreateChannelGroup("CAN_DataFrame"), can);
}

TEST(IDataGroup, DefaultBodies) {
  FakeDataGroup data_group;
  mdf::IDataGroup& group = data_group;
  // The default Description and RecordIdSize setters discard their values.
  group.Description("ignored");
  group.RecordIdSize(2);
  EXPECT_EQ(group.Description(), "");
  EXPECT_EQ(group.RecordIdSize(), 0);
  EXPECT_EQ(group.CreateMetaData(), nullptr);
  EXPECT_EQ(group.MetaData(), nullptr);
}

}  // namespace

namespace {

TEST_F(DataGroupObservers, ChannelQueriesFollowTheWantedRecordIds) {
  test_support::FakeChannel in_group_2(&data_group_.Group(1), 100, "CAN_DataFrame.ID");
  test_support::FakeChannel in_group_3(&data_group_.Group(2), 200, "LIN_Frame.ID");
  test_support::FakeChannel without_group(nullptr, 300, "orphan");  // record id 0
  EXPECT_FALSE(data_group_.HasObserverForChannel(in_group_2));
  EXPECT_FALSE(data_group_.HasVlsdObserverForChannel(in_group_2));

  auto observer = MakeObserver(data_group_, 1, calls_, {2});
  // Wanting id 2 covers every channel of that group, VLSD data included.
  EXPECT_TRUE(data_group_.HasObserverForChannel(in_group_2));
  EXPECT_TRUE(data_group_.HasVlsdObserverForChannel(in_group_2));
  EXPECT_FALSE(data_group_.HasObserverForChannel(in_group_3));
  EXPECT_FALSE(data_group_.HasObserverForChannel(without_group));

  observer->DetachObserver();
  // The channel queries count only attached observers.
  EXPECT_FALSE(data_group_.HasObserverForChannel(in_group_2));
}

}  // namespace
