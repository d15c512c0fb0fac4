#pragma once

// Logger files with one field changed, each a kind of damage that the writer's start refuses in a
// standing file and that the reader and the converter must refuse the same way: a block with
// other links than its kind has, a channel outside its record, records that cannot be framed,
// values that cannot be read; and marked files whose repair fails on such records, or has nothing
// to do, or keeps records that look like damage. The example logger file (16 CAN frames in its
// first data group, 4 LIN frames in its second) is the base of most.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "dzcanframes.h"
#include "loggerfile_builder.h"
#include "markedlinks.h"
#include "mdf4blockbytes.h"

namespace tavrion_test {

// How a damaged input ends.
enum class Damage {
  Structure,  // the read of its structure fails with the reason
  Repair,     // marked: its repair fails with the reason (RepairFailure)
  Records,    // its records fail the read of a data group with the reason
  Group,      // one channel's values: the read of its group fails with the reason, the other
              // groups read (frames), and the converter converts them
  Counts,     // finished, one data group's records cannot be framed up to its groups' counts:
              // the reads of those groups fail with the reason, the other data groups read
              // (frames), and the converter converts them; a writer's start refuses the file
  Converts,   // nothing is wrong with it: it reads and converts whole
};

struct DamagedInput {
  std::string name;            // of the case, fit for a file name
  std::vector<uint8_t> bytes;  // the file
  Damage damage = Damage::Structure;
  std::string reason;   // a part of why readers refuse it
  uint64_t frames = 0;  // Converts: the bus frames it holds; Group, Counts: those of the others
  bool unreadable = false;  // Structure: refused before the check, as a writer's start reads it
  uint64_t lost = 0;        // Group, Counts: the records of the groups whose read fails
};

inline std::vector<uint8_t> ExampleLoggerFile() {
  // One literal: g++ 12 takes a string built of two, inlined at -O1, for a write past its bounds
  // where the source folder's name is short.
  std::ifstream in(TAVRION_SOURCE_DIR "/examples/input/00000001.MF4", std::ios::binary);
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

// Where KindsLoggerFile put the blocks the example lacks.
struct KindsLayout {
  size_t at = 0, ev = 0, ch = 0, sr = 0, cc = 0, ca = 0, below = 0, dl = 0, hl = 0;
};

inline std::vector<uint8_t> Doubles(std::initializer_list<double> values) {
  std::vector<uint8_t> out;
  for (const double value : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    test_support::PutLe(out, bits, 8);
  }
  return out;
}

// The example logger file with a block of each kind it lacks, linked where nothing converted
// changes: an attachment, an event and a channel hierarchy of the header, a sample reduction of
// the CAN group, a conversion of factor 1 for its time, a channel array of one value (with a
// channel below it) for its direction, and its records behind a header list over a data list.
inline std::vector<uint8_t> KindsLoggerFile(KindsLayout* layout = nullptr) {
  using test_support::AppendBlock;
  using test_support::SetLink;
  std::vector<uint8_t> b = ExampleLoggerFile();
  KindsLayout at;
  const auto blank = [](size_t bytes) { return std::vector<uint8_t>(bytes, 0); };
  at.at = size_t(AppendBlock(b, "##AT", {0, 0, 0, 0}, blank(40)));
  std::vector<uint8_t> event = blank(24);
  const std::vector<uint8_t> one = Doubles({1.0});
  event.insert(event.end(), one.begin(), one.end());
  at.ev = size_t(AppendBlock(b, "##EV", {0, 0, 0, 0, 0}, event));
  at.ch = size_t(AppendBlock(b, "##CH", {0, 0, 0, 0}, blank(8)));
  std::vector<uint8_t> reduction = blank(8);
  const std::vector<uint8_t> interval = Doubles({0.1});
  reduction.insert(reduction.end(), interval.begin(), interval.end());
  reduction.insert(reduction.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  at.sr = size_t(AppendBlock(b, "##SR", {0, 0}, reduction));
  std::vector<uint8_t> linear = {1, 0, 0, 0, 0, 0, 2, 0};
  const std::vector<uint8_t> factors = Doubles({0.0, 0.0, 0.0, 1.0});
  linear.insert(linear.end(), factors.begin(), factors.end());
  at.cc = size_t(AppendBlock(b, "##CC", {0, 0, 0, 0}, linear));
  // The channel below the array: the direction's block as the last of no chain.
  const size_t dir = ChannelNamed(b, "CAN_DataFrame.Dir");
  const std::vector<uint8_t> copy(b.begin() + std::ptrdiff_t(dir),
                                  b.begin() + std::ptrdiff_t(dir + 160));
  while (b.size() % 8 != 0) b.push_back(0);
  at.below = b.size();
  b.insert(b.end(), copy.begin(), copy.end());
  SetLink(b, int64_t(at.below), 0, 0);
  std::vector<uint8_t> array = blank(16);
  test_support::PutLe(array, 1, 8);
  array[2] = 1;  // one dimension, of size 1
  at.ca = size_t(AppendBlock(b, "##CA", {int64_t(at.below)}, array));
  const size_t dt = BlocksOfKind(b, "##DT").front();
  at.dl = size_t(AppendBlock(b, "##DL", {0, int64_t(dt)}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0}));
  at.hl = size_t(AppendBlock(b, "##HL", {int64_t(at.dl)}, blank(8)));
  SetLink(b, 64, 2, int64_t(at.ch));
  SetLink(b, 64, 3, int64_t(at.at));
  SetLink(b, 64, 4, int64_t(at.ev));
  const size_t dg = BlocksOfKind(b, "##DG").front();
  SetLink(b, int64_t(size_t(test_support::GetLe(b, dg + 24 + 8, 8))), 4, int64_t(at.sr));
  SetLink(b, int64_t(ChannelNamed(b, "Timestamp")), 4, int64_t(at.cc));
  SetLink(b, int64_t(dir), 1, int64_t(at.ca));
  SetLink(b, int64_t(dg), 2, int64_t(at.hl));
  if (layout != nullptr) *layout = at;
  return b;
}

// The example logger file with the data bytes of its CAN frames as values of signal data: each
// record's 8-byte field holds the offset of its entry (a length of 8 and the frame's bytes) in
// an SD block at the end. It converts as the example does.
struct SignalDataLayout {
  size_t channel = 0, sd = 0, records = 0, field = 0;  // field: its byte offset in a record
};

inline std::vector<uint8_t> SignalDataLoggerFile(SignalDataLayout* layout = nullptr) {
  std::vector<uint8_t> b = ExampleLoggerFile();
  SignalDataLayout at;
  at.channel = ChannelNamed(b, "CAN_DataFrame.DataBytes");
  at.field = size_t(test_support::GetLe(b, FieldsOf(b, at.channel) + 4, 4));
  at.records = BlocksOfKind(b, "##DT").front() + 24;
  SetField(b, FieldsOf(b, at.channel), 1, 1);  // VLSD
  std::vector<uint8_t> entries;
  for (size_t record = 0; record < 16; ++record) {
    const size_t field = at.records + 28 * record + at.field;
    test_support::PutLe(entries, 8, 4);
    entries.insert(entries.end(), b.begin() + std::ptrdiff_t(field),
                   b.begin() + std::ptrdiff_t(field + 8));
    SetField(b, field, 12 * record, 8);
  }
  at.sd = size_t(test_support::AppendBlock(b, "##SD", {}, entries));
  test_support::SetLink(b, int64_t(at.channel), 5, int64_t(at.sd));
  if (layout != nullptr) *layout = at;
  return b;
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
  // One channel's values damaged: of the example's CAN frames (its LIN frames read), or of
  // OneDataGroupLoggerFile's (its 3 LIN frames read), marked or not.
  const auto groupFails = [&out, &add](const std::string& name, std::vector<uint8_t> bytes,
                                  const std::string& reason, bool marked = true,
                                  uint64_t frames = 4, uint64_t lost = 16) {
    const size_t before = out.size();
    add(name, std::move(bytes), Damage::Group, reason, marked);
    for (size_t index = before; index < out.size(); ++index) {
      out[index].frames = frames;
      out[index].lost = lost;
    }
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


  // Every kind short of a link, and with one more than its length holds; the kinds the example
  // lacks linked into it first (which converts as it does).
  KindsLayout kinds;
  const std::vector<uint8_t> all = KindsLoggerFile(&kinds);
  out.push_back({"kinds", all, Damage::Converts, "", 20});
  const size_t si = BlocksOfKind(example, "##SI").front();
  const size_t fh = BlocksOfKind(example, "##FH").front();
  const struct {
    const char* name;
    size_t block;
    uint64_t links;
    uint64_t held;
    std::string reason;  // after the block's place; empty: a link short, as the kind has them
  } shapes[] = {
      {"CC", kinds.cc, 4, 3, ""},
      {"CA", kinds.ca, 1, 0, ""},
      {"CN", kinds.below, 8, 7, ""},
      {"HL", kinds.hl, 1, 0, ""},
      // The count of a list one link short is read from the high half of its last link, 0:
      // a list of no blocks, its data group's records gone, and its group's read with them.
      {"DL", kinds.dl, 2, 1,
       "@the DG block at " + Hex(dg) + " counts records of at least 448 bytes (the CG block at " +
           Hex(cg) + ": 16 records of 28 bytes), its data hold 0"},
      {"SI", si, 3, 2, ""},
      {"EV", kinds.ev, 5, 4, ""},
      {"CH", kinds.ch, 4, 3, ""},
      {"SR", kinds.sr, 2, 1, ""},
      {"AT", kinds.at, 4, 3, ""},
      {"FH", fh, 2, 1, ""},
      {"CG", cg, 6, 7, " of length 104 holds 7 links, which leave 24 bytes for its fields where it has 32"},
      {"SI", si, 3, 4, " of length 56 holds 4 links, which leave 0 bytes for its fields where it has 8"},
  };
  for (const auto& shape : shapes) {
    std::vector<uint8_t> bytes = all;
    SetField(bytes, shape.block + 16, shape.held, 8);
    const std::string place = "the " + std::string(shape.name) + " block at " + Hex(shape.block);
    std::string reason = place + shape.reason;
    if (shape.reason.empty()) {
      reason += " holds " + std::to_string(shape.held) + " links where its kind has " +
                std::to_string(shape.links);
    } else if (shape.reason[0] == '@') {
      reason = shape.reason.substr(1);
      out.push_back({std::string(shape.name) + "links" + std::to_string(shape.held), bytes,
                     Damage::Counts, reason, 4, false, 16});
      continue;
    }
    add(std::string(shape.name) + "links" + std::to_string(shape.held), bytes, Damage::Structure,
        reason, false);
  }

  // Fields that do not fit their block, named with its place.
  std::vector<uint8_t> dimensions = all;
  SetField(dimensions, FieldsOf(dimensions, kinds.ca) + 2, 1000, 2);
  out.push_back({"cadims", dimensions, Damage::Structure,
                 "Channel array dimensions exceed the block: the CA block at " + Hex(kinds.ca) +
                     " of length 56 has 1000 dimensions, room for 1"});
  out.back().unreadable = true;
  std::vector<uint8_t> offsets = all;
  SetField(offsets, kinds.dl + 8, 48, 8);
  out.push_back({"dllength", offsets, Damage::Structure,
                 "Invalid block length of DL block: the DL block at " + Hex(kinds.dl) +
                     " of length 48 has no room for the fields of its 1 data block"});
  out.back().unreadable = true;
  std::vector<uint8_t> axis = all;
  SetField(axis, FieldsOf(axis, kinds.ca) + 4, 0x20, 4);  // fixed axis values, none in the block
  out.push_back({"caaxis", axis, Damage::Structure,
                 "Channel array axis values exceed the block: the CA block at " + Hex(kinds.ca) +
                     " of length 56 has 1 axis values, room for 0"});
  out.back().unreadable = true;
  // Fields read past the end of the file: a conversion that counts 65535 values, and an event,
  // the last block, one link more than it holds.
  std::vector<uint8_t> counted = all;
  SetField(counted, FieldsOf(counted, kinds.cc) + 6, 0xFFFF, 2);
  out.push_back({"ccvalues", counted, Damage::Structure,
                 "The CC block at " + Hex(kinds.cc) + ": Invalid number of bytes read"});
  out.back().unreadable = true;
  std::vector<uint8_t> last = example;
  std::vector<uint8_t> event(24, 0);
  const std::vector<uint8_t> sync = Doubles({1.0});
  event.insert(event.end(), sync.begin(), sync.end());
  const auto ev = size_t(test_support::AppendBlock(last, "##EV", {0, 0, 0, 0, 0}, event));
  test_support::SetLink(last, 64, 4, int64_t(ev));
  SetField(last, ev + 16, 6, 8);
  out.push_back({"evlinks", last, Damage::Structure,
                 "The EV block at " + Hex(ev) + ": Invalid number of bytes read"});
  out.back().unreadable = true;

  // The elements of an array channel past its record: 1000 values of the direction's byte. A
  // virtual data channel placed past the record takes nothing from it: it reads.
  const size_t dir = ChannelNamed(all, "CAN_DataFrame.Dir");
  std::vector<uint8_t> elements = all;
  SetField(elements, FieldsOf(elements, kinds.ca) + 16, 1000, 8);
  groupFails("arraypast", elements,
        "the CN block at " + Hex(dir) + " takes bits up to byte " +
            std::to_string(test_support::GetLe(all, FieldsOf(all, dir) + 4, 4) + 1000) +
            " of its record, past the 28 data bytes of the records of the CG block at " + Hex(cg),
        false);
  std::vector<uint8_t> virtualData = example;
  const std::vector<uint8_t> dirBlock(example.begin() + std::ptrdiff_t(dir),
                                      example.begin() + std::ptrdiff_t(dir + 160));
  while (virtualData.size() % 8 != 0) virtualData.push_back(0);
  const size_t added = virtualData.size();
  virtualData.insert(virtualData.end(), dirBlock.begin(), dirBlock.end());
  for (const size_t link : {0, 2}) test_support::SetLink(virtualData, int64_t(added), link, 0);
  SetField(virtualData, FieldsOf(virtualData, added), 6, 1);         // virtual data
  SetField(virtualData, FieldsOf(virtualData, added) + 4, 1000, 4);  // byte offset
  test_support::SetLink(virtualData, int64_t(ChannelNamed(example, "CAN_DataFrame")), 0,
                        int64_t(added));
  out.push_back({"virtualpast", virtualData, Damage::Converts, "", 20});

  // A channel past its record, by its byte offset and by the bit count of its bytes; the offset
  // field of a VLSD channel.
  const std::string past =
      " of its record, past the 28 data bytes of the records of the CG "
      "block at " +
      Hex(cg);
  std::vector<uint8_t> offset = example;
  SetField(offset, FieldsOf(offset, id) + 4, 0xFFFFFFF0, 4);
  groupFails("idoffset", offset, "the CN block at " + Hex(id) + " takes bits up to byte 4294967284" + past);
  std::vector<uint8_t> bits = example;
  const size_t payload = ChannelNamed(example, "CAN_DataFrame.DataBytes");
  SetField(bits, FieldsOf(bits, payload) + 8, 0xFFFFFFF8, 4);
  groupFails("payloadbits", bits,
        "the CN block at " + Hex(payload) + " takes bits up to byte 536870931" + past);
  std::vector<uint8_t> vlsd = OneDataGroupLoggerFile();
  const size_t values = ChannelNamed(vlsd, "CAN_DataFrame.DataBytes");
  SetField(vlsd, FieldsOf(vlsd, values) + 4, 1000, 4);
  groupFails("vlsdoffset", vlsd, "the CN block at " + Hex(values) + " takes bits up to byte 1008 of its record",
        true, 3, 6);

  // A link to no block, or to the block that holds it, names that block and the link: a
  // channel's name at 0x1, a channel group whose first channel is itself.
  std::vector<uint8_t> one = example;
  test_support::SetLink(one, int64_t(id), 2, 1);
  out.push_back({"namelink1", one, Damage::Structure,
                 "The CN block at " + Hex(id) +
                     " (link 2): The block at 0x1 is linked as TX but is no block"});
  out.back().unreadable = true;
  std::vector<uint8_t> self = example;
  test_support::SetLink(self, int64_t(cg), 1, int64_t(cg));
  out.push_back({"cglinkself", self, Damage::Structure,
                 "The CG block at " + Hex(cg) + " (link 1): The block at " + Hex(cg) +
                     " is linked as CN but is CG"});
  out.back().unreadable = true;

  // Records of no group: a record id size of 1 over the example's records, which have none
  // (15 records of 29 bytes fit in the data of 16 records of 28); an id no group has in a data
  // group of several. Marked, those records lie inside the length their writer wrote: the count
  // is made up to them, and the read fails there as in the finished file.
  std::vector<uint8_t> ids = example;
  SetField(ids, FieldsOf(ids, dg), 1, 1);
  SetField(ids, FieldsOf(ids, cg) + 8, 15, 8);
  const size_t dt = size_t(test_support::GetLe(example, dg + 24 + 16, 8));
  // The first record's id is the first byte of its time, 0: the group's own; the second's is not.
  const std::string idsReason = "The record at byte 29 of the records of the DG block at " +
                                Hex(dg) + " (at " + Hex(dt + 24 + 29) +
                                " in the file) has the record ID " +
                                std::to_string(example.at(dt + 24 + 29)) +
                                ", which no channel group of it has";
  out.push_back({"recordids", ids, Damage::Records, idsReason});
  out.push_back({"recordids1", MarkedAsBeingWritten(ids, 0x01), Damage::Records, idsReason});
  std::vector<uint8_t> unknown = OneDataGroupLoggerFile();
  const size_t records = BlocksOfKind(unknown, "##DT").front() + 24;
  const size_t group = BlocksOfKind(unknown, "##DG").front();
  SetField(unknown, records, 9, 1);
  const std::string unknownReason = "The record at byte 0 of the records of the DG block at " +
                                    Hex(group) + " (at " + Hex(records) +
                                    " in the file) has the record ID 9";
  add("unknownid", unknown, Damage::Records, unknownReason);
  out.push_back({"unknownid1", MarkedAsBeingWritten(unknown, 0x21), Damage::Records, unknownReason});
  // Inside the written length, an id of no group that begins bytes of one value up to it is
  // space its writer set aside: the records end there, as behind the length.
  std::vector<uint8_t> reserved = OneDataGroupLoggerFile();
  const size_t reservedDt = BlocksOfKind(reserved, "##DT").front();
  const size_t reservedEnd = reservedDt + size_t(test_support::GetLe(reserved, reservedDt + 8, 8));
  reserved.insert(reserved.begin() + std::ptrdiff_t(reservedEnd), 40, 0);
  SetField(reserved, reservedDt + 8, reservedEnd + 40 - reservedDt, 8);
  out.push_back({"reservedzeros5", MarkedAsBeingWritten(reserved, 0x05), Damage::Converts, "", 9});
  // A written length one byte short of the last record, whose last byte lies behind it (the
  // LIN frames' DT of the example, a 0): the length cuts a record, so it is no end of the
  // records, and the last record counts.
  const size_t linDt =
      size_t(test_support::GetLe(example, BlocksOfKind(example, "##DG")[1] + 24 + 16, 8));
  std::vector<uint8_t> linCut = example;
  SetField(linCut, linDt + 8, test_support::GetLe(example, linDt + 8, 8) - 1, 8);
  out.push_back({"lincutbyone5", MarkedAsBeingWritten(linCut, 0x05), Damage::Converts, "", 20});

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
  out.push_back({"sharedid0", shared, Damage::Counts, sharing, 0, false, 6 + 3});
  std::vector<uint8_t> huge = example;
  SetField(huge, FieldsOf(huge, cg) + 24, 0xFFFFFFF0, 4);
  out.push_back({"hugerecord", MarkedAsBeingWritten(huge, 0x05), Damage::Repair,
                 "a record of the CG block at " + Hex(cg) +
                     " takes 4294967280 bytes, more than the " + std::to_string(huge.size()) +
                     " bytes of the file"});
  out.push_back({"hugerecord0", huge, Damage::Counts,
                 "the DG block at " + Hex(dg) + " counts records of at least", 4, false, 16});
  // Finished, records that need more bytes than the 448 of the CAN frames' data: a record size,
  // a record-id size or a count too large, and nothing tells which. The LIN frames read. Marked
  // as being written with flags that leave the counts as they stand (0x04), the file is refused
  // whole for them, as a writer's start refuses it.
  const auto counting = [&](uint64_t bytes, const std::string& records) {
    return "the DG block at " + Hex(dg) + " counts records of at least " + std::to_string(bytes) +
           " bytes (the CG block at " + Hex(cg) + ": " + records + "), its data hold 448";
  };
  const struct {
    const char* name;
    size_t field;
    int bytes;
    uint64_t value;
    std::string reason;
    uint64_t lost = 16;  // as the group counts them
    uint8_t marked = 0;  // the flags of a file marked as being written
  } counts[] = {
      {"recordsize29", FieldsOf(example, cg) + 24, 4, 29, counting(464, "16 records of 29 bytes")},
      {"count17", FieldsOf(example, cg) + 8, 8, 17, counting(476, "17 records of 28 bytes"), 17},
      {"count20marked4", FieldsOf(example, cg) + 8, 8, 20, counting(560, "20 records of 28 bytes"),
       20, 0x04},
      {"counthuge", FieldsOf(example, cg) + 8, 8, uint64_t{1} << 58,
       counting(uint64_t{28} << 58, "288230376151711744 records of 28 bytes"), uint64_t{1} << 58},
      {"idsize1", FieldsOf(example, dg), 1, 1, counting(464, "16 records of 1 + 28 bytes")},
      {"idsize8", FieldsOf(example, dg), 1, 8, counting(576, "16 records of 8 + 28 bytes")},
  };
  for (const auto& count : counts) {
    std::vector<uint8_t> bytes = example;
    SetField(bytes, count.field, count.value, count.bytes);
    if (count.marked != 0) {
      out.push_back({count.name, MarkedAsBeingWritten(std::move(bytes), count.marked),
                     Damage::Structure, count.reason});
      continue;
    }
    out.push_back({count.name, std::move(bytes), Damage::Counts, count.reason, 4, false, count.lost});
  }
  // Marked, data that overlap another block are counted by no repair, and no data group's read
  // is whole: the file history's length runs over the CAN frames' DT.
  std::vector<uint8_t> over = example;
  SetField(over, fh + 8, dt + 8 - fh, 8);
  out.push_back({"fhoverdata", MarkedAsBeingWritten(over, 0x05), Damage::Repair,
                 "The data overlap other blocks: nothing is repaired: the FH block at " + Hex(fh) +
                     " (up to " + Hex(dt + 8) + ") overlaps the DT block at " + Hex(dt)});
  // Finished, a DT of a list that claims bytes past the end of the file: neither its records
  // nor those behind it are read from the blocks behind it.
  std::vector<uint8_t> listed = all;
  SetField(listed, dt + 8, uint64_t{1} << 62, 8);
  out.push_back({"listeddtpast", listed, Damage::Records,
                 "the DT block at " + Hex(dt) + " claims bytes up to " +
                     Hex(dt + (size_t{1} << 62)) + ", past the end of the file at " +
                     Hex(listed.size())});

  // Marked: a written length holds its records, whatever their bytes look like; one value's
  // length past the data ends the count as a record cut off does.
  // Where the length is the header's alone, such a header is record data too: the bytes behind
  // it are no records.
  std::vector<uint8_t> in_payload = HeaderInPayloadLoggerFile();
  out.push_back({"payloaddt", MarkedAsBeingWritten(in_payload, 0x25), Damage::Converts, "", 30});
  SetField(in_payload, BlocksOfKind(in_payload, "##DT").front() + 8, 24, 8);
  out.push_back(
      {"payloaddthead", MarkedAsBeingWritten(in_payload, 0x25), Damage::Converts, "", 30});
  // A length not kept up to date: it ends in front of the last value, whose payload begins with
  // a text's header. That header is a value's bytes, and the length is stale: every frame is
  // read.
  std::vector<uint8_t> stale = HeaderInPayloadLoggerFile();
  const size_t staleDt = BlocksOfKind(stale, "##DT").front();
  const size_t staleEnd = staleDt + size_t(test_support::GetLe(stale, staleDt + 8, 8));
  constexpr size_t kLastValueRecord = 2 + 4 + 64;  // record id, length, payload
  stale.at(staleEnd - 64 + 2) = 'T';
  stale.at(staleEnd - 64 + 3) = 'X';
  SetField(stale, staleDt + 8, staleEnd - kLastValueRecord - staleDt, 8);
  out.push_back({"payloadtxstale", MarkedAsBeingWritten(stale, 0x25), Damage::Converts, "", 30});
  out.push_back({"valuepastdata", ValueLengthPastTheDataLoggerFile(), Damage::Converts, "", 19});

  // A group of fixed records flagged as one of values of variable length (VLSD): it holds
  // channels, and no channel's data link names it. The CAN group; the LIN group, flags 7 and
  // 0xFFFF, whose repair, marked, would count none of its records. A VLSD group that holds no
  // channels, of the CAN frames' data bytes, whose channel's data link is gone.
  const std::string flaggedVlsd = ", flagged as a group of values of variable length (VLSD), ";
  const size_t lin = size_t(test_support::GetLe(example, BlocksOfKind(example, "##DG")[1] + 32, 8));
  const struct {
    const char* name;
    size_t group;
    uint16_t flags;
  } vlsdFlags[] = {{"vlsdflag", cg, 7}, {"linvlsd7", lin, 7}, {"linvlsdffff", lin, 0xFFFF}};
  for (const auto& flagged : vlsdFlags) {
    std::vector<uint8_t> bytes = example;
    SetField(bytes, FieldsOf(bytes, flagged.group) + 16, flagged.flags, 2);
    add(flagged.name, bytes, Damage::Structure,
        "the CG block at " + Hex(flagged.group) + flaggedVlsd + "holds 2 channels");
  }
  std::vector<uint8_t> orphan = OneDataGroupLoggerFile();
  test_support::SetLink(orphan, int64_t(ChannelNamed(orphan, "CAN_DataFrame.DataBytes")), 5, 0);
  std::string orphanGroup;
  for (const size_t block : BlocksOfKind(orphan, "##CG")) {
    if ((test_support::GetLe(orphan, FieldsOf(orphan, block) + 16, 2) & 1) != 0) {
      orphanGroup = "the CG block at " + Hex(block);
    }
  }
  add("vlsdorphan", orphan, Damage::Structure,
      orphanGroup + flaggedVlsd + "is named by the data link of no channel of its data group");

  // Fields that say how a value is read, saying no way it can be: the time of the CAN frames, a
  // float, of no bits, of 65, past its first byte, inside it; their identifier, an integer, of 65
  // bits, their ESI flag of none; their data bytes, a byte array, inside their first byte, of no
  // bits, of 60, and as a text or a MIME value (data types 7 and 11). Its conversion
  // (KindsLoggerFile's, linear) of a type no version defines, and rational with the values of a
  // linear one.
  const size_t time = ChannelNamed(example, "Timestamp");
  const size_t esi = ChannelNamed(example, "CAN_DataFrame.ESI");
  const std::string timeAt = "the CN block at " + Hex(time);
  const std::string idAt = "the CN block at " + Hex(id);
  const std::string payloadAt = "the CN block at " + Hex(payload);
  const std::string unread = ": its values cannot be read";
  const std::string firstBit = ", where its value begins at the first bit of its first byte" + unread;
  const std::string wholeBytes = ", where its value takes whole bytes, 1 or more" + unread;
  const struct {
    const char* name;
    size_t channel;
    size_t field;  // behind the links
    int bytes;
    uint64_t value;
    std::string reason;
    int type = -1;  // the data type it is given first, if any
  } valueFields[] = {
      {"timebits0", time, 8, 4, 0,
       timeAt + ", a float, has a bit count of 0, where a float takes 16, 32 or 64 bits" + unread},
      {"timebits65", time, 8, 4, 65, timeAt + ", a float, has a bit count of 65"},
      {"timebitoffset8", time, 3, 1, 8,
       timeAt + " has the bit offset 8, where a value begins at bit 0 to 7 of its first byte"},
      {"timebitoffset1", time, 3, 1, 1, timeAt + ", a float, has the bit offset 1" + firstBit},
      {"idbits65", id, 8, 4, 65,
       idAt + ", an integer, has a bit count of 65, where an integer takes 1 to 64 bits" + unread},
      {"esibits0", esi, 8, 4, 0,
       "the CN block at " + Hex(esi) + ", an integer, has a bit count of 0, where an integer "
       "takes 1 to 64 bits" + unread},
      {"payloadbitoffset1", payload, 3, 1, 1,
       payloadAt + ", a byte array, has the bit offset 1" + firstBit},
      {"payloadbits0", payload, 8, 4, 0, payloadAt + ", a byte array, has a bit count of 0" + wholeBytes},
      {"payloadbits60", payload, 8, 4, 60,
       payloadAt + ", a byte array, has a bit count of 60" + wholeBytes},
      {"textbitoffset3", payload, 3, 1, 3, payloadAt + ", a text, has the bit offset 3" + firstBit, 7},
      {"mimebits12", payload, 8, 4, 12, payloadAt + ", a MIME value, has a bit count of 12" + wholeBytes,
       11},
  };
  for (const auto& field : valueFields) {
    std::vector<uint8_t> bytes = example;
    if (field.type >= 0) SetField(bytes, FieldsOf(bytes, field.channel) + 2, uint64_t(field.type), 1);
    SetField(bytes, FieldsOf(bytes, field.channel) + field.field, field.value, field.bytes);
    groupFails(field.name, bytes, field.reason);
  }
  const std::string ccAt = "the CC block at " + Hex(kinds.cc);
  const struct {
    const char* name;
    uint8_t type;
    std::string reason;
  } conversions[] = {
      {"cctype255", 255,
       ccAt + " has the conversion type 255, which MDF 4.11 does not define: the values it "
              "converts cannot be read"},
      {"ccrational2", 2,
       ccAt + ", a conversion of type 2 (rational), holds 2 values and 0 references, where its "
              "type takes 6 values"},
  };
  for (const auto& conversion : conversions) {
    std::vector<uint8_t> bytes = all;
    SetField(bytes, FieldsOf(bytes, kinds.cc), conversion.type, 1);
    groupFails(conversion.name, bytes, conversion.reason, false);
  }

  // The offset of a VLSD value in 12 bits, no whole bytes; a channel array of no dimension, and
  // one whose dimension holds no element (KindsLoggerFile's, of the direction).
  std::vector<uint8_t> vlsdBits = OneDataGroupLoggerFile();
  SetField(vlsdBits, FieldsOf(vlsdBits, values) + 8, 12, 4);
  groupFails("vlsdbits12", vlsdBits,
        "the CN block at " + Hex(values) + ", a VLSD channel, has a bit count of 12, where the "
        "offset of its value in its signal data takes 1 to 8 whole bytes" + unread,
        true, 3, 6);
  const std::string arrayAt = "the CA block at " + Hex(kinds.ca) + " of the CN block at " + Hex(dir);
  std::vector<uint8_t> noDimension = all;
  SetField(noDimension, FieldsOf(noDimension, kinds.ca) + 2, 0, 2);
  groupFails("cadims0", noDimension,
        arrayAt + " has no dimension: the values of its channel cannot be counted", false);
  std::vector<uint8_t> noElement = all;
  SetField(noElement, FieldsOf(noElement, kinds.ca) + 16, 0, 8);
  groupFails("cashape0", noElement,
        arrayAt + " has no element in its dimension 1: the values of its channel cannot be counted",
        false);

  // Records transposed by columns of no record length: never taken in the order they lie in.
  std::vector<uint8_t> columns = PaddedCanFrameFile(5, 0, RecordBlock::Transposed);
  const size_t dz = BlocksOfKind(columns, "##DZ").front();
  SetField(columns, FieldsOf(columns, dz) + 4, 0, 4);
  out.push_back({"transposed0", columns, Damage::Records,
                 "Transposed DZ block without record length: the DZ block at " + Hex(dz) +
                     " holds data transposed by records of 0 bytes, which cannot be put back in "
                     "order"});

  // A data type no version defines, of the CAN ids: never read as 0.
  std::vector<uint8_t> type = example;
  SetField(type, FieldsOf(type, id) + 2, 99, 1);
  groupFails("datatype99", type,
        "the CN block at " + Hex(id) +
            " has the data type 99, which MDF 4.11 does not define: its values cannot be read",
        false);

  // Values of signal data that it does not hold, their records marking them present: the offset
  // of the fourth past the SD block, the length of the first's entry past it, the last cut by
  // the end of the file. Marked as being written, the value that the end cuts is one the logger
  // did not finish, read as absent.
  SignalDataLayout sd;
  const std::vector<uint8_t> signal = SignalDataLoggerFile(&sd);
  const std::string value = "the CN block at " + Hex(sd.channel) + " takes the value of its sample ";
  const std::string ofSd = " of the signal data of the SD block at " + Hex(sd.sd);
  out.push_back({"signaldata", signal, Damage::Converts, "", 20});
  std::vector<uint8_t> far = signal;
  SetField(far, sd.records + 3 * 28 + sd.field, 1000, 8);
  out.push_back({"sdoffset", far, Damage::Records,
                 value + "3 from offset 1000" + ofSd +
                     ", past their 192 bytes: the value cannot be read"});
  std::vector<uint8_t> longer = signal;
  SetField(longer, sd.sd + 24, 0xFFFFFFFF, 4);
  out.push_back({"sdlength", longer, Damage::Records,
                 value + "0 from offset 0" + ofSd +
                     ", where an entry of 4294967295 bytes begins, past their 192 bytes"});
  std::vector<uint8_t> cut(signal.begin(), signal.end() - 6);
  out.push_back({"sdcut", cut, Damage::Records,
                 value + "15 from offset 180" + ofSd +
                     ", where an entry of 8 bytes begins, past their 186 bytes"});
  out.push_back({"sdcut1", MarkedAsBeingWritten(cut, 0x01), Damage::Converts, "", 20});

  // A last DL block to update where no data group holds a list: nothing to do. Where one does,
  // the library does not update it, and that group's records are not read whole.
  out.push_back({"nolist", MarkedAsBeingWritten(example, 0x10), Damage::Converts, "", 20});
  out.push_back({"listlast", MarkedAsBeingWritten(all, 0x10), Damage::Repair,
                 "Finalizing DL block is not supported"});
  return out;
}

}  // namespace tavrion_test
