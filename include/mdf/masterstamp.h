#pragma once

#include <cstddef>
#include <cstdint>

namespace mdf {
class IChannel;
}  // namespace mdf

namespace mdf::detail {

/// How a master channel codes a time into a record, read from the channel
/// once: a writer stamps every queued sample with it, without asking the
/// channel and its conversion again for each one. The channel's
/// SetTimestamp stamps through it as well, so both give the same bytes.
struct MasterStamp {
  enum class Kind : uint8_t { None, Unsigned, Signed, Float4, Float8 };

  /// The channel's coding as it is now; Kind::None where it writes no time
  /// (a conversion other than 1:1 or linear, a factor of 0, or a field width
  /// other than 1, 2, 4 or 8 bytes).
  static MasterStamp Of(const IChannel& channel);
  /// Writes the time (seconds) into the record's field; nothing for
  /// Kind::None or a field that does not lie in the record.
  void Store(double seconds, uint8_t* record, size_t record_size) const {
    StoreValue(Value(seconds), record, record_size);
  }
  /// The raw value of a time (seconds): what Store codes into the field.
  [[nodiscard]] double Value(double seconds) const {
    return linear ? (seconds - offset) / factor : seconds;
  }
  /// The raw values of count times, in place: one loop without branches, so
  /// that the divisions of consecutive times overlap (or share a vector
  /// division) and give the same bits as Value for each.
  void Values(double* seconds, size_t count) const;
  /// Writes a raw value (from Value) into the record's field, as Store. An
  /// integer field takes the nearest tick (halves away from zero), held at
  /// the limits of the field's width and sign; a negative value in an
  /// unsigned field, or NaN, gives 0.
  void StoreValue(double value, uint8_t* record, size_t record_size) const;

  Kind kind = Kind::None;
  bool linear = false;  ///< The raw value is (seconds - offset) / factor.
  bool big_endian = false;
  uint8_t width = 0;
  uint64_t byte_offset = 0;
  double offset = 0.0;
  double factor = 1.0;

 private:
  /// The stamp with the field's kind, width and place filled in.
  static MasterStamp StampOfField(const IChannel& channel, MasterStamp stamp);
};

}  // namespace mdf::detail
