#pragma once

#include "mdf/ixmlfile.h"

namespace mdf {

/// A document that is only built and written; it cannot parse.
class WriteXml : public IXmlFile {
 public:
  WriteXml() = default;
  ~WriteXml() override = default;
};

}  // namespace mdf
