#include "busextract.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "logger.h"
#include "mdf/blockproperty.h"
#include "mdf/channelgroupflag.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/datagroupstream.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdfreader.h"
#include "mdfinputreader.h"
#include "waitqueue.h"

namespace {

// Records read from a data group at a time: enough to keep the reader busy, few enough that a
// group's records do not wait long in memory.
constexpr uint64_t kReadStep = 512;

// The field of a record that a channel fills.
enum cFieldTarget_t : uint8_t {
  FIELD_NONE,  // known, ignored
  FIELD_TIMESTAMP,
  FIELD_BUS_CHANNEL,
  FIELD_ID,
  FIELD_IDE,
  FIELD_DLC,
  FIELD_CAN_DIR,
  FIELD_EDL,
  FIELD_BRS,
  FIELD_ESI,
  FIELD_ERROR_TYPE,
  FIELD_LIN_DIR,
  FIELD_RECEIVED_COUNT,
  FIELD_CHECKSUM,
  FIELD_CHECKSUM_MODEL,
  FIELD_DATA_BYTES,
};

using cNameTable_t = std::unordered_map<std::string_view, cFieldTarget_t>;

const cNameTable_t& nameTable() {
  static const cNameTable_t table = [] {
    cNameTable_t t;
    t.emplace("Timestamp", FIELD_TIMESTAMP);
    for (const char* name :
         {"CAN_DataFrame", "CAN_ErrorFrame", "CAN_RemoteFrame", "LIN_ChecksumError", "LIN_Frame",
          "LIN_ReceiveError", "LIN_SyncError", "LIN_TransmissionError", "CAN_DataFrame.DataLength",
          "CAN_RemoteFrame.DataLength", "LIN_ChecksumError.DataLength", "LIN_Frame.DataLength"}) {
      t.emplace(name, FIELD_NONE);
    }
    for (const char* name :
         {"CAN_DataFrame.BusChannel", "CAN_ErrorFrame.BusChannel", "CAN_RemoteFrame.BusChannel",
          "LIN_ChecksumError.BusChannel", "LIN_Frame.BusChannel", "LIN_ReceiveError.BusChannel",
          "LIN_SyncError.BusChannel", "LIN_TransmissionError.BusChannel"}) {
      t.emplace(name, FIELD_BUS_CHANNEL);
    }
    for (const char* name : {"CAN_DataFrame.ID", "CAN_RemoteFrame.ID", "LIN_ChecksumError.ID",
                             "LIN_Frame.ID", "LIN_ReceiveError.ID", "LIN_TransmissionError.ID"}) {
      t.emplace(name, FIELD_ID);
    }
    t.emplace("CAN_DataFrame.IDE", FIELD_IDE);
    t.emplace("CAN_RemoteFrame.IDE", FIELD_IDE);
    t.emplace("CAN_DataFrame.DLC", FIELD_DLC);
    t.emplace("CAN_RemoteFrame.DLC", FIELD_DLC);
    t.emplace("CAN_DataFrame.Dir", FIELD_CAN_DIR);
    t.emplace("CAN_RemoteFrame.Dir", FIELD_CAN_DIR);
    t.emplace("CAN_DataFrame.EDL", FIELD_EDL);
    t.emplace("CAN_DataFrame.BRS", FIELD_BRS);
    t.emplace("CAN_DataFrame.ESI", FIELD_ESI);
    t.emplace("CAN_DataFrame.DataBytes", FIELD_DATA_BYTES);
    t.emplace("LIN_ChecksumError.DataBytes", FIELD_DATA_BYTES);
    t.emplace("LIN_Frame.DataBytes", FIELD_DATA_BYTES);
    t.emplace("CAN_ErrorFrame.ErrorType", FIELD_ERROR_TYPE);
    t.emplace("LIN_ChecksumError.Dir", FIELD_LIN_DIR);
    t.emplace("LIN_Frame.Dir", FIELD_LIN_DIR);
    t.emplace("LIN_ChecksumError.ReceivedDataByteCount", FIELD_RECEIVED_COUNT);
    t.emplace("LIN_Frame.ReceivedDataByteCount", FIELD_RECEIVED_COUNT);
    t.emplace("LIN_ChecksumError.Checksum", FIELD_CHECKSUM);
    t.emplace("LIN_ChecksumError.ChecksumModel", FIELD_CHECKSUM_MODEL);
    return t;
  }();
  return table;
}

struct cGroupKind_t {
  std::string_view prefix;
  cBusMsgKind_t kind;
  // The fields that its frames are made of: without any of them (a channel lost, its name
  // damaged, or of no bits) every frame would carry zeros in its place, an identifier of 0 or no
  // data bytes, which no frame of the bus had. Empty names end the list.
  std::string_view needed[4];
};

constexpr cGroupKind_t kGroupKinds[] = {
    {"CAN_DataFrame", BUS_MSG_CAN_DATA_FRAME, {"ID", "DLC", "DataBytes"}},
    {"CAN_RemoteFrame", BUS_MSG_CAN_REMOTE_FRAME, {"ID", "DLC"}},
    {"CAN_ErrorFrame", BUS_MSG_CAN_ERROR_FRAME, {}},
    {"LIN_Frame", BUS_MSG_LIN_FRAME, {"ID", "ReceivedDataByteCount", "DataBytes"}},
    {"LIN_ChecksumError",
     BUS_MSG_LIN_CHECKSUM_ERROR,
     {"ID", "ReceivedDataByteCount", "DataBytes", "Checksum"}},
    {"LIN_ReceiveError", BUS_MSG_LIN_RECEIVE_ERROR, {}},
    {"LIN_TransmissionError", BUS_MSG_LIN_TRANSMISSION_ERROR, {}},
    {"LIN_SyncError", BUS_MSG_LIN_SYNC_ERROR, {}},
};

// A name from the file as a line shows it: a long one keeps its start.
std::string shownName(const std::string& name) {
  constexpr size_t kShown = 64;
  return name.size() <= kShown ? name : name.substr(0, kShown) + "...";
}

// The channel of a group whose values are its records' times where no channel of the group is
// named "Timestamp", as the logger names its master: the group's master of time, whatever its
// name (one damaged byte of it would give every record the time 0). Null where a channel is named
// so, or the group has no master of time.
const mdf::IChannel* unnamedTimeMaster(const mdf::IChannelGroup& group, bool* named) {
  *named = false;
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel != nullptr && channel->ChannelGroup() == &group && channel->Name() == "Timestamp") {
      *named = true;
      return nullptr;
    }
  }
  const mdf::IChannel* master = group.TimeMaster();
  return master != nullptr && master->ChannelGroup() == &group ? master : nullptr;
}

