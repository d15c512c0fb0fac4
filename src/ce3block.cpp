#include "ce3block.h"

#include "mdf/mdf3enums.h"
#include "mdf3block.h"

namespace mdf::detail {

namespace {
constexpr uint16_t kDimSize = 124;
constexpr uint16_t kCanSize = 86;
constexpr uint16_t kPlainSize = 6;
}  // namespace

Ce3Block::Ce3Block() {
  block_id_ = "CE";
  version_ = 330;
}

uint64_t Ce3Block::Read(std::streambuf& buffer) {
  ReadTypedHeader3(*this, buffer, "CE");
  ReadNumber(buffer, type_);
  switch (static_cast<Mdf3ExtensionType>(type_)) {
    case Mdf3ExtensionType::Dim:
      ReadNumber(buffer, module_number_);
      ReadNumber(buffer, address_);
      ReadStr(buffer, description_, 80);
      ReadStr(buffer, ecu_id_, 32);
      return kDimSize;
    case Mdf3ExtensionType::Can:
      ReadNumber(buffer, message_id_);
      ReadNumber(buffer, channel_index_);
      ReadStr(buffer, message_name_, 36);
      ReadStr(buffer, sender_name_, 36);
      return kCanSize;
    default:
      return kPlainSize;
  }
}

uint64_t Ce3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  const auto type = static_cast<Mdf3ExtensionType>(type_);
  block_id_ = "CE";
  block_size_ = type == Mdf3ExtensionType::Dim   ? kDimSize
                : type == Mdf3ExtensionType::Can ? kCanSize
                                                 : kPlainSize;
  block_length_ = block_size_;
  link_list_.clear();
  WriteHeader3(*this, buffer);
  WriteNumber(buffer, type_);
  if (type == Mdf3ExtensionType::Dim) {
    WriteNumber(buffer, module_number_);
    WriteNumber(buffer, address_);
    WriteStr(buffer, description_, 80);
    WriteStr(buffer, ecu_id_, 32);
  } else if (type == Mdf3ExtensionType::Can) {
    WriteNumber(buffer, message_id_);
    WriteNumber(buffer, channel_index_);
    WriteStr(buffer, message_name_, 36);
    WriteStr(buffer, sender_name_, 36);
  }
  return block_size_;
}

}  // namespace mdf::detail
