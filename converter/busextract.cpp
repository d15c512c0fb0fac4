#include "busextract.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "logger.h"
#include "mdf/channelgroupflag.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"

namespace {

// Writes one field of records[0, count) from the observer's samples.
using cFieldFiller_t = void (*)(cBusMsgHelper_t* records, uint64_t count,
                                const mdf::IChannelObserver& observer);

uint64_t fillCount(uint64_t count, const mdf::IChannelObserver& observer) {
  return std::min(count, observer.NofSamples());
}

// Invalid samples are not told apart: they write the value the observer answers (0 when it
// has none), as the logger never marks its bus events invalid.
template <typename V, typename Store>
void fillEng(cBusMsgHelper_t* records, uint64_t count, const mdf::IChannelObserver& observer,
             Store store) {
  const uint64_t n = fillCount(count, observer);
  for (uint64_t i = 0; i < n; ++i) {
    V value{};
    (void)observer.GetEngValue(i, value);
    store(records[i], value);
  }
}

void fillTimestamp(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<double>(r, n, o, [](cBusMsgHelper_t& m, double v) { m.timestamp = v; });
}
void fillBusChannel(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.busChannel = v; });
}
void fillId(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint32_t>(r, n, o, [](cBusMsgHelper_t& m, uint32_t v) { m.id |= v; });
}
void fillIde(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) {
    m.can.ide = v != 0 ? 1 : 0;
    if (v != 0) {
      m.id |= BUS_MSG_EXTENDED_ID;
    }
  });
}
void fillDlc(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.can.dlc = v; });
}
void fillCanDir(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.can.dir = v != 0 ? 1 : 0; });
}
void fillEdl(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.can.edl = v != 0 ? 1 : 0; });
}
void fillBrs(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.can.brs = v != 0 ? 1 : 0; });
}
void fillEsi(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.can.esi = v != 0 ? 1 : 0; });
}
void fillErrorType(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) {
    m.errorType = v <= CAN_ERROR_MAX ? static_cast<cCanErrorMsgType_t>(v) : CAN_ERROR_NONE;
  });
}
void fillLinDir(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.lin.dir = v != 0 ? 1 : 0; });
}
void fillReceivedCount(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.lin.receivedDataByteCount = v; });
}
void fillChecksum(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.lin.checksum = v; });
}
void fillChecksumModel(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  fillEng<uint8_t>(r, n, o, [](cBusMsgHelper_t& m, uint8_t v) { m.lin.checksumModel = v; });
}
void fillDataBytes(cBusMsgHelper_t* r, uint64_t n, const mdf::IChannelObserver& o) {
  const uint64_t count = fillCount(n, o);
  std::vector<uint8_t> bytes;  // one buffer for the whole group
  for (uint64_t i = 0; i < count; ++i) {
    (void)o.GetChannelValue(i, bytes);
    if (strAssign(&r[i].dataBytes, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int64_t>(bytes.size())) == nullptr) {
      throw std::bad_alloc();
    }
  }
}
void fillNothing(cBusMsgHelper_t*, uint64_t, const mdf::IChannelObserver&) {}

using cNameTable_t = std::unordered_map<std::string_view, cFieldFiller_t>;

