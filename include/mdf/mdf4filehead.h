#pragma once

#include <cstdint>

namespace mdf {

/// The bytes every MDF 4 file holds before anything that its header block
/// links: its identification block, then its header block (header, links and
/// fixed fields). A file shorter than that has no block that could tell what
/// is wrong with it.
[[nodiscard]] uint64_t Mdf4FileHeadBytes();

}  // namespace mdf
