#pragma once

#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {

class IAttachment;
class IChannel;
class IDataGroup;
class IHeader;

using AttachmentList = std::vector<IAttachment*>;
using DataGroupList = std::vector<IDataGroup*>;

/// One MDF 3 or MDF 4 file: its identification block, header and block tree,
/// read in stages and written as a whole. The subclasses own the blocks.
///
/// A subclass that overrides the MinorVersion setter hides the getter below:
/// it brings it back with `using MdfFile::MinorVersion;`.
class MdfFile {
 public:
  MdfFile() = default;
  virtual ~MdfFile() = default;

  MdfFile(const MdfFile&) = delete;
  MdfFile& operator=(const MdfFile&) = delete;

  virtual void Attachments(AttachmentList& dest) const = 0;
  virtual void DataGroups(DataGroupList& dest) const = 0;
  /// The format id of the identification block ("4.20"), "" without one.
  [[nodiscard]] virtual std::string Version() const = 0;
  virtual void MinorVersion(int minor) = 0;
  virtual void ProgramId(const std::string& program_id) = 0;
  [[nodiscard]] virtual std::string ProgramId() const = 0;
  [[nodiscard]] virtual IHeader* Header() const = 0;
  /// A new attachment added to the header; null where the format has none.
  virtual IAttachment* CreateAttachment();
  virtual IDataGroup* CreateDataGroup() = 0;
  [[nodiscard]] virtual bool IsMdf4() const = 0;
  virtual void ReadHeader(std::streambuf& buffer) = 0;
  virtual void ReadMeasurementInfo(std::streambuf& buffer) = 0;
  virtual void ReadEverythingButData(std::streambuf& buffer) = 0;
  virtual bool Write(std::streambuf& buffer) = 0;
  virtual void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                            uint16_t custom_flags) = 0;
  virtual bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const = 0;
  /// True when reading repaired an unfinalised file in memory.
  [[nodiscard]] virtual bool IsFinalizedDone() const;
  /// The standard flags (UnfinalizedFlag bits) of a file marked as being
  /// written whose repair was asked for and was not made, or failed: what
  /// the file holds there is not known. 0 for a finished file and for one
  /// whose every repair was made.
  [[nodiscard]] virtual uint16_t UnrepairedFlags() const;
  /// Why the repairs of those of flags that were not made failed, the
  /// reasons joined by "; "; empty when every one of them was made.
  [[nodiscard]] virtual std::string RepairFailure(uint16_t flags = 0xFFFF) const;
  [[nodiscard]] virtual const IDataGroup* FindParentDataGroup(const IChannel& channel) const = 0;

  /// 4 for "4.20"; 0 (and a log line) when the version has no number.
  [[nodiscard]] int MainVersion() const;
  /// 20 for "4.20"; 0 (and a log line) when the version has no minor number.
  [[nodiscard]] int MinorVersion() const;

  /// Stores the full file name; the first one also names the file (its stem).
  void FileName(const std::string& filename);
  [[nodiscard]] const std::string& FileName() const { return filename_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

  /// Whether the file of a referenced attachment may be read from an absolute
  /// name, from outside the folder of this file, or, when this file's name is
  /// not known, from a name as it stands. Off by default: the names come from
  /// the file, and the reader reads what they name.
  void IsOutsideAttachmentAllowed(bool allow) { outside_attachment_allowed_ = allow; }
  [[nodiscard]] bool IsOutsideAttachmentAllowed() const { return outside_attachment_allowed_; }

  /// A write of the block tree failed part-way: the bytes the file held stay
  /// as they were, but the blocks in memory took places and links that the
  /// file does not have. Every later Write is refused.
  [[nodiscard]] bool IsWriteFailed() const { return write_failed_; }
  /// The last Write left blocks out that could not be made (an attachment
  /// whose file could not be read, said when it was left out) or links that
  /// could not be written (a hierarchy's reference to a block not in the
  /// file, said once) and returned false for them: everything else is
  /// written, and nothing links them.
  [[nodiscard]] bool HasLeftOutBlocks() const { return left_out_; }
  /// After a failed write: whether every byte the file held is as it was, so
  /// that what the write appended may be cut off. False when its last step,
  /// writing over the blocks the file held, failed and could not put back
  /// what it had written: the file then keeps some of those changes, each
  /// linking blocks that are in it.
  [[nodiscard]] bool IsFileAsItWas() const { return file_as_it_was_; }

 protected:
  std::string name_;
  std::string filename_;
  bool outside_attachment_allowed_ = false;
  bool write_failed_ = false;
  bool left_out_ = false;
  bool file_as_it_was_ = true;

  /// Writes the block tree: check first, which throws for a change the
  /// blocks in the file cannot take (then nothing is written), then write,
  /// holding back every byte it writes over what the file held until the whole
  /// tree is written, so that a failure part-way leaves those bytes as they
  /// were (see IsWriteFailed). Returns the failure's text; empty when the tree
  /// was written.
  std::string WriteHeldBack(std::streambuf& buffer, const std::function<void()>& check,
                            const std::function<void(std::streambuf&)>& write);
};

}  // namespace mdf
