/*
 * Checks how the factory functions build typed channel observers, both from in-memory data groups
 * and from a file opened by the reader. A MemoryDataGroup stands in for a data group. Channels are
 * added to it, Prepare fixes the record layout, SaveSample stores records and Finish closes them.
 * Observers made after Finish already hold one slot per saved sample. The observer's value type
 * follows the channel's data type and bit width, and a data type with no value type yields null.
 * Observers register with their data group and leave it when destroyed, and lookups by name choose
 * among groups by sample count.
 */
#include "mdf/channelobserverfactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "damagedinputs.h"
#include "mdf/channelobserver.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "memorydatagroup.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::IChannel;
using mdf::detail::ChannelObserver;
using test_support::MemoryDataGroup;

// The table pins the expected mapping rather than one rule. 12 unsigned bits give uint16_t, 24
// unsigned bits give uint64_t, but 24 signed bits give int32_t. A 16-bit float is held as float,
// and the CANopen date and time types give uint64_t whatever their width.
TEST(ChannelObserverFactory, PicksTheValueTypeByDataTypeAndWidth) {
  struct Case {
    ChannelDataType type;
    uint32_t bits;
    const std::type_info& observer;
  };
  const Case cases[] = {
      {ChannelDataType::UnsignedIntegerLe, 8, typeid(ChannelObserver<uint8_t>)},
      {ChannelDataType::UnsignedIntegerBe, 16, typeid(ChannelObserver<uint16_t>)},
      {ChannelDataType::UnsignedIntegerLe, 12, typeid(ChannelObserver<uint16_t>)},
      {ChannelDataType::UnsignedIntegerLe, 24, typeid(ChannelObserver<uint64_t>)},
      {ChannelDataType::UnsignedIntegerLe, 32, typeid(ChannelObserver<uint32_t>)},
      {ChannelDataType::UnsignedIntegerLe, 40, typeid(ChannelObserver<uint64_t>)},
      {ChannelDataType::SignedIntegerLe, 1, typeid(ChannelObserver<int8_t>)},
      {ChannelDataType::SignedIntegerBe, 16, typeid(ChannelObserver<int16_t>)},
      {ChannelDataType::SignedIntegerLe, 24, typeid(ChannelObserver<int32_t>)},
      {ChannelDataType::SignedIntegerLe, 64, typeid(ChannelObserver<int64_t>)},
      {ChannelDataType::FloatLe, 16, typeid(ChannelObserver<float>)},
      {ChannelDataType::FloatBe, 32, typeid(ChannelObserver<float>)},
      {ChannelDataType::FloatLe, 64, typeid(ChannelObserver<double>)},
      {ChannelDataType::StringUtf16Be, 64, typeid(ChannelObserver<std::string>)},
      {ChannelDataType::MimeStream, 64, typeid(ChannelObserver<std::vector<uint8_t>>)},
      {ChannelDataType::CanOpenDate, 56, typeid(ChannelObserver<uint64_t>)},
      {ChannelDataType::CanOpenTime, 48, typeid(ChannelObserver<uint64_t>)},
  };
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  for (const Case& c : cases) {
    IChannel& channel = MemoryDataGroup::AddChannel(group, "C", c.type, c.bits);
    channel.BitCount(c.bits);  // as read from a file, before any layout
    auto observer = mdf::CreateChannelObserver(mem.Dg(), group, channel);
    ASSERT_NE(observer, nullptr);
    // typeid of a reference to a polymorphic object yields its dynamic type, so this compares the
    // concrete ChannelObserver instantiation the factory made, not the base interface.
    const auto& made = *observer;
    EXPECT_EQ(typeid(made), c.observer)
        << "data type " << static_cast<int>(c.type) << ", " << c.bits << " bits";
  }
  // Data type 15 has no observer type, so the factory returns null rather than an untyped
  // observer; later tests use the same value for that case.
  IChannel& unknown = *group.CreateChannel("Unknown");
  unknown.DataType(15);
  EXPECT_EQ(mdf::CreateChannelObserver(mem.Dg(), group, unknown), nullptr);
}

