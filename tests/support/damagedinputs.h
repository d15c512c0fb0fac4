#pragma once

// Logger files with one field changed, each a kind of damage that the writer's start refuses in a
// standing file and that the reader and the converter must refuse the same way: a block short of
// links, a channel outside its record, records that cannot be framed; and marked files whose
// repair fails on such records, or has nothing to do, or keeps records that look like damage.
// The example logger file (16 CAN frames in its first data group, 4 LIN frames in its second) is
// the base of most.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loggerfile_builder.h"
#include "markedlinks.h"
#include "mdf4blockbytes.h"

namespace tavrion_test {

// How a damaged input ends.
enum class Damage {
  Structure,  // the read of its structure fails with the reason
  Repair,     // marked: its repair fails with the reason (RepairFailure)
  Records,    // its records fail the read of a data group with the reason
  Converts,   // nothing is wrong with it: it reads and converts whole
};

struct DamagedInput {
  std::string name;            // of the case, fit for a file name
  std::vector<uint8_t> bytes;  // the file
  Damage damage = Damage::Structure;
  std::string reason;   // a part of why readers refuse it
  uint64_t frames = 0;  // Converts: the bus frames it holds
};

inline std::vector<uint8_t> ExampleLoggerFile() {
  std::ifstream in(std::string(TAVRION_SOURCE_DIR) + "/examples/input/00000001.MF4",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The CN block whose name is the text, the first of the file.
inline size_t ChannelNamed(const std::vector<uint8_t>& b, const std::string& name) {
  for (const size_t cn : BlocksOfKind(b, "##CN")) {
    const auto text = size_t(test_support::GetLe(b, cn + 24 + 2 * 8, 8));
    if (text != 0 && text + 24 + name.size() < b.size() &&
        std::memcmp(&b[text + 24], name.c_str(), name.size() + 1) == 0) {
      return cn;
    }
  }
  return 0;
}

// Where the fields of a block begin, behind its links.
inline size_t FieldsOf(const std::vector<uint8_t>& b, size_t block) {
  return block + 24 + 8 * size_t(test_support::GetLe(b, block + 16, 8));
}

inline void SetField(std::vector<uint8_t>& b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.at(at + size_t(i)) = uint8_t(value >> (8 * i));
}

// A logger file of one data group with record ids: 6 CAN frames whose data bytes are values of a
// VLSD group, each right before its frame, and 3 LIN frames (or as many as asked).
inline std::vector<uint8_t> OneDataGroupLoggerFile(uint8_t canFrames = 6, uint8_t linFrames = 3) {
  LoggerFile log;
  log.oneDataGroup = true;
  LoggerGroup can = CanDataFrameGroup(8);
  can.fields.back().vlsd = true;
  for (uint8_t i = 0; i < canFrames; ++i) {
    AddCanFrame(&can, 0.001 * i, 1, 0x100U + i, false, {i, 1, 2}, 3);
  }
  LoggerGroup lin = LinFrameGroup();
  for (uint8_t i = 0; i < linFrames; ++i) {
    AddLinFrame(&lin, 0.0015 * i, 1, uint8_t(0x10 + i), {i, 0x55});
  }
  log.groups = {can, lin};
  return BuildLoggerFile(log);
}

// A logger file of one data group with 2-byte record ids: 30 CAN FD frames whose 64 data bytes,
// values of a VLSD group behind all the records, each begin with the header of a DT block of no
// data ("##DT", 4 zero bytes, length 24, no links). Some of them begin at the 8-aligned place
// behind the end of a value's record. Its data block's length is written.
inline std::vector<uint8_t> HeaderInPayloadLoggerFile() {
  LoggerFile log;
  log.oneDataGroup = true;
  log.recordIdBytes = 2;
  log.vlsdPlace = LoggerFile::VlsdPlace::AllLast;
  LoggerGroup fd = CanDataFrameGroup(64);
  fd.fields.back().vlsd = true;
  std::vector<uint8_t> payload = {'#', '#', 'D', 'T', 0, 0, 0, 0};
  test_support::PutLe(payload, 24, 8);
  test_support::PutLe(payload, 0, 8);
  for (uint8_t i = 0; i < 30; ++i) {
    payload.resize(24);
    payload.resize(64, uint8_t(0x40 + i));
    AddCanFrame(&fd, 0.001 * i, 1, 0x200U + i, false, payload, 15, true);
  }
  log.groups = {fd};
  return BuildLoggerFile(log);
}

// A logger file as a power loss leaves it (marked 0x21): 15 CAN frames whose data bytes are
// values of a VLSD group and 4 LIN frames, every record whole; behind the last one, in the data
// block, junk that reads as the record of a value whose length is 0xFFFFFFFF.
inline std::vector<uint8_t> ValueLengthPastTheDataLoggerFile() {
  std::vector<uint8_t> b = OneDataGroupLoggerFile(15, 4);
  // The VLSD group takes the record id behind the groups'.
  const std::vector<uint8_t> junk = {3, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33};
  const size_t dt = BlocksOfKind(b, "##DT").front();
  const size_t end = dt + size_t(test_support::GetLe(b, dt + 8, 8));
  b.resize(end);
  b.insert(b.end(), junk.begin(), junk.end());
  SetField(b, dt + 8, end + junk.size() - dt, 8);
  while (b.size() % 8 != 0) b.push_back(0);
  return MarkedAsBeingWritten(b, 0x21);
}

inline std::string Hex(size_t value) {
  return HexText(uint64_t(value));
}

inline std::vector<DamagedInput> DamagedInputs() {
  const std::vector<uint8_t> example = ExampleLoggerFile();
  std::vector<DamagedInput> out;
  const auto add = [&out](const std::string& name, std::vector<uint8_t> bytes, Damage damage,
                          const std::string& reason, bool marked = true) {
    if (marked) {
      out.push_back({name + "5", MarkedAsBeingWritten(bytes, 0x05), damage, reason});
    }
    out.push_back({name, std::move(bytes), damage, reason});
  };

  // Blocks short of links, their links still in place: one short, and none.
  const size_t dg = BlocksOfKind(example, "##DG").front();
  const size_t cg = size_t(test_support::GetLe(example, dg + 24 + 8, 8));
  const size_t id = ChannelNamed(example, "CAN_DataFrame.ID");
  const struct {
    const char* kind;
    size_t block;
    uint64_t links;
  } blocks[] = {{"CG", cg, 6}, {"CN", id, 8}, {"DG", dg, 4}};
  for (const auto& block : blocks) {
    for (const uint64_t held : {block.links - 1, uint64_t{0}}) {
      std::vector<uint8_t> bytes = example;
      SetField(bytes, block.block + 16, held, 8);
      // A data group of no links reads its fields from its links: its record id size (224) is
      // refused first.
      const bool fields = held == 0 && std::string(block.kind) == "DG";
      add(std::string(block.kind) + "links" + std::to_string(held), bytes, Damage::Structure,
          fields ? std::string()
                 : "the " + std::string(block.kind) + " block at " + Hex(block.block) + " holds " +
                       std::to_string(held) + " links where its kind has " +
                       std::to_string(block.links));
    }
  }

  // A channel past its record, by its byte offset and by its bit count; the offset field of a
  // VLSD channel.
  const std::string past =
      " of its record, past the 28 data bytes of the records of the CG "
      "block at " +
      Hex(cg);
  std::vector<uint8_t> offset = example;
  SetField(offset, FieldsOf(offset, id) + 4, 0xFFFFFFF0, 4);
  add("idoffset", offset, Damage::Structure,
      "the CN block at " + Hex(id) + " takes bits up to byte 4294967284" + past);
  std::vector<uint8_t> bits = example;
  SetField(bits, FieldsOf(bits, id) + 8, 0xFFFFFFFF, 4);
  add("idbits", bits, Damage::Structure,
      "the CN block at " + Hex(id) + " takes bits up to byte 536870921" + past);
  std::vector<uint8_t> vlsd = OneDataGroupLoggerFile();
  const size_t values = ChannelNamed(vlsd, "CAN_DataFrame.DataBytes");
  SetField(vlsd, FieldsOf(vlsd, values) + 4, 1000, 4);
  add("vlsdoffset", vlsd, Damage::Structure,
      "the CN block at " + Hex(values) + " takes bits up to byte 1008 of its record");

  // Records of no group: a record id size of 1 over the example's records, which have none
  // (15 records of 29 bytes fit in the data of 16 records of 28); an id no group has in a data
  // group of several. Marked, the count ends there.
  std::vector<uint8_t> ids = example;
  SetField(ids, FieldsOf(ids, dg), 1, 1);
  SetField(ids, FieldsOf(ids, cg) + 8, 15, 8);
  const size_t dt = size_t(test_support::GetLe(example, dg + 24 + 16, 8));
  // The first record's id is the first byte of its time, 0: the group's own; the second's is not.
  out.push_back({"recordids", ids, Damage::Records,
                 "The record at byte 29 of the records of the DG block at " + Hex(dg) + " (at " +
                     Hex(dt + 24 + 29) + " in the file) has the record ID " +
                     std::to_string(example.at(dt + 24 + 29)) +
                     ", which no channel group of it has"});
  out.push_back({"recordids1", MarkedAsBeingWritten(ids, 0x01), Damage::Converts, "", 1 + 4});
  std::vector<uint8_t> unknown = OneDataGroupLoggerFile();
  const size_t records = BlocksOfKind(unknown, "##DT").front() + 24;
  const size_t group = BlocksOfKind(unknown, "##DG").front();
  SetField(unknown, records, 9, 1);
  out.push_back({"unknownid", unknown, Damage::Records,
                 "The record at byte 0 of the records of the DG block at " + Hex(group) + " (at " +
                     Hex(records) + " in the file) has the record ID 9"});
  out.push_back({"unknownid1", MarkedAsBeingWritten(unknown, 0x21), Damage::Converts, "", 0});

  // Marked: records that cannot be framed fail the repair, never counted as none. The VLSD
  // group's record id that of the CAN frames; a CAN record of about 4 GiB.
  std::vector<uint8_t> shared = OneDataGroupLoggerFile();
  const std::vector<size_t> groups = BlocksOfKind(shared, "##CG");
  std::string sharing;
  for (const size_t block : groups) {
    if ((test_support::GetLe(shared, FieldsOf(shared, block) + 16, 2) & 1) != 0) {
      SetField(shared, FieldsOf(shared, block), 1, 8);
      sharing = "the CG blocks at " + Hex(groups[0]) + " and " + Hex(block) +
                " of the DG block at " + Hex(BlocksOfKind(shared, "##DG").front()) +
                " have the same record ID 1: their records cannot be told apart";
    }
  }
  out.push_back({"sharedid", MarkedAsBeingWritten(shared, 0x21), Damage::Repair, sharing});
  out.push_back({"sharedid0", shared, Damage::Structure, sharing});
  std::vector<uint8_t> huge = example;
  SetField(huge, FieldsOf(huge, cg) + 24, 0xFFFFFFF0, 4);
  out.push_back({"hugerecord", MarkedAsBeingWritten(huge, 0x05), Damage::Repair,
                 "a record of the CG block at " + Hex(cg) +
                     " takes 4294967280 bytes, more than the " + std::to_string(huge.size()) +
                     " bytes of the file"});
  out.push_back({"hugerecord0", huge, Damage::Structure,
                 "the DG block at " + Hex(dg) + " counts records of at least"});

  // Marked: a written length holds its records, whatever their bytes look like; one value's
  // length past the data ends the count as a record cut off does.
  // Where the length is the header's alone, such a header is record data too: the bytes behind
  // it are no records.
  std::vector<uint8_t> in_payload = HeaderInPayloadLoggerFile();
  out.push_back({"payloaddt", MarkedAsBeingWritten(in_payload, 0x25), Damage::Converts, "", 30});
  SetField(in_payload, BlocksOfKind(in_payload, "##DT").front() + 8, 24, 8);
  out.push_back(
      {"payloaddthead", MarkedAsBeingWritten(in_payload, 0x25), Damage::Converts, "", 30});
  out.push_back({"valuepastdata", ValueLengthPastTheDataLoggerFile(), Damage::Converts, "", 19});

  // A last DL block to update where no data group holds a list: nothing to do.
  out.push_back({"nolist", MarkedAsBeingWritten(example, 0x10), Damage::Converts, "", 20});
  return out;
}

}  // namespace tavrion_test
