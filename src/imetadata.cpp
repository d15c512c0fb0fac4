/*
 * Typed property access over the XML text of a metadata block. Each getter and setter parses
 * XmlText() afresh with the Expat parser, and nothing is cached between calls. Setters edit the
 * parsed tree and store the whole document back through XmlText, without the XML declaration.
 * Common properties sit under a common_properties element as "e" (single value) and "tree" (nested
 * group) elements, matched by their name attribute. InitMd prepares a text so that later setters
 * have a document to edit.
 */
#include "mdf/imetadata.h"

#include <memory>
#include <sstream>
#include <utility>

#include "mdf/ixmlfile.h"
#include "mdf/mdfhelper.h"

namespace {

using mdf::IXmlFile;
using mdf::IXmlNode;
using mdf::PropertyTag;

// The document of a text that parsed completely, else null: a getter answers
// as for an absent element, and a setter keeps an unreadable text as it is
// rather than storing back the part that parsed.
std::unique_ptr<IXmlFile> ParseXml(const std::string& text) {
  auto xml = mdf::CreateXmlFile("Expat");
  if (!xml->ParseString(text) || xml->RootNode() == nullptr) {
    return {};
  }
  return xml;
}

std::string TrimmedText(const std::string& text) {
  std::string temp = text;
  mdf::Trim(temp);
  return temp;
}

// Children of other kinds, such as comments or foreign elements under common_properties, are
// skipped. IsTagName ignores case and a namespace prefix.
bool IsPropertyElement(const IXmlNode& node) {
  return node.IsTagName("e") || node.IsTagName("tree");
}

// Recursive: each nested e or tree child becomes a sub-tag. A missing attribute gives its default,
// and ci -1 stands for "no creator index", which WriteTag then leaves out.
PropertyTag ReadTag(const IXmlNode& node) {
  PropertyTag tag;
  tag.Name(node.Attribute<std::string>("name", ""));
  tag.Description(node.Attribute<std::string>("desc", ""));
  tag.DataTypeText(node.Attribute<std::string>("type", ""));
  tag.Language(node.Attribute<std::string>("xml:lang", ""));
  tag.Unit(node.Attribute<std::string>("unit", ""));
  tag.UnitRef(node.Attribute<std::string>("unit_ref", ""));
  tag.CreatorIndex(node.Attribute<int32_t>("ci", -1));
  tag.ReadOnly(node.Attribute<bool>("ro", false));
  tag.Value(node.Value<std::string>());

  IXmlNode::ChildList list;
  node.GetChildList(list);
  for (const IXmlNode* child : list) {
    if (IsPropertyElement(*child)) {
      tag.AddTag(ReadTag(*child));
    }
  }
  return tag;
}

void WriteTag(IXmlNode& parent, const PropertyTag& tag) {
  // A nameless tag is dropped, because elements are found and merged only by their name attribute.
  if (tag.Name().empty()) {
    return;
  }
  const bool is_tree = !tag.Tags().empty();
  // Reuses an existing element of the same kind and name, so writing a tag twice updates it
  // instead of adding a duplicate.
  IXmlNode& node = parent.AddUniqueNodeByAttribute(is_tree ? "tree" : "e", "name", tag.Name());
  if (!tag.Description().empty()) {
    node.Attribute("desc", tag.Description());
  }
  if (tag.CreatorIndex() >= 0) {
    node.Attribute("ci", tag.CreatorIndex());
  }
  // A tree element keeps only name, desc and ci. Type, unit, language, read-only and value of the
  // tree tag itself are never written, so they are lost on a round trip.
  if (is_tree) {
    for (const auto& child : tag.Tags()) {
      WriteTag(node, child);
    }
    return;
  }
  if (!tag.DataTypeText().empty()) {
    node.Attribute("type", tag.DataTypeText());
  }
  if (!tag.Language().empty()) {
    node.Attribute("xml:lang", tag.Language());
  }
  if (tag.ReadOnly()) {
    node.Attribute("ro", std::string("true"));
  }
  if (!tag.Unit().empty()) {
    node.Attribute("unit", tag.Unit());
  }
  if (!tag.UnitRef().empty()) {
    node.Attribute("unit_ref", tag.UnitRef());
  }
  node.Value(tag.Value<std::string>());
}

const IXmlNode* CommonPropertiesNode(const IXmlFile* xml) {
  // The root is never null here, because ParseXml only returns a document whose root exists.
  return xml != nullptr ? xml->RootNode()->GetNode("common_properties") : nullptr;
}

}  // namespace

