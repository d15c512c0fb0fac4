/*
 * Tests the XML document interface reached through CreateXmlFile. The name given to the factory
 * picks either the parsing kind or the write-only kind. Each test then drives parsing from a
 * string or a file, the declaration settings, and writing back to a string or a file, and checks
 * the log lines the library emits. LogCapture redirects the library's log function for the
 * lifetime of a test, so the number and text of log lines can be checked. TempDir gives each test
 * its own directory, which is removed afterwards. Several tests reuse one object across calls, so
 * they also check which state a new parse or a failed write resets and which it keeps.
 */
#include "mdf/ixmlfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expatxml.h"
#include "mdf/mdflogstream.h"
#include "writexml.h"

namespace {

using mdf::CreateXmlFile;
using mdf::IXmlFile;
using mdf::IXmlNode;

// Collects the library's log lines while a test runs.
class LogCapture {
 public:
  // Installs a log callback that records every message. The lambda captures this, so the object
  // must outlive every library call made while it exists; copying is deleted for that reason.
  LogCapture() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          functions.push_back(location.function);
          severities.push_back(severity);
          lines.push_back(text);
        });
  }
  // Restores an empty log function so that later log calls never reach the vectors of a destroyed
  // object.
  ~LogCapture() { mdf::MdfLogStream::SetLogFunction1({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The three vectors grow together, one entry per log call, so index i in each describes the same
  // message.
  std::vector<std::string> lines;
  std::vector<std::string> functions;
  std::vector<mdf::MdfLogSeverity> severities;
};

class TempDir {
 public:
  // The directory name joins the process id and the current test's name, so parallel test
  // processes and different tests never share a directory.
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("ixmlfile_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code err;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, err);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes the content in binary mode and returns the full path. Tests use it to create input
  // files with exact bytes, including an empty file.
  [[nodiscard]] std::string File(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios_base::binary);
    out << content;
    return file.string();
  }
  // Only builds the path and creates nothing. Used for files the code under test must create
  // itself or must find missing.
  [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Reads in binary mode so that leading marker bytes and line endings are compared exactly as
// written.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios_base::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds an escaped entity, a namespace-prefixed element, attributes and a nested element, so one
// parse exercises text decoding, prefix handling and child order.
constexpr const char* kDocument =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<HDcomment xmlns:ho='http://www.asam.net/xml'>\n"
    "  <TX>Speed &amp; load</TX>\n"
    "  <common_properties>\n"
    "    <e name='first' type='string'>1</e>\n"
    "    <e name='second'>2</e>\n"
    "    <tree name='inner'><e name='third'>3</e></tree>\n"
    "  </common_properties>\n"
    "  <ho:UNIT>km/h</ho:UNIT>\n"
    "</HDcomment>\n";

// Any name equal to FileWriter regardless of case yields the writer kind; every other name,
// including an empty one, yields the parser kind.
TEST(IXmlFile, FactoryChoosesTheKindByName) {
  EXPECT_NE(dynamic_cast<mdf::WriteXml*>(CreateXmlFile("fileWRITER").get()), nullptr);
  for (const char* name : {"Expat", "", "anything"}) {
    EXPECT_NE(dynamic_cast<mdf::ExpatXml*>(CreateXmlFile(name).get()), nullptr) << name;
  }

  // The writer kind refuses both parse calls by returning false, and it logs nothing when it does.
  LogCapture log;
  auto writer = CreateXmlFile("FileWriter");
  EXPECT_FALSE(writer->ParseString("<a/>"));
  EXPECT_FALSE(writer->ParseFile());
  EXPECT_TRUE(log.lines.empty());
}

TEST(IXmlFile, ParseBuildsTheTreeInDocumentOrder) {
  auto xml = CreateXmlFile("Expat");
  ASSERT_TRUE(xml->ParseString(kDocument));
  ASSERT_NE(xml->RootNode(), nullptr);
  EXPECT_EQ(xml->RootNode()->Tag(), "HDcomment");
  // The lookup ignores case, and the entity is decoded, so the stored text holds a plain
  // ampersand.
  EXPECT_EQ(xml->GetNode("tx")->Value<std::string>(), "Speed & load");
  // A lookup of "UNIT" finds the element tagged "ho:UNIT", because the element's prefix is ignored
  // when matching; the tag itself keeps the prefix.
  EXPECT_EQ(xml->GetNode("UNIT")->Tag(), "ho:UNIT");

  const IXmlNode* props = xml->GetNode("common_properties");
  ASSERT_NE(props, nullptr);
  IXmlNode::ChildList list;
  props->GetChildList(list);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0]->Attribute<std::string>("name", ""), "first");
  EXPECT_EQ(list[0]->Attribute<std::string>("type", ""), "string");
  EXPECT_EQ(list[1]->Attribute<std::string>("name", ""), "second");
  EXPECT_EQ(list[2]->Tag(), "tree");
  // The nested element's text "3" converts to the int 3 through Value<int>.
  EXPECT_EQ(list[2]->GetNode("e")->Value<int>(), 3);

  // GetChildList appends rather than replaces, so the list is cleared first. The root has three
  // children: TX, common_properties and ho:UNIT.
  list.clear();
  xml->GetChildList(list);
  EXPECT_EQ(list.size(), 3U);
}

TEST(IXmlFile, DeclarationSettings) {
  auto xml = CreateXmlFile("Expat");
  ASSERT_TRUE(xml->ParseString("<?xml version='1.1' encoding='ISO-8859-1' standalone='no'?><a/>"));
  EXPECT_EQ(xml->Version(), "1.1");
  EXPECT_EQ(xml->Encoding(), "ISO-8859-1");
  EXPECT_FALSE(xml->Standalone());

  // A new parse starts from the defaults again.
  ASSERT_TRUE(xml->ParseString("<a/>"));
  EXPECT_EQ(xml->Version(), "1.0");
  EXPECT_EQ(xml->Encoding(), "UTF-8");
  EXPECT_TRUE(xml->Standalone());
  // A declaration that omits standalone still leaves Standalone() true.
  ASSERT_TRUE(xml->ParseString("<?xml version='1.0'?><a/>"));
  EXPECT_TRUE(xml->Standalone());
}

TEST(IXmlFile, ParseErrorsAreLoggedAndKeepThePartialTree) {
  LogCapture log;
  auto xml = CreateXmlFile("Expat");
  // Empty input is a parse error with no root, logged once at Error severity under the function
  // name ParseString. The message starts with a line and column position.
  EXPECT_FALSE(xml->ParseString(""));
  EXPECT_EQ(xml->RootNode(), nullptr);
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.severities[0], mdf::MdfLogSeverity::Error);
  EXPECT_EQ(log.functions[0], "ParseString");
  EXPECT_EQ(log.lines[0].rfind("XML parser error.  Line: 1, Column: ", 0), 0U) << log.lines[0];

  log.lines.clear();
  // A truncated document returns false, but the nodes built before the error stay, so the root and
  // its closed child b can still be found.
  EXPECT_FALSE(xml->ParseString("<a><b>x</b><c>"));
  ASSERT_NE(xml->RootNode(), nullptr);
  EXPECT_NE(xml->GetNode("b"), nullptr);
  EXPECT_EQ(log.lines.size(), 1U);

  // A second top-level element is an error; the first element stays as the root.
  EXPECT_FALSE(xml->ParseString("<a/><b/>"));
  EXPECT_EQ(xml->RootNode()->Tag(), "a");
}

TEST(IXmlFile, HostileInputFailsCleanly) {
  LogCapture log;
  auto xml = CreateXmlFile("Expat");

  std::string deep;
  // kMaxDepth + 5 nested opening tags followed by the matching closing tags: well-formed, but
  // deeper than the limit, so the parse must fail and log a depth message.
  for (size_t i = 0; i < mdf::ExpatXml::kMaxDepth + 5; ++i) deep += "<a>";
  for (size_t i = 0; i < mdf::ExpatXml::kMaxDepth + 5; ++i) deep += "</a>";
  EXPECT_FALSE(xml->ParseString(deep));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("nested deeper"), std::string::npos) << log.lines.back();

  // External entities are never loaded.
  TempDir dir;
  const std::string secret = dir.File("secret.txt", "SECRET");
  const std::string doc = "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret + "'>]><a>&x;</a>";
  // The result of the parse is ignored. The test only checks that the referenced file's contents
  // never show up in the written tree.
  xml->ParseString(doc);
  EXPECT_EQ(xml->WriteString(true).find("SECRET"), std::string::npos);
}