// Whether the group has a channel for each field its kind's frames need, as the fields of its
// records are read (a channel of the group, by its full name), and one for their times; else why
// not in *why. One that is there but of no bits is the read's to tell: the library fails its
// group, naming its block.
bool hasNeededFields(const mdf::IChannelGroup& group, const cGroupKind_t& kind, std::string* why) {
  constexpr size_t kNeeded = std::extent_v<decltype(cGroupKind_t::needed)>;
  bool found[kNeeded] = {};
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel == nullptr || channel->ChannelGroup() != &group) {
      continue;
    }
    const std::string name = channel->Name();
    if (name.size() <= kind.prefix.size() + 1 ||
        name.compare(0, kind.prefix.size(), kind.prefix) != 0 || name[kind.prefix.size()] != '.') {
      continue;
    }
    const std::string_view field = std::string_view(name).substr(kind.prefix.size() + 1);
    for (size_t index = 0; index < kNeeded && !kind.needed[index].empty(); ++index) {
      found[index] = found[index] || kind.needed[index] == field;
    }
  }
  std::string lacking;
  size_t count = 0;
  for (size_t index = 0; index < kNeeded && !kind.needed[index].empty(); ++index) {
    if (!found[index]) {
      lacking += (count++ == 0 ? "no channel is named \"" : "; no channel is named \"") +
                 std::string(kind.prefix) + "." + std::string(kind.needed[index]) + "\"";
    }
  }
  bool named = false;
  if (unnamedTimeMaster(group, &named) == nullptr && !named) {
    lacking += count++ == 0 ? "" : "; ";
    lacking += "no channel is named \"Timestamp\" or is the group's master of time";
  }
  if (count == 0) {
    return true;
  }
  *why = (count == 1 ? "it lacks a channel its frames need: "
                     : "it lacks channels its frames need: ") +
         lacking;
  return false;
}

// The kind named by the common prefix of the group's channels; BUS_MSG_NONE when the channels
// name no prefix, several, or an unknown one, or the group lacks a field its kind's frames
// need, with why in *why.
cBusMsgKind_t groupKind(const mdf::IChannelGroup& group, std::string* why) {
  std::string prefix;
  bool found = false;
  bool channels = false;  // one that is not the master
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel == nullptr || channel->Type() == static_cast<uint8_t>(mdf::ChannelType::Master)) {
      continue;
    }
    channels = true;
    const std::string name = channel->Name();
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
      continue;
    }
    if (!found) {
      prefix = name.substr(0, dot);
      found = true;
    } else if (std::string_view(name).substr(0, dot) != prefix) {
      *why = "its channels name more than one group: \"" + shownName(prefix) + "\" and \"" +
             shownName(name.substr(0, dot)) + "\"";
      return BUS_MSG_NONE;
    }
  }
  if (found) {
    for (const cGroupKind_t& entry : kGroupKinds) {
      if (entry.prefix == prefix) {
        return hasNeededFields(group, entry, why) ? entry.kind : BUS_MSG_NONE;
      }
    }
    *why = "its channels name the group \"" + shownName(prefix) +
           "\", which is no bus-logging group the converter knows";
  } else if (channels) {
    *why =
        "none of its channels is named as a field of a bus-logging group (CAN_DataFrame.ID, "
        "LIN_Frame.ID ...)";
  } else {
    *why = group.Channels().empty() ? "it has no channels" : "it has no channels but its master";
  }
  return BUS_MSG_NONE;
}

// A group of records that is not converted, for the caller to say: named by its name and its
// block, with the records it loses and why, and whether that is because they could not be read.
void noteSkipped(const mdf::IChannelGroup& group, const std::string& why, bool readFailed,
                 cSkippedGroups_t* skipped) {
  if (skipped == nullptr) {
    return;
  }
  const std::string name = group.Name();
  const std::string block = "the CG block at " + mdf::ToHexString(group.Index());
  cSkippedGroup_t entry;
  entry.records = group.NofSamples();
  entry.readFailed = readFailed;
  entry.text = (name.empty() ? "Channel group of " + block
                             : "Channel group \"" + shownName(name) + "\" (" + block + ")") +
               ": " + std::to_string(entry.records) + " records not converted: " + why;
  skipped->push_back(std::move(entry));
}

// Records of a data group without a channel group, for the caller to say as a group's that is
// not converted: named by the data group's block, with the bytes they take.
void noteUnframed(const mdf::IDataGroup& dataGroup, uint64_t bytes, cSkippedGroups_t* skipped) {
  if (skipped == nullptr) {
    return;
  }
  cSkippedGroup_t entry;
  entry.bytes = bytes;
  entry.readFailed = true;
  entry.text = "Data group (the DG block at " + mdf::ToHexString(dataGroup.Index()) +
               "): " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
               " of records not converted: it has no channel group to frame them";
  skipped->push_back(std::move(entry));
}

bool isVlsdGroup(const mdf::IChannelGroup& group) {
  return (group.Flags() & static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd)) != 0;
}

// How a field's value is read out of a record: straight from its bytes where the channel is a
// plain little-endian field in the record without conversion, else through a window observer of
// the library, which decodes it as every observer does.
enum cFieldRead_t : uint8_t { READ_OBSERVER, READ_UNSIGNED, READ_DOUBLE, READ_BYTES };

// Decodes a plain field of `width` bytes into the record.
using cPlainDecode_t = void (*)(const uint8_t* bytes, uint32_t width, cBusMsgHelper_t& m);

struct cField_t {
  cFieldTarget_t target = FIELD_NONE;
  cFieldRead_t read = READ_OBSERVER;
  cPlainDecode_t plain = nullptr;  // for every read but READ_OBSERVER
  uint32_t offset = 0;
  uint32_t width = 0;
  std::unique_ptr<mdf::IChannelObserver> observer;  // always there: records too short use it
  uint64_t vlsdRecordId = 0;     // the channel's values come as records of this group
  cWaitQueue_t* vlsd = nullptr;  // those values, in arrival order
};

// A run's records that refer to more variable-length values than there are: found is the number
// of values there are, each record taking one.
[[noreturn]] void valuesMissing(uint64_t records, uint64_t found) {
  throw cInputRejected_t("Records refer to more values than their group holds",
                         {cReason_ValuesMissing, records, found, 0, {}});
}

// A byte of the record copied into a byte of the bus record: the fields of one byte in the bus
// record (bus channel, flags, lengths), of which only the first byte of the little-endian value
// counts, the flags made 0 or 1.
struct cByteCopy_t {
  uint32_t from = 0;  // in the input record
  uint8_t to = 0;     // in the bus record
  bool flag = false;  // stores value != 0
};

// The usual record decoded without a call per field: a run whose fields are all read plainly,
// each target at most once and none but the ones below, is decoded by this plan. The data bytes
// are stored once, at the length the record's kind gives them.
struct cRecordPlan_t {
  bool usable = false;
  cFieldRead_t timeRead = READ_OBSERVER;  // READ_OBSERVER: no time field
  uint32_t timeOffset = 0;
  uint32_t timeWidth = 0;
  bool hasId = false;
  uint32_t idOffset = 0;
  uint32_t idWidth = 0;
  bool hasIde = false;  // the extended-id bit follows the IDE flag
  bool hasData = false;
  uint32_t dataOffset = 0;
  uint32_t dataWidth = 0;
  std::vector<cByteCopy_t> bytes;
};

