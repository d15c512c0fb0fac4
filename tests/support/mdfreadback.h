#pragma once

// Reads an MDF 4 file that a writer produced back into plain values, and walks
// its block layout, for the writer tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "cg4block.h"
#include "dg4block.h"
#include "idblock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf4blockbytes.h"
#include "mdf4file.h"

namespace test_support {

/// One decoded value: numbers as double, texts as text, byte arrays as bytes.
struct ReadValue {
  double number = 0.0;
  std::string text;
  std::vector<uint8_t> bytes;
  bool valid = false;
};

struct ReadChannelGroup {
  std::string name;
  uint64_t record_id = 0;
  uint64_t nof_samples = 0;
  std::vector<std::string> channels;
  std::vector<std::vector<ReadValue>> samples;  ///< [sample][channel]

  /// Index of a channel by name; -1 when missing.
  [[nodiscard]] int Channel(const std::string& channel_name) const {
    for (size_t index = 0; index < channels.size(); ++index) {
      if (channels[index] == channel_name) {
        return static_cast<int>(index);
      }
    }
    return -1;
  }
  [[nodiscard]] const ReadValue& Value(size_t sample, const std::string& channel_name) const {
    const int index = Channel(channel_name);
    EXPECT_GE(index, 0) << channel_name;
    return samples.at(sample).at(static_cast<size_t>(index < 0 ? 0 : index));
  }
};

struct ReadDataGroup {
  uint8_t record_id_size = 0;
  std::vector<ReadChannelGroup> groups;
};

struct ReadFile {
  std::unique_ptr<mdf::detail::Mdf4File> file;
  std::vector<ReadDataGroup> data_groups;
  [[nodiscard]] const mdf::IHeader& Header() const { return *file->Header(); }
};

inline ReadValue DecodeValue(const mdf::IChannel& channel, const std::vector<uint8_t>& record) {
  ReadValue value;
  switch (static_cast<mdf::ChannelDataType>(channel.DataType())) {
    case mdf::ChannelDataType::StringAscii:
    case mdf::ChannelDataType::StringUtf8:
    case mdf::ChannelDataType::StringUtf16Le:
    case mdf::ChannelDataType::StringUtf16Be:
      value.valid = channel.GetChannelValue(record, value.text);
      break;
    case mdf::ChannelDataType::ByteArray:
      value.valid = channel.GetChannelValue(record, value.bytes);
      break;
    default:
      value.valid = channel.GetChannelValue(record, value.number);
      break;
  }
  return value;
}

/// Reads every block and every record of the file. VLSD channel groups are
/// listed with their counters but without values.
inline ReadFile ReadBack(std::streambuf& buffer) {
  ReadFile result;
  auto id = std::make_unique<mdf::detail::IdBlock>();
  id->Read(buffer);
  result.file = std::make_unique<mdf::detail::Mdf4File>(std::move(id));
  result.file->ReadEverythingButData(buffer);
  for (mdf::IDataGroup* data_group : result.file->Header()->DataGroups()) {
    auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(data_group);
    EXPECT_NE(dg, nullptr);
    if (dg == nullptr) {
      continue;
    }
    ReadDataGroup& read = result.data_groups.emplace_back();
    read.record_id_size = dg->RecordIdSize();
    std::map<uint64_t, size_t> by_record_id;
    for (const auto& cg : dg->Cg4()) {
      ReadChannelGroup& group = read.groups.emplace_back();
      group.name = cg->Name();
      group.record_id = cg->RecordId();
      group.nof_samples = cg->NofSamples();
      for (const mdf::IChannel* channel : cg->Channels()) {
        group.channels.push_back(channel->Name());
      }
      by_record_id.emplace(cg->RecordId(), read.groups.size() - 1);
    }
    mdf::ISampleObserver observer(*dg);
    observer.DoOnSample = [&](uint64_t sample, uint64_t record_id,
                              const std::vector<uint8_t>& record) {
      const mdf::detail::Cg4Block* cg = dg->FindCgRecordId(record_id);
      if (cg == nullptr || cg->IsVlsd()) {
        return true;
      }
      ReadChannelGroup& group = read.groups.at(by_record_id.at(cg->RecordId()));
      EXPECT_EQ(sample, group.samples.size()) << group.name;
      std::vector<ReadValue>& values = group.samples.emplace_back();
      for (const mdf::IChannel* channel : cg->Channels()) {
        values.push_back(DecodeValue(*channel, record));
      }
      return true;
    };
    dg->ReadData(buffer);
  }
  return result;
}

/// Every block reachable from the header is 8-byte aligned, has an MDF 4 id
/// and links inside the file; blocks follow each other with nothing but
/// alignment between them, up to the end of the file (unless to_end is
/// false). Returns the blocks' positions and ids.
inline std::map<uint64_t, std::string> WalkBlocks(const std::vector<uint8_t>& bytes,
                                                  bool to_end = true) {
  std::map<uint64_t, std::string> ids;
  std::map<uint64_t, uint64_t> lengths;
  EXPECT_GE(bytes.size(), 64U);
  std::vector<uint64_t> todo{64};
  while (!todo.empty()) {
    const uint64_t position = todo.back();
    todo.pop_back();
    if (lengths.count(position) > 0) {
      continue;
    }
    EXPECT_EQ(position % 8, 0U) << position;
    if (position + 24 > bytes.size() || bytes[position] != '#' || bytes[position + 1] != '#') {
      ADD_FAILURE() << "no block at " << position;
      continue;
    }
    const uint64_t length = GetLe(bytes, position + 8, 8);
    const uint64_t links = GetLe(bytes, position + 16, 8);
    EXPECT_LE(24 + 8 * links, length) << position;
    EXPECT_LE(position + length, bytes.size()) << position;
    lengths[position] = length;
    ids[position] = std::string(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                                bytes.begin() + static_cast<std::ptrdiff_t>(position) + 4);
    for (uint64_t link = 0; link < links && position + 32 + 8 * link <= bytes.size(); ++link) {
      const uint64_t target = GetLe(bytes, position + 24 + 8 * link, 8);
      if (target != 0) {
        EXPECT_LT(target, bytes.size()) << position << " link " << link;
        if (target < bytes.size()) {
          todo.push_back(target);
        }
      }
    }
  }
  uint64_t end = 64;
  for (const auto& [position, length] : lengths) {
    EXPECT_EQ(position, (end + 7) / 8 * 8) << "gap or overlap before " << position;
    end = position + length;
  }
  if (to_end) {
    EXPECT_EQ(end, bytes.size());
  }
  return ids;
}

}  // namespace test_support
