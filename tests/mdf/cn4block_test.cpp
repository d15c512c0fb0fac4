/*
 * Exercises the channel block Cn4Block in two ways. Some tests write it into a MemoryStreamBuf and
 * read it back. Others read hand-built files, in which AppendBlock places blocks with given links
 * and data and SetLink rewrites a link afterwards. A read starts with SetFilePosition at a block's
 * position, and Init hands the channel its group or header before Read so that members and
 * references can reach it. Other tests cover what the block derives on its own: default bit counts
 * and decimals per data type, the layout PrepareForWriting fixes, invalidation bits in the group's
 * sample buffer, units, signal data and the property listing.
 */
#include "cn4block.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "at4block.h"
#include "ca4block.h"
#include "channeltreedoubles.h"
#include "mdf/iattachment.h"
#include "mdf/isourceinformation.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "referencefinder.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelFlag;
using mdf::ChannelType;
using mdf::SyncType;
using mdf::detail::Cn4Block;
using test_support::AppendBlock;
using test_support::GetLe;
using test_support::MemoryStreamBuf;
using test_support::PutLe;
using test_support::SetLink;
using test_support::TestGroup;
using test_support::TestHeader;

// The flags are cast to the raw 32-bit masks stored in the block, so expected flag fields can be
// combined with |.
constexpr uint32_t kInvalidBitValid = static_cast<uint32_t>(ChannelFlag::InvalidBitValid);
constexpr uint32_t kDecimalsValid = static_cast<uint32_t>(ChannelFlag::DecimalsValid);
constexpr uint32_t kDefaultX = static_cast<uint32_t>(ChannelFlag::DefaultX);

// Abbreviated function template: any enum or integer becomes the single byte the block stores.
uint8_t U8(auto value) {
  return static_cast<uint8_t>(value);
}

/// The 72 data bytes of a channel block with the given numbers.
std::vector<uint8_t> CnData(uint8_t type, uint8_t data_type, uint32_t bit_count,
                            uint16_t nof_attachments = 0, uint32_t flags = 0) {
  std::vector<uint8_t> data;
  // Fields in block order: channel type, sync type, data type, bit offset, byte offset, bit count,
  // flags, invalidation bit position, decimals, a reserved byte and the attachment count.
  PutLe(data, type, 1);
  PutLe(data, 0, 1);
  PutLe(data, data_type, 1);
  PutLe(data, 0, 1);
  PutLe(data, 0, 4);
  PutLe(data, bit_count, 4);
  PutLe(data, flags, 4);
  PutLe(data, 0, 4);
  PutLe(data, 0, 1);
  PutLe(data, 0, 1);
  PutLe(data, nof_attachments, 2);
  // The fields above take 24 bytes. The remaining 48 are six zero doubles for range, limit and
  // extended limit, so 24 + 48 = 72.
  data.resize(72, 0);
  return data;
}

// Appends a fixed 8-bit channel with the given next and composition links and six zero links, and
// returns its file position. Chains are built from the last block backwards, because a block's
// next link must be known when it is appended.
int64_t AppendCn(std::vector<uint8_t>& file, uint64_t next = 0, int64_t composition = 0) {
  return AppendBlock(file, "##CN", {static_cast<int64_t>(next), composition, 0, 0, 0, 0, 0, 0},
                     CnData(0, 0, 8));
}

/// A minimal "##CA" block: one dimension of size 2, CN template.
int64_t AppendCa(std::vector<uint8_t>& file, int64_t composition = 0) {
  std::vector<uint8_t> data;
  data.resize(16, 0);  // type, storage, dimensions, flags, two bases
  data[2] = 1;         // one dimension
  // PutLe appends, so the dimension size lands after the 16 fixed bytes, making 24 data bytes.
  PutLe(data, 2, 8);   // of size 2
  return AppendBlock(file, "##CA", {composition}, data);
}

// Only Index matters: it supplies the position written as the attachment link. Every other member
// is inert.
class FakeAttachment : public mdf::IAttachment {
 public:
  explicit FakeAttachment(int64_t position) : position_(position) {}
  [[nodiscard]] int64_t Index() const override { return position_; }
  [[nodiscard]] std::string BlockType() const override { return "AT"; }
  void CreatorIndex(uint16_t) override {}
  [[nodiscard]] uint16_t CreatorIndex() const override { return 0; }
  void IsEmbedded(bool) override {}
  [[nodiscard]] bool IsEmbedded() const override { return false; }
  void IsCompressed(bool) override {}
  [[nodiscard]] bool IsCompressed() const override { return false; }
  [[nodiscard]] std::optional<std::string> Md5() const override { return std::nullopt; }
  void FileName(const std::string&) override {}
  [[nodiscard]] const std::string& FileName() const override { return text_; }
  void FileType(const std::string&) override {}
  [[nodiscard]] const std::string& FileType() const override { return text_; }
  mdf::IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] const mdf::IMetaData* MetaData() const override { return nullptr; }

 private:
  int64_t position_;
  std::string text_;
};

