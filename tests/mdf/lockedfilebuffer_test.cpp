// The writers' file buffer: writes at explicit offsets that never send a byte
// twice, whatever a write did before failing; the known extent of the file;
// reads of what is on disk; a failed close; the lock against other writers.

#include "lockedfilebuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "filebytes.h"

namespace {

using mdf::detail::FileCalls;
using mdf::detail::LockedFileBuffer;
using OpenFor = LockedFileBuffer::OpenFor;

/// What the scripted pwrite does at each call, from the first; calls beyond
/// the script pass.
enum class Step { Pass, Half, Interrupt, Zero, Fail };

struct Script {
  std::vector<Step> steps;
  int error = EIO;
  size_t calls = 0;
  /// Every byte range a pwrite put into the file.
  std::vector<std::pair<int64_t, int64_t>> written;
  int close_error = 0;
  int lock_error = 0;
  int pauses = 0;
  LockedFileBuffer* release_on_pause = nullptr;
};

Script* script = nullptr;

ssize_t ScriptedPwrite(int fd, const void* data, size_t size, off_t offset) {
  const size_t call = script->calls++;
  const Step step = call < script->steps.size() ? script->steps[call] : Step::Pass;
  switch (step) {
    case Step::Interrupt:
      errno = EINTR;
      return -1;
    case Step::Fail:
      errno = script->error;
      return -1;
    case Step::Zero:
      return 0;
    case Step::Half:
      size = (size + 1) / 2;
      break;
    case Step::Pass:
      break;
  }
  const ssize_t put = ::pwrite(fd, data, size, offset);
  if (put > 0) {
    script->written.emplace_back(offset, offset + put);
  }
  return put;
}

int ScriptedClose(int fd) {
  const int result = ::close(fd);
  if (script->close_error != 0) {
    errno = script->close_error;
    return -1;
  }
  return result;
}

int ScriptedLock(int fd) {
  if (script->lock_error != 0) {
    errno = script->lock_error;
    return -1;
  }
  return mdf::detail::SystemFileCalls().lock(fd);
}

void ScriptedPause(int /*milliseconds*/) {
  ++script->pauses;
  if (script->release_on_pause != nullptr) {
    script->release_on_pause->Close();
    script->release_on_pause = nullptr;
  }
}

/// Puts the scripted calls in place for the buffers opened while it lives.
class ScriptedCalls {
 public:
  explicit ScriptedCalls(Script& steps) {
    calls_ = mdf::detail::SystemFileCalls();
    calls_.pwrite = ScriptedPwrite;
    calls_.close = ScriptedClose;
    calls_.lock = ScriptedLock;
    calls_.pause = ScriptedPause;
    script = &steps;
    before_ = mdf::detail::UseFileCalls(&calls_);
  }
  ~ScriptedCalls() {
    mdf::detail::UseFileCalls(before_);
    script = nullptr;
  }
  ScriptedCalls(const ScriptedCalls&) = delete;
  ScriptedCalls& operator=(const ScriptedCalls&) = delete;

