#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mdf::detail {

/// Hashes a value's bytes, so that equal values in signal data are stored once.
struct ByteVectorHash {
  size_t operator()(const std::vector<uint8_t>& bytes) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

/// Value bytes to the offset where they are stored.
using ByteValueMap = std::unordered_map<std::vector<uint8_t>, uint64_t, ByteVectorHash>;

}  // namespace mdf::detail