// A TestGroup with a chosen position, so its Index can be written as the default X group link.
class FakeIndexedChannelGroup : public TestGroup {
 public:
  explicit FakeIndexedChannelGroup(int64_t position) : TestGroup(0, 0) { Position(position); }
};

TEST(Cn4Block, WritesTheBlockLayoutAndReadsItBack) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Cn4Block channel;
  channel.Name("Speed");
  channel.Type(U8(ChannelType::Master));
  channel.Sync(U8(SyncType::Time));
  channel.DataType(U8(ChannelDataType::FloatLe));
  channel.BitCount(64);
  channel.ByteOffset(0x01020304);
  channel.BitOffset(5);
  channel.InvalidBitPosition(9);
  channel.Flags(kInvalidBitValid);
  channel.Decimals(3);
  channel.Range(-1.5, 2.5);
  channel.Limit(-3.0, 4.0);
  channel.ExtLimit(-5.0, 6.0);
  const uint64_t written = channel.Write(buffer);

  const auto& bytes = buffer.Bytes();
  const auto at = static_cast<size_t>(channel.Index());
  // 24 header bytes, 8 links of 8 bytes and 72 data bytes give 160.
  EXPECT_EQ(written, 160u);
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "##CN");
  // The header holds the block length at offset 8 and the link count at offset 16.
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 160u);
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 8u);
  EXPECT_NE(GetLe(bytes, at + 24 + 2 * 8, 8), 0u);  // name text
  const size_t data = at + 24 + 8 * 8;
  EXPECT_EQ(bytes[data + 0], U8(ChannelType::Master));
  EXPECT_EQ(bytes[data + 1], U8(SyncType::Time));
  EXPECT_EQ(bytes[data + 2], U8(ChannelDataType::FloatLe));
  EXPECT_EQ(bytes[data + 3], 5);
  EXPECT_EQ(GetLe(bytes, data + 4, 4), 0x01020304u);
  EXPECT_EQ(GetLe(bytes, data + 8, 4), 64u);
  // Setting Decimals adds DecimalsValid on its own. Range, Limit and ExtLimit bring the bits 0x8,
  // 0x10 and 0x20 alongside the one set through Flags.
  EXPECT_EQ(GetLe(bytes, data + 12, 4), kInvalidBitValid | kDecimalsValid | 0x8 | 0x10 | 0x20);
  EXPECT_EQ(GetLe(bytes, data + 16, 4), 9u);
  EXPECT_EQ(bytes[data + 20], 3);
  // A reserved byte follows the decimals, then the two-byte attachment count, which is zero here.
  EXPECT_EQ(bytes[data + 21], 0);
  EXPECT_EQ(GetLe(bytes, data + 22, 2), 0u);
  double range_min = 0.0;
  // The range minimum is the first double after the 24 field bytes; the extended limit maximum is
  // the sixth, at 24 + 5 * 8 = 64.
  std::memcpy(&range_min, bytes.data() + data + 24, 8);
  EXPECT_EQ(range_min, -1.5);
  double ext_max = 0.0;
  std::memcpy(&ext_max, bytes.data() + data + 64, 8);
  EXPECT_EQ(ext_max, 6.0);

  // Written once: a second call writes nothing and returns the length.
  const size_t size = bytes.size();
  EXPECT_EQ(channel.Write(buffer), 160u);
  EXPECT_EQ(buffer.Bytes().size(), size);

  Cn4Block read;
  mdf::detail::SetFilePosition(buffer, channel.Index());
  // Read also returns the block length and restores every field, including the name through its
  // text link.
  EXPECT_EQ(read.Read(buffer), 160u);
  EXPECT_EQ(read.Name(), "Speed");
  EXPECT_EQ(read.Type(), U8(ChannelType::Master));
  EXPECT_EQ(read.Sync(), U8(SyncType::Time));
  EXPECT_EQ(read.DataType(), U8(ChannelDataType::FloatLe));
  EXPECT_EQ(read.BitCount(), 64u);
  EXPECT_EQ(read.BitOffset(), 5);
  EXPECT_EQ(read.ByteOffset(), 0x01020304u);
  EXPECT_EQ(read.InvalidBitPosition(), 9u);
  EXPECT_EQ(read.Decimals(), 3);
  EXPECT_EQ(read.Range(), std::make_pair(-1.5, 2.5));
  EXPECT_EQ(read.Limit(), std::make_pair(-3.0, 4.0));
  EXPECT_EQ(read.ExtLimit(), std::make_pair(-5.0, 6.0));
}

