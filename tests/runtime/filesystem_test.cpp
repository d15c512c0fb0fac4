#include "filesystem.h"

#include "../support/fillingfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::pair<std::string, cFileStat_t>> entries(const cFolderIndex_t& index) {
  std::vector<std::pair<std::string, cFileStat_t>> out;
  if (index.root == 0) return out;
  for (auto it = sortedMapBegin(&index); it.ref != nullptr; sortedMapNext(&it)) {
    out.emplace_back(std::string(strData(&it.ref->key), size_t(strSize(&it.ref->key))),
                     it.ref->value);
  }
  return out;
}

std::vector<std::string> keys(const cFolderIndex_t& index) {
  std::vector<std::string> out;
  for (const auto& e : entries(index)) out.push_back(e.first);
  return out;
}

class PosixFs : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rt-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/root/";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    fs_ = fsNewPosix(root_.c_str(), int64_t(root_.size()));
    ASSERT_NE(fs_, nullptr);
  }
  void TearDown() override {
    fsFree(fs_);
    std::system(("rm -rf '" + base_ + "'").c_str());
  }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + rel, std::ios::binary) << text;
  }
  cFileStat_t Stat(const std::string& rel) {
    cFileStat_t st{99, 99};
    EXPECT_TRUE(fsStat(fs_, rel.data(), int64_t(rel.size()), &st)) << rel;
    return st;
  }
  std::string base_;
  std::string root_;
  cFileSystem_t* fs_ = nullptr;
};

TEST(FileSystem, RootRulesAndDefaultBackend) {
  cFileSystem_t fs;
  EXPECT_FALSE(fsInit(&fs, "/data", 5));
  EXPECT_FALSE(fsInit(&fs, "", 0));
  EXPECT_FALSE(fsInit(nullptr, "/data/", 6));
  ASSERT_TRUE(fsInit(&fs, "/data/", 6));
  cFileStat_t st{};
  EXPECT_FALSE(fsStat(&fs, "x", 1, &st));
  EXPECT_FALSE(fsRemove(&fs, "x", 1));
  EXPECT_EQ(fsOpen(&fs, "x", 1, 1), nullptr);
  EXPECT_FALSE(fsMakeFolder(&fs, "x", 1));
  cString_t full;
  strInit(&full);
  fsFullPath(&fs, "..", 2, &full);
  EXPECT_EQ(strSize(&full), 0);
  fsFullPath(&fs, "x", 1, &full);
  EXPECT_STREQ(strData(&full), "/data/x");
  strFree(&full);
  fsDeinit(&fs);
  fsFree(nullptr);
  EXPECT_EQ(fsNew("/data", 5), nullptr);
  fsFree(fsNew("/data/", 6));
}

TEST_F(PosixFs, StatsFilesFoldersAndAbsentPaths) {
  Write("f.bin", "12345");
  ASSERT_EQ(mkdir((root_ + "d").c_str(), 0755), 0);
  const cFileStat_t file = Stat("f.bin");
  EXPECT_EQ(file.type, cFileType_File);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(Stat("d").type, cFileType_Folder);
  EXPECT_EQ(Stat("d").size, 0u);
  const cFileStat_t missing = Stat("missing");
  EXPECT_EQ(missing.type, cFileType_Absent);
  EXPECT_EQ(missing.size, 0u);
  // A path below a regular file is a failing query, not an absent path.
  cFileStat_t st{};
  EXPECT_FALSE(fsStat(fs_, "f.bin/x", 7, &st));
  // A root that names a regular file is no root.
  const std::string fileRoot = root_ + "f.bin/";
  EXPECT_EQ(fsNewPosix(fileRoot.c_str(), int64_t(fileRoot.size())), nullptr);
}

TEST_F(PosixFs, ListsInNameOrderWithoutLinks) {
  Write("b.mf4", "b");
  Write("A.mf4", "aa");
  ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (root_ + "broken").c_str()), 0);
  ASSERT_EQ(symlink("A.mf4", (root_ + "link.mf4").c_str()), 0);
  ASSERT_EQ(symlink(base_.c_str(), (root_ + "outside").c_str()), 0);
  cFolderIndex_t index = {};
  fsList(fs_, "", 0, &index);
  EXPECT_EQ(keys(index), (std::vector<std::string>{"A.mf4", "b.mf4", "sub"}));
  EXPECT_EQ(entries(index)[0].second.size, 2u);
  EXPECT_EQ(entries(index)[2].second.type, cFileType_Folder);
  fsFolderIndexFree(&index);
  // A link is not an input: reported as other and not opened.
  EXPECT_EQ(Stat("link.mf4").type, cFileType_Other);
  EXPECT_EQ(fsOpen(fs_, "link.mf4", 8, 5), nullptr);
}

