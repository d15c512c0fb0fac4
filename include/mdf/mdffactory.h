#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfwriter.h"

namespace mdf {

/// The file object a factory makes.
enum class MdfFileType : int {
  Mdf3 = 0,
  Mdf4 = 1,
};

/// The writer a factory makes.
enum class MdfWriterType : int {
  Mdf3 = 0,
  Mdf4 = 1,
  MdfBusLogger = 2,
  MdfConverter = 3,
};

/// Makes file objects and writers without naming their classes.
class MdfFactory {
 public:
  /// Null for a type outside the enumeration, or one this library lacks.
  static std::unique_ptr<MdfFile> CreateMdfFile(MdfFileType type);
  /// As CreateMdfFile; the caller owns the result.
  static MdfFile* NewMdfFile(MdfFileType type);
  /// A writer with the starting values every writer has (state Create,
  /// compression off, no bus type, storage in signal data, 8 data bytes).
  /// Null for a type outside the enumeration, or one this library lacks.
  static std::unique_ptr<MdfWriter> CreateMdfWriter(MdfWriterType type);
  /// As CreateMdfWriter; the caller owns the result.
  static MdfWriter* NewMdfWriter(MdfWriterType type);
  static void SetLogFunction2(const MdfLogFunction2& function);
};

}  // namespace mdf
