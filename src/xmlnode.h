#pragma once

#include <string>

#include "mdf/ixmlnode.h"

namespace mdf {

/// The library's only concrete XML element.
class XmlNode : public IXmlNode {
 public:
  explicit XmlNode(const std::string& tag) : IXmlNode(tag) {}
  ~XmlNode() override = default;
};

}  // namespace mdf
