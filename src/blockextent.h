#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockkinds.h"

namespace mdf {
class MdfFile;
}

namespace mdf::detail {

class Ld4Block;
class MdfBlock;

/// Where the blocks of a file begin and end, as the read of its structure
/// took them: one walk of the file object's tree (the blocks that owners
/// share, texts, metadata, conversions and sources, from the read's own
/// record of them), with the lengths the blocks claim. The read leaves the
/// data of its blocks in the file but takes their lengths, and those are what
/// the map holds: the stored length of a compressed block, the header of a
/// DT block whose length was never written. The records of an MDF 3 data
/// group and its reduction data claim what their groups' counts and record
/// sizes make. Only the invalidation blocks of an LD list, which that read
/// does not follow, are looked up in the file, by their headers, each once.
///
/// The one walk answers what is asked of a file before it is repaired or
/// written into: which block claims bytes past its end, which data block
/// overlaps another block, and where the block after a place begins. A reason is formatted only
/// when there is one.
class BlockMap {
 public:
  /// Walks the tree below root (a file's header, or any block of it) of a
  /// file of size bytes; the stream is left anywhere.
  BlockMap(const MdfBlock& root, std::streambuf& buffer, uint64_t size);

  /// The size of the file the map was made for.
  [[nodiscard]] uint64_t Size() const { return size_; }
  /// Where the first block of the map after position begins; the end of the
  /// file when none does.
  [[nodiscard]] uint64_t NextStart(uint64_t position) const;
  /// Whether a block of the map begins exactly at place.
  [[nodiscard]] bool StartsBlock(uint64_t place) const;
  /// The block at position ends at end from now on: a length repaired.
  void SetEnd(uint64_t position, uint64_t end);

  /// The first block (in the order of the tree) that claims bytes at or
  /// beyond the end of the file: its kind, position and the end it claims;
  /// empty when every block lies within the file. Blocks not in the file yet
  /// (position 0) claim nothing.
  [[nodiscard]] std::string PastEnd() const;
  /// Why the data of the file cannot be taken as the blocks claim them: the
  /// first data block that overlaps another block, or one that two places
  /// take as their records; empty when there is none.
  [[nodiscard]] std::string DataOverlap() const;

  /// What the MDF 3 data of owner (the records of the data group, or the
  /// reduction data of the sample reduction, at that place), which begin at
  /// start and take length bytes, run into: a block of the map that holds
  /// start or begins within them, or other records or reduction data that
  /// begin within them ("the CN block at 0x3E0", "the records of the DG
  /// block at 0x2FF", "the reduction data of the SR block at 0x4C0"); empty
  /// when they run into none. end is set to where the first of those begins
  /// (start, for a block that holds it), the end of the file when none does.
  ///
  /// Other data that hold start (begin before it and end after it) are run
  /// into at start, as a block is: a damaged link most likely put one of the
  /// two there. Of the two, the data that end exactly where something else
  /// begins (a block, records or reduction data, the end of the file) are
  /// taken for the whole ones when the other's are not: they are not cut
  /// where the other's begin, and the other's end at their start. Where both
  /// or neither end so, the two run into each other, except in a file marked
  /// unfinished (whose counts may run ahead of its records), where only data
  /// that fit are run into at start. Data taken for none, as their start lies
  /// in a block or in data run into there, hold no other data's start.
  [[nodiscard]] std::string Mdf3DataRunInto(uint64_t owner, uint64_t start, uint64_t length,
                                            bool unfinished, uint64_t& end) const;

 private:
  /// What an extent stands for, for its reason.
  enum class What : uint8_t {
    Block,         ///< A block with a header.
    Records,       ///< The records of an MDF 3 data group.
    Reduction,     ///< The reduction data of an MDF 3 sample reduction.
    Unreadable,    ///< An invalidation block whose header cannot be read.
    Invalidation,  ///< The place of an invalidation block past the file.
  };
  struct Extent {
    uint64_t start = 0;
    uint64_t length = 0;  ///< As claimed: the end may lie past the file, or past 2^64.
    uint64_t owner = 0;   ///< The block whose records or reduction data these are.
    BlockKind kind = kNoBlock;
    What what = What::Block;
    /// How many data groups and data lists link it as their records.
    uint32_t record_links = 0;
    bool mdf4 = true;
    /// MDF 3 records or reduction data that end exactly where something
    /// else begins (EndsWhereOtherBegins).
    bool fits = false;
  };
  /// No extent.
  static constexpr uint32_t kNoExtent = UINT32_MAX;
  /// Of the MDF 3 records and reduction data that begin at a place of data3_
  /// or before it, the extents of those that reach furthest and may hold the
  /// start of other data: in a file marked finished, of the data that are not
  /// taken for none themselves (Mdf3DataAround), all and those that fit; in
  /// one marked unfinished, of all that fit (none of which is taken for none).
  struct Reach {
    uint32_t any = kNoExtent;
    uint32_t fitting = kNoExtent;
    uint32_t fitting_unfinished = kNoExtent;
  };

