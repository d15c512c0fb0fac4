// The input reader: logger files written with the library's own writer, opened, checked and
// turned into bus records.
#include "mdfinput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "busextract.h"
#include "damagedinputs.h"
#include "iowrapper.h"
#include "logger.h"
#include "loggerfile_builder.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/itimestamp.h"
#include "mdf/mdffactory.h"
#include "mdf/mdffile.h"
#include "mdf/mdfwriter.h"
#include "mdf4blockbytes.h"
#include "stream.h"

namespace {

// --- Logger-style inputs written with the library's writer -----------------------------------

struct Field {
  std::string name;     // full channel name
  uint32_t byteOffset;  // within the composition, after the 8-byte master
  uint16_t bitOffset;
  uint32_t bits;
  uint8_t dataType = 0;  // 0 unsigned, 10 byte array
  bool vlsd = false;     // values in the channel's signal data, the record holds an offset
};

struct Value {
  uint64_t number = 0;
  std::vector<uint8_t> bytes;
  Value(uint64_t n) : number(n) {}                        // NOLINT: rows read as tables
  Value(std::vector<uint8_t> b) : bytes(std::move(b)) {}  // NOLINT
};

struct Row {
  double time;  // seconds after the start
  std::vector<Value> values;
};

struct Group {
  std::string name;
  uint8_t bus = 2;
  uint32_t compositionBytes = 0;
  std::vector<Field> fields;
  std::vector<Row> rows;
  std::string sourceXml = "<SIcomment><TX>bus</TX></SIcomment>";
  uint16_t flags = 6;
  bool sourceIsBus = true;
};

struct Input {
  std::string programId = "KQ";
  int minor = 11;
  int histories = 1;
  std::string toolId = "KQ";
  std::string toolVendor;
  bool historyComment = true;
  bool headerComment = true;
  std::string properties =
      "<tree name=\"device\"><e name=\"serial number\">0A0B0C0D</e>"
      "<e name=\"session\">  42</e><e name=\"split\">7</e></tree>";
  uint64_t startNs = 1700000000123456999ULL;
  uint64_t historyNs = 1699999000000000001ULL;
  bool compress = false;
  // The master as seconds in an 8-byte float without a conversion, as the logger's own files
  // have it, instead of microseconds converted to seconds.
  bool plainMaster = false;
  std::string masterName = "Timestamp";
  std::vector<Group> groups;
};

std::string historyXml(const Input& in) {
  return "<FHcomment><TX>logged</TX><tool_id>" + in.toolId + "</tool_id><tool_vendor>" +
         in.toolVendor + "</tool_vendor><tool_version>2.1</tool_version></FHcomment>";
}

std::string headerXml(const Input& in) {
  return "<HDcomment><TX>drive</TX><common_properties>" + in.properties +
         "</common_properties></HDcomment>";
}

void packBits(std::vector<uint8_t>& record, uint64_t position, uint32_t bits, uint64_t value) {
  for (uint32_t bit = 0; bit < bits; ++bit, ++position) {
    if ((value >> bit) & 1) {
      record.at(position / 8) |= static_cast<uint8_t>(1u << (position % 8));
    }
  }
}

std::vector<uint8_t> writeInput(const Input& in) {
  cStream_t* stream = memoryStreamNew();
  auto buffer = std::make_shared<cIO_wrapper>(stream);
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
  EXPECT_TRUE(writer && writer->Init(buffer));
  writer->Compression(in.compress);
  writer->File()->ProgramId(in.programId);
  writer->File()->MinorVersion(in.minor);
  mdf::IHeader* header = writer->Header();
  for (int i = 0; i < in.histories; ++i) {
    mdf::IFileHistory* history = header->CreateFileHistory();
    history->Time(in.historyNs);
    if (in.historyComment) {
      history->CreateMetaData()->XmlText(historyXml(in));
    }
  }
  if (in.headerComment) {
    header->CreateMetaData()->XmlText(headerXml(in));
  }
  const mdf::UtcTimestamp start(in.startNs);
  header->StartTime(start);

  for (const Group& g : in.groups) {
    mdf::IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup(g.name);
    group->Flags(g.flags);
    group->PathSeparator('.');
    mdf::ISourceInformation* source = group->CreateSourceInformation();
    source->Type(g.sourceIsBus ? mdf::SourceType::Bus : mdf::SourceType::Ecu);
    source->Bus(static_cast<mdf::BusType>(g.bus));
    source->CreateMetaData()->XmlText(g.sourceXml);
    // The logger's master: microseconds with a linear conversion to seconds, or seconds.
    mdf::IChannel* master = group->CreateChannel(in.masterName);
    master->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    master->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    master->DataType(in.plainMaster ? 4 : 0);
    master->DataBytes(8);
    if (!in.plainMaster) {
      mdf::IChannelConversion* cc = master->CreateChannelConversion();
      cc->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
      cc->Parameter(0, 0.0);
      cc->Parameter(1, 1e-6);
    }
    mdf::IChannel* composition = group->CreateChannel(g.name);
    composition->DataType(10);
    composition->DataBytes(g.compositionBytes);
    std::vector<mdf::IChannel*> members;
    for (const Field& f : g.fields) {
      mdf::IChannel* m = composition->CreateChannelComposition(f.name);
      m->DataType(f.dataType);
      m->ByteOffset(8 + f.byteOffset);
      m->BitOffset(f.bitOffset);
      m->BitCount(f.bits);
      if (f.vlsd) {
        m->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
      }
      members.push_back(m);
    }
    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(start);
    for (const Row& row : g.rows) {
      // The record's fields are packed here bit by bit, as a logger lays them out; only the
      // variable-length values go through the library, which keeps them in signal data.
      std::vector<uint8_t> packed(g.compositionBytes, 0);
      for (size_t i = 0; i < g.fields.size() && i < row.values.size(); ++i) {
        const Field& f = g.fields[i];
        if (f.vlsd) {
          continue;
        }
        if (f.dataType == 10) {
          std::copy_n(row.values[i].bytes.begin(),
                      std::min<size_t>(f.bits / 8, row.values[i].bytes.size()),
                      packed.begin() + f.byteOffset);
        } else {
          packBits(packed, 8 * f.byteOffset + f.bitOffset, f.bits, row.values[i].number);
        }
      }
      composition->SetChannelValue(packed);
      for (size_t i = 0; i < g.fields.size() && i < row.values.size(); ++i) {
        if (g.fields[i].vlsd) {
          members[i]->SetChannelValue(row.values[i].bytes);
        }
      }
      writer->SaveSample(*group, in.startNs + static_cast<uint64_t>(row.time * 1e9));
    }
    writer->StopMeasurement(UINT64_MAX);
    EXPECT_TRUE(writer->FinalizeMeasurement());
  }
  if (in.groups.empty()) {
    EXPECT_TRUE(writer->InitMeasurement());
    EXPECT_TRUE(writer->FinalizeMeasurement());
  }
  writer.reset();
  buffer->pubsync();
  uint64_t size = 0;
  const uint8_t* data = memoryStreamData(stream, &size);
  std::vector<uint8_t> bytes(data, data + size);
  streamClose(stream);
  return bytes;
}

// Byte-aligned CAN data frames: fields as the logger lays them out.
Group canGroup(uint32_t dataBytes = 8) {
  Group g;
  g.name = "CAN_DataFrame";
  g.compositionBytes = 13 + dataBytes;
  g.fields = {{"CAN_DataFrame.BusChannel", 0, 0, 8},
              {"CAN_DataFrame.ID", 1, 0, 32},
              {"CAN_DataFrame.IDE", 5, 0, 8},
              {"CAN_DataFrame.Dir", 6, 0, 8},
              {"CAN_DataFrame.EDL", 7, 0, 8},
              {"CAN_DataFrame.BRS", 8, 0, 8},
              {"CAN_DataFrame.ESI", 9, 0, 8},
              {"CAN_DataFrame.DLC", 10, 0, 8},
              {"CAN_DataFrame.DataLength", 11, 0, 8},
              {"CAN_DataFrame.Reserved", 12, 0, 8},
              {"CAN_DataFrame.DataBytes", 13, 0, 8 * dataBytes, 10}};
  return g;
}

// Row of canGroup: channel, id, ide, dir, edl, brs, esi, dlc, length, data.
Row canRow(double t, uint8_t channel, uint32_t id, bool ide, uint8_t dlc, std::vector<uint8_t> data,
           bool edl = false) {
  const auto length = static_cast<uint64_t>(data.size());
  return {t, {channel, id, ide ? 1u : 0u, 1, edl ? 1u : 0u, 0, 0, dlc, length, 0, std::move(data)}};
}

// Bit-packed CAN data frames: id in 29 bits and the flags as single bits, as a logger packs
// them to save space.
Group packedCanGroup() {
  Group g;
  g.name = "CAN_DataFrame";
  g.compositionBytes = 14;
  g.fields = {{"CAN_DataFrame.ID", 0, 0, 29},           {"CAN_DataFrame.IDE", 3, 5, 1},
              {"CAN_DataFrame.Dir", 3, 6, 1},           {"CAN_DataFrame.EDL", 3, 7, 1},
              {"CAN_DataFrame.BRS", 4, 0, 1},           {"CAN_DataFrame.ESI", 4, 1, 1},
              {"CAN_DataFrame.DLC", 4, 2, 4},           {"CAN_DataFrame.BusChannel", 4, 6, 2},
              {"CAN_DataFrame.DataBytes", 6, 0, 64, 10}};
  return g;
}

Group linGroup() {
  Group g;
  g.name = "LIN_Frame";
  g.bus = 3;
  g.compositionBytes = 12;
  g.fields = {{"LIN_Frame.BusChannel", 0, 0, 8},
              {"LIN_Frame.ID", 1, 0, 8},
              {"LIN_Frame.Dir", 2, 0, 8},
              {"LIN_Frame.ReceivedDataByteCount", 3, 0, 8},
              {"LIN_Frame.DataBytes", 4, 0, 64, 10}};
  return g;
}

// A group of one byte field per name, for the kinds without data bytes.
Group plainGroup(const std::string& name, uint8_t bus, const std::vector<std::string>& fields) {
  Group g;
  g.name = name;
  g.bus = bus;
  g.compositionBytes = static_cast<uint32_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    g.fields.push_back({name + "." + fields[i], static_cast<uint32_t>(i), 0, 8});
  }
  return g;
}

