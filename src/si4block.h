#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mdf/isourceinformation.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 4 source-information block "##SI" (56 bytes): links to the name
/// and path texts and to the comment, then source type, bus type, flags and
/// 5 reserved bytes. Channels and channel groups may share one (see
/// FileReadState).
class Si4Block : public MdfBlock, public ISourceInformation {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"SI"};

  Si4Block();
  ~Si4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once: the name, path and comment blocks first, then the block.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }
  [[nodiscard]] IMetaData* MetaData() override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] const std::string& Name() const override { return name_.Text(); }
  void Path(const std::string& path) override { path_ = path; }
  [[nodiscard]] const std::string& Path() const override { return path_.Text(); }
  void Description(const std::string& text) override;
  [[nodiscard]] std::string Description() const override;
  void Type(SourceType type) override { type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] SourceType Type() const override { return static_cast<SourceType>(type_); }
  void Bus(BusType type) override { bus_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] BusType Bus() const override { return static_cast<BusType>(bus_type_); }
  void Flags(uint8_t flags) override { flags_ = flags; }
  [[nodiscard]] uint8_t Flags() const override { return flags_; }

  /// A block of the owner's own, equal to this one and not in the file (see
  /// Cc4Block::Copy).
  [[nodiscard]] std::unique_ptr<Si4Block> Copy(const MdfBlock& owner) const;

  static constexpr uint64_t kBlockLength = 56;

 private:
  uint8_t type_ = 0;
  uint8_t bus_type_ = 0;
  uint8_t flags_ = 0;
  SharedText name_;
  SharedText path_;
};

}  // namespace mdf::detail