// One recognised channel group: its records waiting to be merged and its next record, decoded.
struct cRun_t {
  const mdf::IChannelGroup* group = nullptr;
  cBusMsgKind_t kind = BUS_MSG_NONE;
  struct cDataGroupRead_t* read = nullptr;
  uint64_t recordId = 0;
  cWaitQueue_t waiting;
  // Records taken in place from the data group's read, when the run is its only reader and its
  // plan decodes them: spanLeft records of spanLength bytes at span, ahead of nothing in waiting.
  const uint8_t* span = nullptr;
  uint64_t spanLeft = 0;
  uint64_t spanLength = 0;
  std::vector<cField_t> fields;
  size_t plainEnd = 0;   // a record at least this long holds every plainly read field
  bool allPlain = true;  // every field is read plainly
  cRecordPlan_t plan;    // for a run of plainly read fields
  std::vector<std::unique_ptr<cWaitQueue_t>> vlsdValues;  // none for most groups
  uint64_t sample = 0;   // the group's sample number of the next record
  uint64_t samples = 0;  // the records the group counts
  std::string unreadable;  // why a field of its frames cannot be read, when one cannot
  std::vector<uint8_t> record;
  std::vector<uint8_t> scratch;
  cBusMsgHelper_t head;
  bool hasHead = false;
  double lastTime = -1.0;  // the time of the run's last record; none yet while negative
};

// Where the records of a channel group go.
struct cRoute_t {
  cRun_t* run = nullptr;
  std::vector<cWaitQueue_t*> values;  // a VLSD group: its values, for each channel they serve
};

// The observer of one data group: every record it is offered goes where its group's route says.
// Records mostly come in runs of one record id: the last route taken is tried first, then the
// routes sorted by record id.
class cRecordRouter_t : public mdf::ISampleObserver {
 public:
  explicit cRecordRouter_t(const mdf::IDataGroup& group) : ISampleObserver(group) {}
  bool OnSample(uint64_t, uint64_t recordId, const std::vector<uint8_t>& record) override {
    cRoute_t* route = find(recordId);
    if (route == nullptr) {
      return true;
    }
    // A value that cannot wait stops the read; the wait file tells why.
    if (route->run != nullptr && !route->run->waiting.push(record.data(), record.size())) {
      return false;
    }
    for (cWaitQueue_t* values : route->values) {
      if (!values->push(record.data(), record.size())) {
        return false;
      }
    }
    return true;
  }
  // The route of the record id; null when there is none.
  cRoute_t* find(uint64_t recordId) {
    if (last_ < routes_.size() && routes_[last_].first == recordId) {
      return &routes_[last_].second;
    }
    const auto found = lowerBound(recordId);
    if (found == routes_.end() || found->first != recordId) {
      return nullptr;
    }
    last_ = static_cast<size_t>(found - routes_.begin());
    return &found->second;
  }
  // The route of the record id, made when there is none.
  cRoute_t& route(uint64_t recordId) {
    const auto found = lowerBound(recordId);
    if (found != routes_.end() && found->first == recordId) {
      return found->second;
    }
    return routes_.insert(found, {recordId, cRoute_t{}})->second;
  }
  // Every routed record id.
  std::set<uint64_t> recordIds() const {
    std::set<uint64_t> ids;
    for (const auto& entry : routes_) {
      ids.insert(entry.first);
    }
    return ids;
  }

 private:
  std::vector<std::pair<uint64_t, cRoute_t>> routes_;  // by record id
  size_t last_ = 0;

  std::vector<std::pair<uint64_t, cRoute_t>>::iterator lowerBound(uint64_t recordId) {
    return std::lower_bound(routes_.begin(), routes_.end(), recordId,
                            [](const auto& entry, uint64_t id) { return entry.first < id; });
  }
};

struct cDataGroupRead_t {
  mdf::IDataGroup* group = nullptr;
  const cWaitFile_t* waits = nullptr;  // where its records wait
  std::unique_ptr<cRecordRouter_t> router;
  std::unique_ptr<mdf::DataGroupStream> stream;
  // The data group's one run, when it takes its records in place rather than through the
  // router (its plan decodes every record of the group's length, and nothing else is read).
  cRun_t* inPlace = nullptr;
  bool done = false;
};

// Reads the next step of the data group: the records in place for a run that takes them so,
// else the next records through the router. Throws when the data cannot be read or end before
// the records its groups count.
void readStep(cDataGroupRead_t& read) {
  if (read.done) {
    return;
  }
  if (cRun_t* run = read.inPlace; run != nullptr && run->spanLeft == 0 && run->waiting.empty()) {
    uint64_t count = 0;
    uint64_t length = 0;
    const uint8_t* records =
        read.stream->ReadRecordSpan(std::numeric_limits<uint64_t>::max(), count, length);
    if (count > 0) {
      run->span = records;
      run->spanLeft = count;
      run->spanLength = length;
      return;
    }
  }
  if (read.stream->ReadRecords(kReadStep)) {
    return;
  }
  read.done = true;
  if (read.waits->failed()) {
    throw std::runtime_error("Records could not wait to be merged");
  }
  if (read.stream->IsFailed()) {
    cFailure_t why{cReason_DataUnreadable, 0, 0, 0, {}};
    failureSetDetail(&why, read.stream->FailureText().c_str());
    throw cInputRejected_t("Failed to read a data group", why);
  }
  // Records the group declares but the data did not hold: the file is damaged, and converting
  // what is left would pass the loss off as a success. A group whose read failed was said with
  // its records as it opened: the read does not count what it does not frame.
  const std::vector<mdf::FailedGroup>& failed = read.stream->FailedGroups();
  for (const mdf::IChannelGroup* group : read.group->ChannelGroups()) {
    if (group != nullptr && !isVlsdGroup(*group) && group->Sample() < group->NofSamples() &&
        std::none_of(failed.begin(), failed.end(),
                     [group](const mdf::FailedGroup& each) { return each.group == group; })) {
      throw cInputRejected_t("Data group holds fewer records than declared",
                             {cReason_RecordsMissing, group->NofSamples(), group->Sample(), 0, {}});
    }
  }
}

// A little-endian number of 1, 2, 4 or 8 bytes.
uint64_t loadLe(const uint8_t* bytes, uint32_t width) {
  if constexpr (std::endian::native == std::endian::little) {
    switch (width) {
      case 1:
        return bytes[0];
      case 2: {
        uint16_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
      }
      case 4: {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
      }
      default: {
        uint64_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
      }
    }
  }
  uint64_t value = 0;
  for (uint32_t index = width; index > 0; --index) {
    value = (value << 8) | bytes[index - 1];
  }
  return value;
}

cPlainDecode_t plainDecoder(cFieldTarget_t target, cFieldRead_t read);

