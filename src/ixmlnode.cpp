/*
 * An XML element with a trimmed tag, attributes, a text value and owned children. The parser fills
 * nodes through SetAttributes and AppendData. Lookups compare tags and attributes ignoring case,
 * and IsTagName also accepts a prefixed element tag. Null child entries are skipped everywhere.
 * Write serialises the tree recursively with two spaces of indent per level.
 */
#include "mdf/ixmlnode.h"

#include <algorithm>
#include <map>

#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "xmlnode.h"

namespace mdf {

IXmlNode::IXmlNode(const std::string& tag) : tag_(tag) {
  // Trimmed so that " e " is found by the tag "e".
  Trim(tag_);
}

bool IXmlNode::IsTagName(const std::string& tag) const {
  if (CompareNoCase(tag_.c_str(), tag.c_str()) == 0) {
    return true;
  }
  // Only the element's own prefix is ignored: "UNIT" finds "ho:UNIT", not the
  // other way round.
  const auto colon = tag_.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  // Only the first colon splits the tag, so "a:b:c" is compared as "b:c".
  return CompareNoCase(tag_.c_str() + colon + 1, tag.c_str()) == 0;
}

bool IXmlNode::IsAttribute(const std::string& key, const std::string& value) const {
  return std::any_of(attribute_list_.cbegin(), attribute_list_.cend(), [&](const auto& itr) {
    // Both key and value ignore case, so name='Speed' matches the value "speed".
    return CompareNoCase(itr.first.c_str(), key.c_str()) == 0 &&
           CompareNoCase(itr.second.c_str(), value.c_str()) == 0;
  });
}

const std::string* IXmlNode::FindAttribute(const std::string& key) const {
  for (const auto& [name, text] : attribute_list_) {
    if (CompareNoCase(name.c_str(), key.c_str()) == 0) {
      return &text;
    }
  }
  return nullptr;
}

// True for "1", "on" in any case, or a first letter T, t, Y or y, so "yes", "True" and "Yellow"
// are true. "0", "off", "no" and empty text are false.
bool IXmlNode::TextToBool(const std::string& text) {
  if (text == "1" || CompareNoCase(text.c_str(), "ON") == 0) {
    return true;
  }
  if (text.empty()) {
    return false;
  }
  switch (text.front()) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    default:
      return false;
  }
}

std::string IXmlNode::TrimText(const std::string& text) {
  std::string temp = text;
  Trim(temp);
  return temp;
}

void IXmlNode::GetChildList(ChildList& dest) const {
  // Appends without clearing dest, so a reused list keeps its earlier entries.
  for (const auto& node : node_list_) {
    if (node) {
      dest.push_back(node.get());
    }
  }
}

const IXmlNode* IXmlNode::GetNode(const std::string& tag) const {
  for (const auto& node : node_list_) {
    if (node && node->IsTagName(tag)) {
      return node.get();
    }
  }
  return nullptr;
}

const IXmlNode* IXmlNode::GetNodeByAttribute(const std::string& tag, const std::string& key,
                                             const std::string& value) const {
  for (const auto& node : node_list_) {
    if (node && node->IsTagName(tag) && node->IsAttribute(key, value)) {
      return node.get();
    }
  }
  return nullptr;
}

IXmlNode& IXmlNode::AddNode(const std::string& tag) {
  auto node = CreateNode(tag);
  IXmlNode& added = *node;
  AddChild(std::move(node));
  return added;
}

// The first child with a matching tag is reused, even if several exist.
IXmlNode& IXmlNode::AddUniqueNode(const std::string& tag) {
  for (auto& node : node_list_) {
    if (node && node->IsTagName(tag)) {
      return *node;
    }
  }
  return AddNode(tag);
}

IXmlNode& IXmlNode::AddUniqueNodeByAttribute(const std::string& tag, const std::string& key,
                                             const std::string& value) {
  for (auto& node : node_list_) {
    if (node && node->IsTagName(tag) && node->IsAttribute(key, value)) {
      return *node;
    }
  }
  IXmlNode& added = AddNode(tag);
  // The key is set on the new node, so the next call with the same key and value finds it.
  added.Attribute(key, value);
  return added;
}

void IXmlNode::AddChild(std::unique_ptr<IXmlNode> node) {
  node_list_.push_back(std::move(node));
}

std::unique_ptr<IXmlNode> IXmlNode::CreateNode(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

void IXmlNode::DeleteNode(const std::string& tag) {
  // Removes every matching child. Pointers taken earlier to those children dangle afterwards.
  std::erase_if(node_list_, [&](const auto& node) { return node && node->IsTagName(tag); });
}

void IXmlNode::DeleteNode(const IXmlNode* node) {
  if (node == nullptr) {
    return;
  }
  // Matches by address rather than by tag, so only that one child goes.
  const auto itr = std::find_if(node_list_.begin(), node_list_.end(),
                                [node](const auto& child) { return child.get() == node; });
  if (itr != node_list_.end()) {
    node_list_.erase(itr);
  }
}

void IXmlNode::AppendData(const char* data, int length) {
  if (data == nullptr || length <= 0) {
    return;
  }
  // The parser may deliver text in pieces, so data is appended; null bytes are dropped.
  value_.reserve(value_.size() + static_cast<size_t>(length));
  for (int index = 0; index < length; ++index) {
    if (data[index] != '\0') {
      value_.push_back(data[index]);
    }
  }
}

void IXmlNode::SetAttributes(const char** attributes) {
  attribute_list_.clear();
  if (attributes == nullptr) {
    return;
  }
  // Reads key and value pairs until a null entry; a trailing key without a value is ignored.
  for (size_t index = 0; attributes[index] != nullptr && attributes[index + 1] != nullptr;
       index += 2) {
    attribute_list_.emplace(attributes[index], attributes[index + 1]);
  }
}

std::string IXmlNode::EscapeXmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // For example, a<b&c becomes a&lt;b&amp;c.
  for (const char in_char : text) {
    switch (in_char) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(in_char);
        break;
    }
  }
  return out;
}

void IXmlNode::Write(std::ostream& dest, uint64_t level) const {
  const std::string indent(level * 2, ' ');
  dest << indent << "<" << tag_;
  // Sorted by name so that the same tree always gives the same text.
  const std::map<std::string, std::string> sorted(attribute_list_.cbegin(), attribute_list_.cend());
  for (const auto& [key, value] : sorted) {
    dest << " " << key << "='" << EscapeXmlText(value) << "'";
  }

  // Null entries do not count, so a node holding only nulls is written as a leaf.
  const bool has_children = std::any_of(node_list_.cbegin(), node_list_.cend(),
                                        [](const auto& node) { return node != nullptr; });
  // A leaf with empty text becomes a self-closing <tag/>. A node with children writes no value_,
  // so text beside child elements is lost.
  if (!has_children) {
    if (value_.empty()) {
      dest << "/>" << std::endl;
    } else {
      dest << ">" << EscapeXmlText(value_) << "</" << tag_ << ">" << std::endl;
    }
    return;
  }

  dest << ">" << std::endl;
  for (const auto& node : node_list_) {
    if (node) {
      node->Write(dest, level + 1);
    }
  }
  dest << indent << "</" << tag_ << ">" << std::endl;
}

}  // namespace mdf