TEST(IXmlFile, WriteStringAndRoundTrip) {
  auto xml = CreateXmlFile("Expat");
  ASSERT_TRUE(xml->ParseString(kDocument));
  // WriteString(true) leaves out the declaration. The body starts at the root, keeps the namespace
  // attribute, writes attributes with single quotes, indents by two spaces and escapes the
  // ampersand again.
  const std::string body = xml->WriteString(true);
  EXPECT_EQ(body.rfind(
                "<HDcomment xmlns:ho='http://www.asam.net/xml'>\n  <TX>Speed &amp; load</TX>\n", 0),
            0U)
      << body;

  xml->StyleSheet("style.xsl");
  // WriteString(false) puts the declaration line, with standalone='yes', and the stylesheet
  // instruction in front of exactly the same body.
  const std::string full = xml->WriteString(false);
  EXPECT_EQ(full,
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
            "<?xml-stylesheet type='text/xsl' href='style.xsl'?>\n" +
                body);

  // Reading the written text back gives the same text again.
  auto again = CreateXmlFile("Expat");
  // Parsing the full text and writing the body again must give the same bytes, so writing and
  // parsing agree on quoting, indentation and escaping.
  ASSERT_TRUE(again->ParseString(full));
  EXPECT_EQ(again->WriteString(true), body);

  auto empty = CreateXmlFile("FileWriter");
  // With no root, the body is empty. The declaration still comes out, and a false Standalone drops
  // the standalone attribute from it.
  EXPECT_EQ(empty->WriteString(true), "");
  empty->Standalone(false);
  EXPECT_EQ(empty->WriteString(false), "<?xml version='1.0' encoding='UTF-8'?>\n");
}