 private:
  FileCalls calls_{};
  const FileCalls* before_ = nullptr;
};

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("lockedfilebuffer_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

std::vector<char> Pattern(size_t size) {
  std::vector<char> bytes(size);
  for (size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<char>(index * 7 + index / 251);
  }
  return bytes;
}

TEST(LockedFileBufferTest, AWriteThatStopsPartWayIsNeverSentAgain) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    int error;  ///< expected sticky error; 0 when everything is written
  };
  const Case cases[] = {
      {"half, then a full disk", {Step::Half, Step::Fail}, ENOSPC},
      {"half, then an I/O error once", {Step::Pass, Step::Half, Step::Fail}, EIO},
      {"nothing taken", {Step::Zero}, ENOSPC},
      {"interrupted, then written", {Step::Interrupt, Step::Half, Step::Interrupt}, 0},
      {"short counts all through", {Step::Half, Step::Half, Step::Half, Step::Half}, 0},
  };
  const std::vector<char> pattern = Pattern(300'000);
  const std::string path = TempPath("partial.bin");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    std::filesystem::remove(path);
    Script steps;
    steps.steps = test.steps;
    steps.error = test.error == 0 ? EIO : test.error;
    const ScriptedCalls calls(steps);
    LockedFileBuffer file;
    ASSERT_TRUE(file.Open(path, OpenFor::Creating));
    size_t taken = 0;
    while (taken < pattern.size()) {
      const size_t piece = std::min<size_t>(3000, pattern.size() - taken);
      if (file.sputn(pattern.data() + taken, static_cast<std::streamsize>(piece)) !=
          static_cast<std::streamsize>(piece)) {
        break;
      }
      taken += piece;
    }
    const bool synced = file.pubsync() == 0;
    EXPECT_EQ(synced, test.error == 0);
    EXPECT_EQ(file.Error(), test.error);
    // A failure sticks: a sync, a seek or the end send nothing more.
    const size_t calls_after = steps.calls;
    EXPECT_EQ(file.pubsync(), test.error == 0 ? 0 : -1);
    file.pubseekpos(0);
    file.ClearError();
    EXPECT_EQ(file.pubsync(), 0);
    EXPECT_EQ(steps.calls, calls_after);

    // No byte went twice, and the extent is exactly what was written.
    int64_t end = 0;
    std::sort(steps.written.begin(), steps.written.end());
    for (const auto& [from, to] : steps.written) {
      EXPECT_EQ(from, end) << "a range written again or skipped";
      end = to;
    }
    EXPECT_EQ(file.SizeOnDisk(), end);
    if (test.error == 0) {
      EXPECT_EQ(end, static_cast<int64_t>(pattern.size()));
    }
    // Reads see what is on disk.
    std::vector<char> read(pattern.size() + 10);
    ASSERT_EQ(file.pubseekpos(0), 0);
    EXPECT_EQ(file.sgetn(read.data(), static_cast<std::streamsize>(read.size())), end);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + end, pattern.begin()));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(end));
  }
  std::filesystem::remove(path);
}

TEST(LockedFileBufferTest, WritesOverReadsAndCutsAtTheirOffsets) {
  const std::string path = TempPath("update.bin");
  test_support::WriteFileBytes(path, std::vector<uint8_t>(100, 0xAA));
  LockedFileBuffer file;
  ASSERT_TRUE(file.Open(path, OpenFor::Update));
  EXPECT_EQ(file.pubseekoff(0, std::ios_base::end), 100);
  ASSERT_EQ(file.pubseekpos(10), 10);
  file.sputn("abc", 3);
  // Read back through the same buffer: the written bytes first reach the file.
  ASSERT_EQ(file.pubseekpos(9), 9);
  char read[5] = {};
  ASSERT_EQ(file.sgetn(read, 5), 5);
  EXPECT_EQ(std::string(read, 5), std::string("\xAA"
                                              "abc\xAA"));
  // Appended beyond the end, then cut back: the extent follows.
  ASSERT_EQ(file.pubseekoff(0, std::ios_base::end), 100);
  file.sputn("tail", 4);
  EXPECT_EQ(file.pubseekoff(0, std::ios_base::end), 104);
  ASSERT_TRUE(file.Truncate(100));
  EXPECT_EQ(file.SizeOnDisk(), 100);
  ASSERT_TRUE(file.Close());
  const std::vector<uint8_t> bytes = test_support::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 100U);
  EXPECT_EQ(bytes[10], 'a');
  EXPECT_EQ(bytes[12], 'c');
  std::filesystem::remove(path);
}

TEST(LockedFileBufferTest, AFailedCloseIsAFailureWithItsReason) {
  const std::string path = TempPath("close.bin");
  Script steps;
  steps.close_error = EIO;
  const ScriptedCalls calls(steps);
  LockedFileBuffer file;
  ASSERT_TRUE(file.Open(path, OpenFor::Creating));
  file.sputn("x", 1);
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.Failure().find("Input/output error"), std::string::npos) << file.Failure();
  std::filesystem::remove(path);
}

TEST(LockedFileBufferTest, OneWriterHoldsTheFileAndReadersAreNotKeptOut) {
  const std::string path = TempPath("lock.bin");
  std::filesystem::remove(path);
  Script steps;
  const ScriptedCalls calls(steps);
  LockedFileBuffer first;
  ASSERT_TRUE(first.Open(path, OpenFor::Creating));
  EXPECT_TRUE(first.IsLocked());
  first.sputn("first", 5);
  ASSERT_EQ(first.pubsync(), 0);

  // Another writer in the same process waits the whole time, then gives up.
  LockedFileBuffer second;
  EXPECT_FALSE(second.Open(path, OpenFor::Update));
  EXPECT_TRUE(second.IsLockedOut());
  EXPECT_EQ(steps.pauses, LockedFileBuffer::kLockAttempts - 1);
  EXPECT_NE(second.Failure().find("locked by another writer"), std::string::npos);
  EXPECT_FALSE(second.IsOpen());

  LockedFileBuffer reader;
  ASSERT_TRUE(reader.Open(path, OpenFor::Reading));
  char read[5] = {};
  EXPECT_EQ(reader.sgetn(read, 5), 5);
  EXPECT_EQ(std::string(read, 5), "first");
  EXPECT_EQ(reader.sputn("no", 2), 0);  // a reader writes nothing

  // A lock that is let go while the second waits is taken.
  steps.pauses = 0;
  steps.release_on_pause = &first;
  ASSERT_TRUE(second.Open(path, OpenFor::Update));
  EXPECT_EQ(steps.pauses, 1);
  EXPECT_TRUE(second.IsLocked());
  EXPECT_FALSE(first.IsOpen());
  std::filesystem::remove(path);
}

