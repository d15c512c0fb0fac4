#pragma once

#include <cstdint>
#include <string>

#include "mdf/sharedtext.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 4 text block "##TX": a header without links and a NUL-terminated
/// text. The id follows the text when the block is written: a text that starts
/// with '<' is XML and goes out as "##MD".
///
/// Any number of owners may link one text block. Each owner keeps its own
/// object, but the text of a block read from a file is read once per file and
/// shared by all of them (see FileReadState).
class Tx4Block : public MdfBlock {
 public:
  /// Marks a text for a link that takes plain text only (a name, a path): it
  /// is written as "##TX" whatever it begins with.
  struct PlainText {};

  Tx4Block() = default;
  explicit Tx4Block(std::string&& text) : text_(std::move(text)) {}
  Tx4Block(std::string&& text, PlainText) : text_(std::move(text)), always_tx_(true) {}
  ~Tx4Block() override = default;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Reads the block at the stream position: its header and text the first
  /// time the file's tree reads it, what that read found every later time.
  /// The links a text block should not have are not kept.
  uint64_t Read(std::streambuf& buffer) override;
  /// As Read, for the block at position; no seek for a block read before.
  uint64_t ReadAt(std::streambuf& buffer, int64_t position);
  uint64_t Write(std::streambuf& buffer) override;

  /// The text without leading and trailing white space.
  [[nodiscard]] std::string Text() const;
  /// The text as stored (shared with the other readers of the same block).
  [[nodiscard]] const SharedText& StoredText() const { return text_; }
  [[nodiscard]] bool IsTxBlock() const;
  /// The text cut to kShortTextLength bytes for display, " ..." marking a cut.
  [[nodiscard]] virtual std::string ShortText() const;

  static constexpr size_t kShortTextLength = 40;

 protected:
  SharedText text_;
  /// The kinds of block that the link this object reads allows: only a plain
  /// text for names and the like; a metadata block takes XML as well.
  [[nodiscard]] virtual const BlockKinds& LinkedKinds() const { return kPlainTextKinds; }
  /// Written as "##TX" even when the text begins with '<'.
  bool always_tx_ = false;

  [[nodiscard]] static std::string CutText(const std::string& text);
  /// Replaces the text. A block whose text changes is no longer the block in
  /// the file: its next write appends it anew, for its owner to link there.
  void ChangeText(std::string text);
  /// Takes over the header fields, position and text of another object for
  /// the same block: an owner's own copy of it, parent and all else its own.
  void CopyTextBlock(const Tx4Block& other);
};

}  // namespace mdf::detail