TEST(IXmlFile, RootNameCreatesOrRenames) {
  auto xml = CreateXmlFile("FileWriter");
  // RootName trims the name and creates the root when none exists.
  IXmlNode& root = xml->RootName(" FHcomment ");
  EXPECT_EQ(root.Tag(), "FHcomment");
  root.AddNode("TX");
  // A second call renames the same node in place and keeps its children.
  EXPECT_EQ(&xml->RootName("HDcomment"), &root);
  EXPECT_EQ(root.Tag(), "HDcomment");
  EXPECT_NE(xml->GetNode("TX"), nullptr);

  // Reset discards the whole tree, so RootNode returns null again.
  xml->Reset();
  EXPECT_EQ(xml->RootNode(), nullptr);
}

TEST(IXmlFile, WriteFileAndParseFile) {
  TempDir dir;
  LogCapture log;
  auto xml = CreateXmlFile("Expat");
  ASSERT_TRUE(xml->ParseString(kDocument));
  const std::string body = xml->WriteString(true);

  xml->FileName(dir.Path("meta.xml"));
  // The encoding text is written exactly as given, in lower case here.
  xml->Encoding("utf-8");
  ASSERT_TRUE(xml->WriteFile());
  const std::string bytes = ReadAll(xml->FileName());
  // For UTF-8 the file starts with the UTF-8 byte order mark, then the declaration and the same
  // body that WriteString gives.
  EXPECT_EQ(bytes, "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n" + body);

  auto back = CreateXmlFile("Expat");
  back->FileName(xml->FileName());
  // ParseFile reads the file back, byte order mark included, into a tree that writes the same
  // body.
  ASSERT_TRUE(back->ParseFile());
  EXPECT_EQ(back->WriteString(true), body);
  // FileNameWithoutPath drops both the directory and the extension.
  EXPECT_EQ(back->FileNameWithoutPath(), "meta");

  xml->Encoding("ISO-8859-1");
  ASSERT_TRUE(xml->WriteFile());
  // For a non-UTF-8 encoding the file starts directly with the declaration, with no byte order
  // mark.
  EXPECT_EQ(ReadAll(xml->FileName()).rfind("<?xml version='1.0' encoding='ISO-8859-1'", 0), 0U);
  EXPECT_TRUE(log.lines.empty());
}

