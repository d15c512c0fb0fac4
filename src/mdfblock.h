#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "blockkinds.h"
#include "mdf/blockproperty.h"
#include "mdf/sharedtext.h"

namespace mdf {
class IMetaData;
}

namespace mdf::detail {

class Md4Block;

// Stream positions. Every seek uses in | out, so that one stream buffer serves
// reading and writing alike.
int64_t GetFilePosition(std::streambuf& buffer);
/// Moves to the end and returns that position (the size of the file).
int64_t GetLastFilePosition(std::streambuf& buffer);
int64_t SetFilePosition(std::streambuf& buffer, int64_t position);
int64_t SetFirstFilePosition(std::streambuf& buffer);
uint64_t StepFilePosition(std::streambuf& buffer, uint64_t steps);
/// Bytes between the current position and the end of the stream; the position
/// is kept.
uint64_t BytesLeft(std::streambuf& buffer);

// Raw bytes and fixed-width texts.
uint64_t WriteByte(std::streambuf& buffer, const std::vector<uint8_t>& data);
/// Writes nof_bytes 0x00 bytes (reserved fields, alignment).
uint64_t WriteBytes(std::streambuf& buffer, uint64_t nof_bytes);
/// Reads size bytes into dest. A size beyond the end of the stream throws before
/// anything is allocated.
uint64_t ReadByte(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t size);
/// Writes text as a CHAR field of exactly size bytes (cut or 0x00 filled).
uint64_t WriteStr(std::streambuf& buffer, const std::string& text, uint64_t size);
/// Reads a CHAR field of size bytes: the text before the first 0x00, trimmed.
/// The stream always ends up size bytes further.
uint64_t ReadStr(std::streambuf& buffer, std::string& dest, uint64_t size);
/// "DT" for both an MDF 4 "##DT" and an MDF 3 "DT" block at the current position.
std::string ReadBlockType(std::streambuf& buffer);
/// The kind of the MDF 4 block at position, which a link leads to: a kind the
/// link does not allow (no block at all among them) throws, see
/// CheckBlockKind. The stream is left behind the id.
BlockKind ReadLinkedKind(std::streambuf& buffer, int64_t position, const BlockKinds& allowed);
std::string ByteArrayToHexString(const std::vector<uint8_t>& data);

/// Opens a file buffer. A std::filebuf (a reader's) is opened once; a
/// LockedFileBuffer (a writer's) opened for writing waits a while for
/// another writer's lock, and a mode with trunc cuts the file only once the
/// lock is held. An empty file name, or a buffer of another kind, is used as
/// it is and gives true. A failure is logged with its reason.
bool OpenMdfFile(std::streambuf& buffer, const std::string& filename, std::ios_base::openmode mode);

[[noreturn]] void ThrowReadError(const char* message);

class MdfBlock;
/// Throws std::runtime_error "<what> loops back to an earlier block: link 0 of
/// the DG block at 0x2A0 leads back to the DG block at 0x1A0": from is the
/// block whose link closes the loop, to_kind and to the block read before
/// that the link leads to.
[[noreturn]] void ThrowLoopBack(const std::string& what, const MdfBlock& from, uint64_t link,
                                BlockKind to_kind, int64_t to);
[[noreturn]] void ThrowWriteError(const char* message);

/// Throws the error that reading what link link_index of holder leads to
/// gave, with the holder and the link in front of its text ("The CN block at
/// 0x6E0 (link 2): The block at 0x1 is linked as TX but is no block"). An
/// error about another place passes on as it is: it is for a block further
/// down the tree to name.
[[noreturn]] void ThrowFromLink(const MdfBlock& holder, uint64_t link_index,
                                const LinkTargetError& error);
/// As above for a link that the holder keeps among its fields rather than in
/// its link list (a text of a conversion's table): named as CheckLink names it
/// ("text of range 2"), leading to link.
[[noreturn]] void ThrowFromLink(const MdfBlock& holder, const std::string& link_name,
                                int64_t link, const LinkTargetError& error);

/// What ThrowFromLink throws for a link that leads to a block of the other
/// version's form (LinkTargetError::IsOtherVersion): the holder may take that
/// damage as its own, as an MDF 3 channel does for its conversion, where a
/// converter left an MDF 4 one behind.
class OtherVersionLinkError : public std::runtime_error {
 public:
  OtherVersionLinkError(const std::string& text, int64_t holder)
      : std::runtime_error(text), holder_(holder) {}
  /// The position of the block that holds the link.
  [[nodiscard]] int64_t Holder() const { return holder_; }