TEST(Cn4Block, AttachmentsAndDefaultXAddLinks) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  const FakeAttachment first(0x100);
  const FakeAttachment second(0x200);
  const FakeIndexedChannelGroup x_group(0x300);
  Cn4Block x_channel;
  Cn4Block channel;
  channel.AddAttachmentReference(&first);
  channel.AddAttachmentReference(&second);
  channel.AddAttachmentReference(&first);   // listed once
  channel.AddAttachmentReference(nullptr);  // ignored
  // Default X links are written only while the DefaultX flag is set.
  channel.Flags(kDefaultX);
  channel.DefaultX({nullptr, &x_group, &x_channel});
  // x_channel is written first so that it has a position to link to.
  x_channel.Write(buffer);
  // Two attachments and three default X links add five links to the eight, making 13 links and 160
  // + 5 * 8 = 200 bytes.
  EXPECT_EQ(channel.Write(buffer), 200u);

  const auto& bytes = buffer.Bytes();
  const auto at = static_cast<size_t>(channel.Index());
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 13u);
  EXPECT_EQ(GetLe(bytes, at + 24 + 8 * 8, 8), 0x100u);
  EXPECT_EQ(GetLe(bytes, at + 24 + 9 * 8, 8), 0x200u);
  // The null data group in DefaultX is written as link 0.
  EXPECT_EQ(GetLe(bytes, at + 24 + 10 * 8, 8), 0u);
  EXPECT_EQ(GetLe(bytes, at + 24 + 11 * 8, 8), 0x300u);
  EXPECT_EQ(GetLe(bytes, at + 24 + 12 * 8, 8), static_cast<uint64_t>(x_channel.Index()));
  // The attachment count sits 22 bytes into the data section, which now starts after 13 links.
  EXPECT_EQ(GetLe(bytes, at + 24 + 13 * 8 + 22, 2), 2u);
  EXPECT_EQ(channel.DefaultX(), (std::vector<int64_t>{0, 0x300, x_channel.Index()}));

  // Clearing the flag hides the stored default X references.
  channel.Flags(0);
  EXPECT_TRUE(channel.DefaultX().empty());
}

TEST(Cn4Block, ReadsAChannelListCompositionInOrderWithTheGroup) {
  std::vector<uint8_t> file(64, 0);
  const int64_t third = AppendCn(file);
  const int64_t second = AppendCn(file, third);
  const int64_t first = AppendCn(file, second);
  const int64_t top = AppendCn(file, 0, first);
  MemoryStreamBuf buffer(file);
  TestGroup group(8, 1);
  Cn4Block channel;
  // Init comes before Read so that members read through the composition link take the same group.
  channel.Init(group);
  mdf::detail::SetFilePosition(buffer, top);
  channel.Read(buffer);

  // Members come in chain order, following next links from the composition link.
  const auto members = channel.ChannelCompositions();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]->Index(), first);
  EXPECT_EQ(members[1]->Index(), second);
  EXPECT_EQ(members[2]->Index(), third);
  for (const auto* member : members) {
    EXPECT_EQ(member->ChannelGroup(), &group);
  }
  EXPECT_EQ(channel.ChannelArray(), nullptr);
  // Find looks through the members by file position.
  EXPECT_EQ(channel.Find(third), dynamic_cast<const mdf::detail::MdfBlock*>(members[2]));
}

TEST(Cn4Block, ReadsAnArrayCompositionAsOneElement) {
  std::vector<uint8_t> file(64, 0);
  const int64_t member = AppendCn(file);
  const int64_t array = AppendCa(file, member);
  const int64_t top = AppendCn(file, 0, array);
  MemoryStreamBuf buffer(file);
  Cn4Block channel;
  mdf::detail::SetFilePosition(buffer, top);
  channel.Read(buffer);

  // The CA block counts as the one composition, so ChannelArray is set and the channel has no
  // member channels.
  ASSERT_EQ(channel.Compositions().size(), 1u);
  ASSERT_NE(channel.ChannelArray(), nullptr);
  EXPECT_EQ(channel.ChannelArray()->Index(), array);
  EXPECT_EQ(channel.ChannelArray()->NofArrayValues(), 2u);
  EXPECT_TRUE(channel.ChannelCompositions().empty());
  // The array's own composition is read by the array.
  const auto* ca = dynamic_cast<const mdf::detail::Ca4Block*>(channel.ChannelArray());
  ASSERT_EQ(ca->Compositions().size(), 1u);
  EXPECT_EQ(ca->Compositions()[0]->Index(), member);
}

