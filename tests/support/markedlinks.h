#pragma once

// Logger files with one link turned far past the end of the file, as a damaged card gives them:
// its upper 32 bits set, so that 0x17E0 becomes 0xFFFFFFFF000017E0. Taken for a negative "no
// link", such a link left records out without a word; the block that holds it must refuse the
// file instead, naming itself, the link and the end of the file. Each case stands in a finished
// file and in one marked as being written ("UnFinMF ", standard flags 0x05).

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "loggerfile_builder.h"
#include "mdf4blockbytes.h"

namespace tavrion_test {

// The MDF 4 blocks of the kind ("##DG"), in file order.
inline std::vector<size_t> BlocksOfKind(const std::vector<uint8_t>& b, const char* id) {
  std::vector<size_t> out;
  for (size_t at = 64; at + 24 <= b.size(); at += 8) {
    if (std::memcmp(&b[at], id, 4) == 0) out.push_back(at);
  }
  return out;
}

// Marked as being written, asking for the repairs of the standard flags.
inline std::vector<uint8_t> MarkedAsBeingWritten(std::vector<uint8_t> b, uint8_t flags) {
  std::memcpy(b.data(), "UnFinMF ", 8);
  b[60] = flags;
  return b;
}

// A logger file of one channel group whose data block is its last block, as a power loss leaves
// it: marked 0x05, the group counting none, the block's length its header's and `written` bytes,
// and the bytes `behind` appended up to the end of the file.
inline std::vector<uint8_t> LeftByPowerLoss(std::vector<uint8_t> b, uint64_t written,
                                            const std::vector<uint8_t>& behind) {
  const std::vector<size_t> groups = BlocksOfKind(b, "##CG");
  const std::vector<size_t> data = BlocksOfKind(b, "##DT");
  if (groups.size() != 1 || data.empty()) std::abort();
  b = MarkedAsBeingWritten(std::move(b), 0x05);
  uint64_t links = 0;
  std::memcpy(&links, &b[groups[0] + 16], 8);
  std::memset(&b[groups[0] + 24 + 8 * links + 8], 0, 8);
  const uint64_t length = 24 + written;
  std::memcpy(&b[data.back() + 8], &length, 8);
  b.insert(b.end(), behind.begin(), behind.end());
  return b;
}

// The groups of TwoGroupLoggerFile, to change before they are built.
inline LoggerFile TwoGroupLog() {
  LoggerFile log;
  LoggerGroup lin = LinFrameGroup();
  for (uint8_t i = 0; i < 4; ++i) {
    AddLinFrame(&lin, 0.001 * i, 1, uint8_t(0x10 + i), {i, 0x55});
  }
  LoggerGroup can = CanDataFrameGroup(8);
  for (uint8_t i = 0; i < 20; ++i) {
    AddCanFrame(&can, 0.0005 * i, 1, 0x100U + i, false, {i, 1, 2}, 3);
  }
  log.groups = {lin, can};
  return log;
}

// A logger file of two data groups: 4 LIN frames, then 20 CAN frames; each group's records in one
// data block behind its group's blocks.
inline std::vector<uint8_t> TwoGroupLoggerFile() {
  return BuildLoggerFile(TwoGroupLog());
}

// TwoGroupLoggerFile with the CAN frames' records in a data list of two data blocks of 10
// records each, the list and its blocks the last blocks of the file.
inline std::vector<uint8_t> ListedLoggerFile() {
  std::vector<uint8_t> b = TwoGroupLoggerFile();
  const size_t dt = BlocksOfKind(b, "##DT").back();
  const std::vector<uint8_t> records(b.begin() + ptrdiff_t(dt + 24),
                                     b.begin() + ptrdiff_t(dt + test_support::GetLe(b, dt + 8, 8)));
  b.resize(dt);
  const size_t half = records.size() / 2;
  std::vector<uint8_t> offsets = {0, 0, 0, 0};  // flags: offsets listed
  test_support::PutLe(offsets, 2, 4);
  test_support::PutLe(offsets, 0, 8);
  test_support::PutLe(offsets, half, 8);
  const int64_t list = test_support::AppendBlock(b, "##DL", {0, 0, 0}, offsets);
  test_support::SetLink(b, list, 1,
                        test_support::AppendDataBlock(
                            b, "##DT", {records.begin(), records.begin() + ptrdiff_t(half)}));
  test_support::SetLink(
      b, list, 2,
      test_support::AppendDataBlock(b, "##DT", {records.begin() + ptrdiff_t(half), records.end()}));
  test_support::SetLink(b, int64_t(BlocksOfKind(b, "##DG").back()), 2, list);
  return b;
}

inline std::string HexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

// What the block at `block` says of its link `index` that leads to `link` in a file of `size`
// bytes.
inline std::string LinkPastTheEnd(const std::string& kind, size_t block, uint64_t link,
                                  size_t index, size_t size) {
  return "The " + kind + " block at " + HexText(block) + " links " + HexText(link) + " (link " +
         std::to_string(index) + "), past the end of the file at " + HexText(size);
}

struct MarkedLinkCase {
  std::string name;            // of the case, fit for a file name
  std::vector<uint8_t> bytes;  // the file
  std::string reason;          // why readers refuse it
};

// The cases: the first data group's data link, the data list's second entry and the header's
// first data group, each with its upper 32 bits set, finished and marked 0x05.
inline std::vector<MarkedLinkCase> MarkedLinkCases() {
  struct Place {
    const char* name;
    const char* kind;
    size_t index;
  };
  const Place places[] = {{"dgdata", "DG", 2}, {"listentry", "DL", 2}, {"firstdg", "HD", 0}};
  const std::vector<uint8_t> listed = ListedLoggerFile();
  std::vector<MarkedLinkCase> out;
  for (const Place& place : places) {
    const std::string kind = place.kind;
    const size_t block = kind == "HD" ? 64 : BlocksOfKind(listed, ("##" + kind).c_str()).front();
    const uint64_t link =
        0xFFFFFFFF00000000ULL | test_support::GetLe(listed, block + 24 + 8 * place.index, 8);
    std::vector<uint8_t> bytes = listed;
    test_support::SetLink(bytes, int64_t(block), place.index, int64_t(link));
    const std::string reason = LinkPastTheEnd(kind, block, link, place.index, bytes.size());
    out.push_back({place.name, bytes, reason});
    out.push_back({std::string(place.name) + "5", MarkedAsBeingWritten(bytes, 0x05), reason});
  }
  return out;
}

}  // namespace tavrion_test
