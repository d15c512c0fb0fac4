#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mdf {

/// A text that any number of holders keep without a copy each. A file may
/// link one text block from many owners (a name, unit or comment given to
/// thousands of channels); every owner then holds the one text read from the
/// file, which never changes.
///
/// Setting a holder's text behaves as assigning a std::string member in
/// place: a reference that the holder's getter gave out stays valid. A text
/// of the holder's own is assigned in place; a shared text given up is kept
/// alive as long as the holder, so that a reference to it does not dangle
/// (it then still reads the old text, which other holders may share).
///
/// A text also knows the text block of its file that holds it, when there is
/// one: the block it was read from or written to. Setting a new text forgets
/// it, so that a holder's link to that block is known to lead to the text it
/// holds, or to an old one that must not be linked for it.
class SharedText {
 public:
  SharedText() = default;
  /// A text of the holder's own.
  SharedText(std::string text) : own_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  SharedText(const char* text) : own_(text) {}             // NOLINT(google-explicit-constructor)
  /// Shares stored text, read from the text block at position (0 for none);
  /// null is the empty text.
  explicit SharedText(std::shared_ptr<const std::string> text, int64_t position = 0)
      : shared_(std::move(text)), stands_at_(position) {}

  SharedText(const SharedText& other)
      : shared_(other.shared_), own_(other.own_), stands_at_(other.stands_at_) {}
  SharedText(SharedText&& other) noexcept
      : shared_(std::move(other.shared_)),
        own_(std::move(other.own_)),
        stands_at_(other.stands_at_) {}
  SharedText& operator=(const SharedText& other);
  SharedText& operator=(SharedText&& other);
  SharedText& operator=(std::string text);
  SharedText& operator=(const char* text) { return *this = std::string(text); }
  ~SharedText() = default;

  [[nodiscard]] const std::string& Text() const { return shared_ ? *shared_ : own_; }
  operator const std::string&() const { return Text(); }  // NOLINT: read like a string
  [[nodiscard]] bool IsEmpty() const { return Text().empty(); }
  [[nodiscard]] size_t Size() const { return Text().size(); }

  /// The position of the text block in the file that holds this text; 0 when
  /// none is known to (a text set in memory).
  [[nodiscard]] int64_t StandsAt() const { return stands_at_; }
  /// Notes that the text block at position holds this text.
  void StandsAt(int64_t position) { stands_at_ = position; }

  /// True when both hold the same stored text, not merely equal texts.
  [[nodiscard]] bool SharesStorageWith(const SharedText& other) const {
    return shared_ != nullptr && shared_ == other.shared_;
  }

  friend bool operator==(const SharedText& text, std::string_view other) {
    return std::string_view(text.Text()) == other;
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.Text();
  }

 private:
  std::shared_ptr<const std::string> shared_;
  std::string own_;  ///< The text while nothing is shared.
  int64_t stands_at_ = 0;
  /// Shared texts this holder gave up: references to them stay valid. Most
  /// holders never give one up, and many are made.
  std::unique_ptr<std::vector<std::shared_ptr<const std::string>>> given_up_;

  /// Keeps the shared text alive before the holder lets go of it.
  void GiveUpShared(const std::shared_ptr<const std::string>& next);
};

}  // namespace mdf