// The plain reading of a channel, where one gives the same values as its observer would.
void chooseRead(cField_t& field, const mdf::IChannel& channel) {
  const auto type = static_cast<mdf::ChannelType>(channel.Type());
  if ((type != mdf::ChannelType::Fixed && type != mdf::ChannelType::Master) ||
      channel.ChannelArray() != nullptr || channel.ArraySize() != 1 ||
      channel.ChannelConversion() != nullptr || channel.BitOffset() != 0 ||
      channel.BitCount() % 8 != 0) {
    return;
  }
  const uint64_t width = channel.BitCount() / 8;
  const uint64_t offset = channel.ByteOffset();
  const auto dataType = static_cast<mdf::ChannelDataType>(channel.DataType());
  cFieldRead_t read = READ_OBSERVER;
  if (field.target == FIELD_DATA_BYTES) {
    if (dataType == mdf::ChannelDataType::ByteArray ||
        dataType == mdf::ChannelDataType::MimeSample ||
        dataType == mdf::ChannelDataType::MimeStream) {
      read = READ_BYTES;
    }
  } else if (dataType == mdf::ChannelDataType::UnsignedIntegerLe &&
             (width == 1 || width == 2 || width == 4 || width == 8)) {
    read = READ_UNSIGNED;
  } else if (dataType == mdf::ChannelDataType::FloatLe && width == 8 &&
             field.target == FIELD_TIMESTAMP) {
    read = READ_DOUBLE;
  }
  if (read != READ_OBSERVER) {
    field.read = read;
    field.plain = plainDecoder(field.target, read);
    field.offset = static_cast<uint32_t>(offset);
    field.width = static_cast<uint32_t>(width);
  }
}

void resizeData(cBusMsgHelper_t& record, uint8_t length) {
  if (strResize(&record.dataBytes, length, '\0') == nullptr && length != 0) {
    throw std::bad_alloc();
  }
}

// The length of the data bytes that the record's kind says (set rtr of a remote frame with it).
uint8_t dataLength(cBusMsgHelper_t& record) {
  switch (record.kind) {
    case BUS_MSG_CAN_DATA_FRAME:
      return busDlcToLength(record.can.dlc);
    case BUS_MSG_CAN_REMOTE_FRAME:
      record.can.rtr = 1;
      return busDlcToLength(record.can.dlc);
    case BUS_MSG_LIN_FRAME:
    case BUS_MSG_LIN_CHECKSUM_ERROR:
      return record.lin.receivedDataByteCount;
    default:
      return 0;
  }
}

// The whole record as the merge hands it on: kind, absolute time, and the data bytes of the
// length its kind says.
void finishRecord(cBusMsgHelper_t& record, cBusMsgKind_t kind, double start) {
  record.kind = kind;
  record.timestamp += start;
  resizeData(record, dataLength(record));
}

// A record reset to the default record, its data buffer kept for the next bytes.
void clearRecord(cBusMsgHelper_t& record) {
  record.timestamp = 0.0;
  record.busChannel = 0;
  record.id = 0;
  strSetSize(&record.dataBytes, 0);
  record.kind = BUS_MSG_NONE;
  std::memset(static_cast<void*>(&record.can), 0, sizeof record.can);
  record.errorType = CAN_ERROR_NONE;
}

inline void storeNumber(cBusMsgHelper_t& m, cFieldTarget_t target, uint64_t value) {
  const auto u8 = static_cast<uint8_t>(value);
  switch (target) {
    case FIELD_BUS_CHANNEL:
      m.busChannel = u8;
      break;
    case FIELD_ID:
      m.id |= static_cast<uint32_t>(value);
      break;
    case FIELD_IDE:
      m.can.ide = u8 != 0 ? 1 : 0;
      if (u8 != 0) {
        m.id |= BUS_MSG_EXTENDED_ID;
      }
      break;
    case FIELD_DLC:
      m.can.dlc = u8;
      break;
    case FIELD_CAN_DIR:
      m.can.dir = u8 != 0 ? 1 : 0;
      break;
    case FIELD_EDL:
      m.can.edl = u8 != 0 ? 1 : 0;
      break;
    case FIELD_BRS:
      m.can.brs = u8 != 0 ? 1 : 0;
      break;
    case FIELD_ESI:
      m.can.esi = u8 != 0 ? 1 : 0;
      break;
    case FIELD_ERROR_TYPE:
      m.errorType = u8 <= CAN_ERROR_MAX ? static_cast<cCanErrorMsgType_t>(u8) : CAN_ERROR_NONE;
      break;
    case FIELD_LIN_DIR:
      m.lin.dir = u8 != 0 ? 1 : 0;
      break;
    case FIELD_RECEIVED_COUNT:
      m.lin.receivedDataByteCount = u8;
      break;
    case FIELD_CHECKSUM:
      m.lin.checksum = u8;
      break;
    case FIELD_CHECKSUM_MODEL:
      m.lin.checksumModel = u8;
      break;
    default:
      break;
  }
}

template <cFieldTarget_t Target>
void decodeUnsigned(const uint8_t* bytes, uint32_t width, cBusMsgHelper_t& m) {
  const uint64_t value = loadLe(bytes, width);
  if constexpr (Target == FIELD_TIMESTAMP) {
    m.timestamp = static_cast<double>(value);
  } else if constexpr (Target == FIELD_ID) {
    m.id |= static_cast<uint32_t>(value);
  } else {
    storeNumber(m, Target, static_cast<uint8_t>(value));
  }
}

void decodeDouble(const uint8_t* bytes, uint32_t, cBusMsgHelper_t& m) {
  std::memcpy(&m.timestamp, bytes, sizeof m.timestamp);
}

void decodeBytes(const uint8_t* bytes, uint32_t width, cBusMsgHelper_t& m);

// The plain decoder of a field; storeNumber, inlined for each target, does the rest.
cPlainDecode_t plainDecoder(cFieldTarget_t target, cFieldRead_t read) {
  switch (read) {
    case READ_DOUBLE:
      return decodeDouble;
    case READ_BYTES:
      return decodeBytes;
    case READ_UNSIGNED:
      break;
    default:
      return nullptr;
  }
  switch (target) {
    case FIELD_TIMESTAMP:
      return decodeUnsigned<FIELD_TIMESTAMP>;
    case FIELD_BUS_CHANNEL:
      return decodeUnsigned<FIELD_BUS_CHANNEL>;
    case FIELD_ID:
      return decodeUnsigned<FIELD_ID>;
    case FIELD_IDE:
      return decodeUnsigned<FIELD_IDE>;
    case FIELD_DLC:
      return decodeUnsigned<FIELD_DLC>;
    case FIELD_CAN_DIR:
      return decodeUnsigned<FIELD_CAN_DIR>;
    case FIELD_EDL:
      return decodeUnsigned<FIELD_EDL>;
    case FIELD_BRS:
      return decodeUnsigned<FIELD_BRS>;
    case FIELD_ESI:
      return decodeUnsigned<FIELD_ESI>;
    case FIELD_ERROR_TYPE:
      return decodeUnsigned<FIELD_ERROR_TYPE>;
    case FIELD_LIN_DIR:
      return decodeUnsigned<FIELD_LIN_DIR>;
    case FIELD_RECEIVED_COUNT:
      return decodeUnsigned<FIELD_RECEIVED_COUNT>;
    case FIELD_CHECKSUM:
      return decodeUnsigned<FIELD_CHECKSUM>;
    case FIELD_CHECKSUM_MODEL:
      return decodeUnsigned<FIELD_CHECKSUM_MODEL>;
    default:
      return nullptr;
  }
}