TEST(ChannelObserverFactory, ArrayElementsKeepTheirOwnWidth) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  // Each sample holds four 16-bit signed elements, and the observer must use int16_t for each
  // element rather than a wider type.
  IChannel& channel = MemoryDataGroup::AddChannel(group, "A", ChannelDataType::SignedIntegerLe, 16);
  channel.CreateChannelArray()->Shape({4});
  channel.ArraySize(4);
  mem.Prepare();
  for (int sample = 0; sample < 10; ++sample) {
    for (uint64_t element = 0; element < 4; ++element) {
      // Element e of sample s gets -1000*s - e, so sample 9, element 3 holds -9000 - 3 = -9003,
      // which the last check reads back.
      channel.SetChannelValue(-1000 * sample - static_cast<int>(element), true, element);
    }
    mem.SaveSample(group);
  }
  mem.Finish();

  // Created after Finish, the observer already holds 10 samples x 4 elements = 40 value and valid
  // slots before any record is fed.
  auto observer = mdf::CreateChannelObserver(mem.Dg(), group, channel);
  auto* typed = dynamic_cast<ChannelObserver<int16_t>*>(observer.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Values().size(), 40U);
  EXPECT_EQ(typed->ValidList().size(), 40U);
  uint64_t sample = 0;
  // Records are replayed by hand, numbering samples from 0 in the order they were saved.
  for (const auto& record : mem.Records()) {
    typed->OnSample(sample++, record.record_id, record.bytes);
  }
  int64_t value = 0;
  // Arguments are sample 9 and array element 3.
  EXPECT_TRUE(typed->GetSampleSigned(9, value, 3));
  EXPECT_EQ(value, -9003);
}

TEST(ChannelObserverFactory, ListsFollowGroupsAndSampleCounts) {
  MemoryDataGroup mem;
  auto& empty = mem.AddGroup("Empty");
  auto& full = mem.AddGroup("Full");
  MemoryDataGroup::AddChannel(empty, "E1", ChannelDataType::UnsignedIntegerLe, 8);
  MemoryDataGroup::AddChannel(empty, "E2", ChannelDataType::FloatLe, 64);
  MemoryDataGroup::AddChannel(full, "F1", ChannelDataType::UnsignedIntegerLe, 8);
  MemoryDataGroup::AddChannel(full, "F2", ChannelDataType::UnsignedIntegerLe, 8)
      .DataType(15);  // no observer type
  mem.Prepare();
  mem.SaveSample(full);
  mem.Finish();

  mdf::ChannelObserverList list;
  // The data-group form walks every channel group and skips any that saved no samples. For the
  // others it appends one entry per channel in channel order, keeping a null entry where no
  // observer type exists.
  mdf::CreateChannelObserversForDataGroup(mem.Dg(), list);
  ASSERT_EQ(list.size(), 2U);  // the group without samples gets nothing
  ASSERT_NE(list[0], nullptr);
  EXPECT_EQ(list[0]->Name(), "F1");
  // F2 keeps its slot as null, so list positions still match channel order.
  EXPECT_EQ(list[1], nullptr);

  // Asked for one channel group directly, the factory builds observers even with zero samples. It
  // appends after the existing entries, so E1 and E2 become entries 2 and 3 with empty lists.
  mdf::CreateChannelObserversForChannelGroup(mem.Dg(), empty, list);
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[2]->Name(), "E1");
  EXPECT_EQ(list[2]->ValidList().size(), 0U);
  // Only the three non-null observers (F1, E1, E2) are registered with the data group; clearing
  // the list destroys them and they unregister.
  EXPECT_EQ(mem.Dg().SampleObservers().size(), 3U);
  list.clear();
  EXPECT_TRUE(mem.Dg().SampleObservers().empty());
}