  uint64_t size_ = 0;
  std::vector<Extent> extents_;  ///< In the order of the tree, one per place.
  /// The blocks with headers by start: their place and their extent.
  std::vector<std::pair<uint64_t, uint32_t>> sorted_;
  /// The MDF 3 records and reduction data of some bytes, by start, apart:
  /// their places may well be those of blocks (see Walk).
  std::vector<std::pair<uint64_t, uint32_t>> data3_;
  /// For each place of data3_ (in its order), what reaches furthest up to it.
  std::vector<Reach> reach3_;
  std::string unreadable_;  ///< Why an invalidation block could not be read.

  void Walk(const MdfBlock& root, std::streambuf& buffer);
  void AddInvalidationBlocks(const Ld4Block& list, std::streambuf& buffer,
                             std::unordered_set<uint64_t>& looked_up);
  /// The end of an extent within the file: where other blocks may begin.
  [[nodiscard]] uint64_t EndInFile(const Extent& extent) const;
  [[nodiscard]] bool IsPastEnd(const Extent& extent) const;
  [[nodiscard]] std::string PastEndReason(const Extent& extent) const;
  /// Whether bytes from start on of that length end exactly where a block,
  /// MDF 3 records or reduction data begin, or at the end of the file.
  [[nodiscard]] bool EndsWhereOtherBegins(uint64_t start, uint64_t length) const;
  /// Marks the MDF 3 records and reduction data that fit and finds what
  /// reaches furthest.
  void PlaceMdf3Records();
  /// Where records from start on end at the blocks of the map: start, for a
  /// block that holds it or begins there, else where the next block begins
  /// (reached), or the end of the file (reached null).
  [[nodiscard]] uint64_t BlocksBound(uint64_t start, const Extent*& reached) const;
  /// The records or reduction data that begin before start and hold it, at
  /// which the data from start on, fitting or not, end: taken for none. Null
  /// where they do not (see Mdf3DataRunInto). before is the number of places
  /// of data3_ that begin before start.
  [[nodiscard]] const Extent* Mdf3DataAround(size_t before, uint64_t start, bool fits,
                                             bool unfinished) const;
  /// "the CN block at 0x3E0", "the records of the DG block at 0x2FF" ...
  [[nodiscard]] static std::string Named(const Extent& extent);
};

/// The blocks that nothing links behind the records of a last DT block, up
/// to the next block of the map: each told by its header alone, as other
/// readers find the blocks of a file. Record bytes may look like a header, so
/// a header is taken for a block only where nothing speaks against it: "##",
/// a kind of block, 4 zero bytes, a length that ends within the file and not
/// past the next linked block, as many links as its kind has where that is
/// fixed, each 0 or a place in the file, and at its end (8-aligned) another
/// block, linked or in turn told so, or the end of the file. The end of the
/// file takes in a tail that is no block: fewer bytes than a block header, a
/// block that the end of the file cuts, or bytes of one value (0x00 or 0xFF)
/// up to the end. A DT block of its header's length alone is taken without
/// the last: its records follow it, and where they end its header cannot
/// tell; where records carry ids, the caller may ask that the bytes behind
/// it frame as records (RecordsFollow).
///
/// Each place is judged once, however many chains of headers lead to it,
/// and its links are read only where its chain of headers holds, so the work
/// follows the bytes between from and to rather than what headers claim. The
/// places judged are kept only ahead of the last place asked: the walks that
/// ask move forward, so memory follows the headers ahead, not the bytes. The
/// bytes are read in pieces, each kept while what is asked lies in it, or
/// taken from the window of a walk over the records that holds them already
/// (SetWindow): headers in every record read nothing more than the records.
class UnlinkedBlocks {
 public:
  /// Whether records of the data group follow a header-only DT block whose
  /// data begin at the place given; throws when the bytes cannot be read.
  using RecordsFollow = std::function<bool(uint64_t data)>;
  /// The count bytes of the file at place where a caller holds them in
  /// memory already; null where it does not.
  using Window = std::function<const uint8_t*(uint64_t place, uint64_t count)>;
  /// Whether a place where a header begins may end the records at all (a
  /// record's end, or zero bytes behind one).
  using Admits = std::function<bool(uint64_t place)>;

  /// The places from (8-aligned) up to to, in a file that map was made for.
  UnlinkedBlocks(const BlockMap& map, std::streambuf& buffer, uint64_t from, uint64_t to,
                 RecordsFollow records_follow = {});

