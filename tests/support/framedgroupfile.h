#pragma once

// A file of two data groups, built byte by byte as other writers lay it out, in
// MDF 4 (4.10) or MDF 3 (3.30, either byte order), and reads of it that observe
// one channel: for damage to the fields that frame a group's records, and to
// those that say how one channel's values are read.
//
// The first data group's one group holds Time (a double), A (a 16-bit unsigned
// integer at byte 8) and B (a double at byte 10): 18 bytes a record, 4
// records, and a sample reduction of 2 reduced samples. The second's holds C
// (a 32-bit unsigned integer), 3 records. In the MDF 3 file B is placed by its
// additional byte offset (8 bytes) and a start offset of 16 bits.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cg3block.h"
#include "cg4block.h"
#include "mdf/blockproperty.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/datagroupstream.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isamplereduction.h"
#include "mdf/mdfreader.h"
#include "mdf3filebytes.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "sr3block.h"
#include "sr4block.h"

namespace test_support {

struct FramedGroupLayout {
  int64_t dg = 0;  ///< the first data group
  int64_t cg = 0;  ///< its channel group
  int64_t a = 0;
  int64_t b = 0;
  int64_t sr = 0;
};

constexpr uint32_t kFramedRecords = 4;
constexpr uint32_t kFramedRecordSize = 18;
constexpr uint32_t kFramedOtherRecords = 3;

inline uint64_t FramedA(uint64_t sample) {
  return 100 * sample;
}
inline double FramedB(uint64_t sample) {
  return 0.5 * static_cast<double>(sample) + 0.25;
}
inline uint64_t FramedC(uint64_t sample) {
  return 70000 + sample;
}
/// Part `part` (mean, minimum, maximum) of A in reduced sample `sample`.
inline uint64_t FramedReducedA(uint64_t sample, uint64_t part) {
  return 1000 + 10 * sample + part;
}

/// The records of the first group (records of the reduction when reduced),
/// each field put by `put(record, byte, size, value)`.
template <typename Put>
std::vector<uint8_t> FramedRecords(bool reduced, Put put) {
  const uint64_t count = reduced ? 6 : kFramedRecords;
  std::vector<uint8_t> records;
  for (uint64_t index = 0; index < count; ++index) {
    std::vector<uint8_t> record(kFramedRecordSize, 0);
    const uint64_t sample = reduced ? index / 3 : index;
    put(record, 0, 8, std::bit_cast<uint64_t>(0.1 * static_cast<double>(sample)));
    put(record, 8, 2, reduced ? FramedReducedA(sample, index % 3) : FramedA(sample));
    put(record, 10, 8, std::bit_cast<uint64_t>(FramedB(sample)));
    records.insert(records.end(), record.begin(), record.end());
  }
  return records;
}

inline void PutFramedField(std::vector<uint8_t>& record, size_t byte, int size, uint64_t value,
                           bool big_endian = false) {
  for (int i = 0; i < size; ++i) {
    const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
    record.at(byte + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> shift);
  }
}

inline std::vector<uint8_t> FramedGroupFile4(FramedGroupLayout* layout = nullptr) {
  FramedGroupLayout at;
  std::vector<uint8_t> file;
  const std::string ids = "MDF     4.10    OTHER   ";
  file.assign(ids.begin(), ids.end());
  file.resize(28, 0);
  PutLe(file, 410, 2);
  file.resize(64, 0);
  const int64_t hd =
      AppendBlock(file, "##HD", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
  const auto text = [&file](const std::string& value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    return AppendBlock(file, "##TX", {}, data);
  };
  // type, sync type, data type, bit offset, byte offset, bit count; the rest 0.
  const auto channel = [&](const std::string& name, uint8_t type, uint8_t data_type,
                           uint32_t byte_offset, uint32_t bits) {
    const int64_t name_at = text(name);
    std::vector<uint8_t> data = {type, static_cast<uint8_t>(type == 2 ? 1 : 0), data_type, 0};
    PutLe(data, byte_offset, 4);
    PutLe(data, bits, 4);
    data.resize(72, 0);
    return AppendBlock(file, "##CN", {0, 0, name_at, 0, 0, 0, 0, 0}, data);
  };
  const auto group = [&](uint64_t records, uint32_t data_bytes) {
    std::vector<uint8_t> data;
    PutLe(data, 0, 8);  // record id
    PutLe(data, records, 8);
    PutLe(data, 0, 2);     // flags
    PutLe(data, 0x2F, 2);  // path separator
    PutLe(data, 0, 4);
    PutLe(data, data_bytes, 4);
    PutLe(data, 0, 4);  // invalidation bytes
    return AppendBlock(file, "##CG", std::vector<int64_t>(6, 0), data);
  };
  const auto data_group = [&](int64_t cg, const std::vector<uint8_t>& records) {
    const int64_t dt = AppendDataBlock(file, "##DT", records);
    return AppendBlock(file, "##DG", {0, cg, dt, 0}, std::vector<uint8_t>(8, 0));
  };
  const auto put = [](std::vector<uint8_t>& record, size_t byte, int size, uint64_t value) {
    PutFramedField(record, byte, size, value);
  };

  const int64_t time = channel("Time", 2, 4, 0, 64);
  at.a = channel("A", 0, 0, 8, 16);
  at.b = channel("B", 0, 4, 10, 64);
  SetLink(file, time, 0, at.a);
  SetLink(file, at.a, 0, at.b);
  at.cg = group(kFramedRecords, kFramedRecordSize);
  SetLink(file, at.cg, 1, time);
  const int64_t rd = AppendDataBlock(file, "##RD", FramedRecords(true, put));
  std::vector<uint8_t> reduction;
  PutLe(reduction, 2, 8);  // reduced samples
  PutLe(reduction, std::bit_cast<uint64_t>(0.2), 8);
  reduction.resize(24, 0);
  reduction[16] = 1;  // time
  at.sr = AppendBlock(file, "##SR", {0, rd}, reduction);
  SetLink(file, at.cg, 4, at.sr);
  const int64_t first = data_group(at.cg, FramedRecords(false, put));
  at.dg = first;

  const int64_t c = channel("C", 0, 0, 0, 32);
  const int64_t other_cg = group(kFramedOtherRecords, 4);
  SetLink(file, other_cg, 1, c);
  std::vector<uint8_t> others;
  for (uint64_t sample = 0; sample < kFramedOtherRecords; ++sample) {
    PutLe(others, FramedC(sample), 4);
  }
  const int64_t second = data_group(other_cg, others);
  SetLink(file, first, 0, second);
  SetLink(file, hd, 0, first);
  if (layout != nullptr) {
    *layout = at;
  }
  return file;
}

inline std::vector<uint8_t> FramedGroupFile3(bool big_endian, FramedGroupLayout* layout = nullptr) {
  FramedGroupLayout at;
  Mdf3FileBytes file(big_endian);
  const int64_t hd = file.Hd(2, "");
  const int64_t first = file.Dg(1, 0);
  at.dg = first;
  file.Link(hd, 0, first);
  at.cg = file.Cg(0, 3, kFramedRecordSize, kFramedRecords);
  file.Link(first, 1, at.cg);
  const int64_t time = file.Cn("Time", 3, 0, 64, 1);
  at.a = file.Cn("A", 0, 64, 16);
  at.b = file.Cn("B", 3, 16, 64, 0, 228, 8);
  file.Chain(at.cg, 1, {time, at.a, at.b});
  const auto put = [big_endian](std::vector<uint8_t>& record, size_t byte, int size,
                                uint64_t value) {
    PutFramedField(record, byte, size, value, big_endian);
  };
  file.Data(first, FramedRecords(false, put));
  at.sr = file.Sr(2, 0.2);
  file.PatchAt(at.cg + 26, static_cast<uint64_t>(at.sr), 4);
  file.Link(at.sr, 1, file.End());
  file.Raw(FramedRecords(true, put));

  const int64_t second = file.Dg(1, 0);
  file.Link(first, 0, second);
  const int64_t other_cg = file.Cg(0, 1, 4, kFramedOtherRecords);
  file.Link(second, 1, other_cg);
  file.Link(other_cg, 1, file.Cn("C", 0, 0, 32));
  std::vector<uint8_t> others(4 * kFramedOtherRecords, 0);
  for (uint64_t sample = 0; sample < kFramedOtherRecords; ++sample) {
    PutFramedField(others, 4 * sample, 4, FramedC(sample), big_endian);
  }
  file.Data(second, others);
  if (layout != nullptr) {
    *layout = at;
  }
  return file.Bytes();
}

/// What a read observing one channel gave.
struct FramedRead {
  bool read = false;
  std::string error;
  std::vector<bool> valid;  ///< per sample of the observer
  std::vector<double> values;
  size_t failed_groups = 0;  ///< those a stream over the data group withholds (MDF 4)
};

/// Reads the data group observing its channel `name` alone: whole, in the
/// range of samples 1 to 4, or (MDF 4) through a stream.
enum class FramedReadKind { Whole, Range, Stream };

inline FramedRead ReadFramedChannel(const std::vector<uint8_t>& bytes, size_t data_group,
                                    const std::string& name, FramedReadKind kind) {
  FramedRead out;
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  if (!reader.ReadEverythingButData()) {
    out.error = reader.LastError();
    return out;
  }
  mdf::IDataGroup& dg = *reader.Header()->DataGroups().at(data_group);
  mdf::IChannelGroup& group = *dg.ChannelGroups().at(0);
  const mdf::IChannel* channel = group.FindChannel(name);
  if (channel == nullptr) {
    out.error = "no channel " + name;
    return out;
  }
  const auto observer = mdf::CreateChannelObserver(dg, group, *channel);
  switch (kind) {
    case FramedReadKind::Whole:
      out.read = reader.ReadData(dg);
      break;
    case FramedReadKind::Range:
      out.read = reader.ReadPartialData(dg, 1, kFramedRecords);
      break;
    case FramedReadKind::Stream: {
      const std::unique_ptr<mdf::DataGroupStream> stream = reader.OpenDataStream(dg);
      if (stream == nullptr) {
        out.error = reader.LastError();
        return out;
      }
      while (stream->ReadRecords(2)) {
      }
      out.read = !stream->IsFailed() && stream->FailedGroups().empty();
      out.failed_groups = stream->FailedGroups().size();
      for (const mdf::FailedGroup& failed : stream->FailedGroups()) {
        out.error += failed.reason;
      }
      break;
    }
  }
  if (kind != FramedReadKind::Stream) {
    out.error = reader.LastError();
  }
  for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
    double value = 0.0;
    out.valid.push_back(observer->GetEngValue(sample, value));
    out.values.push_back(value);
  }
  return out;
}

/// What ReadSrData of the first group's reduction gave, with A's parts of
/// reduced sample 1.
struct FramedReduction {
  bool read = false;
  std::string error;
  mdf::ReducedValue<uint64_t> a;
};

inline FramedReduction ReadFramedReduction(const std::vector<uint8_t>& bytes) {
  FramedReduction out;
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  if (!reader.ReadEverythingButData()) {
    out.error = reader.LastError();
    return out;
  }
  mdf::IChannelGroup& group = *reader.Header()->DataGroups().at(0)->ChannelGroups().at(0);
  mdf::ISampleReduction* reduction = nullptr;
  if (auto* cg4 = dynamic_cast<mdf::detail::Cg4Block*>(&group); cg4 != nullptr) {
    reduction = cg4->Sr4().empty() ? nullptr : cg4->Sr4().front().get();
  } else if (auto* cg3 = dynamic_cast<mdf::detail::Cg3Block*>(&group); cg3 != nullptr) {
    reduction = cg3->Sr3().empty() ? nullptr : cg3->Sr3().front().get();
  }
  if (reduction == nullptr) {
    out.error = "no reduction";
    return out;
  }
  out.read = reader.ReadSrData(*reduction);
  out.error = reader.LastError();
  reduction->GetChannelValue(*group.FindChannel("A"), 1, 0, out.a);
  return out;
}

/// Damage to the first group of a framed file, and what it must take.
struct FramedDamage {
  const char* name;
  int64_t field;  ///< file offset of the field; 0 for none
  uint64_t value;
  int size;
  bool takes_group;    ///< every read of the group fails, or only those of B
  std::string reason;  ///< a part of why, empty when intact
  /// The samples an observer of the group holds: at most the records its data can hold.
  uint64_t stored = kFramedRecords;
};

/// The file with the damage's field set, in the file's byte order.
inline std::vector<uint8_t> WithFramedDamage(std::vector<uint8_t> bytes, const FramedDamage& damage,
                                             bool big_endian = false) {
  if (damage.size > 0) {
    PutFramedField(bytes, static_cast<size_t>(damage.field), damage.size, damage.value, big_endian);
  }
  return bytes;
}

/// Reads of the damaged file: A alone (whole, in a range and, with
/// `stream`, through a stream), B alone, the reduction and C of the other
/// data group. What takes the group fails them all but C's, naming the
/// blocks, and leaves no value; other damage fails the reads of B alone.
inline void ExpectFramedReads(const std::vector<uint8_t>& bytes, const FramedDamage& damage,
                              bool stream, int64_t reduction) {
  const bool intact = damage.reason.empty();
  std::vector<FramedReadKind> kinds = {FramedReadKind::Whole, FramedReadKind::Range};
  if (stream) {
    kinds.push_back(FramedReadKind::Stream);
  }
  for (const FramedReadKind kind : kinds) {
    SCOPED_TRACE("A alone, read " + std::to_string(static_cast<int>(kind)));
    const FramedRead a = ReadFramedChannel(bytes, 0, "A", kind);
    EXPECT_EQ(a.read, !damage.takes_group) << a.error;
    EXPECT_EQ(a.failed_groups, kind == FramedReadKind::Stream && damage.takes_group ? 1U : 0U);
    if (damage.takes_group) {
      EXPECT_NE(a.error.find(damage.reason), std::string::npos) << a.error;
    }
    ASSERT_EQ(a.valid.size(), damage.stored);
    for (uint64_t sample = 0; sample < damage.stored; ++sample) {
      EXPECT_EQ(a.valid[sample], !damage.takes_group) << sample;
      if (a.valid[sample]) {
        EXPECT_EQ(a.values[sample], static_cast<double>(FramedA(sample))) << sample;
      }
    }
  }
  const FramedRead b = ReadFramedChannel(bytes, 0, "B", FramedReadKind::Whole);
  EXPECT_EQ(b.read, intact) << b.error;
  EXPECT_NE(b.error.find(damage.reason), std::string::npos) << b.error;
  for (uint64_t sample = 0; sample < b.valid.size(); ++sample) {
    EXPECT_EQ(b.valid[sample], intact) << sample;
    if (b.valid[sample]) {
      EXPECT_EQ(b.values[sample], FramedB(sample)) << sample;
    }
  }

  const FramedReduction reduced = ReadFramedReduction(bytes);
  EXPECT_EQ(reduced.read, !damage.takes_group) << reduced.error;
  if (damage.takes_group) {
    EXPECT_NE(reduced.error.find("The reduction data of the SR block at " +
                                 mdf::ToHexString(reduction) + " cannot be read: " + damage.reason),
              std::string::npos)
        << reduced.error;
    EXPECT_FALSE(reduced.a.mean_valid || reduced.a.min_valid || reduced.a.max_valid);
  } else {
    EXPECT_TRUE(reduced.a.mean_valid && reduced.a.min_valid && reduced.a.max_valid);
    EXPECT_EQ(reduced.a.mean, FramedReducedA(1, 0));
    EXPECT_EQ(reduced.a.min, FramedReducedA(1, 1));
    EXPECT_EQ(reduced.a.max, FramedReducedA(1, 2));
  }

  const FramedRead c = ReadFramedChannel(bytes, 1, "C", FramedReadKind::Whole);
  EXPECT_TRUE(c.read) << c.error;
  ASSERT_EQ(c.valid.size(), kFramedOtherRecords);
  for (uint64_t sample = 0; sample < kFramedOtherRecords; ++sample) {
    EXPECT_TRUE(c.valid[sample]);
    EXPECT_EQ(c.values[sample], static_cast<double>(FramedC(sample)));
  }
}

}  // namespace test_support
