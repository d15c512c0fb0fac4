/*
 * Display text for source and bus types. An enum value that no case names gives "Unknown".
 */
#include "mdf/isourceinformation.h"

namespace mdf {

std::string SourceTypeToString(SourceType type) {
  switch (type) {
    case SourceType::Other:
      return "Other";
    case SourceType::Ecu:
      return "ECU";
    case SourceType::Bus:
      return "Bus";
    case SourceType::Io:
      return "I/O";
    case SourceType::Tool:
      return "Tool";
    case SourceType::User:
      return "User";
  }
  return "Unknown";
}

std::string BusTypeToString(BusType type) {
  switch (type) {
    case BusType::None:
      // No bus gives empty text rather than "Unknown", so nothing is shown for it.
      return {};
    case BusType::Other:
      return "Other";
    case BusType::Can:
      return "CAN";
    case BusType::Lin:
      return "LIN";
    case BusType::Most:
      return "MOST";
    case BusType::FlexRay:
      return "FlexRay";
    case BusType::KLine:
      return "K-Line";
    case BusType::Ethernet:
      return "Ethernet";
    case BusType::Usb:
      return "USB";
  }
  return "Unknown";
}

}  // namespace mdf
