/*
 * Maps event enums to display text by using the enum's numeric value as an index into a fixed
 * table. A value past a table's end gives "Unknown" instead of reading beyond it.
 */
#include "mdf/ievent.h"

#include <array>

namespace mdf {

std::string EventTypeToString(EventType type) {
  static constexpr std::array<const char*, 7> kTexts = {
      "Recording",       "Recording Interrupt", "Acquisition Interrupt",
      "Start Recording", "Stop Recording",      "Trigger",
      "Marker"};
  // The text at index i answers value i, so table order must match the enumerator values. For
  // example, value 6 gives "Marker" and value 7 gives "Unknown".
  const auto value = static_cast<size_t>(type);
  return value < kTexts.size() ? kTexts[value] : "Unknown";
}

std::string EventCauseToString(EventCause cause) {
  static constexpr std::array<const char*, 5> kTexts = {"Other", "Error", "Tool", "Script", "User"};
  const auto value = static_cast<size_t>(cause);
  return value < kTexts.size() ? kTexts[value] : "Unknown";
}

std::string RangeTypeToString(RangeType type) {
  static constexpr std::array<const char*, 3> kTexts = {"Point", "Begin", "End"};
  const auto value = static_cast<size_t>(type);
  return value < kTexts.size() ? kTexts[value] : "Unknown";
}

}  // namespace mdf