TEST(LockedFileBufferTest, AFileMadeByAFailedOpenIsRemovedAndOneFoundIsKept) {
  const std::string path = TempPath("lockfails.bin");
  std::filesystem::remove(path);
  Script steps;
  steps.lock_error = EIO;
  const ScriptedCalls calls(steps);
  LockedFileBuffer file;
  EXPECT_FALSE(file.Open(path, OpenFor::Creating));
  EXPECT_FALSE(file.IsLockedOut());
  EXPECT_NE(file.Failure().find("Failed to lock the file: Input/output error"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));

  test_support::WriteFileBytes(path, {1, 2, 3});
  EXPECT_FALSE(file.Open(path, OpenFor::Creating));
  EXPECT_EQ(test_support::ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));

  // A file system without locks is written all the same, unlocked.
  steps.lock_error = ENOLCK;
  ASSERT_TRUE(file.Open(path, OpenFor::Update));
  EXPECT_FALSE(file.IsLocked());
  EXPECT_FALSE(file.LockFailure().empty());
  std::filesystem::remove(path);
}

// Made through a link to a file not there yet, the file is the link's, as
// any program that writes through the link makes it; a failed open removes
// the file it made, not the link.
TEST(LockedFileBufferTest, ALinkToAMissingFileIsWrittenThroughToItsFile) {
  const std::string base = TempPath("links");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  ///< link, what it names
    std::string open;
    std::string made;     ///< the file written; empty when the open fails
    const char* failure;  ///< the system's reason then
  };
  const std::vector<Case> cases = {
      {"a link", {{"link", "file"}}, "link", "file", nullptr},
      {"a link to a link", {{"outer", "link"}, {"link", "file"}}, "outer", "file", nullptr},
      {"a link by its full path", {{"link", base + "/real/file"}}, "link", "real/file", nullptr},
      {"a folder reached through a link", {{"folder", "real"}}, "folder/file", "real/file",
       nullptr},
      {"a link into a missing folder", {{"link", "none/file"}}, "link", "", "No such file"},
      {"a loop of links", {{"a", "b"}, {"b", "a"}}, "a", "", "Too many levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/real");
    for (const auto& [link, target] : c.links) {
      std::filesystem::create_symlink(target, base + "/" + link);
    }
    const std::string path = base + "/" + c.open;
    LockedFileBuffer file;
    if (c.made.empty()) {
      EXPECT_FALSE(file.Open(path, OpenFor::Creating));
      EXPECT_NE(file.Failure().find(c.failure), std::string::npos) << file.Failure();
      continue;
    }
    ASSERT_TRUE(file.Open(path, OpenFor::Creating)) << file.Failure();
    EXPECT_TRUE(file.IsCreated());
    EXPECT_TRUE(file.IsLocked());
    const std::vector<char> bytes = Pattern(100);
    ASSERT_EQ(file.sputn(bytes.data(), 100), 100);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(test_support::ReadFileBytes(base + "/" + c.made),
              std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(std::filesystem::is_symlink(base + "/" + c.links.front().first));

    // Opened again, it is found, not made.
    ASSERT_TRUE(file.Open(path, OpenFor::Creating));
    EXPECT_FALSE(file.IsCreated());
    file.Close();

    // A file made through the link and then failed is removed; the link stays.
    std::filesystem::remove(base + "/" + c.made);
    Script steps;
    steps.lock_error = EIO;
    const ScriptedCalls calls(steps);
    LockedFileBuffer failing;
    EXPECT_FALSE(failing.Open(path, OpenFor::Creating));
    EXPECT_FALSE(std::filesystem::exists(base + "/" + c.made));
    EXPECT_TRUE(std::filesystem::is_symlink(base + "/" + c.links.front().first));
  }
  std::filesystem::remove_all(base);
}

}  // namespace