// --- Reading through the converter's streams -------------------------------------------------

class Opened {
 public:
  explicit Opened(const std::vector<uint8_t>& bytes) : stream(memoryStreamNew()) {
    streamWrite(stream, bytes.data(), bytes.size());
    streamSeek(stream, 0, SEEK_SET);
    reader = mdfReaderOpen(stream);
  }
  ~Opened() {
    mdfReaderClose(reader);
    streamClose(stream);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  std::vector<cBusMsgHelper_t> records() const {
    std::vector<cBusMsgHelper_t> out;
    cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
    EXPECT_NE(it, nullptr);
    while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) {
      out.push_back(*r);
    }
    busMsgIteratorFree(it);
    return out;
  }

  cStream_t* stream;
  cMdfReader_t* reader;
};

std::string bytesOf(const cBusMsgHelper_t& r) {
  return {strData(&r.dataBytes), static_cast<size_t>(strSize(&r.dataBytes))};
}

constexpr double kStart = 1700000000.123456999;

// --- Opening ----------------------------------------------------------------------------------

TEST(MdfInputOpen, AcceptsOnlyTheLoggersFiles) {
  const struct {
    const char* what;
    void (*change)(Input&);
    bool opens;
  } cases[] = {
      {"4.11", [](Input&) {}, true},
      {"4.20", [](Input& in) { in.minor = 20; }, true},
      {"4.10", [](Input& in) { in.minor = 10; }, false},
      {"other program", [](Input& in) { in.programId = "XY"; }, false},
      {"longer program id", [](Input& in) { in.programId = "KQX"; }, false},
      {"two histories", [](Input& in) { in.histories = 2; }, false},
      {"no history", [](Input& in) { in.histories = 0; }, false},
      {"history without comment", [](Input& in) { in.historyComment = false; }, false},
      {"other tool", [](Input& in) { in.toolId = "KR"; }, false},
      {"a tool vendor", [](Input& in) { in.toolVendor = "acme"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Input in;
    in.groups = {canGroup()};
    c.change(in);
    Opened file(writeInput(in));
    EXPECT_EQ(file.reader != nullptr, c.opens);
  }
}

TEST(MdfInputOpen, RejectsWhatIsNotAnMdfFile) {
  Opened empty(std::vector<uint8_t>{});
  EXPECT_EQ(empty.reader, nullptr);
  Opened text(std::vector<uint8_t>(200, 'x'));
  EXPECT_EQ(text.reader, nullptr);
  // A file cut inside its block tree: the structure does not read completely.
  Input in;
  in.groups = {canGroup()};
  std::vector<uint8_t> bytes = writeInput(in);
  bytes.resize(300);
  Opened cut(bytes);
  EXPECT_EQ(cut.reader, nullptr);

  EXPECT_EQ(mdfReaderOpen(nullptr), nullptr);
  mdfReaderClose(nullptr);
  mdfReaderGetFileInfo(nullptr, nullptr);
  EXPECT_EQ(mdfReaderGetToolMetadata(nullptr), nullptr);
  EXPECT_EQ(mdfReaderGetIterator(nullptr), nullptr);
}

// --- Identity ---------------------------------------------------------------------------------

struct Identity {
  std::string serial;
  uint32_t session, split;
  // What the failure says is wrong; empty when the header names the file.
  std::string why = {};
};

// The identity of an input with these header properties (null: without a header comment).
Identity identityOf(const char* properties) {
  Input in;
  in.headerComment = properties != nullptr;
  in.properties = properties != nullptr ? properties : "";
  Opened file(writeInput(in));
  EXPECT_NE(file.reader, nullptr);
  cFileInfo_t info{};
  cFailure_t failure{};
  const bool named = mdfReaderGetFileInfo(file.reader, &info, &failure);
  Identity id{std::string(strData(&info.serial), static_cast<size_t>(strSize(&info.serial))),
              info.session, info.split, failure.detail};
  EXPECT_EQ(named, id.why.empty());
  if (!named) {
    // The place is the block at fault: the header's comment, or the header without one.
    EXPECT_EQ(failure.reason, cReason_HeaderIdentity);
    EXPECT_GE(failure.first, 64u);
  }
  strFree(&info.serial);
  return id;
}

TEST(MdfInputFileInfo, StartTimeIsCutToWholeMicroseconds) {
  Input in;
  in.startNs = 1234567999;
  Opened file(writeInput(in));
  ASSERT_NE(file.reader, nullptr);
  cFileInfo_t info{};
  mdfReaderGetFileInfo(file.reader, &info);
  EXPECT_EQ(info.startTime, 1234567 * 1e-6);
  EXPECT_EQ(std::string(strData(&info.serial)), "0A0B0C0D");
  EXPECT_EQ(info.session, 42u);
  EXPECT_EQ(info.split, 7u);
  strFree(&info.serial);
  mdfReaderGetFileInfo(file.reader, nullptr);
}

TEST(MdfInputFileInfo, PropertiesAreFoundOnlyInGroups) {
  const std::string none = "the header's comment there has no serial number; no session; no split";
  const struct {
    const char* properties;
    Identity expected;
  } cases[] = {
      {"<tree name=\"a\"><e name=\"serial number\">S1</e></tree>"
       "<tree name=\"b\"><e name=\"session\">5</e><e name=\"split\">6</e>"
       "<e name=\"serial number\">S2</e></tree>",
       {"S2", 5, 6}},
      {"<e name=\"serial number\">TOP</e><e name=\"session\">3</e>", {"", 0, 0, none}},
      {"<tree name=\"a\"><e name=\"serial number\"></e><e name=\"session\">x42</e>"
       "<e name=\"split\"></e></tree>",
       {"", 0, 0,
        "the header's comment there has an empty serial number; session \"x42\", not a number "
        "from 1 to 4294967295; split \"\", not a number from 1 to 4294967295"}},
      {"<tree name=\"a\"><e name=\"Session\">9</e><e name=\"Split\">9</e></tree>",
       {"", 0, 0, none}},
      {"<tree name=\"a\"><e name=\"serial number\">S</e><e name=\"session\">0</e>"
       "<e name=\"split\">2</e></tree>",
       {"S", 0, 2,
        "the header's comment there has session \"0\", not a number from 1 to 4294967295"}},
      {nullptr,
       {"", 0, 0,
        "the header block there has no comment, where the logger names the file's serial "
        "number, session and split"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties != nullptr ? c.properties : "no comment");
    const Identity id = identityOf(c.properties);
    EXPECT_EQ(id.serial, c.expected.serial);
    EXPECT_EQ(id.session, c.expected.session);
    EXPECT_EQ(id.split, c.expected.split);
    EXPECT_EQ(id.why, c.expected.why);
  }
}

// --- Tool metadata ----------------------------------------------------------------------------

TEST(MdfInputMetadata, CollectsHeaderHistoryAndBusSources) {
  Input in;
  Group can1 = canGroup();
  can1.sourceXml = "<SIcomment><TX>can</TX></SIcomment>";
  Group can2 = canGroup(64);
  can2.sourceXml = can1.sourceXml;
  Group lin = linGroup();
  lin.sourceXml = "<SIcomment><TX>lin</TX></SIcomment>";
  Group oneFlag = plainGroup("CAN_ErrorFrame", 2, {"BusChannel"});
  oneFlag.flags = 2;
  oneFlag.sourceXml = "<SIcomment><TX>ignored</TX></SIcomment>";
  Group notBus = plainGroup("CAN_ErrorFrame", 2, {"BusChannel"});
  notBus.sourceIsBus = false;
  notBus.sourceXml = oneFlag.sourceXml;
  in.groups = {oneFlag, notBus, can1, lin, can2};
  Opened file(writeInput(in));
  ASSERT_NE(file.reader, nullptr);
  cToolMetadata_t* m = mdfReaderGetToolMetadata(file.reader);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->headerXml, headerXml(in));
  EXPECT_EQ(m->historyXml, historyXml(in));
  EXPECT_EQ(m->historyTime, in.historyNs);
  EXPECT_EQ(m->canSourceXml, "<SIcomment><TX>can</TX></SIcomment>");
  EXPECT_EQ(m->linSourceXml, "<SIcomment><TX>lin</TX></SIcomment>");
  toolMetadataFree(m);
  toolMetadataFree(nullptr);
}

TEST(MdfInputMetadata, DifferentSourcesOrNoHeaderCommentGiveNone) {
  Input differ;
  Group a = canGroup();
  Group b = canGroup(64);
  b.sourceXml = "<SIcomment><TX>other</TX></SIcomment>";
  differ.groups = {a, b};
  Opened file(writeInput(differ));
  ASSERT_NE(file.reader, nullptr);
  EXPECT_EQ(mdfReaderGetToolMetadata(file.reader), nullptr);

  Input bare;
  bare.headerComment = false;
  Opened noComment(writeInput(bare));
  ASSERT_NE(noComment.reader, nullptr);
  EXPECT_EQ(mdfReaderGetToolMetadata(noComment.reader), nullptr);
}

// --- Records ----------------------------------------------------------------------------------

TEST(MdfInputRecords, CanFramesByteAlignedBitPackedAndCompressed) {
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "DZ" : "DT");
    Input in;
    in.compress = compress;
    Group aligned = canGroup(8);
    aligned.rows = {canRow(0.001, 1, 0x123, true, 12, {1, 2, 3, 4, 5, 6, 7, 8}),
                    canRow(0.003, 2, 0x7FF, false, 2, {9, 8, 7, 6, 5, 4, 3, 2})};
    Group packed = packedCanGroup();
    // id, ide, dir, edl, brs, esi, dlc, channel, data
    packed.rows = {{0.002, {0x1ABCDEF, 1, 0, 1, 1, 1, 9, 3, std::vector<uint8_t>(8, 0xEE)}},
                   {0.003, {0x45, 0, 1, 0, 0, 0, 0, 1, std::vector<uint8_t>(8, 0x11)}}};
    in.groups = {aligned, packed};
    Opened file(writeInput(in));
    ASSERT_NE(file.reader, nullptr);
    const std::vector<cBusMsgHelper_t> records = file.records();
    ASSERT_EQ(records.size(), 4u);

    const cBusMsgHelper_t& r0 = records[0];
    EXPECT_EQ(r0.kind, BUS_MSG_CAN_DATA_FRAME);
    EXPECT_NEAR(r0.timestamp, kStart + 0.001, 1e-6);
    EXPECT_EQ(r0.busChannel, 1);
    EXPECT_EQ(r0.id, 0x123u | BUS_MSG_EXTENDED_ID);
    EXPECT_EQ(r0.can.ide, 1);
    EXPECT_EQ(r0.can.dir, 1);
    EXPECT_EQ(r0.can.dlc, 12);
    EXPECT_EQ(r0.can.rtr, 0);
    // DLC 12 asks for 24 bytes: the logged 8 and 16 zero bytes.
    std::string expected = "\x01\x02\x03\x04\x05\x06\x07\x08";
    expected.append(16, '\0');
    EXPECT_EQ(bytesOf(r0), expected);

    const cBusMsgHelper_t& r1 = records[1];
    EXPECT_NEAR(r1.timestamp, kStart + 0.002, 1e-6);
    EXPECT_EQ(r1.id, 0x1ABCDEFu | BUS_MSG_EXTENDED_ID);
    EXPECT_EQ(r1.can.ide, 1);
    EXPECT_EQ(r1.can.dir, 0);
    EXPECT_EQ(r1.can.edl, 1);
    EXPECT_EQ(r1.can.brs, 1);
    EXPECT_EQ(r1.can.esi, 1);
    EXPECT_EQ(r1.can.dlc, 9);
    EXPECT_EQ(r1.busChannel, 3);
    EXPECT_EQ(bytesOf(r1), std::string(8, '\xEE') + std::string(4, '\0'));

    // Equal times: the earlier group's record first.
    EXPECT_EQ(records[2].id, 0x7FFu);
    EXPECT_EQ(records[2].can.ide, 0);
    EXPECT_EQ(bytesOf(records[2]), "\x09\x08");
    EXPECT_EQ(records[3].id, 0x45u);
    EXPECT_EQ(records[3].can.dir, 1);
    EXPECT_EQ(records[3].busChannel, 1);
    EXPECT_EQ(bytesOf(records[3]), "");
  }
}