const cNameTable_t& nameTable() {
  static const cNameTable_t table = [] {
    cNameTable_t t;
    t.emplace("Timestamp", fillTimestamp);
    for (const char* name :
         {"CAN_DataFrame", "CAN_ErrorFrame", "CAN_RemoteFrame", "LIN_ChecksumError", "LIN_Frame",
          "LIN_ReceiveError", "LIN_SyncError", "LIN_TransmissionError", "CAN_DataFrame.DataLength",
          "CAN_RemoteFrame.DataLength", "LIN_ChecksumError.DataLength", "LIN_Frame.DataLength"}) {
      t.emplace(name, fillNothing);
    }
    for (const char* name :
         {"CAN_DataFrame.BusChannel", "CAN_ErrorFrame.BusChannel", "CAN_RemoteFrame.BusChannel",
          "LIN_ChecksumError.BusChannel", "LIN_Frame.BusChannel", "LIN_ReceiveError.BusChannel",
          "LIN_SyncError.BusChannel", "LIN_TransmissionError.BusChannel"}) {
      t.emplace(name, fillBusChannel);
    }
    for (const char* name : {"CAN_DataFrame.ID", "CAN_RemoteFrame.ID", "LIN_ChecksumError.ID",
                             "LIN_Frame.ID", "LIN_ReceiveError.ID", "LIN_TransmissionError.ID"}) {
      t.emplace(name, fillId);
    }
    t.emplace("CAN_DataFrame.IDE", fillIde);
    t.emplace("CAN_RemoteFrame.IDE", fillIde);
    t.emplace("CAN_DataFrame.DLC", fillDlc);
    t.emplace("CAN_RemoteFrame.DLC", fillDlc);
    t.emplace("CAN_DataFrame.Dir", fillCanDir);
    t.emplace("CAN_RemoteFrame.Dir", fillCanDir);
    t.emplace("CAN_DataFrame.EDL", fillEdl);
    t.emplace("CAN_DataFrame.BRS", fillBrs);
    t.emplace("CAN_DataFrame.ESI", fillEsi);
    t.emplace("CAN_DataFrame.DataBytes", fillDataBytes);
    t.emplace("LIN_ChecksumError.DataBytes", fillDataBytes);
    t.emplace("LIN_Frame.DataBytes", fillDataBytes);
    t.emplace("CAN_ErrorFrame.ErrorType", fillErrorType);
    t.emplace("LIN_ChecksumError.Dir", fillLinDir);
    t.emplace("LIN_Frame.Dir", fillLinDir);
    t.emplace("LIN_ChecksumError.ReceivedDataByteCount", fillReceivedCount);
    t.emplace("LIN_Frame.ReceivedDataByteCount", fillReceivedCount);
    t.emplace("LIN_ChecksumError.Checksum", fillChecksum);
    t.emplace("LIN_ChecksumError.ChecksumModel", fillChecksumModel);
    return t;
  }();
  return table;
}

struct cGroupKind_t {
  std::string_view prefix;
  cBusMsgKind_t kind;
};

constexpr cGroupKind_t kGroupKinds[] = {
    {"CAN_DataFrame", BUS_MSG_CAN_DATA_FRAME},
    {"CAN_RemoteFrame", BUS_MSG_CAN_REMOTE_FRAME},
    {"CAN_ErrorFrame", BUS_MSG_CAN_ERROR_FRAME},
    {"LIN_Frame", BUS_MSG_LIN_FRAME},
    {"LIN_ChecksumError", BUS_MSG_LIN_CHECKSUM_ERROR},
    {"LIN_ReceiveError", BUS_MSG_LIN_RECEIVE_ERROR},
    {"LIN_TransmissionError", BUS_MSG_LIN_TRANSMISSION_ERROR},
    {"LIN_SyncError", BUS_MSG_LIN_SYNC_ERROR},
};

// The kind named by the common prefix of the group's channels; BUS_MSG_NONE when the channels
// name no prefix, several, or an unknown one.
cBusMsgKind_t groupKind(const mdf::IChannelGroup& group) {
  std::string prefix;
  bool found = false;
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel == nullptr || channel->Type() == static_cast<uint8_t>(mdf::ChannelType::Master)) {
      continue;
    }
    const std::string name = channel->Name();
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
      continue;
    }
    if (!found) {
      prefix = name.substr(0, dot);
      found = true;
    } else if (std::string_view(name).substr(0, dot) != prefix) {
      return BUS_MSG_NONE;
    }
  }
  if (found) {
    for (const cGroupKind_t& entry : kGroupKinds) {
      if (entry.prefix == prefix) {
        return entry.kind;
      }
    }
  }
  return BUS_MSG_NONE;
}

void resizeData(cBusMsgHelper_t& record, uint8_t length) {
  if (strResize(&record.dataBytes, length, '\0') == nullptr && length != 0) {
    throw std::bad_alloc();
  }
}

