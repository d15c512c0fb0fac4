/*
 * Tests the XML helpers of IMetaData and PropertyTag through TextMetaData, which only stores the
 * text, so each helper's effect shows directly in XmlText. The helpers parse the text, read or
 * change named children of the root and the common_properties tree of e and tree entries, then
 * write the text back indented by two spaces per level. QuietLog counts log calls, so tests can
 * check that unparsable text is logged rather than thrown.
 */
#include "mdf/imetadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace {

using mdf::MetaDataType;
using mdf::PropertyTag;

// The accessors only need a place for the XML text.
class TextMetaData : public mdf::IMetaData {
 public:
  explicit TextMetaData(std::string text = {}) : text_(std::move(text)) {}
  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "MD"; }
  void XmlText(const std::string& xml) override { text_ = xml; }
  [[nodiscard]] const std::string& XmlText() const override { return text_; }

 private:
  std::string text_;
};

// Routes log output to a counter for its lifetime and clears the log function on destruction;
// copying is deleted because the lambda captures this.
class QuietLog {
 public:
  QuietLog() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) { ++count; });
  }
  ~QuietLog() { mdf::MdfLogStream::SetLogFunction1({}); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
  int count = 0;
};

// Shared header comment: list and li are neither e nor tree, so the readers skip them, and the
// spaces around 5 test trimming.
constexpr const char* kHeaderComment =
    "<HDcomment>\n"
    "  <TX>A test</TX>\n"
    "  <common_properties>\n"
    "    <e name='author' type='string'>Ann</e>\n"
    "    <tree name='Device'>\n"
    "      <e name='serial number'>1234</e>\n"
    "      <e name='session'> 5 </e>\n"
    "      <list name='ignored'/>\n"
    "    </tree>\n"
    "    <li name='skipped'/>\n"
    "  </common_properties>\n"
    "</HDcomment>\n";

TEST(MetaData, DataTypeTextsMapBothWays) {
  const struct {
    MetaDataType type;
    const char* text;
  } table[] = {{MetaDataType::String, "string"},   {MetaDataType::Decimal, "decimal"},
               {MetaDataType::Integer, "integer"}, {MetaDataType::Float, "float"},
               {MetaDataType::Boolean, "boolean"}, {MetaDataType::Date, "date"},
               {MetaDataType::Time, "time"},       {MetaDataType::DateTime, "dateTime"}};
  // Each type maps to its attribute text and back again.
  for (const auto& item : table) {
    PropertyTag tag;
    tag.DataType(item.type);
    EXPECT_EQ(tag.DataTypeText(), item.text);
    EXPECT_EQ(tag.DataType(), item.type) << item.text;
  }
  PropertyTag tag;
  // An unknown enum value prints as string; reading DATETIME shows that names match without regard
  // to case, and unknown or empty text reads back as String.
  tag.DataType(static_cast<MetaDataType>(42));
  EXPECT_EQ(tag.DataTypeText(), "string");
  tag.DataTypeText("DATETIME");
  EXPECT_EQ(tag.DataType(), MetaDataType::DateTime);
  for (const char* other : {"text", "", "string"}) {
    tag.DataTypeText(other);
    EXPECT_EQ(tag.DataType(), MetaDataType::String) << other;
  }
}

TEST(MetaData, TagValues) {
  PropertyTag tag;
  // A new tag has creator index -1 and an empty value, which reads as false.
  EXPECT_EQ(tag.CreatorIndex(), -1);
  EXPECT_FALSE(tag.Value<bool>());
  // Values are stored as text, so 12.5 and true can be read back as strings or as their own types.
  tag.Value(12.5);
  EXPECT_EQ(tag.Value<std::string>(), "12.5");
  EXPECT_DOUBLE_EQ(tag.Value<double>(), 12.5);
  tag.Value(true);
  EXPECT_EQ(tag.Value<std::string>(), "true");
  EXPECT_TRUE(tag.Value<bool>());
  for (const char* text : {"1", "Yes", "t"}) {
    tag.Value(std::string(text));
    EXPECT_TRUE(tag.Value<bool>()) << text;
  }
  // A leading space makes true read as false, so bool parsing does not trim.
  for (const char* text : {"0", "no", "false", " true"}) {
    tag.Value(std::string(text));
    EXPECT_FALSE(tag.Value<bool>()) << text;
  }
}

