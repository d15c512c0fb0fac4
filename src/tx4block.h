#pragma once

#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 4 text block "##TX": a header without links and a NUL-terminated
/// text. The id follows the text when the block is written: a text that starts
/// with '<' is XML and goes out as "##MD".
class Tx4Block : public MdfBlock {
 public:
  Tx4Block() = default;
  explicit Tx4Block(std::string&& text) : text_(std::move(text)) {}
  ~Tx4Block() override = default;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  /// The text without leading and trailing white space.
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] bool IsTxBlock() const;
  /// The text cut to kShortTextLength bytes for display, " ..." marking a cut.
  [[nodiscard]] virtual std::string ShortText() const;

  static constexpr size_t kShortTextLength = 40;

 protected:
  std::string text_;
  /// Written as "##TX" even when the text begins with '<'.
  bool always_tx_ = false;

  [[nodiscard]] static std::string CutText(const std::string& text);
};

}  // namespace mdf::detail
