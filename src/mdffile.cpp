/*
 * Default answers of the file base class: no attachments, nothing finalized, no repair flags, and
 * version numbers parsed from the Version() text. WriteHeldBack runs a check and then writes the
 * block tree through a HoldBackBuffer, which is committed only when the whole write succeeds. Once
 * a write fails part-way, every later call is refused, because memory and file no longer agree.
 */
#include "mdf/mdffile.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "holdbackbuffer.h"
#include "mdf/mdflogstream.h"

namespace mdf {

IAttachment* MdfFile::CreateAttachment() {
  return nullptr;
}

bool MdfFile::IsFinalizedDone() const {
  return false;
}

uint16_t MdfFile::UnrepairedFlags() const {
  return 0;
}

std::string MdfFile::RepairFailure(uint16_t) const {
  return {};
}

int MdfFile::MainVersion() const {
  try {
    // For "4.10" the first character gives 4 and the text from index 2 on gives 10. An empty,
    // short or non-numeric text makes stoi or substr throw, which is logged and yields 0.
    return std::stoi(Version().substr(0, 1));
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failure to finding MDF main version. Error: " << err.what();
  }
  return 0;
}

int MdfFile::MinorVersion() const {
  try {
    return std::stoi(Version().substr(2));
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failure to finding MDF minor version. Error: " << err.what();
  }
  return 0;
}

void MdfFile::FileName(const std::string& filename) {
  filename_ = filename;
  // A name already set is kept; only an empty one is taken from the file name's stem, so
  // "/data/run1.mf4" gives "run1".
  if (!name_.empty()) {
    return;
  }
  try {
    name_ = std::filesystem::path(filename).stem().string();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Invalid file name detected. Error: " << err.what() << ", File: " << filename;
  }
}

std::string MdfFile::WriteHeldBack(std::streambuf& buffer, const std::function<void()>& check,
                                   const std::function<void(std::streambuf&)>& write) {
  if (write_failed_) {
    return "An earlier write failed part-way: the blocks in memory no longer match the file";
  }
  try {
    check();
  } catch (const std::exception& err) {
    return std::string("Nothing is written. ") + err.what();
  }
  std::optional<detail::HoldBackBuffer> tree;
  try {
    tree.emplace(buffer);
    write(*tree);
    tree->Commit();
  } catch (const std::exception& err) {
    write_failed_ = true;
    // When the buffer could not even be created, nothing reached the file; otherwise the buffer
    // tells whether the file is unchanged.
    file_as_it_was_ = !tree || tree->IsFileAsItWas();
    return err.what();
  }
  return {};
}

}  // namespace mdf
