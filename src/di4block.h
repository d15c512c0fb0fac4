#pragma once

#include <cstdint>
#include <streambuf>

#include "datablock.h"

namespace mdf::detail {

/// The "##DI" block: the invalidation bits that belong to "##DV" data.
/// Only read; the data stays in the file until it is asked for.
class Di4Block : public DataBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"DI"};

  Di4Block() = default;
  ~Di4Block() override;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Leaves a block in the file as it stands (see KeepReadOnlyBlock).
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail
