/*
 * Tests the node type on its own, with no document parser, by building trees directly through
 * CreateNode, AddNode and the attribute and value setters, then checking lookups and the text
 * Write produces. Lookups ignore case and an element-side prefix. Values and attributes are stored
 * as text and converted on read. Write escapes markup characters and indents two spaces per level.
 * Deletion and null children are checked by listing the children and writing the tree out.
 */
#include "mdf/ixmlnode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

namespace {

using mdf::IXmlNode;

// Writes the node into a string. level sets the indentation depth: 1 gives two leading spaces.
std::string WriteText(const IXmlNode& node, uint64_t level = 0) {
  std::ostringstream out;
  node.Write(out, level);
  return out.str();
}

std::unique_ptr<IXmlNode> MakeNode(const std::string& tag) {
  // CreateNode is called on a temporary node only to get a new owned node; the temporary is
  // dropped right away.
  return IXmlNode(tag).CreateNode(tag);
}

TEST(IXmlNode, TagIsTrimmedAndLookupsIgnoreCaseAndElementPrefix) {
  auto root = MakeNode("root");
  EXPECT_EQ(MakeNode(" TX\t")->Tag(), "TX");

  auto& tx = root->AddNode("TX");
  auto& unit = root->AddNode("ho:UNIT");
  EXPECT_EQ(root->GetNode("tx"), &tx);
  EXPECT_EQ(root->GetNode("unit"), &unit);
  // The prefixed lookup "HO:unit" also matches, because a full tag compares without regard to case
  // as well.
  EXPECT_EQ(root->GetNode("HO:unit"), &unit);
  EXPECT_EQ(root->GetNode("missing"), nullptr);

  // The prefix is stripped only on the element's side.
  auto& plain = root->AddNode("NAME");
  // IsTagName strips only the element's own prefix: "NAME" matches "name", but a prefixed query
  // such as "ho:NAME" does not match an element without a prefix.
  EXPECT_TRUE(plain.IsTagName("name"));
  EXPECT_FALSE(plain.IsTagName("ho:NAME"));
}

TEST(IXmlNode, AddUniqueReusesAndAddNodeAppends) {
  auto root = MakeNode("root");
  IXmlNode& first = root->AddUniqueNode("TX");
  // AddUniqueNode returns the existing child when the tag matches without regard to case, while
  // AddNode below always appends, giving two e children.
  EXPECT_EQ(&root->AddUniqueNode("tx"), &first);
  root->AddNode("e");
  root->AddNode("e");

  IXmlNode::ChildList list;
  root->GetChildList(list);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0], &first);

  // No existing e child has a name attribute, so a fourth child is added. Tag, attribute name and
  // attribute value all compare without regard to case on later calls.
  IXmlNode& author = root->AddUniqueNodeByAttribute("e", "name", "author");
  EXPECT_EQ(&root->AddUniqueNodeByAttribute("E", "NAME", "Author"), &author);
  EXPECT_EQ(root->GetNodeByAttribute("e", "name", "AUTHOR"), &author);
  EXPECT_EQ(WriteText(author), "<e name='author'/>\n");

  // GetChildList appends without clearing.
  root->GetChildList(list);
  // The list already held 3 entries and the root now has 4 children, so appending gives 3 + 4 = 7.
  EXPECT_EQ(list.size(), 7U);
}

TEST(IXmlNode, AttributesKeepFirstValueAndParseByType) {
  auto node = MakeNode("e");
  node->Attribute("name", std::string("old"));
  // Setting an attribute that already exists keeps the first value, so "name" stays "old".
  node->Attribute("name", std::string("new"));
  node->Attribute("ci", 12);
  node->Attribute("ro", true);
  node->Attribute("bad", std::string("abc"));
  node->Attribute("pad", std::string("  padded  "));

  const IXmlNode& ro = *node;
  EXPECT_EQ(ro.Attribute<std::string>("NAME", ""), "old");
  // Typed reads trim the stored text, but IsAttribute compares the raw value, as the test below
  // shows.
  EXPECT_EQ(ro.Attribute<std::string>("pad", ""), "padded");
  EXPECT_EQ(ro.Attribute<int>("ci", -1), 12);
  // Text that is not numeric converts to 0; the default is returned only when the attribute is
  // missing.
  EXPECT_EQ(ro.Attribute<int>("bad", -1), 0);
  EXPECT_EQ(ro.Attribute<int>("missing", -1), -1);
  EXPECT_TRUE(ro.Attribute<bool>("ro", false));
  EXPECT_TRUE(ro.IsAttribute("Name", "OLD"));
  EXPECT_FALSE(ro.IsAttribute("pad", "padded"));  // values compare untrimmed

  const struct {
    const char* text;
    bool expected;
  } bools[] = {{"1", true},   {"on", true},  {"ON", true},    {"true", true}, {"Yes", true},
               {"y", true},   {"0", false},  {"off", false},  {"", false},    {"false", false},
               {"no", false}, {"10", false}, {" TRUE ", true}};
  for (const auto& item : bools) {
    auto flag = MakeNode("e");
    flag->Attribute("f", std::string(item.text));
    // The default passed is the opposite of the expected result, so a pass proves the text was
    // parsed. As shown: 1, on, true, yes and y in any case and with surrounding spaces give true;
    // "10" gives false.
    EXPECT_EQ(std::as_const(*flag).Attribute<bool>("f", !item.expected), item.expected)
        << item.text;
  }
}

