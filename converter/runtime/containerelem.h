// What the containers need to know about an element, key or value type.
//
// cElemOps<T> says whether T owns memory (release, copy) and, for types that can be keys,
// how to order, compare and hash them. Plain data owns nothing and is copied bitwise; integers
// and pointers are ordered by value; doubles by floating-point comparison; cString_t by strcmp
// of its NUL-terminated text. A module whose keys are its own structures specialises cElemOps
// for them beside their definition.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cstring.h"

// Multiplier of the integer hash: h = key * kContainerHashMul (modulo 2^64).
inline constexpr uint64_t kContainerHashMul = 0xC6A4A7935BD1E99DULL;

// Plain data: owns nothing, copied bitwise, not usable as a key.
template <typename T>
struct cElemOps {
  static_assert(std::is_trivially_copyable_v<T>, "container elements are moved bitwise");
  static void release(T*) {}
  static bool copy(T* dst, const T* src) {
    *dst = *src;
    return true;
  }
};

// Integers and pointers: ordered and compared by value, hashed on their 64-bit value.
template <typename T>
requires(std::is_integral_v<T> || std::is_pointer_v<T>) struct cElemOps<T> {
  using Order = std::conditional_t<std::is_pointer_v<T>, uintptr_t, T>;
  static Order order(T v) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(v);
    } else {
      return v;
    }
  }
  static void release(T*) {}
  static bool copy(T* dst, const T* src) {
    *dst = *src;
    return true;
  }
  static int compare(const T& a, const T& b) {
    return (order(a) > order(b)) - (order(a) < order(b));
  }
  static bool equal(const T& a, const T& b) { return a == b; }
  static uint64_t hash(const T& v) { return static_cast<uint64_t>(order(v)) * kContainerHashMul; }
};

// Doubles: floating-point comparison (0.0 equals -0.0, NaN equals nothing); hashed on the bit
// pattern, so equal keys of different sign do not share a hash.
template <>
struct cElemOps<double> {
  static void release(double*) {}
  static bool copy(double* dst, const double* src) {
    *dst = *src;
    return true;
  }
  static int compare(const double& a, const double& b) { return (a > b) - (a < b); }
  static bool equal(const double& a, const double& b) { return a == b; }
  static uint64_t hash(const double& v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits * kContainerHashMul;
  }
};

// Strings: the container owns the heap text; copies are new strings of exactly the text.
template <>
struct cElemOps<cString_t> {
  static void release(cString_t* s) { strFree(s); }
  static bool copy(cString_t* dst, const cString_t* src) {
    return strInitCopy(dst, src) != nullptr;
  }
  static int compare(const cString_t& a, const cString_t& b) {
    return std::strcmp(strData(&a), strData(&b));
  }
  static bool equal(const cString_t& a, const cString_t& b) { return compare(a, b) == 0; }
  static uint64_t hash(const cString_t& s) { return strHash(&s); }
};