TEST(Cn4Block, DamagedCompositionsStopWithAnError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int64_t top;
    // Most cases expect only this phrase; the loop cases replace it with the full message.
    std::string error = "loops back";
  };
  // A loop names the block whose link leads back and the block it leads to;
  // a member's next link (0) closes a loop of the CN chain, any other link
  // one of the composition.
  const auto loop = [](const char* what, const char* from_kind, int64_t from, int link,
                       const char* to_kind, int64_t to) {
    return std::string(what) + " loops back to an earlier block: link " + std::to_string(link) +
           " of the " + from_kind + " block at " + mdf::ToHexString(from) + " leads back to the " +
           to_kind + " block at " + mdf::ToHexString(to);
  };
  const char* composition = "Channel composition";
  std::vector<Case> cases;
  {  // composition link to the channel itself
    std::vector<uint8_t> file(64, 0);
    const int64_t top = AppendCn(file);
    SetLink(file, top, 1, top);
    cases.push_back({"self", file, top, loop(composition, "CN", top, 1, "CN", top)});
  }
  {  // member list whose last member links back to the first
    std::vector<uint8_t> file(64, 0);
    const int64_t second = AppendCn(file);
    const int64_t first = AppendCn(file, second);
    SetLink(file, second, 0, first);
    const int64_t top = AppendCn(file, 0, first);
    cases.push_back({"list loop", file, top, loop("The CN chain", "CN", second, 0, "CN", first)});
  }
  {  // member whose next link leads back to the top channel
    std::vector<uint8_t> file(64, 0);
    const int64_t member = AppendCn(file);
    const int64_t top = AppendCn(file, 0, member);
    SetLink(file, member, 0, top);
    cases.push_back({"next to top", file, top, loop("The CN chain", "CN", member, 0, "CN", top)});
  }
  {  // member whose composition leads back to the top channel
    std::vector<uint8_t> file(64, 0);
    const int64_t member = AppendCn(file);
    const int64_t top = AppendCn(file, 0, member);
    SetLink(file, member, 1, top);
    cases.push_back({"back to top", file, top, loop(composition, "CN", member, 1, "CN", top)});
  }
  {  // array whose composition (its link 0) leads back to its channel
    std::vector<uint8_t> file(64, 0);
    const int64_t array = AppendCa(file);
    const int64_t top = AppendCn(file, 0, array);
    SetLink(file, array, 0, top);
    cases.push_back({"array to top", file, top, loop(composition, "CA", array, 0, "CN", top)});
  }
  {  // two members sharing one composition: read twice would double at each level
    std::vector<uint8_t> file(64, 0);
    const int64_t shared = AppendCn(file);
    const int64_t second = AppendCn(file, 0, shared);
    const int64_t first = AppendCn(file, second, shared);
    const int64_t top = AppendCn(file, 0, first);
    // first is read before second, so second's composition link (link 1) is the one that reaches
    // an already read block and counts as the loop.
    cases.push_back({"shared", file, top, loop(composition, "CN", second, 1, "CN", shared)});
  }
  {  // arrays nested deeper than any real file
    std::vector<uint8_t> file(64, 0);
    int64_t inner = 0;
    // Each CA's composition points at the previous one and the innermost has composition 0. No
    // loop exists, so only the depth limit stops the read.
    for (int level = 0; level < 40; ++level) inner = AppendCa(file, inner);
    const int64_t top = AppendCn(file, 0, inner);
    cases.push_back({"deep", file, top, "nested too deep"});
  }
  // Every case must throw std::runtime_error with text containing the expected part; a read that
  // returns is a failure.
  for (auto& test : cases) {
    SCOPED_TRACE(test.name);
    MemoryStreamBuf buffer(test.file);
    Cn4Block channel;
    mdf::detail::SetFilePosition(buffer, test.top);
    try {
      channel.Read(buffer);
      ADD_FAILURE() << "read without error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(test.error), std::string::npos) << error.what();
    }
  }
}