 private:
  int64_t holder_;
};

/// Calls read, which reads what link link_index of holder leads to: an error
/// about that place names the holder and the link, see ThrowFromLink.
template <typename Read>
decltype(auto) FollowLink(const MdfBlock& holder, uint64_t link_index, Read&& read) {
  try {
    return read();
  } catch (const LinkTargetError& error) {
    ThrowFromLink(holder, link_index, error);
  }
}

class FileReadState;

/// Base class of every block of both MDF versions: file position, id, byte order,
/// version, size fields, links, comment and parent.

class MdfBlock {
 public:
  MdfBlock() = default;
  virtual ~MdfBlock();

  MdfBlock(const MdfBlock&) = delete;
  MdfBlock& operator=(const MdfBlock&) = delete;

  [[nodiscard]] virtual int64_t Index() const;
  [[nodiscard]] virtual std::string BlockType() const;
  virtual void GetBlockProperty(BlockPropertyList& dest) const;
  [[nodiscard]] virtual const MdfBlock* Find(int64_t index) const;
  virtual void Init(const MdfBlock& parent);
  /// Reads the block that starts at the current stream position.
  virtual uint64_t Read(std::streambuf& buffer) = 0;
  /// Appends header and links at the end of the stream (8-byte aligned for
  /// MDF 4) and records the file position; returns the header bytes. A block
  /// already in the file throws: only its class's own Write knows what of it
  /// may be written again.
  virtual uint64_t Write(std::streambuf& buffer);
  [[nodiscard]] virtual std::string Comment() const;
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;
  /// What the read of the file's block tree has taken so far: the header keeps
  /// it (see HeaderBlock()); null in every other block.
  [[nodiscard]] virtual FileReadState* ReadStateOfFile() const { return nullptr; }

  // Field access.
  [[nodiscard]] int64_t FilePosition() const { return file_position_; }
  [[nodiscard]] const std::string& BlockId() const { return block_id_; }
  [[nodiscard]] uint16_t ByteOrder() const { return byte_order_; }
  void ByteOrder(uint16_t byte_order) { byte_order_ = byte_order; }
  [[nodiscard]] uint16_t Version() const { return version_; }
  void Version(uint16_t version) { version_ = version; }
  [[nodiscard]] uint16_t BlockSize() const { return block_size_; }
  [[nodiscard]] uint64_t BlockLength() const { return block_length_; }
  [[nodiscard]] uint64_t LinkCount() const { return link_count_; }
  [[nodiscard]] const std::vector<int64_t>& Links() const { return link_list_; }
  /// The link at index, 0 outside the link list.
  [[nodiscard]] int64_t Link(uint64_t index) const;
  [[nodiscard]] const MdfBlock* Parent() const { return parent_; }

  [[nodiscard]] bool IsBigEndian() const { return byte_order_ != 0; }
  [[nodiscard]] bool IsMdf4() const { return !block_id_.empty() && block_id_[0] == '#'; }

  template <typename T>
  uint64_t ReadNumber(std::streambuf& buffer, T& value) const;
  template <typename T>
  uint64_t WriteNumber(std::streambuf& buffer, const T& value) const;
  uint64_t ReadBool(std::streambuf& buffer, bool& value) const;
  uint64_t WriteBool(std::streambuf& buffer, bool value) const;