void assignBytes(cBusMsgHelper_t& m, const uint8_t* bytes, size_t size) {
  if (strAssign(&m.dataBytes, reinterpret_cast<const char*>(bytes), static_cast<int64_t>(size)) ==
      nullptr) {
    throw std::bad_alloc();
  }
}

void decodeBytes(const uint8_t* bytes, uint32_t width, cBusMsgHelper_t& m) {
  assignBytes(m, bytes, width);
}

// The byte of the bus record that a one-byte target fills, and whether it is a flag.
uint8_t byteTarget(cFieldTarget_t target, bool& flag) {
  constexpr size_t kCan = offsetof(cBusMsgHelper_t, can);
  constexpr size_t kLin = offsetof(cBusMsgHelper_t, lin);
  flag = true;
  switch (target) {
    case FIELD_IDE:
      return kCan + offsetof(cBusMsgCanFields_t, ide);
    case FIELD_CAN_DIR:
      return kCan + offsetof(cBusMsgCanFields_t, dir);
    case FIELD_EDL:
      return kCan + offsetof(cBusMsgCanFields_t, edl);
    case FIELD_BRS:
      return kCan + offsetof(cBusMsgCanFields_t, brs);
    case FIELD_ESI:
      return kCan + offsetof(cBusMsgCanFields_t, esi);
    case FIELD_LIN_DIR:
      return kLin + offsetof(cBusMsgLinFields_t, dir);
    default:
      break;
  }
  flag = false;
  switch (target) {
    case FIELD_DLC:
      return kCan + offsetof(cBusMsgCanFields_t, dlc);
    case FIELD_RECEIVED_COUNT:
      return kLin + offsetof(cBusMsgLinFields_t, receivedDataByteCount);
    case FIELD_CHECKSUM:
      return kLin + offsetof(cBusMsgLinFields_t, checksum);
    case FIELD_CHECKSUM_MODEL:
      return kLin + offsetof(cBusMsgLinFields_t, checksumModel);
    default:
      return offsetof(cBusMsgHelper_t, busChannel);
  }
}

// Makes the run's plan where its fields allow one (see cRecordPlan_t).
void planRecord(cRun_t& run) {
  cRecordPlan_t plan;
  bool seen[FIELD_DATA_BYTES + 1] = {};
  for (const cField_t& field : run.fields) {
    if (field.plain == nullptr || seen[field.target]) {
      return;
    }
    seen[field.target] = true;
    switch (field.target) {
      case FIELD_TIMESTAMP:
        plan.timeRead = field.read;
        plan.timeOffset = field.offset;
        plan.timeWidth = field.width;
        break;
      case FIELD_ID:
        plan.hasId = true;
        plan.idOffset = field.offset;
        plan.idWidth = field.width;
        break;
      case FIELD_DATA_BYTES:
        plan.hasData = true;
        plan.dataOffset = field.offset;
        plan.dataWidth = field.width;
        break;
      case FIELD_NONE:
      case FIELD_ERROR_TYPE:
        return;
      default: {
        cByteCopy_t copy;
        copy.from = field.offset;
        copy.to = byteTarget(field.target, copy.flag);
        plan.bytes.push_back(copy);
        plan.hasIde = plan.hasIde || field.target == FIELD_IDE;
        break;
      }
    }
  }
  plan.usable = true;
  run.plan = std::move(plan);
}

// A record of the run decoded by its plan into m, whole: the same record as the plain decoders
// and finishRecord make.
void decodePlanned(const cRun_t& run, const uint8_t* record, double start, cBusMsgHelper_t& m) {
  const cRecordPlan_t& plan = run.plan;
  double time = 0.0;
  if (plan.timeRead == READ_DOUBLE) {
    std::memcpy(&time, record + plan.timeOffset, sizeof time);
  } else if (plan.timeRead == READ_UNSIGNED) {
    time = static_cast<double>(loadLe(record + plan.timeOffset, plan.timeWidth));
  }
  m.timestamp = time + start;
  m.busChannel = 0;
  m.id = plan.hasId ? static_cast<uint32_t>(loadLe(record + plan.idOffset, plan.idWidth)) : 0;
  m.kind = run.kind;
  std::memset(static_cast<void*>(&m.can), 0, sizeof m.can);
  m.errorType = CAN_ERROR_NONE;
  auto* bytes = reinterpret_cast<uint8_t*>(&m);
  for (const cByteCopy_t& copy : plan.bytes) {
    const uint8_t value = record[copy.from];
    bytes[copy.to] = copy.flag ? static_cast<uint8_t>(value != 0) : value;
  }
  if (plan.hasIde && m.can.ide != 0) {
    m.id |= BUS_MSG_EXTENDED_ID;
  }
  // The data bytes go in once: as many of the field's as the kind's length takes, 0x00 behind.
  const uint8_t length = dataLength(m);
  constexpr uint32_t kWord = 8;
  if (plan.hasData && plan.dataWidth >= kWord && length <= kWord) {
    // A classic frame: one word of the field copied, the length cutting it (a copy of a length
    // known only now would cost more than the bytes).
    char* data = strReserve(&m.dataBytes, kWord);
    if (data == nullptr) {
      throw std::bad_alloc();
    }
    std::memcpy(data, record + plan.dataOffset, kWord);
    strSetSize(&m.dataBytes, length);
    return;
  }
  const uint32_t copied = plan.hasData ? std::min<uint32_t>(plan.dataWidth, length) : 0;
  char* data = strReserve(&m.dataBytes, length);
  if (data == nullptr) {
    throw std::bad_alloc();
  }
  if (copied > 0) {
    std::memcpy(data, record + plan.dataOffset, copied);
  }
  if (copied < length) {
    std::memset(data + copied, 0, length - copied);
  }
  strSetSize(&m.dataBytes, length);
}

// The oldest value of the queue into out; throws when it cannot be read back (the wait file
// tells why).
void takeWaiting(cWaitQueue_t& queue, std::vector<uint8_t>& out) {
  if (!queue.take(out)) {
    throw std::runtime_error("Records that waited could not be read back");
  }
}

// Offers the observer a record, of its group or of its channel's own variable-length group. A
// value that the record marks present and the data cannot give (one past its signal data) fails
// the input as damaged data does, with the library's reason.
void offerRecord(mdf::IChannelObserver& observer, uint64_t sample, uint64_t recordId,
                 const std::vector<uint8_t>& record) {
  try {
    observer.OnSample(sample, recordId, record);
  } catch (const std::runtime_error& error) {
    cFailure_t why{cReason_DataUnreadable, 0, 0, 0, {}};
    failureSetDetail(&why, error.what());
    throw cInputRejected_t("Failed to read a data group", why);
  }
}