TEST(MdfInputRecords, VariableLengthDataBytes) {
  Input in;
  Group fd = canGroup(8);
  fd.fields.back() = {"CAN_DataFrame.DataBytes", 13, 0, 64, 10, true};
  fd.rows = {canRow(0.1, 1, 0x10, false, 9, std::vector<uint8_t>(12, 0x5A), true),
             canRow(0.2, 1, 0x11, false, 15, std::vector<uint8_t>(64, 0x6B), true),
             canRow(0.3, 1, 0x12, false, 15, std::vector<uint8_t>(3, 0x7C), true)};
  in.groups = {fd};
  Opened file(writeInput(in));
  ASSERT_NE(file.reader, nullptr);
  const auto records = file.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(bytesOf(records[0]), std::string(12, '\x5A'));
  EXPECT_EQ(bytesOf(records[1]), std::string(64, '\x6B'));
  // 3 logged bytes padded to the 64 of DLC 15.
  EXPECT_EQ(bytesOf(records[2]), std::string(3, '\x7C') + std::string(61, '\0'));
  EXPECT_EQ(records[2].can.edl, 1);
}

TEST(MdfInputRecords, UnfinalisedFileIsReadToItsEnd) {
  Input in;
  Group can = canGroup();
  for (int i = 0; i < 5; ++i) {
    can.rows.push_back(canRow(0.01 * i, 1, 0x100 + static_cast<uint32_t>(i), false, 1, {1}));
  }
  in.groups = {can};
  std::vector<uint8_t> bytes = writeInput(in);
  // As a logger leaves a file when it loses power: marked unfinalised, the group's counter 0
  // and the data block as long as its header; the records lie behind it.
  std::memcpy(bytes.data(), "UnFinMF ", 8);
  bytes[60] = 0x05;
  const uint64_t dg = test_support::GetLe(bytes, 64 + 24, 8);
  const uint64_t cg = test_support::GetLe(bytes, dg + 24 + 8, 8);
  const uint64_t dt = test_support::GetLe(bytes, dg + 24 + 16, 8);
  const uint64_t cgLinks = test_support::GetLe(bytes, cg + 16, 8);
  std::memset(bytes.data() + cg + 24 + 8 * cgLinks + 8, 0, 8);
  bytes[dt + 8] = 24;
  std::memset(bytes.data() + dt + 9, 0, 7);
  Opened file(bytes);
  ASSERT_NE(file.reader, nullptr);
  const auto records = file.records();
  ASSERT_EQ(records.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].id, 0x100 + i);
  }
}