  uint64_t ReadHeader3(std::streambuf& buffer);
  /// As above, for a block read at a link that allows the given kinds: a
  /// block of another kind is refused before anything of it is taken.
  uint64_t ReadHeader3(std::streambuf& buffer, const BlockKinds& kinds);
  uint64_t ReadLink3List(std::streambuf& buffer, uint64_t nof_links);
  uint64_t ReadHeader4(std::streambuf& buffer);
  /// As above, for a block read at a link that allows the given kinds: a
  /// block of another kind is refused before its length and links are read.
  uint64_t ReadHeader4(std::streambuf& buffer, const BlockKinds& kinds);

  /// Moves to the end of the stream; MDF 4 blocks fill up to a multiple of 8.
  int64_t SetLastFilePosition(std::streambuf& buffer) const;
  /// Moves to the first data byte of the block in the file.
  void SeekToData(std::streambuf& buffer) const;
  /// Sets a link, and patches it in the file when the block is there.
  void UpdateLink(std::streambuf& buffer, uint64_t link_index, int64_t address);
  /// Sets the block size or length in memory and in the file.
  void UpdateBlockSize(std::streambuf& buffer, uint64_t bytes);

  /// Refuses the file when a link the block read from it is no place in it:
  /// 0 is no link, any other value must lie in the file, or the reason names
  /// this block, the link and `what` it is ("link 3"), and the end of the
  /// file. MDF 3 links may point at the end itself: a data section of no
  /// records starts there.
  void CheckLink(std::streambuf& buffer, uint64_t link, const std::string& what) const;
  /// CheckLink for the links of the list from index first on.
  void CheckLinks(std::streambuf& buffer, size_t first) const;
  /// "The DG block at 0x1F40": the block as reasons name it ("The block at"
  /// when its id is no block type).
  [[nodiscard]] std::string NameAt() const;
  /// The kind its id gives (kNoBlock when the id is no block type).
  [[nodiscard]] BlockKind Kind() const { return KindOfId(block_id_, IsMdf4()); }

  // Comment handling (MDF 4 TX or MD block at a link).
  void ReadMdComment(std::streambuf& buffer, uint64_t link_index);
  /// The text of the text block at a link ("" for link 0), shared with every
  /// other reader of that block in the file.
  [[nodiscard]] SharedText ReadTx3(std::streambuf& buffer, uint64_t link_index) const;
  [[nodiscard]] SharedText ReadTx4(std::streambuf& buffer, uint64_t link_index) const;
  /// Links the comment at link_index, written first when it is not in the
  /// file (new, or changed since it was read or written).
  void WriteMdComment(std::streambuf& buffer, uint64_t link_index);
  /// Links a text block holding text at link_index: the block the link leads
  /// to when it holds the text (see SharedText::StandsAt), else a new one; an
  /// empty text clears the link.
  void WriteTx4(std::streambuf& buffer, uint64_t link_index, SharedText& text);
  /// Links child at link_index, written first when it is not in the file; a
  /// null child leaves the link as it is.
  void LinkChild(std::streambuf& buffer, uint64_t link_index, MdfBlock* child);
  /// UpdateLink for a change: a block in the file that lacks the link throws
  /// with its place.
  void SetLink(std::streambuf& buffer, uint64_t link_index, int64_t address);
  [[nodiscard]] Md4Block* Md4Comment() const;
  void Md4Comment(const std::string& text);
  [[nodiscard]] std::string CommentText() const;

  // Parent walks.
  [[nodiscard]] const MdfBlock* HeaderBlock() const;
  [[nodiscard]] const MdfBlock* DataGroupBlock() const;
  [[nodiscard]] const MdfBlock* ChannelGroupBlock() const;

 protected:
  int64_t file_position_ = 0;
  std::string block_id_;
  uint16_t byte_order_ = 0;
  uint16_t version_ = 420;
  uint16_t block_size_ = 0;
  uint64_t block_length_ = 0;
  uint64_t link_count_ = 0;
  std::vector<int64_t> link_list_;
  std::unique_ptr<MdfBlock> md_comment_;
  const MdfBlock* parent_ = nullptr;

