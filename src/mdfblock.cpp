#include "mdfblock.h"

#include <cerrno>
#include <exception>
#include <fstream>
#include <limits>

#include "filereadstate.h"
#include "lockedfilebuffer.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"

namespace {

// Sizes above this are checked against the bytes left in the stream before they
// allocate; smaller ones cost no seek.
constexpr uint64_t kUncheckedSize = 64 * 1024;

constexpr auto kInOut = std::ios_base::in | std::ios_base::out;

/// The id of a block header whose first got bytes were read: a CHAR field of
/// size bytes, the bytes before the first 0x00, trimmed.
std::string IdOf(const char* header, std::streamsize got, size_t size) {
  const size_t available = got > 0 ? std::min(static_cast<size_t>(got), size) : 0;
  std::string id(header, std::find(header, header + available, '\0'));
  mdf::Trim(id);
  return id;
}

/// A read that the end of the file cut short, told by the block it cut: a
/// stream failure like any short read, in words of its own (without the
/// stream category's text that std::ios_base::failure appends).
class CutOffError : public std::ios_base::failure {
 public:
  explicit CutOffError(const std::string& text)
      : std::ios_base::failure(text, std::make_error_code(std::io_errc::stream)), text_(text) {}
  [[nodiscard]] const char* what() const noexcept override { return text_.what(); }

 private:
  std::runtime_error text_;  ///< copies without throwing
};

/// The size of the file, for a block read outside a file's tree; the position
/// is kept.
uint64_t MeasuredFileSize(std::streambuf& buffer) {
  const int64_t position = mdf::detail::GetFilePosition(buffer);
  const int64_t end = mdf::detail::GetLastFilePosition(buffer);
  mdf::detail::SetFilePosition(buffer, position);
  return static_cast<uint64_t>(end);
}

std::streamoff ToOffset(int64_t value) {
  return static_cast<std::streamoff>(value);
}

}  // namespace

namespace mdf::detail {

namespace {

/// The end of the file; -1 where the stream cannot tell it.
int64_t FileEnd(std::streambuf& buffer) {
  try {
    return GetLastFilePosition(buffer);
  } catch (const std::exception&) {
    return -1;
  }
}

/// What a link leads to where the end of the file at end cuts the id of a
/// block, or at the end itself: no block, told with the kinds the link allows.
LinkTargetError CutLinkTarget(int64_t position, const BlockKinds& allowed, int64_t end) {
  return {position, "The block at " + ToHexString(position) + ", linked as " + allowed.Text() +
                        (position < end ? ", is cut off by the end of the file at "
                                        : ", is past the end of the file at ") +
                        ToHexString(end)};
}

}  // namespace

void ThrowReadError(const char* message) {
  throw std::ios_base::failure(message, std::make_error_code(std::io_errc::stream));
}

void ThrowWriteError(const char* message) {
  throw std::runtime_error(message);
}

int64_t GetFilePosition(std::streambuf& buffer) {
  const auto position = buffer.pubseekoff(0, std::ios_base::cur, kInOut);
  if (position < 0) {
    ThrowReadError("Failed to get a stream position");
  }
  return static_cast<int64_t>(position);
}

int64_t GetLastFilePosition(std::streambuf& buffer) {
  const auto position = buffer.pubseekoff(0, std::ios_base::end, kInOut);
  if (position < 0) {
    ThrowReadError("Failed to get last stream position");
  }
  return static_cast<int64_t>(position);
}

int64_t SetFilePosition(std::streambuf& buffer, int64_t position) {
  if (position < 0) {
    ThrowReadError("Failed to set a stream position");
  }
  // A stream that cannot get there may stay where it was and say so: reading
  // on would read the bytes of another place.
  const auto result = buffer.pubseekpos(ToOffset(position), kInOut);
  if (result < 0 || static_cast<int64_t>(result) != position) {
    ThrowReadError("Failed to set a stream position");
  }
  return static_cast<int64_t>(result);
}

int64_t SetFirstFilePosition(std::streambuf& buffer) {
  const auto position = buffer.pubseekoff(0, std::ios_base::beg, kInOut);
  if (position < 0) {
    ThrowReadError("Failed to set first stream position");
  }
  return static_cast<int64_t>(position);
}

uint64_t StepFilePosition(std::streambuf& buffer, uint64_t steps) {
  if (steps > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    ThrowReadError("Failed to set a stream position");
  }
  const auto position =
      buffer.pubseekoff(ToOffset(static_cast<int64_t>(steps)), std::ios_base::cur, kInOut);
  if (position < 0) {
    ThrowReadError("Failed to set a stream position");
  }
  return steps;
}

uint64_t BytesLeft(std::streambuf& buffer) {
  const int64_t current = GetFilePosition(buffer);
  const int64_t last = GetLastFilePosition(buffer);
  SetFilePosition(buffer, current);
  return last > current ? static_cast<uint64_t>(last - current) : 0;
}

uint64_t WriteByte(std::streambuf& buffer, const std::vector<uint8_t>& data) {
  if (data.empty()) {
    return 0;
  }
  const auto count = static_cast<std::streamsize>(data.size());
  if (buffer.sputn(reinterpret_cast<const char*>(data.data()), count) != count) {
    ThrowReadError("End of stream reached (EOF).");
  }
  return data.size();
}

uint64_t WriteBytes(std::streambuf& buffer, uint64_t nof_bytes) {
  constexpr uint64_t kChunk = 4096;
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min(nof_bytes, kChunk)), 0);
  uint64_t written = 0;
  while (written < nof_bytes) {
    const uint64_t now = std::min(kChunk, nof_bytes - written);
    if (now == zeros.size()) {
      WriteByte(buffer, zeros);
    } else {
      WriteByte(buffer, std::vector<uint8_t>(static_cast<size_t>(now), 0));
    }
    written += now;
  }
  return nof_bytes;
}