// The top channel's composition may be a CA or a CN, while a member's next link may only be a CN;
// here both lead to the TX block.
TEST(Cn4Block, CompositionOfAnotherBlockKindIsRefused) {
  std::vector<uint8_t> file(64, 0);
  const int64_t text = AppendBlock(file, "##TX", {}, {'a', 0, 0, 0, 0, 0, 0, 0});
  const int64_t top = AppendCn(file, 0, text);
  const int64_t member = AppendCn(file, text);  // the list goes on at a text block
  const int64_t top2 = AppendCn(file, 0, member);
  MemoryStreamBuf buffer(file);
  // The block that holds the link comes first: the top channel's composition link, and the
  // member's link to the next.
  const std::string linked_text = "The block at " + mdf::ToHexString(text) + " is linked as ";
  const auto held = [](int64_t holder, int link) {
    return "The CN block at " + mdf::ToHexString(holder) + " (link " + std::to_string(link) + "): ";
  };
  // Messages are compared whole, not searched.
  for (const auto& [channel_at, expected] :
       {std::pair{top, held(top, 1) + linked_text + "CA or CN but is TX"},
        std::pair{top2, held(member, 0) + linked_text + "CN but is TX"}}) {
    Cn4Block channel;
    mdf::detail::SetFilePosition(buffer, channel_at);
    try {
      channel.Read(buffer);
      ADD_FAILURE() << "read " << channel_at;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
}

TEST(Cn4Block, AttachmentLinksResolveThroughAFinder) {
  std::vector<uint8_t> file(64, 0);
  // Two AT blocks with four zero links and 40 zero data bytes; only the first is read and listed
  // in the header.
  const int64_t at = AppendBlock(file, "##AT", {0, 0, 0, 0}, std::vector<uint8_t>(40, 0));
  const int64_t other_at = AppendBlock(file, "##AT", {0, 0, 0, 0}, std::vector<uint8_t>(40, 0));
  // The CN has two links past its eight standard ones, the attachment links, and CnData records
  // their count of 2.
  const int64_t top =
      AppendBlock(file, "##CN", {0, 0, 0, 0, 0, 0, 0, 0, at, other_at}, CnData(0, 0, 8, 2));
  MemoryStreamBuf buffer(file);
  mdf::detail::At4Block attachment;
  mdf::detail::SetFilePosition(buffer, at);
  attachment.Read(buffer);
  TestHeader header;
  header.blocks_ = {&attachment};
  Cn4Block channel;
  channel.Init(header);
  mdf::detail::SetFilePosition(buffer, top);
  channel.Read(buffer);
  EXPECT_EQ(channel.NofAttachments(), 2);
  EXPECT_TRUE(channel.AttachmentList().empty());  // resolved once the file is read

  // The other attachment is no attachment of the file's list: it is left out.
  channel.FindReferencedBlocks(mdf::detail::ReferenceFinder(header, buffer));
  EXPECT_EQ(channel.AttachmentList(), (std::vector<const mdf::IAttachment*>{&attachment}));
}

// The channel's own unit wins over the sync type's unit (rad for angle, m for distance), which
// wins over the conversion's unit. IsUnitValid reports only the own unit, so clearing it falls
// back to m and turns false.
TEST(Cn4Block, UnitComesFromTheBlockTheSyncTypeOrTheConversion) {
  Cn4Block channel;
  EXPECT_EQ(channel.Unit(), "");
  EXPECT_FALSE(channel.IsUnitValid());
  channel.CreateChannelConversion()->Unit("km/h");
  EXPECT_EQ(channel.Unit(), "km/h");
  channel.Sync(U8(SyncType::Angle));
  EXPECT_EQ(channel.Unit(), "rad");
  channel.Sync(U8(SyncType::Distance));
  EXPECT_EQ(channel.Unit(), "m");
  channel.Unit("deg");
  EXPECT_EQ(channel.Unit(), "deg");
  EXPECT_TRUE(channel.IsUnitValid());
  channel.Unit("");
  EXPECT_EQ(channel.Unit(), "m");
  EXPECT_FALSE(channel.IsUnitValid());
}

TEST(Cn4Block, DataTypeDecimalsAndBitCounts) {
  Cn4Block date;
  date.DataType(U8(ChannelDataType::CanOpenDate));
  // A CANopen data type fixes the bit count: 56 for a date, 48 for a time.
  EXPECT_EQ(date.BitCount(), 56u);
  Cn4Block time;
  time.DataType(U8(ChannelDataType::CanOpenTime));
  EXPECT_EQ(time.BitCount(), 48u);
  Cn4Block value;
  value.DataType(U8(ChannelDataType::FloatLe));
  // A float with no width yet defaults to 32 bits and 9 decimals.
  EXPECT_EQ(value.BitCount(), 32u);
  EXPECT_EQ(value.Decimals(), 9);
  value.BitCount(16);
  // Setting the float type again keeps the 16 bits already set, and the decimals become 17.
  value.DataType(U8(ChannelDataType::FloatLe));
  EXPECT_EQ(value.BitCount(), 16u);
  EXPECT_EQ(value.Decimals(), 17);
  value.BitCount(64);
  EXPECT_EQ(value.Decimals(), 17);
  // Decimals count as used only once they are set explicitly.
  EXPECT_FALSE(value.IsDecimalUsed());
  value.Decimals(2);
  EXPECT_EQ(value.Decimals(), 2);
  EXPECT_TRUE(value.IsDecimalUsed());
  Cn4Block text;
  text.DataType(U8(ChannelDataType::StringUtf8));
  // Text types default to 0 bits.
  EXPECT_EQ(text.BitCount(), 0u);
  // DataBytes rounds bits up to whole bytes: 64 gives 8, 12 gives 2.
  EXPECT_EQ(value.DataBytes(), 8u);
  value.BitCount(12);
  EXPECT_EQ(value.DataBytes(), 2u);
}

TEST(Cn4Block, PrepareForWritingFixesTheLayoutByType) {
  struct Case {
    ChannelType type;
    ChannelDataType data_type;
    uint32_t bits;
    uint32_t expected_bits;
    ChannelType expected_type;
  };
  // Rows pin the results. 12-bit unsigned integers and 16-bit floats are widened to 64 bits, and a
  // text with no width becomes a 64-bit Vlsd channel. The CANopen types get their fixed widths, a
  // Vlsd integer keeps its 12 bits, and a virtual master ends with 0 bits.
  const Case cases[] = {
      {ChannelType::Fixed, ChannelDataType::UnsignedIntegerLe, 12, 64, ChannelType::Fixed},
      {ChannelType::Fixed, ChannelDataType::SignedIntegerBe, 16, 16, ChannelType::Fixed},
      {ChannelType::Fixed, ChannelDataType::FloatLe, 16, 64, ChannelType::Fixed},
      {ChannelType::Fixed, ChannelDataType::FloatBe, 32, 32, ChannelType::Fixed},
      {ChannelType::Fixed, ChannelDataType::StringUtf8, 0, 64, ChannelType::Vlsd},
      {ChannelType::Fixed, ChannelDataType::ByteArray, 24, 24, ChannelType::Fixed},
      {ChannelType::Fixed, ChannelDataType::CanOpenDate, 8, 56, ChannelType::Fixed},
      {ChannelType::Fixed, ChannelDataType::CanOpenTime, 8, 48, ChannelType::Fixed},
      {ChannelType::Fixed, static_cast<ChannelDataType>(15), 32, 128, ChannelType::Fixed},
      {ChannelType::Fixed, static_cast<ChannelDataType>(16), 64, 64, ChannelType::Fixed},
      {ChannelType::Fixed, static_cast<ChannelDataType>(17), 0, 32, ChannelType::Fixed},
      {ChannelType::Vlsd, ChannelDataType::StringUtf8, 0, 64, ChannelType::Vlsd},
      {ChannelType::Vlsd, ChannelDataType::UnsignedIntegerLe, 12, 12, ChannelType::Vlsd},
      {ChannelType::VirtualMaster, ChannelDataType::UnsignedIntegerLe, 64, 0,
       ChannelType::VirtualMaster},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.data_type));
    Cn4Block channel;
    channel.Type(U8(test.type));
    // BitCount is set both before and after DataType because DataType may replace the width, as
    // the previous test shows.
    channel.BitCount(test.bits);
    channel.DataType(U8(test.data_type));
    channel.BitCount(test.bits);
    channel.BitOffset(3);
    channel.Flags(kInvalidBitValid);
    channel.PrepareForWriting(17);
    EXPECT_EQ(channel.ByteOffset(), 17u);
    EXPECT_EQ(channel.BitOffset(), 0);
    EXPECT_EQ(channel.BitCount(), test.expected_bits);
    EXPECT_EQ(channel.Type(), U8(test.expected_type));
    // A virtual master loses the invalidation flag; every other row keeps it.
    EXPECT_EQ(channel.Flags(), test.type == ChannelType::VirtualMaster ? 0u : kInvalidBitValid);
  }
  Cn4Block master;
  master.Type(U8(ChannelType::Master));
  master.DataType(U8(ChannelDataType::FloatLe));
  master.Flags(kInvalidBitValid);
  master.PrepareForWriting(0);
  // A master channel also drops the invalidation flag, and its float takes the 32-bit default.
  EXPECT_EQ(master.Flags(), 0u);
  EXPECT_EQ(master.BitCount(), 32u);

  // The array's byte offset base follows the channel's bytes.
  Cn4Block array_channel;
  array_channel.DataType(U8(ChannelDataType::SignedIntegerLe));
  array_channel.BitCount(16);
  auto* array = dynamic_cast<mdf::detail::Ca4Block*>(array_channel.CreateChannelArray());
  ASSERT_NE(array, nullptr);
  // A second CreateChannelArray returns the existing array.
  EXPECT_EQ(array_channel.CreateChannelArray(), array);
  array->InvalidBitBase(5);
  array_channel.PrepareForWriting(0);
  // ByteOffsetBase becomes 2, the bytes of one 16-bit element, and the invalidation bit base is
  // reset from 5.
  EXPECT_EQ(array->ByteOffsetBase(), 2);
  EXPECT_EQ(array->InvalidBitBase(), 0u);
}

