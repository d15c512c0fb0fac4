/*
 * Opens a named MDF file or a caller's stream buffer, checks its identification block and builds a
 * version 3 or version 4 file object that the read methods fill in. When that check fails in
 * construction, instance_ stays empty, no_instance_ holds the reason, and every later read fails
 * and repeats it. Each read goes through RunRead, which opens the file if it is closed, runs the
 * version-specific block call, turns exceptions into last_error_ and a log line, and closes only
 * what it opened itself.
 */
#include "mdf/mdfreader.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "at4block.h"
#include "cn4block.h"
#include "dg3block.h"
#include "dg4block.h"
#include "dg4datastream.h"
#include "idblock.h"
#include "mdf/dgrange.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isamplereduction.h"
#include "mdf3file.h"
#include "mdf4file.h"
#include "mdfblock.h"
#include "sr3block.h"
#include "sr4block.h"
#include "structurefault.h"

namespace mdf {

namespace {

// Binary so the bytes pass unchanged; used by Open and by IsMdfFile.
constexpr auto kReadMode = std::ios_base::in | std::ios_base::binary;

/// Finalised ("MDF     ") and unfinalised ("UnFinMF ") file ids.
bool IsMdfFileId(const std::string& file_id) {
  // Only the leading 3 or 7 characters are compared, ignoring case, so whatever follows them in
  // the id is not checked.
  return CompareNoCaseN(file_id.c_str(), "MDF", 3) == 0 ||
         CompareNoCaseN(file_id.c_str(), "UnFinMF", 7) == 0;
}

/// What of the identification block keeps a file from being read as MDF: its
/// file id, as it stands (bytes that are no printable text as \xNN).
std::string FileIdFault(const std::string& file_id) {
  std::string shown;
  for (const char c : file_id) {
    const auto byte = static_cast<uint8_t>(c);
    // Escaped so the id reads unambiguously inside quotes: byte 0x1B gives 0x1B >> 4 = 1 and 0x1B
    // & 0x0F = 11, shown as \x1B.
    if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
    } else {
      shown += c;
    }
  }
  return "the identification block has the file id \"" + shown +
         "\", where an MDF file has \"MDF\" or \"UnFinMF\"";
}

}  // namespace

// Verified at once; on failure instance_ stays empty and no_instance_ tells why.
MdfReader::MdfReader(std::shared_ptr<std::streambuf> buffer) : file_(std::move(buffer)) {
  VerifyMdfFile();
}

MdfReader::MdfReader(const std::string& filename) : filename_(filename) {
  try {
    // A missing file leaves file_ null, so every read fails at RunRead's first check with this
    // reason.
    if (!std::filesystem::exists(filename_)) {
      no_instance_ = "The file doesn't exist";
      MDF_ERROR() << no_instance_ << ". Filename: " << filename_;
      return;
    }
    file_ = std::make_shared<std::filebuf>();
    VerifyMdfFile();
  } catch (const std::exception& error) {
    MDF_ERROR() << "File I/O error. Filename: " << filename_ << ", Error: " << error.what();
    no_instance_ = std::string("File I/O error: ") + error.what();
    instance_.reset();
    Close();  // a file left open by the failed check is not kept busy
  }
}

MdfReader::~MdfReader() {
  // Closed before the shared buffer is released, so a named file's handle is let go even if
  // another owner still holds the buffer.
  Close();
  instance_.reset();
  file_.reset();
}