uint64_t ReadByte(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t size) {
  if (size == 0) {
    dest.clear();
    return 0;
  }
  if (size > kUncheckedSize && size > BytesLeft(buffer)) {
    ThrowReadError("End of stream reached (EOF).");
  }
  dest.resize(static_cast<size_t>(size));
  const auto count = static_cast<std::streamsize>(size);
  if (buffer.sgetn(reinterpret_cast<char*>(dest.data()), count) != count) {
    ThrowReadError("End of stream reached (EOF).");
  }
  return size;
}

uint64_t WriteStr(std::streambuf& buffer, const std::string& text, uint64_t size) {
  for (uint64_t index = 0; index < size; ++index) {
    const char c = index < text.size() ? text[static_cast<size_t>(index)] : '\0';
    if (std::streambuf::traits_type::eq_int_type(buffer.sputc(c),
                                                 std::streambuf::traits_type::eof())) {
      ThrowWriteError("Invalid number of bytes written");
    }
  }
  return size;
}

uint64_t ReadStr(std::streambuf& buffer, std::string& dest, uint64_t size) {
  dest.clear();
  uint64_t count = 0;
  bool terminated = false;
  while (count < size) {
    const auto c = buffer.sbumpc();
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
      ThrowReadError("End of stream reached (EOF).");
    }
    ++count;
    if (c == 0) {
      terminated = true;
      break;
    }
    dest.push_back(std::streambuf::traits_type::to_char_type(c));
  }
  if (terminated && count < size) {
    StepFilePosition(buffer, size - count);
  }
  Trim(dest);
  return size;
}

std::string ReadBlockType(std::streambuf& buffer) {
  std::string type;
  ReadStr(buffer, type, 2);
  if (type == "##") {
    ReadStr(buffer, type, 2);
  }
  return type;
}

BlockKind ReadLinkedKind(std::streambuf& buffer, int64_t position, const BlockKinds& allowed) {
  std::array<char, 4> id{};
  // A place the stream cannot reach, or bytes short of an id at the end of the
  // file, are no block either.
  const auto reached = buffer.pubseekpos(ToOffset(position), kInOut);
  const bool there = reached >= 0 && static_cast<int64_t>(reached) == position;
  const auto count = there ? buffer.sgetn(id.data(), static_cast<std::streamsize>(id.size())) : 0;
  if (there && count < static_cast<std::streamsize>(id.size())) {
    // A place in the file, as its linking block checked, whose id the end of
    // the file cuts.
    const int64_t end = FileEnd(buffer);
    if (end > position && end - position < static_cast<int64_t>(id.size())) {
      throw CutLinkTarget(position, allowed, end);
    }
  }
  const BlockKind kind = count == static_cast<std::streamsize>(id.size())
                             ? KindOfId(std::string_view(id.data(), id.size()), true)
                             : kNoBlock;
  CheckBlockKind(position, kind, allowed);
  return kind;
}

