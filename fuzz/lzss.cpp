// The LZSS decoder directly, with every window and lookahead size it accepts: the stream is
// decoded twice, once in large pieces and once fed and drained in small uneven pieces, and both
// outputs must be the same bytes (the decoder's promise that splitting changes nothing).
//
// Input: byte 0 chooses the window bits (4 to 15), byte 1 the lookahead bits (3 to one below
// the window bits), byte 2 the small pieces' sizes; the rest is the LZSS bit stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lzss.h"

namespace {

// A few bytes of input can expand to megabytes; twice the largest window position (the
// decoder keeps it in 16 bits) shows every behaviour.
constexpr size_t kMaxOutput = size_t(1) << 17;

// Decodes in[0, size) fed in pieces of up to feedPiece bytes into buffers of up to outPiece
// bytes, until the input is used up or the output reaches kMaxOutput. False when the decoder
// reports an error.
bool Decode(const uint8_t* in, size_t size, uint8_t windowBits, uint8_t lookaheadBits,
            uint16_t inputBufferSize, size_t feedPiece, size_t outPiece,
            std::vector<uint8_t>* out) {
  cLzssDecoder_t* d = lzssDecoderCreate(inputBufferSize, windowBits, lookaheadBits);
  if (d == nullptr) std::abort();  // the parameters are valid by construction
  std::vector<uint8_t> buffer(outPiece);
  size_t fed = 0;
  bool ok = true;
  while (ok && out->size() < kMaxOutput) {
    uint64_t produced = 0;
    const size_t room = std::min(outPiece, kMaxOutput - out->size());
    const int r = lzssDecode(d, buffer.data(), room, &produced);
    out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(produced));
    if (r == 1) continue;
    if (r != 0) {
      ok = false;
      break;
    }
    if (fed == size) break;
    uint64_t taken = 0;
    const size_t piece = std::min(feedPiece, size - fed);
    if (lzssDecoderFeed(d, in + fed, piece, &taken) < 0) ok = false;
    fed += taken;
  }
  lzssDecoderFree(d);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t windowBits = static_cast<uint8_t>(4 + data[0] % 12);
  const uint8_t lookaheadBits = static_cast<uint8_t>(3 + data[1] % (windowBits - 3));
  const size_t feedPiece = 1 + data[2] % 7;
  const size_t outPiece = 1 + (data[2] >> 3) % 13;
  const uint8_t* stream = data + 3;
  const size_t streamSize = size - 3;

  std::vector<uint8_t> whole;
  std::vector<uint8_t> pieces;
  const bool wholeOk =
      Decode(stream, streamSize, windowBits, lookaheadBits, 4096, streamSize + 1, 65536, &whole);
  const bool piecesOk = Decode(stream, streamSize, windowBits, lookaheadBits,
                               static_cast<uint16_t>(feedPiece + 2), feedPiece, outPiece, &pieces);
  if (wholeOk != piecesOk || whole != pieces) std::abort();
  return 0;
}