TEST(IXmlFile, WriteFileErrors) {
  LogCapture log;
  auto xml = CreateXmlFile("FileWriter");
  // The root gets text but no file name is set, so the first failure comes from the missing name.
  xml->RootName("a").Value("text");
  // Each failed write logs exactly one line, so log.lines grows by one per case below.
  EXPECT_FALSE(xml->WriteFile());
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0], "No file name defined");

  // A directory that does not exist makes opening fail; the message names the path.
  xml->FileName("/nonexistent-dir/x/meta.xml");
  EXPECT_FALSE(xml->WriteFile());
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_EQ(log.lines[1], "Couldn't open file for writing. File: /nonexistent-dir/x/meta.xml");

  // A full disk: the failure must be reported, not swallowed.
  if (std::filesystem::exists("/dev/full")) {
    // Opening /dev/full succeeds, but writing to it fails, which tests the error check after
    // writing and not only at opening.
    xml->FileName("/dev/full");
    EXPECT_FALSE(xml->WriteFile());
    ASSERT_EQ(log.lines.size(), 3U);
    EXPECT_EQ(log.lines[2].rfind("Failed to write the file. Error: ", 0), 0U) << log.lines[2];
  }
  // None of the failed writes changed the tree.
  EXPECT_EQ(xml->RootNode()->Value<std::string>(), "text");
}

TEST(IXmlFile, ParseFileCases) {
  TempDir dir;
  LogCapture log;
  auto xml = CreateXmlFile("Expat");

  // A file that does not exist returns false and logs nothing.
  xml->FileName(dir.Path("missing.xml"));
  EXPECT_FALSE(xml->ParseFile());
  EXPECT_TRUE(log.lines.empty());

  // An empty file, unlike an empty string, counts as a successful parse that leaves no root.
  xml->FileName(dir.File("empty.xml", ""));
  EXPECT_TRUE(xml->ParseFile());
  EXPECT_EQ(xml->RootNode(), nullptr);

  // A document cut short is an error, not a silently shorter tree.
  xml->FileName(dir.File("cut.xml", "<a><b>1</b><c>"));
  // The one log line for a truncated file is attributed to ParseFile and ends with ", File: " and
  // the file's path.
  EXPECT_FALSE(xml->ParseFile());
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.functions[0], "ParseFile");
  EXPECT_NE(log.lines[0].find(", File: " + xml->FileName()), std::string::npos);

  // A closing tag that does not match its opening tag is a parse error with its own log line.
  xml->FileName(dir.File("bad.xml", "<a></b>"));
  EXPECT_FALSE(xml->ParseFile());
  EXPECT_EQ(log.lines.size(), 2U);

  // Longer than one read, with a text split across reads.
  std::string big = "<list>";
  // Five hundred items, each with an attribute and a text, written as one line with no whitespace
  // between elements.
  for (int i = 0; i < 500; ++i)
    big += "<item n='" + std::to_string(i) + "'>value " + std::to_string(i) + "</item>";
  big += "</list>";
  xml->FileName(dir.File("big.xml", big));
  ASSERT_TRUE(xml->ParseFile());
  IXmlNode::ChildList list;
  xml->GetChildList(list);
  // The list holds exactly 500 entries, so no whitespace-only text created extra children.
  ASSERT_EQ(list.size(), 500U);
  // The last item's text and attribute come out whole, so data split between reads is joined
  // correctly.
  EXPECT_EQ(list[499]->Value<std::string>(), "value 499");
  EXPECT_EQ(list[499]->Attribute<int>("n", 0), 499);
}

TEST(IXmlFile, FileNameWithoutPath) {
  auto xml = CreateXmlFile("Expat");
  xml->FileName("a/b/meta.xml");
  EXPECT_EQ(xml->FileNameWithoutPath(), "meta");
  // A name with neither a directory nor an extension comes back unchanged.
  xml->FileName("plain");
  EXPECT_EQ(xml->FileNameWithoutPath(), "plain");
}

}  // namespace