TEST(Cn4Block, InvalidationBitsFollowTheGroupDataBytes) {
  TestGroup group(4, 2);
  Cn4Block channel;
  channel.Init(group);
  channel.Flags(kInvalidBitValid);
  channel.InvalidBitPosition(9);
  // The 6-byte buffer holds 4 data bytes and then invalidation bytes. Position 9 lands in byte 4 +
  // 9 / 8 = 5 as bit 9 % 8 = 1, which is 0x02.
  channel.SetValid(false, 0);
  EXPECT_EQ(group.SampleBuffer(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x02}));
  EXPECT_FALSE(channel.GetValid(group.SampleBuffer(), 0));
  EXPECT_TRUE(channel.GetValid(group.SampleBuffer(), 1));  // element 1 is bit 10
  const std::vector<uint8_t> short_record(5, 0xFF);
  // A record too short to reach byte 5 reads as valid.
  EXPECT_TRUE(channel.GetValid(short_record, 0));
  channel.SetValid(false, 6);  // bit 15: byte 5, bit 7
  EXPECT_EQ(group.SampleBuffer()[5], 0x82);
  // Setting element 0 valid clears only bit 1, leaving element 6's bit 7.
  channel.SetValid(true, 0);
  EXPECT_EQ(group.SampleBuffer()[5], 0x80);
  channel.SetValid(false, 100);  // beyond the buffer: untouched
  EXPECT_EQ(group.SampleBuffer().size(), 6u);

  channel.Flags(0);
  // Without the InvalidBitValid flag the bits are ignored.
  EXPECT_TRUE(channel.GetValid(std::vector<uint8_t>(6, 0xFF), 0));
  Cn4Block loose;  // no group: always valid, nothing to set
  loose.Flags(kInvalidBitValid);
  loose.SetValid(false, 0);
  EXPECT_TRUE(loose.GetValid(std::vector<uint8_t>(6, 0xFF), 0));
  EXPECT_TRUE(loose.SampleBuffer().empty());
}

