#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 channel extension block "CE": where a channel's signal comes
/// from, a DIM module (type 2) or a Vector CAN message (type 19). Only read,
/// with the channel tree of a file: a channel read from a file is in the file
/// with its children already, and a channel made in memory has none.
class Ce3Block : public MdfBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CE"};

  Ce3Block();
  ~Ce3Block() override = default;

  uint64_t Read(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t Type() const { return type_; }
  [[nodiscard]] uint16_t ModuleNumber() const { return module_number_; }
  [[nodiscard]] uint32_t Address() const { return address_; }
  [[nodiscard]] const std::string& Description() const { return description_; }
  [[nodiscard]] const std::string& EcuId() const { return ecu_id_; }
  [[nodiscard]] uint32_t MessageId() const { return message_id_; }
  [[nodiscard]] uint32_t ChannelIndex() const { return channel_index_; }
  [[nodiscard]] const std::string& MessageName() const { return message_name_; }
  [[nodiscard]] const std::string& SenderName() const { return sender_name_; }

 private:
  uint16_t type_ = 0;
  uint16_t module_number_ = 0;
  uint32_t address_ = 0;
  std::string description_;
  std::string ecu_id_;
  uint32_t message_id_ = 0;
  uint32_t channel_index_ = 0;
  std::string message_name_;
  std::string sender_name_;
};

}  // namespace mdf::detail