std::string ByteArrayToHexString(const std::vector<uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(data.size() * 2);
  for (const uint8_t byte : data) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

bool OpenMdfFile(LockedFileBuffer& buffer, const std::string& filename,
                 LockedFileBuffer::OpenFor how) {
  // The wait for another writer's lock is the buffer's, so that every writer
  // waits the same time and says the same.
  if (!buffer.Open(filename, how)) {
    MDF_ERROR() << "Failed to open the file. Error: " << (buffer.Failure())
                << ", File: " << filename;
    return false;
  }
  if (buffer.IsWritable() && !buffer.IsLocked()) {
    MDF_WARNING() << "The file is written without a lock against other writers. Error: "
                  << buffer.LockFailure() << ", File: " << filename;
  }
  return true;
}

bool OpenMdfFile(std::streambuf& buffer, const std::string& filename,
                 std::ios_base::openmode mode) {
  if (filename.empty()) {
    return true;
  }
  if (auto* locked = dynamic_cast<LockedFileBuffer*>(&buffer); locked != nullptr) {
    if ((mode & std::ios_base::out) == 0) {
      return OpenMdfFile(*locked, filename, LockedFileBuffer::OpenFor::Reading);
    }
    if ((mode & std::ios_base::trunc) == 0) {
      return OpenMdfFile(*locked, filename, LockedFileBuffer::OpenFor::Update);
    }
    // Cut only once the lock is held: never the file another writer writes.
    if (!OpenMdfFile(*locked, filename, LockedFileBuffer::OpenFor::Creating)) {
      return false;
    }
    if (!locked->Truncate(0)) {
      MDF_ERROR() << "Failed to open the file. Error: " << (locked->Failure())
                  << ", File: " << filename;
      locked->Close();
      return false;
    }
    return true;
  }
  // Other stream buffers (memory, the converter's streams) are open already.
  auto* file = dynamic_cast<std::filebuf*>(&buffer);
  if (file == nullptr) {
    return true;
  }
  // A reader takes no lock and waits for none: a failure is the system's.
  try {
    if (file->is_open()) {
      file->close();
    }
    errno = 0;
    if (file->open(filename, mode) != nullptr) {
      return true;
    }
    // An open mode the stream refuses fails before the system is asked.
    const int error = errno != 0 ? errno : EINVAL;
    char text[256] = {};
    const char* reason = ErrorText(error, text, sizeof(text));
    MDF_ERROR() << "Failed to open the file. Error: "
                << (reason != nullptr ? reason : "Unknown error") << ", File: " << filename;
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to open the file. Error: " << (err.what()) << ", File: " << filename;
  }
  return false;
}

MdfBlock::~MdfBlock() = default;

int64_t MdfBlock::Index() const {
  return file_position_;
}

std::string MdfBlock::BlockType() const {
  return block_id_.size() == 4 ? block_id_.substr(2, 2) : block_id_;
}

void MdfBlock::GetBlockProperty(BlockPropertyList& dest) const {
  dest.emplace_back("Header", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Address", ToHexString(file_position_), "", BlockItemType::LinkItem);
  dest.emplace_back("Type", BlockType());
  dest.emplace_back("Length", std::to_string(block_length_));
  dest.emplace_back("Links", std::to_string(link_count_));
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
}

const MdfBlock* MdfBlock::Find(int64_t index) const {
  if (file_position_ == index) {
    return this;
  }
  if (md_comment_ && md_comment_->Index() == index) {
    return md_comment_.get();
  }
  return nullptr;
}

void MdfBlock::Init(const MdfBlock& parent) {
  byte_order_ = parent.byte_order_;
  version_ = parent.version_;
  parent_ = &parent;
}

uint64_t MdfBlock::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    // Reached for a block in the file only when its class has no write of its
    // own: appending it again would leave a stub that every link repointed to
    // it reads wrong, while the block itself stands where it was.
    throw std::runtime_error("The " + block_id_ + " block at " + ToHexString(file_position_) +
                             " stands in the file and its kind cannot be written again");
  }
  SetLastFilePosition(buffer);
  file_position_ = GetFilePosition(buffer);
  link_count_ = link_list_.size();
  uint64_t bytes = 0;
  if (IsMdf4()) {
    bytes += WriteStr(buffer, block_id_, 4);
    bytes += WriteBytes(buffer, 4);
    bytes += WriteNumber(buffer, block_length_);
    bytes += WriteNumber(buffer, link_count_);
    for (const int64_t link : link_list_) {
      bytes += WriteNumber(buffer, link);
    }
  } else {
    bytes += WriteStr(buffer, block_id_, 2);
    bytes += WriteNumber(buffer, block_size_);
    for (const int64_t link : link_list_) {
      bytes += WriteNumber(buffer, static_cast<uint32_t>(link));
    }
  }
  return bytes;
}

