#include "muxhandler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "logger.h"

namespace {

const cRecordHandlerOps_t kMuxOps = {muxHandleRecord, muxNewFile, muxEndFile};

cMuxHandler_t* asMux(cRecordHandler_t* handler) {
  return reinterpret_cast<cMuxHandler_t*>(handler);
}

cMuxKey_t makeKey(uint8_t channel, uint32_t key) {
  cMuxKey_t k;
  std::memset(&k, 0, sizeof k);
  k.channel = channel;
  k.key = key;
  return k;
}

// Low five bits of an error frame's first byte: IDE 0, EDL 0 and DLC bits 3..1 all set.
constexpr uint8_t kErrorFrameTag = 7;

// muxDecodeFrame's answer when the frame's data bytes could not be copied.
constexpr size_t kMuxOutOfMemory = SIZE_MAX;

// Decodes the frame at d (n bytes remain) into frame; the number of bytes it takes, 0 when the
// carrier ends inside it, or kMuxOutOfMemory.
size_t muxDecodeFrame(const uint8_t* d, size_t n, cBusMsgHelper_t* frame, uint8_t* subChannel) {
  *subChannel = d[0] >> 5;
  if ((d[0] & 0x1F) == kErrorFrameTag) {
    frame->kind = BUS_MSG_CAN_ERROR_FRAME;
    uint8_t type = n > 1 ? d[1] : 0;  // a lone final byte has error type 0
    frame->errorType =
        static_cast<cCanErrorMsgType_t>(type >= 1 && type <= CAN_ERROR_MAX ? type : 0);
    return 2;
  }
  const uint8_t ide = (d[0] >> 4) & 1;
  const size_t header = ide ? 5 : 3;
  if (n < header) return 0;
  const uint8_t edl = (d[0] >> 3) & 1;
  const uint8_t bit5 = (d[1] >> 5) & 1;
  frame->can.ide = ide;
  frame->can.edl = edl;
  frame->can.dir = (d[1] >> 6) & 1;
  frame->can.dlc = static_cast<uint8_t>(((d[0] & 0x07) << 1) | (d[1] >> 7));
  if (ide) {
    frame->id =
        (uint32_t{d[1] & 0x1Fu} << 24) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 8) | d[4];
  } else {
    frame->id = (uint32_t{d[1] & 0x07u} << 8) | d[2];
  }
  if (edl) {
    frame->kind = BUS_MSG_CAN_DATA_FRAME;
    frame->can.brs = bit5;
  } else {
    frame->kind = BUS_MSG_CAN_DATA_FRAME + bit5;
    frame->can.rtr = bit5;
  }
  if (frame->kind == BUS_MSG_CAN_REMOTE_FRAME) return header;
  const size_t length = busDlcToLength(frame->can.dlc);
  if (n - header < length) return 0;
  if (!strAssign(&frame->dataBytes, reinterpret_cast<const char*>(d + header),
                 static_cast<int64_t>(length))) {
    return kMuxOutOfMemory;
  }
  return header + length;
}

}  // namespace

cMuxHandler_t* muxHandlerCreate(cRecordHandler_t* next, cRecordHandler_t* tp) {
  auto* mux = static_cast<cMuxHandler_t*>(std::calloc(1, sizeof(cMuxHandler_t)));
  if (!mux) return nullptr;
  recordHandlerInit(&mux->base);
  mux->base.ops = &kMuxOps;
  mux->next = next;
  mux->tp = tp;
  return mux;
}

bool muxLinkTp(cMuxHandler_t* mux, cRecordHandler_t* tp) {
  if (!mux || !tp) return false;
  mux->tp = tp;
  return true;
}

bool muxConfigure(cMuxHandler_t* mux, cTpBus_t bus, uint8_t channel, uint32_t key,
                  const uint8_t outputs[MUX_SUB_CHANNELS]) {
  if (!mux || bus != TP_BUS_CAN || !outputs) return false;
  cMuxOutputs_t value;
  std::memcpy(value.channel, outputs, sizeof value.channel);
  if (!sortedMapInsert(&mux->carriers, makeKey(channel, key), value).ref) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Failed to configure MUX message (channel: %u, key: %X)",
               unsigned{channel}, key);
    }
    return false;
  }
  return true;
}

void muxHandlerFree(cMuxHandler_t* mux) {
  if (!mux) return;
  sortedMapFree(&mux->carriers);
  std::free(mux);
}

bool muxHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record) {
  if (!handler || !record) return false;
  cMuxHandler_t* mux = asMux(handler);
  // Without carriers (the usual conversion) every record passes without a lookup.
  if (record->kind != BUS_MSG_CAN_DATA_FRAME || mux->carriers.count == 0) {
    return recordHandlerRecord(mux->next, record);
  }
  cSortedMapIter_t<cMuxKey_t, cMuxOutputs_t> carrier;
  sortedMapFind(&mux->carriers, makeKey(record->busChannel, canIdKey(record->id, record->can.ide)),
                &carrier);
  if (!carrier.ref) return recordHandlerRecord(mux->next, record);
  const cMuxOutputs_t outputs = carrier.ref->value;

  // Each embedded frame is a record of its own, so the handlers it reaches never touch the
  // carrier's bytes while the walk runs over them.
  const auto* d = reinterpret_cast<const uint8_t*>(strData(&record->dataBytes));
  const size_t size = static_cast<size_t>(strSize(&record->dataBytes));
  for (size_t pos = 0; pos < size;) {
    cBusMsgHelper_t frame;
    uint8_t subChannel;
    size_t taken = muxDecodeFrame(d + pos, size - pos, &frame, &subChannel);
    if (taken == 0) break;  // the carrier ends inside a frame
    if (taken == kMuxOutOfMemory) {
      // A frame left out would be missing from an output that looks whole: the file fails.
      return failureReport(mux->failure, {cReason_OutOfMemory, 0, 0, 0, {}});
    }
    pos += taken;
    if (subChannel >= MUX_SUB_CHANNELS) continue;
    frame.timestamp = record->timestamp;
    frame.busChannel = outputs.channel[subChannel];
    if (frame.busChannel == record->busChannel || !mux->tp) continue;
    // A refused frame has failed the file: the frames behind it would only be lost later.
    if (!recordHandlerRecord(mux->tp, &frame)) return false;
  }
  return true;
}

bool muxNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags) {
  if (!handler || !info) return false;
  cMuxHandler_t* mux = asMux(handler);
  mux->failure = info->failure;
  return recordHandlerNewFile(mux->next, info, flags);
}

bool muxEndFile(cRecordHandler_t* handler, const cFileInfo_t* info) {
  if (!handler) return false;
  cMuxHandler_t* mux = asMux(handler);
  const bool ok = recordHandlerEndFile(mux->next, info);
  mux->failure = nullptr;
  return ok;
}