void MdfReader::VerifyMdfFile() {
  if (!file_) {
    no_instance_ = "No stream attached";
    MDF_ERROR() << no_instance_ << ". Invalid use of function";
    return;
  }
  if (!Open()) {
    no_instance_ = "The file couldn't be opened for reading";
    MDF_ERROR() << "The file couldn't be opened for reading (locked?). Filename: " << filename_;
    return;
  }
  auto id_block = std::make_unique<detail::IdBlock>();
  id_block->Read(*file_);
  // IsMdfFile below also requires the id block read to return 64; here only the id is tested.
  if (!IsMdfFileId(id_block->FileId())) {
    no_instance_ = FileIdFault(id_block->FileId());
    // A reader over a stream has no file name to give.
    MDF_ERROR() << "This is not an MDF file: " << no_instance_
                << (filename_.empty() ? "" : ". File: ") << filename_;
    // A file that is not MDF is closed and keeps no file object, so this reader does not hold it.
    Close();
    instance_.reset();
    return;
  }
  // Versions above 399 make an MDF 4 object, e.g. 410, while 330 makes an MDF 3 one; the id block
  // moves into the file object.
  if (id_block->Version() > 399) {
    instance_ = std::make_unique<detail::Mdf4File>(std::move(id_block));
  } else {
    instance_ = std::make_unique<detail::Mdf3File>(std::move(id_block));
  }
  instance_->FileName(filename_);
}

bool MdfReader::IsOpen() const {
  if (!file_) {
    return false;
  }
  // Only a filebuf can be closed; any other attached stream buffer always counts as open.
  const auto* file_buffer = dynamic_cast<const std::filebuf*>(file_.get());
  return file_buffer == nullptr || file_buffer->is_open();
}

bool MdfReader::Open() {
  if (!file_) {
    MDF_ERROR() << "No stream buffer has been assigned. Invalid use of the function";
    return false;
  }
  return detail::OpenMdfFile(*file_, filename_, kReadMode);
}

void MdfReader::Close() {
  if (!file_) {
    return;
  }
  try {
    auto* file_buffer = dynamic_cast<std::filebuf*>(file_.get());
    // A filebuf is closed only when this reader has a file name; a caller's buffer is only flushed
    // with pubsync and stays usable.
    if (!filename_.empty() && file_buffer != nullptr && file_buffer->is_open()) {
      file_buffer->close();
    } else {
      file_->pubsync();
    }
  } catch (const std::exception& error) {
    MDF_ERROR() << "Dynamic cast of pointer failed. Error: " << error.what();
  }
}

std::string MdfReader::ShortName() const {
  try {
    // stem drops the directory and the last extension, e.g. /data/run1.mf4 gives run1.
    return std::filesystem::path(filename_).stem().string();
  } catch (const std::exception&) {
    return {};
  }
}

IHeader* MdfReader::Header() const {
  return instance_ ? instance_->Header() : nullptr;
}

IDataGroup* MdfReader::DataGroup(size_t index) const {
  if (!instance_) {
    return nullptr;
  }
  // Rebuilt on each call; an index past the groups read so far gives null.
  DataGroupList list;
  instance_->DataGroups(list);
  return index < list.size() ? list[index] : nullptr;
}

bool MdfReader::IsFinalized() const {
  if (!instance_) {
    return false;
  }
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  // Finalised either by the id block's flags or by a finalisation done on reading; the flag values
  // are not used here.
  return instance_->IsFinalized(standard_flags, custom_flags) || instance_->IsFinalizedDone();
}

bool MdfReader::RunRead(const MdfLocation& location, const char* not_open_text,
                        const char* failure_text, const std::function<bool()>& work,
                        bool keep_open) {
  // Cleared so that it tells only about this call; work fails either by throwing or by returning
  // false.
  last_error_.clear();
  if (!instance_ || !file_) {
    last_error_ = "No instance created" + (no_instance_.empty() ? "" : ": " + no_instance_);
    MdfLogStream(location, MdfLogSeverity::Error) << last_error_ << ". File: " << filename_;
    return false;
  }
  bool opened_here = false;
  if (!IsOpen()) {
    // Opened here only when closed, so a file already open stays open after the read.
    opened_here = Open();
  }
  // Tested again rather than trusting Open's result, so any buffer still not open is reported with
  // not_open_text and the file name.
  if (!IsOpen()) {
    last_error_ = not_open_text + filename_;
    MdfLogStream(location, MdfLogSeverity::Error) << last_error_;
    return false;
  }
  bool result = false;
  try {
    result = work();
  } catch (const std::exception& error) {
    last_error_ = error.what();
    MdfLogStream(location, MdfLogSeverity::Error) << failure_text << last_error_;
    result = false;
  }
  // A file opened here is closed unless keep_open is set and the work succeeded; OpenDataStream
  // passes true so its stream can go on reading.
  if (opened_here && !(keep_open && result)) {
    Close();
  }
  return result;
}

