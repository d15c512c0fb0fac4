#include "at4block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ios>
#include <new>
#include <stdexcept>
#include <system_error>

#include "hd4block.h"
#include "limitedwritebuf.h"
#include "mdf/cryptoutil.h"
#include "mdf/mdflogstream.h"
#include "mdf/zlibutil.h"
#include "standingchange.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyChunk = 64 * 1024;

/// Creates a new empty file beside dest under a name of its own, with the
/// permissions a new file of the process gets, and returns its name.
fs::path CreateFileBeside(const fs::path& dest) {
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t tag =
        static_cast<uint64_t>(::getpid()) * 1'000'003U + ++counter +
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Appended piece by piece: g++ 12 takes a text put in front of a string (operator+) for an
    // overlapping copy.
    fs::path temporary = dest;
    temporary += ".";
    temporary += std::to_string(tag % 1'000'000'007U);
    temporary += ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temporary;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  throw std::ios_base::failure("Failed to open the destination file");
}

/// Writes a file through `write` under a temporary name beside dest, lets
/// `check` judge the result, and only then gives it the name dest. On any
/// failure the temporary file is removed and dest stays as it was.
template <typename Write, typename Check>
void WriteFileInPlace(const fs::path& dest, const Write& write, const Check& check) {
  const fs::path temporary = CreateFileBeside(dest);
  try {
    std::filebuf out;
    if (out.open(temporary, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary) ==
        nullptr) {
      throw std::ios_base::failure("Failed to open the destination file");
    }
    write(out);
    if (out.close() == nullptr) {
      throw std::runtime_error("Invalid number of bytes written");
    }
    check(temporary);
    fs::rename(temporary, dest);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

void PutAll(std::streambuf& dest, const char* data, std::streamsize count) {
  if (dest.sputn(data, count) != count) {
    throw std::runtime_error("Invalid number of bytes written");
  }
}

/// Copies a referenced file to dest. Only a plain file is read: a device or
/// pipe named by the file could deliver bytes without end.
void CopyReferencedFile(const fs::path& source_name, std::streambuf& dest) {
  std::ifstream source;
  if (fs::is_regular_file(source_name)) {
    source.open(source_name, std::ios_base::in | std::ios_base::binary);
  }
  if (!source.is_open()) {
    throw std::runtime_error("Failed to open the source file.");
  }
  std::vector<char> chunk(kCopyChunk);
  while (source) {
    source.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (source.gcount() > 0) {
      PutAll(dest, chunk.data(), source.gcount());
    }
  }
  if (source.bad()) {
    throw std::ios_base::failure("Failed to copy correct number of bytes");
  }
}

/// The system's words for an error number.
std::string SystemText(int error) {
  char text[256];
  const char* said = mdf::ErrorText(error, text, sizeof(text));
  return said != nullptr && *said != '\0' ? said : "Error " + std::to_string(error);
}

/// Reads the whole file into bytes, up to its end as it is when read; "" or
/// why it could not, in the system's words.
std::string ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::FILE* file = nullptr;
  if (const int error = mdf::FileOpen(file, name.c_str(), "rb"); error != 0) {
    return SystemText(error);
  }
  int error = 0;
  try {
    errno = 0;
    for (size_t count = kCopyChunk; count == kCopyChunk;) {
      const size_t size = bytes.size();
      bytes.resize(size + kCopyChunk);
      count = std::fread(bytes.data() + size, 1, kCopyChunk, file);
      bytes.resize(size + count);
    }
    // A read error is no end of file: part of the file would pass for the whole of it.
    if (std::ferror(file) != 0) {
      error = errno != 0 ? errno : EIO;
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  std::fclose(file);
  if (error != 0) {
    bytes.clear();
    return SystemText(error);
  }
  return {};
}

}  // namespace

namespace mdf::detail {

At4Block::At4Block() {
  block_id_ = "##AT";
}

std::optional<std::string> At4Block::Md5() const {
  if ((flags_ & AttachmentFlag::Md5Valid) == 0) {
    return std::nullopt;
  }
  return ByteArrayToHexString(md5_);
}

void At4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next AT", ToHexString(Link(0)), "Link to next attach",
                    BlockItemType::LinkItem);
  dest.emplace_back("File Name TX", ToHexString(Link(1)), filename_.Text(),
                    BlockItemType::LinkItem);
  dest.emplace_back("Mime Type TX", ToHexString(Link(2)), file_type_.Text(),
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(3)), Comment(), BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);

  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  if (link_list_.size() >= 2 && Link(1) != 0) {
    std::string name;
    try {
      name = std::filesystem::path(filename_.Text()).filename().string();
    } catch (const std::exception&) {
      name = "<invalid>";
    }
    dest.emplace_back("File Name", name,
                      name != filename_.Text() ? filename_.Text() : std::string());
  }
  if (link_list_.size() >= 3 && Link(2) != 0) {
    dest.emplace_back("File Type", file_type_.Text());
  }
  std::string flags;
  const auto add_flag = [&flags](const char* text) {
    if (!flags.empty()) {
      flags += ",";
    }
    flags += text;
  };
  if ((flags_ & AttachmentFlag::Embedded) != 0) {
    add_flag("Embedded");
  }
  if ((flags_ & AttachmentFlag::Compressed) != 0) {
    add_flag("Compressed");
  }
  if ((flags_ & AttachmentFlag::Md5Valid) != 0) {
    add_flag("MD5");
  }
  dest.emplace_back("Flags", flags);
  dest.emplace_back("Creator Index", std::to_string(creator_index_));
  if ((flags_ & AttachmentFlag::Md5Valid) != 0) {
    dest.emplace_back("MD5 Checksum", ByteArrayToHexString(md5_));
  }
  dest.emplace_back("Original Size [byte]", std::to_string(original_size_));
  dest.emplace_back("Embedded Size [byte]", std::to_string(embedded_size_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t At4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, creator_index_);
  bytes += StepFilePosition(buffer, 4);
  bytes += ReadByte(buffer, md5_, 16);
  bytes += ReadNumber(buffer, original_size_);
  bytes += ReadNumber(buffer, embedded_size_);
  data_position_ = GetFilePosition(buffer);
  filename_ = ReadTx4(buffer, 1);
  file_type_ = ReadTx4(buffer, 2);
  ReadMdComment(buffer, 3);
  stored_digest_ = FieldsDigest();
  return bytes;
}

uint64_t At4Block::FieldsDigest() const {
  return FieldDigest().Add(flags_).Add(creator_index_).Value();
}

void At4Block::CheckChanges() const {
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, filename_.Text(), "its flags or creator changed");
  }
  // A file being made goes on without the attachment; one read from disk
  // takes it whole or not at all.
  const auto* header = dynamic_cast<const Hd4Block*>(Parent());
  if (file_position_ > 0 || left_out_ || header == nullptr || !header->IsReadFromFile()) {
    return;
  }
  if (const std::string error = AttachedFileError(); !error.empty()) {
    RefuseStandingChange(*header, "",
                         "an attachment whose file cannot be read was added. Error: " + error +
                             ", File: " + filename_.Text());
  }
}

std::string At4Block::AttachedFileError() const {
  const std::string& name = filename_.Text();
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    return SystemText(errno);
  }
  // A plain file only: a folder has no bytes, a device or pipe may give them
  // without end.
  if (S_ISDIR(info.st_mode)) {
    return SystemText(EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    return "Not a regular file";
  }
  if (!IsEmbedded()) {
    return {};  // only its name, size and digest are stored
  }
  std::FILE* file = nullptr;
  if (const int error = FileOpen(file, name.c_str(), "rb"); error != 0) {
    return SystemText(error);
  }
  std::fclose(file);
  return {};
}

uint64_t At4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    // The payload stays as it is; its file name, type and comment may change.
    WriteTx4(buffer, 1, filename_);
    WriteTx4(buffer, 2, file_type_);
    WriteMdComment(buffer, 3);
    return block_length_;
  }
  if (left_out_) {
    return 0;  // said when it was left out
  }
  try {
    const std::string& name = filename_.Text();
    std::vector<uint8_t> payload;
    std::string error = AttachedFileError();
    if (error.empty() && IsEmbedded()) {
      error = ReadWholeFile(name, payload);
    }
    const uint64_t read_size = payload.size();
    if (error.empty() && IsEmbedded() && IsCompressed()) {
      std::vector<uint8_t> deflated;
      if (Deflate(payload, deflated)) {
        payload.swap(deflated);
      } else {
        error = "Compress failure";
      }
    }
    if (!error.empty()) {
      // For good: the line is said once, and the chain and the links to it
      // stay as they are written now.
      left_out_ = true;
      MDF_ERROR() << "Attachment left out of the file. Error: " << error << ", File: " << name;
      return 0;
    }
    original_size_ = IsEmbedded() ? read_size : std::filesystem::file_size(name);
    if (CreateMd5FileChecksum(name, md5_)) {
      flags_ |= AttachmentFlag::Md5Valid;
    }
    embedded_size_ = payload.size();
    block_id_ = "##AT";
    block_length_ = kFixedLength + embedded_size_;
    link_list_.resize(4, 0);

    WriteTx4(buffer, 1, filename_);
    WriteTx4(buffer, 2, file_type_);
    WriteMdComment(buffer, 3);

    uint64_t bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, flags_);
    bytes += WriteNumber(buffer, creator_index_);
    bytes += WriteBytes(buffer, 4);
    if (md5_.size() == 16) {
      bytes += WriteByte(buffer, md5_);
    } else {
      bytes += WriteBytes(buffer, 16);
    }
    bytes += WriteNumber(buffer, original_size_);
    bytes += WriteNumber(buffer, embedded_size_);
    data_position_ = GetFilePosition(buffer);
    bytes += WriteByte(buffer, payload);
    UpdateBlockSize(buffer, bytes);
    stored_digest_ = FieldsDigest();
    return bytes;
  } catch (const std::exception& err) {
    MDF_ERROR() << "Attachment File error. Error: " << err.what() << ", File: " << filename_.Text();
  }
  return 0;
}

