#include "filereadstate.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mdf/blockproperty.h"
#include "mdfblock.h"

namespace mdf::detail {

void FileReadState::Clear() {
  ForgetChains();
  shared_blocks_.clear();
  shared_bytes_ = 0;
}

void FileReadState::ForgetChains() {
  chain_owners_.clear();
  counts_.clear();
  file_size_ = 0;  // measured again: a file being extended grows
}

void FileReadState::ClaimChainBlock(int64_t position, const MdfBlock& owner,
                                    const std::string& type) {
  const auto [entry, added] =
      chain_owners_.try_emplace(position, ChainOwner{owner.FilePosition(), owner.Kind()});
  const ChainOwner& first = entry->second;
  if (!added && first.position != owner.FilePosition()) {
    // Owners of one kind (CGs the DGs, CNs the CGs) are named together; a
    // channel hierarchy's nodes are owned by the header or by a node.
    const std::string owners =
        first.kind == owner.Kind()
            ? "the " + KindText(owner.Kind()) + " blocks at " + ToHexString(first.position) +
                  " and " + ToHexString(owner.FilePosition())
            : BlockAt(first.kind, first.position) + " and " +
                  BlockAt(owner.Kind(), owner.FilePosition());
    throw std::runtime_error("The " + type + " chain shares its blocks with another owner: the " +
                             type + " block at " + ToHexString(position) +
                             " is in the chains of " + owners);
  }
}

void FileReadState::MeasureFileSize(std::streambuf& buffer) {
  const int64_t position = GetFilePosition(buffer);
  file_size_ = static_cast<uint64_t>(GetLastFilePosition(buffer));
  SetFilePosition(buffer, position);
}

uint64_t FileReadState::FileSize(std::streambuf& buffer) {
  if (file_size_ == 0) {
    MeasureFileSize(buffer);
  }
  return file_size_;
}

bool FileReadState::HoldsPosition(uint64_t position, std::streambuf& buffer) {
  if (position < file_size_) {
    return true;
  }
  MeasureFileSize(buffer);
  return position < file_size_;
}

void FileReadState::Count(const std::string& kind, uint64_t count, std::streambuf& buffer,
                          uint64_t multiplier, uint64_t divisor) {
  const uint64_t file_size = FileSize(buffer);
  uint64_t& total = counts_[kind];
  total += count;
  // A file is far smaller than 2^60 bytes: the product does not overflow.
  if (total > file_size * multiplier / divisor) {
    throw std::runtime_error("More " + kind +
                             " than the file can hold: blocks are shared between owners");
  }
}

void FileReadState::CountSharedBytes(const MdfBlock& block, uint64_t bytes,
                                     std::streambuf& buffer) {
  const uint64_t file_size = FileSize(buffer);
  // Each addend is at most the file's size: the sum does not overflow.
  shared_bytes_ += bytes;
  if (shared_bytes_ > file_size) {
    throw std::runtime_error(
        "Texts and conversions hold more bytes than the file: their blocks overlap: " +
        SharedOverlap(block, file_size));
  }
}

std::string FileReadState::SharedOverlap(const MdfBlock& block, uint64_t file_size) const {
  struct Span {
    uint64_t start;
    uint64_t end;  ///< as its length claims, kept within 64 bits
    BlockKind kind;
  };
  const auto span = [](uint64_t start, uint64_t length, BlockKind kind) {
    return Span{start, length > UINT64_MAX - start ? UINT64_MAX : start + length, kind};
  };
  std::vector<Span> spans;
  ForEachSharedBlock([&](int64_t position, BlockKind kind, uint64_t length) {
    spans.push_back(span(static_cast<uint64_t>(position), length, kind));
  });
  spans.push_back(
      span(static_cast<uint64_t>(block.FilePosition()), block.BlockLength(), block.Kind()));
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  // Sorted by start, a block overlaps an earlier one exactly when it starts
  // before the furthest end reached so far.
  const Span* furthest = nullptr;
  for (const Span& next : spans) {
    if (furthest != nullptr && next.start < furthest->end) {
      return BlockAt(furthest->kind, static_cast<int64_t>(furthest->start)) + " (up to " +
             ToHexString(furthest->end) + ") overlaps " +
             BlockAt(next.kind, static_cast<int64_t>(next.start));
    }
    if (furthest == nullptr || next.end > furthest->end) {
      furthest = &next;
    }
  }
  // The bytes counted of a block are not always within its length (a
  // conversion's values are counted by their number): then the block that
  // took the total past the file is all that can be told.
  return "with " + BlockAt(block.Kind(), block.FilePosition()) + " they hold " +
         std::to_string(shared_bytes_) + " bytes, more than the " + std::to_string(file_size) +
         " of the file";
}

FileReadState* ReadStateOf(const MdfBlock& block) {
  const MdfBlock* header = block.HeaderBlock();
  return header != nullptr ? header->ReadStateOfFile() : nullptr;
}

void CountReadBlocks(const MdfBlock& owner, std::streambuf& buffer, const std::string& type,
                     uint64_t count, uint64_t min_length) {
  if (FileReadState* state = ReadStateOf(owner); state != nullptr) {
    state->Count(type + " blocks", count, buffer, 1, min_length);
  }
}

void CountSharedBytes(const MdfBlock& block, std::streambuf& buffer, uint64_t bytes) {
  if (FileReadState* state = ReadStateOf(block); state != nullptr) {
    state->CountSharedBytes(block, bytes, buffer);
  }
}

}  // namespace mdf::detail