// One field of the run's current record into the record m. Invalid values are not told apart:
// they give the value the observer answers (0 when it has none), as the logger never marks its
// bus events invalid.
void decodeField(cRun_t& run, cField_t& field, cBusMsgHelper_t& m) {
  // A record too short for the field reads it as the observer does.
  if (field.plain != nullptr && field.offset <= run.record.size() &&
      field.width <= run.record.size() - field.offset) {
    field.plain(run.record.data() + field.offset, field.width, m);
    return;
  }
  mdf::IChannelObserver& observer = *field.observer;
  if (field.vlsd != nullptr) {
    // The value of the channel's own variable-length group that belongs to this record: the
    // group's record of the same number. The data are read to their end before it is missed: a
    // record without one would be made up of zeros.
    if (field.vlsd->empty()) {
      valuesMissing(run.samples, run.sample);
    }
    takeWaiting(*field.vlsd, run.scratch);
    offerRecord(observer, run.sample, field.vlsdRecordId, run.scratch);
  }
  offerRecord(observer, run.sample, run.recordId, run.record);
  switch (field.target) {
    case FIELD_TIMESTAMP: {
      double value = 0.0;
      (void)observer.GetEngValue(run.sample, value);
      m.timestamp = value;
      break;
    }
    case FIELD_ID: {
      uint32_t value = 0;
      (void)observer.GetEngValue(run.sample, value);
      storeNumber(m, field.target, value);
      break;
    }
    case FIELD_DATA_BYTES:
      (void)observer.GetChannelValue(run.sample, run.scratch);
      assignBytes(m, run.scratch.data(), run.scratch.size());
      break;
    default: {
      uint8_t value = 0;
      (void)observer.GetEngValue(run.sample, value);
      storeNumber(m, field.target, value);
      break;
    }
  }
}

struct cBusExtract_t {
  explicit cBusExtract_t(const cContainerScratch_t* scratch) : waits(scratch) {}

  cBusMsgSource_t base{};
  double start = 0.0;
  cWaitFile_t waits;  // where the records of the runs wait; outlives their queues
  std::vector<std::unique_ptr<cDataGroupRead_t>> reads;
  std::vector<std::unique_ptr<cRun_t>> runs;  // recognised groups in file order
  std::vector<cRun_t*> live;                  // those with records left, in file order
  std::vector<double> times;                  // the next record's time of each live run
  uint64_t unrecognised = 0;                  // empty records still to hand out
  bool started = false;                       // every run has had its first record decoded
  bool drained = false;                       // every data group read to its end
  bool failed = false;
  cFailure_t failure{};  // why, where it is known
};

// Exchanges two records whole: each keeps owning exactly one data buffer.
void swapRecords(cBusMsgHelper_t& a, cBusMsgHelper_t& b) {
  unsigned char held[sizeof(cBusMsgHelper_t)];
  std::memcpy(held, static_cast<void*>(&a), sizeof held);
  std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof held);
  std::memcpy(static_cast<void*>(&b), held, sizeof held);
}

bool advanceInto(cBusExtract_t& source, cRun_t& run, cBusMsgHelper_t& head);

// The last microsecond whose nanoseconds 64 bits hold (2554-07-21), as near as a double comes.
constexpr double kLastTime = 18446744073.709551;

// A time the output can hold, given to every record: one before 1970 is held at 1970-01-01, one
// beyond kLastTime (or infinite) at kLastTime, and one that is not a number at the time of the
// run's record before it (the header's start for its first). No record is lost to its time, and
// the run stays in time order for the merge, which a time that is not a number would upset.
void holdTime(cRun_t& run, double start, cBusMsgHelper_t& head) {
  double time = head.timestamp;
  if (!(time >= 0.0)) {
    time = time < 0.0 ? 0.0 : run.lastTime >= 0.0 ? run.lastTime : start;
  } else if (time > kLastTime) {
    time = kLastTime;
  }
  head.timestamp = time;
  run.lastTime = time;
}

// Makes the run's next record its head; false when the run has no records left.
bool advance(cBusExtract_t& source, cRun_t& run) {
  run.hasHead = advanceInto(source, run, run.head);
  return run.hasHead;
}

// Decodes the run's next record into head; false when the run has no records left.
bool advanceInto(cBusExtract_t& source, cRun_t& run, cBusMsgHelper_t& head) {
  if (run.sample >= run.samples) {
    return false;
  }
  while (run.waiting.empty() && run.spanLeft == 0) {
    if (run.read->done) {
      return false;
    }
    readStep(*run.read);
  }
  // The record: the next one in place, else the oldest one waiting.
  const bool inPlace = run.spanLeft > 0;
  const uint8_t* bytes = run.span;
  uint64_t size = run.spanLength;
  if (!inPlace) {
    uint32_t waiting = 0;
    bytes = run.waiting.front(&waiting);
    if (bytes == nullptr) {
      throw std::runtime_error("Records that waited could not be read back");
    }
    size = waiting;
  }
  if (run.allPlain && size >= run.plainEnd) {
    // The usual record: every field read plainly, straight out of the data.
    if (run.plan.usable) {
      decodePlanned(run, bytes, source.start, head);
    } else {
      clearRecord(head);
      for (const cField_t& field : run.fields) {
        field.plain(bytes + field.offset, field.width, head);
      }
      finishRecord(head, run.kind, source.start);
    }
    if (inPlace) {
      run.span += run.spanLength;
      --run.spanLeft;
    } else {
      run.waiting.pop();
    }
    ++run.sample;
    holdTime(run, source.start, head);
    return true;
  }
  run.record.assign(bytes, bytes + size);
  if (inPlace) {
    run.span += run.spanLength;
    --run.spanLeft;
  } else {
    run.waiting.pop();
  }
  for (const auto& values : run.vlsdValues) {
    // The value that belongs to this record may lie further on in the data.
    while (values->empty() && !run.read->done) {
      readStep(*run.read);
    }
  }
  clearRecord(head);
  if (run.record.size() >= run.plainEnd) {
    const uint8_t* record = run.record.data();
    for (cField_t& field : run.fields) {
      if (field.plain != nullptr) {
        field.plain(record + field.offset, field.width, head);
      } else {
        decodeField(run, field, head);
      }
    }
  } else {
    for (cField_t& field : run.fields) {
      decodeField(run, field, head);
    }
  }
  finishRecord(head, run.kind, source.start);
  ++run.sample;
  holdTime(run, source.start, head);
  return true;
}

// Drops runs without records from the live list, keeping the order of the others.
void dropFinished(cBusExtract_t& source) {
  size_t kept = 0;
  for (size_t index = 0; index < source.live.size(); ++index) {
    cRun_t* run = source.live[index];
    if (run->hasHead) {
      source.live[kept] = run;
      source.times[kept] = run->head.timestamp;
      ++kept;
    }
  }
  source.live.resize(kept);
  source.times.resize(kept);
}

