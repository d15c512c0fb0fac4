#pragma once

// Blocks that any number of owners may link: read once per file and shared.

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "filereadstate.h"
#include "mdf/sharedtext.h"
#include "mdfblock.h"

namespace mdf::detail {

/// What a text block ("TX" or "MD", of either version) holds, read once per
/// file. Every text block object that reads the block again (the name, unit,
/// comment or table text of each owner) takes its header fields from here and
/// shares the text.
struct TextBlockRecord {
  std::string block_id;
  BlockKind kind = kNoBlock;
  uint64_t block_length = 0;
  uint64_t link_count = 0;
  std::string text;

  /// The text of the block read at position.
  [[nodiscard]] static SharedText TextOf(const std::shared_ptr<const TextBlockRecord>& record,
                                         int64_t position) {
    return SharedText(std::shared_ptr<const std::string>(record, &record->text), position);
  }
};

/// The record of the text block at position, which a link that allows the
/// kinds linked_as leads to: the one read before in the file's tree, else the
/// one read_text makes (called with the stream at the position; it checks the
/// kind as it reads the header), which is kept for every later read. No seek
/// for a text read before. A block outside a file's tree reads its text for
/// itself.
template <typename ReadText>
std::shared_ptr<const TextBlockRecord> ReadTextRecord(const MdfBlock& reader,
                                                      std::streambuf& buffer, int64_t position,
                                                      const BlockKinds& linked_as,
                                                      ReadText&& read_text) {
  FileReadState* const state = ReadStateOf(reader);
  if (state != nullptr) {
    if (auto record = state->SharedBlock<TextBlockRecord>(position, linked_as); record) {
      // Read before for a link that may allow more (XML where this one takes
      // plain text only).
      CheckBlockKind(position, record->kind, linked_as);
      return record;
    }
    state->ClaimSharedBlock<TextBlockRecord>(position, linked_as.First(), linked_as);
  }
  SetFilePosition(buffer, position);
  auto record = std::make_shared<TextBlockRecord>();
  read_text(*record);
  if (state != nullptr) {
    state->AddSharedBlock(position, record->kind, linked_as, record);
  }
  return record;
}

/// The block of type T that link link_index of owner leads to, a link that
/// allows the kinds linked_as, read by read_block the first time any owner
/// links it and handed out again for every later link. read_block checks the
/// kind as T's Read does; a block read before as another type is refused by
/// the file's read state, and either refusal names the owner and the link.
/// The first read initialises the block with the file's header as parent: a
/// block that several owners hold must not point back at any one of them,
/// which may go first. A block outside a file's tree has no such state: it is
/// read for the owner alone, as its child. read_block is called with the
/// block, after the stream is at the position.
template <typename T, typename ReadBlock>
std::shared_ptr<T> ReadSharedBlock(const MdfBlock& owner, std::streambuf& buffer,
                                   uint64_t link_index, const BlockKinds& linked_as,
                                   ReadBlock&& read_block) {
  const MdfBlock* header = owner.HeaderBlock();
  FileReadState* const state = header != nullptr ? header->ReadStateOfFile() : nullptr;
  const int64_t position = owner.Link(link_index);
  return FollowLink(owner, link_index, [&] {
    if (state != nullptr) {
      if (std::shared_ptr<T> block = state->SharedBlock<T>(position, linked_as); block) {
        return block;
      }
      state->ClaimSharedBlock<T>(position, linked_as.First(), linked_as);
    }
    auto block = std::make_shared<T>();
    block->Init(state != nullptr ? *header : owner);
    SetFilePosition(buffer, position);
    read_block(*block);
    // Kept only once read whole: a link back to a block still being read is not
    // answered with the unfinished block, so that its reader's loop check sees it.
    if (state != nullptr) {
      state->AddSharedBlock(position, KindOfId(block->BlockId(), block->IsMdf4()), linked_as,
                            block);
    }
    return block;
  });
}

/// As above, with the block's own Read.
template <typename T>
std::shared_ptr<T> ReadSharedBlock(const MdfBlock& owner, std::streambuf& buffer,
                                   uint64_t link_index, const BlockKinds& linked_as) {
  return ReadSharedBlock<T>(owner, buffer, link_index, linked_as,
                            [&buffer](T& block) { block.Read(buffer); });
}

/// Whether anything but the caller holds the block. The file's read state
/// counts: it keeps every shared block it read for the next read of the tree,
/// which must find the file's content there.
template <typename T>
bool HasOtherOwners(const std::shared_ptr<T>& block) {
  return block.use_count() > 1;
}

/// Whether a change made through the caller needs a block of its own: when
/// anything else holds the block, or when the block stands in the file, whose
/// bytes there are what every link to it leads to. The copy is written as a
/// new block and the owner's link patched to it.
template <typename T>
bool NeedsOwnCopy(const std::shared_ptr<T>& block) {
  return HasOtherOwners(block) || block->Index() > 0;
}

/// The block for the owner to change: the one it holds when it may change it
/// in place, else a copy of its own made with the block's Copy(owner).
template <typename T>
T& OwnBlock(const MdfBlock& owner, std::shared_ptr<T>& block) {
  if (NeedsOwnCopy(block)) {
    block = block->Copy(owner);
  }
  return *block;
}

}  // namespace mdf::detail
