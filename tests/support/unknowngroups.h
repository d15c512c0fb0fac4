#pragma once

// Logger files with a channel group that holds records the converter does not recognise, as a
// damaged card or a changed logger gives them: one byte of a channel's name changed, so that the
// group's channels no longer share one prefix, or the group's channel chain cut; or a recognised
// group without a channel its frames are made of (identifier, length, data bytes, checksum,
// time): lost, its name damaged, or of no bits; or one with a field of which no value can be
// read. The group's records are not converted; what the converter says of them names the group's
// CG block. Or a data group whose data hold records but whose link to its channel groups is cut:
// what the converter says names its DG block and the bytes of its records.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "damagedinputs.h"
#include "markedlinks.h"
#include "mdf4blockbytes.h"

namespace tavrion_test {

struct UnknownGroupCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string why;  // why the group is not converted
  // The group: its name, its CG block among the file's, its records.
  std::string group = "LIN_Frame";
  size_t cg = 0;
  uint64_t records = 4;
  // Not 0: a data group without channel groups, the cg-th DG block of the file, whose records
  // take these bytes.
  uint64_t recordBytes = 0;
};

// The first text `from` in the bytes turned to `to`, of the same length.
inline std::vector<uint8_t> Renamed(std::vector<uint8_t> b, const std::string& from,
                                    const std::string& to) {
  const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
  if (at != b.end()) std::copy(to.begin(), to.end(), at);
  return b;
}