TEST(MdfInputRecords, LinAndErrorKindsAreFinished) {
  Input in;
  Group lin = linGroup();
  // channel, id, dir, received count, data
  lin.rows = {{0.010, {2, 0x21, 1, 3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}}}};
  Group error = plainGroup("CAN_ErrorFrame", 2, {"BusChannel", "ErrorType", "ID"});
  error.rows = {{0.001, {1, 5, 0x99}}, {0.002, {1, 6, 0}}};
  Group remote = plainGroup("CAN_RemoteFrame", 2, {"BusChannel", "ID", "DLC", "DataBytes"});
  remote.rows = {{0.004, {4, 0x55, 3, 0xFF}}};
  Group rx = plainGroup("LIN_ReceiveError", 3, {"BusChannel", "ID"});
  rx.rows = {{0.005, {1, 0x3C}}};
  Group sync = plainGroup("LIN_SyncError", 3, {"BusChannel"});
  sync.rows = {{0.006, {2}}};
  Group tx = plainGroup("LIN_TransmissionError", 3, {"BusChannel", "ID"});
  tx.rows = {{0.007, {3, 0x11}}};
  Group cs = plainGroup("LIN_ChecksumError", 3,
                        {"BusChannel", "ID", "Checksum", "ChecksumModel", "Dir",
                         "ReceivedDataByteCount", "DataBytes"});
  cs.fields.back().dataType = 10;
  cs.rows = {{0.008, {1, 0x22, 0xAB, 1, 1, 1, std::vector<uint8_t>{0x77}}}};
  in.groups = {lin, error, remote, rx, sync, tx, cs};
  Opened file(writeInput(in));
  ASSERT_NE(file.reader, nullptr);
  const auto r = file.records();
  ASSERT_EQ(r.size(), 8u);

  EXPECT_EQ(r[0].kind, BUS_MSG_CAN_ERROR_FRAME);
  EXPECT_EQ(r[0].errorType, 5u);
  EXPECT_EQ(r[0].id, 0u);  // error frames carry no identifier
  EXPECT_EQ(r[1].errorType, 0u);
  EXPECT_EQ(r[2].kind, BUS_MSG_CAN_REMOTE_FRAME);
  EXPECT_EQ(r[2].id, 0x55u);
  EXPECT_EQ(r[2].can.rtr, 1);
  EXPECT_EQ(r[2].busChannel, 4);
  EXPECT_EQ(bytesOf(r[2]), std::string(3, '\0'));
  EXPECT_EQ(r[3].kind, BUS_MSG_LIN_RECEIVE_ERROR);
  EXPECT_EQ(r[3].id, 0x3Cu);
  EXPECT_EQ(r[4].kind, BUS_MSG_LIN_SYNC_ERROR);
  EXPECT_EQ(r[4].busChannel, 2);
  EXPECT_EQ(r[5].kind, BUS_MSG_LIN_TRANSMISSION_ERROR);
  EXPECT_EQ(r[5].id, 0x11u);
  EXPECT_EQ(r[6].kind, BUS_MSG_LIN_CHECKSUM_ERROR);
  EXPECT_EQ(r[6].id, 0x22u);
  EXPECT_EQ(r[6].lin.checksum, 0xAB);
  EXPECT_EQ(r[6].lin.checksumModel, 1);
  EXPECT_EQ(r[6].lin.dir, 1);
  EXPECT_EQ(bytesOf(r[6]), "\x77");
  EXPECT_EQ(r[7].kind, BUS_MSG_LIN_FRAME);
  EXPECT_EQ(r[7].id, 0x21u);
  EXPECT_EQ(r[7].busChannel, 2);
  EXPECT_EQ(r[7].lin.dir, 1);
  EXPECT_EQ(r[7].lin.receivedDataByteCount, 3);
  EXPECT_EQ(bytesOf(r[7]), "\x01\x02\x03");
  for (const auto& rec : r) {
    EXPECT_GE(rec.timestamp, kStart);
  }
}

