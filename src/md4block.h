#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mdf/imetadata.h"
#include "tx4block.h"

namespace mdf::detail {

/// The MDF 4 metadata block "##MD": XML text in the text block's layout. Every
/// block comment is one of these, also when the file holds a plain "##TX" text
/// at the comment link.
class Md4Block : public Tx4Block, public IMetaData {
 public:
  Md4Block();
  /// "##MD" when the text starts with '<', else "##TX".
  explicit Md4Block(const std::string& text);
  ~Md4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The "TX" element's text for XML, cut for display.
  [[nodiscard]] std::string ShortText() const override;

  /// Replaces the text; the id follows it at the next first write.
  void XmlText(const std::string& xml) override { ChangeText(xml); }
  [[nodiscard]] const std::string& XmlText() const override { return text_.Text(); }

  /// Sets the "TX" element of the XML comment.
  void Description(const std::string& text);

  /// An object of the owner's own for the same block (the text is shared),
  /// initialised with the owner.
  [[nodiscard]] std::unique_ptr<Md4Block> Copy(const MdfBlock& owner) const;

 protected:
  [[nodiscard]] const BlockKinds& LinkedKinds() const override { return kTextOrMetadataKinds; }
};

}  // namespace mdf::detail
