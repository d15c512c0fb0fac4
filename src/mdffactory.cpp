/*
 * Maps the public file and writer types to their MDF 3 or MDF 4 classes. The New variants release
 * the same objects as raw pointers, which the caller then owns and must delete.
 */
#include "mdf/mdffactory.h"

#include "mdf3file.h"
#include "mdf3writer.h"
#include "mdf4file.h"
#include "mdf4writer.h"
#include "mdfbuslogger.h"
#include "mdfconverter.h"

namespace mdf {

std::unique_ptr<MdfFile> MdfFactory::CreateMdfFile(MdfFileType type) {
  switch (type) {
    case MdfFileType::Mdf4:
      return std::make_unique<detail::Mdf4File>();
    case MdfFileType::Mdf3:
      return std::make_unique<detail::Mdf3File>();
    // An unknown type gives an empty pointer, so NewMdfFile returns null for it.
    default:
      return {};
  }
}

MdfFile* MdfFactory::NewMdfFile(MdfFileType type) {
  return CreateMdfFile(type).release();
}

std::unique_ptr<MdfWriter> MdfFactory::CreateMdfWriter(MdfWriterType type) {
  switch (type) {
    case MdfWriterType::Mdf3:
      return std::make_unique<detail::Mdf3Writer>();
    case MdfWriterType::Mdf4:
      return std::make_unique<detail::Mdf4Writer>();
    case MdfWriterType::MdfBusLogger:
      return std::make_unique<detail::MdfBusLogger>();
    case MdfWriterType::MdfConverter:
      return std::make_unique<detail::MdfConverter>();
    default:
      // The same holds for writers: NewMdfWriter then returns null.
      return {};
  }
}

MdfWriter* MdfFactory::NewMdfWriter(MdfWriterType type) {
  return CreateMdfWriter(type).release();
}

void MdfFactory::SetLogFunction2(const MdfLogFunction2& function) {
  MdfLogStream::SetLogFunction2(function);
}

}  // namespace mdf