// Records whose fields are all plain are decoded by a plan and, where a data group holds one
// group, taken in place from the read: here, compressed or not, groups of thousands of records
// (over several read windows) of every kind with data bytes, two of them merged, give the same
// records as the same rows read field by field through the observers (a converted master).
TEST(MdfInputRecords, PlainRecordsTakenInPlaceMatchTheObserversRecords) {
  Group can = canGroup(8);
  Group fd = canGroup(64);
  Group lin = linGroup();
  Group remote = plainGroup("CAN_RemoteFrame", 2, {"BusChannel", "DLC", "Dir"});
  for (uint32_t i = 0; i < 6000; ++i) {
    const double t = 0.0005 * i;
    std::vector<uint8_t> data(8);
    for (uint32_t k = 0; k < 8; ++k) data[k] = static_cast<uint8_t>(i * 7 + k + 1);
    const auto dlc = static_cast<uint8_t>(i % 16);
    can.rows.push_back(canRow(t, static_cast<uint8_t>(1 + i % 3), i * 2654435761u % 0x1FFFFFFF,
                              i % 5 == 0, dlc, data, i % 7 == 0));
    if (i % 4 == 0) {
      lin.rows.push_back({t + 0.0001, {2, i % 64, i % 2, i % 10, data}});
    }
    if (i % 50 == 0) {
      fd.rows.push_back(canRow(t + 0.0002, 1, i, false, dlc, std::vector<uint8_t>(64, 0xA5), true));
      remote.rows.push_back({t + 0.0003, {3, dlc, 1}});
    }
  }
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "DZ" : "DT");
    Input observed;
    observed.compress = compress;
    observed.groups = {can, lin, fd, remote};
    Input plain = observed;
    plain.plainMaster = true;
    Opened viaObservers(writeInput(observed));
    Opened inPlace(writeInput(plain));
    ASSERT_NE(viaObservers.reader, nullptr);
    ASSERT_NE(inPlace.reader, nullptr);
    const auto expected = viaObservers.records();
    const auto records = inPlace.records();
    ASSERT_EQ(records.size(), 6000u + 1500u + 120u + 120u);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      const cBusMsgHelper_t& r = records[i];
      const cBusMsgHelper_t& e = expected[i];
      EXPECT_EQ(r.kind, e.kind);
      EXPECT_NEAR(r.timestamp, e.timestamp, 2e-6);  // whole microseconds against seconds
      EXPECT_EQ(r.busChannel, e.busChannel);
      EXPECT_EQ(r.id, e.id);
      EXPECT_EQ(std::memcmp(&r.can, &e.can, sizeof r.can), 0);
      EXPECT_EQ(bytesOf(r), bytesOf(e));
      if (HasFailure()) {
        break;
      }
    }
  }
}

