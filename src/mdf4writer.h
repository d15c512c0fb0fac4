#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <utility>
#include <vector>

#include "mdf/mdfwriter.h"

namespace mdf::detail {

class Cn4Block;
class Dg4Block;
class Hl4Block;
class MdfBlock;
class Mdf4File;

/// The writer of MDF 4 files. Uncompressed, the records of a measurement go
/// into one "##DT" block at the end of the file whose length is patched after
/// every save pass. Compressed, they go into deflated "##DZ" blocks of about
/// 4000000 bytes of records, listed by one "##DL" block per save pass in a
/// chain under one "##HL" block. Signal data of variable-length channels is
/// appended when the measurement is finalised.
class Mdf4Writer : public MdfWriter {
 public:
  /// Bytes of records gathered into one compressed block.
  static constexpr uint64_t kBlockSize = 4'000'000;
  /// A last block of a save pass up to this size is stored plain.
  static constexpr uint64_t kMaxPlainTail = 100;

  Mdf4Writer() = default;
  ~Mdf4Writer() override;

  IChannelConversion* CreateChannelConversion(IChannel* channel) override;
  bool InitMeasurement() override;
  /// A data group whose records point into signal data that waits in memory
  /// for this call has its counts, data length and data link written only
  /// here, in the commit that links the signal data: before, the file counts
  /// none of its records, so that a failure or a kill leaves no record whose
  /// value is missing.
  bool FinalizeMeasurement() override;
  bool SignalDataSource(const IChannel& channel, std::streambuf* data, uint64_t size) override;

  /// The header's last data group, null without one.
  [[nodiscard]] Dg4Block* LastDataGroup() const;

 protected:
  void CreateMdfFile() override;
  void CreateMdfFileFromFile(std::streambuf& buffer) override;
  bool PrepareForWriting() override;
  bool LayOutUnmeasuredGroup() override;
  void MarkDataStart(std::streambuf& buffer) override;
  bool WriteSignalData(std::streambuf& buffer) override;
  void SaveQueue(std::unique_lock<std::mutex>& lock) override;
  void CleanQueue(std::unique_lock<std::mutex>& lock) override;
  void LinkDataBlock(std::streambuf& buffer) override;
  void WriteDataCounts(std::streambuf& buffer, int64_t data_end) override;
  void KeepDataCounts() override;
  void RestoreDataCounts() override;
  bool WriteConfigurationBlocks(std::streambuf& buffer) override;
  /// Also for a finished file that this writer marks: the lengths that keep its counts under
  /// the mark go into the journal first (EndsRecordsAtStandingCounts).
  bool TakeOverMark() override;
  void FinishMark() override;
  void TakeBackSignalData() override;

  /// Writes as many whole compressed blocks as the queue fills.
  virtual void FlushFullBlocks(std::unique_lock<std::mutex>& lock);
  /// One compressed save pass: one DL block with the blocks it fills. A
  /// final pass writes everything, its last partial block included.
  virtual void WriteCompressedQueue(std::unique_lock<std::mutex>& lock, bool final);
  /// Number of blocks the queued samples fill, a partial one counted; the
  /// lock is held.
  [[nodiscard]] uint64_t CountQueuedBlocks() const;

  /// Forgets what the previous measurement wrote: the data-list offset and
  /// the channels found for signal data.
  void ResetMeasurement();

  /// Record-stream bytes of the measurement already in compressed blocks.
  uint64_t data_list_offset_ = 0;

 private:
  /// The channel of the group with that record id whose own signal data takes
  /// the records' variable-length bytes (null for none). Found once per record
  /// id and measurement: the configuration does not change while measuring,
  /// and a search of the channel tree for every record would dominate.
  Cn4Block* SignalDataChannel(const Dg4Block& data_group, uint64_t record_id);
  std::vector<std::pair<uint64_t, Cn4Block*>> signal_data_channels_;

  /// Signal data that the caller keeps, by channel (SignalDataSource).
  struct SignalDataFrom {
    const Cn4Block* channel = nullptr;
    std::streambuf* data = nullptr;
    uint64_t size = 0;
  };
  std::vector<SignalDataFrom> signal_data_sources_;

