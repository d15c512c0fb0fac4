#pragma once

#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/propertytag.h"

namespace mdf {

/// The XML comment of a block. The block keeps only the XML text; every
/// accessor parses it anew, and every setter writes the changed tree back as
/// text without XML declaration.
///
/// The setters change nothing when the text has no root element (it is empty
/// or not well-formed XML): the text is kept as it is rather than replaced by
/// a broken or empty document. InitMd() makes the root.
class IMetaData : public IBlock {
 public:
  ~IMetaData() override = default;

  virtual void XmlText(const std::string& xml) = 0;
  [[nodiscard]] virtual const std::string& XmlText() const = 0;

  /// Text of the root's first child with that tag, trimmed.
  [[nodiscard]] std::string StringProperty(const std::string& tag) const;
  void StringProperty(const std::string& tag, const std::string& value);

  [[nodiscard]] double FloatProperty(const std::string& tag) const;
  void FloatProperty(const std::string& tag, double value);

  /// A "tree" or "e" element of "common_properties" by its name.
  [[nodiscard]] PropertyTag CommonProperty(const std::string& name) const;
  void CommonProperty(const PropertyTag& tag);

  [[nodiscard]] std::vector<PropertyTag> CommonProperties() const;
  void CommonProperties(const std::vector<PropertyTag>& tags);

  /// One tag per leaf child element of the root.
  [[nodiscard]] std::vector<PropertyTag> Properties() const;

  /// Makes sure the text has a root element of that name with a "TX" child.
  void InitMd(const std::string& root_name);
};

}  // namespace mdf
