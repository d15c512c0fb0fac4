/*
 * Reads, writes and marks the 64-byte identification block of an MDF file. Read keeps the raw 52
 * bytes between the file id and the flags in middle_, so a later mark rewrites only the id and
 * flags around them. Write rebuilds middle_ from the fields and writes the block once; afterwards
 * file_position_ is 0 and further Write calls do nothing. Mark changes the id and flags in memory,
 * while WriteMark puts them into the file only once the block is there.
 */
#include "idblock.h"

#include <array>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mdf/mdfhelper.h"

namespace {

// 8 bytes of file id, 52 middle bytes and two 2-byte flag fields add up to 64.
constexpr uint64_t kIdBlockSize = 64;
constexpr uint64_t kFileIdSize = 8;
/// The bytes between the file id and the flags.
constexpr std::streamsize kMiddleSize = 52;
// Both ids are eight characters, space padded, to fill the file id field.
constexpr const char* kFinalizedId = "MDF     ";
constexpr const char* kUnfinalizedId = "UnFinMF ";

std::string Trimmed(std::string text) {
  mdf::Trim(text);
  return text;
}

// Standard flag bits that GetBlockProperty lists when set; bits outside these seven are not shown.
constexpr std::array<std::pair<uint16_t, const char*>, 7> kFlagLabels = {{
    {0x01, "Update CG count"},
    {0x02, "Update SR Count"},
    {0x04, "Update length of last DT Block"},
    {0x08, "Update length of last RD Block"},
    {0x10, "Update length of last DL Block"},
    {0x20, "Update length of data VLSD Block"},
    {0x40, "Update length of offset VLSD Block"},
}};

}  // namespace

namespace mdf::detail {

// A file position of -1 marks a block not yet written, so Write writes it and WriteMark defers to
// that write.
IdBlock::IdBlock() {
  block_id_ = "ID";
  file_position_ = -1;
  version_ = 420;
  block_size_ = kIdBlockSize;
  block_length_ = kIdBlockSize;
}

std::string IdBlock::FileId() const {
  return Trimmed(file_id_);
}

std::string IdBlock::VersionString() const {
  return Trimmed(format_id_);
}

std::string IdBlock::ProgramId() const {
  return Trimmed(program_id_);
}

// Version 330 matches the "3.30" format id; byte order 0 is little endian, as GetBlockProperty
// shows it.
void IdBlock::SetDefaultMdf3Values() {
  file_id_ = "MDF     ";
  format_id_ = "3.30";
  program_id_ = "MdfWrite";
  byte_order_ = 0;
  version_ = 330;
  floating_point_format_ = 0;
  code_page_ = 65001;
  standard_flags_ = 0;
  custom_flags_ = 0;
}

uint64_t IdBlock::Read(std::streambuf& buffer) {
  block_id_ = "ID";
  block_length_ = kIdBlockSize;
  SetFirstFilePosition(buffer);
  file_position_ = GetFilePosition(buffer);
  ReadStr(buffer, file_id_, 8);
  ReadStr(buffer, format_id_, 8);
  ReadStr(buffer, program_id_, 8);
  // The byte-order field itself is always read little endian; the fields after
  // it follow the order just read.
  byte_order_ = 0;
  ReadNumber(buffer, byte_order_);
  ReadNumber(buffer, floating_point_format_);
  ReadNumber(buffer, version_);
  ReadNumber(buffer, code_page_);
  std::vector<uint8_t> reserved;
  // The 28 reserved bytes are skipped here but kept in middle_ below.
  ReadByte(buffer, reserved, 28);
  ReadNumber(buffer, standard_flags_);
  ReadNumber(buffer, custom_flags_);
  // Kept as they stand, reserved bytes included: a mark rewrites them with
  // the file id and the flags.
  SetFilePosition(buffer, static_cast<int64_t>(kFileIdSize));
  middle_.assign(kMiddleSize, '\0');
  if (buffer.sgetn(middle_.data(), kMiddleSize) != kMiddleSize) {
    throw std::ios_base::failure("Invalid number of bytes read");
  }
  // Leaves the stream at offset 64, just past the block, wherever the copy of the middle bytes
  // ended.
  SetFilePosition(buffer, static_cast<int64_t>(kIdBlockSize));
  return kIdBlockSize;
}

// Adds up 8 + 8 + 2 + 2 + 2 + 2 + 28 = 52; any field of another width makes this throw.
std::string IdBlock::ComposeMiddle() const {
  std::stringbuf bytes;
  uint64_t size = 0;
  size += WriteStr(bytes, format_id_, 8);
  size += WriteStr(bytes, program_id_, 8);
  size += WriteNumber(bytes, byte_order_);
  size += WriteNumber(bytes, floating_point_format_);
  size += WriteNumber(bytes, version_);
  size += WriteNumber(bytes, code_page_);
  size += WriteBytes(bytes, 28);
  if (size != kMiddleSize) {
    throw std::runtime_error("ID block not 64 bytes");
  }
  return bytes.str();
}

std::string IdBlock::Compose(const std::string& file_id, uint16_t standard_flags,
                             uint16_t custom_flags) const {
  std::stringbuf bytes;
  WriteStr(bytes, file_id, kFileIdSize);
  bytes.sputn(middle_.data(), static_cast<std::streamsize>(middle_.size()));
  WriteNumber(bytes, standard_flags);
  WriteNumber(bytes, custom_flags);
  std::string block = bytes.str();
  // Catches a middle_ of the wrong length, such as an empty one when neither Read nor
  // ComposeMiddle has filled it.
  if (block.size() != kIdBlockSize) {
    throw std::runtime_error("ID block not 64 bytes");
  }
  return block;
}

uint64_t IdBlock::Write(std::streambuf& buffer) {
  // A block already at position 0, after an earlier Write or after a Read at offset 0, is not
  // rewritten; only WriteMark changes it from then on.
  if (file_position_ == 0) {
    return kIdBlockSize;
  }
  // Replaces any bytes kept by Read with bytes built from the current fields.
  middle_ = ComposeMiddle();
  const std::string block = Compose(file_id_, standard_flags_, custom_flags_);
  SetFirstFilePosition(buffer);
  file_position_ = 0;
  if (buffer.sputn(block.data(), static_cast<std::streamsize>(block.size())) !=
      static_cast<std::streamsize>(block.size())) {
    throw std::runtime_error("Invalid number of bytes written");
  }
  return kIdBlockSize;
}

void IdBlock::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                           uint16_t custom_flags) {
  Mark(finalized, standard_flags, custom_flags);
  WriteMark(buffer, finalized, standard_flags, custom_flags);
}