int64_t MdfBlock::Link(uint64_t index) const {
  return index < link_list_.size() ? link_list_[static_cast<size_t>(index)] : 0;
}

uint64_t MdfBlock::ReadBool(std::streambuf& buffer, bool& value) const {
  uint16_t number = 0;
  ReadNumber(buffer, number);
  value = number != 0;
  return 2;
}

uint64_t MdfBlock::WriteBool(std::streambuf& buffer, bool value) const {
  const uint16_t number = value ? 1 : 0;
  WriteNumber(buffer, number);
  return 2;
}

uint64_t MdfBlock::ReadHeader3(std::streambuf& buffer) {
  return ReadCheckedHeader3(buffer, nullptr);
}

uint64_t MdfBlock::ReadHeader3(std::streambuf& buffer, const BlockKinds& kinds) {
  return ReadCheckedHeader3(buffer, &kinds);
}

uint64_t MdfBlock::ReadCheckedHeader3(std::streambuf& buffer, const BlockKinds* kinds) {
  constexpr size_t kHeaderSize = 4;
  file_position_ = GetFilePosition(buffer);
  block_length_ = 0;
  std::array<char, kHeaderSize> header{};
  const std::streamsize got = buffer.sgetn(header.data(), kHeaderSize);
  block_id_ = IdOf(header.data(), got, 2);
  if (got < 2) {
    if (kinds != nullptr) {
      ThrowIdCutOff(buffer, *kinds);
    }
    ThrowShortRead(buffer, kHeaderSize, "End of stream reached (EOF).");
  }
  if (block_id_ == "##") {
    constexpr const char* kMdf4Header = "MDF 4 header detected. This is not an MDF 3 file.";
    if (kinds != nullptr) {
      // Where a link led here, its holder names itself and the link.
      throw LinkTargetError(file_position_, kMdf4Header, true);
    }
    throw std::runtime_error(kMdf4Header);
  }
  if (kinds != nullptr) {
    CheckBlockKind(file_position_, KindOfId(block_id_, false), *kinds);
  }
  if (got < static_cast<std::streamsize>(kHeaderSize)) {
    ThrowShortRead(buffer, kHeaderSize, "Invalid number of bytes read");
  }
  DecodeNumber(header.data() + 2, block_size_);
  block_length_ = block_size_;
  return kHeaderSize;
}

uint64_t MdfBlock::ReadLink3List(std::streambuf& buffer, uint64_t nof_links) {
  link_list_.clear();
  link_count_ = 0;
  for (uint64_t index = 0; index < nof_links; ++index) {
    std::array<char, 4> bytes{};
    if (buffer.sgetn(bytes.data(), 4) != 4) {
      ThrowShortRead(buffer, 4 + 4 * nof_links, "Invalid number of bytes read");
    }
    uint32_t link = 0;
    DecodeNumber(bytes.data(), link);
    link_list_.push_back(static_cast<int64_t>(link));
  }
  link_count_ = link_list_.size();
  CheckLinks(buffer, 0);
  return 4 * nof_links;
}

uint64_t MdfBlock::ReadHeader4(std::streambuf& buffer) {
  return ReadCheckedHeader4(buffer, nullptr);
}

uint64_t MdfBlock::ReadHeader4(std::streambuf& buffer, const BlockKinds& kinds) {
  return ReadCheckedHeader4(buffer, &kinds);
}

