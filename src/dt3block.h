#pragma once

#include <cstdint>
#include <streambuf>

#include "datablock.h"

namespace mdf::detail {

class Dg3Block;

/// The data section "DT" of an MDF 3 data group. It has no block header on
/// disk: it is the run of records at the data group's data link, and its size
/// follows from the channel groups' record sizes and counts.
class Dt3Block : public DataBlock {
 public:
  Dt3Block();
  ~Dt3Block() override = default;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Remembers the parent when it is an MDF 3 data group.
  void Init(const MdfBlock& parent) override;
  /// Takes the stream position as the section's place; reads nothing.
  uint64_t Read(std::streambuf& buffer) override;
  /// Takes the end of the file as the section's place, once; the writer
  /// appends the records.
  uint64_t Write(std::streambuf& buffer) override;
  /// (Record ids + record size) x records over the data group's groups.
  [[nodiscard]] uint64_t DataSize() const override;

 private:
  const Dg3Block* data_group_3_ = nullptr;
};

}  // namespace mdf::detail
