/*
 * Reads an MDF 3 "CE" extension block: the header and type, then the DIM or CAN fields for those
 * types and nothing more for others. The result is the fixed size of the layout, not a sum of what
 * the reads returned.
 */
#include "ce3block.h"

#include "mdf/mdf3enums.h"
#include "mdf3block.h"

namespace mdf::detail {

namespace {
// 6 bytes of header and type, plus 2+4+80+32 for DIM (124) or 4+4+36+36 for CAN (86).
constexpr uint16_t kDimSize = 124;
constexpr uint16_t kCanSize = 86;
constexpr uint16_t kPlainSize = 6;
}  // namespace

Ce3Block::Ce3Block() {
  block_id_ = "CE";
  version_ = 330;
}

uint64_t Ce3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer, kKinds);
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

}  // namespace mdf::detail