TEST(Cn4Block, MemberChannelsShareTheGroupAndItsBuffer) {
  TestGroup group(2, 1);
  Cn4Block channel;
  channel.Init(group);
  auto* member = channel.CreateChannelComposition("Member");
  ASSERT_NE(member, nullptr);
  // The same name returns the existing member instead of adding another.
  EXPECT_EQ(channel.CreateChannelComposition("Member"), member);
  EXPECT_EQ(member->ChannelGroup(), &group);
  member->DataType(U8(ChannelDataType::UnsignedIntegerLe));
  member->BitCount(16);
  // The member writes into the group's buffer at offset 0, little endian: 0x1234 becomes 0x34,
  // 0x12, and the third byte stays 0.
  member->SetChannelValue<uint32_t>(0x1234);
  EXPECT_EQ(group.SampleBuffer(), (std::vector<uint8_t>{0x34, 0x12, 0}));
}

TEST(Cn4Block, CompositionsAreWrittenAsAChainAndReadBack) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Cn4Block members;
  members.CreateChannelComposition("A");
  members.CreateChannelComposition("B");
  members.Write(buffer);
  Cn4Block with_array;
  auto* array = with_array.CreateChannelArray();
  array->Shape({4, 2});
  with_array.Write(buffer);

  Cn4Block read_members;
  mdf::detail::SetFilePosition(buffer, members.Index());
  read_members.Read(buffer);
  const auto list = read_members.ChannelCompositions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Name(), "A");
  EXPECT_EQ(list[1]->Name(), "B");
  // Link 1, the composition link, holds the first member's position.
  EXPECT_EQ(read_members.Link(1), list[0]->Index());

  Cn4Block read_array;
  mdf::detail::SetFilePosition(buffer, with_array.Index());
  read_array.Read(buffer);
  ASSERT_NE(read_array.ChannelArray(), nullptr);
  EXPECT_EQ(read_array.ChannelArray()->Shape(), (std::vector<uint64_t>{4, 2}));
  // A 4 x 2 shape holds 8 values.
  EXPECT_EQ(read_array.ChannelArray()->NofArrayValues(), 8u);
}

