#include "tx4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/mdflogstream.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::Md4Block;
using mdf::detail::Tx4Block;
using test_support::MemoryStreamBuf;

// Blocks never start at 0, where the identification block lies.
const std::vector<uint8_t> kIdPlace(64, 0);

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The block header as the layout gives it: id, 4 reserved bytes, length, 0 links.
std::vector<uint8_t> Header(const char* id, uint64_t length) {
  std::vector<uint8_t> bytes(24, 0);
  std::memcpy(bytes.data(), id, 4);
  std::memcpy(bytes.data() + 8, &length, 8);  // little endian host (x86-64, Arm64)
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class QuietLog {
 public:
  QuietLog() {
    mdf::MdfLogStream::SetLogFunction1(
        [](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) {});
  }
  ~QuietLog() { mdf::MdfLogStream::SetLogFunction1({}); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

TEST(Tx4Block, WriteLayoutAndAlignment) {
  MemoryStreamBuf buffer(Bytes("xyz"));
  Tx4Block block(std::string("abc"));
  EXPECT_EQ(block.Write(buffer), 28U);
  EXPECT_EQ(block.Index(), 8);
  EXPECT_EQ(block.BlockType(), "TX");

  const auto expected = Concat(Concat(Bytes("xyz"), std::vector<uint8_t>(5, 0)),
                               Concat(Header("##TX", 28), {'a', 'b', 'c', 0}));
  EXPECT_EQ(buffer.Bytes(), expected);

  // Written once: a second call appends nothing and answers the length.
  buffer.ResetWriteCount();
  EXPECT_EQ(block.Write(buffer), 28U);
  EXPECT_EQ(buffer.WriteCount(), 0U);

  // The next block starts at the next multiple of 8.
  Tx4Block next(std::string("d"));
  next.Write(buffer);
  EXPECT_EQ(next.Index(), 40);
  EXPECT_EQ(buffer.Bytes().size(), 40U + 26U);
}

TEST(Tx4Block, IdFollowsTheText) {
  const struct {
    const char* text;
    const char* id;
    size_t length;
  } table[] = {{"<a/>", "##MD", 29}, {" <a/>", "##TX", 30}, {"", "##TX", 25}};
  for (const auto& item : table) {
    MemoryStreamBuf buffer(kIdPlace);
    Tx4Block block{std::string(item.text)};
    EXPECT_EQ(block.Write(buffer), item.length) << item.text;
    EXPECT_EQ(std::string(buffer.Bytes().begin() + 64, buffer.Bytes().begin() + 68), item.id);
    EXPECT_EQ(buffer.Bytes().size(), 64 + item.length);
  }
}

TEST(Tx4Block, ReadTrimsCutsAtNulAndEndsAfterTheDataArea) {
  const auto data = Bytes(std::string("  abc\0garbage", 13));
  auto bytes = Concat(Header("##TX", 24 + data.size()), data);
  bytes.push_back(0x55);  // the next byte of the file
  MemoryStreamBuf buffer(bytes);
  Tx4Block block;
  EXPECT_EQ(block.Read(buffer), 37U);
  EXPECT_EQ(block.Text(), "abc");
  EXPECT_TRUE(block.IsTxBlock());
  EXPECT_EQ(buffer.Position(), 37U);
}

TEST(Tx4Block, ReadSurvivesLengthsThatDoNotFit) {
  // Claims far more than the file holds: the text ends with the file.
  MemoryStreamBuf longer(Concat(Header("##TX", 1ULL << 62), Bytes("tail")));
  Tx4Block block;
  block.Read(longer);
  EXPECT_EQ(block.Text(), "tail");

  // Shorter than its own header: no text, or refused as a broken header.
  MemoryStreamBuf shorter(Concat(Header("##TX", 10), Bytes("abc")));
  Tx4Block empty;
  try {
    empty.Read(shorter);
    EXPECT_EQ(empty.Text(), "");
  } catch (const std::exception&) {
  }

  // A header cut short is an error.
  MemoryStreamBuf cut(Bytes("##TX\0\0\0\0\x1C"));
  Tx4Block broken;
  EXPECT_THROW(broken.Read(cut), std::ios_base::failure);
}

TEST(Tx4Block, RoundTripThroughBytes) {
  const std::string text = "Ünïcode text\nwith lines";
  MemoryStreamBuf buffer(kIdPlace);
  Tx4Block out{std::string(text)};
  out.Write(buffer);
  mdf::detail::SetFilePosition(buffer, out.Index());
  Tx4Block in;
  in.Read(buffer);
  EXPECT_EQ(in.Text(), text);
  EXPECT_EQ(in.BlockLength(), out.BlockLength());
}

TEST(Tx4Block, ShortTextCutsAtForty) {
  const std::string forty(40, 'x');
  EXPECT_EQ(Tx4Block(std::string(forty)).ShortText(), forty);
  EXPECT_EQ(Tx4Block(forty + "y").ShortText(), forty + " ...");
  EXPECT_EQ(Tx4Block(std::string("  padded  ")).ShortText(), "padded");
  EXPECT_EQ(Tx4Block(std::string()).ShortText(), "");

  mdf::BlockPropertyList rows;
  Tx4Block(std::string(" note ")).GetBlockProperty(rows);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].Label(), "Comment");
  EXPECT_EQ(rows[0].Value(), "note");
}

TEST(Md4Block, IdsAndShortText) {
  EXPECT_EQ(Md4Block().BlockId(), "##MD");
  EXPECT_EQ(Md4Block("<a/>").BlockId(), "##MD");
  EXPECT_EQ(Md4Block("plain").BlockId(), "##TX");
  EXPECT_EQ(Md4Block("").BlockId(), "##TX");

  EXPECT_EQ(Md4Block("<CNcomment><TX>\n   Speed of the car  </TX></CNcomment>").ShortText(),
            "Speed of the car");
  const std::string long_text(45, 'z');
  std::string cut_text(40, 'z');
  cut_text += " ...";
  EXPECT_EQ(Md4Block("<c><tx>" + long_text + "</tx></c>").ShortText(), cut_text);
  EXPECT_EQ(Md4Block("<c><other>x</other></c>").ShortText(), "");
  EXPECT_EQ(Md4Block("plain text").ShortText(), "plain text");

  QuietLog log;
  Md4Block not_xml;
  not_xml.XmlText("this is no XML");
  EXPECT_EQ(not_xml.ShortText(), "");
}

TEST(Md4Block, DescriptionSetsTheTxElement) {
  Md4Block md("<CNcomment><TX>old</TX></CNcomment>");
  md.Description("Speed");
  EXPECT_EQ(md.XmlText(), "<CNcomment>\n  <TX>Speed</TX>\n</CNcomment>\n");

  // Without XML to change, a comment is started so the description is kept.
  Md4Block plain("plain");
  plain.Description("Load");
  EXPECT_EQ(plain.BlockId(), "##MD");
  EXPECT_EQ(plain.XmlText(), "<CNcomment>\n  <TX>Load</TX>\n</CNcomment>\n");
}

TEST(Md4Block, WrittenOnceAndReadBackAsMetaData) {
  MemoryStreamBuf buffer(kIdPlace);
  Md4Block out("plain");
  out.XmlText("<FHcomment/>");
  out.StringProperty("tool_id", "KQ");  // through the metadata interface
  out.StringProperty("TX", "created");
  EXPECT_EQ(out.BlockId(), "##TX");  // the id follows the text only when written
  out.Write(buffer);
  EXPECT_EQ(out.BlockId(), "##MD");

  // Written again, the same text is not appended; a changed one is a new
  // block, and the one in the file keeps its text.
  const int64_t first = out.Index();
  buffer.ResetWriteCount();
  out.XmlText(out.XmlText());
  out.Write(buffer);
  EXPECT_EQ(buffer.WriteCount(), 0U);
  out.XmlText("<FHcomment><TX>later</TX></FHcomment>");
  EXPECT_EQ(out.Index(), 0);
  out.Write(buffer);
  EXPECT_GT(out.Index(), first);

  for (const auto& [position, text] :
       {std::pair{first, "created"}, std::pair{out.Index(), "later"}}) {
    mdf::detail::SetFilePosition(buffer, position);
    Md4Block in;
    in.Read(buffer);
    const mdf::IMetaData& md = in;
    EXPECT_EQ(md.BlockType(), "MD");
    EXPECT_EQ(md.Index(), position);
    EXPECT_EQ(md.StringProperty("tx"), text);
  }
}

TEST(Md4Block, PlainTextCommentReadAsMetaData) {
  MemoryStreamBuf buffer(Concat(Header("##TX", 24 + 6), Bytes("hello\0")));
  Md4Block md;
  md.Read(buffer);
  EXPECT_TRUE(md.IsTxBlock());
  EXPECT_EQ(md.ShortText(), "hello");
  mdf::BlockPropertyList rows;
  md.GetBlockProperty(rows);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].Value(), "hello");
}

}  // namespace
