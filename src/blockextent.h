#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

namespace mdf {
class MdfFile;
}

namespace mdf::detail {

/// Why a file of size bytes cannot take blocks appended at its end: the first
/// block of the file object's tree, as read from the file, that claims bytes
/// at or beyond size (its kind, position and the end it claims); empty when
/// every block lies within the file. Blocks not in the file yet (position 0)
/// claim nothing.
///
/// The read of a file's structure leaves the data of its blocks in the file
/// but takes their lengths, and those are what is checked: the stored length
/// of a compressed block, the header of a DT block whose length was never
/// written. The records of an MDF 3 data group and its reduction data claim
/// what their groups' counts and record sizes make. Only the invalidation
/// blocks of an LD list, which that read does not follow, are looked up in
/// buffer, each once; the stream is left anywhere. A header that cannot be
/// read there is a reason too.
[[nodiscard]] std::string BlockPastEnd(const MdfFile& file, std::streambuf& buffer, uint64_t size);

}  // namespace mdf::detail
