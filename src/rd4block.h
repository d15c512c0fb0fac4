#pragma once

#include <cstdint>
#include <streambuf>

#include "datablock.h"

namespace mdf::detail {

/// The "##RD" block: the reduction records of a sample reduction: mean, minimum and maximum
/// records per reduced sample.
/// Only read; the data stays in the file until it is asked for.
class Rd4Block : public DataBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"RD"};

  Rd4Block() = default;
  ~Rd4Block() override;

  uint64_t Read(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail
