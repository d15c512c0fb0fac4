// The output writer: records per kind, and the MDF 4.11 file it writes, walked block by block.
#include "mdfoutput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "filesystem.h"
#include "fillingfs.h"
#include "mdf4blockbytes.h"
#include "stream.h"

namespace {

using test_support::GetLe;

// --- A walk over the MDF 4 blocks of the output ------------------------------------------

struct Block {
  // Four-character block id, such as "##HD", taken from the first bytes of the MDF 4 block header.
  std::string id;
  // Every link of the block in file order; a zero link means none, and the walkers below stop a
  // list there.
  std::vector<int64_t> links;
  size_t data = 0;  // offset of the data section
  // Whole block length from the header, with the 24 header bytes and the 8 bytes per link
  // included.
  uint64_t length = 0;
};

// Reads the block header at position: length at +8, link count at +16, then that many 8-byte
// little-endian links from +24. The data section starts right after the links, e.g. a block at 64
// with 6 links has its data at 64 + 24 + 48 = 136.
Block readBlock(const std::vector<uint8_t>& file, int64_t position) {
  Block block;
  const auto at = static_cast<size_t>(position);
  block.id.assign(reinterpret_cast<const char*>(file.data()) + at, 4);
  block.length = GetLe(file, at + 8, 8);
  const uint64_t links = GetLe(file, at + 16, 8);
  for (uint64_t i = 0; i < links; ++i) {
    block.links.push_back(static_cast<int64_t>(GetLe(file, at + 24 + 8 * i, 8)));
  }
  block.data = at + 24 + 8 * links;
  return block;
}

// Text of a TX or MD block, or empty for a zero link. Such blocks carry no links, so the length
// minus the 24-byte header is the text area, and strnlen stops at the zero that ends the text
// inside it.
std::string blockText(const std::vector<uint8_t>& file, int64_t position) {
  if (position == 0) {
    return {};
  }
  const Block block = readBlock(file, position);
  const auto* start = reinterpret_cast<const char*>(file.data()) + block.data;
  return std::string(start, strnlen(start, block.length - 24));
}

// One CN block as read back: the bytes of its data section and the links the checks use.
struct Channel {
  std::string name;
  // cn_type, cn_sync_type and cn_data_type, the first three bytes of the CN data section.
  uint8_t type, sync, dataType;
  // Byte offset of the value in the record, its width in bits, and the CN flags.
  uint32_t byteOffset, bitCount, flags;
  bool composition;  // a member of the group's composition channel
  // Links to the CC conversion, to the signal data (an SD block for a DataBytes channel that has
  // one) and to the unit.
  int64_t conversion, unit, data;
};

// One data group with its single channel group, its source, its channels in walk order and its raw
// blocks.
struct Group {
  // Record id size from the DG; the writer's groups have 0, so records carry no id prefix and
  // field() can index them by dataBytes alone.
  uint8_t recordIdSize;
  // Record id and cycle count of the CG; the cycle count is the number of records in the DT block.
  uint64_t recordId, cycles;
  // CG flags and path separator; with '.' the member names read Group.Member.
  uint16_t flags, separator;
  // Record size in bytes without the id, and the size of the invalidation bytes.
  uint32_t dataBytes, invalidBytes;
  std::string name;
  // SI source type and bus type; expectLayout pairs bus type 2 with the CAN source comment and 3
  // with the LIN one.
  uint8_t sourceType, busType;
  std::string sourceComment;
  std::vector<Channel> channels;
  std::vector<uint8_t> records;     // the DT block's data
  std::vector<uint8_t> signalData;  // the DataBytes channel's SD block, when it has one
};

// Reads one CN block: the name through link 2, conversion, data and unit through links 4, 5 and 6,
// and the type bytes and sizes from +0 to +15 of its data section. member comes from the caller,
// since only readChannels knows whether the list is a composition list.
Channel readChannel(const std::vector<uint8_t>& file, int64_t position, bool member) {
  const Block cn = readBlock(file, position);
  Channel c{};
  c.name = blockText(file, cn.links.at(2));
  c.type = file.at(cn.data);
  c.sync = file.at(cn.data + 1);
  c.dataType = file.at(cn.data + 2);
  c.byteOffset = static_cast<uint32_t>(GetLe(file, cn.data + 4, 4));
  c.bitCount = static_cast<uint32_t>(GetLe(file, cn.data + 8, 4));
  c.flags = static_cast<uint32_t>(GetLe(file, cn.data + 12, 4));
  c.composition = member;
  c.conversion = cn.links.at(4);
  c.data = cn.links.at(5);
  c.unit = cn.links.at(6);
  return c;
}

// Follows a CN list through link 0 and, depth first, each channel's composition list through link
// 1, so members land right after their parent. For the writer's groups this gives master,
// composition channel, then its members, which is the order expectLayout indexes as 0, 1, 2 and
// on.
void readChannels(const std::vector<uint8_t>& file, int64_t first, bool members,
                  std::vector<Channel>& out) {
  for (int64_t position = first; position != 0;) {
    out.push_back(readChannel(file, position, members));
    const Block cn = readBlock(file, position);
    if (cn.links.at(1) != 0) {
      readChannels(file, cn.links.at(1), true, out);
    }
    position = cn.links.at(0);
  }
}

// Data section of a DT or SD block as bytes, empty for a zero link; these blocks have no links, so
// the payload is the length minus 24.
std::vector<uint8_t> dataOf(const std::vector<uint8_t>& file, int64_t position) {
  if (position == 0) {
    return {};
  }
  const Block block = readBlock(file, position);
  const auto begin = file.begin() + static_cast<ptrdiff_t>(block.data);
  return {begin, begin + static_cast<ptrdiff_t>(block.length - 24)};
}

// Values the walk takes from the ID, HD and FH blocks, plus every data group.
struct OutputFile {
  // Version text at byte 8 of the ID block, and the first two bytes of the program id at byte 16.
  std::string programId, version;
  uint16_t versionNumber = 0;
  uint64_t startTime = 0;
  std::string headerComment;
  // Count of FH blocks; historyTime and historyComment keep the values of the last one walked.
  int histories = 0;
  uint64_t historyTime = 0;
  std::string historyComment;
  std::vector<Group> groups;
};

// Walks the file from the HD block at offset 64: ID block fields, then the FH list, then each DG
// through its next link. Each DG must hold one CG whose SI has no name or path; its channels, DT
// data and signal data are gathered into a Group. EXPECT failures are recorded while the walk goes
// on.
OutputFile walk(const std::vector<uint8_t>& file) {
  OutputFile out;
  // Version string at byte 8, e.g. "4.11", and the 16-bit version number at byte 28, e.g. 411.
  out.version.assign(reinterpret_cast<const char*>(file.data()) + 8, 4);
  out.programId = std::string(reinterpret_cast<const char*>(file.data()) + 16, 2);
  out.versionNumber = static_cast<uint16_t>(GetLe(file, 28, 2));
  const Block hd = readBlock(file, 64);
  EXPECT_EQ(hd.id, "##HD");
  out.startTime = GetLe(file, hd.data, 8);
  out.headerComment = blockText(file, hd.links.at(5));
  // Each FH overwrites historyTime and historyComment, so with several entries only the last
  // survives while histories counts all of them.
  for (int64_t fh = hd.links.at(1); fh != 0; fh = readBlock(file, fh).links.at(0)) {
    const Block block = readBlock(file, fh);
    ++out.histories;
    out.historyTime = GetLe(file, block.data, 8);
    out.historyComment = blockText(file, block.links.at(1));
  }
  for (int64_t dgPos = hd.links.at(0); dgPos != 0;) {
    const Block dg = readBlock(file, dgPos);
    const Block cg = readBlock(file, dg.links.at(1));
    EXPECT_EQ(cg.links.at(0), 0) << "one channel group per data group";
    Group g{};
    g.recordIdSize = file.at(dg.data);
    // CG data: record id at +0, cycle count at +8, flags at +16, separator at +18, data bytes at
    // +24, invalidation bytes at +28; +20 to +23 is skipped.
    g.recordId = GetLe(file, cg.data, 8);
    g.cycles = GetLe(file, cg.data + 8, 8);
    g.flags = static_cast<uint16_t>(GetLe(file, cg.data + 16, 2));
    g.separator = static_cast<uint16_t>(GetLe(file, cg.data + 18, 2));
    g.dataBytes = static_cast<uint32_t>(GetLe(file, cg.data + 24, 4));
    g.invalidBytes = static_cast<uint32_t>(GetLe(file, cg.data + 28, 4));
    g.name = blockText(file, cg.links.at(2));
    // The source hangs off CG link 3; SI links 0 and 1, name and path, are expected to be zero.
    const Block si = readBlock(file, cg.links.at(3));
    EXPECT_EQ(si.id, "##SI");
    EXPECT_EQ(si.links.at(0), 0);
    EXPECT_EQ(si.links.at(1), 0);
    g.sourceType = file.at(si.data);
    g.busType = file.at(si.data + 1);
    g.sourceComment = blockText(file, si.links.at(2));
    readChannels(file, cg.links.at(1), false, g.channels);
    g.records = dataOf(file, dg.links.at(2));
    // Takes the signal data of the last channel whose data link is set; a group without one keeps
    // an empty vector.
    for (const Channel& c : g.channels) {
      if (c.data != 0) {
        g.signalData = dataOf(file, c.data);
      }
    }
    out.groups.push_back(g);
    dgPos = dg.links.at(0);
  }
  return out;
}

// --- Fixture ------------------------------------------------------------------------------

const char* const kHistoryXml =
    "<FHcomment><TX>written</TX><tool_id>KQ</tool_id><tool_vendor></tool_vendor>"
    "<tool_version>1.2</tool_version></FHcomment>";

// Builds a record of one kind and time, in seconds as the start time is, with the given bytes as
// its payload; every other field keeps its default.
cBusMsgHelper_t record(uint32_t kind, double time, const std::string& data = {}) {
  cBusMsgHelper_t r;
  r.kind = kind;
  r.timestamp = time;
  strAssign(&r.dataBytes, data.data(), static_cast<int64_t>(data.size()));
  return r;
}

// Each test gets a memory stream, a fresh writer and a file record whose failure pointer leads to
// told, so the test can read what the writer reported.
class MdfOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream = memoryStreamNew();
    ASSERT_NE(stream, nullptr);
    writer = mdfWriterCreate();
    ASSERT_NE(writer, nullptr);
    strInit(&info.inputPath);
    strInit(&info.outputPath);
    strInit(&info.serial);
    strAssign(&info.serial, "0A0B0C0D", 8);
    info.startTime = 1700000000.123456;  // whole microseconds, as the reader gives it
    info.session = 3;
    info.split = 7;
    // The writer reports failures into told; tests clear it with told = {} to see whether a later
    // call reports again.
    info.failure = &told;
  }
  // Destroys the writer before closing the stream it was given, then frees the one string SetUp
  // filled.
  void TearDown() override {
    mdfWriterDestroy(writer);
    streamClose(stream);
    strFree(&info.serial);
  }

  // Fresh metadata for each use; the pointer passed to mdfWriterOpen is never freed here, while
  // copies used only for comparison go through toolMetadataFree. historyTime is in nanoseconds and
  // must come back unchanged as the FH time.
  cToolMetadata_t* metadata() {
    auto* m = new cToolMetadata_t;
    m->headerXml = "<HDcomment><TX>logger header</TX></HDcomment>";
    m->canSourceXml = "<SIcomment><TX>can source</TX></SIcomment>";
    m->linSourceXml = "<SIcomment><TX>lin source</TX></SIcomment>";
    m->historyXml = kHistoryXml;
    m->historyTime = 1699999999000000123ULL;
    return m;
  }

  // Copies everything written to the memory stream so far, so the walk sees the file as it stands.
  std::vector<uint8_t> bytes() const {
    uint64_t size = 0;
    const uint8_t* data = memoryStreamData(stream, &size);
    return {data, data + size};
  }

  // Drops the writer's answer; tests that count refused records call mdfWriterAddRecord
  // themselves.
  void add(const cBusMsgHelper_t& r) { mdfWriterAddRecord(writer, &r); }

  cStream_t* stream = nullptr;
  cMdfWriter_t* writer = nullptr;
  cFileInfo_t info{};
  cFailure_t told{};  // what the writer told through the file record
};

// A folder of its own under /tmp, removed with everything in it.
struct TempFolder {
  std::string root;  // ends with '/'
  TempFolder() {
    // mkdtemp replaces the six X's in place; on failure root stays empty, which tests check before
    // use and the destructor checks before removing.
    char pattern[] = "/tmp/tavrion-mdfoutput-XXXXXX";
    if (mkdtemp(pattern) != nullptr) root = std::string(pattern) + "/";
  }
  ~TempFolder() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // Not copyable, so exactly one object removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// One member channel as expectLayout wants it: name suffix, byte offset, width in bytes, cn_type
// and cn_data_type.
struct Expected {
  const char* name;
  uint32_t offset, bytes;
  uint8_t type, dataType;
};

// Checks one group against the writer's layout: no record id, the bus event and plain bus event CG
// flags (6), a bus source, a 64-bit time master at offset 0 with a conversion, then a byte-array
// composition channel named like the group spanning bytes 8 to recordBytes, and its members. For
// CAN_DataFrame, 28 bytes give a composition of 8 * 20 = 160 bits.
void expectLayout(const Group& g, const std::string& name, uint8_t bus, uint32_t recordBytes,
                  const std::vector<Expected>& members) {
  SCOPED_TRACE(name);
  EXPECT_EQ(g.name, name);
  EXPECT_EQ(g.recordIdSize, 0);
  EXPECT_EQ(g.flags, 6);
  EXPECT_EQ(g.separator, '.');
  EXPECT_EQ(g.dataBytes, recordBytes);
  EXPECT_EQ(g.invalidBytes, 0u);
  EXPECT_EQ(g.sourceType, 2);
  EXPECT_EQ(g.busType, bus);
  EXPECT_EQ(g.sourceComment, bus == 2 ? "<SIcomment><TX>can source</TX></SIcomment>"
                                      : "<SIcomment><TX>lin source</TX></SIcomment>");
  // Two more than members, since the master and the composition channel come before them.
  ASSERT_EQ(g.channels.size(), members.size() + 2);
  const Channel& master = g.channels[0];
  EXPECT_EQ(master.name, "Timestamp");
  EXPECT_EQ(master.type, 2);
  EXPECT_EQ(master.sync, 1);
  EXPECT_EQ(master.dataType, 0);
  EXPECT_EQ(master.byteOffset, 0u);
  EXPECT_EQ(master.bitCount, 64u);
  EXPECT_NE(master.conversion, 0);
  const Channel& composition = g.channels[1];
  EXPECT_EQ(composition.name, name);
  // The composition channel sits in the CG's top-level list, so readChannels marked it false; only
  // its members are true.
  EXPECT_FALSE(composition.composition);
  EXPECT_EQ(composition.type, 0);
  EXPECT_EQ(composition.sync, 0);
  EXPECT_EQ(composition.dataType, 10);
  EXPECT_EQ(composition.flags, 0x400u);
  EXPECT_EQ(composition.byteOffset, 8u);
  EXPECT_EQ(composition.bitCount, 8 * (recordBytes - 8));
  for (size_t i = 0; i < members.size(); ++i) {
    const Channel& c = g.channels[i + 2];
    SCOPED_TRACE(members[i].name);
    EXPECT_TRUE(c.composition);
    EXPECT_EQ(c.name, name + "." + members[i].name);
    EXPECT_EQ(c.byteOffset, members[i].offset);
    EXPECT_EQ(c.bitCount, 8 * members[i].bytes);
    EXPECT_EQ(c.type, members[i].type);
    EXPECT_EQ(c.sync, 0);
    EXPECT_EQ(c.dataType, members[i].dataType);
    EXPECT_EQ(c.flags, 0x400u);
  }
}

// Classic CAN_DataFrame layout: fields from byte 8, then the eight payload bytes inline as a byte
// array at 20, for 28 bytes per record.
const std::vector<Expected> kCanMembers = {
    {"ID", 8, 4, 0, 0},         {"IDE", 12, 1, 0, 0},        {"Dir", 13, 1, 0, 0},
    {"EDL", 14, 1, 0, 0},       {"BRS", 15, 1, 0, 0},        {"ESI", 16, 1, 0, 0},
    {"DLC", 17, 1, 0, 0},       {"DataLength", 18, 1, 0, 0}, {"BusChannel", 19, 1, 0, 0},
    {"DataBytes", 20, 8, 0, 10}};

// CAN FD records replace the inline payload with a 4-byte value of cn_type 1, an offset into the
// signal data, so a record takes 24 bytes.
std::vector<Expected> canFdMembers() {
  std::vector<Expected> members = kCanMembers;
  members.back() = {"DataBytes", 20, 4, 1, 10};
  return members;
}

// Reads a little-endian value of size bytes at offset in one record of the DT data; record 2 of a
// 28-byte group at offset 8 reads bytes 64 to 67.
uint64_t field(const Group& g, size_t record, uint32_t offset, int size) {
  return GetLe(g.records, record * g.dataBytes + offset, size);
}

// --- Tests ----------------------------------------------------------------------------------

TEST_F(MdfOutputTest, WritesEveryGroupInItsOrderWithItsLayout) {
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  // Added in an order unlike the file's, which is fixed.
  add(record(BUS_MSG_LIN_TRANSMISSION_ERROR, 1700000001.0));
  add(record(BUS_MSG_LIN_SYNC_ERROR, 1700000001.0));
  add(record(BUS_MSG_LIN_RECEIVE_ERROR, 1700000001.0));
  add(record(BUS_MSG_LIN_FRAME, 1700000001.0, "ab"));
  add(record(BUS_MSG_LIN_CHECKSUM_ERROR, 1700000001.0, "c"));
  add(record(BUS_MSG_CAN_REMOTE_FRAME, 1700000001.0));
  add(record(BUS_MSG_CAN_ERROR_FRAME, 1700000001.0));
  // Twelve bytes make a CAN FD frame and three a classic one, so the two data frames fill two
  // groups.
  add(record(BUS_MSG_CAN_DATA_FRAME, 1700000001.0, std::string(12, 'x')));
  add(record(BUS_MSG_CAN_DATA_FRAME, 1700000001.0, "abc"));
  ASSERT_TRUE(mdfWriterFinish(writer));

  const OutputFile out = walk(bytes());
  EXPECT_EQ(out.version, "4.11");
  EXPECT_EQ(out.versionNumber, 411);
  EXPECT_EQ(out.programId, "KQ");
  // The header start is the file record's start in nanoseconds: 1700000000.123456 s gives
  // 1700000000123456000.
  EXPECT_EQ(out.startTime, 1700000000123456000ULL);
  EXPECT_EQ(out.headerComment, "<HDcomment><TX>logger header</TX></HDcomment>");
  EXPECT_EQ(out.histories, 1);
  EXPECT_EQ(out.historyTime, 1699999999000000123ULL);
  EXPECT_EQ(out.historyComment, kHistoryXml);

  // One record of each kind gives nine groups, numbered 1 to 9 in the order below, each with one
  // cycle.
  ASSERT_EQ(out.groups.size(), 9u);
  for (size_t i = 0; i < out.groups.size(); ++i) {
    EXPECT_EQ(out.groups[i].recordId, i + 1);
    EXPECT_EQ(out.groups[i].cycles, 1u);
  }
  // CAN data, CAN FD data, CAN error and CAN remote groups come first, then the five LIN kinds,
  // whatever order the records were added in.
  expectLayout(out.groups[0], "CAN_DataFrame", 2, 28, kCanMembers);
  expectLayout(out.groups[1], "CAN_DataFrame", 2, 24, canFdMembers());
  expectLayout(out.groups[2], "CAN_ErrorFrame", 2, 10,
               {{"BusChannel", 8, 1, 0, 0}, {"ErrorType", 9, 1, 0, 0}});
  expectLayout(out.groups[3], "CAN_RemoteFrame", 2, 17,
               {{"ID", 8, 4, 0, 0},
                {"IDE", 12, 1, 0, 0},
                {"Dir", 13, 1, 0, 0},
                {"DLC", 14, 1, 0, 0},
                {"DataLength", 15, 1, 0, 0},
                {"BusChannel", 16, 1, 0, 0}});
  expectLayout(out.groups[4], "LIN_ChecksumError", 3, 26,
               {{"ID", 8, 4, 0, 0},
                {"Checksum", 12, 1, 0, 0},
                {"ChecksumModel", 13, 1, 0, 0},
                {"Dir", 14, 1, 0, 0},
                {"ReceivedDataByteCount", 15, 1, 0, 0},
                {"DataLength", 16, 1, 0, 0},
                {"BusChannel", 17, 1, 0, 0},
                {"DataBytes", 18, 8, 0, 10}});
  expectLayout(out.groups[5], "LIN_Frame", 3, 24,
               {{"ID", 8, 4, 0, 0},
                {"Dir", 12, 1, 0, 0},
                {"ReceivedDataByteCount", 13, 1, 0, 0},
                {"DataLength", 14, 1, 0, 0},
                {"BusChannel", 15, 1, 0, 0},
                {"DataBytes", 16, 8, 0, 10}});
  expectLayout(out.groups[6], "LIN_ReceiveError", 3, 10,
               {{"ID", 8, 1, 0, 0}, {"BusChannel", 9, 1, 0, 0}});
  expectLayout(out.groups[7], "LIN_SyncError", 3, 9, {{"BusChannel", 8, 1, 0, 0}});
  expectLayout(out.groups[8], "LIN_TransmissionError", 3, 10,
               {{"ID", 8, 1, 0, 0}, {"BusChannel", 9, 1, 0, 0}});

  // The master's conversion: linear, 0 + 1e-6 x raw, unit "s".
  const std::vector<uint8_t> file = bytes();
  // Conversion of the first group's master; cc_type is at +0 and the two linear parameters at +24
  // and +32, after the 16-byte physical range.
  const Block cc = readBlock(file, out.groups[0].channels[0].conversion);
  EXPECT_EQ(cc.id, "##CC");
  EXPECT_EQ(file.at(cc.data), 1);
  EXPECT_EQ(blockText(file, cc.links.at(1)), "s");
  double p0 = 0.0;
  double p1 = 0.0;
  // memcpy reads the doubles bit for bit without relying on alignment inside the byte vector.
  std::memcpy(&p0, file.data() + cc.data + 24, 8);
  std::memcpy(&p1, file.data() + cc.data + 32, 8);
  EXPECT_EQ(p0, 0.0);
  EXPECT_EQ(p1, 1e-6);
}

TEST_F(MdfOutputTest, CanValuesLandInTheirFields) {
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  cBusMsgHelper_t extended = record(BUS_MSG_CAN_DATA_FRAME, 1700000000.5, "abc");
  // The extended flag rides in the id, but the record keeps only 0x123; IDE carries the flag
  // instead.
  extended.id = 0x123 | BUS_MSG_EXTENDED_ID;
  extended.can.ide = 1;
  extended.can.dir = 1;
  extended.can.dlc = 3;
  extended.busChannel = 2;
  add(extended);
  cBusMsgHelper_t fd = record(BUS_MSG_CAN_DATA_FRAME, 1700000000.25, std::string(12, 'z'));
  fd.id = 0x7FF;
  fd.can.edl = 1;
  fd.can.brs = 1;
  fd.can.esi = 1;
  fd.can.dlc = 13;  // 32 bytes by the DLC, whatever the frame carries
  add(fd);
  cBusMsgHelper_t fd2 = record(BUS_MSG_CAN_DATA_FRAME, 1700000000.75, std::string(64, 'q'));
  fd2.can.dlc = 15;
  add(fd2);
  cBusMsgHelper_t error = record(BUS_MSG_CAN_ERROR_FRAME, 1700000000.1234579);
  error.errorType = static_cast<cCanErrorMsgType_t>(5);
  error.busChannel = 4;
  add(error);
  cBusMsgHelper_t remote = record(BUS_MSG_CAN_REMOTE_FRAME, 1700000001.0);
  // An id wider than 29 bits lands as 0x1FFFFFFF, as checked below.
  remote.id = 0xFFFFFFFF;
  remote.can.ide = 1;
  // DLC 9 gives a DataLength of 12, checked below next to the DLC itself.
  remote.can.dlc = 9;
  add(remote);
  add(record(BUS_MSG_CAN_DATA_FRAME, 1700000002.0, std::string(65, 'w')));  // too long
  ASSERT_TRUE(mdfWriterFinish(writer));

  const OutputFile out = walk(bytes());
  // Four groups: the 65-byte frame is dropped and no LIN record was added, so groups without
  // records are left out.
  ASSERT_EQ(out.groups.size(), 4u);
  const Group& can = out.groups[0];
  ASSERT_EQ(can.cycles, 1u);
  ASSERT_EQ(can.records.size(), 28u);
  // Master: microseconds since the header's start.
  EXPECT_EQ(field(can, 0, 0, 8), 1700000000500000ULL - 1700000000123456ULL);
  EXPECT_EQ(field(can, 0, 8, 4), 0x123u);
  EXPECT_EQ(field(can, 0, 12, 1), 1u);  // IDE
  EXPECT_EQ(field(can, 0, 13, 1), 1u);  // Dir
  EXPECT_EQ(field(can, 0, 17, 1), 3u);  // DLC
  EXPECT_EQ(field(can, 0, 18, 1), 3u);  // DataLength
  EXPECT_EQ(field(can, 0, 19, 1), 2u);  // BusChannel
  // The three payload bytes fill the start of the 8-byte field and zeros pad the rest.
  EXPECT_EQ(std::vector<uint8_t>(can.records.begin() + 20, can.records.end()),
            (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0}));

  const Group& fdGroup = out.groups[1];
  // Both FD frames, 12 and 64 bytes, share one group: two records of 24 bytes.
  ASSERT_EQ(fdGroup.cycles, 2u);
  ASSERT_EQ(fdGroup.records.size(), 48u);
  EXPECT_EQ(field(fdGroup, 0, 8, 4), 0x7FFu);
  EXPECT_EQ(field(fdGroup, 0, 12, 1), 0u);
  EXPECT_EQ(field(fdGroup, 0, 14, 1), 1u);  // EDL
  EXPECT_EQ(field(fdGroup, 0, 15, 1), 1u);  // BRS
  EXPECT_EQ(field(fdGroup, 0, 16, 1), 1u);  // ESI
  // DataLength follows the DLC: 13 gives 32 although only 12 bytes were carried, and 15 gives 64.
  EXPECT_EQ(field(fdGroup, 0, 18, 1), 32u);
  EXPECT_EQ(field(fdGroup, 1, 18, 1), 64u);
  // The records hold offsets into the signal data: a length, then the bytes.
  const uint64_t first = field(fdGroup, 0, 20, 4);
  const uint64_t second = field(fdGroup, 1, 20, 4);
  // The signal data entry's length is what the frame carried, 12, not the 32 its DLC names.
  ASSERT_EQ(GetLe(fdGroup.signalData, first, 4), 12u);
  EXPECT_EQ(std::string(fdGroup.signalData.begin() + static_cast<ptrdiff_t>(first) + 4,
                        fdGroup.signalData.begin() + static_cast<ptrdiff_t>(first) + 16),
            std::string(12, 'z'));
  ASSERT_EQ(GetLe(fdGroup.signalData, second, 4), 64u);
  EXPECT_EQ(fdGroup.signalData.at(second + 4), 'q');

  const Group& err = out.groups[2];
  ASSERT_EQ(err.records.size(), 10u);
  EXPECT_EQ(field(err, 0, 0, 8), 2u);  // the nearest double is 1700000000.123458
  // BusChannel at 8 and ErrorType at 9 fill the 10-byte error record after the master.
  EXPECT_EQ(field(err, 0, 8, 1), 4u);
  EXPECT_EQ(field(err, 0, 9, 1), 5u);

  const Group& rem = out.groups[3];
  ASSERT_EQ(rem.records.size(), 17u);
  EXPECT_EQ(field(rem, 0, 8, 4), 0x1FFFFFFFu);
  EXPECT_EQ(field(rem, 0, 12, 1), 1u);
  // DLC at 14 and DataLength at 15 of the 17-byte remote record.
  EXPECT_EQ(field(rem, 0, 14, 1), 9u);
  EXPECT_EQ(field(rem, 0, 15, 1), 12u);
}

TEST_F(MdfOutputTest, LinValuesLandInTheirFields) {
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  // One microsecond after the start of 1700000000.123456, checked as master 1 below.
  cBusMsgHelper_t frame = record(BUS_MSG_LIN_FRAME, 1700000000.123457, "\x01\x02\x03");
  // 0x7F comes back as 0x3F, and 0x41 and 0xFF below as 0x01 and 0x3F: each keeps only its low six
  // bits.
  frame.id = 0x7F;
  frame.lin.dir = 1;
  frame.lin.receivedDataByteCount = 3;
  frame.busChannel = 1;
  add(frame);
  cBusMsgHelper_t checksum = record(BUS_MSG_LIN_CHECKSUM_ERROR, 1700000000.2, "\x09");
  checksum.id = 0x41;
  checksum.lin.checksum = 0xAB;
  checksum.lin.checksumModel = 1;
  checksum.lin.receivedDataByteCount = 1;
  add(checksum);
  cBusMsgHelper_t receive = record(BUS_MSG_LIN_RECEIVE_ERROR, 1700000000.3);
  receive.id = 0xFF;
  receive.busChannel = 6;
  add(receive);
  ASSERT_TRUE(mdfWriterFinish(writer));

  const OutputFile out = walk(bytes());
  ASSERT_EQ(out.groups.size(), 3u);
  // LIN groups follow the fixed order: checksum errors, frames, receive errors.
  const Group& cs = out.groups[0];
  EXPECT_EQ(cs.name, "LIN_ChecksumError");
  EXPECT_EQ(field(cs, 0, 8, 4), 0x01u);
  EXPECT_EQ(field(cs, 0, 12, 1), 0xABu);
  EXPECT_EQ(field(cs, 0, 13, 1), 1u);
  EXPECT_EQ(field(cs, 0, 15, 1), 1u);
  EXPECT_EQ(field(cs, 0, 16, 1), 1u);
  // The single payload byte sits in an 8-byte field, so the field read as one little-endian number
  // is 9.
  EXPECT_EQ(field(cs, 0, 18, 8), 9u);
  const Group& lin = out.groups[1];
  EXPECT_EQ(lin.name, "LIN_Frame");
  EXPECT_EQ(field(lin, 0, 0, 8), 1u);
  EXPECT_EQ(field(lin, 0, 8, 4), 0x3Fu);
  EXPECT_EQ(field(lin, 0, 12, 1), 1u);
  EXPECT_EQ(field(lin, 0, 13, 1), 3u);
  EXPECT_EQ(field(lin, 0, 14, 1), 3u);
  EXPECT_EQ(field(lin, 0, 15, 1), 1u);
  // Payload bytes 01 02 03 read little-endian, with zeros above.
  EXPECT_EQ(field(lin, 0, 16, 8), 0x030201u);
  const Group& rx = out.groups[2];
  EXPECT_EQ(rx.name, "LIN_ReceiveError");
  EXPECT_EQ(field(rx, 0, 8, 1), 0x3Fu);
  EXPECT_EQ(field(rx, 0, 9, 1), 6u);
}

// With a start of 0 the master is the time in whole microseconds with the fraction dropped: 1.9 µs
// gives 1 and 2.9 µs gives 2.
TEST_F(MdfOutputTest, FractionsOfAMicrosecondAreDropped) {
  info.startTime = 0.0;
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  for (const double t : {0.0000019, 0.0000020, 0.0000029, 1.0}) {
    add(record(BUS_MSG_LIN_SYNC_ERROR, t));
  }
  ASSERT_TRUE(mdfWriterFinish(writer));
  const OutputFile out = walk(bytes());
  ASSERT_EQ(out.groups.size(), 1u);
  EXPECT_EQ(out.startTime, 0u);
  const std::vector<uint64_t> expected = {1, 2, 2, 1000000};
  ASSERT_EQ(out.groups[0].cycles, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(field(out.groups[0], i, 0, 8), expected[i]) << i;
  }
}

TEST_F(MdfOutputTest, RecordsBeforeTheStartAreKept) {
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  for (const double t : {1699999999.0, 1700000000.0, 1700000000.1, 1700000001.0}) {
    add(record(BUS_MSG_LIN_SYNC_ERROR, t));
  }
  ASSERT_TRUE(mdfWriterFinish(writer));
  const OutputFile out = walk(bytes());
  ASSERT_EQ(out.groups.size(), 1u);
  EXPECT_EQ(out.groups[0].cycles, 4u);
  EXPECT_EQ(field(out.groups[0], 3, 0, 8), 1700000001000000u - 1700000000123456u);
}

// Every record is written whatever the start and its time, in the order it came; a time the
// "Timestamp" cannot hold is held at the nearest one it can: before the start (or before 1970,
// or not a number) at the start, beyond the master's reach at its last microsecond. Each group
// kind: classic frames written as they come, CAN FD frames with their signal data, LIN frames
// that wait for their turn.
TEST_F(MdfOutputTest, EveryRecordIsKeptWhateverTheStartAndItsTime) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The largest int64, 9223372036854775807, divided by 1000 without the remainder.
  constexpr double kFar = 9223372036854775.0;  // microseconds from the start the master reaches
  // The largest uint64 divided by 1000 is 18446744073709551 µs after 1970; minus the last case's
  // start of 18000000000 s this leaves 446744073709551 µs.
  constexpr double kLast = 18446744073709551.0 - 18000000000000000.0;
  struct Case {
    double start;
    std::vector<double> times;
    std::vector<double> masters;  // microseconds since the start
  };
  // With a start of 1e-6, 0.0 lies before the start and gives 0, and 0.5 gives 499999. With
  // 1700000000.123456, NaN, negative, minus infinity and earlier times give 0, while 2e10 and
  // infinity lie past kFar and stay there.
  const std::vector<Case> cases = {
      {0.0, {0.0, 1e-6, 0.5, 2.0, 1700000000.0}, {0, 1, 500000, 2000000, 1700000000000000}},
      {1e-6, {0.0, 1e-6, 0.5, 3.0}, {0, 0, 499999, 2999999}},
      {0.5, {0.1, 0.5, 0.6, 2.0}, {0, 0, 100000, 1500000}},
      {2.0, {1.0, 2.0, 2.000001, 100.0}, {0, 0, 1, 98000000}},
      {1700000000.123456,
       {kNaN, -1.0, -kInf, 1699999999.0, 1700000001.0, 2e10, kInf},
       {0, 0, 0, 0, 876544, kFar, kFar}},
      // A start in 2540: the last microsecond that 64 bits of nanoseconds hold comes first.
      {18000000000.0, {18000000001.0, 2e10, kInf}, {1000000, kLast, kLast}},
  };
  // Each case reopens the same writer on a fresh stream with its own start and a cleared told.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    info.startTime = c.start;
    told = {};
    streamClose(stream);
    stream = memoryStreamNew();
    ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
    // Each time goes into three groups: a classic CAN frame, a CAN FD frame with signal data, and
    // a LIN frame.
    for (const double t : c.times) {
      add(record(BUS_MSG_CAN_DATA_FRAME, t, "abc"));
      add(record(BUS_MSG_CAN_DATA_FRAME, t, std::string(12, 'f')));
      add(record(BUS_MSG_LIN_FRAME, t, "l"));
    }
    ASSERT_TRUE(mdfWriterFinish(writer));
    EXPECT_EQ(told.reason, cReason_None);
    const OutputFile out = walk(bytes());
    ASSERT_EQ(out.groups.size(), 3u);
    for (const Group& g : out.groups) {
      SCOPED_TRACE(g.name);
      ASSERT_EQ(g.cycles, c.times.size());
      for (size_t i = 0; i < c.times.size(); ++i) {
        // Far times go through a double of the library's stamping: a tick or two either way.
        EXPECT_NEAR(double(field(g, i, 0, 8)), c.masters[i], c.masters[i] > 1e14 ? 4.0 : 0.0) << i;
      }
    }
  }
}

// Each CAN FD frame's payload has an entry of its own in record order, repeated ones too; signal
// data that 32-bit offsets cannot reach (made small here) has 64-bit offsets, and the output reads
// back whole through the input reader either way.
TEST_F(MdfOutputTest, EveryPayloadHasItsOwnEntryAndOffsetsReachIt) {
  // Two repeated 12-byte payloads around a 64-byte one: each gets its own entry, so the offsets
  // are 0, 16, 32 and 100 and the signal data ends at 116.
  const std::vector<std::string> payloads = {std::string(12, 'a'), std::string(12, 'a'),
                                             std::string(64, 'b'), std::string(12, 'a')};
  // UINT32_MAX keeps 4-byte offsets; 0 makes every offset 8 bytes, so a record grows from 24 to 28
  // bytes.
  for (const uint64_t longFrom : {uint64_t{UINT32_MAX}, uint64_t{0}}) {
    SCOPED_TRACE(longFrom);
    streamClose(stream);
    stream = memoryStreamNew();
    // Set before mdfWriterOpen; the width checks below rely on the open leaving it in place.
    writer->longOffsetsFrom = longFrom;
    ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
    for (size_t i = 0; i < payloads.size(); ++i) {
      cBusMsgHelper_t r = record(BUS_MSG_CAN_DATA_FRAME, 1700000001.0 + double(i), payloads[i]);
      // DLC 9 stands for 12 bytes and 15 for 64, matching each payload.
      r.can.dlc = payloads[i].size() == 12 ? 9 : 15;
      add(r);
    }
    ASSERT_TRUE(mdfWriterFinish(writer));
    const std::vector<uint8_t> file = bytes();
    const OutputFile out = walk(file);
    ASSERT_EQ(out.groups.size(), 1u);
    const Group& g = out.groups[0];
    const int width = longFrom == 0 ? 8 : 4;
    EXPECT_EQ(g.dataBytes, 20u + uint32_t(width));
    uint64_t at = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_EQ(field(g, i, 20, width), at) << i;
      // Each entry is a 4-byte length plus the payload, so the next offset moves on by 16 or 68.
      at += 4 + payloads[i].size();
    }
    EXPECT_EQ(g.signalData.size(), at);

    // The output is copied into a new memory stream and rewound, so the reader parses it from the
    // start.
    cStream_t* input = memoryStreamNew();
    streamWrite(input, file.data(), file.size());
    streamSeek(input, 0, SEEK_SET);
    cMdfReader_t* reader = mdfReaderOpen(input);
    ASSERT_NE(reader, nullptr);
    cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
    ASSERT_NE(it, nullptr);
    size_t index = 0;
    // Payloads must come back in the order they were added, whichever offset width was written.
    while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) {
      ASSERT_LT(index, payloads.size());
      EXPECT_EQ(std::string(strData(&r->dataBytes), size_t(strSize(&r->dataBytes))),
                payloads[index]);
      ++index;
    }
    EXPECT_EQ(index, payloads.size());
    busMsgIteratorFree(it);
    mdfReaderClose(reader);
    streamClose(input);
  }
}

// A logger that was on while its buses were quiet: the output is a finished MDF 4.11 file with
// the input's start, history and comment and no data group, which the input reader takes.
TEST_F(MdfOutputTest, NoRecordsWriteAFileWithoutDataGroups) {
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  // Neither BUS_MSG_NONE nor a kind of 42 goes into any group.
  add(record(BUS_MSG_NONE, 1.0));
  add(record(42, 1.0));
  ASSERT_TRUE(mdfWriterFinish(writer));
  const std::vector<uint8_t> file = bytes();
  ASSERT_GE(file.size(), 64u);
  // The ID block starts with "MDF" padded to eight characters, then the version "4.11".
  EXPECT_EQ(std::string(file.begin(), file.begin() + 12), "MDF     4.11");
  EXPECT_TRUE(walk(file).groups.empty());

  cStream_t* input = memoryStreamNew();
  streamWrite(input, file.data(), file.size());
  streamSeek(input, 0, SEEK_SET);
  cMdfReader_t* reader = mdfReaderOpen(input);
  ASSERT_NE(reader, nullptr);
  cFileInfo_t readInfo{};
  mdfReaderGetFileInfo(reader, &readInfo);
  EXPECT_DOUBLE_EQ(readInfo.startTime, info.startTime);
  cToolMetadata_t* readMeta = mdfReaderGetToolMetadata(reader);
  cToolMetadata_t* expectedMeta = metadata();
  ASSERT_NE(readMeta, nullptr);
  EXPECT_EQ(readMeta->headerXml, expectedMeta->headerXml);
  EXPECT_EQ(readMeta->historyXml, expectedMeta->historyXml);
  EXPECT_EQ(readMeta->historyTime, expectedMeta->historyTime);
  toolMetadataFree(readMeta);
  toolMetadataFree(expectedMeta);
  cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
  ASSERT_NE(it, nullptr);
  // With no data group the iterator has nothing to give from the first call.
  EXPECT_EQ(busMsgIteratorNext(it), nullptr);
  busMsgIteratorFree(it);
  strFree(&readInfo.serial);
  mdfReaderClose(reader);
  streamClose(input);
}

TEST_F(MdfOutputTest, FailuresAreReported) {
  // No metadata: the file fails instead of being written without it, and says why once: a
  // failed output refuses what comes after it without telling it again.
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, nullptr));
  const cBusMsgHelper_t frame = record(BUS_MSG_CAN_DATA_FRAME, 1.0, "a");
  // The record is accepted although the file cannot be finished: the missing metadata shows only
  // at finish.
  EXPECT_TRUE(mdfWriterAddRecord(writer, &frame));
  EXPECT_FALSE(mdfWriterFinish(writer));
  EXPECT_EQ(told.reason, cReason_OutputMetadata);
  EXPECT_EQ(writer->canFrames.size(), 1u);  // what was not written stays
  told = {};
  // After the failure both calls refuse while told stays at cReason_None, so the reason is told
  // once.
  EXPECT_FALSE(mdfWriterAddRecord(writer, &frame));
  EXPECT_FALSE(mdfWriterFinish(writer));
  EXPECT_EQ(told.reason, cReason_None);

  // A second open drops the records of the first.
  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  EXPECT_TRUE(writer->canFrames.empty());

  // No stream, and a reset writer.
  EXPECT_FALSE(mdfWriterOpen(writer, nullptr, &info, metadata()));
  mdfWriterReset(writer);
  EXPECT_FALSE(mdfWriterFinish(writer));
  // Each entry point returns false for a null writer, and destroying null is allowed.
  EXPECT_FALSE(mdfWriterFinish(nullptr));
  EXPECT_FALSE(mdfWriterOpen(nullptr, stream, &info, metadata()));
  EXPECT_FALSE(mdfWriterAddRecord(nullptr, nullptr));
  mdfWriterDestroy(nullptr);
}

// The output is itself a file the converter accepts: read back through the input reader, it
// gives the records that were written, field for field, and the metadata it was given.
TEST_F(MdfOutputTest, ReadsBackThroughTheInputReader) {
  std::vector<cBusMsgHelper_t> written;
  // Builds a CAN data frame, sets the extended flag in the id when ide is set and EDL and BRS for
  // DLCs above 8, and keeps it in written for the comparison.
  auto can = [&](double t, uint32_t id, uint8_t ide, uint8_t dlc, const std::string& data) {
    cBusMsgHelper_t r = record(BUS_MSG_CAN_DATA_FRAME, t, data);
    r.id = id | (ide != 0 ? BUS_MSG_EXTENDED_ID : 0);
    r.can.ide = ide;
    r.can.dir = 1;
    r.can.edl = dlc > 8 ? 1 : 0;
    r.can.brs = dlc > 8 ? 1 : 0;
    r.can.dlc = dlc;
    r.busChannel = 2;
    written.push_back(r);
  };
  // 0x1234567 fits in 29 bits, so the id with its extended flag can come back whole.
  can(1700000000.200001, 0x1234567, 1, 8, "\x01\x02\x03\x04\x05\x06\x07\x08");
  can(1700000000.200002, 0x123, 0, 9, std::string(12, '\x33'));
  can(1700000000.200003, 0x124, 0, 15, std::string(64, '\x44'));
  // A remote frame with DLC 2 carries two zero bytes, which must come back as its payload.
  cBusMsgHelper_t remote =
      record(BUS_MSG_CAN_REMOTE_FRAME, 1700000000.200004, std::string(2, '\0'));
  remote.id = 0x55;
  remote.can.dlc = 2;
  remote.can.rtr = 1;
  remote.busChannel = 1;
  written.push_back(remote);
  cBusMsgHelper_t error = record(BUS_MSG_CAN_ERROR_FRAME, 1700000000.200005);
  error.errorType = static_cast<cCanErrorMsgType_t>(3);
  error.busChannel = 1;
  written.push_back(error);
  cBusMsgHelper_t lin = record(BUS_MSG_LIN_FRAME, 1700000000.200006, "\x0A\x0B");
  lin.id = 0x21;
  lin.lin.dir = 1;
  lin.lin.receivedDataByteCount = 2;
  lin.busChannel = 3;
  written.push_back(lin);
  cBusMsgHelper_t checksum = record(BUS_MSG_LIN_CHECKSUM_ERROR, 1700000000.200007, "\x0C");
  checksum.id = 0x22;
  checksum.lin.checksum = 0x99;
  checksum.lin.checksumModel = 1;
  checksum.lin.receivedDataByteCount = 1;
  checksum.busChannel = 3;
  written.push_back(checksum);
  for (const uint32_t kind :
       {BUS_MSG_LIN_RECEIVE_ERROR, BUS_MSG_LIN_TRANSMISSION_ERROR, BUS_MSG_LIN_SYNC_ERROR}) {
    // Each LIN error gets a time later by its kind value in microseconds; a sync error gets id 0
    // and the others 0x30 plus the kind.
    cBusMsgHelper_t r = record(kind, 1700000000.200008 + kind * 1e-6);
    r.id = kind == BUS_MSG_LIN_SYNC_ERROR ? 0 : 0x30 + kind;
    r.busChannel = 4;
    written.push_back(r);
  }

  ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
  for (const cBusMsgHelper_t& r : written) {
    add(r);
  }
  ASSERT_TRUE(mdfWriterFinish(writer));

  const std::vector<uint8_t> file = bytes();
  cStream_t* input = memoryStreamNew();
  streamWrite(input, file.data(), file.size());
  streamSeek(input, 0, SEEK_SET);
  cMdfReader_t* reader = mdfReaderOpen(input);
  ASSERT_NE(reader, nullptr);

  cFileInfo_t readInfo{};
  mdfReaderGetFileInfo(reader, &readInfo);
  EXPECT_DOUBLE_EQ(readInfo.startTime, info.startTime);
  cToolMetadata_t* readMeta = mdfReaderGetToolMetadata(reader);
  ASSERT_NE(readMeta, nullptr);
  cToolMetadata_t* expectedMeta = metadata();
  EXPECT_EQ(readMeta->headerXml, expectedMeta->headerXml);
  EXPECT_EQ(readMeta->historyXml, expectedMeta->historyXml);
  EXPECT_EQ(readMeta->historyTime, expectedMeta->historyTime);
  EXPECT_EQ(readMeta->canSourceXml, expectedMeta->canSourceXml);
  EXPECT_EQ(readMeta->linSourceXml, expectedMeta->linSourceXml);
  toolMetadataFree(readMeta);
  toolMetadataFree(expectedMeta);

  cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
  ASSERT_NE(it, nullptr);
  std::vector<const cBusMsgHelper_t*> read;
  while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) {
    read.push_back(r);
  }
  ASSERT_EQ(read.size(), written.size());
  // Written in time order, so read back in the same order.
  for (size_t i = 0; i < written.size(); ++i) {
    const cBusMsgHelper_t& w = written[i];
    const cBusMsgHelper_t& r = *read[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.kind, w.kind);
    // 1.5 µs allows for the dropped fraction of a microsecond plus the rounding of the double.
    EXPECT_NEAR(r.timestamp, w.timestamp, 1.5e-6);
    EXPECT_EQ(r.busChannel, w.busChannel);
    // The id is compared whole, extended flag included.
    EXPECT_EQ(r.id, w.id);
    EXPECT_EQ(std::string(strData(&r.dataBytes), static_cast<size_t>(strSize(&r.dataBytes))),
              std::string(strData(&w.dataBytes), static_cast<size_t>(strSize(&w.dataBytes))));
    if (w.kind == BUS_MSG_CAN_DATA_FRAME || w.kind == BUS_MSG_CAN_REMOTE_FRAME) {
      EXPECT_EQ(r.can.ide, w.can.ide);
      EXPECT_EQ(r.can.dir, w.can.dir);
      EXPECT_EQ(r.can.dlc, w.can.dlc);
      EXPECT_EQ(r.can.rtr, w.can.rtr);
      if (w.kind == BUS_MSG_CAN_DATA_FRAME) {
        EXPECT_EQ(r.can.edl, w.can.edl);
        EXPECT_EQ(r.can.brs, w.can.brs);
        EXPECT_EQ(r.can.esi, w.can.esi);
      }
    } else if (w.kind == BUS_MSG_LIN_FRAME || w.kind == BUS_MSG_LIN_CHECKSUM_ERROR) {
      EXPECT_EQ(r.lin.dir, w.lin.dir);
      EXPECT_EQ(r.lin.receivedDataByteCount, w.lin.receivedDataByteCount);
      EXPECT_EQ(r.lin.checksum, w.lin.checksum);
      EXPECT_EQ(r.lin.checksumModel, w.lin.checksumModel);
    } else if (w.kind == BUS_MSG_CAN_ERROR_FRAME) {
      EXPECT_EQ(r.errorType, w.errorType);
    }
  }
  busMsgIteratorFree(it);
  strFree(&readInfo.serial);
  mdfReaderClose(reader);
  streamClose(input);
}

