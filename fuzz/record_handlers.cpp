// The record-handler chain as the program builds it (transport-protocol handler, multiplex
// handler, then a sink that keeps copies), configured and fed from the input's bytes: ISO-TP,
// J1939 and fast-packet reassembly and multiplexed carriers over records with every value the
// bus-record extraction can produce.
//
// Input: one byte with the number of reassembly configurations (each 7 bytes: bus, channel,
// identifier, protocol), one byte with the number of multiplex carriers (each 9 bytes:
// channel, identifier, four output channels), then records until the input ends (each 9 bytes
// and its data bytes: kind and file break, channel, identifier, flags, length code, time step).
#include <cstddef>
#include <cstdint>

#include "busmsg.h"
#include "capturehandler.h"
#include "fuzzsupport.h"
#include "muxhandler.h"
#include "recordhandler.h"
#include "tphandler.h"

namespace {

// Reads the input front to back; past the end every byte is 0.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool done() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
    return v;
  }
};

// Bit 31 of an identifier marks it extended, as the extraction sets it.
uint8_t IdeOf(uint32_t id) {
  return (id & BUS_MSG_EXTENDED_ID) != 0 ? 1 : 0;
}

void Configure(Reader& in, cTpHandler_t* tp, cMuxHandler_t* mux) {
  static const cTpProtocol_t kProtocols[] = {TP_PROTOCOL_J1939, TP_PROTOCOL_NMEA2000_FAST_PACKET,
                                             TP_PROTOCOL_ISOTP, TP_PROTOCOL_ISOTP_ALT};
  for (int n = in.u8() % 5; n > 0; --n) {
    const auto bus = static_cast<cTpBus_t>(1 + in.u8() % 3);
    const uint8_t channel = in.u8();
    const uint32_t id = in.u32();
    const cTpProtocol_t protocol = kProtocols[in.u8() % 4];
    const uint32_t key = bus == TP_BUS_LIN         ? linIdKey(id)
                         : bus == TP_BUS_CAN_J1939 ? j1939PgnKey(id, IdeOf(id))
                                                   : canIdKey(id, IdeOf(id));
    (void)tpConfigure(tp, bus, channel, key, protocol);
  }
  // As the program configures a "muxtp-can" value.
  for (int n = in.u8() % 3; n > 0; --n) {
    const uint8_t channel = in.u8();
    const uint32_t id = in.u32();
    const uint8_t outputs[MUX_SUB_CHANNELS] = {in.u8(), in.u8(), in.u8(), in.u8()};
    const uint32_t key = canIdKey(id, IdeOf(id));
    (void)tpConfigure(tp, TP_BUS_CAN, channel, key, TP_PROTOCOL_ISOTP);
    (void)muxConfigure(mux, TP_BUS_CAN, channel, key, outputs);
  }
}

// The next record as the extraction makes it: kind 0 to 8, flags 0 or 1, error types up to 5,
// CAN data of the length code's length, LIN data of the received count.
void NextRecord(Reader& in, double* time, cBusMsgHelper_t* r) {
  busMsgReset(r);
  const uint8_t kind = in.u8() & 0x0F;
  r->kind = kind % 9;
  r->busChannel = in.u8();
  r->id = in.u32();
  const uint8_t flags = in.u8();
  const uint8_t code = in.u8();
  *time += static_cast<int8_t>(in.u8()) * 0.001;  // the extraction's merge keeps ties unsorted
  r->timestamp = *time;
  uint32_t length = 0;
  if (r->kind == BUS_MSG_CAN_DATA_FRAME || r->kind == BUS_MSG_CAN_REMOTE_FRAME) {
    r->can = {IdeOf(r->id),
              static_cast<uint8_t>(flags & 1),
              static_cast<uint8_t>(flags >> 1 & 1),
              static_cast<uint8_t>(flags >> 2 & 1),
              static_cast<uint8_t>(flags >> 3 & 1),
              static_cast<uint8_t>(r->kind == BUS_MSG_CAN_REMOTE_FRAME ? 1 : 0),
              code};
    length = busDlcToLength(code);
  } else if (r->kind == BUS_MSG_CAN_ERROR_FRAME) {
    r->errorType = static_cast<cCanErrorMsgType_t>(code <= CAN_ERROR_MAX ? code : 0);
  } else if (r->kind == BUS_MSG_LIN_FRAME || r->kind == BUS_MSG_LIN_CHECKSUM_ERROR) {
    r->lin = {static_cast<uint8_t>(flags & 1), code, in.u8(), in.u8()};
    length = code;
  }
  char bytes[255];
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(in.u8());
  if (length > 0) strAssign(&r->dataBytes, bytes, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CaptureHandler sink;
  cMuxHandler_t* mux = muxHandlerCreate(sink.handler(), nullptr);
  cTpHandler_t* tp = mux != nullptr ? tpHandlerCreate(&mux->base) : nullptr;
  if (tp != nullptr && muxLinkTp(mux, &tp->base)) {
    Reader in{data, size};
    Configure(in, tp, mux);
    cFileInfo_t info{};
    (void)recordHandlerNewFile(&tp->base, &info, 0);
    double time = 1.7e9;
    cBusMsgHelper_t record;
    while (!in.done()) {
      // A set high bit of the kind byte starts a new file first, continuing the previous one
      // when the next bit is set too.
      const uint8_t head = in.data[in.at];
      if ((head & 0x80) != 0) {
        (void)recordHandlerEndFile(&tp->base, &info);
        (void)recordHandlerNewFile(&tp->base, &info,
                                   (head & 0x40) != 0 ? FILE_CONTINUES_PREVIOUS : 0);
      }
      NextRecord(in, &time, &record);
      (void)recordHandlerRecord(&tp->base, &record);
    }
    (void)recordHandlerEndFile(&tp->base, &info);
    for (const cBusMsgHelper_t& r : sink.records) {
      FuzzTouch(strData(&r.dataBytes), static_cast<size_t>(strSize(&r.dataBytes)));
    }
  }
  tpHandlerFree(tp);
  muxHandlerFree(mux);
  return 0;
}
