#pragma once

#include <array>
#include <cstdint>
#include <streambuf>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 channel dependency block "CD": the signals a channel depends on,
/// as (data group, channel group, channel) link triples, and for an
/// N-dimensional dependency (type 256 + N) the N dimension sizes after them.
/// Only read, with the channel tree of a file, like the extension block.
class Cd3Block : public MdfBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CD"};

  using Dependency = std::array<uint32_t, 3>;

  Cd3Block();
  ~Cd3Block() override = default;

  /// Reads the block at the stream position. Triples and dimension sizes are
  /// taken only as far as the block size holds them, whatever the count says.
  uint64_t Read(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t Type() const { return type_; }
  [[nodiscard]] uint16_t NofDependencies() const { return nof_dependencies_; }
  [[nodiscard]] const std::vector<Dependency>& Dependencies() const { return dependencies_; }
  [[nodiscard]] const std::vector<uint16_t>& Dimensions() const { return dimensions_; }

 private:
  uint16_t type_ = 0;
  uint16_t nof_dependencies_ = 0;
  std::vector<Dependency> dependencies_;
  std::vector<uint16_t> dimensions_;
};

}  // namespace mdf::detail