TEST(ChannelObserverFactory, ByNameTakesTheGroupWithMostSamples) {
  MemoryDataGroup mem;
  auto& first = mem.AddGroup("First");
  auto& second = mem.AddGroup("Second");
  auto& third = mem.AddGroup("Third");
  MemoryDataGroup::AddChannel(first, "Speed", ChannelDataType::UnsignedIntegerLe, 8);
  MemoryDataGroup::AddChannel(second, "SPEED", ChannelDataType::UnsignedIntegerLe, 8);
  MemoryDataGroup::AddChannel(third, "speed", ChannelDataType::UnsignedIntegerLe, 8);
  MemoryDataGroup::AddChannel(third, "Other", ChannelDataType::UnsignedIntegerLe, 8);
  mem.Prepare();
  // First, Second and Third save 10, 20 and 0 samples. The lookup ignores case and takes the
  // matching channel from the group with the most samples, so Second's SPEED wins with 20.
  for (int sample = 0; sample < 20; ++sample) {
    if (sample < 10) {
      mem.SaveSample(first);
    }
    mem.SaveSample(second);
  }
  mem.Finish();

  auto observer = mdf::CreateChannelObserver(mem.Dg(), "sPeEd");
  ASSERT_NE(observer, nullptr);
  EXPECT_EQ(observer->Name(), "SPEED");
  EXPECT_EQ(observer->NofSamples(), 20U);

  third.NofSamples(20);  // a tie: the later group wins
  observer = mdf::CreateChannelObserver(mem.Dg(), "Speed");
  ASSERT_NE(observer, nullptr);
  EXPECT_EQ(observer->Name(), "speed");
  // Only whole names match: a prefix finds nothing.
  EXPECT_EQ(mdf::CreateChannelObserver(mem.Dg(), "Spee"), nullptr);
}

// A channel whose data type no version defines has no value type, and yet an observer: the read
// of its data group fails with the reason, where a missing observer would read no value and no
// failure. A data type a version defines and the library cannot read gets none, and the group
// reads, also where a later version than the file's defines it. The CAN identifiers of the
// example logger file.
TEST(ChannelObserverFactory, AnUndefinedDataTypeFailsTheReadOfItsGroup) {
  const struct {
    uint16_t version;
    uint8_t data_type;
    const char* reason;  // empty: the group reads
  } cases[] = {
      {411, 99, "has the data type 99, which MDF 4.11 does not define: its values cannot be read"},
      {411, 15, ""},
      {420, 15, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case starts from a fresh copy, so edits from an earlier case do not carry over.
    std::vector<uint8_t> bytes = tavrion_test::ExampleLoggerFile();
    // The channel's file position is its block index, used below both to find its observer and in
    // the expected error text.
    const size_t id = tavrion_test::ChannelNamed(bytes, "CAN_DataFrame.ID");
    // The byte two past the start of the block's fields is the data type, in the same field order
    // as CnData in the CN block tests: channel type, sync type, data type.
    tavrion_test::SetField(bytes, tavrion_test::FieldsOf(bytes, id) + 2, c.data_type, 1);
    // 411 becomes "4.11" and 420 becomes "4.20". The text goes to byte 8 of the file and the
    // number to bytes 28 and 29, so both version fields agree.
    const std::string version =
        std::to_string(c.version / 100) + "." + std::to_string(c.version % 100);
    std::copy(version.begin(), version.end(), bytes.begin() + 8);
    tavrion_test::SetField(bytes, 28, c.version, 2);
    mdf::MdfReader reader(std::make_shared<test_support::MemoryStreamBuf>(bytes));
    ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
    mdf::IDataGroup* can = reader.Header()->DataGroups().at(0);
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*can, observers);
    // Observers are matched by their channel's index, skipping null entries.
    const auto observer = std::find_if(observers.begin(), observers.end(), [id](const auto& o) {
      return o != nullptr && o->Channel().Index() == static_cast<int64_t>(id);
    });
    // An empty reason means the channel must get no observer and the whole group must read without
    // error.
    if (*c.reason == '\0') {
      EXPECT_EQ(observer, observers.end());
      EXPECT_TRUE(reader.ReadData(*can)) << reader.LastError();
      continue;
    }
    ASSERT_NE(observer, observers.end());
    EXPECT_FALSE(reader.ReadData(*can));
    // The message gives the CN block's position in hex followed by the reason, and the whole
    // phrase is searched.
    EXPECT_NE(reader.LastError().find("the CN block at " + tavrion_test::Hex(id) + " " + c.reason),
              std::string::npos)
        << reader.LastError();
    uint64_t value = 0;
    // After the failed read the channel still has no value: sample 0 gives no engineering value.
    EXPECT_FALSE((*observer)->GetEngValue(0, value));
  }
}

}  // namespace
