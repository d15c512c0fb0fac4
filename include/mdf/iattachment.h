#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

/// Bits of an attachment's flags field.
namespace AttachmentFlag {
constexpr uint16_t Embedded = 0x0001;    ///< The file's bytes are stored in the block.
constexpr uint16_t Compressed = 0x0002;  ///< The stored bytes are a zlib stream.
constexpr uint16_t Md5Valid = 0x0004;    ///< The block holds the file's MD5 digest.
}  // namespace AttachmentFlag

/// A file that an MDF 4 file carries (embedded, plain or deflated) or points to
/// by name. Digest and sizes are taken from the file when the block is written.
class IAttachment : public IBlock {
 public:
  ~IAttachment() override = default;

  /// Index of the file-history entry that created the attachment.
  virtual void CreatorIndex(uint16_t creator) = 0;
  [[nodiscard]] virtual uint16_t CreatorIndex() const = 0;

  virtual void IsEmbedded(bool embedded) = 0;
  [[nodiscard]] virtual bool IsEmbedded() const = 0;
  /// Takes effect only together with embedding.
  virtual void IsCompressed(bool compressed) = 0;
  [[nodiscard]] virtual bool IsCompressed() const = 0;

  /// The digest as 32 uppercase hexadecimal digits, when the block holds one.
  [[nodiscard]] virtual std::optional<std::string> Md5() const = 0;

  /// Name (path) of the attached file, stored as given.
  virtual void FileName(const std::string& filename) = 0;
  [[nodiscard]] virtual const std::string& FileName() const = 0;
  /// MIME type of the attached file.
  virtual void FileType(const std::string& file_type) = 0;
  [[nodiscard]] virtual const std::string& FileType() const = 0;

  /// The comment, made when missing.
  virtual IMetaData* CreateMetaData() = 0;
  /// The comment, or null when there is none.
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf
