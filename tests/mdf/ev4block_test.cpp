/*
 * Checks the event block against its byte layout, its reading and writing, and its reference
 * resolution. Each test works in a MemoryStreamBuf that starts with 64 zero bytes, so the first
 * block written lands at offset 64. Scope, attachment and event targets are written before the
 * event whenever a test expects their positions in its links. After Read, the links hold only file
 * positions; FindReferencedBlocks with a ReferenceFinder over Finder turns them into pointers. The
 * GetBlockProperty rows are checked by label through the Labels and Row helpers.
 */
#include "ev4block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "at4block.h"
#include "mdf/imetadata.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "referencefinder.h"

namespace {

using mdf::detail::At4Block;
using mdf::detail::Ev4Block;
using mdf::detail::MdfBlock;
using mdf::detail::ReferenceFinder;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

// Answers Find for a set of blocks, as the header does for its tree.
class Finder : public MdfBlock {
 public:
  explicit Finder(std::vector<const MdfBlock*> blocks) : blocks_(std::move(blocks)) {}
  uint64_t Read(std::streambuf&) override { return 0; }
  // Returns the first listed block whose Index equals the link, or nullptr, so a link to a block
  // left out of the list resolves to null, which the damaged-file test relies on.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override {
    for (const MdfBlock* block : blocks_) {
      if (block->Index() == index) return block;
    }
    return nullptr;
  }

 private:
  std::vector<const MdfBlock*> blocks_;
};

// A channel group or channel as an event's scope: only its kind matters.
class ScopeBlock : public MdfBlock {
 public:
  // Setting block_id_ is what gives the written block the requested kind; Read reads nothing, so
  // these blocks serve only as link targets.
  explicit ScopeBlock(const char* id) { block_id_ = id; }
  uint64_t Read(std::streambuf&) override { return 0; }
};

// Keeps every label in order, repeats included, so a test can count how many rows a list produces,
// such as one per scope.
std::vector<std::string> Labels(const mdf::BlockPropertyList& rows) {
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.Label());
  return labels;
}

// Returns the first row with the label, or nullptr; when labels repeat, as with scope rows, only
// the first one is seen.
const mdf::BlockProperty* Row(const mdf::BlockPropertyList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.Label() == label) return &row;
  }
  return nullptr;
}

TEST(Ev4Block, NewEventLayout) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Ev4Block event;
  // A new event has a 24-byte header, 5 links of 8 bytes and 32 data bytes, so 24 + 40 + 32 = 96.
  EXPECT_EQ(event.Write(file), 96U);
  const auto& bytes = file.Bytes();
  ASSERT_EQ(bytes.size(), 64U + 96U);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##EV");
  EXPECT_EQ(GetLe(bytes, 72, 8), 96U);
  EXPECT_EQ(GetLe(bytes, 80, 8), 5U);
  for (size_t link = 0; link < 5; ++link) EXPECT_EQ(GetLe(bytes, 88 + 8 * link, 8), 0U);
  // Data starts after the 24-byte header and the 40 bytes of links, at 64 + 24 + 40 = 128.
  const size_t data = 64 + 24 + 40;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + data, bytes.begin() + data + 8),
            (std::vector<uint8_t>{6, 1, 0, 0, 0, 0, 0, 0}));
  // As the round-trip test confirms, these are the 4-byte scope count, the 2-byte attachment
  // count, the 2-byte creator index and the 8-byte sync base value, with the sync factor at data +
  // 24.
  EXPECT_EQ(GetLe(bytes, data + 8, 4), 0U);
  EXPECT_EQ(GetLe(bytes, data + 12, 2), 0U);
  EXPECT_EQ(GetLe(bytes, data + 14, 2), 0U);
  EXPECT_EQ(GetLe(bytes, data + 16, 8), 0U);
  EXPECT_EQ(GetLe(bytes, data + 24, 8), 0x3FF0000000000000U);  // 1.0

  // Written again unchanged, it writes nothing; a name given later is a text
  // of its own, linked from the block in the file.
  file.ResetWriteCount();
  // The block already has a position, so the second Write returns its size and, per WriteCount,
  // puts no byte into the stream.
  EXPECT_EQ(event.Write(file), 96U);
  EXPECT_EQ(file.WriteCount(), 0U);
  event.Name("late");
  EXPECT_EQ(event.Write(file), 96U);
  Ev4Block in;
  // Reading back from offset 64 shows that the earlier block's link was filled in for the new
  // name.
  mdf::detail::SetFilePosition(file, 64);
  in.Read(file);
  EXPECT_EQ(in.Name(), "late");
}

TEST(Ev4Block, RoundTripWithReferences) {
  // The process id keeps this folder apart from other runs of the test at the same time.
  const auto folder =
      std::filesystem::temp_directory_path() / ("ev4block_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string attached = (folder / "setup.txt").string();
  std::ofstream(attached) << "setup";

  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  At4Block attachment;
  attachment.FileName(attached);
  // The attachment is written first, so its position is known when the event writes its attachment
  // link.
  ASSERT_GT(attachment.Write(file), 0U);
  // The folder is removed right after the attachment is written; nothing later in the test opens
  // that file.
  std::filesystem::remove_all(folder);
  ScopeBlock scope1("##CG");
  ScopeBlock scope2("##CN");
  // Both scope targets and the begin event go into the file before out, so their indices are
  // non-zero when out's links are written.
  scope1.Write(file);
  scope2.Write(file);
  Ev4Block begin;
  begin.RangeType(mdf::RangeType::Begin);
  begin.Write(file);

  Ev4Block out;
  out.Name("Engine start");
  out.GroupName("Engine");
  out.Type(mdf::EventType::Trigger);
  out.SyncType(mdf::SyncType::Angle);
  out.RangeType(mdf::RangeType::End);
  out.Cause(mdf::EventCause::User);
  out.CreatorIndex(2);
  out.SyncBaseValue(-12345);
  out.SyncFactor(0.001);
  out.ParentEvent(&begin);
  out.RangeEvent(&begin);
  out.AddScope(static_cast<const MdfBlock*>(&scope1));
  // A null scope is dropped, and so is the null attachment below; the size checks confirm two
  // scopes and one attachment.
  out.AddScope(static_cast<const void*>(nullptr));
  out.AddScope(static_cast<const MdfBlock*>(&scope2));
  out.AddAttachment(&attachment);
  out.AddAttachment(nullptr);
  out.CreateMetaData()->StringProperty("TX", "first ignition");
  ASSERT_EQ(out.Scopes().size(), 2U);
  ASSERT_EQ(out.Attachments().size(), 1U);

  // There are nine links: the five fixed ones, two scopes, one attachment and the group name text,
  // so 24 + 72 + 32 = 128.
  EXPECT_EQ(out.Write(file), 24U + 8U * 9U + 32U);
  const auto& bytes = file.Bytes();
  const auto at = static_cast<size_t>(out.Index());
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 128U);
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 9U);
  // Links 1 and 2 (at + 32 and at + 40) both point at the begin event. The scope links and then
  // the attachment link follow the five fixed links, and the group name text link comes last.
  EXPECT_EQ(GetLe(bytes, at + 32, 8), static_cast<uint64_t>(begin.Index()));
  EXPECT_EQ(GetLe(bytes, at + 40, 8), static_cast<uint64_t>(begin.Index()));
  EXPECT_EQ(GetLe(bytes, at + 64, 8), static_cast<uint64_t>(scope1.Index()));
  EXPECT_EQ(GetLe(bytes, at + 72, 8), static_cast<uint64_t>(scope2.Index()));
  EXPECT_EQ(GetLe(bytes, at + 80, 8), static_cast<uint64_t>(attachment.Index()));
  EXPECT_GT(GetLe(bytes, at + 88, 8), 0U);  // group name text
  const size_t data = at + 24 + 72;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(data),
                                 bytes.begin() + static_cast<long>(data) + 5),
            (std::vector<uint8_t>{5, 2, 2, 4, 0x02}));
  // These are scope count 2, attachment count 1 and creator index 2, at the same data offsets
  // checked in the first test.
  EXPECT_EQ(GetLe(bytes, data + 8, 4), 2U);
  EXPECT_EQ(GetLe(bytes, data + 12, 2), 1U);
  EXPECT_EQ(GetLe(bytes, data + 14, 2), 2U);
  EXPECT_EQ(static_cast<int64_t>(GetLe(bytes, data + 16, 8)), -12345);

  Ev4Block in;
  mdf::detail::SetFilePosition(file, out.Index());
  EXPECT_EQ(in.Read(file), 128U);
  EXPECT_EQ(in.Name(), "Engine start");
  EXPECT_EQ(in.GroupName(), "Engine");
  EXPECT_EQ(in.Type(), mdf::EventType::Trigger);
  EXPECT_EQ(in.SyncType(), mdf::SyncType::Angle);
  EXPECT_EQ(in.RangeType(), mdf::RangeType::End);
  EXPECT_EQ(in.Cause(), mdf::EventCause::User);
  EXPECT_EQ(in.CreatorIndex(), 2);
  EXPECT_EQ(in.SyncBaseValue(), -12345);
  EXPECT_DOUBLE_EQ(in.SyncFactor(), 0.001);
  ASSERT_NE(in.MetaData(), nullptr);
  EXPECT_EQ(in.MetaData()->StringProperty("TX"), "first ignition");
  EXPECT_EQ(in.ParentEvent(), nullptr);  // pointers wait for the resolver
  // Scopes also stay empty until the links are resolved.
  EXPECT_TRUE(in.Scopes().empty());

  const Finder finder({&attachment, &scope1, &scope2, &begin});
  // Each stored link is looked up through Finder. All four targets are listed, so every link
  // resolves, and the null entries given when building out do not come back.
  in.FindReferencedBlocks(ReferenceFinder(finder, file));
  EXPECT_EQ(in.ParentEvent(), static_cast<const mdf::IEvent*>(&begin));
  EXPECT_EQ(in.RangeEvent(), static_cast<const mdf::IEvent*>(&begin));
  EXPECT_EQ(in.Scopes(), (std::vector<const void*>{static_cast<const MdfBlock*>(&scope1),
                                                   static_cast<const MdfBlock*>(&scope2)}));
  EXPECT_EQ(
      in.Attachments(),
      (std::vector<const mdf::IAttachment*>{static_cast<const mdf::IAttachment*>(&attachment)}));

  mdf::BlockPropertyList rows;
  in.GetBlockProperty(rows);
  const auto labels = Labels(rows);
  // Each scope gets its own row under the same label, so two scopes give two rows; Row below sees
  // only the first.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Scope CG/CN"), 2);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Attachment AT"), 1);
  EXPECT_EQ(Row(rows, "Event Type")->Value(), "Trigger");
  EXPECT_EQ(Row(rows, "Sync Type")->Value(), "Angle Calculated");
  EXPECT_EQ(Row(rows, "Range Type")->Value(), "End");
  EXPECT_EQ(Row(rows, "Cause")->Value(), "User");
  EXPECT_EQ(Row(rows, "Flags")->Value(), "");
  EXPECT_EQ(Row(rows, "Sync Base Value")->Value(), "-12345");
  EXPECT_EQ(Row(rows, "Sync Factor")->Value(), "0.001");
  EXPECT_EQ(Row(rows, "Name TX")->Description(), "Engine start");
  EXPECT_EQ(Row(rows, "Scope CG/CN")->Value(), mdf::ToHexString(scope1.Index()));
  EXPECT_EQ(Row(rows, "Scope CG/CN")->Description(), "Reference to scope ");
}