// A stream opened for reading only: opening and adding still succeed, and finish fails with
// cReason_OutputWrite.
TEST_F(MdfOutputTest, AStreamThatRefusesWritesFailsTheFile) {
  char path[] = "/tmp/mdfoutput_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  cStream_t* readOnly = fileStreamOpen(path, cFileStreamMode_Read);
  ASSERT_NE(readOnly, nullptr);
  ASSERT_TRUE(mdfWriterOpen(writer, readOnly, &info, metadata()));
  for (int i = 0; i < 100; ++i) {
    add(record(BUS_MSG_CAN_DATA_FRAME, 1700000001.0 + i, "abcdefgh"));
  }
  EXPECT_FALSE(mdfWriterFinish(writer));
  EXPECT_EQ(told.reason, cReason_OutputWrite);
  // The failed writer is reset before the stream is closed and the file deleted.
  mdfWriterReset(writer);
  streamClose(readOnly);
  unlink(path);
}

// The first group is written while its records come: once the output's disk is full, the next
// record is refused (the rest of the input would be read for nothing), and the reason is told.
TEST_F(MdfOutputTest, AFullOutputDiskRefusesTheNextRecords) {
  TempFolder folder;
  ASSERT_FALSE(folder.root.empty());
  FillingFs disk(folder.root, 20000);  // the file's blocks and a few records
  // The name "out.mf4" is passed with its length, 7.
  cStream_t* output = fsOpen(disk.Fs(), "out.mf4", 7, cFsOpen_Read | cFsOpen_Write);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(mdfWriterOpen(writer, output, &info, metadata()));
  // The writer's queue holds a few megabytes before a caller waits for its worker to write.
  constexpr int kPlenty = 2000000;
  int taken = 0;
  // Adds until the writer refuses; with 20000 bytes of room this must happen well before two
  // million records.
  while (taken < kPlenty) {
    const cBusMsgHelper_t r = record(BUS_MSG_CAN_DATA_FRAME, 1700000001.0 + taken * 1e-4, "abcd");
    if (!mdfWriterAddRecord(writer, &r)) break;
    ++taken;
  }
  EXPECT_LT(taken, kPlenty);
  EXPECT_EQ(told.reason, cReason_OutputWrite);
  // The refusal comes once the disk has no room left.
  EXPECT_EQ(disk.Room(), 0u);
  told = {};
  EXPECT_FALSE(mdfWriterFinish(writer));
  EXPECT_EQ(told.reason, cReason_None);  // told once
  mdfWriterReset(writer);
  streamClose(output);
}