namespace {
constexpr const char* kFileNotOpen = "File is not open. File: ";
constexpr const char* kFailedToOpen = "Failed to open file. File: ";
constexpr const char* kInfoBlocksFailed = "Failed to read the file information blocks. Error: ";
}  // namespace

bool MdfReader::ReadHeader() {
  return RunRead(MDF_LOCATION, kFileNotOpen, "Initialization failed. Error: ", [this] {
    instance_->ReadHeader(*file_);
    return true;
  });
}

bool MdfReader::ReadMeasurementInfo() {
  return RunRead(MDF_LOCATION, kFileNotOpen, "Failed to read the DG/CG blocks. Error: ", [this] {
    instance_->ReadMeasurementInfo(*file_);
    return true;
  });
}

bool MdfReader::ReadEverythingButData() {
  return RunRead(MDF_LOCATION, kFileNotOpen, kInfoBlocksFailed, [this] {
    instance_->ReadEverythingButData(*file_);
    // Read (and repaired, when it was marked), the structure must frame the
    // records as its blocks tell them; what a writer's start refuses of a
    // standing file, the read refuses too, but for counts of a finished file
    // that its data cannot hold, which fail that data group's reads alone.
    if (auto* file4 = dynamic_cast<detail::Mdf4File*>(instance_.get()); file4 != nullptr) {
      // Thrown so RunRead turns the fault into a false return with the fault as last_error_.
      if (const std::string fault = detail::ReadStructureFault(*file4, *file_); !fault.empty()) {
        throw std::runtime_error(fault);
      }
    }
    return true;
  });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment,
                                     const std::string& destination_file) {
  return RunRead(MDF_LOCATION, kFailedToOpen, kInfoBlocksFailed, [&] {
    // Built from the file object's name and its setting for attachments outside the file.
    const detail::ReferencedFilePolicy policy{instance_->FileName(),
                                              instance_->IsOutsideAttachmentAllowed()};
    // The reference cast throws std::bad_cast for an attachment that is no At4Block, which RunRead
    // reports as a failure.
    dynamic_cast<const detail::At4Block&>(attachment).ReadData(*file_, destination_file, policy);
    return true;
  });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment, std::streambuf& destination) {
  return RunRead(MDF_LOCATION, kFailedToOpen, kInfoBlocksFailed, [&] {
    const detail::ReferencedFilePolicy policy{instance_->FileName(),
                                              instance_->IsOutsideAttachmentAllowed()};
    dynamic_cast<const detail::At4Block&>(attachment).ReadData(*file_, destination, policy);
    return true;
  });
}

bool MdfReader::ReadData(IDataGroup& data_group) {
  return RunRead(MDF_LOCATION, kFailedToOpen, kInfoBlocksFailed, [&] {
    // A group of another version or file class fails the cast.
    if (instance_->IsMdf4()) {
      // Dg4Block and Dg3Block are chosen by the file's version, not by the group passed in.
      dynamic_cast<detail::Dg4Block&>(data_group).ReadData(*file_);
    } else {
      dynamic_cast<detail::Dg3Block&>(data_group).ReadData(*file_);
    }
    return true;
  });
}

std::unique_ptr<DataGroupStream> MdfReader::OpenDataStream(IDataGroup& data_group) {
  std::unique_ptr<DataGroupStream> stream;
  const MdfLocation location = MDF_LOCATION;
  // keep_open is true: the file stays open after success for the returned stream to read.
  const bool opened = RunRead(
      location, kFailedToOpen, kInfoBlocksFailed,
      [&] {
        if (!instance_->IsMdf4()) {
          MdfLogStream(location, MdfLogSeverity::Error)
              << "Function not support for version MDF version 3.";
          return false;
        }
        stream = std::make_unique<detail::Dg4DataStream>(
            dynamic_cast<detail::Dg4Block&>(data_group), *file_);
        return true;
      },
      true);
  if (!opened) {
    // Guarantees a null return whenever RunRead reports failure.
    stream.reset();
  }
  return stream;
}

