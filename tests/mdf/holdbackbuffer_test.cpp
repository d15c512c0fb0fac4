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

/// A file whose nth write fails: once, or with every write after it too.
class FailingFile : public MemoryStreamBuf {
 public:
  FailingFile(const std::string& text, int nth, bool for_good)
      : MemoryStreamBuf(std::vector<uint8_t>(text.begin(), text.end())),
        nth_(nth),
        for_good_(for_good) {}

 protected:
  std::streamsize xsputn(const char* src, std::streamsize count) override {
    ++writes_;
    if (writes_ == nth_ || (for_good_ && writes_ > nth_)) {
      return 0;
    }
    return MemoryStreamBuf::xsputn(src, count);
  }

 private:
  int nth_;
  bool for_good_;
  int writes_ = 0;
};

TEST(HoldBackBuffer, AFailedCommitPutsBackWhatItWroteOrKeepsItsFirstWrites) {
  struct Case {
    int nth;
    bool for_good;
    const char* left;
    bool as_it_was;
  };
  // Three patches; the file takes writes in their order.
  const std::vector<Case> cases = {
      {1, false, "0123456789", true}, {2, false, "0123456789", true},
      {3, false, "0123456789", true}, {2, true, "0ab3456789", false},
      {3, true, "0ab3cd6789", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("write " + std::to_string(c.nth) + (c.for_good ? " and on" : " once"));
    FailingFile file("0123456789", c.nth, c.for_good);
    HoldBackBuffer tree(file);
    for (const auto& [position, text] :
         std::vector<std::pair<int, std::string>>{{1, "ab"}, {4, "cd"}, {7, "ef"}}) {
      tree.pubseekpos(position, kInOut);
      tree.sputn(text.data(), 2);
    }
    EXPECT_THROW(tree.Commit(), std::runtime_error);
    EXPECT_EQ(file.Bytes(), Bytes(c.left));
    EXPECT_EQ(tree.IsFileAsItWas(), c.as_it_was);
  }
}

}  // namespace