void finishRecord(cBusMsgHelper_t& record, cBusMsgKind_t kind, double start) {
  record.kind = kind;
  record.timestamp += start;
  switch (kind) {
    case BUS_MSG_CAN_DATA_FRAME:
      resizeData(record, busDlcToLength(record.can.dlc));
      break;
    case BUS_MSG_CAN_REMOTE_FRAME:
      resizeData(record, busDlcToLength(record.can.dlc));
      record.can.rtr = 1;
      break;
    case BUS_MSG_LIN_FRAME:
    case BUS_MSG_LIN_CHECKSUM_ERROR:
      resizeData(record, record.lin.receivedDataByteCount);
      break;
    default:
      strFree(&record.dataBytes);
      break;
  }
}

bool isVlsdGroup(const mdf::IChannelGroup& group) {
  return (group.Flags() & static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd)) != 0;
}

bool earlier(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) {
  return a.timestamp < b.timestamp;
}

}  // namespace

void busMergeByTime(std::vector<cBusMsgHelper_t>& records, size_t base, size_t end) {
  if (base == 0 || base >= end || end > records.size()) {
    return;
  }
  const auto first = records.begin();
  // The common case of a group that lies wholly behind the records before it costs nothing.
  if (!earlier(first[static_cast<ptrdiff_t>(base)], first[static_cast<ptrdiff_t>(base) - 1])) {
    return;
  }
  // Stable: equal times keep the earlier group's records first. inplace_merge takes a buffer
  // when it can get one and merges without one otherwise.
  std::inplace_merge(first, first + static_cast<ptrdiff_t>(base),
                     first + static_cast<ptrdiff_t>(end), earlier);
}

std::vector<cBusMsgHelper_t> busExtractRecords(
    const mdf::IHeader& header, const std::function<bool(mdf::IDataGroup&)>& readData) {
  const double start = static_cast<double>(header.StartTime()) * 1e-9;
  const std::vector<mdf::IDataGroup*> dataGroups = header.DataGroups();

  std::vector<cBusMsgHelper_t> records;
  size_t base = 0;
  size_t unrecognised = 0;
  for (mdf::IDataGroup* dataGroup : dataGroups) {
    if (dataGroup == nullptr) {
      continue;
    }
    // One data group's observers at a time: they are released as soon as its records are out.
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*dataGroup, observers);
    if (observers.empty()) {
      continue;
    }
    if (!readData(*dataGroup)) {
      throw std::runtime_error("Failed to read a data group");
    }
    for (const mdf::IChannelGroup* group : dataGroup->ChannelGroups()) {
      if (group == nullptr || isVlsdGroup(*group)) {
        continue;
      }
      // Records the group declares but the data did not hold: the file is damaged, and
      // converting what is left would pass the loss off as a success.
      if (group->Sample() < group->NofSamples()) {
        throw std::runtime_error("Data group holds fewer records than declared");
      }
      const uint64_t n = group->NofSamples();
      if (n == 0) {
        continue;
      }
      const cBusMsgKind_t kind = groupKind(*group);
      if (kind == BUS_MSG_NONE) {
        unrecognised += n;
        continue;
      }
      records.resize(base + n);
      cBusMsgHelper_t* span = records.data() + base;
      for (const auto& observer : observers) {
        if (!observer || observer->Channel().ChannelGroup() != group) {
          continue;
        }
        const std::string name = observer->Name();
        const auto filler = nameTable().find(name);
        if (filler != nameTable().end()) {
          filler->second(span, n, *observer);
        } else if (logEnabled(4)) {
          logWrite(4, nullptr, "Unmapped key: %s\n", name.c_str());
        }
      }
      for (uint64_t i = 0; i < n; ++i) {
        finishRecord(span[i], kind, start);
      }
      busMergeByTime(records, base, base + n);
      base += n;
    }
  }
  // The samples of groups that were not recognised stay as trailing empty records, which every
  // consumer ignores.
  records.resize(base + unrecognised);
  return records;
}