TEST(IXmlNode, ValueParsing) {
  auto node = MakeNode("v");
  // Stored values are trimmed on read, and text that is not numeric converts to 0 for both double
  // and int.
  node->Value(" 12.5 ");
  EXPECT_EQ(node->Value<std::string>(), "12.5");
  EXPECT_DOUBLE_EQ(node->Value<double>(), 12.5);
  node->Value("abc");
  EXPECT_DOUBLE_EQ(node->Value<double>(), 0.0);
  EXPECT_EQ(node->Value<int>(), 0);
  // A bool value is stored as the text "true" or "false" and reads back as the same bool.
  node->Value(true);
  EXPECT_EQ(node->Value<std::string>(), "true");
  EXPECT_TRUE(node->Value<bool>());
  node->Value(false);
  EXPECT_FALSE(node->Value<bool>());
}

TEST(IXmlNode, WriteFollowsTheDocumentLayout) {
  auto root = MakeNode("HDcomment");
  root->AddNode("TX").Value("a<b");
  auto& props = root->AddNode("common_properties");
  props.AddUniqueNodeByAttribute("e", "name", "author").Value("Ann");
  EXPECT_EQ(WriteText(*root),
            "<HDcomment>\n"
            "  <TX>a&lt;b</TX>\n"
            "  <common_properties>\n"
            "    <e name='author'>Ann</e>\n"
            "  </common_properties>\n"
            "</HDcomment>\n");

  // An empty node at level 1 writes as a self-closing tag indented by two spaces.
  EXPECT_EQ(WriteText(*MakeNode("TX"), 1), "  <TX/>\n");

  auto escaped = MakeNode("TX");
  escaped->Value("O'Neil & Co");
  escaped->Attribute("q", std::string("\"<x>\""));
  // In text and attribute values, ampersand, less-than, greater-than and both quote characters are
  // escaped; attributes are delimited by single quotes.
  EXPECT_EQ(WriteText(*escaped), "<TX q='&quot;&lt;x&gt;&quot;'>O&apos;Neil &amp; Co</TX>\n");

  // A node with children writes only the children, not its own text.
  auto parent = MakeNode("p");
  parent->Value("ignored");
  parent->AddNode("c");
  // The text "ignored" is dropped from the output because the node has a child.
  EXPECT_EQ(WriteText(*parent), "<p>\n  <c/>\n</p>\n");
}

TEST(IXmlNode, EscapeLeavesOtherBytesAlone) {
  const std::string raw = std::string("\x01\t\xC3\xA9z", 5);
  // Only markup characters are replaced; control bytes, tab and non-ASCII bytes pass through
  // unchanged.
  EXPECT_EQ(IXmlNode::EscapeXmlText(raw), raw);
  EXPECT_EQ(IXmlNode::EscapeXmlText("&&"), "&amp;&amp;");
}

TEST(IXmlNode, AppendDataJoinsRunsAndDropsNul) {
  auto node = MakeNode("v");
  // Each run is appended to the text: the embedded NUL is dropped, while a null pointer, a zero
  // length and a negative length add nothing. The result is "abcde".
  node->AppendData("ab\0c", 4);
  node->AppendData("de", 2);
  node->AppendData(nullptr, 3);
  node->AppendData("zz", 0);
  node->AppendData("zz", -1);
  EXPECT_EQ(node->Value<std::string>(), "abcde");
}

TEST(IXmlNode, SetAttributesReplacesAndFirstPairWins) {
  auto node = MakeNode("e");
  node->Attribute("old", 1);
  // A null-terminated array of name and value pairs; the name "name" appears twice.
  const char* attributes[] = {"name", " a ", "name", "b", "desc", "d", nullptr};
  // SetAttributes replaces every existing attribute, so "old" is gone. When a name repeats, the
  // first pair wins, and the value " a " is stored untrimmed.
  node->SetAttributes(attributes);
  const IXmlNode& ro = *node;
  EXPECT_EQ(ro.Attribute<std::string>("old", "none"), "none");
  EXPECT_TRUE(ro.IsAttribute("name", " a "));
  EXPECT_EQ(ro.Attribute<std::string>("desc", ""), "d");

  // A null array clears all attributes.
  node->SetAttributes(nullptr);
  EXPECT_EQ(ro.Attribute<std::string>("name", "none"), "none");
}

TEST(IXmlNode, DeleteNodeByTagAndByPointer) {
  auto root = MakeNode("root");
  root->AddNode("e");
  auto& a = root->AddNode("a");
  root->AddNode("E");
  auto& b = root->AddNode("b");
  // A null child is accepted; listing, deleting and writing all skip it.
  root->AddChild(nullptr);  // null entries are skipped everywhere
  // Deleting by tag removes every child whose tag matches without regard to case, here both "e"
  // and "E".
  root->DeleteNode("e");

  IXmlNode::ChildList list;
  root->GetChildList(list);
  EXPECT_EQ(list, (IXmlNode::ChildList{&a, &b}));

  auto stranger = MakeNode("a");
  // A node that is not a child leaves the list unchanged, even when its tag is the same; only the
  // pointer of an actual child removes it.
  root->DeleteNode(stranger.get());
  root->DeleteNode(&a);
  list.clear();
  root->GetChildList(list);
  EXPECT_EQ(list, (IXmlNode::ChildList{&b}));
  EXPECT_EQ(WriteText(*root), "<root>\n  <b/>\n</root>\n");
}

}  // namespace
