#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// MD5 digests (RFC 1321) of whole files, as stored in attachment blocks.
namespace mdf {

/// Digest of the whole file into digest, which always ends up holding exactly
/// 16 bytes: on failure its old first bytes are kept (zero padded), so callers
/// that compare digests pre-fill it with a value that cannot match. Failures
/// are logged and give false; nothing is thrown.
bool CreateMd5FileChecksum(const std::string& filename, std::vector<uint8_t>& digest);

/// The file's digest as 32 uppercase hexadecimal digits; empty on failure.
std::string CreateMd5FileString(const std::string& filename);

}  // namespace mdf
