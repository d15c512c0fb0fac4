#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>

namespace mdf::detail {

/// Passes writes on to another stream buffer, counting them and refusing what
/// goes beyond a limit, so that decompressed data cannot grow past the size
/// its block announces. A refused write is a short write: the decompressor
/// stops there.
class LimitedWriteBuf : public std::streambuf {
 public:
  LimitedWriteBuf(std::streambuf& target, uint64_t limit) : target_(target), limit_(limit) {}

  /// Bytes passed on so far.
  [[nodiscard]] uint64_t Count() const { return count_; }
  /// Whether bytes beyond the limit were offered.
  [[nodiscard]] bool Exceeded() const { return exceeded_; }
  /// Whether the target took fewer bytes than it was given.
  [[nodiscard]] bool TargetFailed() const { return target_failed_; }

 protected:
  std::streamsize xsputn(const char* src, std::streamsize count) override {
    if (count <= 0) {
      return 0;
    }
    const uint64_t room = limit_ - count_;
    const auto wanted = static_cast<uint64_t>(count);
    if (wanted > room) {
      exceeded_ = true;
    }
    const auto allowed = static_cast<std::streamsize>(wanted < room ? wanted : room);
    const std::streamsize put = allowed > 0 ? target_.sputn(src, allowed) : 0;
    if (put < allowed) {
      target_failed_ = true;
    }
    count_ += put > 0 ? static_cast<uint64_t>(put) : 0;
    return put;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::streambuf& target_;
  uint64_t limit_;
  uint64_t count_ = 0;
  bool exceeded_ = false;
  bool target_failed_ = false;
};

}  // namespace mdf::detail
