#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace mdf {

/// One XML element: tag, text, attributes and owned child elements.
///
/// Tag and attribute lookups ignore case, and a namespace prefix on the
/// element's side ("ho:UNIT" is found as "UNIT"). The tree has no parent
/// pointers; a node is reached from its parent.
///
/// Note on `Attribute`: the setter and the getter have the same parameters and
/// differ only in constness. On a non-const node, read attributes through a
/// const reference (std::as_const) or the call stores instead of reads.
class IXmlNode {
 public:
  using ChildList = std::vector<const IXmlNode*>;

  explicit IXmlNode(const std::string& tag);
  virtual ~IXmlNode() = default;

  IXmlNode(const IXmlNode&) = delete;
  IXmlNode& operator=(const IXmlNode&) = delete;

  [[nodiscard]] const std::string& Tag() const { return tag_; }

  void Value(const std::string& text) { value_ = text; }
  void Value(const char* text) { value_ = text != nullptr ? text : ""; }
  void Value(bool value) { value_ = value ? "true" : "false"; }

  /// The element text with white space trimmed, converted to T (0 when it does
  /// not parse as a number).
  template <typename T>
  [[nodiscard]] T Value() const;

  /// Stores an attribute; an attribute with exactly that key keeps its old value.
  template <typename T>
  void Attribute(const std::string& key, const T& value);

  /// The first attribute whose key matches ignoring case, or def.
  template <typename T>
  [[nodiscard]] T Attribute(const std::string& key, const T& def) const;

  [[nodiscard]] bool IsTagName(const std::string& tag) const;
  [[nodiscard]] bool IsAttribute(const std::string& key, const std::string& value) const;

  virtual void GetChildList(ChildList& dest) const;
  [[nodiscard]] virtual const IXmlNode* GetNode(const std::string& tag) const;
  [[nodiscard]] virtual const IXmlNode* GetNodeByAttribute(const std::string& tag,
                                                           const std::string& key,
                                                           const std::string& value) const;
  virtual IXmlNode& AddNode(const std::string& tag);
  virtual IXmlNode& AddUniqueNode(const std::string& tag);
  virtual IXmlNode& AddUniqueNodeByAttribute(const std::string& tag, const std::string& key,
                                             const std::string& value);
  virtual void AddChild(std::unique_ptr<IXmlNode> node);
  virtual void Write(std::ostream& dest, uint64_t level) const;
  [[nodiscard]] virtual std::unique_ptr<IXmlNode> CreateNode(const std::string& tag) const;

  /// Removes every child with that tag.
  void DeleteNode(const std::string& tag);
  /// Removes this very child; nothing when it is not a child.
  void DeleteNode(const IXmlNode* node);

  /// Appends character data as delivered by the parser; NUL bytes are left out.
  void AppendData(const char* data, int length);
  /// Replaces the attributes by a parser's name/value array (null terminated).
  void SetAttributes(const char** attributes);

  [[nodiscard]] static std::string EscapeXmlText(const std::string& text);

 protected:
  /// The raw (untrimmed) attribute text of the first key matching ignoring
  /// case; null when there is none.
  [[nodiscard]] const std::string* FindAttribute(const std::string& key) const;
  [[nodiscard]] static bool TextToBool(const std::string& text);
  [[nodiscard]] static std::string TrimText(const std::string& text);

 private:
  friend class IXmlFile;  // renames the root

  std::string tag_;
  std::string value_;
  std::unordered_map<std::string, std::string> attribute_list_;
  std::vector<std::unique_ptr<IXmlNode>> node_list_;
};

template <typename T>
T IXmlNode::Value() const {
  const std::string text = TrimText(value_);
  if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return TextToBool(text);
  } else {
    T value{};
    std::istringstream temp(text);
    temp >> value;
    return temp.fail() ? T{} : value;
  }
}

template <typename T>
void IXmlNode::Attribute(const std::string& key, const T& value) {
  std::ostringstream temp;
  if constexpr (std::is_same_v<T, bool>) {
    temp << (value ? "true" : "false");
  } else {
    temp << value;
  }
  attribute_list_.emplace(key, temp.str());
}

template <typename T>
T IXmlNode::Attribute(const std::string& key, const T& def) const {
  const std::string* raw = FindAttribute(key);
  if (raw == nullptr) {
    return def;
  }
  const std::string text = TrimText(*raw);
  if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return TextToBool(text);
  } else {
    T value{};
    std::istringstream temp(text);
    temp >> value;
    return temp.fail() ? T{} : value;
  }
}

}  // namespace mdf
