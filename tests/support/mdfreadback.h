/*
 * ReadBack first reads everything but the data, then records each data group's channel groups and
 * channel names. It builds one typed observer list per non-VLSD channel group and reads the
 * group's data once. It then copies every sample into ReadValue rows, with ObservedValue choosing
 * the getter from the channel's data type. ReadFile keeps the reader so that Header and ProgramId
 * still reach its blocks afterwards. WalkBlocks works on raw bytes only: it follows links from
 * offset 64 with a stack, then checks the blocks in position order.
 */
#pragma once

// Reads an MDF 4 file that a writer produced back into plain values through
// the reader and typed channel observers, and walks its block layout, for the
// writer tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/channelgroupflag.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace test_support {

/// One decoded value: numbers as double, texts as text, byte arrays as bytes.
struct ReadValue {
  double number = 0.0;
  std::string text;
  std::vector<uint8_t> bytes;
  // Stays false when the getter reports failure or the channel has no observer.
  bool valid = false;
};

struct ReadChannelGroup {
  std::string name;
  uint64_t record_id = 0;
  uint64_t nof_samples = 0;
  std::vector<std::string> channels;
  // Left empty for VLSD groups, whose observer list is empty.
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
  // On a missing name the expectation fails and index 0 is used instead, so the test goes on
  // reading the first channel. at() still throws for a sample past the end or a group without
  // channels.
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
  std::unique_ptr<mdf::MdfReader> reader;
  std::vector<ReadDataGroup> data_groups;
  [[nodiscard]] const mdf::IHeader& Header() const { return *reader->Header(); }
  [[nodiscard]] std::string ProgramId() const { return reader->File()->ProgramId(); }
};

inline ReadValue ObservedValue(const mdf::IChannelObserver& observer, uint64_t sample) {
  ReadValue value;
  // Texts keep their text and byte arrays their bytes; every other data type comes back as a
  // double through GetSampleFloat.
  switch (static_cast<mdf::ChannelDataType>(observer.Channel().DataType())) {
    case mdf::ChannelDataType::StringAscii:
    case mdf::ChannelDataType::StringUtf8:
    case mdf::ChannelDataType::StringUtf16Le:
    case mdf::ChannelDataType::StringUtf16Be:
      value.valid = observer.GetSampleText(sample, value.text, 0);
      break;
    case mdf::ChannelDataType::ByteArray:
      value.valid = observer.GetSampleByteArray(sample, value.bytes);
      break;
    default:
      value.valid = observer.GetSampleFloat(sample, value.number, 0);
      break;
  }
  return value;
}

/// Reads every data group through the reader and one typed observer per
/// channel. VLSD channel groups are listed with their counters but without
/// values.
inline ReadFile ReadBack(std::unique_ptr<mdf::MdfReader> reader) {
  ReadFile result;
  result.reader = std::move(reader);
  // A failure is only recorded; the header check below stops the walk when nothing was read.
  EXPECT_TRUE(result.reader->ReadEverythingButData()) << result.reader->LastError();
  if (result.reader->Header() == nullptr) {
    ADD_FAILURE() << "no header";
    return result;
  }
  for (mdf::IDataGroup* dg : result.reader->Header()->DataGroups()) {
    ReadDataGroup& read = result.data_groups.emplace_back();
    read.record_id_size = dg->RecordIdSize();
    // One list per channel group, in the same order as read.groups, so the index loop below pairs
    // them.
    std::vector<mdf::ChannelObserverList> observers;
    for (const mdf::IChannelGroup* cg : dg->ChannelGroups()) {
      ReadChannelGroup& group = read.groups.emplace_back();
      group.name = cg->Name();
      group.record_id = cg->RecordId();
      group.nof_samples = cg->NofSamples();
      for (const mdf::IChannel* channel : cg->Channels()) {
        group.channels.push_back(channel->Name());
      }
      mdf::ChannelObserverList& list = observers.emplace_back();
      // VLSD groups keep an empty list, which later skips their samples.
      if ((cg->Flags() & static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd)) == 0) {
        mdf::CreateChannelObserversForChannelGroup(*dg, *cg, list);
      }
    }
    // The observers must exist before ReadData, which fills them in one pass over the group's
    // data.
    EXPECT_TRUE(result.reader->ReadData(*dg));
    for (size_t index = 0; index < read.groups.size(); ++index) {
      ReadChannelGroup& group = read.groups[index];
      const mdf::ChannelObserverList& list = observers[index];
      if (list.empty()) {
        continue;
      }
      group.samples.resize(group.nof_samples);
      for (uint64_t sample = 0; sample < group.nof_samples; ++sample) {
        for (const auto& observer : list) {
          // A null observer still takes a slot, so each row stays aligned with channels.
          group.samples[sample].push_back(observer ? ObservedValue(*observer, sample)
                                                   : ReadValue{});
        }
      }
    }
  }
  return result;
}

inline ReadFile ReadBack(const std::string& path) {
  return ReadBack(std::make_unique<mdf::MdfReader>(path));
}

inline ReadFile ReadBack(const std::vector<uint8_t>& bytes) {
  // The bytes are copied into a MemoryStreamBuf that the reader holds through a shared_ptr, so the
  // caller's vector need not outlive the result.
  return ReadBack(std::make_unique<mdf::MdfReader>(std::make_shared<MemoryStreamBuf>(bytes)));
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
  // The walk starts at 64, just after the 64-byte identification block.
  std::vector<uint64_t> todo{64};
  while (!todo.empty()) {
    const uint64_t position = todo.back();
    todo.pop_back();
    // A block reached by several links is checked once.
    if (lengths.count(position) > 0) {
      continue;
    }
    EXPECT_EQ(position % 8, 0U) << position;
    // A block header is 24 bytes: id at 0, length at 8 and link count at 16, with the links from
    // 24 on.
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
    // The bound stops before a link whose 8 bytes would run past the file. For example, a block at
    // 64 with 3 links reads targets at 88, 96 and 104.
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
    // The map is sorted by position, so each block must start at the previous end rounded up to 8.
    // A block at 64 of length 100 ends at 164, so the next one must sit at 168.
    EXPECT_EQ(position, (end + 7) / 8 * 8) << "gap or overlap before " << position;
    end = position + length;
  }
  if (to_end) {
    EXPECT_EQ(end, bytes.size());
  }
  return ids;
}

}  // namespace test_support
