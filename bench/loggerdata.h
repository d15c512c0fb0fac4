/*
 * Builds a repeatable byte buffer of 16-byte records: a generator with a fixed seed drives a
 * rising time field and a few varying bytes among constant ones. The buffer is then cut to the
 * size asked for.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace tavrion_bench {

// CAN-like records with slowly rising times: compresses about as well as a logger's data.
inline std::vector<uint8_t> loggerLikeData(size_t size) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data;
  // The extra 32 bytes leave room for the last whole record, which may run past size before the
  // resize.
  data.reserve(size + 32);
  uint64_t time = 0;
  while (data.size() < size) {
    time += rng() % 2000;
    const uint8_t record[] = {0x01,
                              uint8_t(time),
                              uint8_t(time >> 8),
                              uint8_t(time >> 16),
                              0x00,
                              0x00,
                              0x03,
                              0x21,
                              0x08,
                              uint8_t(rng() % 4),
                              0x00,
                              uint8_t(rng()),
                              0x00,
                              0x00,
                              0x10,
                              0x00};
    data.insert(data.end(), std::begin(record), std::end(record));
  }
  // Drops the overrun of the last record: size 20 takes two records, 32 bytes, which are cut to
  // 20.
  data.resize(size);
  return data;
}

}  // namespace tavrion_bench