TEST_F(PosixFs, WalksDepthFirstWithoutFollowingLinks) {
  ASSERT_EQ(mkdir((root_ + "in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "in/z").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "in/a").c_str(), 0755), 0);
  Write("in/z/2.mf4", "x");
  Write("in/a/1.mf4", "x");
  Write("in/top.mf4", "x");
  ASSERT_EQ(symlink("..", (root_ + "in/a/loop").c_str()), 0);
  cFolderIndex_t index = {};
  fsWalk(fs_, "in", 2, &index);
  EXPECT_EQ(keys(index),
            (std::vector<std::string>{"in/a", "in/a/1.mf4", "in/top.mf4", "in/z", "in/z/2.mf4"}));
  fsFolderIndexFree(&index);
  fsWalk(fs_, "in/", 3, &index);  // a trailing '/' gives the same keys
  EXPECT_EQ(keys(index).size(), 5u);
  EXPECT_EQ(keys(index)[0], "in/a");
  fsFolderIndexFree(&index);
}

TEST_F(PosixFs, MakesPrivateFoldersAndFiles) {
  EXPECT_TRUE(fsMakeFolders(fs_, "a//b/", 5));
  EXPECT_TRUE(fsMakeFolders(fs_, "a//b/", 5));
  EXPECT_TRUE(fsMakeFolders(fs_, "", 0));
  struct stat st {};
  ASSERT_EQ(stat((root_ + "a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Write("plain", "x");
  EXPECT_FALSE(fsMakeFolder(fs_, "plain", 5));
  EXPECT_FALSE(fsMakeFolders(fs_, "plain/sub", 9));

  cStream_t* out = fsOpen(fs_, "a/b/out.MF4", 11, 6);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(streamRead(out, nullptr, 0), -2);  // write-only
  EXPECT_EQ(streamWrite(out, "hello", 5), 5);
  EXPECT_EQ(streamClose(out), 0);
  ASSERT_EQ(stat((root_ + "a/b/out.MF4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  cStream_t* in = fsOpen(fs_, "a/b/out.MF4", 11, 5);
  ASSERT_NE(in, nullptr);
  char buf[8] = {};
  EXPECT_EQ(streamRead(in, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(streamClose(in), 0);
  EXPECT_EQ(fsOpen(fs_, "a/b/out.MF4", 11, 4), nullptr);

  // An output is never written through a link.
  ASSERT_EQ(symlink((base_ + "/victim").c_str(), (root_ + "trap").c_str()), 0);
  EXPECT_EQ(fsOpen(fs_, "trap", 4, 6), nullptr);
  EXPECT_NE(access((base_ + "/victim").c_str(), F_OK), 0);

  EXPECT_TRUE(fsRemove(fs_, "a/b/out.MF4", 11));
  EXPECT_EQ(Stat("a/b/out.MF4").type, cFileType_Absent);
  EXPECT_FALSE(fsRemove(fs_, "a/b/out.MF4", 11));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Outputs are written under a new private name and then take their final name in one step,
// replacing an earlier file (or a link) of that name without following it.
TEST_F(PosixFs, TemporaryFilesAreNewPrivateAndMovedIntoPlace) {
  Write("a_out.MF4", "earlier");
  cString_t name;
  cString_t other;
  strInit(&name);
  strInit(&other);
  cStream_t* t = fsOpenTemporary(fs_, "a_out.MF4.tmp", 13, &name);
  ASSERT_NE(t, nullptr);
  cStream_t* u = fsOpenTemporary(fs_, "a_out.MF4.tmp", 13, &other);
  ASSERT_NE(u, nullptr);
  const std::string first(strData(&name), size_t(strSize(&name)));
  EXPECT_EQ(first.rfind("a_out.MF4.tmp", 0), 0u) << first;
  EXPECT_EQ(first.size(), 19u);
  EXPECT_NE(first, std::string(strData(&other)));
  struct stat st {};
  ASSERT_EQ(stat((root_ + first).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(streamWrite(t, "new", 3), 3);
  EXPECT_EQ(streamClose(t), 0);
  EXPECT_EQ(ReadText(root_ + "a_out.MF4"), "earlier");  // untouched until the move

  EXPECT_TRUE(fsRename(fs_, strData(&name), strSize(&name), "a_out.MF4", 9));
  EXPECT_EQ(ReadText(root_ + "a_out.MF4"), "new");
  EXPECT_EQ(Stat(first).type, cFileType_Absent);
  EXPECT_FALSE(fsRename(fs_, strData(&name), strSize(&name), "a_out.MF4", 9));

  ASSERT_EQ(symlink((base_ + "/victim").c_str(), (root_ + "trap").c_str()), 0);
  EXPECT_EQ(streamClose(u), 0);
  EXPECT_TRUE(fsRename(fs_, strData(&other), strSize(&other), "trap", 4));
  EXPECT_EQ(Stat("trap").type, cFileType_File);
  EXPECT_NE(access((base_ + "/victim").c_str(), F_OK), 0);

  std::ofstream(base_ + "/secret") << "s";
  EXPECT_EQ(fsOpenTemporary(fs_, "../x", 4, &name), nullptr);
  EXPECT_EQ(strSize(&name), 0);
  EXPECT_FALSE(fsRename(fs_, "trap", 4, "../secret", 9));
  EXPECT_FALSE(fsRename(fs_, "../secret", 9, "stolen", 6));
  EXPECT_EQ(ReadText(base_ + "/secret"), "s");
  EXPECT_EQ(fsOpenTemporary(fs_, "no/such/folder/x", 16, &name), nullptr);

  cFileSystem_t plain;
  ASSERT_TRUE(fsInit(&plain, root_.c_str(), int64_t(root_.size())));
  EXPECT_EQ(fsOpenTemporary(&plain, "x", 1, &name), nullptr);
  EXPECT_FALSE(fsRename(&plain, "trap", 4, "x", 1));
  fsDeinit(&plain);
  strFree(&name);
  strFree(&other);
}

// Data that waits on disk lives in a file that no name reaches: nothing is left in the folder
// whatever happens to the process, and the file is private while it is open.
TEST_F(PosixFs, ScratchFilesHaveNoNameAndReadBackWhatWasWritten) {
  ASSERT_EQ(mkdir((root_ + "out").c_str(), 0700), 0);
  for (const std::string folder : {"out", "out/", ""}) {
    SCOPED_TRACE(folder);
    cStream_t* s = fsOpenScratch(fs_, folder.data(), int64_t(folder.size()));
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    EXPECT_EQ(streamWrite(s, bytes.data(), bytes.size()), int64_t(bytes.size()));
    cFolderIndex_t listing = {};
    fsList(fs_, "out", 3, &listing);
    EXPECT_TRUE(keys(listing).empty());
    fsFolderIndexFree(&listing);
    EXPECT_EQ(streamSeek(s, 0, 0), 0);
    std::vector<uint8_t> back(bytes.size());
    EXPECT_EQ(streamRead(s, back.data(), back.size()), int64_t(back.size()));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(streamClose(s), 0);
  }
  ASSERT_EQ(symlink(base_.c_str(), (root_ + "link").c_str()), 0);
  EXPECT_EQ(fsOpenScratch(fs_, "link", 4), nullptr);
  EXPECT_EQ(fsOpenScratch(fs_, "absent", 6), nullptr);
  EXPECT_EQ(fsOpenScratch(fs_, "../root", 7), nullptr);
  EXPECT_EQ(fsOpenScratch(nullptr, "out", 3), nullptr);
  cFileSystem_t plain;
  ASSERT_TRUE(fsInit(&plain, root_.c_str(), int64_t(root_.size())));
  EXPECT_EQ(fsOpenScratch(&plain, "out", 3), nullptr);
  fsDeinit(&plain);
}

// The full disk that other tests write to: every file draws on one budget, and the write that
// passes it stores what fits and fails.
TEST_F(PosixFs, AFillingDiskFailsTheWriteThatPassesItsRoom) {
  FillingFs disk(root_, 10);
  ASSERT_NE(disk.Fs(), nullptr);
  cStream_t* out = fsOpen(disk.Fs(), "a", 1, cFsOpen_Write);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(streamWrite(out, "123456", 6), 6);
  EXPECT_EQ(streamSeek(out, 2, 0), 2);
  EXPECT_EQ(streamWrite(out, "ab", 2), 2);  // overwriting takes no room
  cStream_t* scratch = fsOpenScratch(disk.Fs(), "", 0);
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(streamWrite(scratch, "xyz", 3), 3);
  EXPECT_EQ(streamWrite(scratch, "xyz", 3), 1);
  EXPECT_EQ(streamWrite(scratch, "x", 1), -1);
  EXPECT_EQ(disk.FailedWrites(), 2);
  EXPECT_EQ(streamClose(scratch), 0);
  EXPECT_EQ(streamClose(out), 0);
  EXPECT_EQ(ReadText(root_ + "a"), "12ab56");
}

TEST_F(PosixFs, RefusesPathsThatLeaveTheRoot) {
  Write("inside", "x");
  std::ofstream(base_ + "/secret") << "s";
  const std::string bad[] = {"../secret", "/etc/passwd", "x/../../secret",
                             "..",        "a//b",        std::string("inside\0/../..", 13)};
  for (const std::string& p : bad) {
    SCOPED_TRACE(p);
    const auto len = int64_t(p.size());
    cFileStat_t st{};
    EXPECT_FALSE(fsIsSafeRelativePath(p.data(), len));
    EXPECT_FALSE(fsStat(fs_, p.data(), len, &st));
    EXPECT_EQ(fsOpen(fs_, p.data(), len, 5), nullptr);
    EXPECT_FALSE(fsRemove(fs_, p.data(), len));
    EXPECT_FALSE(fsMakeFolder(fs_, p.data(), len));
    cFolderIndex_t index = {};
    fsList(fs_, p.data(), len, &index);
    EXPECT_EQ(index.count, 0u);
    fsFolderIndexFree(&index);
  }
  EXPECT_FALSE(fsMakeFolders(fs_, "a/../../escape", 14));
  EXPECT_NE(access((base_ + "/escape").c_str(), F_OK), 0);
  EXPECT_EQ(access((base_ + "/secret").c_str(), F_OK), 0);
  for (const char* ok : {"", "inside", "a/", "./inside", "..x/y", "a..b"}) {
    EXPECT_TRUE(fsIsSafeRelativePath(ok, int64_t(std::strlen(ok)))) << ok;
  }
}

}  // namespace