void IdBlock::Mark(bool finalized, uint16_t standard_flags, uint16_t custom_flags) {
  // Finalizing clears both flag sets; unfinalizing stores the flags given.
  file_id_ = finalized ? kFinalizedId : kUnfinalizedId;
  standard_flags_ = finalized ? 0 : standard_flags;
  custom_flags_ = finalized ? 0 : custom_flags;
}

void IdBlock::WriteMark(std::streambuf& buffer, bool finalized, uint16_t standard_flags,
                        uint16_t custom_flags) const {
  if (file_position_ != 0) {
    return;  // not in the file yet: its first write carries the mark
  }
  // Built from the stored middle_ rather than the fields, so only the id and flags change in the
  // file.
  const std::string block = finalized ? Compose(kFinalizedId, 0, 0)
                                      : Compose(kUnfinalizedId, standard_flags, custom_flags);
  SetFirstFilePosition(buffer);
  if (buffer.sputn(block.data(), static_cast<std::streamsize>(block.size())) !=
      static_cast<std::streamsize>(block.size())) {
    throw std::runtime_error("Invalid number of bytes written");
  }
}

bool IdBlock::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  standard_flags = standard_flags_;
  custom_flags = custom_flags_;
  // Any id not starting with 'U' counts as finalized, an empty one included; "UnFinMF " gives
  // false. The flags are returned as stored either way.
  return file_id_.empty() || file_id_[0] != 'U';
}

// Keeps the major digit of format_id_, or 4 when it is empty, and maps minor: 1 to 9 become tens,
// 10 to 99 stay as given, larger values keep their last two digits, and anything below 1 gives
// "00". Minor 2 on "4.10" gives "4.20" and version 420; minor 15 on "3.30" gives "3.15" and 315.
// std::stoi throws when the first character is not a digit.
void IdBlock::MinorVersion(int minor) {
  int major = 4;
  if (!format_id_.empty()) {
    major = std::stoi(format_id_.substr(0, 1));
  }
  int mm = 0;
  if (minor < 1) {
    mm = 0;
  } else if (minor <= 9) {
    mm = minor * 10;
  } else if (minor <= 99) {
    mm = minor;
  } else {
    mm = minor % 100;
  }
  format_id_ = std::to_string(major) + "." + (mm == 0 ? std::string("00") : std::to_string(mm));
  version_ = static_cast<uint16_t>(major * 100 + mm);
}

void IdBlock::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("File ID", FileId());
  dest.emplace_back("Version", VersionString());
  dest.emplace_back("Program", ProgramId());
  // Byte order and code page are listed only for versions below 400.
  if (version_ < 400) {
    if (byte_order_ == 0) {
      dest.emplace_back("Byte Order", "Little Endian", "Intel byte order");
    } else {
      dest.emplace_back("Byte Order", "Big Endian", "Motorola byte order");
    }
    dest.emplace_back("Code Page", std::to_string(code_page_));
  }
  dest.emplace_back("Version Number", std::to_string(version_));
  for (const auto& [bit, label] : kFlagLabels) {
    if ((standard_flags_ & bit) != 0) {
      dest.emplace_back(label, "True");
    }
  }
  if (custom_flags_ != 0) {
    dest.emplace_back("Custom Flags", std::to_string(custom_flags_));
  }
}

}  // namespace mdf::detail
