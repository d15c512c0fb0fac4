#include "filereadstate.h"

#include <stdexcept>

#include "mdfblock.h"

namespace mdf::detail {

namespace {

// How many times its own size a file's shared texts and conversions may add up to.
constexpr uint64_t kSharedBytesFactor = 8;

}  // namespace

void FileReadState::Clear() {
  chain_owners_.clear();
  counts_.clear();
  file_size_ = 0;
}

void FileReadState::ClaimChainBlock(int64_t position, int64_t owner_position,
                                    const std::string& type) {
  const auto [entry, added] = chain_owners_.try_emplace(position, owner_position);
  if (!added && entry->second != owner_position) {
    throw std::runtime_error("The " + type + " chain shares its blocks with another owner");
  }
}

void FileReadState::Count(const std::string& kind, uint64_t count, std::streambuf& buffer,
                          uint64_t multiplier, uint64_t divisor) {
  if (file_size_ == 0) {
    const int64_t position = GetFilePosition(buffer);
    file_size_ = static_cast<uint64_t>(GetLastFilePosition(buffer));
    SetFilePosition(buffer, position);
  }
  uint64_t& total = counts_[kind];
  total += count;
  // A file is far smaller than 2^60 bytes: the product does not overflow.
  if (total > file_size_ * multiplier / divisor) {
    throw std::runtime_error("More " + kind +
                             " than the file can hold: blocks are shared between owners");
  }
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

void CountReadBytes(const MdfBlock& owner, std::streambuf& buffer, const std::string& kind,
                    uint64_t bytes) {
  if (FileReadState* state = ReadStateOf(owner); state != nullptr) {
    state->Count(kind, bytes, buffer, kSharedBytesFactor, 1);
  }
}

}  // namespace mdf::detail