void At4Block::SeekToPayload(std::streambuf& mdf_file) const {
  if (data_position_ < 1) {
    throw std::invalid_argument("File is not opened or data position not read");
  }
  SetFilePosition(mdf_file, data_position_);
}

void At4Block::CopyPayload(std::streambuf& mdf_file, std::streambuf& dest) const {
  if (IsCompressed()) {
    // The original size is the most the payload may give: a small stream can
    // inflate to gigabytes.
    LimitedWriteBuf limited(dest, original_size_);
    if (!InflateStream(mdf_file, limited, embedded_size_) || limited.Exceeded()) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
    return;
  }
  // The size comes from the file: copy in chunks, never allocate by it.
  std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(embedded_size_, kCopyChunk)));
  for (uint64_t left = embedded_size_; left > 0;) {
    const auto count = static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
    if (mdf_file.sgetn(chunk.data(), count) != count) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
    PutAll(dest, chunk.data(), count);
    left -= static_cast<uint64_t>(count);
  }
}

fs::path At4Block::ReferencedFile(const ReferencedFilePolicy& policy) const {
  const fs::path name(filename_.Text());
  if (policy.allow_outside) {
    if (name.is_absolute() || policy.mdf_file.empty()) {
      return name;
    }
    return fs::path(policy.mdf_file).parent_path() / name;
  }
  if (name.is_absolute()) {
    throw std::runtime_error("Attachment file name is absolute: " + filename_.Text());
  }
  if (policy.mdf_file.empty()) {
    throw std::runtime_error(
        "Attachment file not read: the folder of the MDF file is not known. File: " +
        filename_.Text());
  }
  // Compared after links and ".." are resolved, so that neither leads out.
  fs::path folder = fs::path(policy.mdf_file).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  const fs::path base = fs::weakly_canonical(folder);
  const fs::path file = fs::weakly_canonical(base / name);
  const fs::path inside = file.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") {
    throw std::runtime_error("Attachment file lies outside the folder of the MDF file. File: " +
                             filename_.Text());
  }
  return file;
}

void At4Block::CheckDigest(const fs::path& file) const {
  if ((flags_ & AttachmentFlag::Md5Valid) == 0) {
    return;
  }
  std::vector<uint8_t> digest(16, 0xFF);
  CreateMd5FileChecksum(file.string(), digest);
  if (digest != md5_) {
    throw std::runtime_error("Mismatching MD5 checksums");
  }
}

void At4Block::ReadData(std::streambuf& mdf_file, const std::string& dest_file,
                        const ReferencedFilePolicy& policy) const {
  SeekToPayload(mdf_file);
  const fs::path dest(dest_file);
  const auto check = [this](const fs::path& file) { CheckDigest(file); };
  if (IsEmbedded()) {
    WriteFileInPlace(
        dest, [&](std::streambuf& out) { CopyPayload(mdf_file, out); }, check);
    return;
  }
  const fs::path source = ReferencedFile(policy);
  std::error_code same_error;
  if (fs::equivalent(source, dest, same_error)) {
    check(dest);  // the file itself: nothing to copy
    return;
  }
  WriteFileInPlace(
      dest, [&](std::streambuf& out) { CopyReferencedFile(source, out); }, check);
}

void At4Block::ReadData(std::streambuf& mdf_file, std::streambuf& dest,
                        const ReferencedFilePolicy& policy) const {
  SeekToPayload(mdf_file);
  if (IsEmbedded()) {
    CopyPayload(mdf_file, dest);
    return;
  }
  CopyReferencedFile(ReferencedFile(policy), dest);
}

std::vector<int64_t> AttachmentLinks(const std::vector<const IAttachment*>& attachments,
                                     const MdfBlock& owner, const std::string& owner_name) {
  std::vector<int64_t> links;
  links.reserve(attachments.size());
  for (const IAttachment* attachment : attachments) {
    if (attachment == nullptr) {
      continue;
    }
    if (attachment->Index() > 0) {
      links.push_back(attachment->Index());
      continue;
    }
    MDF_ERROR() << "The " << owner.BlockType() << " block '" << owner_name
                << "' drops its link to an attachment left out of the file. File: "
                << attachment->FileName();
  }
  return links;
}

}  // namespace mdf::detail