TEST(Cn4Block, VariableLengthTextsGoThroughTheSignalData) {
  TestGroup group(8, 0);
  Cn4Block channel;
  channel.Init(group);
  channel.DataType(U8(ChannelDataType::StringUtf8));
  channel.PrepareForWriting(0);  // no width: becomes a Vlsd channel with an offset
  ASSERT_EQ(channel.Type(), U8(ChannelType::Vlsd));
  mdf::IChannel& as_channel = channel;
  as_channel.SetChannelValue(std::string("first"));
  // Each value appends a 4-byte length, the text and a NUL to the signal data, and the record
  // keeps the offset of the latest one. "first" takes 10 bytes, so "second" starts at 10 and ends
  // at 21.
  as_channel.SetChannelValue(std::string("second"));
  const std::vector<uint8_t> record = group.SampleBuffer();
  EXPECT_EQ(GetLe(record, 0, 8), 10u);  // 4 + "first" + 0x00
  EXPECT_EQ(channel.SignalData().size(), 10u + 11u);
  std::string text;
  EXPECT_TRUE(as_channel.GetChannelValue(record, text));
  EXPECT_EQ(text, "second");
  // AddSignalData returns the offset where the new bytes start, which is the 21 bytes already
  // held.
  EXPECT_EQ(channel.AddSignalData({1, 2}), 21u);
  channel.ClearData();
  EXPECT_TRUE(channel.SignalData().empty());
}

TEST(Cn4Block, ListingShowsFlagsAndLinks) {
  Cn4Block channel;
  channel.Name("Speed");
  channel.Flags(kInvalidBitValid | kDecimalsValid);
  mdf::BlockPropertyList rows;
  channel.GetBlockProperty(rows);
  // Looks up a row by label and gives (none) when the row is missing.
  auto value = [&rows](const std::string& label) {
    for (const auto& row : rows) {
      if (row.Label() == label) return row.Value();
    }
    return std::string("(none)");
  };
  // Flag names are joined with commas.
  EXPECT_EQ(value("Flags"), "Invalid,Decimal");
  EXPECT_EQ(value("Name"), "Speed");
  EXPECT_EQ(value("Channel Type"), "Fixed");
  // No default X reference is set, so no Reference DG row is listed.
  EXPECT_EQ(value("Reference DG"), "(none)");
  // The composition row is checked for its description only if it is present.
  for (const auto& row : rows) {
    if (row.Label() == "Composition CA/CN") {
      EXPECT_EQ(row.Description(), "Link to composition block");
    }
  }
}

TEST(Cn4Block, ConversionAndSourceAreWrittenAndReadBack) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Cn4Block channel;
  channel.DataType(U8(ChannelDataType::UnsignedIntegerLe));
  auto* conversion = channel.CreateChannelConversion();
  conversion->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
  conversion->Parameter(0, 1.0);
  conversion->Parameter(1, 2.0);
  channel.CreateSourceInformation()->Name("ECU");
  channel.Unit("km/h");
  channel.Description("Vehicle speed");
  // Writing also writes the conversion, source and unit the channel holds, so a read from the
  // channel's position restores them.
  channel.Write(buffer);

  Cn4Block read;
  mdf::detail::SetFilePosition(buffer, channel.Index());
  read.Read(buffer);
  ASSERT_NE(read.ChannelConversion(), nullptr);
  EXPECT_EQ(read.ChannelConversion()->Parameter(1), 2.0);
  ASSERT_NE(read.SourceInformation(), nullptr);
  EXPECT_EQ(read.SourceInformation()->Name(), "ECU");
  EXPECT_EQ(read.Unit(), "km/h");
  // The unit comes back as the block's own unit, so it counts as valid.
  EXPECT_TRUE(read.IsUnitValid());
  EXPECT_EQ(read.Description(), "Vehicle speed");
}

}  // namespace
