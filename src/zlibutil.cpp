/*
 * Compression and record-reordering helpers over zlib. Deflate and Inflate handle whole byte
 * vectors in one zlib call each. InflateStream and DeflateStream copy between streambufs through
 * 16 KiB chunks. Inflater decompresses step by step: Start points it at a stream, a position and a
 * compressed size, and each Read pulls compressed chunks through State::Fill as inflate needs
 * them. Failure then gives the reason. The z_stream and the input chunk live in State and are
 * reused across Start calls. Transpose and InvTranspose swap a buffer between record order and
 * byte-column order.
 */
#include "mdf/zlibutil.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr size_t kChunkSize = 16384;

// zlib counts available bytes in 32 bits.
bool FitsZlib(size_t size) {
  // Any size above the largest uInt, 4,294,967,295 where it is 32 bits, cannot be handed to a
  // single zlib call, so callers refuse it.
  return size <= std::numeric_limits<uInt>::max();
}

bool IsInflateDataError(int ret) {
  return ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR;
}

/// Writes what the last inflate or deflate call produced; false on a short write.
bool WriteProduced(std::streambuf& out, const std::vector<uint8_t>& chunk, const z_stream& zs) {
  // The bytes produced are the chunk's room less what zlib left unused: 16384 - 1000 gives 15384.
  const auto produced = static_cast<std::streamsize>(chunk.size() - zs.avail_out);
  if (produced == 0) {
    return true;
  }
  return out.sputn(reinterpret_cast<const char*>(chunk.data()), produced) == produced;
}

std::streamsize ReadChunk(std::streambuf& in, std::vector<uint8_t>& chunk, size_t size) {
  const auto got =
      in.sgetn(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(size));
  // A negative count is taken as no bytes, which DeflateStream reads as the end of its input.
  return got < 0 ? 0 : got;
}

}  // namespace

namespace mdf {

bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (out.empty()) {
    // An empty out is given a first size even when the call then fails on empty input.
    out.resize(in.size() + 100);
  }
  if (in.empty()) {
    return false;
  }
  if (!FitsZlib(in.size())) {
    return false;
  }
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  // One deflate call must hold the whole result: incompressible data grows a
  // little, so the buffer is never smaller than zlib's own bound.
  const size_t bound = deflateBound(&zs, static_cast<uLong>(in.size()));
  // Output room is at least deflateBound and at least 100 bytes.
  if (out.size() < std::max<size_t>(bound, 100)) {
    out.resize(std::max<size_t>(bound, 100), 0);
  }
  if (!FitsZlib(out.size())) {
    deflateEnd(&zs);
    return false;
  }
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // Only Z_STREAM_END means the whole input went out in this one call. Any other result keeps the
  // partial output and returns false.
  const int ret = deflate(&zs, Z_FINISH);
  if (ret == Z_STREAM_ERROR) {
    deflateEnd(&zs);
    return false;
  }
  const size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  // out is cut to the compressed bytes actually produced.
  out.resize(produced);
  return ret == Z_STREAM_END;
}

bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // The caller's size of out is the limit on the decompressed size, filled by a single inflate
  // call.
  if (in.empty() || out.empty() || !FitsZlib(in.size()) || !FitsZlib(out.size())) {
    return false;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    return false;
  }
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&zs, Z_NO_FLUSH);
  if (ret == Z_STREAM_ERROR || IsInflateDataError(ret)) {
    inflateEnd(&zs);
    return false;
  }
  if (zs.avail_out > 0) {
    out.resize(out.size() - zs.avail_out);
  }
  const bool all_consumed = zs.avail_in == 0;
  inflateEnd(&zs);
  // Success needs both the end of the zlib stream and all input consumed, so bytes that trail the
  // stream fail the call.
  return all_consumed && ret == Z_STREAM_END;
}

bool Inflate(const std::vector<uint8_t>& in, std::streambuf& out) {
  if (in.empty() || !FitsZlib(in.size())) {
    return false;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    return false;
  }
  std::vector<uint8_t> chunk(kChunkSize, 0);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int ret = Z_OK;
  // inflate is called again while it fills a whole chunk, since more output may be waiting. A
  // chunk left partly empty means zlib has stopped.
  do {
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR || IsInflateDataError(ret) || !WriteProduced(out, chunk, zs)) {
      inflateEnd(&zs);
      return false;
    }
  } while (zs.avail_out == 0);
  inflateEnd(&zs);
  // Input that runs out before the stream's end returns false.
  return ret == Z_STREAM_END;
}