// Records of a later group beyond its buffer wait in a scratch file of the folder the writer is
// given, and come back in order. Without a folder, or on a disk that fills, they cannot be kept:
// the record that finds its buffer full is refused with the reason, and so is every later one.
TEST_F(MdfOutputTest, RecordsBeyondTheBufferWaitInTheScratchFolder) {
  TempFolder folder;
  ASSERT_FALSE(folder.root.empty());
  mkdir((folder.root + "out").c_str(), 0700);
  // At 29 to 37 bytes a record, twice the buffer divided by 30 makes more records than fit, so the
  // rest must go to the scratch file.
  const int count = 2 * int(cRecordStore_t::kBufferSize / 30);  // records of 29 to 37 bytes
  const auto lin = [](int i) {
    return record(BUS_MSG_LIN_FRAME, 1700000000.5 + i * 0.25, std::string(size_t(i % 9), char(i)));
  };
  // The records that fit in the buffer, and the bytes they take.
  int fit = 0;
  uint64_t used = 0;
  while (used + 29 + uint64_t(fit % 9) <= cRecordStore_t::kBufferSize) used += 29 + (fit++ % 9);

  struct Case {
    const char* name;
    bool folder;
    uint64_t room;
    cReason_t reason;
  };
  // No folder fails the first record past the buffer with cReason_RecordScratchOpen; a 100000-byte
  // disk fails with cReason_RecordScratchWrite; unlimited room keeps every record.
  const Case cases[] = {
      {"no folder", false, UINT64_MAX, cReason_RecordScratchOpen},
      {"disk fills", true, 100000, cReason_RecordScratchWrite},
      {"kept", true, UINT64_MAX, cReason_None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillingFs disk(folder.root, c.room);
    told = {};
    ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
    if (c.folder) {
      // The folder "out" is given with its length 3, under the filling disk's root.
      ASSERT_TRUE(mdfWriterSetScratchFolder(writer, disk.Fs(), "out", 3));
    }
    int taken = 0;
    for (int i = 0; i < count; ++i) {
      const cBusMsgHelper_t r = lin(i);
      taken += mdfWriterAddRecord(writer, &r) ? 1 : 0;
    }
    EXPECT_EQ(told.reason, c.reason);
    if (c.reason != cReason_None) {
      EXPECT_EQ(taken, fit);
      // first carries the disk's room when the disk fills, and 0 when no folder was set.
      EXPECT_EQ(told.first, c.room == UINT64_MAX ? 0 : c.room);
      told = {};
      EXPECT_FALSE(mdfWriterFinish(writer));
      EXPECT_EQ(told.reason, cReason_None);
      mdfWriterReset(writer);
      continue;
    }
    EXPECT_EQ(taken, count);
    // spilled() above zero shows the scratch file was used, since count exceeds fit.
    EXPECT_GT(writer->linFrames.spilled(), 0u);
    ASSERT_TRUE(mdfWriterFinish(writer));
    const OutputFile out = walk(bytes());
    ASSERT_EQ(out.groups.size(), 1u);
    ASSERT_EQ(out.groups[0].cycles, uint64_t(count));
    for (const int i : {0, 1, count / 2, count - 1}) {
      // Master of record i is 1700000000.5 + 0.25 i minus the start's .123456, that is 376544 +
      // 250000 i µs; the last record must come back in its place after the scratch file.
      EXPECT_EQ(field(out.groups[0], size_t(i), 0, 8), 376544u + uint64_t(i) * 250000u) << i;
    }
  }
  // Nothing is left in the folder: the scratch files have no name.
  EXPECT_EQ(rmdir((folder.root + "out").c_str()), 0);
}

// The signal data of CAN FD frames waits in a scratch file until their group is written; a disk
// that fills while it is made fails the output with the reason, which is told once.
TEST_F(MdfOutputTest, AFullDiskWhileTheSignalDataIsMadeFailsTheOutput) {
  TempFolder folder;
  ASSERT_FALSE(folder.root.empty());
  // 10000 bytes cannot hold 3000 entries of 4 + 16 = 20 bytes, 60000 in all; a gigabyte can.
  for (const uint64_t room : {uint64_t{10000}, uint64_t{1} << 30}) {
    SCOPED_TRACE(room);
    FillingFs disk(folder.root, room);
    told = {};
    streamClose(stream);
    stream = memoryStreamNew();
    ASSERT_TRUE(mdfWriterOpen(writer, stream, &info, metadata()));
    // An empty folder name of length 0 is used; at the end folder.root must hold no file.
    ASSERT_TRUE(mdfWriterSetScratchFolder(writer, disk.Fs(), "", 0));
    for (int i = 0; i < 3000; ++i) {  // 60 kB of distinct values; the records stay in memory
      // Byte 0 holds i's high bits and the other fifteen its low bits, so every 16-byte payload
      // differs.
      std::string data(16, char(i));
      data[0] = char(i >> 8);
      add(record(BUS_MSG_CAN_DATA_FRAME, 1700000001.0 + i * 1e-3, data));
    }
    // The records stay in memory, so a failure here can only come from the signal data.
    ASSERT_EQ(writer->canFdFrames.spilled(), 0u);
    if (room > 10000) {
      EXPECT_TRUE(mdfWriterFinish(writer));
      EXPECT_EQ(told.reason, cReason_None);
      EXPECT_EQ(walk(bytes()).groups[0].signalData.size(), 3000u * 20u);
      continue;
    }
    EXPECT_FALSE(mdfWriterFinish(writer));
    EXPECT_EQ(told.reason, cReason_SignalDataScratchWrite);
    // first carries the room of the disk that filled.
    EXPECT_EQ(told.first, room);
    EXPECT_EQ(disk.Room(), 0u);
    mdfWriterReset(writer);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.root));
}

// Calls addRecord directly: each kind goes to one array, CAN data frames by payload size, 0 to 8
// bytes classic and 9 to 64 FD, and the payload keeps its length.
TEST(MdfOutputRecords, KindsGoToTheirArrays) {
  cMdfWriter_t writer;
  const struct {
    uint32_t kind;
    size_t bytes;
    // Pointer to the writer's cRecordStore_t member that each case must grow by one.
    cRecordStore_t cMdfWriter_t::*array;
  } cases[] = {
      {BUS_MSG_CAN_DATA_FRAME, 0, &cMdfWriter_t::canFrames},
      {BUS_MSG_CAN_DATA_FRAME, 8, &cMdfWriter_t::canFrames},
      {BUS_MSG_CAN_DATA_FRAME, 9, &cMdfWriter_t::canFdFrames},
      {BUS_MSG_CAN_DATA_FRAME, 64, &cMdfWriter_t::canFdFrames},
      {BUS_MSG_CAN_REMOTE_FRAME, 0, &cMdfWriter_t::canRemoteFrames},
      {BUS_MSG_CAN_ERROR_FRAME, 0, &cMdfWriter_t::canErrorFrames},
      {BUS_MSG_LIN_FRAME, 2, &cMdfWriter_t::linFrames},
      {BUS_MSG_LIN_CHECKSUM_ERROR, 2, &cMdfWriter_t::linChecksumErrors},
      {BUS_MSG_LIN_RECEIVE_ERROR, 0, &cMdfWriter_t::linReceiveErrors},
      {BUS_MSG_LIN_TRANSMISSION_ERROR, 0, &cMdfWriter_t::linTransmissionErrors},
      {BUS_MSG_LIN_SYNC_ERROR, 0, &cMdfWriter_t::linSyncErrors},
  };
  for (const auto& c : cases) {
    const size_t before = (writer.*c.array).size();
    writer.addRecord(record(c.kind, 1.0, std::string(c.bytes, 'd')));
    ASSERT_EQ((writer.*c.array).size(), before + 1) << c.kind << " " << c.bytes;
    // back() gives the last stored record, whose payload size must match what was added.
    const cBusMsgHelper_t last = (writer.*c.array).back();
    EXPECT_EQ(strSize(&last.dataBytes), static_cast<int64_t>(c.bytes));
  }
  size_t total = 0;
  for (uint32_t i = 0; i < OUT_GROUP_COUNT; ++i) {
    total += writer.records(static_cast<cOutputGroupIndex_t>(i)).size();
  }
  // A 65-byte CAN frame, BUS_MSG_NONE and kind 9 are dropped: the total over all OUT_GROUP_COUNT
  // groups stays the same.
  writer.addRecord(record(BUS_MSG_CAN_DATA_FRAME, 1.0, std::string(65, 'd')));
  writer.addRecord(record(BUS_MSG_NONE, 1.0));
  writer.addRecord(record(9, 1.0));
  size_t after = 0;
  for (uint32_t i = 0; i < OUT_GROUP_COUNT; ++i) {
    after += writer.records(static_cast<cOutputGroupIndex_t>(i)).size();
  }
  EXPECT_EQ(after, total);
}

// fileInfoCopy must own its strings: the originals are freed before the copy is read.
TEST(MdfOutputFileInfo, CopyOwnsItsStrings) {
  cFileInfo_t info{};
  strAssign(&info.inputPath, "logs/2024/0001.MF4", 18);
  // This path is longer than the inline form, so the check covers strings kept outside it too.
  strAssign(&info.outputPath, "logs_out/2024/a-path-longer-than-the-inline-form", 48);
  strAssign(&info.serial, "12345678", 8);
  info.startTime = 2.5;
  info.session = 4;
  info.split = 9;
  cFileInfo_t* copy = fileInfoCopy(&info);
  strFree(&info.inputPath);
  strFree(&info.outputPath);
  strFree(&info.serial);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(strData(&copy->inputPath), "logs/2024/0001.MF4");
  EXPECT_STREQ(strData(&copy->outputPath), "logs_out/2024/a-path-longer-than-the-inline-form");
  EXPECT_STREQ(strData(&copy->serial), "12345678");
  EXPECT_EQ(copy->startTime, 2.5);
  EXPECT_EQ(copy->session, 4u);
  EXPECT_EQ(copy->split, 9u);
  fileInfoFree(copy);
  // Freeing null is allowed, and copying null gives null.
  fileInfoFree(nullptr);
  EXPECT_EQ(fileInfoCopy(nullptr), nullptr);
}

}  // namespace