// A group's times come from its master of time, whatever its name, through its conversion
// (microseconds to seconds here), as they come from one named "Timestamp": one damaged byte of
// the name costs no time, nor draws a warning.
TEST(MdfInputRecords, TimesComeFromTheMasterWhateverItsName) {
  Input in;
  Group can = canGroup();
  can.rows = {canRow(0.001, 1, 0x100, false, 1, {0xA1}), canRow(0.051, 1, 0x101, false, 1, {0xA2})};
  Group lin = linGroup();
  lin.rows = {{0.026, {1, 0x21, 0, 1, std::vector<uint8_t>{0xB1}}},
              {0.076, {1, 0x22, 0, 1, std::vector<uint8_t>{0xB2}}}};
  in.groups = {can, lin};
  // The records' times and data bytes, and the warnings said while they were read.
  struct Read {
    std::vector<std::pair<double, std::string>> records;
    std::vector<std::string> warnings;
  };
  const auto read = [&in] {
    Read out;
    const cLogSink_t sink = logGlobalSink;
    const uint32_t threshold = logThreshold;
    logSetThreshold(LOG_WARNING);
    logSetSink(LOG_MASK_MESSAGE, &out.warnings, [](const cLogLine_t* line, void* arg) {
      static_cast<std::vector<std::string>*>(arg)->emplace_back(line->messageBegin, line->p);
    });
    for (const cBusMsgHelper_t& r : Opened(writeInput(in)).records()) {
      out.records.emplace_back(r.timestamp, bytesOf(r));
    }
    logSetSink(sink.mask, sink.arg, sink.callback);
    logSetThreshold(threshold);
    return out;
  };
  const Read named = read();
  ASSERT_EQ(named.records.size(), 4u);
  EXPECT_NEAR(named.records[1].first - kStart, 0.026, 1e-6);
  EXPECT_EQ(named.records[1].second, "\xB1");
  for (const char* name : {"Timestamp\xFF", "t", "CAN_DataFrame.Time"}) {
    SCOPED_TRACE(name);
    in.masterName = name;
    const Read unnamed = read();
    EXPECT_EQ(unnamed.records, named.records);
    EXPECT_EQ(unnamed.warnings, named.warnings);
  }
}