  /// Bytes are taken from window first while it is set (empty: no longer).
  void SetWindow(Window window) { window_ = std::move(window); }

  /// Whether a block that nothing links begins at place (8-aligned, from on).
  /// Throws when the bytes cannot be read.
  bool IsBlockAt(uint64_t place);
  /// Whether what stands at place is a tail that is no block, as the end of
  /// the file cuts a block its writer began: a torn header (IsTornHeader),
  /// or a header whose length runs past the end.
  bool IsCutTail(uint64_t place);
  /// Whether the start of a header ("##", a kind, as many of its 4 zero
  /// bytes as the file holds) stands at place with fewer bytes to the end of
  /// the file than a header takes, and no linked block behind it.
  bool IsTornHeader(uint64_t place);
  /// Whether the records end at place: a block told there, or a cut tail.
  bool IsEndOfRecords(uint64_t place) { return IsBlockAt(place) || IsCutTail(place); }
  /// Whether the header at place has a kind, 4 zero bytes, a length of its
  /// header alone and no links, within the next linked block: a DT block
  /// whose records follow it, if any block.
  bool IsHeaderOnlyDt(uint64_t place);
  /// The first place from place on (8-aligned) where the records end
  /// (IsEndOfRecords) and that admits takes (every place without it); nothing
  /// when none does before to. Throws when the bytes cannot be read.
  std::optional<uint64_t> First(uint64_t place, const Admits& admits = {});
  /// Where the bytes of value from place on stop (to at the most).
  uint64_t EndOfRun(uint64_t place, uint8_t value);
  /// Where the bytes of one value (0x00 or 0xFF) that end at end begin,
  /// floor at the least: end where the byte in front of it is neither.
  /// Throws when the bytes cannot be read.
  uint64_t StartOfPadding(uint64_t end, uint64_t floor);
  /// Whether what stands at place is the end of the file, or a tail that is
  /// no block: fewer bytes than a block header, a header that the end of the
  /// file tears or cuts (IsCutTail), or bytes of one value up to the end.
  /// Not where a linked block follows.
  bool IsTail(uint64_t place);

 private:
  struct Header {
    BlockKind kind = kNoBlock;
    uint64_t length = 0;
    uint64_t links = 0;
  };

  const BlockMap& map_;
  std::streambuf& buffer_;
  uint64_t from_;
  uint64_t to_;
  RecordsFollow records_follow_;
  Window window_;
  /// The places judged ahead of the last place asked: taken for a block or not.
  std::map<uint64_t, bool> judged_;
  /// The places and headers of one chain of headers.
  std::vector<std::pair<uint64_t, Header>> chain_;
  /// The last piece of the file read, from piece_start_.
  std::vector<uint8_t> piece_;
  uint64_t piece_start_ = 0;
  /// Where the bytes of one value run up to the end of the file; unknown
  /// until a chain first asks.
  std::optional<uint64_t> uniform_from_;
  /// The last run of zero bytes found: [zeros_from_, zeros_to_).
  uint64_t zeros_from_ = 0;
  uint64_t zeros_to_ = 0;

  /// Reads the header at place; false when it is none that a block can have.
  bool ReadHeader(uint64_t place, Header& header);
  /// Reads the header at place; false without "##", a kind and 4 zero bytes.
  bool ReadMarkedHeader(uint64_t place, Header& header);
  /// Whether the header's length holds its links, as many as its kind has.
  static bool HoldsItsLinks(const Header& header);
  /// Whether every link of the block at place is 0 or a place in the file.
  bool LinksInFile(uint64_t place, const Header& header);
  /// The count bytes at place: from the window, the piece read last, or a
  /// piece read now from place on. Valid up to the next call.
  const uint8_t* Bytes(uint64_t place, uint64_t count);
};

/// BlockMap(the file's header).PastEnd(): why a file of size bytes cannot
/// take blocks appended at its end.
[[nodiscard]] std::string BlockPastEnd(const MdfFile& file, std::streambuf& buffer, uint64_t size);

/// Why a standing file of size bytes must not be written into: a block past
/// its end, and for MDF 4 a data block that overlaps another block (the map
/// its repair made, with the lengths it repaired, else one made now), or
/// what the reader refuses of its structure (StructureFault: a block short
/// of links, records that cannot be framed up to the groups' counts). A
/// channel of an old group that its reader cannot read is no fault here: the
/// new data group does not touch it. Empty when none is.
[[nodiscard]] std::string StandingFileFault(const MdfFile& file, std::streambuf& buffer,
                                            uint64_t size);

}  // namespace mdf::detail
