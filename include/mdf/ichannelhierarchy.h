#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/elementreference.h"
#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

/// One node of a channel hierarchy: a named node with child nodes, referring
/// to data groups, channel groups and channels of the file without owning them.
class IChannelHierarchy : public IBlock {
 public:
  ~IChannelHierarchy() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  /// The hierarchy type, kept as the plain number the file holds.
  virtual void Type(uint8_t type) = 0;
  [[nodiscard]] virtual uint8_t Type() const = 0;
  /// Replaces the comment: XML (text starting with '<') or plain text.
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  /// The comment, made when missing.
  virtual IMetaData* CreateMetaData() = 0;
  /// The comment, or null when there is none.
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;

  virtual void AddElementReference(const ElementReference& reference) = 0;
  [[nodiscard]] virtual const std::vector<ElementReference>& ElementReferences() const = 0;

  /// A new child node, appended after the existing ones.
  virtual IChannelHierarchy* CreateChannelHierarchy() = 0;
  /// The child nodes in order.
  [[nodiscard]] virtual std::vector<IChannelHierarchy*> ChannelHierarchies() const = 0;
};

}  // namespace mdf
