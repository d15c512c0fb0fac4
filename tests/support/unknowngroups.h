#pragma once

// Logger files with a channel group that holds records the converter does not recognise, as a
// damaged card or a changed logger gives them: one byte of a channel's name changed, so that the
// group's channels no longer share one prefix, or the group's channel chain cut. The group's
// records are not converted; what the converter says of them names the group's CG block.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "markedlinks.h"
#include "mdf4blockbytes.h"

namespace tavrion_test {

struct UnknownGroupCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string why;  // why the first group (4 LIN frames) is not converted
};

// The first text `from` in the bytes turned to `to`, of the same length.
inline std::vector<uint8_t> Renamed(std::vector<uint8_t> b, const std::string& from,
                                    const std::string& to) {
  const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
  if (at != b.end()) std::copy(to.begin(), to.end(), at);
  return b;
}

// TwoGroupLoggerFile (4 LIN frames, then 20 CAN frames) with its LIN group not recognised.
inline std::vector<UnknownGroupCase> UnknownGroupCases() {
  const std::vector<uint8_t> b = TwoGroupLoggerFile();
  std::vector<uint8_t> noChannels = b;
  test_support::SetLink(noChannels, int64_t(BlocksOfKind(b, "##CG").front()), 1, 0);
  std::vector<uint8_t> masterOnly = b;  // the group's first channel is its master, Timestamp
  test_support::SetLink(masterOnly, int64_t(BlocksOfKind(b, "##CN").front()), 0, 0);
  return {
      {"renamed", Renamed(b, "LIN_Frame.BusChannel", "LIM_Frame.BusChannel"),
       "its channels name more than one group: \"LIM_Frame\" and \"LIN_Frame\""},
      {"nochannels", noChannels, "it has no channels"},
      {"masteronly", masterOnly, "it has no channels but its master"},
  };
}

// What the converter says of the LIN group of a case.
inline std::string UnknownGroupLine(const UnknownGroupCase& c) {
  return "Channel group \"LIN_Frame\" (the CG block at " +
         HexText(BlocksOfKind(c.bytes, "##CG").front()) + "): 4 records not converted: " + c.why;
}

}  // namespace tavrion_test