  /// Takes over id, byte order, version, sizes, links and a copy of the
  /// comment from another block: the start of a copy that an owner makes of
  /// a block it shares, before it changes it. Position and parent stay.
  void CopyBlockFields(const MdfBlock& other);

 private:
  [[nodiscard]] bool SwapBytes() const {
    return IsBigEndian() != (std::endian::native == std::endian::big);
  }
  [[nodiscard]] const MdfBlock* FindParentOfType(const char* type) const;
  /// Whether a link lies in the file (see CheckLink).
  [[nodiscard]] bool LinkInFile(std::streambuf& buffer, uint64_t link) const;
  /// Throws for a read that came short: when the block, of needed bytes or
  /// its length, reaches past the end of the file, the reason says so with
  /// its place and the end; otherwise message behind the block's kind and
  /// place ("The CC block at 0x5A8: Invalid number of bytes read"). The
  /// identification block and blocks outside a file (at position 0) keep
  /// message alone.
  [[noreturn]] void ThrowShortRead(std::streambuf& buffer, uint64_t needed,
                                   const char* message) const;
  /// Throws for a block read as what a link allows whose id the end of the
  /// file cuts, or that lies at the end itself (an MDF 3 link may lead
  /// there): what the link leads to is no block, told as LinkTargetError with
  /// the kinds, so that the block holding the link names itself and the link.
  [[noreturn]] void ThrowIdCutOff(std::streambuf& buffer, const BlockKinds& kinds) const;
  /// Throws for a length too short for the header of header_size bytes, or
  /// for more links than the rest of it holds, with the length and the count.
  [[noreturn]] void ThrowLinkCount(uint64_t header_size) const;
  template <typename T>
  void DecodeNumber(const char* bytes, T& value) const;
  /// The header readers; kinds null checks no kind.
  uint64_t ReadCheckedHeader3(std::streambuf& buffer, const BlockKinds* kinds);
  uint64_t ReadCheckedHeader4(std::streambuf& buffer, const BlockKinds* kinds);
};

template <typename T>
void MdfBlock::DecodeNumber(const char* bytes, T& value) const {
  static_assert(std::is_arithmetic_v<T>, "numbers only");
  std::array<char, sizeof(T)> ordered{};
  std::memcpy(ordered.data(), bytes, sizeof(T));
  if (SwapBytes()) {
    std::reverse(ordered.begin(), ordered.end());
  }
  std::memcpy(&value, ordered.data(), sizeof(T));
}

template <typename T>
uint64_t MdfBlock::ReadNumber(std::streambuf& buffer, T& value) const {
  static_assert(std::is_arithmetic_v<T>, "numbers only");
  std::array<char, sizeof(T)> bytes{};
  if (buffer.sgetn(bytes.data(), static_cast<std::streamsize>(sizeof(T))) !=
      static_cast<std::streamsize>(sizeof(T))) {
    ThrowShortRead(buffer, 0, "Invalid number of bytes read");
  }
  DecodeNumber(bytes.data(), value);
  return sizeof(T);
}

template <typename T>
uint64_t MdfBlock::WriteNumber(std::streambuf& buffer, const T& value) const {
  static_assert(std::is_arithmetic_v<T>, "numbers only");
  std::array<char, sizeof(T)> bytes{};
  std::memcpy(bytes.data(), &value, sizeof(T));
  if (SwapBytes()) {
    std::reverse(bytes.begin(), bytes.end());
  }
  if (buffer.sputn(bytes.data(), static_cast<std::streamsize>(sizeof(T))) !=
      static_cast<std::streamsize>(sizeof(T))) {
    ThrowWriteError("Invalid number of bytes written");
  }
  return sizeof(T);
}

}  // namespace mdf::detail
