#include "md4block.h"

#include "mdf/ixmlfile.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

Md4Block::Md4Block() {
  block_id_ = "##MD";
}

Md4Block::Md4Block(const std::string& text) {
  text_ = text;
  block_id_ = !text.empty() && text.front() == '<' ? "##MD" : "##TX";
}

std::unique_ptr<Md4Block> Md4Block::Copy(const MdfBlock& owner) const {
  auto copy = std::make_unique<Md4Block>();
  copy->Init(owner);
  copy->CopyTextBlock(*this);
  return copy;
}

std::string Md4Block::ShortText() const {
  if (IsTxBlock()) {
    return Tx4Block::ShortText();
  }
  if (text_.IsEmpty()) {
    return {};
  }
  auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(text_.Text())) {
    return {};
  }
  const IXmlNode* node = xml->GetNode("TX");
  return node != nullptr ? CutText(node->Value<std::string>()) : std::string();
}

void Md4Block::Description(const std::string& text) {
  if (block_id_ != "##MD") {
    block_id_ = "##MD";
    file_position_ = 0;  // a plain text in the file becomes XML: a new block
  }
  auto xml = CreateXmlFile("Expat");
  if (text_.IsEmpty() || !xml->ParseString(text_.Text()) || xml->RootNode() == nullptr) {
    // No XML to keep (empty, a plain text or broken): start a comment of the
    // owner's type, so that the description is stored all the same.
    xml = CreateXmlFile("Expat");
    const std::string owner = parent_ != nullptr ? parent_->BlockType() : "CN";
    xml->RootName(owner + "comment");
  }
  xml->RootNode()->AddUniqueNode("TX").Value(text);
  ChangeText(xml->WriteString(true));
}

}  // namespace mdf::detail
