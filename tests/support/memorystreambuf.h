#pragma once

// A growable in-memory stream buffer for tests. Unlike std::stringbuf it reads,
// writes and seeks at one shared position whatever the open mode, like a file:
// seeking past the end and writing there fills the gap with 0x00. It can act as
// a full disk (a size limit) and counts the bytes written and read, so that
// tests can check that an operation wrote nothing, or how often it read a file.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <streambuf>
#include <string>
#include <vector>

namespace test_support {

class MemoryStreamBuf : public std::streambuf {
 public:
  MemoryStreamBuf() = default;
  explicit MemoryStreamBuf(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  const std::vector<uint8_t>& Bytes() const { return data_; }
  void Bytes(std::vector<uint8_t> bytes) {
    data_ = std::move(bytes);
    pos_ = 0;
  }
  /// Writes beyond this size fail, as on a full disk.
  void MaxSize(size_t size) { max_size_ = size; }
  /// Number of bytes written since construction or the last reset.
  size_t WriteCount() const { return write_count_; }
  void ResetWriteCount() { write_count_ = 0; }
  /// Number of bytes read in pieces (xsgetn) since construction or the last reset.
  size_t ReadCount() const { return read_count_; }
  void ResetReadCount() { read_count_ = 0; }
  size_t Position() const { return pos_; }

 protected:
  int_type underflow() override {
    return pos_ < data_.size() ? traits_type::to_int_type(static_cast<char>(data_[pos_]))
                               : traits_type::eof();
  }
  int_type uflow() override {
    const int_type c = underflow();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      ++pos_;
    }
    return c;
  }
  std::streamsize showmanyc() override {
    return pos_ < data_.size() ? static_cast<std::streamsize>(data_.size() - pos_) : -1;
  }
  std::streamsize xsgetn(char* dest, std::streamsize count) override {
    if (count <= 0 || pos_ >= data_.size()) {
      return 0;
    }
    const size_t n = std::min(static_cast<size_t>(count), data_.size() - pos_);
    std::memcpy(dest, data_.data() + pos_, n);
    pos_ += n;
    read_count_ += n;
    return static_cast<std::streamsize>(n);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* src, std::streamsize count) override {
    if (count <= 0 || pos_ >= max_size_) {
      return 0;
    }
    const size_t n = std::min(static_cast<size_t>(count), max_size_ - pos_);
    if (data_.size() < pos_ + n) {
      data_.resize(pos_ + n, 0);
    }
    std::memcpy(data_.data() + pos_, src, n);
    pos_ += n;
    write_count_ += n;
    return static_cast<std::streamsize>(n);
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = 0;
    if (dir == std::ios_base::cur) {
      base = static_cast<off_type>(pos_);
    } else if (dir == std::ios_base::end) {
      base = static_cast<off_type>(data_.size());
    }
    const off_type target = base + offset;
    if (target < 0) {
      return pos_type(off_type(-1));
    }
    pos_ = static_cast<size_t>(target);
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  size_t max_size_ = std::numeric_limits<size_t>::max();
  size_t write_count_ = 0;
  size_t read_count_ = 0;
};

}  // namespace test_support