size_t extractFill(cBusMsgSource_t* base, cBusMsgHelper_t* window, size_t capacity) {
  auto* source = reinterpret_cast<cBusExtract_t*>(base);
  size_t filled = 0;
  if (source->failed) {
    return 0;
  }
  try {
    if (!source->started) {
      // The first records are decoded here rather than when the source is made, so that a
      // failure on the way (records that cannot wait) ends the records with its reason.
      source->started = true;
      for (const auto& run : source->runs) {
        if (advance(*source, *run)) {
          source->live.push_back(run.get());
          source->times.push_back(run->head.timestamp);
        }
      }
    }
    while (filled < capacity && !source->live.empty()) {
      if (source->live.size() == 1) {
        // One run left: nothing to merge. Its head goes out, and its next records are decoded
        // straight into the window, sparing each a pass through the head.
        cRun_t& run = *source->live.front();
        swapRecords(window[filled], run.head);
        ++filled;
        run.hasHead = false;
        while (filled < capacity && advanceInto(*source, run, window[filled])) {
          ++filled;
        }
        if (advance(*source, run)) {
          source->times.front() = run.head.timestamp;
        } else {
          dropFinished(*source);
        }
        continue;
      }
      const size_t index = busEarliestRun(source->times.data(), source->live.size());
      cRun_t& run = *source->live[index];
      // The record goes out, the window's old record (handed out before) becomes the head's
      // storage: its data buffer is reused.
      swapRecords(window[filled], run.head);
      ++filled;
      run.hasHead = false;
      if (advance(*source, run)) {
        source->times[index] = run.head.timestamp;
      } else {
        dropFinished(*source);
      }
    }
    if (source->live.empty() && !source->drained) {
      // Every record of the data is read, also those of groups not converted and those of
      // data groups without a recognised group: damaged data fails the file wherever it lies.
      for (auto& read : source->reads) {
        while (!read->done) {
          readStep(*read);
        }
      }
      source->drained = true;
    }
    while (filled < capacity && source->live.empty() && source->unrecognised > 0) {
      busMsgReset(&window[filled]);
      ++filled;
      --source->unrecognised;
    }
  } catch (const std::bad_alloc&) {
    source->failed = true;
    failureSet(&source->failure, cReason_OutOfMemory);
  } catch (const cInputRejected_t& rejected) {
    source->failed = true;
    source->failure = rejected.failure;
  } catch (const std::exception&) {
    source->failed = true;
    // Damaged data has been logged by the library; records that could not wait have a reason.
    if (source->waits.failed()) {
      source->failure = source->waits.failure();
    }
  }
  return filled;
}

bool extractFailed(const cBusMsgSource_t* base, cFailure_t* failure) {
  const auto* source = reinterpret_cast<const cBusExtract_t*>(base);
  if (failure != nullptr) {
    *failure = source->failure;
  }
  return source->failed;
}

void extractDestroy(cBusMsgSource_t* base) {
  auto* source = reinterpret_cast<cBusExtract_t*>(base);
  // Observers go before the streams' data groups forget them, runs before their observers.
  source->runs.clear();
  for (auto& read : source->reads) {
    read->stream.reset();
    read->router.reset();
  }
  delete source;
}

const cBusMsgSourceOps_t kExtractOps = {extractFill, extractFailed, extractDestroy};

// The values that the data group's variable-length group of the record id counts; 0 when it has
// none of that id.
uint64_t vlsdValueCount(const mdf::IDataGroup& dataGroup, uint64_t recordId) {
  for (const mdf::IChannelGroup* group : dataGroup.ChannelGroups()) {
    if (group != nullptr && isVlsdGroup(*group) && group->RecordId() == recordId) {
      return group->NofSamples();
    }
  }
  return 0;
}

// The fields of a recognised group, in the order of its channels.
void planFields(const mdf::IDataGroup& dataGroup, cRun_t& run, cRecordRouter_t& router,
                cWaitFile_t& waits) {
  const mdf::IChannelGroup& group = *run.group;
  bool named = false;
  const mdf::IChannel* timeMaster = unnamedTimeMaster(group, &named);
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel == nullptr || channel->ChannelGroup() != &group) {
      continue;
    }
    std::unique_ptr<mdf::IChannelObserver> observer =
        mdf::CreateDetachedChannelObserver(dataGroup, group, *channel, 1);
    const std::string name = channel->Name();
    // The master of time, where no channel is named "Timestamp", gives the times, through its
    // conversion as "Timestamp" gives them.
    const auto found =
        channel == timeMaster ? nameTable().find("Timestamp") : nameTable().find(name);
    // A data type without an observer type is no field: the library reads no value of it. One
    // that fills a field of the frames (a complex number where a flag or an identifier belongs)
    // keeps the group from being converted, as each frame would carry zero there.
    if (!observer) {
      if (found != nameTable().end() && found->second != FIELD_NONE && run.unreadable.empty()) {
        run.unreadable = "its channel \"" + shownName(name) + "\" (the CN block at " +
                         mdf::ToHexString(channel->Index()) + ") has the data type " +
                         std::to_string(channel->DataType()) +
                         ", of which no value can be read into its frames";
      }
      continue;
    }
    if (found == nameTable().end()) {
      if (logEnabled(4)) {
        logWrite(4, nullptr, "Unmapped key: %s\n", name.c_str());
      }
      continue;
    }
    if (found->second == FIELD_NONE) {
      continue;
    }
    cField_t field;
    field.target = found->second;
    chooseRead(field, *channel);
    field.observer = std::move(observer);
    if (field.read == READ_OBSERVER) {
      const uint64_t vlsdId = channel->VlsdRecordId();
      if (channel->Type() == static_cast<uint8_t>(mdf::ChannelType::Vlsd) && vlsdId != 0 &&
          vlsdId != run.recordId) {
        // Each record takes one value of the group: one that counts fewer leaves records
        // without theirs, which the data may hold but the group does not give.
        const uint64_t values = vlsdValueCount(dataGroup, vlsdId);
        if (values < run.samples) {
          valuesMissing(run.samples, values);
        }
        run.vlsdValues.push_back(std::make_unique<cWaitQueue_t>(&waits));
        field.vlsdRecordId = vlsdId;
        field.vlsd = run.vlsdValues.back().get();
        router.route(vlsdId).values.push_back(field.vlsd);
      }
    }
    if (field.plain != nullptr) {
      run.plainEnd = std::max<size_t>(run.plainEnd, size_t{field.offset} + field.width);
    } else {
      run.allPlain = false;
    }
    run.fields.push_back(std::move(field));
  }
}

// The run of the data group that can take its records in place: the data group's only run, of
// its only channel group, decoded by its plan.
cRun_t* inPlaceRun(const mdf::IDataGroup& dataGroup, const cBusExtract_t& source,
                   const cDataGroupRead_t* read) {
  cRun_t* found = nullptr;
  for (const auto& run : source.runs) {
    if (run->read == read) {
      if (found != nullptr) {
        return nullptr;
      }
      found = run.get();
    }
  }
  if (found == nullptr || !found->plan.usable || !found->vlsdValues.empty() ||
      dataGroup.ChannelGroups().size() != 1) {
    return nullptr;
  }
  return found;
}

// Adds records to a count of them, at most the largest count: counts come from the file.
void addRecords(uint64_t& count, uint64_t records) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  count = records > kMost - count ? kMost : count + records;
}

