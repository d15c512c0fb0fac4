#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace mdf {

/// A text that any number of holders keep without a copy each. A file may
/// link one text block from many owners (a name, unit or comment given to
/// thousands of channels); every owner then holds the one text read from the
/// file. The text itself never changes: giving a holder a new text replaces
/// its share, so that the other holders keep theirs.
class SharedText {
 public:
  SharedText() = default;
  /// A text of the holder's own (the empty text needs no storage).
  SharedText(std::string text);  // NOLINT(google-explicit-constructor): set like a string
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT
  /// Shares stored text; null is the empty text.
  explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& Text() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return Text(); }  // NOLINT: read like a string
  [[nodiscard]] bool IsEmpty() const { return !text_ || text_->empty(); }
  [[nodiscard]] size_t Size() const { return text_ ? text_->size() : 0; }

  /// True when both hold the same stored text, not merely equal texts.
  [[nodiscard]] bool SharesStorageWith(const SharedText& other) const {
    return text_ != nullptr && text_ == other.text_;
  }

  friend bool operator==(const SharedText& text, std::string_view other) {
    return std::string_view(text.Text()) == other;
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.Text();
  }

 private:
  std::shared_ptr<const std::string> text_;

  static const std::string& Empty();
};

}  // namespace mdf
