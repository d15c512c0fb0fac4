#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Where the file of a referenced (not embedded) attachment may be read from.
/// Its name comes from the MDF file and is not trusted: it is resolved against
/// the folder of the MDF file, as the format says, and an absolute name or one
/// that leads out of that folder is refused unless allowed.
struct ReferencedFilePolicy {
  /// The name of the MDF file that holds the block; "" when it is not known
  /// (a file read from a stream), and then only an allowed name is read.
  std::string mdf_file;
  /// Takes any name: an absolute one as it stands, a relative one against the
  /// MDF file's folder, or against the working folder when that is unknown.
  bool allow_outside = false;
};

/// The MDF 4 attachment block "##AT": links to the next attachment, to the
/// file-name and MIME-type texts and to the comment; flags, creator index,
/// MD5 digest, original and embedded size, then the embedded payload. The
/// payload is never held in memory: it is read from the attached file when the
/// block is written and streamed out of the MDF file when it is extracted.
class At4Block : public MdfBlock, public IAttachment {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"AT"};

  At4Block();
  ~At4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Reads the fixed part and the texts; the payload stays in the file.
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once. Takes digest and size from the attached file and embeds
  /// its bytes when asked to; failures are logged and give 0. A block whose
  /// file cannot be taken (missing, not a plain file, or unreadable when it
  /// is to be embedded) is left out for good: said once, then never written
  /// (see IsLeftOut).
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void FileName(const std::string& filename) override { filename_ = filename; }
  [[nodiscard]] const std::string& FileName() const override { return filename_.Text(); }
  void FileType(const std::string& file_type) override { file_type_ = file_type; }
  [[nodiscard]] const std::string& FileType() const override { return file_type_.Text(); }
  void CreatorIndex(uint16_t creator) override { creator_index_ = creator; }
  [[nodiscard]] uint16_t CreatorIndex() const override { return creator_index_; }
  void IsEmbedded(bool embedded) override { SetFlag(AttachmentFlag::Embedded, embedded); }
  [[nodiscard]] bool IsEmbedded() const override {
    return (flags_ & AttachmentFlag::Embedded) != 0;
  }
  void IsCompressed(bool compressed) override { SetFlag(AttachmentFlag::Compressed, compressed); }
  [[nodiscard]] bool IsCompressed() const override {
    return (flags_ & AttachmentFlag::Compressed) != 0;
  }
  [[nodiscard]] std::optional<std::string> Md5() const override;

  /// Extracts the attachment into the file dest_file: an embedded payload is
  /// copied or inflated, a referenced file is copied. The file is written
  /// under a temporary name beside dest_file and takes its name only once it
  /// is complete and matches a stored digest; on failure dest_file stays as it
  /// was. Throws on failure.
  void ReadData(std::streambuf& mdf_file, const std::string& dest_file,
                const ReferencedFilePolicy& policy = {}) const;
  /// Extracts the attachment into a stream, without a digest check. Throws on
  /// failure.
  void ReadData(std::streambuf& mdf_file, std::streambuf& dest,
                const ReferencedFilePolicy& policy = {}) const;
  /// The file a referenced attachment is read from; throws
  /// std::runtime_error when the policy refuses its name.
  [[nodiscard]] std::filesystem::path ReferencedFile(const ReferencedFilePolicy& policy) const;

  [[nodiscard]] uint16_t Flags() const { return flags_; }
  [[nodiscard]] uint64_t OriginalSize() const { return original_size_; }
  [[nodiscard]] uint64_t EmbeddedSize() const { return embedded_size_; }
  [[nodiscard]] int64_t DataPosition() const { return data_position_; }

  /// Bytes of the block in front of the payload.
  static constexpr uint64_t kFixedLength = 96;

  /// Throws when the block stands in the file and its flags or creator
  /// changed: its payload was written by them; and when the block is new to
  /// a file read from disk and its file cannot be taken: such a file is
  /// changed completely or not at all.
  void CheckChanges() const;

  /// The attached file could not be taken when the block was to be written:
  /// the block stays out of the file, and so do the links to it.
  [[nodiscard]] bool IsLeftOut() const { return left_out_; }

 private:
  [[nodiscard]] uint64_t FieldsDigest() const;

  void SetFlag(uint16_t flag, bool set) {
    flags_ = set ? static_cast<uint16_t>(flags_ | flag) : static_cast<uint16_t>(flags_ & ~flag);
  }
  /// Seeks the MDF file to the payload (throws when it is not known).
  void SeekToPayload(std::streambuf& mdf_file) const;
  /// Copies or inflates the embedded payload into dest; an inflated payload
  /// may not grow past the original size.
  void CopyPayload(std::streambuf& mdf_file, std::streambuf& dest) const;
  /// Throws when a stored digest does not match the file.
  void CheckDigest(const std::filesystem::path& file) const;
  /// Why the attached file cannot be taken, in the system's words; "" when
  /// it can.
  [[nodiscard]] std::string AttachedFileError() const;

  uint16_t flags_ = 0;
  uint16_t creator_index_ = 0;
  std::vector<uint8_t> md5_;
  uint64_t original_size_ = 0;
  uint64_t embedded_size_ = 0;
  int64_t data_position_ = 0;
  SharedText filename_;
  SharedText file_type_;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  bool left_out_ = false;
};

/// The links of a new block to a list of attachments: those in the file. One
/// left out of the file is dropped, said with the block that linked it.
std::vector<int64_t> AttachmentLinks(const std::vector<const IAttachment*>& attachments,
                                     const MdfBlock& owner, const std::string& owner_name);

}  // namespace mdf::detail
