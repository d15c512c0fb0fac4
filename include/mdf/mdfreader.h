#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/datagroupstream.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"

namespace mdf {

class DataGroupStream;
class IAttachment;
class IChannel;
class IDataGroup;
class IHeader;
class ISampleReduction;

/// Called with each wanted variable-length value: its offset in the
/// channel's signal data and its bytes.
using VlsdValueFunction = std::function<void(uint64_t offset, const std::vector<uint8_t>& data)>;

/// Reads one MDF file, from a file name or from a caller's stream buffer. The
/// constructor recognises the file by its identification block and makes the
/// file object; the read operations then fill the block tree in stages and
/// hand the records of a data group to the observers attached to it.
///
/// Every read operation opens the file when it is not open and closes it
/// again only if it opened it; a caller's stream buffer always counts as open
/// and is never closed. Failures are logged and give false; the reader stays
/// usable and keeps what was read before.
class MdfReader {
 public:
  /// Reads from the caller's buffer. A buffer too short for the
  /// identification block throws.
  explicit MdfReader(std::shared_ptr<std::streambuf> buffer);
  /// Opens the named file and leaves it open.
  explicit MdfReader(const std::string& filename);
  virtual ~MdfReader();

  MdfReader(const MdfReader&) = delete;
  MdfReader& operator=(const MdfReader&) = delete;

  [[nodiscard]] bool IsOpen() const;
  bool Open();
  /// Closes a file the reader opened; a caller's buffer is only synchronised.
  void Close();

  /// The file name's stem; empty for a caller's buffer.
  [[nodiscard]] std::string ShortName() const;
  /// The file object; null when the file was not recognised.
  [[nodiscard]] MdfFile* File() const { return instance_.get(); }
  [[nodiscard]] IHeader* Header() const;
  [[nodiscard]] IDataGroup* DataGroup(size_t index) const;
  /// Finalised by its writer, or repaired in memory while it was read.
  [[nodiscard]] bool IsFinalized() const;

  /// The identification and header blocks.
  bool ReadHeader();
  /// Adds the data groups and channel groups.
  bool ReadMeasurementInfo();
  /// Every block except the data blocks.
  bool ReadEverythingButData();
  /// Copies an attachment's embedded data, inflated, or its referenced file
  /// to a file. A referenced file is looked for in the folder of the MDF file;
  /// other places only when the file object allows them
  /// (MdfFile::IsOutsideAttachmentAllowed).
  bool ExportAttachmentData(const IAttachment& attachment, const std::string& destination_file);
  bool ExportAttachmentData(const IAttachment& attachment, std::streambuf& destination);
  /// Hands every record of the group to its attached observers. A channel
  /// group with a channel asked for whose values cannot be read as its
  /// fields say (a bit count its data type cannot take, a conversion that
  /// cannot convert ...), or whose records cannot be framed (a channel ends
  /// past their data bytes: whichever channels are asked for), fails alone:
  /// its observers get none of its records, every other group's get all of
  /// theirs, and the result is false with the reason, which names the blocks
  /// at fault (LastError). An MDF 4 data group whose data hold bytes but that
  /// has no channel group fails with the DG block and the bytes; one with
  /// neither reads nothing.
  bool ReadData(IDataGroup& data_group);
  /// A read of the group's records that goes on in steps (MDF 4 files): the
  /// records go to the observers attached to the group when the stream is
  /// made. The file is opened when it is not open and stays open. Null (logged)
  /// when the read cannot start.
  std::unique_ptr<DataGroupStream> OpenDataStream(IDataGroup& data_group);
  /// As ReadData for the samples min_sample to max_sample, 1-based and
  /// inclusive; a max_sample below min_sample asks for min_sample only.
  bool ReadPartialData(IDataGroup& data_group, uint64_t min_sample, uint64_t max_sample);
  /// Loads a sample reduction's data; none of a group whose records cannot
  /// be framed (false, naming the blocks).
  bool ReadSrData(ISampleReduction& reduction);
  /// Delivers the values of a variable-length MIME-sample channel at the
  /// given offsets (all values when the list is empty); none of a channel
  /// whose values cannot be read as its fields say (false, as ReadData).
  bool ReadVlsdData(IDataGroup& data_group, IChannel& channel, const std::vector<uint64_t>& offsets,
                    const VlsdValueFunction& callback);

  /// Why the last read operation failed, in the words of its log line; empty
  /// after one that succeeded. A caller that reports the failure itself keeps
  /// the cause with it.
  [[nodiscard]] const std::string& LastError() const { return last_error_; }

 private:
  std::shared_ptr<std::streambuf> file_;
  std::string filename_;
  std::unique_ptr<MdfFile> instance_;
  std::string last_error_;
  std::string no_instance_;  ///< why there is no file object, for every read

  void VerifyMdfFile();
  /// The frame of every read operation: file object and stream present, the
  /// file opened for the work and closed again if this call opened it (unless
  /// keep_open asks to leave it open after a successful work), standard
  /// exceptions logged under `failure`. Logged as `location`.
  bool RunRead(const MdfLocation& location, const char* not_open_text, const char* failure_text,
               const std::function<bool()>& work, bool keep_open = false);
};

/// Whether the stream starts with an MDF identification block.
bool IsMdfFile(std::streambuf& buffer);
/// Whether the named file starts with an MDF identification block.
bool IsMdfFile(const std::string& filename);

}  // namespace mdf
