/*
 * Keeps 8-byte patches keyed by order and file position. Note maintains the map, WriteTo replays
 * it in key order, and Find looks one place up.
 */
#include "repairjournal.h"

#include <array>

#include "mdfblock.h"

namespace mdf::detail {

void RepairJournal::Note(Order order, uint64_t position, uint64_t value, uint64_t file_value) {
  const auto key = std::make_pair(order, position);
  if (value == file_value) {
    changes_.erase(key);
  } else {
    changes_[key] = value;
  }
}

void RepairJournal::WriteTo(std::streambuf& buffer) const {
  std::array<char, 8> bytes{};
  for (const auto& [key, value] : changes_) {
    for (size_t index = 0; index < bytes.size(); ++index) {
      // Byte 0 takes the lowest 8 bits, so the value 0x0102 becomes the bytes 02 01 00 00 00 00 00
      // 00.
      bytes[index] = static_cast<char>(static_cast<uint8_t>(value >> (8 * index)));
    }
    SetFilePosition(buffer, static_cast<int64_t>(key.second));
    if (buffer.sputn(bytes.data(), bytes.size()) != static_cast<std::streamsize>(bytes.size())) {
      ThrowWriteError("Invalid number of bytes written");
    }
  }
}

bool RepairJournal::Find(uint64_t position, uint64_t& value) const {
  // The map is sorted by order first, so every entry has to be scanned. A place noted under two
  // orders returns the value of the lower order.
  for (const auto& [key, noted] : changes_) {
    if (key.second == position) {
      value = noted;
      return true;
    }
  }
  return false;
}

}  // namespace mdf::detail
