#pragma once

#include <cstdint>
#include <string>

#include "mdf/iblock.h"
#include "mdf/imetadata.h"

namespace mdf {

/// Kind of a source: what produced the values.
enum class SourceType : uint8_t {
  Other = 0,
  Ecu = 1,
  Bus = 2,
  Io = 3,
  Tool = 4,
  User = 5,
};

/// Bus that a source sits on.
enum class BusType : uint8_t {
  None = 0,
  Other = 1,
  Can = 2,
  Lin = 3,
  Most = 4,
  FlexRay = 5,
  KLine = 6,
  Ethernet = 7,
  Usb = 8,
};

/// Flag bits of a source.
enum class SourceFlag : uint8_t {
  Simulated = 0x01,
};

/// Listing texts; "Unknown" for values outside the tables.
std::string SourceTypeToString(SourceType type);
/// BusType::None gives an empty text.
std::string BusTypeToString(BusType type);

/// Where the values of a channel group or a channel come from.
class ISourceInformation : public IBlock {
 public:
  ~ISourceInformation() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;

  virtual void Path(const std::string& path) = 0;
  [[nodiscard]] virtual const std::string& Path() const = 0;

  /// Kept as the "TX" element of the source's XML comment.
  virtual void Description(const std::string& text) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  virtual void Type(SourceType type) = 0;
  [[nodiscard]] virtual SourceType Type() const = 0;

  virtual void Bus(BusType type) = 0;
  [[nodiscard]] virtual BusType Bus() const = 0;

  /// SourceFlag bits.
  virtual void Flags(uint8_t flags) = 0;
  [[nodiscard]] virtual uint8_t Flags() const = 0;

  /// The comment, made when missing.
  virtual IMetaData* CreateMetaData() = 0;
  /// The comment, or null when there is none.
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
  [[nodiscard]] virtual IMetaData* MetaData() = 0;
};

}  // namespace mdf
