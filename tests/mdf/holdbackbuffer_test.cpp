// The stream buffer of one write of a block tree: appended bytes go straight
// into the file, bytes written over what the file held wait for the commit,
// and reads see both.

#include "holdbackbuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memorystreambuf.h"

namespace {

using mdf::detail::HoldBackBuffer;
using test_support::MemoryStreamBuf;

constexpr auto kInOut = std::ios_base::in | std::ios_base::out;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(HoldBackBuffer, WritesOverTheFileWaitForTheCommitAndReadsSeeThem) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "not committed");
    MemoryStreamBuf file(Bytes("0123456789"));
    {
      HoldBackBuffer tree(file);
      EXPECT_EQ(tree.HeldEnd(), 10);
      // A write across the old end: the held part waits, the rest is appended.
      tree.pubseekpos(8, kInOut);
      EXPECT_EQ(tree.sputn("abcd", 4), 4);
      tree.pubseekpos(2, kInOut);
      EXPECT_EQ(tree.sputn("XY", 2), 2);
      tree.pubseekpos(3, kInOut);
      tree.sputc('Z');  // later writes cover earlier ones
      EXPECT_EQ(file.Bytes(), Bytes("0123456789cd"));
      EXPECT_EQ(tree.pubseekoff(0, std::ios_base::end, kInOut), 12);

      char read[12] = {};
      tree.pubseekpos(0, kInOut);
      EXPECT_EQ(tree.sgetn(read, 12), 12);
      EXPECT_EQ(std::string(read, 12), "01XZ4567abcd");
      tree.pubseekpos(3, kInOut);
      EXPECT_EQ(tree.sgetc(), 'Z');
      EXPECT_EQ(tree.sbumpc(), 'Z');
      EXPECT_EQ(tree.pubseekoff(0, std::ios_base::cur, kInOut), 4);
      if (commit) {
        tree.Commit();
      }
    }
    EXPECT_EQ(file.Bytes(), Bytes(commit ? "01XZ4567abcd" : "0123456789cd"));
  }
}

TEST(HoldBackBuffer, AShortAppendAndAFailedCommitAreTold) {
  MemoryStreamBuf file(Bytes("0123"));
  file.MaxSize(6);
  HoldBackBuffer tree(file);
  tree.pubseekoff(0, std::ios_base::end, kInOut);
  EXPECT_EQ(tree.sputn("abcd", 4), 2);

  MemoryStreamBuf held(Bytes("0123"));
  HoldBackBuffer failing(held);
  failing.pubseekpos(1, kInOut);
  failing.sputn("xy", 2);
  held.MaxSize(0);  // the disk filled meanwhile
  EXPECT_THROW(failing.Commit(), std::runtime_error);
}

}  // namespace
