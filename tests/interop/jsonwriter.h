#pragma once

// A small streaming JSON writer for the interoperability tool's dumps. Texts are written byte for
// byte as Latin-1 code points (every byte above 0x7F as \u00XX), so that the reader on the other
// side gets the exact bytes back by encoding the string as Latin-1, whatever the file's encoding.
// Non-finite numbers, which JSON lacks, are written as the strings "nan", "inf" and "-inf".

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace interop {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void BeginObject() {
    Separate();
    out_ << '{';
    first_ = true;
  }
  void EndObject() {
    out_ << '}';
    first_ = false;
  }
  void BeginArray() {
    Separate();
    out_ << '[';
    first_ = true;
  }
  void EndArray() {
    out_ << ']';
    first_ = false;
  }
  /// The key of the next value in an object.
  void Key(const std::string& key) {
    Separate();
    Quoted(key);
    out_ << ':';
    first_ = true;
  }
  void Null() {
    Separate();
    out_ << "null";
  }
  void Bool(bool value) {
    Separate();
    out_ << (value ? "true" : "false");
  }
  void Unsigned(uint64_t value) {
    Separate();
    out_ << value;
  }
  void Signed(int64_t value) {
    Separate();
    out_ << value;
  }
  /// Shortest text that reads back as the same double.
  void Double(double value) {
    Separate();
    if (std::isnan(value)) {
      out_ << "\"nan\"";
    } else if (std::isinf(value)) {
      out_ << (value > 0 ? "\"inf\"" : "\"-inf\"");
    } else {
      char text[32];
      for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) {
          break;
        }
      }
      out_ << text;
    }
  }
  void String(const std::string& value) {
    Separate();
    Quoted(value);
  }
  /// Bytes as lower-case hexadecimal text.
  void Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
      text.push_back(kDigits[byte >> 4]);
      text.push_back(kDigits[byte & 0x0F]);
    }
    String(text);
  }

 private:
  std::ostream& out_;
  bool first_ = true;

  void Separate() {
    if (!first_) {
      out_ << ',';
    }
    first_ = false;
  }
  void Quoted(const std::string& text) {
    out_ << '"';
    for (const char c : text) {
      const auto byte = static_cast<uint8_t>(c);
      if (byte == '"' || byte == '\\') {
        out_ << '\\' << c;
      } else if (byte < 0x20 || byte >= 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out_ << escaped;
      } else {
        out_ << c;
      }
    }
    out_ << '"';
  }
};

}  // namespace interop
