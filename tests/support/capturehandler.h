// A record handler for tests of the record-handler chain: keeps a copy of every record and
// counts the file calls, answering each kind of call with a settable result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "busmsg.h"
#include "recordhandler.h"

struct CaptureHandler {
  cRecordHandler_t base;
  std::vector<cBusMsgHelper_t> records;
  std::vector<uint8_t> newFileFlags;
  int endFiles = 0;
  bool newFileResult = true;
  bool recordResult = true;
  bool endFileResult = true;

  CaptureHandler() {
    static const cRecordHandlerOps_t ops = {
        [](cRecordHandler_t* h, cBusMsgHelper_t* r) {
          auto* self = reinterpret_cast<CaptureHandler*>(h);
          self->records.push_back(*r);
          return self->recordResult;
        },
        [](cRecordHandler_t* h, const cFileInfo_t*, uint8_t flags) {
          auto* self = reinterpret_cast<CaptureHandler*>(h);
          self->newFileFlags.push_back(flags);
          return self->newFileResult;
        },
        [](cRecordHandler_t* h, const cFileInfo_t*) {
          auto* self = reinterpret_cast<CaptureHandler*>(h);
          ++self->endFiles;
          return self->endFileResult;
        },
    };
    base.ops = &ops;
  }
  CaptureHandler(const CaptureHandler&) = delete;
  CaptureHandler& operator=(const CaptureHandler&) = delete;

  cRecordHandler_t* handler() { return &base; }
};

inline std::string recordBytes(const cBusMsgHelper_t& r) {
  return std::string(strData(&r.dataBytes), static_cast<size_t>(strSize(&r.dataBytes)));
}

// A CAN data frame (or, with kind, another record) with the given bytes.
inline cBusMsgHelper_t makeCanFrame(uint8_t channel, uint32_t id, uint8_t ide,
                                    const std::vector<uint8_t>& bytes, double time = 0.0,
                                    uint32_t kind = BUS_MSG_CAN_DATA_FRAME) {
  cBusMsgHelper_t r;
  r.timestamp = time;
  r.busChannel = channel;
  r.id = ide ? (id | BUS_MSG_EXTENDED_ID) : id;
  r.kind = kind;
  r.can.ide = ide;
  r.can.dlc = static_cast<uint8_t>(bytes.size() <= 8 ? bytes.size() : 15);
  strAssign(&r.dataBytes, reinterpret_cast<const char*>(bytes.data()),
            static_cast<int64_t>(bytes.size()));
  return r;
}