bool MdfReader::ReadPartialData(IDataGroup& data_group, uint64_t min_sample, uint64_t max_sample) {
  return RunRead(MDF_LOCATION, kFailedToOpen, kInfoBlocksFailed, [&] {
    // max keeps the bounds ordered: min 10 with max 4 gives a range from 10 to 10.
    DgRange range(data_group, min_sample, std::max(min_sample, max_sample));
    if (instance_->IsMdf4()) {
      dynamic_cast<detail::Dg4Block&>(data_group).ReadRangeData(*file_, range);
    } else {
      dynamic_cast<detail::Dg3Block&>(data_group).ReadRangeData(*file_, range);
    }
    return true;
  });
}

bool MdfReader::ReadSrData(ISampleReduction& reduction) {
  return RunRead(MDF_LOCATION, kFailedToOpen, kInfoBlocksFailed, [&] {
    // The reduction keeps what its data lack for the read of its data group,
    // which does not fail for it; read alone, the reduction fails with it.
    std::string fault;
    if (instance_->IsMdf4()) {
      // The reduction's version must match the file's, or the cast throws and the read fails.
      auto& block = dynamic_cast<detail::Sr4Block&>(reduction);
      block.ReadData(*file_);
      fault = block.DataFault();
    } else {
      auto& block = dynamic_cast<detail::Sr3Block&>(reduction);
      block.ReadData(*file_);
      fault = block.DataFault();
    }
    if (!fault.empty()) {
      throw std::runtime_error(fault);
    }
    return true;
  });
}

bool MdfReader::ReadVlsdData(IDataGroup& data_group, IChannel& channel,
                             const std::vector<uint64_t>& offsets,
                             const VlsdValueFunction& callback) {
  // Both checks run before RunRead, so they neither open the file nor set last_error_.
  if (channel.DataType() != static_cast<uint8_t>(ChannelDataType::MimeSample)) {
    MDF_ERROR() << "The channels data type is not a mime sample.";
    return false;
  }
  if (channel.Type() != static_cast<uint8_t>(ChannelType::Vlsd)) {
    MDF_ERROR() << "The channels type is not variable length type.";
    return false;
  }
  const MdfLocation location = MDF_LOCATION;
  return RunRead(location, kFailedToOpen, kInfoBlocksFailed, [&] {
    // Logged with this method's location, captured before the lambda, so the line names
    // ReadVlsdData.
    if (!instance_->IsMdf4()) {
      MdfLogStream(location, MdfLogSeverity::Error)
          << "Function not support for version MDF version 3.";
      return false;
    }
    VlsdValueFunction deliver = callback;
    dynamic_cast<detail::Dg4Block&>(data_group)
        .ReadVlsdData(*file_, dynamic_cast<detail::Cn4Block&>(channel), offsets, deliver);
    return true;
  });
}

bool IsMdfFile(std::streambuf& buffer) {
  try {
    detail::IdBlock id_block;
    // && reads the block first: a short read fails the size test before the id is looked at.
    return id_block.Read(buffer) == 64 && IsMdfFileId(id_block.FileId());
  } catch (const std::exception&) {
    return false;
  }
}

bool IsMdfFile(const std::string& filename) {
  try {
    std::filebuf file;
    // A file that cannot be opened counts as not MDF; nothing is logged.
    if (file.open(filename, kReadMode) == nullptr) {
      return false;
    }
    const bool mdf = IsMdfFile(file);
    // Closed here; an exception skips the explicit close, but the filebuf's destructor still
    // closes it.
    file.close();
    return mdf;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace mdf