TEST(MetaData, StringAndFloatProperties) {
  TextMetaData md("<CNcomment>\n  <TX>old</TX>\n</CNcomment>\n");
  // Names match without regard to case and values are trimmed on reading; writing an existing name
  // replaces its element text instead of adding a second element.
  md.StringProperty("tx", "  Speed  ");
  EXPECT_EQ(md.StringProperty("TX"), "Speed");
  md.StringProperty("TX", "second");
  EXPECT_EQ(md.XmlText(), "<CNcomment>\n  <TX>second</TX>\n</CNcomment>\n");

  // FloatProperty writes with six significant digits, so 1234567.0 becomes 1.23457e+06.
  md.FloatProperty("gain", 0.1);
  md.FloatProperty("big", 1234567.0);
  EXPECT_DOUBLE_EQ(md.FloatProperty("gain"), 0.1);
  EXPECT_EQ(md.StringProperty("big"), "1.23457e+06");
  md.StringProperty("padded", " 12.5 ");
  md.StringProperty("word", "abc");
  // Reading a float trims spaces; text that is not a number, or a missing element, gives 0.0.
  EXPECT_DOUBLE_EQ(md.FloatProperty("padded"), 12.5);
  EXPECT_DOUBLE_EQ(md.FloatProperty("word"), 0.0);
  EXPECT_DOUBLE_EQ(md.FloatProperty("missing"), 0.0);
  EXPECT_EQ(md.StringProperty("missing"), "");
}

TEST(MetaData, CommonPropertiesAreReadAsTags) {
  const TextMetaData md(kHeaderComment);
  // Only e and tree children of common_properties become tags; a tree has an empty value and holds
  // its children as sub-tags.
  const auto tags = md.CommonProperties();
  ASSERT_EQ(tags.size(), 2U);
  EXPECT_EQ(tags[0].Name(), "author");
  EXPECT_EQ(tags[0].DataType(), MetaDataType::String);
  EXPECT_EQ(tags[0].Value<std::string>(), "Ann");
  EXPECT_TRUE(tags[0].Tags().empty());
  EXPECT_EQ(tags[1].Name(), "Device");
  EXPECT_EQ(tags[1].Value<std::string>(), "");
  ASSERT_EQ(tags[1].Tags().size(), 2U);
  EXPECT_EQ(tags[1].Tags()[0].Name(), "serial number");
  EXPECT_EQ(tags[1].Tags()[0].Value<std::string>(), "1234");
  EXPECT_EQ(tags[1].Tags()[1].Value<int>(), 5);

  EXPECT_EQ(md.CommonProperty("AUTHOR").Value<std::string>(), "Ann");
  EXPECT_EQ(md.CommonProperty("device").Tags().size(), 2U);
  EXPECT_EQ(md.CommonProperty("nothing").Name(), "");
  EXPECT_EQ(md.StringProperty("author"), "");  // not a direct child of the root

  // Properties lists only the leaf children directly under the root, so TX is the single entry and
  // common_properties is left out.
  const auto leaves = md.Properties();
  ASSERT_EQ(leaves.size(), 1U);
  EXPECT_EQ(leaves[0].Name(), "TX");
  EXPECT_EQ(leaves[0].Value<std::string>(), "A test");
}