// TwoGroupLoggerFile (4 LIN frames, then 20 CAN frames) with one group not converted: the LIN
// group, unless a case says otherwise.
inline std::vector<UnknownGroupCase> UnknownGroupCases() {
  const std::vector<uint8_t> b = TwoGroupLoggerFile();
  std::vector<uint8_t> noChannels = b;
  test_support::SetLink(noChannels, int64_t(BlocksOfKind(b, "##CG").front()), 1, 0);
  std::vector<uint8_t> masterOnly = b;  // the group's first channel is its master, Timestamp
  test_support::SetLink(masterOnly, int64_t(BlocksOfKind(b, "##CN").front()), 0, 0);
  std::vector<uint8_t> noGroups = b;  // the LIN frames' data group, its 4 records of 21 bytes
  test_support::SetLink(noGroups, int64_t(BlocksOfKind(b, "##DG").front()), 1, 0);
  // The LIN group's master neither named Timestamp nor a master: its frames have no time.
  std::vector<uint8_t> noTime = Renamed(b, "Timestamp", "Timestamq");
  SetField(noTime, FieldsOf(noTime, BlocksOfKind(noTime, "##CN").front()), 0, 1);
  // The LIN group's master not named Timestamp and synced by angle: a master, but not of time.
  std::vector<uint8_t> byAngle = Renamed(b, "Timestamp", "Timestamq");
  SetField(byAngle, FieldsOf(byAngle, BlocksOfKind(byAngle, "##CN").front()) + 1, 2, 1);
  // TwoGroupLoggerFile with its LIN group (index 0) or CAN group (1) changed.
  const auto changed = [](size_t group, const auto& change) {
    LoggerFile log = TwoGroupLog();
    change(log.groups[group]);
    return BuildLoggerFile(log);
  };
  const auto rename = [](size_t field, const std::string& name) {
    return [field, name](LoggerGroup& g) { g.fields.at(field).name = name; };
  };
  const std::string needs = "it lacks a channel its frames need: ";
  // Checksum errors in place of the LIN frames, their checksum's name damaged.
  const auto checksumErrors = [](LoggerGroup& g) {
    g = LinChecksumErrorGroup();
    g.fields.at(5).name = "LIN_ChecksumError.Checksun";
    for (uint8_t i = 0; i < 4; ++i) {
      g.rows.push_back({0.001 * i,
                        {LeBytes(1, 1),
                         LeBytes(0x10 + i, 1),
                         LeBytes(0, 1),
                         LeBytes(2, 1),
                         LeBytes(2, 1),
                         LeBytes(90, 1),
                         LeBytes(0, 1),
                         {i, 0x55}}});
    }
  };
  // A remote frame without its identifier, its DLC's name damaged.
  const auto bareRemote = [](LoggerGroup& g) {
    g = GroupOfFields("CAN_RemoteFrame", 2, {{"BusChannel", 1}, {"DLc", 1}});
    for (uint8_t i = 0; i < 4; ++i) g.rows.push_back({0.001 * i, {LeBytes(1, 1), {8}}});
  };
  // The CAN frames' data bytes of no bits: the read of their group fails.
  const std::vector<uint8_t> dataBits0 =
      changed(1, [](LoggerGroup& g) { g.fields.back().bytes = 0; });
  // The CAN frames' ESI flag a complex number, a type of which no value is read.
  const std::vector<uint8_t> complexEsi =
      changed(1, [](LoggerGroup& g) { g.fields.at(6).dataType = 15; });
  return {
      {"renamed", Renamed(b, "LIN_Frame.BusChannel", "LIM_Frame.BusChannel"),
       "its channels name more than one group: \"LIM_Frame\" and \"LIN_Frame\""},
      {"nochannels", noChannels, "it has no channels"},
      {"masteronly", masterOnly, "it has no channels but its master"},
      {"idrenamed", changed(1, rename(1, "CAN_DataFrame.IX")),
       needs + "no channel is named \"CAN_DataFrame.ID\"", "CAN_DataFrame", 1, 20},
      {"dlcff", changed(1, rename(7, "CAN_DataFrame.DL\xFF")),
       needs + "no channel is named \"CAN_DataFrame.DLC\"", "CAN_DataFrame", 1, 20},
      {"databits0", dataBits0,
       "the CN block at " + HexText(ChannelNamed(dataBits0, "CAN_DataFrame.DataBytes")) +
           ", a byte array, has a bit count of 0, where its value takes whole bytes, 1 or more: "
           "its values cannot be read",
       "CAN_DataFrame", 1, 20},
      {"databytesrenamed", changed(0, rename(5, "LIN_Frame.DataBytez")),
       needs + "no channel is named \"LIN_Frame.DataBytes\""},
      {"nodatabytes", changed(0, [](LoggerGroup& g) { g.fields.pop_back(); }),
       needs + "no channel is named \"LIN_Frame.DataBytes\""},
      {"checksumrenamed", changed(0, checksumErrors),
       needs + "no channel is named \"LIN_ChecksumError.Checksum\"", "LIN_ChecksumError"},
      {"remotebare", changed(0, bareRemote),
       "it lacks channels its frames need: no channel is named \"CAN_RemoteFrame.ID\"; no "
       "channel is named \"CAN_RemoteFrame.DLC\"",
       "CAN_RemoteFrame"},
      {"notime", noTime,
       needs + "no channel is named \"Timestamp\" or is the group's master of time"},
      {"angle", byAngle,
       needs + "no channel is named \"Timestamp\" or is the group's master of time"},
      {"nogroups", noGroups, "it has no channel group to frame them", "", 0, 0, 84},
      {"complexflag", complexEsi,
       "its channel \"CAN_DataFrame.ESI\" (the CN block at " +
           HexText(ChannelNamed(complexEsi, "CAN_DataFrame.ESI")) +
           ") has the data type 15, of which no value can be read into its frames",
       "CAN_DataFrame", 1, 20},
  };
}

// What the converter says of the group of a case that is not converted.
inline std::string UnknownGroupLine(const UnknownGroupCase& c) {
  if (c.recordBytes != 0) {
    return "Data group (the DG block at " + HexText(BlocksOfKind(c.bytes, "##DG").at(c.cg)) +
           "): " + std::to_string(c.recordBytes) + " bytes of records not converted: " + c.why;
  }
  return "Channel group \"" + c.group + "\" (the CG block at " +
         HexText(BlocksOfKind(c.bytes, "##CG").at(c.cg)) + "): " + std::to_string(c.records) +
         " records not converted: " + c.why;
}

// What the converter says of a case's input that -d keeps.
inline std::string UnknownGroupKeptLine(const UnknownGroupCase& c) {
  if (c.recordBytes != 0) {
    return "Kept, not deleted: its output lacks the " + std::to_string(c.recordBytes) +
           " bytes of records of the data groups without a channel group";
  }
  return "Kept, not deleted: its output lacks the " + std::to_string(c.records) +
         " records of the channel groups that were not converted";
}

}  // namespace tavrion_test
