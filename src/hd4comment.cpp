/*
 * Maps the header's descriptive properties onto the XML document of its comment block. Each setter
 * parses the current comment, makes sure the HDcomment root and the elements it needs exist, and
 * stores the serialised document as the comment before calling Init on it with this header.
 * Getters look up one element under common_properties by its name attribute. A comment held as a
 * plain TX block has no properties to read.
 */
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "hd4block.h"
#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdfhelper.h"

// The descriptive texts of an MDF 4 header are properties of its "HDcomment"
// XML comment: setters rebuild the comment block from the document, getters
// parse it anew.

namespace mdf::detail {

namespace {

constexpr const char* kRootName = "HDcomment";
constexpr const char* kPropertiesName = "common_properties";

/// A document with the text of the comment when it is XML metadata. A text
/// that does not parse leaves what the parser built before the error.
std::unique_ptr<IXmlFile> ParseComment(const Md4Block* comment) {
  // A null comment still yields an empty document, so a setter can build a new HDcomment from
  // nothing.
  auto xml = CreateXmlFile("Expat");
  if (comment == nullptr) {
    return xml;
  }
  std::string text = comment->XmlText();
  Trim(text);
  // A text that is only blanks is not parsed and leaves the document empty.
  if (!text.empty()) {
    xml->ParseString(text);
  }
  return xml;
}

/// The property element of key, or null.
const IXmlNode* FindProperty(const Md4Block* comment, const IXmlFile& xml, const std::string& key) {
  // A plain-text comment has no properties, and a text that failed before its root gives no root
  // node.
  if (comment == nullptr || comment->IsTxBlock() || xml.RootNode() == nullptr) {
    return nullptr;
  }
  const IXmlNode* props = xml.RootNode()->GetNode(kPropertiesName);
  return props != nullptr ? props->GetNodeByAttribute("e", "name", key) : nullptr;
}

}  // namespace

template <typename T>
void Hd4Block::CommentProperty(const std::string& key, const T& value) {
  auto xml = ParseComment(Md4Comment());
  IXmlNode& root = xml->RootName(kRootName);
  // TX is ensured before common_properties, so a comment built from nothing has a text element
  // ahead of the properties.
  root.AddUniqueNode("TX");
  IXmlNode& props = root.AddUniqueNode(kPropertiesName);
  // The element is looked up by its name attribute, so setting the same key twice should update
  // one element rather than add a second.
  IXmlNode& element = props.AddUniqueNodeByAttribute("e", "name", key);
  // Only int64_t values are typed integer and converted, so RecorderFileIndex(7) stores the text 7
  // with type integer; every other T goes to Value as a string.
  if constexpr (std::is_same_v<T, int64_t>) {
    element.Attribute("type", std::string("integer"));
    element.Value(std::to_string(value));
  } else {
    element.Attribute("type", std::string("string"));
    element.Value(value);
  }
  Md4Comment(xml->WriteString(true));
  md_comment_->Init(*this);
}

std::string Hd4Block::CommentProperty(const std::string& key) const {
  const Md4Block* comment = Md4Comment();
  // Returning early also skips parsing a comment that could hold no properties.
  if (comment == nullptr || comment->IsTxBlock()) {
    return {};
  }
  const auto xml = ParseComment(comment);
  const IXmlNode* element = FindProperty(comment, *xml, key);
  return element != nullptr ? element->Value<std::string>() : std::string();
}

void Hd4Block::Author(const std::string& author) {
  CommentProperty("author", author);
}

std::string Hd4Block::Author() const {
  return CommentProperty("author");
}

void Hd4Block::Department(const std::string& department) {
  CommentProperty("department", department);
}

std::string Hd4Block::Department() const {
  return CommentProperty("department");
}

void Hd4Block::Project(const std::string& project) {
  CommentProperty("project", project);
}

std::string Hd4Block::Project() const {
  return CommentProperty("project");
}

void Hd4Block::Subject(const std::string& subject) {
  CommentProperty("subject", subject);
}

std::string Hd4Block::Subject() const {
  return CommentProperty("subject");
}

void Hd4Block::MeasurementUuid(const std::string& uuid) {
  CommentProperty("Measurement.UUID", uuid);
}

std::string Hd4Block::MeasurementUuid() const {
  return CommentProperty("Measurement.UUID");
}

void Hd4Block::RecorderUuid(const std::string& uuid) {
  CommentProperty("Recorder.UUID", uuid);
}

std::string Hd4Block::RecorderUuid() const {
  return CommentProperty("Recorder.UUID");
}

void Hd4Block::RecorderFileIndex(int64_t index) {
  CommentProperty("Recorder.FileIndex", index);
}

int64_t Hd4Block::RecorderFileIndex() const {
  const std::string text = CommentProperty("Recorder.FileIndex");
  int64_t index = 0;
  // Leading digits are read and trailing text is ignored, so "12abc" gives 12, while "", "abc" or
  // a value out of range sets fail and gives 0.
  std::istringstream temp(text);
  temp >> index;
  return temp.fail() ? 0 : index;
}

void Hd4Block::Description(const std::string& description) {
  // Only TX is set; common_properties is neither created nor changed.
  auto xml = ParseComment(Md4Comment());
  IXmlNode& root = xml->RootName(kRootName);
  root.AddUniqueNode("TX").Value(description);
  Md4Comment(xml->WriteString(true));
  md_comment_->Init(*this);
}

std::string Hd4Block::Description() const {
  return Comment();
}

}  // namespace mdf::detail