TEST(MdfInputRecords, UnrecognisedGroupsLeaveTrailingEmptyRecords) {
  Input in;
  Group mixed = plainGroup("CAN_DataFrame", 2, {"ID"});
  mixed.fields.push_back({"CAN_RemoteFrame.DLC", 1, 0, 8});
  mixed.compositionBytes = 2;
  mixed.rows = {{0.1, {1, 2}}, {0.2, {3, 4}}};
  Group overload = plainGroup("CAN_OverloadFrame", 2, {"BusChannel"});
  overload.rows = {{0.1, {1}}};
  Group can = canGroup();
  can.rows = {canRow(0.3, 1, 0x1, false, 1, {0xAA})};
  Group unmapped = plainGroup("LIN_SyncError", 3, {"BusChannel", "Extra"});
  unmapped.rows = {{0.4, {5, 6}}};
  in.groups = {mixed, overload, can, unmapped};
  Opened file(writeInput(in));
  ASSERT_NE(file.reader, nullptr);
  // Each channel of a recognised group that the table does not know draws one warning.
  std::vector<std::string> lines;
  const cLogSink_t sink = logGlobalSink;
  const uint32_t threshold = logThreshold;
  logSetThreshold(LOG_WARNING);
  logSetSink(LOG_MASK_MESSAGE, &lines, [](const cLogLine_t* line, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(line->messageBegin, line->p);
  });
  const auto r = file.records();
  logSetSink(sink.mask, sink.arg, sink.callback);
  logSetThreshold(threshold);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Unmapped key: CAN_DataFrame.Reserved"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Unmapped key: LIN_SyncError.Extra"), std::string::npos) << lines[1];
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].kind, BUS_MSG_CAN_DATA_FRAME);
  EXPECT_EQ(bytesOf(r[0]), "\xAA");
  EXPECT_EQ(r[1].kind, BUS_MSG_LIN_SYNC_ERROR);
  EXPECT_EQ(r[1].busChannel, 5);
  for (size_t i = 2; i < r.size(); ++i) {
    EXPECT_EQ(r[i].kind, BUS_MSG_NONE);
    EXPECT_EQ(r[i].timestamp, 0.0);
  }
}

TEST(MdfInputRecords, RecordsPastTheDataTakeTheirGroupAlone) {
  Input in;
  Group can = canGroup();
  for (int i = 0; i < 50; ++i) {
    can.rows.push_back(canRow(0.01 * i, 1, 0x100, false, 8, std::vector<uint8_t>(8, 1)));
  }
  in.groups = {can};
  std::vector<uint8_t> bytes = writeInput(in);
  // The records are the file's last bytes: cut half of them off. The group counts more records
  // than the data hold: it is said with them, and none of its records is taken.
  ASSERT_GT(bytes.size(), 25u * 29);
  bytes.erase(bytes.end() - 25 * 29, bytes.end());
  Opened file(bytes);
  ASSERT_NE(file.reader, nullptr);
  cSkippedGroups_t skipped;
  cBusMsgIterator_t* it = mdfReaderGetIterator(file.reader, nullptr, nullptr, &skipped);
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].records, 50u);
  EXPECT_NE(skipped[0].text.find(" counts records of at least "), std::string::npos)
      << skipped[0].text;
  while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) {
    EXPECT_EQ(r->kind, BUS_MSG_NONE);
  }
  EXPECT_FALSE(busMsgIteratorFailed(it));
  busMsgIteratorFree(it);
}

