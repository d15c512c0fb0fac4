#pragma once

#include <streambuf>

#include "mdf/mdfwriter.h"

namespace mdf::detail {

class Dg3Block;

/// The writer of MDF 3 files. It uses the base's queue, worker and save pass,
/// which write MDF 3 records: the records of the last data group follow each
/// other at the end of the file, framed by the group's record ids, and the
/// data group's data link points at the first of them.
///
/// An existing MDF 3 file named to Init is read and extended by a new data
/// group per measurement; a measurement on a data group that is in the file
/// already, or on a file that is no MDF 3 file, is refused.
class Mdf3Writer : public MdfWriter {
 public:
  Mdf3Writer() = default;
  ~Mdf3Writer() override;

  /// The channel's own conversion, made when it has none; null for a null
  /// channel.
  IChannelConversion* CreateChannelConversion(IChannel* channel) override;

  /// The header's last data group, null without one.
  [[nodiscard]] Dg3Block* LastDataGroup() const;

 protected:
  void CreateMdfFile() override;
  void CreateMdfFileFromFile(std::streambuf& buffer) override;
  /// Lays out the records of the last data group's channel groups.
  bool PrepareForWriting() override;
  /// Links the last data group to the end of the file, once.
  void LinkDataBlock(std::streambuf& buffer) override;
  /// Links the last data group to its first record once it has records, and
  /// writes the channel groups' record counts.
  void WriteDataCounts(std::streambuf& buffer, int64_t data_end) override;
};

}  // namespace mdf::detail
