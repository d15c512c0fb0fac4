#pragma once

#include <cstdint>

namespace mdf {

/// What an MDF 3 channel block says its channel is.
enum class Mdf3ChannelType : uint16_t {
  Data = 0,
  Time = 1,
};

/// How an MDF 3 channel's value is coded. Types 0 to 6 take the byte order of
/// the file; the types from 9 on fix it.
enum class Mdf3DataType : uint16_t {
  UnsignedInteger = 0,
  SignedInteger = 1,
  Float = 2,
  Double = 3,
  VaxFFloat = 4,
  VaxGFloat = 5,
  VaxDFloat = 6,
  String = 7,
  ByteArray = 8,
  UnsignedIntegerBe = 9,
  SignedIntegerBe = 10,
  FloatBe = 11,
  DoubleBe = 12,
  UnsignedIntegerLe = 13,
  SignedIntegerLe = 14,
  FloatLe = 15,
  DoubleLe = 16,
};

/// The rule of an MDF 3 conversion block.
enum class Mdf3ConversionType : uint16_t {
  Linear = 0,
  TabularInterpolation = 1,
  Tabular = 2,
  Polynomial = 6,
  Exponential = 7,
  Logarithmic = 8,
  Rational = 9,
  Formula = 10,
  TextTable = 11,
  TextRangeTable = 12,
  Date = 132,
  Time = 133,
  NoConversion = 65535,
};

/// Where the signal of an MDF 3 channel extension block comes from.
enum class Mdf3ExtensionType : uint16_t {
  Dim = 2,
  Can = 19,
};

/// The kind of signals an MDF 3 channel dependency block lists; values from
/// 256 on stand for an N-dimensional dependency (N = value - 256).
enum class Mdf3DependencyType : uint16_t {
  None = 0,
  Linear = 1,
  Matrix = 2,
};

}  // namespace mdf