TEST(MetaData, CommonPropertyRoundTrip) {
  TextMetaData md("<HDcomment/>");
  PropertyTag device;
  device.Name("Device");
  device.Description("the logger");
  device.CreatorIndex(0);
  PropertyTag serial;
  serial.Name("serial number");
  serial.Value(std::string("0000ABCD"));
  serial.DataType(MetaDataType::Integer);
  serial.ReadOnly(true);
  serial.Unit("-");
  serial.UnitRef("unit1");
  serial.Language("en");
  device.AddTag(serial);
  PropertyTag session;
  session.Name("session");
  session.Value(5);
  device.AddTag(session);
  PropertyTag nameless;
  nameless.Value(1);

  // The nameless tag is dropped, attributes come out in alphabetical order, and unset ones such as
  // a creator index of -1 or the default string type are omitted.
  md.CommonProperties({device, nameless});
  EXPECT_EQ(md.XmlText(),
            "<HDcomment>\n"
            "  <common_properties>\n"
            "    <tree ci='0' desc='the logger' name='Device'>\n"
            "      <e name='serial number' ro='true' type='integer' unit='-' unit_ref='unit1' "
            "xml:lang='en'>0000ABCD</e>\n"
            "      <e name='session'>5</e>\n"
            "    </tree>\n"
            "  </common_properties>\n"
            "</HDcomment>\n");

  // Reading back restores every attribute written above.
  const PropertyTag back = md.CommonProperty("Device");
  EXPECT_EQ(back.Description(), "the logger");
  EXPECT_EQ(back.CreatorIndex(), 0);
  ASSERT_EQ(back.Tags().size(), 2U);
  const PropertyTag& s = back.Tags()[0];
  EXPECT_EQ(s.Value<std::string>(), "0000ABCD");
  EXPECT_EQ(s.DataType(), MetaDataType::Integer);
  EXPECT_TRUE(s.ReadOnly());
  EXPECT_EQ(s.Unit(), "-");
  EXPECT_EQ(s.UnitRef(), "unit1");
  EXPECT_EQ(s.Language(), "en");
  EXPECT_EQ(s.CreatorIndex(), -1);
  EXPECT_EQ(back.Tags()[1].Value<int>(), 5);
}

TEST(MetaData, RewritingACommonPropertyKeepsItsAttributes) {
  TextMetaData md(kHeaderComment);
  PropertyTag author;
  author.Name("Author");
  author.Value(std::string("Bob"));
  author.DataType(MetaDataType::Integer);
  author.Description("new");
  // A name matching an existing e entry updates it in place, keeping its spelling and type but
  // adding new attributes.
  md.CommonProperty(author);

  const PropertyTag back = md.CommonProperty("author");
  EXPECT_EQ(back.Name(), "author");
  EXPECT_EQ(back.Value<std::string>(), "Bob");
  EXPECT_EQ(back.DataType(), MetaDataType::String);  // the old type stays
  EXPECT_EQ(back.Description(), "new");              // a new attribute is added
  EXPECT_EQ(md.CommonProperties().size(), 2U);
}

TEST(MetaData, NamelessTagStillCreatesTheContainer) {
  TextMetaData md("<FHcomment>\n  <TX/>\n</FHcomment>\n");
  // Even a nameless tag adds the empty common_properties container after the existing children.
  md.CommonProperty(PropertyTag());
  EXPECT_EQ(md.XmlText(), "<FHcomment>\n  <TX/>\n  <common_properties/>\n</FHcomment>\n");
}

TEST(MetaData, InitMd) {
  TextMetaData empty;
  // Empty text gets the given root with an empty TX child.
  empty.InitMd("FHcomment");
  EXPECT_EQ(empty.XmlText(), "<FHcomment>\n  <TX/>\n</FHcomment>\n");

  TextMetaData existing("<old><TX>keep</TX><tool_id>KQ</tool_id></old>");
  // An existing root is renamed, and its children are kept and reindented.
  existing.InitMd("HDcomment");
  EXPECT_EQ(existing.XmlText(),
            "<HDcomment>\n  <TX>keep</TX>\n  <tool_id>KQ</tool_id>\n</HDcomment>\n");

  // A plain comment becomes the description instead of being dropped.
  QuietLog log;
  TextMetaData plain("  just text & more ");
  plain.InitMd("CNcomment");
  // The plain text is trimmed, and the ampersand survives as a literal character.
  EXPECT_EQ(plain.StringProperty("TX"), "just text & more");
}

TEST(MetaData, TextWithoutRootIsNeitherReadNorReplaced) {
  QuietLog log;
  // Empty text, plain text and cut-off XML do not parse: the readers return empty results, the
  // writers leave the text unchanged, and each failure is logged.
  for (const char* text : {"", "plain text", "<a><b>cut"}) {
    TextMetaData md(text);
    EXPECT_EQ(md.StringProperty("b"), "");
    EXPECT_TRUE(md.CommonProperties().empty());
    EXPECT_TRUE(md.Properties().empty());
    md.StringProperty("TX", "x");
    PropertyTag tag;
    tag.Name("n");
    md.CommonProperty(tag);
    EXPECT_EQ(md.XmlText(), text);
  }
  EXPECT_GT(log.count, 0);
}

}  // namespace