// Records come as the file is read, and every data group is read to its end: damage found on
// the way, here an unknown record id in a data group of groups the converter does not take,
// ends the records and fails the iterator.
TEST(MdfInputRecords, DamageFoundWhileReadingFailsTheIterator) {
  tavrion_test::LoggerFile log;
  log.oneDataGroup = true;
  for (const char* name : {"CAN_OverloadFrame", "CAN_Overload2"}) {
    tavrion_test::LoggerGroup group;
    group.name = name;
    group.fields = {{std::string(name) + ".BusChannel", 1, 0}};
    for (int i = 0; i < 5; ++i) group.rows.push_back({0.001 * i, {{1}}});
    log.groups.push_back(group);
  }
  std::vector<uint8_t> bytes = tavrion_test::BuildLoggerFile(log);
  // Records of 10 bytes (id, time, bus channel) from the data block's data on: the ninth's id
  // names no group.
  size_t dt = 0;
  for (size_t at = 64; at + 4 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DT", 4) == 0) dt = at;
  }
  ASSERT_NE(dt, 0u);
  bytes[dt + 24 + 8 * 10] = 7;
  Opened file(bytes);
  ASSERT_NE(file.reader, nullptr);
  cBusMsgIterator_t* it = mdfReaderGetIterator(file.reader);
  ASSERT_NE(it, nullptr);
  while (busMsgIteratorNext(it) != nullptr) {
  }
  EXPECT_TRUE(busMsgIteratorFailed(it));
  busMsgIteratorFree(it);
}

// Logger inputs that read whole, marked as being written or not, give every frame they hold:
// the repair of a marked one keeps what its writer wrote. Those of groups whose read fails give
// the other groups' frames.
TEST(MdfInputRecords, InputsThatReadWholeGiveEveryFrame) {
  for (const tavrion_test::DamagedInput& c : tavrion_test::DamagedInputs()) {
    const bool group =
        c.damage == tavrion_test::Damage::Group || c.damage == tavrion_test::Damage::Counts;
    if (c.damage != tavrion_test::Damage::Converts && !group) continue;
    SCOPED_TRACE(c.name);
    Opened file(c.bytes);
    ASSERT_NE(file.reader, nullptr);
    cSkippedGroups_t skipped;
    cBusMsgIterator_t* it = mdfReaderGetIterator(file.reader, nullptr, nullptr, &skipped);
    ASSERT_NE(it, nullptr);
    // A group whose channel's values cannot be read, or whose data group's counts its data do
    // not hold, is said, with its records; the others give every frame.
    EXPECT_EQ(skipped.empty(), !group);
    uint64_t lost = 0;
    for (const cSkippedGroup_t& each : skipped) {
      lost += each.records;
      EXPECT_NE(each.text.find(c.reason), std::string::npos) << each.text;
    }
    EXPECT_EQ(lost, c.lost);
    uint64_t frames = 0;
    while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) {
      frames += r->kind != BUS_MSG_NONE ? 1 : 0;
    }
    EXPECT_FALSE(busMsgIteratorFailed(it));
    busMsgIteratorFree(it);
    EXPECT_EQ(frames, c.frames);
  }
}

TEST(MdfInputRecords, FileWithoutSamplesGivesAnEmptyIterator) {
  Input in;
  in.groups = {canGroup(), linGroup()};
  Opened file(writeInput(in));
  ASSERT_NE(file.reader, nullptr);
  cBusMsgIterator_t* it = mdfReaderGetIterator(file.reader);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(busMsgIteratorNext(it), nullptr);
  busMsgIteratorFree(it);
}

// --- Merge ------------------------------------------------------------------------------------

// The merge takes the run whose next record is earliest, the earlier run on equal times, as the
// reader does for its channel groups.
TEST(BusMerge, StableByTimeAcrossGroups) {
  const struct {
    std::vector<std::vector<double>> runs;
    std::vector<size_t> order;  // indices of the records, counted over the runs in turn
  } cases[] = {
      {{{1, 3, 5}, {2, 3, 6}}, {0, 3, 1, 4, 2, 5}},
      {{{1, 2}, {3, 4}}, {0, 1, 2, 3}},
      {{{5, 6}, {1, 2}}, {2, 3, 0, 1}},
      {{{2, 2}, {2, 2}}, {0, 1, 2, 3}},
      {{{3, 1}}, {0, 1}},                // one run keeps its order
      {{{1, 4}, {3, 2}}, {0, 2, 3, 1}},  // a run going back in time keeps its own order
      {{{1, 5}, {1, 2}, {0, 5}}, {4, 0, 2, 3, 1, 5}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> first;  // index of each run's first record
    size_t total = 0;
    for (const auto& run : c.runs) {
      first.push_back(total);
      total += run.size();
    }
    std::vector<size_t> next(c.runs.size(), 0);
    std::vector<size_t> live;  // runs with records left, in order
    for (size_t r = 0; r < c.runs.size(); ++r) {
      if (!c.runs[r].empty()) live.push_back(r);
    }
    std::vector<size_t> order;
    while (!live.empty()) {
      std::vector<double> times;
      for (size_t r : live) times.push_back(c.runs[r][next[r]]);
      const size_t pick = busEarliestRun(times.data(), times.size());
      const size_t r = live[pick];
      order.push_back(first[r] + next[r]);
      if (++next[r] == c.runs[r].size()) live.erase(live.begin() + static_cast<ptrdiff_t>(pick));
    }
    EXPECT_EQ(order, c.order);
  }
}

}  // namespace