namespace mdf {

std::string IMetaData::StringProperty(const std::string& tag) const {
  const auto xml = ParseXml(XmlText());
  // GetNode searches only the root's direct children, ignoring case, so nested elements are not
  // found.
  const IXmlNode* node = xml ? xml->GetNode(tag) : nullptr;
  return node != nullptr ? node->Value<std::string>() : std::string();
}

void IMetaData::StringProperty(const std::string& tag, const std::string& value) {
  auto xml = ParseXml(XmlText());
  // A text that does not parse is left as it is, and the setter silently does nothing. InitMd
  // gives a text this setter can edit.
  if (!xml) {
    return;
  }
  // AddUniqueNode reuses the first child with this tag, so the value overwrites an existing one
  // instead of appending.
  xml->RootNode()->AddUniqueNode(tag).Value(value);
  XmlText(xml->WriteString(true));
}

double IMetaData::FloatProperty(const std::string& tag) const {
  const auto xml = ParseXml(XmlText());
  const IXmlNode* node = xml ? xml->GetNode(tag) : nullptr;
  // A missing element and a stored zero both give 0.0.
  return node != nullptr ? node->Value<double>() : 0.0;
}

void IMetaData::FloatProperty(const std::string& tag, double value) {
  // The stream's default precision keeps six significant digits, so 3.14159265 is stored as
  // "3.14159".
  std::ostringstream temp;
  temp << value;
  StringProperty(tag, temp.str());
}

PropertyTag IMetaData::CommonProperty(const std::string& name) const {
  const auto xml = ParseXml(XmlText());
  const IXmlNode* properties = CommonPropertiesNode(xml.get());
  if (properties == nullptr) {
    return {};
  }
  // The tree element is searched first, so a group wins over a single value with the same name.
  const IXmlNode* node = properties->GetNodeByAttribute("tree", "name", name);
  if (node == nullptr) {
    node = properties->GetNodeByAttribute("e", "name", name);
  }
  return node != nullptr ? ReadTag(*node) : PropertyTag();
}

void IMetaData::CommonProperty(const PropertyTag& tag) {
  // Merges this one tag; the other common properties stay as they are.
  CommonProperties(std::vector<PropertyTag>{tag});
}

std::vector<PropertyTag> IMetaData::CommonProperties() const {
  std::vector<PropertyTag> tags;
  const auto xml = ParseXml(XmlText());
  const IXmlNode* properties = CommonPropertiesNode(xml.get());
  if (properties == nullptr) {
    return tags;
  }
  IXmlNode::ChildList list;
  properties->GetChildList(list);
  for (const IXmlNode* node : list) {
    if (IsPropertyElement(*node)) {
      tags.push_back(ReadTag(*node));
    }
  }
  return tags;
}

// The tags are merged into an existing common_properties element. Elements whose names are not in
// the list stay, so an empty list changes nothing except creating the element.
void IMetaData::CommonProperties(const std::vector<PropertyTag>& tags) {
  auto xml = ParseXml(XmlText());
  if (!xml) {
    return;
  }
  IXmlNode& properties = xml->RootNode()->AddUniqueNode("common_properties");
  for (const auto& tag : tags) {
    WriteTag(properties, tag);
  }
  XmlText(xml->WriteString(true));
}

std::vector<PropertyTag> IMetaData::Properties() const {
  std::vector<PropertyTag> tags;
  const auto xml = ParseXml(XmlText());
  if (!xml) {
    return tags;
  }
  IXmlNode::ChildList list;
  // Only the root's direct children without child elements count, so common_properties and other
  // groups are skipped. For example, <TX>text</TX> gives name "TX" with value "text", and an empty
  // <TX/> gives an empty value.
  xml->GetChildList(list);
  for (const IXmlNode* node : list) {
    IXmlNode::ChildList children;
    node->GetChildList(children);
    if (!children.empty()) {
      continue;
    }
    PropertyTag tag;
    tag.Name(node->Tag());
    tag.Value(node->Value<std::string>());
    tags.push_back(std::move(tag));
  }
  return tags;
}

void IMetaData::InitMd(const std::string& root_name) {
  auto xml = CreateXmlFile("Expat");
  const std::string old_text = XmlText();
  // Text that parses keeps its tree, so a call on an already prepared text changes only the root
  // name.
  if (!old_text.empty() && (!xml->ParseString(old_text) || xml->RootNode() == nullptr)) {
    // Not XML (a plain comment): keep its text as the description.
    xml = CreateXmlFile("Expat");
    xml->RootName(root_name).AddUniqueNode("TX").Value(TrimmedText(old_text));
  }
  // Renames the root either way and makes sure a TX element exists. An empty old text gives just
  // the root holding an empty TX.
  xml->RootName(root_name).AddUniqueNode("TX");
  XmlText(xml->WriteString(true));
}

}  // namespace mdf
