#pragma once

#include <cstdint>
#include <map>
#include <streambuf>
#include <utility>

namespace mdf::detail {

/// What the repair of a file left unfinished changed in its blocks, kept as
/// a journal keeps it: each place in the file and the 8-byte number that now
/// belongs there. The repairs note every change here as they make it in
/// memory, so that whoever writes them into the file (the writer taking such
/// a file over, or finishing it) writes exactly these places and no block can
/// be left out; a commit that takes them back puts back exactly these bytes.
class RepairJournal {
 public:
  /// Which changes go into the file first. Lengths come before counts, so
  /// that no count ever takes in records its data block does not hold yet,
  /// and a VLSD group's counts before those of the groups whose records refer
  /// to its values.
  enum class Order : uint8_t { DataLength = 0, VlsdCounts = 1, Counts = 2 };

  /// Notes that value belongs at position, where the file holds file_value;
  /// a value equal to the file's is no change (and drops one noted before).
  void Note(Order order, uint64_t position, uint64_t value, uint64_t file_value);
  /// Writes every change, in order, little-endian as MDF 4 numbers are; the
  /// file's own writes throw when it does not take them.
  void WriteTo(std::streambuf& buffer) const;

  [[nodiscard]] bool Empty() const { return changes_.empty(); }
  [[nodiscard]] size_t Size() const { return changes_.size(); }
  /// The value noted for position; false when none is.
  [[nodiscard]] bool Find(uint64_t position, uint64_t& value) const;
  void Clear() { changes_.clear(); }

 private:
  /// By order, then by place: a second note of one place replaces the first.
  std::map<std::pair<Order, uint64_t>, uint64_t> changes_;
};

}  // namespace mdf::detail
