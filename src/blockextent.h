#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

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

/// Why a standing file of size bytes must not be written into: a block past
/// its end (BlockPastEnd), and for MDF 4 a data block that overlaps another
/// block (BlockMap::DataOverlap: the map its repair read, with the lengths it
/// repaired, else one read now) or
/// a data group whose counts need more bytes than its data hold, which
/// readers refuse. Empty when none is.
[[nodiscard]] std::string StandingFileFault(const MdfFile& file, std::streambuf& buffer,
                                            uint64_t size);

/// Where the blocks of an MDF 4 file begin and end: the identification block
/// and every block that a link leads to from the header, each read once, by
/// the header alone (id, length and links), whatever the library makes of
/// it. A block whose header cannot be read, or whose links do not fit its
/// length or the file, is taken with what of it lies in the file and its
/// links are not followed. Sorted once, the map tells where the block after
/// a place begins, and which data blocks overlap other blocks.
class BlockMap {
 public:
  /// Reads the map of a file of size bytes from the block at root (the
  /// header's place); the stream is left anywhere.
  BlockMap(std::streambuf& buffer, uint64_t size, uint64_t root = 64);

  /// The size of the file the map was read of.
  [[nodiscard]] uint64_t Size() const { return size_; }
  /// Where the first block after position begins; the end of the file when
  /// none does.
  [[nodiscard]] uint64_t NextStart(uint64_t position) const;
  /// The block at position ends at end from now on: a length repaired.
  void SetEnd(uint64_t position, uint64_t end);
  /// Why the data of the file cannot be taken as the blocks claim it: the
  /// first data block that overlaps another block, or one that two places
  /// take as their records; empty when there is none.
  [[nodiscard]] std::string DataOverlap() const;

 private:
  struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
    char kind[2] = {0, 0};
    /// How many data groups and data lists link it as their records.
    uint64_t record_links = 0;
  };
  uint64_t size_ = 0;
  std::vector<Extent> extents_;  ///< By start, one per block.
  std::string fault_;            ///< Blocks that overlap so far that their links cannot be read.
};

}  // namespace mdf::detail