uint64_t MdfBlock::ReadCheckedHeader4(std::streambuf& buffer, const BlockKinds* kinds) {
  constexpr size_t kHeaderSize = 24;
  file_position_ = GetFilePosition(buffer);
  block_length_ = 0;
  link_list_.clear();
  link_count_ = 0;
  // Id, reserved bytes, length and link count in one read; a block that
  // the end of the file cuts is told by its place.
  std::array<char, kHeaderSize> header{};
  const std::streamsize got = buffer.sgetn(header.data(), kHeaderSize);
  block_id_ = IdOf(header.data(), got, 4);
  if (got < 4) {
    if (kinds != nullptr) {
      ThrowIdCutOff(buffer, *kinds);
    }
    ThrowShortRead(buffer, kHeaderSize, "End of stream reached (EOF).");
  }
  if (kinds != nullptr) {
    CheckBlockKind(file_position_, KindOfId(block_id_, true), *kinds);
  }
  if (got < static_cast<std::streamsize>(kHeaderSize)) {
    ThrowShortRead(buffer, kHeaderSize, "Invalid number of bytes read");
  }
  DecodeNumber(header.data() + 8, block_length_);
  DecodeNumber(header.data() + 16, link_count_);
  block_size_ = static_cast<uint16_t>(block_length_);
  // The links lie inside the block: a count the block length cannot hold, or
  // that runs past the end of the file, is damage, not a reason to allocate.
  if (block_length_ < kHeaderSize || link_count_ > (block_length_ - kHeaderSize) / 8) {
    ThrowLinkCount(kHeaderSize);
  }
  if (link_count_ * 8 > kUncheckedSize && link_count_ * 8 > BytesLeft(buffer)) {
    ThrowShortRead(buffer, kHeaderSize + 8 * link_count_, "End of stream reached (EOF).");
  }
  link_list_.reserve(static_cast<size_t>(link_count_));
  for (uint64_t index = 0; index < link_count_; ++index) {
    // Links are file positions, unsigned: one with its top bit set is far
    // past the end of any file, not a negative "no link".
    uint64_t link = 0;
    ReadNumber(buffer, link);
    link_list_.push_back(static_cast<int64_t>(link));
  }
  CheckLinks(buffer, 0);
  return kHeaderSize + 8 * link_count_;
}

void MdfBlock::ThrowLinkCount(uint64_t header_size) const {
  std::string reason =
      "Invalid number of links in block header: " + BlockAt(Kind(), file_position_) +
      " of length " + std::to_string(block_length_) + " counts " + CountOf(link_count_, "link");
  if (block_length_ < header_size) {
    reason += ", and its header alone takes " + std::to_string(header_size) + " bytes";
  } else {
    reason +=
        ", more than the " + std::to_string((block_length_ - header_size) / 8) + " it has room for";
  }
  throw std::runtime_error(reason);
}

void MdfBlock::CheckLink(std::streambuf& buffer, uint64_t link, const std::string& what) const {
  if (link == 0 || LinkInFile(buffer, link)) {
    return;
  }
  FileReadState* state = ReadStateOf(*this);
  const uint64_t end = state != nullptr ? state->FileSize(buffer) : MeasuredFileSize(buffer);
  throw std::runtime_error(NameAt() + " links " + ToHexString(link) + " (" + what +
                           "), past the end of the file at " + ToHexString(end));
}

void MdfBlock::CheckLinks(std::streambuf& buffer, size_t first) const {
  // One look at the file's size for the farthest link: a compare per link.
  uint64_t farthest = 0;
  for (size_t index = first; index < link_list_.size(); ++index) {
    farthest = std::max(farthest, static_cast<uint64_t>(link_list_[index]));
  }
  if (farthest == 0 || LinkInFile(buffer, farthest)) {
    return;
  }
  for (size_t index = first; index < link_list_.size(); ++index) {
    CheckLink(buffer, static_cast<uint64_t>(link_list_[index]), "link " + std::to_string(index));
  }
}

bool MdfBlock::LinkInFile(std::streambuf& buffer, uint64_t link) const {
  // An MDF 3 data link may point at the end of the file, where a section of
  // no records starts; an MDF 4 block has at least its header there.
  const uint64_t position = IsMdf4() ? link : link - 1;
  if (FileReadState* state = ReadStateOf(*this); state != nullptr) {
    return state->HoldsPosition(position, buffer);
  }
  return position < MeasuredFileSize(buffer);
}

std::string MdfBlock::NameAt() const {
  std::string name = BlockAt(Kind(), file_position_);
  name[0] = 'T';
  return name;
}

void ThrowFromLink(const MdfBlock& holder, uint64_t link_index, const LinkTargetError& error) {
  if (link_index >= holder.Links().size()) {
    throw error;
  }
  ThrowFromLink(holder, "link " + std::to_string(link_index), holder.Link(link_index), error);
}

void ThrowFromLink(const MdfBlock& holder, const std::string& link_name, int64_t link,
                   const LinkTargetError& error) {
  if (error.Target() != link) {
    throw error;
  }
  std::string text = holder.NameAt() + " (" + link_name + "): " + error.what();
  if (error.IsOtherVersion()) {
    throw OtherVersionLinkError(text, holder.FilePosition());
  }
  throw std::runtime_error(text);
}

