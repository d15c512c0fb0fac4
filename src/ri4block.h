#pragma once

#include <cstdint>
#include <streambuf>

#include "datablock.h"

namespace mdf::detail {

/// The "##RI" block: the invalidation bits that belong to "##RV" data.
/// Only read; the data stays in the file until it is asked for.
class Ri4Block : public DataBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"RI"};

  Ri4Block() = default;
  ~Ri4Block() override;

  uint64_t Read(std::streambuf& buffer) override;
  /// Leaves a block in the file as it stands (see KeepReadOnlyBlock).
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail
