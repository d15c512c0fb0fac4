#pragma once

#include <cstdint>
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

/// Regroups whole records of record_size bytes column by column: byte k of
/// every record ends up in column block k. Bytes after the last whole record
/// keep their place.
void Transpose(std::vector<uint8_t>& data, uint64_t record_size);
void InvTranspose(std::vector<uint8_t>& data, uint64_t record_size);

}  // namespace mdf