  std::vector<uint8_t> block_buffer_;  ///< Reserved once, reused by every pass.
  /// The memory of compressed blocks written, for the blocks of the next
  /// passes (a pass holds its blocks until its list is written ahead of them):
  /// a pass of more blocks allocates for the rest.
  std::vector<std::vector<uint8_t>> spare_blocks_;
  static constexpr size_t kMaxSpareBlocks = 4;
  std::vector<uint8_t> vlsd_bytes_;  ///< A sample's variable-length bytes for signal data.

  /// The sample's variable-length bytes into a VLSD group's record or a VLSD
  /// channel's signal data, and their offset into the record's last 8 bytes.
  /// block is null when the VLSD record goes to the file. Returns the bytes
  /// added to the record stream.
  uint64_t SaveVlsdData(Dg4Block& data_group, const SampleQueue::Sample& sample,
                        std::streambuf* buffer, std::vector<uint8_t>* block);
  /// Writes the batch's samples into the DT block at the end of the file,
  /// up to the first one beyond the stop time, which it drops (true); the
  /// samples behind it stay in the batch.
  bool WriteBatch(Dg4Block& data_group, SampleQueue& batch);
  /// The VLSD groups' data sizes at the last commit, in the group order.
  std::vector<uint64_t> committed_vlsd_sizes_;

  /// The counters of the last data group's channel groups, in its order.
  struct GroupCounts {
    std::vector<uint64_t> samples;
    std::vector<uint64_t> vlsd_sizes;
  };
  [[nodiscard]] GroupCounts CountsOf(const Dg4Block& data_group) const;
  static void SetCounts(Dg4Block& data_group, const GroupCounts& counts);
  /// Before the file's blocks are rewritten in FinalizeMeasurement: the data
  /// group shows the file what it holds (the counts it was configured with,
  /// no data list); RevealHeldData gives back the measurement's.
  void HideHeldData(Dg4Block& data_group);
  void RevealHeldData(Dg4Block& data_group);

  /// The last data group has signal data kept for FinalizeMeasurement: its
  /// counts, the DT block's length and the data link stay as configured in
  /// the file until then. For the whole data group: the records of all its
  /// channel groups share one data block, which readers parse by record id.
  bool hold_counts_ = false;
  GroupCounts configured_counts_;          ///< What the file counts while held.
  GroupCounts final_counts_;               ///< The measurement's, while hidden.
  std::unique_ptr<MdfBlock> hidden_list_;  ///< The data list, while hidden.
  bool hidden_ = false;

  /// While a measurement of its own data group runs, the file is marked as
  /// being written ("UnFinMF ", with the flags that ask readers to count the
  /// records themselves), so that a process killed at any moment, in the
  /// middle of a commit that writes counts in several places included,
  /// leaves counts that readers take from the data. The mark is the
  /// identification block's, which says what the file does: written with
  /// the measurement's configuration, in its commit, and taken away by the
  /// last write of FinalizeMeasurement, after every count. Readers honour it
  /// from version 4.10 on.
  [[nodiscard]] bool MarksFile() const;
  /// The flags of this writer's mark: the records' counts, and the data
  /// sizes of VLSD groups where the measurement has some.
  [[nodiscard]] uint16_t MarkFlags() const;
  /// The file is marked as being written with flags other than this writer's:
  /// the configuration's commit writes what its repair found and this
  /// writer's flags.
  [[nodiscard]] bool TakesOverMark() const;
  /// Before this writer marks a standing file: the last DT block of each data group whose counts
  /// stand ends where the records they count end (Mdf4File::EndRecordsAtStandingCounts), so that
  /// readers counting the records under the mark count those. False (logged) where no length
  /// can end them there: the file is not written.
  bool EndsRecordsAtStandingCounts();
  [[nodiscard]] Mdf4File* File4() const;

  /// What a commit of the signal data changes in memory before it is known
  /// to be in the file (TakeBackSignalData puts it back): the channels' data
  /// links, the data group's data link and data block length, and the counts
  /// and data list of held counts.
  struct SignalDataTakeBack {
    bool armed = false;
    std::vector<std::pair<Cn4Block*, int64_t>> channel_links;
    int64_t data_link = 0;
    uint64_t data_block_length = 0;
    bool revealed = false;
    bool list_revealed = false;
  };
  SignalDataTakeBack take_back_;
};

}  // namespace mdf::detail
