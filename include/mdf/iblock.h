#pragma once

#include <cstdint>
#include <string>

namespace mdf {

/// Root of every public block interface.
class IBlock {
 public:
  virtual ~IBlock() = default;
  /// The block's file position (0 when it is not in the file yet).
  [[nodiscard]] virtual int64_t Index() const = 0;
  /// The two-letter block type ("HD", "DG", "CN" ...).
  [[nodiscard]] virtual std::string BlockType() const = 0;
};

}  // namespace mdf
