#pragma once

// Builds MDF 3 files byte by byte for tests, from the block layouts of the MDF 3
// format and independently of the library's own writers: the files that other
// MDF 3 writers produce, in either byte order. Blocks are appended in the
// order the test asks for them; links are patched afterwards.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

class Mdf3FileBytes {
 public:
  /// The identification block; the header block follows at 64.
  explicit Mdf3FileBytes(bool big_endian = false, uint16_t version = 330,
                         const std::string& program = "OTHER") {
    Text("MDF     ", 8);
    const std::string format = std::to_string(version / 100) + "." + std::to_string(version % 100);
    Text(format, 8);
    Text(program, 8);
    // The byte-order field itself is read in little-endian order.
    bytes_.push_back(big_endian ? 1 : 0);
    bytes_.push_back(0);
    big_endian_ = big_endian;
    Put(0, 2);  // floating-point format
    Put(version, 2);
    Put(1252, 2);  // code page
    bytes_.resize(64, 0);
  }

  std::vector<uint8_t>& Bytes() { return bytes_; }
  [[nodiscard]] int64_t End() const { return static_cast<int64_t>(bytes_.size()); }

  /// A number of `size` bytes in the file's byte order.
  void Put(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_endian_ ? 8 * (size - 1 - i) : 8 * i;
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  void PutDouble(double value) { Put(std::bit_cast<uint64_t>(value), 8); }
  /// A CHAR field of `width` bytes, cut or filled with 0x00.
  void Text(const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
  }
  void Raw(const std::vector<uint8_t>& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  /// Overwrites a number at a file offset.
  void PatchAt(int64_t offset, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_endian_ ? 8 * (size - 1 - i) : 8 * i;
      bytes_.at(static_cast<size_t>(offset) + static_cast<size_t>(i)) =
          static_cast<uint8_t>(value >> shift);
    }
  }
  /// Sets link `index` of the block at `block`.
  void Link(int64_t block, int index, int64_t target) {
    PatchAt(block + 4 + 4 * index, static_cast<uint64_t>(target), 4);
  }

  /// A block header with `nof_links` zero links; the size is patched by
  /// Finish(), unless `size` is given.
  int64_t Begin(const char* id, int nof_links) {
    const int64_t position = End();
    bytes_.push_back(static_cast<uint8_t>(id[0]));
    bytes_.push_back(static_cast<uint8_t>(id[1]));
    Put(0, 2);
    for (int i = 0; i < nof_links; ++i) {
      Put(0, 4);
    }
    return position;
  }
  void Finish(int64_t block, uint64_t size = 0) {
    PatchAt(block + 2, size != 0 ? size : static_cast<uint64_t>(End() - block), 2);
  }

  int64_t Tx(const std::string& text) {
    const int64_t block = Begin("TX", 0);
    Text(text, text.size() + 1);
    Finish(block);
    return block;
  }

  /// The header at offset 64 (call first); `size` below 208 writes an older,
  /// shorter block.
  int64_t Hd(uint16_t nof_dg, const std::string& author, uint64_t time_ns = 0,
             uint16_t size = 208) {
    const int64_t block = Begin("HD", 3);
    Put(nof_dg, 2);
    Text("24:12:2019", 10);
    Text("18:30:05", 8);
    Text(author, 32);
    Text("Organisation", 32);
    Text("Project", 32);
    Text("Subject", 32);
    if (size > 164) {
      Put(time_ns, 8);
      Put(static_cast<uint64_t>(int64_t{1}), 2);  // UTC offset in hours
      Put(10, 2);                                 // external time source
      Text("Timer", 32);
    }
    Finish(block, size);
    bytes_.resize(static_cast<size_t>(block + size), 0);
    return block;
  }

  int64_t Dg(uint16_t nof_cg, uint16_t nof_record_ids) {
    const int64_t block = Begin("DG", 4);
    Put(nof_cg, 2);
    Put(nof_record_ids, 2);
    Put(0, 4);
    Finish(block);
    return block;
  }

  /// A channel group; `with_sr_link` false writes the 26-byte layout.
  int64_t Cg(uint16_t record_id, uint16_t nof_channels, uint16_t record_size, uint32_t nof_records,
             bool with_sr_link = true) {
    const int64_t block = Begin("CG", 3);
    Put(record_id, 2);
    Put(nof_channels, 2);
    Put(record_size, 2);
    Put(nof_records, 4);
    if (with_sr_link) {
      Put(0, 4);
    }
    Finish(block);
    return block;
  }

  /// A channel block; `size` 218 or 226 writes an older, shorter layout.
  int64_t Cn(const std::string& name, uint16_t data_type, uint16_t start_offset, uint16_t bits,
             uint16_t channel_type = 0, uint16_t size = 228, uint16_t additional_byte_offset = 0) {
    const int64_t block = Begin("CN", 5);
    Put(channel_type, 2);
    Text(name, 32);
    Text("", 128);  // description
    Put(start_offset, 2);
    Put(bits, 2);
    Put(data_type, 2);
    Put(0, 2);  // range valid
    PutDouble(0.0);
    PutDouble(0.0);
    PutDouble(0.0);  // sampling rate
    if (size >= 226) {
      Put(0, 4);  // long name
      Put(0, 4);  // display name
    }
    if (size >= 228) {
      Put(additional_byte_offset, 2);
    }
    Finish(block);
    return block;
  }

  /// A conversion with parameters (linear, tables as raw/physical pairs,
  /// polynomial ...); `nof_values` counts what the type counts.
  int64_t Cc(uint16_t type, const std::string& unit, uint16_t nof_values,
             const std::vector<double>& parameters) {
    const int64_t block = CcHeader(type, unit, nof_values);
    for (const double parameter : parameters) {
      PutDouble(parameter);
    }
    Finish(block);
    return block;
  }
  /// A conversion header to which the caller appends its data before Finish.
  int64_t CcHeader(uint16_t type, const std::string& unit, uint16_t nof_values) {
    const int64_t block = Begin("CC", 0);
    Put(1, 2);  // range valid
    PutDouble(-1.0);
    PutDouble(1.0);
    Text(unit, 20);
    Put(type, 2);
    Put(nof_values, 2);
    return block;
  }

  /// Links `blocks` as a chain: the first from the owner's link `index`, each
  /// further one from its predecessor's link 0.
  void Chain(int64_t owner, int index, const std::vector<int64_t>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      Link(i == 0 ? owner : blocks[i - 1], i == 0 ? index : 0, blocks[i]);
    }
  }

  /// The header with one data group of one channel group (record id 0, no
  /// record ids), all linked; the channels and the data are the caller's.
  struct Group {
    int64_t hd = 0;
    int64_t dg = 0;
    int64_t cg = 0;
  };
  Group OneGroup(uint16_t nof_channels, uint16_t record_size, uint32_t nof_records) {
    Group group;
    group.hd = Hd(1, "");
    group.dg = Dg(1, 0);
    Link(group.hd, 0, group.dg);
    group.cg = Cg(0, nof_channels, record_size, nof_records);
    Link(group.dg, 1, group.cg);
    return group;
  }
  /// The data group's records: appended here and linked from its link 3.
  void Data(int64_t dg, const std::vector<uint8_t>& records) {
    Link(dg, 3, End());
    Raw(records);
  }

  int64_t Sr(uint32_t nof_samples, double interval) {
    const int64_t block = Begin("SR", 2);
    Put(nof_samples, 4);
    PutDouble(interval);
    Finish(block);
    return block;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool big_endian_ = false;
};

}  // namespace test_support
