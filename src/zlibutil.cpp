#include "mdf/zlibutil.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

constexpr size_t kChunkSize = 16384;

// zlib counts available bytes in 32 bits.
bool FitsZlib(size_t size) {
  return size <= std::numeric_limits<uInt>::max();
}

bool IsInflateDataError(int ret) {
  return ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR;
}

/// Writes what the last inflate or deflate call produced; false on a short write.
bool WriteProduced(std::streambuf& out, const std::vector<uint8_t>& chunk, const z_stream& zs) {
  const auto produced = static_cast<std::streamsize>(chunk.size() - zs.avail_out);
  if (produced == 0) {
    return true;
  }
  return out.sputn(reinterpret_cast<const char*>(chunk.data()), produced) == produced;
}

std::streamsize ReadChunk(std::streambuf& in, std::vector<uint8_t>& chunk, size_t size) {
  const auto got =
      in.sgetn(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(size));
  return got < 0 ? 0 : got;
}

}  // namespace

namespace mdf {

bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (out.empty()) {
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
  const int ret = deflate(&zs, Z_FINISH);
  if (ret == Z_STREAM_ERROR) {
    deflateEnd(&zs);
    return false;
  }
  const size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  out.resize(produced);
  return ret == Z_STREAM_END;
}

bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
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
  return ret == Z_STREAM_END;
}

namespace {

bool InflateChunks(std::streambuf& in, std::streambuf& out, bool limited, uint64_t in_size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    return false;
  }
  std::vector<uint8_t> in_chunk(kChunkSize, 0);
  std::vector<uint8_t> out_chunk(kChunkSize, 0);
  uint64_t requested = 0;
  int ret = Z_OK;
  while (!limited || requested < in_size) {
    const size_t want =
        limited ? static_cast<size_t>(std::min<uint64_t>(kChunkSize, in_size - requested))
                : kChunkSize;
    const auto got = ReadChunk(in, in_chunk, want);
    if (got == 0) {
      break;
    }
    zs.next_in = in_chunk.data();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = out_chunk.data();
      zs.avail_out = static_cast<uInt>(out_chunk.size());
      ret = inflate(&zs, Z_NO_FLUSH);
      if (ret == Z_STREAM_ERROR || IsInflateDataError(ret) || !WriteProduced(out, out_chunk, zs)) {
        inflateEnd(&zs);
        return false;
      }
    } while (zs.avail_out == 0);
    if (ret == Z_STREAM_END) {
      break;
    }
    requested += want;
  }
  inflateEnd(&zs);
  return ret == Z_STREAM_END;
}

}  // namespace

bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_size) {
  return InflateChunks(in, out, true, in_size);
}

bool InflateStream(std::streambuf& in, std::streambuf& out) {
  return InflateChunks(in, out, false, 0);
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