// A run of the read whose records cannot be read after all: said as a group that is not
// recognised is, but as a failure of the input, its records handed out as its are (the router
// passes them to no run), the data group's other groups read on.
void dropRun(cBusExtract_t& source, cDataGroupRead_t& read,
             std::vector<std::unique_ptr<cRun_t>>::iterator found, const std::string& why,
             cSkippedGroups_t* skipped) {
  cRun_t* run = found->get();
  if (cRoute_t* route = read.router->find(run->recordId); route != nullptr) {
    route->run = nullptr;
  }
  for (const cField_t& field : run->fields) {
    cRoute_t* values = field.vlsd != nullptr ? read.router->find(field.vlsdRecordId) : nullptr;
    if (values != nullptr) {
      values->values.erase(std::remove(values->values.begin(), values->values.end(), field.vlsd),
                           values->values.end());
    }
  }
  if (read.inPlace == run) {
    read.inPlace = nullptr;
  }
  addRecords(source.unrecognised, run->samples);
  noteSkipped(*run->group, why, true, skipped);
  source.runs.erase(found);
}

// The runs of the read that are not converted: those of the groups whose read fails, a channel
// of theirs damaged so that its values cannot be read (the stream withholds their records), and
// then those with a field the library reads no value of, which every frame would carry as zero.
void dropFailedRuns(cBusExtract_t& source, cDataGroupRead_t& read, cSkippedGroups_t* skipped) {
  for (const mdf::FailedGroup& failed : read.stream->FailedGroups()) {
    const auto found = std::find_if(source.runs.begin(), source.runs.end(), [&](const auto& run) {
      return run->read == &read && run->group == failed.group;
    });
    if (found != source.runs.end()) {
      dropRun(source, read, found, failed.reason, skipped);
    }
  }
  for (auto run = source.runs.begin(); run != source.runs.end();) {
    if ((*run)->read == &read && !(*run)->unreadable.empty()) {
      const std::string why = std::move((*run)->unreadable);
      const ptrdiff_t at = run - source.runs.begin();
      dropRun(source, read, run, why, skipped);
      run = source.runs.begin() + at;
    } else {
      ++run;
    }
  }
}

}  // namespace

size_t busEarliestRun(const double* times, size_t count) {
  size_t best = 0;
  for (size_t index = 1; index < count; ++index) {
    if (times[index] < times[best]) {
      best = index;
    }
  }
  return best;
}

namespace {

[[noreturn]] void rejectUnreadable(const std::string& detail) {
  cFailure_t why{cReason_DataUnreadable, 0, 0, 0, {}};
  failureSetDetail(&why, detail.c_str());
  throw cInputRejected_t("Failed to read a data group", why);
}

// A data group that counts no record may still hold damage where its first record would be: a
// file's repair counts the records up to such damage, and reads of them tell it, as they tell it
// at the first record of the finished file. Its first record is read for that. One without a
// channel group whose data hold records fails its read for them: they are passed over as those
// of a group that is not recognised, and said.
void readWithoutRecords(mdf::MdfReader& reader, mdf::IDataGroup& dataGroup,
                        cSkippedGroups_t* skipped) {
  const std::unique_ptr<mdf::DataGroupStream> stream = reader.OpenDataStream(dataGroup);
  if (!stream) {
    rejectUnreadable(reader.LastError());
  }
  if (!stream->ReadRecords(1) && stream->IsFailed()) {
    if (dataGroup.ChannelGroups().empty() && stream->DataSize() > 0) {
      noteUnframed(dataGroup, stream->DataSize(), skipped);
      return;
    }
    rejectUnreadable(stream->FailureText());
  }
}

}  // namespace

cBusMsgSource_t* busExtractOpen(mdf::MdfReader& reader, const cContainerScratch_t* scratch,
                                cSkippedGroups_t* skipped) {
  const mdf::IHeader* header = reader.Header();
  if (header == nullptr) {
    throw std::runtime_error("Unexpected NULL ptr");
  }
  std::unique_ptr<cBusExtract_t, void (*)(cBusExtract_t*)> source(
      new cBusExtract_t(scratch), [](cBusExtract_t* s) { extractDestroy(&s->base); });
  source->base.ops = &kExtractOps;
  source->start = static_cast<double>(header->StartTime()) * 1e-9;

  for (mdf::IDataGroup* dataGroup : header->DataGroups()) {
    if (dataGroup == nullptr) {
      continue;
    }
    // Only data groups with records are read: a channel group with samples and channels.
    bool active = false;
    for (const mdf::IChannelGroup* group : dataGroup->ChannelGroups()) {
      if (group == nullptr || group->NofSamples() == 0) {
        continue;
      }
      for (const mdf::IChannel* channel : group->Channels()) {
        active = active || channel != nullptr;
      }
    }
    if (!active) {
      // Records without channels: none of them is converted.
      for (const mdf::IChannelGroup* group : dataGroup->ChannelGroups()) {
        std::string why;
        if (group != nullptr && !isVlsdGroup(*group) && group->NofSamples() > 0 &&
            groupKind(*group, &why) == BUS_MSG_NONE) {
          noteSkipped(*group, why, false, skipped);
        }
      }
      readWithoutRecords(reader, *dataGroup, skipped);
      continue;
    }
    const uint64_t unrecognisedBefore = source->unrecognised;
    auto read = std::make_unique<cDataGroupRead_t>();
    read->group = dataGroup;
    read->waits = &source->waits;
    read->router = std::make_unique<cRecordRouter_t>(*dataGroup);
    cRecordRouter_t& router = *read->router;
    for (const mdf::IChannelGroup* group : dataGroup->ChannelGroups()) {
      if (group == nullptr || isVlsdGroup(*group) || group->NofSamples() == 0) {
        continue;
      }
      std::string why;
      const cBusMsgKind_t kind = groupKind(*group, &why);
      if (kind == BUS_MSG_NONE) {
        addRecords(source->unrecognised, group->NofSamples());
        noteSkipped(*group, why, false, skipped);
        continue;
      }
      auto run = std::make_unique<cRun_t>();
      run->group = group;
      run->kind = kind;
      run->read = read.get();
      run->recordId = group->RecordId();
      run->samples = group->NofSamples();
      run->waiting.attach(&source->waits);
      // A record id shared by two groups is the first one's.
      if (router.find(run->recordId) == nullptr) {
        router.route(run->recordId).run = run.get();
        planFields(*dataGroup, *run, router, source->waits);
        planRecord(*run);
        source->runs.push_back(std::move(run));
      }
    }
    // The observer is offered only the records that go somewhere; the others are stepped over
    // and counted.
    router.RecordIds(router.recordIds());
    read->inPlace = inPlaceRun(*dataGroup, *source, read.get());
    read->stream = reader.OpenDataStream(*dataGroup);
    if (!read->stream) {
      rejectUnreadable(reader.LastError());
    }
    dropFailedRuns(*source, *read, skipped);
    // Each record of a group not converted goes out as a record of no kind; counts past what the
    // data hold are damage (the reads of their groups fail), so no more of them than bytes there.
    const uint64_t notConverted = source->unrecognised - unrecognisedBefore;
    source->unrecognised = unrecognisedBefore;
    addRecords(source->unrecognised, std::min(notConverted, read->stream->DataSize()));
    source->reads.push_back(std::move(read));
  }

  // Memory for waiting records is shared by every queue that could hold some.
  size_t queues = 0;
  for (const auto& run : source->runs) {
    queues += 1 + run->vlsdValues.size();
  }
  source->waits.chunk(waitChunkFor(queues));
  return &source.release()->base;
}
