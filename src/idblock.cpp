#include "idblock.h"

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mdf/mdfhelper.h"

namespace {

constexpr uint64_t kIdBlockSize = 64;

std::string Trimmed(std::string text) {
  mdf::Trim(text);
  return text;
}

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
  ReadByte(buffer, reserved, 28);
  ReadNumber(buffer, standard_flags_);
  ReadNumber(buffer, custom_flags_);
  return kIdBlockSize;
}

uint64_t IdBlock::Write(std::streambuf& buffer) {
  if (file_position_ == 0) {
    return kIdBlockSize;
  }
  SetFirstFilePosition(buffer);
  file_position_ = 0;
  uint64_t bytes = 0;
  bytes += WriteStr(buffer, file_id_, 8);
  bytes += WriteStr(buffer, format_id_, 8);
  bytes += WriteStr(buffer, program_id_, 8);
  bytes += WriteNumber(buffer, byte_order_);
  bytes += WriteNumber(buffer, floating_point_format_);
  bytes += WriteNumber(buffer, version_);
  bytes += WriteNumber(buffer, code_page_);
  bytes += WriteBytes(buffer, 28);
  if (bytes != 60) {
    throw std::runtime_error("ID block not 64 bytes");
  }
  WriteNumber(buffer, standard_flags_);
  WriteNumber(buffer, custom_flags_);
  return kIdBlockSize;
}

void IdBlock::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                           uint16_t custom_flags) {
  if (finalized) {
    file_id_ = "MDF     ";
    standard_flags_ = 0;
    custom_flags_ = 0;
  } else {
    file_id_ = "UnFinMF ";
    standard_flags_ = standard_flags;
    custom_flags_ = custom_flags;
  }
  if (file_position_ == 0) {
    SetFirstFilePosition(buffer);
    WriteStr(buffer, file_id_, 8);
    SetFilePosition(buffer, 60);
    WriteNumber(buffer, standard_flags_);
    WriteNumber(buffer, custom_flags_);
  }
}

bool IdBlock::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  standard_flags = standard_flags_;
  custom_flags = custom_flags_;
  return file_id_.empty() || file_id_[0] != 'U';
}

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
