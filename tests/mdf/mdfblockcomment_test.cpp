/*
 * Exercises the comment and text-link handling that MDF blocks share, through CommentedBlock, a
 * minimal block that keeps its comment at link 1. Its Write places the block, then its comment,
 * and its Read reads the header, then follows link 1 to the comment, so each test writes into a
 * MemoryStreamBuf and reads the same bytes back. The tests cover an XML comment written once and
 * found again, and plain texts kept at links through SharedText. They also cover an MDF 3 text
 * read in the owner's byte order, and metadata created from nothing or from a plain comment.
 * Finally they check how Init passes byte order, version and parents down a chain of blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "mdfblock.h"
#include "memorystreambuf.h"
#include "tx3block.h"

namespace {

using mdf::detail::MdfBlock;
using test_support::MemoryStreamBuf;

/// An MDF 4 block with a next link (0) and a comment link (1).
class CommentedBlock : public MdfBlock {
 public:
  // The id defaults to a header block. Both links start at 0, meaning "nothing linked". With a
  // length of 40 the comment written after a block at 64 lands at 64 + 40 = 104.
  explicit CommentedBlock(const std::string& id = "##HD") {
    block_id_ = id;
    link_list_.assign(2, 0);
    block_length_ = 40;
  }
  // The header must be read first because it fills the link list; the comment is then read from
  // link 1. Only the header's byte count is returned.
  uint64_t Read(std::streambuf& buffer) override {
    const uint64_t bytes = ReadHeader4(buffer);
    ReadMdComment(buffer, 1);
    return bytes;
  }
  uint64_t Write(std::streambuf& buffer) override {
    // A block that already has a file position is not written again. Its known length is returned
    // instead, so calling Write twice adds no bytes.
    if (file_position_ > 0) {
      return block_length_;
    }
    // The base Write places the block first. The comment follows it, and writing the comment sets
    // link 1 to the comment's position.
    const uint64_t bytes = MdfBlock::Write(buffer);
    WriteMdComment(buffer, 1);
    return bytes;
  }
};

// Parses the metadata's XML with the Expat parser and returns the text of the root's TX child, or
// "<no TX>" when the root has none. A failed parse is reported with the XML text and gives "<no
// root>". When asked, it also stores the root tag, which is how the tests check the block-type
// prefix of the root.
std::string RootText(const mdf::IMetaData& metadata, std::string* root_name = nullptr) {
  auto xml = mdf::CreateXmlFile("Expat");
  EXPECT_TRUE(xml->ParseString(metadata.XmlText())) << metadata.XmlText();
  if (xml->RootNode() == nullptr) {
    return "<no root>";
  }
  if (root_name != nullptr) {
    *root_name = xml->RootNode()->Tag();
  }
  const auto* tx = xml->RootNode()->GetNode("TX");
  return tx != nullptr ? tx->Value<std::string>() : "<no TX>";
}

// The file starts with 64 zero bytes, so the block is placed at 64 and its comment directly after
// it at 104.
TEST(BlockComment, WrittenOnceAndReadBack) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  CommentedBlock block;
  block.Md4Comment("<HDcomment><TX>engine test</TX></HDcomment>");
  block.Write(file);
  ASSERT_EQ(block.FilePosition(), 64);
  const int64_t comment_position = block.Link(1);
  EXPECT_EQ(comment_position, 104);
  // Find resolves the comment's file position to the comment block the owner holds.
  EXPECT_EQ(block.Find(comment_position),
            block.MetaData() != nullptr ? block.Md4Comment() : nullptr);

  const auto size = file.Bytes().size();
  // The comment already has a position, so a second write leaves the file size unchanged.
  block.WriteMdComment(file, 1);
  EXPECT_EQ(file.Bytes().size(), size);

  file.pubseekpos(64);
  // The reader starts with an empty id, so whatever it reports comes from the bytes at 64.
  CommentedBlock read("");
  read.Read(file);
  ASSERT_NE(read.MetaData(), nullptr);
  EXPECT_EQ(read.Md4Comment()->BlockId(), "##MD");
  EXPECT_EQ(read.Comment(), "engine test");
  EXPECT_EQ(read.CommentText(), "engine test");
  // A second read keeps the comment it has.
  auto* first = read.Md4Comment();
  read.ReadMdComment(file, 1);
  EXPECT_EQ(read.Md4Comment(), first);
}

// WriteTx4 and ReadTx4 store plain text at a link. An empty text writes nothing and an
// out-of-range link reads as "". Read text comes back trimmed: "  plain comment " reads as "plain
// comment".
TEST(BlockComment, PlainTextAtLinks) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  CommentedBlock block;
  block.Write(file);
  const auto size = file.Bytes().size();
  mdf::SharedText empty;
  block.WriteTx4(file, 0, empty);
  EXPECT_EQ(file.Bytes().size(), size);
  EXPECT_EQ(block.ReadTx4(file, 0), "");

  mdf::SharedText text("  plain comment ");
  block.WriteTx4(file, 1, text);
  ASSERT_GT(block.Link(1), 0);
  // SharedText remembers where it was written, and that position is what lets a later write reuse
  // it.
  EXPECT_EQ(text.StandsAt(), block.Link(1));
  EXPECT_EQ(block.ReadTx4(file, 1), "plain comment");
  EXPECT_EQ(block.ReadTx4(file, 7), "");
  // A link that leads to the text is not written again; another text is.
  const auto after = file.Bytes().size();
  block.WriteTx4(file, 1, text);
  EXPECT_EQ(file.Bytes().size(), after);
  mdf::SharedText other("other");
  block.WriteTx4(file, 0, other);
  const auto with_other = file.Bytes().size();
  EXPECT_GT(with_other, after);
  // Pointing link 0 at a text that is already in the file makes it share link 1's position.
  block.WriteTx4(file, 0, text);
  EXPECT_EQ(block.Link(0), block.Link(1));
  // "other" still stands at its first position, so relinking it adds no bytes.
  block.WriteTx4(file, 0, other);
  EXPECT_EQ(block.ReadTx4(file, 0), "other");
  EXPECT_EQ(file.Bytes().size(), with_other);
  // Assigning new content makes the next write store it, and link 0 then reads the new text.
  other = "changed";
  block.WriteTx4(file, 0, other);
  EXPECT_EQ(block.ReadTx4(file, 0), "changed");
  // A block in the file without the link refuses the change.
  EXPECT_THROW(block.WriteTx4(file, 2, other), std::runtime_error);

  // Read as a comment, a "##TX" text still gives metadata.
  file.pubseekpos(block.FilePosition());
  CommentedBlock read("");
  read.Read(file);
  ASSERT_NE(read.MetaData(), nullptr);
  EXPECT_EQ(read.Md4Comment()->BlockId(), "##TX");
  EXPECT_EQ(read.CommentText(), "plain comment");

  // A block never read has link 1 at 0, so reading the comment finds nothing.
  CommentedBlock no_link;
  no_link.ReadMdComment(file, 1);
  EXPECT_EQ(no_link.MetaData(), nullptr);
  EXPECT_EQ(no_link.Comment(), "");
}

TEST(BlockComment, Mdf3TextAtLink) {
  // A big-endian MDF 3 file: the text block is read in the owner's byte order.
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  // Byte order 1 is the big-endian order, as the file's comment says. Init hands it on to the text
  // block.
  CommentedBlock owner("DG");
  owner.ByteOrder(1);
  mdf::detail::Tx3Block text{std::string("  mdf3 text ")};
  text.Init(owner);
  text.Write(file);
  ASSERT_EQ(text.FilePosition(), 64);
  EXPECT_EQ(file.Bytes()[66], 0);  // big-endian size: high byte first
  // UpdateLink sets link 1 to the text block's position so ReadTx3 can follow it. Link 0 stays at
  // 0 and reads as "".
  owner.UpdateLink(file, 1, text.FilePosition());
  EXPECT_EQ(owner.ReadTx3(file, 1), "mdf3 text");
  EXPECT_EQ(owner.ReadTx3(file, 0), "");
}

// CreateMetaData on a block without a comment builds an empty comment whose root tag is the block
// type plus "comment". A second call returns the same object.
TEST(BlockComment, CreateMetaData) {
  CommentedBlock empty;
  auto* created = empty.CreateMetaData();
  ASSERT_NE(created, nullptr);
  std::string root;
  EXPECT_EQ(RootText(*created, &root), "<no TX>");
  EXPECT_EQ(root, "HDcomment");
  EXPECT_EQ(empty.CreateMetaData(), created);

  // The whole text of a plain comment survives, not its 40-byte display form.
  const std::string long_text =
      "A comment that is clearly longer than forty bytes, \xC3\xA9 & <more>";
  // A "##CN" block turns the long plain text into a "##TX" comment. CreateMetaData then replaces
  // it with a "##MD" comment with a CNcomment root, keeping the whole text in TX.
  CommentedBlock with_text("##CN");
  with_text.Md4Comment(long_text);
  ASSERT_EQ(with_text.Md4Comment()->BlockId(), "##TX");
  auto* metadata = with_text.CreateMetaData();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(RootText(*metadata, &root), long_text);
  EXPECT_EQ(root, "CNcomment");
  EXPECT_EQ(with_text.Md4Comment()->BlockId(), "##MD");
  EXPECT_EQ(with_text.Comment().size(), 44U);
}

// BlockType drops a leading "##" and keeps other ids as they are, so "##HD" and "HD" both give
// "HD" and "" stays "". Init copies byte order and version from the parent and records it. The
// header, data-group and channel-group lookups then walk up that chain, and a header answers for
// itself.
TEST(BlockBase, TypeFindInitAndParents) {
  struct Case {
    const char* id;
    const char* type;
  };
  for (const auto& c : {Case{"##HD", "HD"}, Case{"HD", "HD"}, Case{"ID", "ID"}, Case{"", ""}}) {
    CommentedBlock block(c.id);
    EXPECT_EQ(block.BlockType(), c.type);
  }
  CommentedBlock header("##HD");
  header.ByteOrder(1);
  header.Version(411);
  CommentedBlock group("##DG");
  group.Init(header);
  CommentedBlock channel_group("##CG");
  channel_group.Init(group);
  CommentedBlock channel("##CN");
  channel.Init(channel_group);
  EXPECT_EQ(channel.ByteOrder(), 1);
  EXPECT_EQ(channel.Version(), 411);
  EXPECT_EQ(channel.Parent(), &channel_group);
  EXPECT_EQ(channel.HeaderBlock(), &header);
  EXPECT_EQ(channel.DataGroupBlock(), &group);
  EXPECT_EQ(channel.ChannelGroupBlock(), &channel_group);
  EXPECT_EQ(header.HeaderBlock(), &header);
  EXPECT_EQ(group.ChannelGroupBlock(), nullptr);

  // An unwritten block answers for position 0.
  EXPECT_EQ(channel.Find(0), &channel);
  // Only position 0 matches an unwritten block, so position 8 finds nothing.
  EXPECT_EQ(channel.Find(8), nullptr);
}

}  // namespace
