#pragma once

// Names of numbered things in tests: "C" and 3 give "C3".

#include <cstdint>
#include <string>

namespace test_support {

/// The prefix followed by the number in decimal. The number is appended to the prefix: g++ 12
/// at -O3 reports `"C" + std::to_string(i)`, which inserts the prefix in front of the number's
/// text, as a copy of more bytes than an object can hold.
inline std::string NumberedName(std::string prefix, uint64_t number) {
  prefix += std::to_string(number);
  return prefix;
}

}  // namespace test_support
