#pragma once

#include <cstdint>
#include <string>

#include "mdf/idblockenums.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The 64-byte identification block at offset 0 of every MDF 3 and MDF 4 file.
class IdBlock : public MdfBlock {
 public:
  IdBlock();
  ~IdBlock() override = default;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Reads the block at offset 0, whatever the stream position.
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes the block at offset 0 once; a block in the file writes nothing.
  uint64_t Write(std::streambuf& buffer) override;

  /// "MDF" or "UnFinMF".
  [[nodiscard]] std::string FileId() const;
  /// The format version text ("4.20", "4.11", "3.30").
  [[nodiscard]] std::string VersionString() const;
  [[nodiscard]] std::string ProgramId() const;
  void ProgramId(const std::string& program_id) { program_id_ = program_id; }

  [[nodiscard]] uint16_t FloatingPointFormat() const { return floating_point_format_; }
  [[nodiscard]] uint16_t CodePage() const { return code_page_; }
  void CodePage(uint16_t code_page) { code_page_ = code_page; }

  /// Defaults of a new MDF 3 file: "3.30", version 330, code page 65001.
  void SetDefaultMdf3Values();

  /// Marks the file finalised (flags cleared) or unfinalised with the flags,
  /// in memory and, when the block is in the file, there (WriteMark).
  void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                    uint16_t custom_flags);
  /// The mark in memory only: for a writer whose write of it is committed
  /// later, so that memory says what the file does.
  void Mark(bool finalized, uint16_t standard_flags, uint16_t custom_flags);
  /// Writes the mark over the block in the file, the whole block in one
  /// write: a file id and flags written apart could say that a file is
  /// finalised while its flags still ask readers for repairs. Memory keeps
  /// its mark. Nothing while the block is not in the file.
  void WriteMark(std::streambuf& buffer, bool finalized, uint16_t standard_flags,
                 uint16_t custom_flags) const;
  [[nodiscard]] bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const;

  /// Sets format id and version number from a minor version (11 gives 4.11).
  void MinorVersion(int minor);

 private:
  std::string file_id_ = "MDF     ";
  std::string format_id_ = "4.20";
  std::string program_id_ = "MdfWrite";
  uint16_t floating_point_format_ = 0;
  uint16_t code_page_ = 0;
  uint16_t standard_flags_ = 0;
  uint16_t custom_flags_ = 0;
  /// The bytes between the file id and the flags as the file holds them
  /// (empty while the block is neither read nor written).
  std::string middle_;

  [[nodiscard]] std::string ComposeMiddle() const;
  /// The whole block with that file id and those flags.
  [[nodiscard]] std::string Compose(const std::string& file_id, uint16_t standard_flags,
                                    uint16_t custom_flags) const;
};

}  // namespace mdf::detail