// A child written before its parent stores a parent link of 0. Writing the parent afterwards does
// not patch the child's link, either in memory or in the file.
TEST(Ev4Block, ParentWrittenLaterIsLinkZero) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Ev4Block parent;
  Ev4Block child;
  child.ParentEvent(&parent);
  child.Write(file);
  parent.Write(file);
  EXPECT_EQ(child.Link(1), 0);
  EXPECT_EQ(GetLe(file.Bytes(), static_cast<size_t>(child.Index()) + 32, 8), 0U);
}

TEST(Ev4Block, DamagedCountsAndLinks) {
  // Scope count 1000 with one scope link, to a channel group the finder does
  // not hold; type 9 and sync type 0 are shown as they are.
  std::vector<uint8_t> bytes(64, 0);
  std::vector<uint8_t> other_data(32, 0);
  // AppendBlock appends a block with the given links and data and returns its offset; this one is
  // an event with five null links for the range link to point at.
  const int64_t other = test_support::AppendBlock(bytes, "##EV", {0, 0, 0, 0, 0}, other_data);
  const int64_t group = test_support::AppendBlock(bytes, "##CG", {}, {});
  // Byte 2 holds a range type that is listed as Unknown, and byte 4 holds the flag listed as Post.
  // PutLe then appends each later field: scope count 1000, one attachment, creator 0, sync base 0
  // and the factor.
  std::vector<uint8_t> data = {9, 0, 7, 0, 0x01, 0, 0, 0};
  test_support::PutLe(data, 1000, 4);
  test_support::PutLe(data, 1, 2);
  test_support::PutLe(data, 0, 2);
  test_support::PutLe(data, 0, 8);
  test_support::PutLe(data, 0x3FF0000000000000U, 8);
  // There are six links: link 2 is the range link to the other event and link 5 is the single
  // scope link, to the group. No link is left for the attachment count of 1.
  const int64_t at = test_support::AppendBlock(bytes, "##EV", {0, 0, other, 0, 0, group}, data);
  MemoryStreamBuf file(bytes);
  mdf::detail::SetFilePosition(file, other);
  Ev4Block other_event;
  other_event.Read(file);
  mdf::detail::SetFilePosition(file, at);
  Ev4Block event;
  event.Read(file);
  // The stored count is kept as read, even though only one scope link exists.
  EXPECT_EQ(event.NofScopes(), 1000U);
  EXPECT_EQ(event.GroupName(), "");

  const Finder finder({&other_event});
  event.FindReferencedBlocks(ReferenceFinder(finder, file));
  // A parent link of 0 gives null. The scope link is kept as a null entry because the finder does
  // not hold the group.
  EXPECT_EQ(event.ParentEvent(), nullptr);
  EXPECT_EQ(event.RangeEvent(), static_cast<const mdf::IEvent*>(&other_event));
  EXPECT_EQ(event.Scopes(), std::vector<const void*>{nullptr});
  EXPECT_TRUE(event.Attachments().empty());  // its link would lie beyond the list

  mdf::BlockPropertyList rows;
  event.GetBlockProperty(rows);
  const auto labels = Labels(rows);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Scope CG/CN"), 1);
  EXPECT_EQ(Row(rows, "Nof Scopes")->Value(), "1000");
  EXPECT_EQ(Row(rows, "Event Type")->Value(), "Unknown");
  EXPECT_EQ(Row(rows, "Sync Type")->Value(), "");
  EXPECT_EQ(Row(rows, "Range Type")->Value(), "Unknown");
  EXPECT_EQ(Row(rows, "Flags")->Value(), "Post");
}

TEST(Ev4Block, EnumTexts) {
  EXPECT_EQ(mdf::EventTypeToString(mdf::EventType::AcquisitionInterrupt), "Acquisition Interrupt");
  EXPECT_EQ(mdf::EventTypeToString(mdf::EventType::Marker), "Marker");
  EXPECT_EQ(mdf::EventCauseToString(mdf::EventCause::Script), "Script");
  // A cause value outside the enumeration falls back to Unknown.
  EXPECT_EQ(mdf::EventCauseToString(static_cast<mdf::EventCause>(5)), "Unknown");
  EXPECT_EQ(mdf::RangeTypeToString(mdf::RangeType::Begin), "Begin");
}

}  // namespace
