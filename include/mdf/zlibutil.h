#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

/// Deflate and inflate (zlib format) of buffers, streams and files, and the
/// record transposition of compressed data blocks. Failures are a false result.
namespace mdf {

/// Compresses all of in. out is sized so that any input fits.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
/// Decompresses one complete stream into out, which the caller sizes to the
/// expected length; out shrinks when less came out.
bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
bool Inflate(const std::vector<uint8_t>& in, std::streambuf& out);
/// Inflates at most in_size bytes of in into out; true when the stream end was reached.
bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_size);
bool InflateStream(std::streambuf& in, std::streambuf& out);
bool DeflateStream(std::streambuf& in, std::streambuf& out);
bool DeflateFile(const std::string& filename, std::vector<uint8_t>& out);

/// One zlib stream inflated in pieces, as its data are asked for: neither the
/// compressed nor the inflated data are ever held whole. The compressed bytes
/// are read a chunk at a time, each from its own place in the file, so that
/// other readers may move the stream in between. One inflater serves stream
/// after stream without allocating again.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Starts the stream held in `size` compressed bytes at `position` of `in`;
  /// a negative position reads on from where `in` stands, up to `size` bytes
  /// or its end.
  void Start(std::streambuf& in, int64_t position, uint64_t size);
  /// Inflates up to `size` bytes into `out` and returns how many came: fewer
  /// only at the end of the stream (Ended) or where it cannot go on (Failure).
  uint64_t Read(uint8_t* out, uint64_t size);
  /// The stream's end has been reached: all its data were given.
  [[nodiscard]] bool Ended() const;
  /// Compressed bytes of the given size lie behind the stream's end.
  [[nodiscard]] bool HasInputLeft() const;
  /// Why the stream cannot go on (damaged, cut short, unreadable); empty
  /// while it can.
  [[nodiscard]] const std::string& Failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Regroups whole records of record_size bytes column by column: byte k of
/// every record ends up in column block k. Bytes after the last whole record
/// keep their place.
void Transpose(std::vector<uint8_t>& data, uint64_t record_size);
void InvTranspose(std::vector<uint8_t>& data, uint64_t record_size);

}  // namespace mdf