struct Inflater::State {
  z_stream zs{};
  bool initialised = false;
  std::vector<uint8_t> input;  // one chunk of compressed bytes
  std::streambuf* in = nullptr;
  // A negative position reads wherever the stream stands, with no seek. size caps the compressed
  // bytes taken, and requested counts them.
  int64_t position = -1;  // of the compressed bytes; negative: where the stream stands
  uint64_t size = 0;      // compressed bytes of the stream at most
  uint64_t requested = 0;
  bool input_ended = false;  // the compressed bytes are all taken, or the file gave no more
  bool ended = false;
  std::string failure;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (initialised) {
      inflateEnd(&zs);
    }
  }

  void Fill() {
    if (requested >= size) {
      input_ended = true;
      return;
    }
    const auto want =
        static_cast<std::streamsize>(std::min<uint64_t>(input.size(), size - requested));
    if (position >= 0) {
      // Another reader may have moved the stream since the last chunk.
      const uint64_t at = static_cast<uint64_t>(position) + requested;
      // The stream is sought again on each fill, to position plus requested, because another
      // reader may have moved it since the last chunk.
      if (at > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
          in->pubseekpos(static_cast<std::streamoff>(at), std::ios_base::in | std::ios_base::out) !=
              static_cast<std::streamoff>(at)) {
        failure = "its compressed bytes cannot be read";
        return;
      }
    }
    const std::streamsize got = in->sgetn(reinterpret_cast<char*>(input.data()), want);
    // An empty read marks the input ended. The next inflate that needs bytes then gives
    // Z_BUF_ERROR, which Read turns into a failure.
    if (got <= 0) {
      input_ended = true;
      return;
    }
    requested += static_cast<uint64_t>(got);
    zs.next_in = input.data();
    zs.avail_in = static_cast<uInt>(got);
  }
};

Inflater::Inflater() : state_(std::make_unique<State>()) {}

Inflater::~Inflater() = default;

// Every field is reset. The chunk buffer is allocated once, and zlib is initialised on the first
// Start and only reset on later ones.
void Inflater::Start(std::streambuf& in, int64_t position, uint64_t size) {
  State& s = *state_;
  s.in = &in;
  s.position = position;
  s.size = size;
  s.requested = 0;
  s.input_ended = false;
  s.ended = false;
  s.failure.clear();
  if (s.input.empty()) {
    s.input.resize(kChunkSize);
  }
  s.zs.next_in = s.input.data();
  s.zs.avail_in = 0;
  if (s.initialised) {
    if (inflateReset(&s.zs) != Z_OK) {
      s.failure = "zlib cannot be reset";
    }
    return;
  }
  if (inflateInit(&s.zs) != Z_OK) {
    s.failure = "zlib cannot be set up";
    return;
  }
  s.initialised = true;
}

uint64_t Inflater::Read(uint8_t* out, uint64_t size) {
  State& s = *state_;
  uint64_t produced = 0;
  // Stops when size bytes are produced, the stream ends, or a failure is recorded. A Read that
  // returns less than size therefore tells the caller to check Ended or Failure.
  while (produced < size && !s.ended && s.failure.empty()) {
    if (s.zs.avail_in == 0 && !s.input_ended) {
      s.Fill();
      if (!s.failure.empty()) {
        break;
      }
    }
    // Output room per call is capped to what a uInt can count.
    const auto room =
        static_cast<uInt>(std::min<uint64_t>(size - produced, std::numeric_limits<uInt>::max()));
    s.zs.next_out = out + produced;
    s.zs.avail_out = room;
    const int ret = inflate(&s.zs, Z_NO_FLUSH);
    produced += room - s.zs.avail_out;
    if (ret == Z_STREAM_END) {
      s.ended = true;
    } else if (ret == Z_BUF_ERROR) {
      // No progress was possible: it needs input, and there is none left.
      if (s.zs.avail_in == 0 && s.input_ended) {
        s.failure = "its compressed bytes end before its stream does";
      }
    } else if (ret != Z_OK) {
      // zlib's own message comes first when it gives one.
      s.failure = s.zs.msg != nullptr  ? s.zs.msg
                  : ret == Z_MEM_ERROR ? "zlib ran out of memory"
                                       : "its stream is damaged";
    }
  }
  return produced;
}

bool Inflater::Ended() const {
  return state_->ended;
}

bool Inflater::HasInputLeft() const {
  const State& s = *state_;
  // True while part of a chunk is unconsumed or size still allows more to be fetched.
  return s.zs.avail_in > 0 || s.requested < s.size;
}

const std::string& Inflater::Failure() const {
  return state_->failure;
}

namespace {

bool InflateChunks(std::streambuf& in, std::streambuf& out, uint64_t in_size) {
  Inflater inflater;
  // Position -1 reads the input where it stands. A Read shorter than a chunk ends the copy, and it
  // succeeds only if the zlib stream reached its end.
  inflater.Start(in, -1, in_size);
  std::vector<uint8_t> chunk(kChunkSize, 0);
  for (;;) {
    const uint64_t got = inflater.Read(chunk.data(), chunk.size());
    const auto count = static_cast<std::streamsize>(got);
    if (count > 0 && out.sputn(reinterpret_cast<const char*>(chunk.data()), count) != count) {
      return false;
    }
    if (got < chunk.size()) {
      return inflater.Ended();
    }
  }
}

}  // namespace

bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_size) {
  return InflateChunks(in, out, in_size);
}

bool InflateStream(std::streambuf& in, std::streambuf& out) {
  // Without a bound, compressed bytes are read until the stream ends or the input gives no more.
  return InflateChunks(in, out, std::numeric_limits<uint64_t>::max());
}

bool DeflateStream(std::streambuf& in, std::streambuf& out) {
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  std::vector<uint8_t> in_chunk(kChunkSize, 0);
  std::vector<uint8_t> out_chunk(kChunkSize, 0);
  int ret = Z_OK;
  int flush = Z_NO_FLUSH;
  do {
    const auto got = ReadChunk(in, in_chunk, kChunkSize);
    // A read shorter than a chunk is taken as the last of the input and finishes the stream.
    flush = got < static_cast<std::streamsize>(kChunkSize) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in_chunk.data();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = out_chunk.data();
      zs.avail_out = static_cast<uInt>(out_chunk.size());
      ret = deflate(&zs, flush);
      if (ret == Z_STREAM_ERROR || !WriteProduced(out, out_chunk, zs)) {
        deflateEnd(&zs);
        return false;
      }
    } while (zs.avail_out == 0);
    // The inner loop ends with output room to spare. By then deflate must have taken all the
    // input, and any left over fails the call.
    if (zs.avail_in != 0) {
      deflateEnd(&zs);
      return false;
    }
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return ret == Z_STREAM_END;
}

bool DeflateFile(const std::string& filename, std::vector<uint8_t>& out) {
  try {
    // A missing or unreadable file throws here, and the catch below turns that into false.
    const auto size = std::filesystem::file_size(filename);
    std::ifstream file(filename, std::ios_base::in | std::ios_base::binary);
    if (!file.is_open()) {
      return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
    file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    if (file.bad()) {
      return false;  // a read error would embed part of the file as the whole of it
    }
    const auto got = static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0));
    file.close();
    // A file that shrank between its size and its read is compressed as far as it was read.
    if (got < buffer.size()) {
      buffer.resize(got);
    }
    if (out.size() < buffer.size()) {
      out.resize(buffer.size(), 0);
    }
    return Deflate(buffer, out);
  } catch (const std::exception&) {
    return false;
  }
}

// Byte k of record i moves to k * rows + i. With records of 2 bytes, a0 a1 b0 b1 becomes a0 b0 a1
// b1. Bytes past the last whole record stay in place.
void Transpose(std::vector<uint8_t>& data, uint64_t record_size) {
  const uint64_t size = data.size();
  if (record_size == 0 || size == 0 || record_size > size) {
    return;
  }
  const uint64_t rows = size / record_size;
  const std::vector<uint8_t> copy(data);
  for (uint64_t i = 0; i < rows; ++i) {
    for (uint64_t k = 0; k < record_size; ++k) {
      data[k * rows + i] = copy[i * record_size + k];
    }
  }
}

// Undoes Transpose: byte k * rows + i goes back to i * record_size + k.
void InvTranspose(std::vector<uint8_t>& data, uint64_t record_size) {
  const uint64_t size = data.size();
  if (record_size == 0 || size == 0 || record_size > size) {
    return;
  }
  const uint64_t rows = size / record_size;
  const std::vector<uint8_t> copy(data);
  for (uint64_t i = 0; i < rows; ++i) {
    for (uint64_t k = 0; k < record_size; ++k) {
      data[i * record_size + k] = copy[k * rows + i];
    }
  }
}

}  // namespace mdf
