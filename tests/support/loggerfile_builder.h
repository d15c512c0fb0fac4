#pragma once

// Writes small MDF 4.11 files as the data logger does, byte by byte and independently of the
// library's writers: program "KQ", one file history naming the logger as its tool, device
// serial, session and split in the header comment, and one data group per bus-logging channel
// group (a master "Timestamp" and a composition channel whose members are the group's fields).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mdf4blockbytes.h"

namespace tavrion_test {

// One field of a group's record: full channel name, bytes in the record, MDF 4 data type
// (0 unsigned little-endian, 10 byte array).
struct LoggerField {
  std::string name;
  uint32_t bytes = 1;
  uint8_t dataType = 0;
  // Values of any length in a VLSD channel group of the same data group (oneDataGroup only):
  // the record holds the value's offset in 8 bytes, and `bytes` is ignored.
  bool vlsd = false;
};

struct LoggerRow {
  double time = 0.0;                         // seconds after the file's start time
  std::vector<std::vector<uint8_t>> values;  // one per field, exactly its bytes
};

struct LoggerGroup {
  std::string name;     // "CAN_DataFrame" ...
  uint8_t busType = 2;  // 2 CAN, 3 LIN
  std::vector<LoggerField> fields;
  std::vector<LoggerRow> rows;
  // Records already laid out (master time, then the fields), for inputs too large for rows;
  // used when recordCount is not 0.
  std::vector<uint8_t> records;
  uint64_t recordCount = 0;
};

struct LoggerFile {
  std::string serial = "0012ABCD";
  uint32_t session = 1;
  uint32_t split = 1;
  uint64_t startNs = 1700000000000000000ull;  // 2023-11-14 22:13:20 UTC
  std::string programId = "KQ";
  std::vector<LoggerGroup> groups;
  // All groups as channel groups of one data group, with record ids 1, 2, ... (of
  // recordIdBytes bytes) in front of each record (the VLSD groups of a group's VLSD fields take the
  // ids after all groups') and the records of all groups in time order (the earlier group first for
  // equal times).
  bool oneDataGroup = false;
  // With oneDataGroup: each group's records in one run, the groups one after another, as an
  // unsorted data group may hold them.
  bool groupRuns = false;
  // With groupRuns: the groups' runs in this order of their indices (empty: group order).
  std::vector<size_t> runOrder = {};
  // With oneDataGroup: the bytes of each record id (1 or 2, little-endian).
  uint8_t recordIdBytes = 1;
  // With oneDataGroup: where the values of VLSD fields lie, each right before its record (as
  // the library's writer puts them), or all of them before or after every record.
  enum class VlsdPlace { BeforeRecord, AllFirst, AllLast };
  VlsdPlace vlsdPlace = VlsdPlace::BeforeRecord;
};

inline std::vector<uint8_t> LeBytes(uint64_t value, uint32_t bytes) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// A group of the named fields and their byte widths ("DataBytes" a byte array, the others
// unsigned), each channel named by the group, '.' and the field.
inline LoggerGroup GroupOfFields(const std::string& name, uint8_t bus,
                                 const std::vector<std::pair<std::string, uint32_t>>& fields) {
  LoggerGroup g;
  g.name = name;
  g.busType = bus;
  for (const auto& [field, bytes] : fields) {
    g.fields.push_back({name + "." + field, bytes, uint8_t(field == "DataBytes" ? 10 : 0)});
  }
  return g;
}

// A CAN data-frame group whose data-byte field holds dataBytes bytes (8 classic, 64 CAN FD).
inline LoggerGroup CanDataFrameGroup(uint32_t dataBytes = 8) {
  LoggerGroup g;
  g.name = "CAN_DataFrame";
  g.fields = {{"CAN_DataFrame.BusChannel", 1, 0}, {"CAN_DataFrame.ID", 4, 0},
              {"CAN_DataFrame.IDE", 1, 0},        {"CAN_DataFrame.Dir", 1, 0},
              {"CAN_DataFrame.EDL", 1, 0},        {"CAN_DataFrame.BRS", 1, 0},
              {"CAN_DataFrame.ESI", 1, 0},        {"CAN_DataFrame.DLC", 1, 0},
              {"CAN_DataFrame.DataLength", 1, 0}, {"CAN_DataFrame.DataBytes", dataBytes, 10}};
  return g;
}

// Appends a frame to a group made by CanDataFrameGroup.
inline void AddCanFrame(LoggerGroup* g, double time, uint8_t channel, uint32_t id, bool extended,
                        const std::vector<uint8_t>& data, uint8_t dlc, bool fd = false,
                        bool brs = false) {
  std::vector<uint8_t> bytes = data;
  bytes.resize(g->fields.back().bytes, 0);
  g->rows.push_back(
      {time,
       {LeBytes(channel, 1), LeBytes(id, 4), LeBytes(extended, 1), LeBytes(0, 1), LeBytes(fd, 1),
        LeBytes(brs, 1), LeBytes(0, 1), LeBytes(dlc, 1), LeBytes(data.size(), 1), bytes}});
}

inline LoggerGroup LinFrameGroup() {
  LoggerGroup g;
  g.name = "LIN_Frame";
  g.busType = 3;
  g.fields = {{"LIN_Frame.BusChannel", 1, 0}, {"LIN_Frame.ID", 1, 0},
              {"LIN_Frame.Dir", 1, 0},        {"LIN_Frame.ReceivedDataByteCount", 1, 0},
              {"LIN_Frame.DataLength", 1, 0}, {"LIN_Frame.DataBytes", 8, 10}};
  return g;
}

inline LoggerGroup LinChecksumErrorGroup() {
  return GroupOfFields("LIN_ChecksumError", 3,
                       {{"BusChannel", 1},
                        {"ID", 1},
                        {"Dir", 1},
                        {"ReceivedDataByteCount", 1},
                        {"DataLength", 1},
                        {"Checksum", 1},
                        {"ChecksumModel", 1},
                        {"DataBytes", 8}});
}

inline void AddLinFrame(LoggerGroup* g, double time, uint8_t channel, uint8_t id,
                        const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = data;
  bytes.resize(8, 0);
  g->rows.push_back({time,
                     {LeBytes(channel, 1), LeBytes(id, 1), LeBytes(0, 1), LeBytes(data.size(), 1),
                      LeBytes(data.size(), 1), bytes}});
}

namespace logger_detail {

inline int64_t Text(std::vector<uint8_t>& file, const std::string& id, const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  while (data.size() % 8 != 0) data.push_back(0);
  return test_support::AppendBlock(file, id, {}, data);
}

inline void PutF64(std::vector<uint8_t>& out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  test_support::PutLe(out, bits, 8);
}

// A channel block; links are filled in by the caller where needed.
inline int64_t Channel(std::vector<uint8_t>& file, const std::string& name, uint8_t type,
                       uint8_t sync, uint8_t dataType, uint32_t byteOffset, uint32_t bitCount) {
  const int64_t nameLink = Text(file, "##TX", name);
  std::vector<uint8_t> data;
  data.push_back(type);
  data.push_back(sync);
  data.push_back(dataType);
  data.push_back(0);  // bit offset
  test_support::PutLe(data, byteOffset, 4);
  test_support::PutLe(data, bitCount, 4);
  test_support::PutLe(data, 0, 4);  // flags
  test_support::PutLe(data, 0, 4);  // invalidation bit
  data.push_back(0);                // precision
  data.push_back(0);
  test_support::PutLe(data, 0, 2);              // attachments
  for (int i = 0; i < 6; ++i) PutF64(data, 0);  // ranges and limits
  return test_support::AppendBlock(file, "##CN", {0, 0, nameLink, 0, 0, 0, 0, 0}, data);
}

}  // namespace logger_detail

inline std::vector<uint8_t> BuildLoggerFile(const LoggerFile& input) {
  using logger_detail::Channel;
  using logger_detail::Text;
  using test_support::AppendBlock;
  using test_support::PutLe;
  using test_support::SetLink;

  std::vector<uint8_t> file;
  auto fixed = [&](const std::string& text) {
    std::string padded = text;
    padded.resize(8, ' ');
    file.insert(file.end(), padded.begin(), padded.end());
  };
  fixed("MDF");
  fixed("4.11");
  fixed(input.programId);
  PutLe(file, 0, 4);
  PutLe(file, 411, 2);
  file.resize(64, 0);

  std::vector<uint8_t> hdData;
  PutLe(hdData, input.startNs, 8);
  PutLe(hdData, 0, 8);  // offsets, flags and classes: UTC
  logger_detail::PutF64(hdData, 0);
  logger_detail::PutF64(hdData, 0);
  const int64_t hd = AppendBlock(file, "##HD", {0, 0, 0, 0, 0, 0}, hdData);
  const int64_t hdComment =
      Text(file, "##MD",
           "<HDcomment><TX>Bus log</TX><common_properties>"
           "<tree name=\"Device Information\"><e name=\"serial number\">" +
               input.serial +
               "</e><e name=\"device type\">KQ logger</e></tree>"
               "<tree name=\"File Information\"><e name=\"session\">" +
               std::to_string(input.session) + "</e><e name=\"split\">" +
               std::to_string(input.split) + "</e></tree></common_properties></HDcomment>");
  SetLink(file, hd, 5, hdComment);

  std::vector<uint8_t> fhData;
  PutLe(fhData, input.startNs, 8);
  PutLe(fhData, 0, 8);
  const int64_t fh = AppendBlock(file, "##FH", {0, 0}, fhData);
  SetLink(file, fh, 1,
          Text(file, "##MD",
               "<FHcomment><TX>Logged by the device</TX><tool_id>KQ</tool_id>"
               "<tool_vendor></tool_vendor><tool_version>01.02.03</tool_version></FHcomment>"));
  SetLink(file, hd, 1, fh);

  auto fieldBytes = [](const LoggerField& f) { return f.vlsd ? 8u : f.bytes; };
  // The VLSD values of every group's VLSD fields, each field's in a group of its own: its
  // record id and the offset of its next value.
  struct VlsdGroup {
    uint64_t recordId = 0;
    uint64_t offset = 0;
    uint64_t count = 0;
  };
  std::vector<std::vector<VlsdGroup>> vlsdGroups(input.groups.size());
  uint64_t nextVlsdId = input.groups.size() + 1;
  for (size_t index = 0; index < input.groups.size(); ++index) {
    for (const LoggerField& f : input.groups[index].fields) {
      if (f.vlsd) vlsdGroups[index].push_back({nextVlsdId++, 0, 0});
    }
  }
  // The record bytes of one row of a group: master time, then each field at its width (a VLSD
  // field: the offset of its value, which goes to vlsdRecords with its record id in front).
  auto rowRecord = [&](size_t index, const LoggerRow& row, std::vector<uint8_t>& out,
                       std::vector<uint8_t>& vlsdRecords) {
    const LoggerGroup& g = input.groups[index];
    logger_detail::PutF64(out, row.time);
    size_t vlsdField = 0;
    static const std::vector<uint8_t> kNone;
    for (size_t i = 0; i < g.fields.size(); ++i) {
      const std::vector<uint8_t>& value = i < row.values.size() ? row.values[i] : kNone;
      if (g.fields[i].vlsd) {
        VlsdGroup& v = vlsdGroups[index][vlsdField++];
        test_support::PutLe(out, v.offset, 8);
        const std::vector<uint8_t> id = LeBytes(v.recordId, input.recordIdBytes);
        vlsdRecords.insert(vlsdRecords.end(), id.begin(), id.end());
        test_support::PutLe(vlsdRecords, value.size(), 4);
        vlsdRecords.insert(vlsdRecords.end(), value.begin(), value.end());
        v.offset += 4 + value.size();
        ++v.count;
        continue;
      }
      const size_t taken = std::min<size_t>(value.size(), g.fields[i].bytes);
      out.insert(out.end(), value.begin(), value.begin() + ptrdiff_t(taken));
      out.resize(out.size() + (g.fields[i].bytes - taken), 0);
    }
  };

  int64_t previousDg = 0;
  int64_t sharedDg = 0;
  int64_t previousCg = 0;
  std::vector<int64_t> vlsdBlocks;  // in the order of vlsdGroups
  for (size_t index = 0; index < input.groups.size(); ++index) {
    const LoggerGroup& g = input.groups[index];
    uint32_t recordBytes = 8;
    for (const LoggerField& f : g.fields) recordBytes += fieldBytes(f);

    int64_t dg = sharedDg;
    if (dg == 0) {
      std::vector<uint8_t> dgData(8, 0);
      dgData[0] = input.oneDataGroup ? input.recordIdBytes : 0;  // record id size
      dg = AppendBlock(file, "##DG", {0, 0, 0, 0}, dgData);
      if (previousDg == 0) {
        SetLink(file, hd, 0, dg);
      } else {
        SetLink(file, previousDg, 0, dg);
      }
      previousDg = dg;
      if (input.oneDataGroup) sharedDg = dg;
    }

    std::vector<uint8_t> cgData;
    PutLe(cgData, input.oneDataGroup ? index + 1 : 0, 8);                  // record id
    PutLe(cgData, g.recordCount != 0 ? g.recordCount : g.rows.size(), 8);  // cycle count
    PutLe(cgData, 0x2 | 0x4, 2);  // bus event, plain bus event
    PutLe(cgData, '.', 2);        // path separator
    PutLe(cgData, 0, 4);
    PutLe(cgData, recordBytes, 4);
    PutLe(cgData, 0, 4);
    const int64_t cg = AppendBlock(file, "##CG", {0, 0, 0, 0, 0, 0}, cgData);
    if (previousCg != 0 && input.oneDataGroup) {
      SetLink(file, previousCg, 0, cg);
    } else {
      SetLink(file, dg, 1, cg);
    }
    previousCg = cg;
    SetLink(file, cg, 2, Text(file, "##TX", g.name));

    std::vector<uint8_t> siData = {2, g.busType, 0, 0, 0, 0, 0, 0};
    const int64_t si = AppendBlock(file, "##SI", {0, 0, 0}, siData);
    const std::string bus = g.busType == 3 ? "LIN" : "CAN";
    SetLink(file, si, 0, Text(file, "##TX", bus));
    SetLink(file, si, 2,
            Text(file, "##MD", "<SIcomment><TX>" + bus + " bus of the logger</TX></SIcomment>"));
    SetLink(file, cg, 3, si);

    const int64_t master = Channel(file, "Timestamp", 2, 1, 4, 0, 64);
    SetLink(file, master, 6, Text(file, "##TX", "s"));
    SetLink(file, cg, 1, master);
    const int64_t parent = Channel(file, g.name, 0, 0, 10, 8, (recordBytes - 8) * 8);
    SetLink(file, master, 0, parent);
    int64_t previous = 0;
    uint32_t offset = 8;
    size_t vlsdField = 0;
    for (const LoggerField& f : g.fields) {
      const int64_t cn =
          Channel(file, f.name, f.vlsd ? 1 : 0, 0, f.dataType, offset, fieldBytes(f) * 8);
      SetLink(file, previous == 0 ? parent : previous, previous == 0 ? 1 : 0, cn);
      previous = cn;
      offset += fieldBytes(f);
      if (f.vlsd) {
        // The VLSD group follows the group in the chain; its counters are set below.
        std::vector<uint8_t> vlsdData;
        PutLe(vlsdData, vlsdGroups[index][vlsdField++].recordId, 8);
        PutLe(vlsdData, 0, 8);    // cycle count
        PutLe(vlsdData, 0x1, 2);  // VLSD
        vlsdData.resize(32, 0);   // path separator, reserved, VLSD size
        const int64_t vlsd = AppendBlock(file, "##CG", {0, 0, 0, 0, 0, 0}, vlsdData);
        SetLink(file, previousCg, 0, vlsd);
        previousCg = vlsd;
        SetLink(file, cn, 5, vlsd);
        vlsdBlocks.push_back(vlsd);
      }
    }

    if (input.oneDataGroup) continue;
    if (g.recordCount != 0) {
      SetLink(file, dg, 2, AppendBlock(file, "##DT", {}, g.records));
      continue;
    }
    std::vector<uint8_t> records;
    std::vector<uint8_t> noVlsd;  // VLSD fields need oneDataGroup
    for (const LoggerRow& row : g.rows) rowRecord(index, row, records, noVlsd);
    SetLink(file, dg, 2, AppendBlock(file, "##DT", {}, records));
  }

  if (input.oneDataGroup && sharedDg != 0) {
    using VlsdPlace = LoggerFile::VlsdPlace;
    std::vector<uint8_t> records;
    std::vector<uint8_t> vlsdRecords;
    auto emitRow = [&](size_t index, const LoggerRow& row) {
      std::vector<uint8_t> record = LeBytes(index + 1, input.recordIdBytes);
      rowRecord(index, row, record, vlsdRecords);
      if (input.vlsdPlace == VlsdPlace::BeforeRecord) {
        records.insert(records.end(), vlsdRecords.begin(), vlsdRecords.end());
        vlsdRecords.clear();
      }
      records.insert(records.end(), record.begin(), record.end());
    };
    // A group's laid-out records: as many bytes each, the time in the first 8.
    auto laidOutBytes = [&](size_t i) {
      const LoggerGroup& g = input.groups[i];
      return g.records.size() / std::max<uint64_t>(g.recordCount, 1);
    };
    auto emitLaidOut = [&](size_t i, uint64_t r) {
      const size_t bytes = laidOutBytes(i);
      const auto from = input.groups[i].records.begin() + ptrdiff_t(r * bytes);
      const std::vector<uint8_t> id = LeBytes(i + 1, input.recordIdBytes);
      records.insert(records.end(), id.begin(), id.end());
      records.insert(records.end(), from, from + ptrdiff_t(bytes));
    };
    auto emit = [&](size_t i, uint64_t r) {
      if (input.groups[i].recordCount != 0) {
        emitLaidOut(i, r);
      } else {
        emitRow(i, input.groups[i].rows[r]);
      }
    };
    auto countOf = [&](size_t i) -> uint64_t {
      const LoggerGroup& g = input.groups[i];
      return g.recordCount != 0 ? g.recordCount : g.rows.size();
    };
    if (input.groupRuns) {
      std::vector<size_t> order = input.runOrder;
      if (order.empty()) {
        for (size_t i = 0; i < input.groups.size(); ++i) order.push_back(i);
      }
      for (const size_t i : order) {
        for (uint64_t r = 0; r < countOf(i); ++r) emit(i, r);
      }
    } else {
      auto timeOf = [&](size_t i, uint64_t r) {
        const LoggerGroup& g = input.groups[i];
        if (g.recordCount == 0) return g.rows[r].time;
        double time = 0;
        std::memcpy(&time, g.records.data() + r * laidOutBytes(i), sizeof time);
        return time;
      };
      // Every group's next record in turn, the earliest first.
      std::vector<uint64_t> next(input.groups.size(), 0);
      for (;;) {
        size_t best = input.groups.size();
        for (size_t i = 0; i < input.groups.size(); ++i) {
          if (next[i] < countOf(i) &&
              (best == input.groups.size() || timeOf(i, next[i]) < timeOf(best, next[best]))) {
            best = i;
          }
        }
        if (best == input.groups.size()) break;
        emit(best, next[best]++);
      }
    }
    if (input.vlsdPlace == VlsdPlace::AllFirst) {
      records.insert(records.begin(), vlsdRecords.begin(), vlsdRecords.end());
    } else {
      records.insert(records.end(), vlsdRecords.begin(), vlsdRecords.end());
    }
    // The VLSD groups' counters: their values and the bytes they take.
    size_t block = 0;
    for (const auto& groups : vlsdGroups) {
      for (const VlsdGroup& v : groups) {
        const size_t data = size_t(vlsdBlocks[block++]) + 24 + 6 * 8;
        for (int b = 0; b < 8; ++b) file[data + 8 + b] = uint8_t(v.count >> (8 * b));
        for (int b = 0; b < 8; ++b) file[data + 24 + b] = uint8_t(v.offset >> (8 * b));
      }
    }
    SetLink(file, sharedDg, 2, AppendBlock(file, "##DT", {}, records));
  }
  while (file.size() % 8 != 0) file.push_back(0);
  return file;
}

// A logger file of one data group whose ten CAN frames lead with record ids, the last an id that no
// group has: the read of its records fails there, and the input with it.
inline std::vector<uint8_t> UnreadableRecordsLoggerFile() {
  LoggerFile log;
  log.oneDataGroup = true;
  LoggerGroup frames = CanDataFrameGroup(8);
  for (int i = 0; i < 10; ++i) AddCanFrame(&frames, 0.01 * i, 1, 0x321, false, {uint8_t(i)}, 1);
  log.groups = {frames};
  std::vector<uint8_t> file = BuildLoggerFile(log);
  const std::string kind = "##DT";
  const auto dt = size_t(std::search(file.begin(), file.end(), kind.begin(), kind.end()) -
                         file.begin());
  const auto records = size_t(test_support::GetLe(file, dt + 8, 8)) - 24;
  file.at(dt + 24 + records - records / 10) = 9;
  return file;
}

}  // namespace tavrion_test