void ThrowLoopBack(const std::string& what, const MdfBlock& from, uint64_t link, BlockKind to_kind,
                   int64_t to) {
  throw std::runtime_error(what + " loops back to an earlier block: link " + std::to_string(link) +
                           " of " + BlockAt(from.Kind(), from.FilePosition()) + " leads back to " +
                           BlockAt(to_kind, to));
}

void MdfBlock::ThrowShortRead(std::streambuf& buffer, uint64_t needed, const char* message) const {
  if (file_position_ <= 0) {
    ThrowReadError(message);
  }
  // The fields of this block could not be read: the reason says whose.
  const std::string named = NameAt() + ": " + message;
  uint64_t end = 0;
  try {
    end = static_cast<uint64_t>(GetLastFilePosition(buffer));
  } catch (const std::exception&) {
    ThrowReadError(named.c_str());  // a stream that cannot tell its end
  }
  const auto position = static_cast<uint64_t>(file_position_);
  const uint64_t length = std::max(needed, block_length_);
  if (position > end || length > end - position) {
    throw CutOffError(NameAt() + " is cut off by the end of the file at " + ToHexString(end));
  }
  ThrowReadError(named.c_str());
}

void MdfBlock::ThrowIdCutOff(std::streambuf& buffer, const BlockKinds& kinds) const {
  const int64_t end = FileEnd(buffer);
  if (file_position_ <= 0 || end < 0) {
    ThrowShortRead(buffer, 0, "End of stream reached (EOF).");  // no place to tell
  }
  throw CutLinkTarget(file_position_, kinds, end);
}

int64_t MdfBlock::SetLastFilePosition(std::streambuf& buffer) const {
  if (buffer.pubseekoff(0, std::ios_base::end, kInOut) < 0) {
    ThrowReadError("Failed to set last file position");
  }
  int64_t position = GetFilePosition(buffer);
  if (IsMdf4()) {
    while (position % 8 != 0) {
      if (std::streambuf::traits_type::eq_int_type(buffer.sputc('\0'),
                                                   std::streambuf::traits_type::eof())) {
        ThrowWriteError("Invalid number of bytes written");
      }
      position = GetFilePosition(buffer);
    }
  }
  return position;
}

void MdfBlock::SeekToData(std::streambuf& buffer) const {
  const auto links = static_cast<int64_t>(link_count_);
  SetFilePosition(buffer,
                  IsMdf4() ? file_position_ + 24 + 8 * links : file_position_ + 4 + 4 * links);
}

void MdfBlock::UpdateLink(std::streambuf& buffer, uint64_t link_index, int64_t address) {
  if (link_index >= link_list_.size()) {
    throw std::runtime_error("index is out of bounds");
  }
  auto& link = link_list_[static_cast<size_t>(link_index)];
  if (link == address) {
    return;
  }
  if (file_position_ > 0) {
    const auto index = static_cast<int64_t>(link_index);
    if (IsMdf4()) {
      SetFilePosition(buffer, file_position_ + 24 + 8 * index);
      WriteNumber(buffer, address);
    } else {
      SetFilePosition(buffer, file_position_ + 4 + 4 * index);
      WriteNumber(buffer, static_cast<uint32_t>(address));
    }
  }
  link = address;
}

void MdfBlock::UpdateBlockSize(std::streambuf& buffer, uint64_t bytes) {
  if (file_position_ < 1) {
    throw std::runtime_error("Invalid file position");
  }
  if (IsMdf4()) {
    if (block_length_ != bytes) {
      block_length_ = bytes;
      SetFilePosition(buffer, file_position_ + 8);
      WriteNumber(buffer, block_length_);
    }
  } else if (static_cast<uint32_t>(block_size_) != static_cast<uint32_t>(bytes)) {
    block_size_ = static_cast<uint16_t>(bytes);
    SetFilePosition(buffer, file_position_ + 2);
    WriteNumber(buffer, block_size_);
  }
}

const MdfBlock* MdfBlock::FindParentOfType(const char* type) const {
  for (const MdfBlock* block = this; block != nullptr; block = block->parent_) {
    if (block->BlockType() == type) {
      return block;
    }
  }
  return nullptr;
}

const MdfBlock* MdfBlock::HeaderBlock() const {
  return FindParentOfType("HD");
}

const MdfBlock* MdfBlock::DataGroupBlock() const {
  return FindParentOfType("DG");
}

const MdfBlock* MdfBlock::ChannelGroupBlock() const {
  return FindParentOfType("CG");
}

}  // namespace mdf::detail
