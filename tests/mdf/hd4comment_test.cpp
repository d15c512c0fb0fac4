/*
 * Tests how an Hd4Block keeps its header properties in an XML "HDcomment" document held by its
 * comment block. Each setter creates or updates that document, and each property is an "e" element
 * under "common_properties" with a "name" and a "type" attribute. The description lives in the
 * "TX" element beside the properties. Helpers parse the current comment, list a node's children,
 * and write a header behind an ID block into memory so it can be read back. Plain text comments,
 * unknown elements and bad numbers are covered as edge cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "hd4block.h"
#include "idblock.h"
#include "md4block.h"
#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdf/ixmlnode.h"
#include "memorystreambuf.h"

namespace {

using mdf::IXmlNode;
using mdf::detail::Hd4Block;
using mdf::detail::IdBlock;
using test_support::MemoryStreamBuf;

// Expects an "##MD" comment and parses its text. The document is returned even when no comment
// exists, after a failure has been recorded.
std::unique_ptr<mdf::IXmlFile> CommentXml(const Hd4Block& header) {
  auto xml = mdf::CreateXmlFile("Expat");
  const mdf::detail::Md4Block* comment = header.Md4Comment();
  EXPECT_NE(comment, nullptr);
  if (comment != nullptr) {
    EXPECT_EQ(comment->BlockId(), "##MD");
    EXPECT_TRUE(xml->ParseString(comment->XmlText()));
  }
  return xml;
}

// Copies the node's child list into a vector the tests can index and size.
std::vector<const IXmlNode*> Children(const IXmlNode& node) {
  IXmlNode::ChildList list;
  node.GetChildList(list);
  return list;
}

// The ID block is written first so the header follows it, and both blocks are initialised from it
// before use. Reading starts at offset 64, where the header begins right after the ID block.
std::unique_ptr<Hd4Block> WriteAndReadBack(Hd4Block& header) {
  IdBlock id;
  MemoryStreamBuf file;
  id.Write(file);
  header.Init(id);
  header.Write(file);
  auto read = std::make_unique<Hd4Block>();
  read->Init(id);
  mdf::detail::SetFilePosition(file, 64);
  read->Read(file);
  return read;
}

}  // namespace

// The first setter on an empty header builds the whole document: an empty "TX" first, then
// "common_properties" holding one string-typed "e" element.
TEST(Hd4Comment, FirstPropertyBuildsTheDocument) {
  Hd4Block header;
  EXPECT_EQ(header.Author(), "");
  header.Author("Ada Lovelace");
  EXPECT_EQ(header.Author(), "Ada Lovelace");

  const auto xml = CommentXml(header);
  const IXmlNode* root = xml->RootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Tag(), "HDcomment");
  const auto top = Children(*root);
  ASSERT_EQ(top.size(), 2U);
  EXPECT_EQ(top[0]->Tag(), "TX");
  EXPECT_EQ(top[0]->Value<std::string>(), "");
  EXPECT_EQ(top[1]->Tag(), "common_properties");
  const auto elements = Children(*top[1]);
  ASSERT_EQ(elements.size(), 1U);
  EXPECT_EQ(elements[0]->Tag(), "e");
  EXPECT_EQ(elements[0]->Attribute<std::string>("name", ""), "author");
  EXPECT_EQ(elements[0]->Attribute<std::string>("type", ""), "string");
  EXPECT_EQ(elements[0]->Value<std::string>(), "Ada Lovelace");
}

// Setting the same property twice overwrites the value of the existing element rather than adding
// a second "author" element.
TEST(Hd4Comment, SettingAgainReplacesTheSameElement) {
  Hd4Block header;
  header.Author("first");
  header.Author("second");
  EXPECT_EQ(header.Author(), "second");
  const auto xml = CommentXml(header);
  const IXmlNode* props = xml->GetNode("common_properties");
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(Children(*props).size(), 1U);
}

// Table-driven: each XML key is paired with its setter and getter, and the value written is
// derived from the key, e.g. "value of author". Setting the description before the properties
// checks that it survives both the property edits and the file round trip.
TEST(Hd4Comment, EveryPropertyRoundTripsThroughTheFile) {
  struct Property {
    const char* key;
    std::function<void(Hd4Block&, const std::string&)> set;
    std::function<std::string(const Hd4Block&)> get;
  };
  const Property properties[] = {
      {"author", [](Hd4Block& h, const std::string& v) { h.Author(v); },
       [](const Hd4Block& h) { return h.Author(); }},
      {"department", [](Hd4Block& h, const std::string& v) { h.Department(v); },
       [](const Hd4Block& h) { return h.Department(); }},
      {"project", [](Hd4Block& h, const std::string& v) { h.Project(v); },
       [](const Hd4Block& h) { return h.Project(); }},
      {"subject", [](Hd4Block& h, const std::string& v) { h.Subject(v); },
       [](const Hd4Block& h) { return h.Subject(); }},
      {"Measurement.UUID", [](Hd4Block& h, const std::string& v) { h.MeasurementUuid(v); },
       [](const Hd4Block& h) { return h.MeasurementUuid(); }},
      {"Recorder.UUID", [](Hd4Block& h, const std::string& v) { h.RecorderUuid(v); },
       [](const Hd4Block& h) { return h.RecorderUuid(); }},
  };
  Hd4Block header;
  header.Description("Test drive");
  for (const Property& property : properties) {
    // Every property starts empty, so a found value can only come from the setter in this loop.
    EXPECT_EQ(property.get(header), "") << property.key;
    property.set(header, std::string("value of ") + property.key);
  }
  // The file index is the only integer property: it is stored as type "integer" with the decimal
  // text "-42".
  header.RecorderFileIndex(-42);

  const auto xml = CommentXml(header);
  const IXmlNode* props = xml->GetNode("common_properties");
  ASSERT_NE(props, nullptr);
  for (const Property& property : properties) {
    const IXmlNode* element = props->GetNodeByAttribute("e", "name", property.key);
    ASSERT_NE(element, nullptr) << property.key;
    EXPECT_EQ(element->Attribute<std::string>("type", ""), "string");
  }
  const IXmlNode* index = props->GetNodeByAttribute("e", "name", "Recorder.FileIndex");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Attribute<std::string>("type", ""), "integer");
  EXPECT_EQ(index->Value<std::string>(), "-42");

  // Reading the block back from the stream must give every string, the negative index and the
  // description unchanged.
  const auto read = WriteAndReadBack(header);
  for (const Property& property : properties) {
    EXPECT_EQ(property.get(*read), std::string("value of ") + property.key);
  }
  EXPECT_EQ(read->RecorderFileIndex(), -42);
  EXPECT_EQ(read->Description(), "Test drive");
}

// Both a missing "Recorder.FileIndex" element and non-numeric text such as "seven" read as 0. The
// largest int64 value round-trips without overflow.
TEST(Hd4Comment, RecorderFileIndexIsZeroWhenMissingOrNotANumber) {
  Hd4Block header;
  EXPECT_EQ(header.RecorderFileIndex(), 0);
  header.Author("someone");
  EXPECT_EQ(header.RecorderFileIndex(), 0);
  header.Md4Comment(
      "<HDcomment><TX/><common_properties>"
      "<e name=\"Recorder.FileIndex\" type=\"integer\">seven</e>"
      "</common_properties></HDcomment>");
  EXPECT_EQ(header.RecorderFileIndex(), 0);
  header.RecorderFileIndex(9223372036854775807);
  EXPECT_EQ(header.RecorderFileIndex(), 9223372036854775807);
}

// A comment that is not XML is written as a "##TX" block, so every property reads as empty. The
// description is cut to 40 characters plus " ...". This 57-character text becomes "A plain text
// comment that is longer than ...".
TEST(Hd4Comment, PlainTextCommentHasNoProperties) {
  const std::string plain = "A plain text comment that is longer than forty characters";
  Hd4Block header;
  header.Md4Comment(plain);
  const auto read = WriteAndReadBack(header);
  ASSERT_NE(read->Md4Comment(), nullptr);
  EXPECT_EQ(read->Md4Comment()->BlockId(), "##TX");
  EXPECT_EQ(read->Author(), "");
  EXPECT_EQ(read->RecorderUuid(), "");
  EXPECT_EQ(read->Description(), plain.substr(0, 40) + " ...");

  // A property replaces the plain text by a document with an empty "TX".
  read->Project("P1");
  // The plain text was dropped, so the description now reads as empty.
  EXPECT_EQ(read->Project(), "P1");
  EXPECT_EQ(read->Description(), "");
  const auto xml = CommentXml(*read);
  const IXmlNode* tx = xml->GetNode("TX");
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Value<std::string>(), "");
}

// Changing the description rewrites only "TX". The author and subject elements stay, and the root
// is still "HDcomment".
TEST(Hd4Comment, DescriptionKeepsTheProperties) {
  Hd4Block header;
  header.Description("first");
  EXPECT_EQ(header.Description(), "first");
  header.Author("Ada");
  header.Subject("Brakes");
  header.Description("second");
  EXPECT_EQ(header.Description(), "second");
  EXPECT_EQ(header.Author(), "Ada");
  EXPECT_EQ(header.Subject(), "Brakes");
  const auto xml = CommentXml(header);
  EXPECT_EQ(xml->RootNode()->Tag(), "HDcomment");
}

// The value is stored with its blanks, as the raw XML text shows, but the getter returns it
// trimmed.
TEST(Hd4Comment, BlanksAreStoredAndReadBackTrimmed) {
  Hd4Block header;
  header.Department("  Test bench 3  ");
  EXPECT_NE(header.Md4Comment()->XmlText().find(">  Test bench 3  <"), std::string::npos);
  EXPECT_EQ(header.Department(), "Test bench 3");
}

// A document read from a comment keeps elements this class has no accessor for, such as
// "time_source" and the "vehicle" property, when a property is set. Its "TX" text also stays as
// the description.
TEST(Hd4Comment, OtherContentOfAReadDocumentStays) {
  Hd4Block header;
  header.Md4Comment(
      "<HDcomment><TX>kept</TX><time_source>GPS</time_source>"
      "<common_properties><e name=\"vehicle\" type=\"string\">K7</e></common_properties>"
      "</HDcomment>");
  header.Author("Ada");
  const auto xml = CommentXml(header);
  ASSERT_NE(xml->GetNode("time_source"), nullptr);
  EXPECT_EQ(xml->GetNode("time_source")->Value<std::string>(), "GPS");
  EXPECT_EQ(header.Description(), "kept");
  const IXmlNode* props = xml->GetNode("common_properties");
  ASSERT_NE(props, nullptr);
  EXPECT_NE(props->GetNodeByAttribute("e", "name", "vehicle"), nullptr);
  EXPECT_EQ(header.Author(), "Ada");
}
