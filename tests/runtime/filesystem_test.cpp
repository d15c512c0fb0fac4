#include "filesystem.h"

#include "../support/fillingfs.h"
#include "../support/recordingfs.h"
#include "signalguard.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

// The process's umask, as the program inherits it from its caller, for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The mode fopen gives a new file under the umask the test runs with.
mode_t FopenMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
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
    cFileStat_t st{99, 99, 99, 99, 99, 99};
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

// Every entry is listed with what it is, so that a caller can say why it passes one over.
TEST_F(PosixFs, ListsEveryEntryInNameOrderWithWhatItIs) {
  Write("b.mf4", "b");
  Write("A.mf4", "aa");
  ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (root_ + "broken").c_str()), 0);
  ASSERT_EQ(symlink("A.mf4", (root_ + "link.mf4").c_str()), 0);
  ASSERT_EQ(symlink(base_.c_str(), (root_ + "outside").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "pipe.mf4").c_str(), 0600), 0);
  cFolderIndex_t index = {};
  EXPECT_EQ(fsList(fs_, "", 0, &index), 0);
  struct Seen {
    std::string name;
    uint32_t type;
    uint8_t other;
  };
  std::vector<Seen> seen;
  for (const auto& [name, st] : entries(index)) seen.push_back({name, st.type, st.other});
  const std::vector<Seen> expected = {{"A.mf4", cFileType_File, cFileOther_None},
                                      {"b.mf4", cFileType_File, cFileOther_None},
                                      {"broken", cFileType_Other, cFileOther_Link},
                                      {"link.mf4", cFileType_Other, cFileOther_Link},
                                      {"outside", cFileType_Other, cFileOther_FolderLink},
                                      {"pipe.mf4", cFileType_Other, cFileOther_Fifo},
                                      {"sub", cFileType_Folder, cFileOther_None}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, expected[i].name);
    EXPECT_EQ(seen[i].type, expected[i].type) << seen[i].name;
    EXPECT_EQ(seen[i].other, expected[i].other) << seen[i].name;
  }
  EXPECT_EQ(entries(index)[0].second.size, 2u);
  // The identity is the file's own: the entry and its status agree.
  struct stat a {};
  ASSERT_EQ(stat((root_ + "A.mf4").c_str(), &a), 0);
  EXPECT_EQ(entries(index)[0].second.inode, uint64_t(a.st_ino));
  EXPECT_EQ(entries(index)[0].second.device, uint64_t(a.st_dev));
  fsFolderIndexFree(&index);
  // A link is not an input: reported as other and not opened.
  EXPECT_EQ(Stat("link.mf4").type, cFileType_Other);
  EXPECT_EQ(fsOpen(fs_, "link.mf4", 8, 5), nullptr);
}

// A folder that cannot be listed and entries whose status cannot be read come with the reason.
// Root reads every folder: the rights are taken away in a child that runs as another user.
TEST_F(PosixFs, ListingFailuresComeWithTheirReason) {
  ASSERT_EQ(mkdir((root_ + "closed").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "blind").c_str(), 0755), 0);
  Write("blind/x.mf4", "x");
  // A folder whose own path fits, holding a file whose path is longer than a path may be.
  const int rootFd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(rootFd, 0);
  const std::string part(100, 'd');
  int fd = rootFd;
  std::string deep;
  while (root_.size() + deep.size() + part.size() + 1 < PATH_MAX - 20) {
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    if (fd != rootFd) close(fd);
    fd = next;
    deep += (deep.empty() ? "" : "/") + part;
  }
  const std::string longName = std::string(240, 'x') + ".mf4";
  const int file = openat(fd, longName.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);
  if (fd != rootFd) close(fd);
  close(rootFd);
  const std::string tooLong = deep + "/" + longName;
  ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ + "closed").c_str(), 0), 0);
  ASSERT_EQ(chmod((root_ + "blind").c_str(), 0644), 0);  // listed, its entries not queried

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    cFolderIndex_t index = {};
    if (fsList(fs_, "closed", 6, &index) != EACCES || index.root != 0) failures |= 1;
    fsFolderIndexFree(&index);
    if (fsList(fs_, "blind", 5, &index) != 0) failures |= 2;
    const auto blind = entries(index);
    if (blind.size() != 1 || blind[0].second.other != cFileOther_Unreadable ||
        blind[0].second.error != EACCES) {
      failures |= 4;
    }
    fsFolderIndexFree(&index);
    if (fsList(fs_, deep.data(), int64_t(deep.size()), &index) != 0) failures |= 8;
    const auto listed = entries(index);
    if (listed.size() != 1 || listed[0].first != longName ||
        listed[0].second.other != cFileOther_Unreadable || listed[0].second.error != ENAMETOOLONG) {
      failures |= 16;
    }
    fsFolderIndexFree(&index);
    cFileStat_t st{};
    if (fsStat(fs_, tooLong.data(), int64_t(tooLong.size()), &st) ||
        st.other != cFileOther_Unreadable || st.error != ENAMETOOLONG) {
      failures |= 32;
    }
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod((root_ + "closed").c_str(), 0755);
  chmod((root_ + "blind").c_str(), 0755);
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

TEST_F(PosixFs, MakesPrivateFoldersAndFilesAsFopenDoes) {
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
  // The reason names the folder that could not be made.
  int64_t failed = -1;
  EXPECT_EQ(fsCreateFolders(fs_, "a/plain2/sub", 12, &failed), 0);
  Write("a/file", "x");
  EXPECT_EQ(fsCreateFolders(fs_, "a//file/sub", 11, &failed), ENOTDIR);
  EXPECT_EQ(failed, 7);  // "a//file"
  EXPECT_EQ(fsCreateFolders(fs_, "../x", 4, &failed), EINVAL);

  cStream_t* out = fsOpen(fs_, "a/b/out.MF4", 11, 6);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(streamRead(out, nullptr, 0), -2);  // write-only
  EXPECT_EQ(streamWrite(out, "hello", 5), 5);
  EXPECT_EQ(streamClose(out), 0);
  ASSERT_EQ(stat((root_ + "a/b/out.MF4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, FopenMode());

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

// A run takes away only the folders it made, and only empty ones: fsCreateFolders names the
// folders it made, and fsRemoveEmptyFolder removes nothing but an empty folder.
TEST_F(PosixFs, OnlyEmptyFoldersAreRemoved) {
  ASSERT_TRUE(fsMakeFolders(fs_, "a", 1));
  cStringVec_t made = vecInit<cString_t>();
  EXPECT_EQ(fsCreateFolders(fs_, "a//b/c", 6, nullptr, &made), 0);
  EXPECT_EQ(fsCreateFolders(fs_, "a/b/c/", 6, nullptr, &made), 0);  // nothing new
  std::vector<std::string> names;
  for (int64_t i = 0; i < made.size; ++i) names.emplace_back(strData(&made.data[i]));
  EXPECT_EQ(names, (std::vector<std::string>{"a/b", "a/b/c"}));
  vecFree(&made);

  Write("a/b/file", "x");
  ASSERT_EQ(symlink((root_ + "a/b/c").c_str(), (root_ + "a/link").c_str()), 0);
  const std::pair<std::string, int> cases[] = {
      {"a/b/file", ENOTDIR}, {"a/link", ENOTDIR}, {"a/b", ENOTEMPTY},
      {"a/b/c", 0},          {"a/b/c", ENOENT},   {"../x", EINVAL},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(fsRemoveEmptyFolder(fs_, path.data(), int64_t(path.size())), error) << path;
  }
  EXPECT_EQ(Stat("a/b/file").type, cFileType_File);
  EXPECT_EQ(Stat("a/link").other, cFileOther_Link);
}

// The folder new files go to is taken as named: a link to a folder is that folder, and what is
// made below it is made where it leads. A link to anything else, or to nothing, says why.
TEST_F(PosixFs, AFolderNamedByALinkIsTheFolderItLeadsTo) {
  ASSERT_EQ(mkdir((base_ + "/target").c_str(), 0755), 0);
  ASSERT_EQ(symlink((base_ + "/target").c_str(), (root_ + "out").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root_ + "gone").c_str()), 0);
  ASSERT_EQ(symlink("loop", (root_ + "loop").c_str()), 0);
  Write("file", "x");
  ASSERT_EQ(symlink("file", (root_ + "tofile").c_str()), 0);
  struct Case {
    std::string path;
    int error;
    std::string failed;  // the folder the reason names
  };
  const Case cases[] = {
      {"out", 0, ""},
      {"out/a/b", 0, ""},
      {"gone", ENOENT, "gone"},
      {"gone/sub", ENOENT, "gone"},
      {"loop/sub", ELOOP, "loop"},
      {"tofile/sub", ENOTDIR, "tofile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int64_t failed = -1;
    EXPECT_EQ(fsCreateFolders(fs_, c.path.data(), int64_t(c.path.size()), &failed), c.error);
    if (c.error != 0) {
      EXPECT_EQ(c.path.substr(0, size_t(failed)), c.failed);
    }
  }
  struct stat made {};
  EXPECT_EQ(stat((base_ + "/target/a/b").c_str(), &made), 0);
  // The link carries the identity of the folder it leads to: the outputs' folder is known by it.
  struct stat target {};
  ASSERT_EQ(stat((base_ + "/target").c_str(), &target), 0);
  const cFileStat_t st = Stat("out");
  EXPECT_EQ(st.other, cFileOther_FolderLink);
  EXPECT_EQ(st.device, uint64_t(target.st_dev));
  EXPECT_EQ(st.inode, uint64_t(target.st_ino));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// What the descriptor under a file stream leads to, as /proc shows it.
std::string OpenFileOf(cStream_t* s) {
  const int fd = fileno(reinterpret_cast<cFileStream_t*>(s)->file);
  char target[4096] = {};
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, 4095);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The two ways the POSIX backend makes new files: without a name (O_TMPFILE), and under a
// temporary name where the file system cannot.
struct Backend {
  const char* name;
  cFileSystem_t* (*make)(const char* root, int64_t len);
  bool named;
};
const Backend kBackends[] = {{"nameless", fsNewPosix, false}, {"named", fsNewPosixNamedOnly, true}};

class NewFiles : public PosixFs, public testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    PosixFs::SetUp();
    fsFree(fs_);
    fs_ = GetParam().make(root_.c_str(), int64_t(root_.size()));
    ASSERT_NE(fs_, nullptr);
  }
  // A new file of path with the text written and its stream closed.
  cFsNewFile_t Written(const std::string& path, const std::string& text) {
    cFsNewFile_t file;
    cStream_t* s = nullptr;
    EXPECT_EQ(fsOpenNew(fs_, path.data(), int64_t(path.size()), &file, &s), 0) << path;
    if (s == nullptr) return file;
    EXPECT_EQ(streamWrite(s, text.data(), text.size()), int64_t(text.size()));
    EXPECT_EQ(streamClose(s), 0);
    return file;
  }
  int Link(cFsNewFile_t* file, const std::string& to) {
    return fsLinkNew(fs_, file, to.data(), int64_t(to.size()));
  }
};

INSTANTIATE_TEST_SUITE_P(PosixFs, NewFiles, testing::ValuesIn(kBackends),
                         [](const testing::TestParamInfo<Backend>& p) { return p.param.name; });

// Until it is linked, a new file is nowhere to be seen (or, named, only under its private
// temporary name); the link gives it its name in one step, replacing an earlier file, or a
// link, of that name without following it.
TEST_P(NewFiles, TakeTheirNameOnlyWhenLinked) {
  Write("a_out.MF4", "earlier");
  cFsNewFile_t file = Written("a_out.MF4", "new");
  std::vector<std::string> names = Names(root_);
  if (GetParam().named) {
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("a_out.MF4.tmp", 0), 0u) << names[1];
    EXPECT_EQ(names[1].size(), 19u);
    struct stat st {};
    ASSERT_EQ(stat((root_ + names[1]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, FopenMode());
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"a_out.MF4"});
  }
  EXPECT_EQ(ReadText(root_ + "a_out.MF4"), "earlier");
  EXPECT_EQ(Link(&file, "a_out.MF4"), 0);
  EXPECT_EQ(ReadText(root_ + "a_out.MF4"), "new");
  EXPECT_EQ(Names(root_), std::vector<std::string>{"a_out.MF4"});
  EXPECT_EQ(file.keep, -1);
  EXPECT_EQ(strSize(&file.temporary), 0);
  EXPECT_EQ(fsDropNew(fs_, &file), 0);  // nothing left to drop
  EXPECT_EQ(ReadText(root_ + "a_out.MF4"), "new");

  // Where nothing has the name, and in a folder below the root; the mode is a normal output's.
  ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0700), 0);
  file = Written("sub/b_out.MF4", "b");
  EXPECT_EQ(Link(&file, "sub/b_out.MF4"), 0);
  EXPECT_EQ(Names(root_ + "sub"), std::vector<std::string>{"b_out.MF4"});
  struct stat st {};
  ASSERT_EQ(stat((root_ + "sub/b_out.MF4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, FopenMode());
  EXPECT_EQ(st.st_nlink, 1u);

  ASSERT_EQ(symlink((base_ + "/victim").c_str(), (root_ + "trap").c_str()), 0);
  file = Written("trap", "t");
  EXPECT_EQ(Link(&file, "trap"), 0);
  EXPECT_EQ(Stat("trap").type, cFileType_File);
  EXPECT_EQ(ReadText(root_ + "trap"), "t");
  EXPECT_NE(access((base_ + "/victim").c_str(), F_OK), 0);
}

// An exclusive link takes only a free name: whatever has it (a file, a link that leads nowhere,
// a folder) stays as it was, and the new file can then only be dropped, leaving nothing. Two new
// files for one name: the first takes it, the second fails.
TEST_P(NewFiles, AnExclusiveLinkNeverReplaces) {
  Write("a_out.MF4", "earlier");
  ASSERT_EQ(symlink("nowhere", (root_ + "gone").c_str()), 0);
  ASSERT_EQ(mkdir((root_ + "dir").c_str(), 0700), 0);
  for (const std::string name : {"a_out.MF4", "gone", "dir"}) {
    SCOPED_TRACE(name);
    cFsNewFile_t file = Written(name + ".new", "new");
    EXPECT_EQ(fsLinkNewExclusive(fs_, &file, name.data(), int64_t(name.size())), EEXIST);
    EXPECT_EQ(fsDropNew(fs_, &file), 0);
  }
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"a_out.MF4", "dir", "gone"}));
  EXPECT_EQ(ReadText(root_ + "a_out.MF4"), "earlier");
  EXPECT_EQ(Stat("gone").other, cFileOther_Link);

  cFsNewFile_t first = Written("b_out.MF4", "first");
  cFsNewFile_t second = Written("b_out.MF4", "second");
  EXPECT_EQ(fsLinkNewExclusive(fs_, &first, "b_out.MF4", 9), 0);
  EXPECT_EQ(fsLinkNewExclusive(fs_, &second, "b_out.MF4", 9), EEXIST);
  EXPECT_EQ(fsDropNew(fs_, &second), 0);
  EXPECT_EQ(ReadText(root_ + "b_out.MF4"), "first");
  EXPECT_EQ(strSize(&first.temporary), 0);
  EXPECT_EQ(fsDropNew(fs_, &first), 0);  // nothing left to drop
  // No temporary name stays, and the output has the one name.
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"a_out.MF4", "b_out.MF4", "dir", "gone"}));
  struct stat st {};
  ASSERT_EQ(stat((root_ + "b_out.MF4").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 0777, FopenMode());
}

TEST_P(NewFiles, FailuresKeepTheirReasonAndLeaveNothing) {
  // A folder holds the name: the link fails with the rename's reason, and the file goes.
  ASSERT_EQ(mkdir((root_ + "dir").c_str(), 0700), 0);
  Write("dir/inside", "x");
  Write("other", "o");
  cFsNewFile_t file = Written("dir_out", "d");
  EXPECT_EQ(Link(&file, "dir"), EISDIR);
  EXPECT_EQ(fsDropNew(fs_, &file), 0);
  file = Written("other", "gone");
  EXPECT_EQ(fsDropNew(fs_, &file), 0);
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"dir", "other"}));
  EXPECT_EQ(Names(root_ + "dir"), std::vector<std::string>{"inside"});
  EXPECT_EQ(ReadText(root_ + "other"), "o");

  cStream_t* s = reinterpret_cast<cStream_t*>(&file);
  EXPECT_EQ(fsOpenNew(fs_, "no/such/x", 9, &file, &s), ENOENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(fsOpenNew(fs_, "../x", 4, &file, &s), EINVAL);
  EXPECT_EQ(fsOpenNew(fs_, "dir/", 4, &file, &s), EINVAL);  // a folder, not a file's name
  file = Written("x", "x");
  EXPECT_EQ(Link(&file, "../x"), EINVAL);
  EXPECT_EQ(Link(&file, "no/such/x"), ENOENT);
  EXPECT_EQ(fsDropNew(fs_, &file), 0);
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"dir", "other"}));
  if (GetParam().named) {
    // A temporary name that went missing is a reason too.
    file = Written("y", "y");
    ASSERT_EQ(unlink(strData(&file.temporary)), 0);
    EXPECT_EQ(fsDropNew(fs_, &file), ENOENT);
  }

  cFileSystem_t plain;
  ASSERT_TRUE(fsInit(&plain, root_.c_str(), int64_t(root_.size())));
  EXPECT_EQ(fsOpenNew(&plain, "x", 1, &file, &s), ENOTSUP);
  EXPECT_EQ(fsLinkNew(&plain, &file, "x", 1), ENOTSUP);
  EXPECT_EQ(fsDropNew(&plain, &file), 0);  // empty
  fsDeinit(&plain);
}

// A folder the user named, link or not, is where scratch and new files go: a link at its last
// component leads to the link's target, with or without a trailing '/'.
TEST_P(NewFiles, GoToTheFolderALinkLeadsTo) {
  ASSERT_EQ(mkdir((base_ + "/target").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base_ + "/target").c_str(), (root_ + "link").c_str()), 0);
  for (const std::string folder : {"link", "link/"}) {
    SCOPED_TRACE(folder);
    cStream_t* scratch = fsOpenScratch(fs_, folder.data(), int64_t(folder.size()));
    ASSERT_NE(scratch, nullptr);
    const std::string opened = OpenFileOf(scratch);
    EXPECT_EQ(opened.rfind(base_ + "/target/", 0), 0u) << opened;
    EXPECT_NE(opened.find("(deleted)"), std::string::npos) << opened;
    EXPECT_EQ(streamClose(scratch), 0);

    const std::string name = folder + (folder.back() == '/' ? "" : "/") + "x_out.MF4";
    cFsNewFile_t file = Written(name, folder);
    EXPECT_EQ(Link(&file, name), 0);
    EXPECT_EQ(ReadText(base_ + "/target/x_out.MF4"), folder);
  }
  EXPECT_EQ(Names(base_ + "/target"), std::vector<std::string>{"x_out.MF4"});
}

// A new file's data can be synced after its stream is closed, by either backend, until it has
// its name; its folder's entries after that.
TEST_P(NewFiles, SyncAfterTheStreamIsClosedAndTheFolderAfterTheLink) {
  ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0700), 0);
  cFsNewFile_t file = Written("sub/a_out.MF4", "data");
  EXPECT_EQ(fsSyncNew(fs_, &file), 0);
  EXPECT_EQ(Link(&file, "sub/a_out.MF4"), 0);
  EXPECT_EQ(fsSyncFolder(fs_, "sub/", 4), 0);
  EXPECT_EQ(fsSyncFolder(fs_, "", 0), 0);
  EXPECT_EQ(ReadText(root_ + "sub/a_out.MF4"), "data");
  EXPECT_EQ(Names(root_ + "sub"), std::vector<std::string>{"a_out.MF4"});
  EXPECT_EQ(fsSyncNew(fs_, &file), EBADF);  // linked: the file is no longer new
  EXPECT_EQ(fsSyncFolder(fs_, "missing/", 8), ENOENT);
  EXPECT_EQ(fsSyncFolder(fs_, "../", 3), EINVAL);

  cFileSystem_t plain;
  ASSERT_TRUE(fsInit(&plain, root_.c_str(), int64_t(root_.size())));
  EXPECT_EQ(fsSyncNew(&plain, &file), ENOTSUP);
  EXPECT_EQ(fsSyncFolder(&plain, "", 0), ENOTSUP);
  EXPECT_FALSE(fsIsDurable(&plain));
  fsDeinit(&plain);
}

// A durable file system syncs the parent of every folder it makes, so that the folder stays
// made; an existing folder costs nothing, and a failed sync fails the folder with its reason.
TEST_F(PosixFs, DurableFoldersAreWrittenIntoTheirParents) {
  RecordingFs disk(root_);
  ASSERT_NE(disk.Fs(), nullptr);
  EXPECT_TRUE(fsMakeFolders(disk.Fs(), "plain/x", 7));
  fsSetDurable(disk.Fs(), true);
  EXPECT_TRUE(fsMakeFolders(disk.Fs(), "a/b", 3));
  EXPECT_TRUE(fsMakeFolders(disk.Fs(), "a/b", 3));
  EXPECT_EQ(disk.Calls(),
            (std::vector<std::string>{"makeFolder plain", "makeFolder plain/x", "makeFolder a",
                                      "syncFolder ", "makeFolder a/b", "syncFolder a/"}));
  disk.FailSyncFolder(EIO);
  EXPECT_EQ(fsCreateFolders(disk.Fs(), "c", 1, nullptr), EIO);
  EXPECT_EQ(Stat("c").type, cFileType_Absent);  // made, but not for good: it goes again
}

// A call that cannot make the last folder removes those it made for it, deepest first, and
// leaves those that were there.
TEST_F(PosixFs, AFailedCallRemovesTheFoldersItMade) {
  ASSERT_EQ(mkdir((root_ + "a").c_str(), 0700), 0);
  RecordingFs disk(root_);
  ASSERT_NE(disk.Fs(), nullptr);
  const std::string path = "a/b//c/" + std::string(NAME_MAX + 1, 'x');
  int64_t failed = -1;
  EXPECT_EQ(fsCreateFolders(disk.Fs(), path.data(), int64_t(path.size()), &failed), ENAMETOOLONG);
  EXPECT_EQ(failed, int64_t(path.size()));
  EXPECT_EQ(disk.Calls(), (std::vector<std::string>{"makeFolder a/b", "makeFolder a/b/c",
                                                    "remove a/b/c", "remove a/b"}));
  EXPECT_EQ(Names(root_), std::vector<std::string>{"a"});
  EXPECT_TRUE(Names(root_ + "a").empty());

  // The same for an absolute path, the -O folder's.
  const std::string absolute = root_ + "a/d/e/" + std::string(NAME_MAX + 1, 'x') + "/";
  EXPECT_EQ(fsPosixMakeFolders(absolute.data(), int64_t(absolute.size()), false), ENAMETOOLONG);
  EXPECT_TRUE(Names(root_ + "a").empty());
}

// The -O folder: every missing folder of an absolute path made private, links followed.
TEST_F(PosixFs, MakesAnAbsoluteFolderWithItsParents) {
  Write("file", "x");
  ASSERT_EQ(symlink(root_.c_str(), (base_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (base_ + "/gone").c_str()), 0);
  struct Case {
    std::string path;
    bool durable;
    int error;
    std::string made;  // a folder that exists afterwards, mode 0700 unless it existed before
  };
  const Case cases[] = {
      {base_ + "/x/y/z/", false, 0, base_ + "/x/y/z"},
      {base_ + "/x/y/z", false, 0, base_ + "/x/y/z"},  // again, without the final '/'
      {base_ + "/link/d//e/", true, 0, root_ + "d/e"},
      {base_ + "/x/../w/", false, 0, base_ + "/w"},
      {root_ + "file/sub/", false, ENOTDIR, ""},
      {base_ + "/gone/sub/", false, ENOENT, ""},  // a link that leads nowhere makes nothing
      {"relative/", false, EINVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fsPosixMakeFolders(c.path.data(), int64_t(c.path.size()), c.durable), c.error);
    if (c.made.empty()) continue;
    struct stat st {};
    ASSERT_EQ(stat(c.made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// Forks a child that starts as a new process would, with the signal's default action, unblocked,
// and no core file, runs prepare and then waits for the signal. Nothing of the test framework
// runs in it: when prepare fails, it ends with 99. The child once it is ready, or -1 after a
// failure said.
pid_t ChildReadyForSignal(int number, const std::function<bool()>& prepare) {
  int ready[2];
  if (pipe(ready) != 0) {
    ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!prepare() || write(ready[1], "r", 1) != 1) _exit(99);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  const bool isReady = child > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!isReady) {
    ADD_FAILURE() << "the child did not get ready";
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  return isReady ? child : -1;
}

// A process that a catchable signal ends takes the temporary name of its new file with it and
// dies of that signal; SIGKILL leaves the name behind, but only where the file system cannot
// make files without a name.
TEST_F(PosixFs, ASignalRemovesTheTemporaryNameOfANewFile) {
  for (const Backend& backend : kBackends) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGKILL}) {
      SCOPED_TRACE(std::string(backend.name) + " " + strsignal(number));
      const pid_t child = ChildReadyForSignal(number, [&] {
        cFileSystem_t* fs = backend.make(root_.c_str(), int64_t(root_.size()));
        cFsNewFile_t file;
        cStream_t* s = nullptr;
        return signalGuardInstall() && fs != nullptr &&
               fsOpenNew(fs, "a_out.MF4", 9, &file, &s) == 0 && streamWrite(s, "data", 4) == 4;
      });
      ASSERT_GT(child, 0);
      EXPECT_EQ(Names(root_).size(), backend.named ? 1u : 0u);
      ASSERT_EQ(kill(child, number), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), number);
      if (backend.named && number == SIGKILL) {
        EXPECT_EQ(Names(root_).size(), 1u);
        std::system(("rm -f '" + root_ + "'*").c_str());
      }
      EXPECT_TRUE(Names(root_).empty());
    }
  }
}

// A process that a signal ends takes the folders it made and that hold nothing with it, a folder
// made inside another first, however many it made (more than one chunk of paths' room); a folder
// that was there before it, or that holds a file, stays, and so does one made before the guard
// was installed.
TEST_F(PosixFs, ASignalRemovesTheEmptyFoldersTheProcessMade) {
  ASSERT_EQ(mkdir((root_ + "before").c_str(), 0755), 0);
  std::vector<std::string> folders;  // each with a subfolder "sub"
  for (int i = 0; i < 80; ++i) {
    std::string folder;
    folder.reserve(208);
    folder += 'f';
    folder += std::to_string(100 + i);
    folder.append(200, 'x');
    folders.push_back(std::move(folder));
  }
  const pid_t child = ChildReadyForSignal(SIGTERM, [&] {
    const std::string unguarded = root_ + "unguarded";
    if (signalGuardMakeFolder(unguarded.c_str(), 0700) != 0 || !signalGuardInstall()) return false;
    for (const std::string& folder : folders) {
      const std::string path = folder + "/sub";
      if (fsCreateFolders(fs_, path.data(), int64_t(path.size()), nullptr) != 0) return false;
    }
    const std::string absolute = root_ + "abs/deep/";
    return fsCreateFolders(fs_, "before/sub", 10, nullptr) == 0 &&
           fsPosixMakeFolders(absolute.data(), int64_t(absolute.size()), false) == 0;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(Names(root_).size(), folders.size() + 3);
  Write(folders[3] + "/sub/kept", "x");
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::vector<std::string> left = {"before", folders[3], "unguarded"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(root_), left);
  EXPECT_TRUE(Names(root_ + "before").empty());
  EXPECT_EQ(Names(root_ + folders[3] + "/sub"), std::vector<std::string>{"kept"});
}

// A new file ends with the mode fopen gives a file under the caller's umask, as does one opened
// for writing: an output that replaces an input with -d is as readable as the user's other
// files. A scratch file stays private whatever the umask allows.
TEST_P(NewFiles, TakeTheModeFopenGivesWhileScratchFilesStayPrivate) {
  ASSERT_EQ(mkdir((root_ + "out").c_str(), 0755), 0);
  const struct {
    mode_t mask;
    mode_t mode;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}, {0277, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.mask);
    const ScopedUmask mask(c.mask);
    cStream_t* scratch = fsOpenScratch(fs_, "out", 3);
    ASSERT_NE(scratch, nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(fileno(reinterpret_cast<cFileStream_t*>(scratch)->file), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode & 0600);
    EXPECT_EQ(streamClose(scratch), 0);

    cFsNewFile_t file = Written("out/a_out.MF4", "new");
    EXPECT_EQ(Link(&file, "out/a_out.MF4"), 0);
    ASSERT_EQ(stat((root_ + "out/a_out.MF4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    ASSERT_EQ(unlink((root_ + "out/a_out.MF4").c_str()), 0);

    cStream_t* opened = fsOpen(fs_, "out/b", 5, cFsOpen_Write);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(streamClose(opened), 0);
    ASSERT_EQ(stat((root_ + "out/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    ASSERT_EQ(unlink((root_ + "out/b").c_str()), 0);
  }
}

// Data that waits on disk lives in a file that no name reaches: nothing is left in the folder
// whatever happens to the process, and the file is private while it is open.
TEST_P(NewFiles, ScratchFilesHaveNoNameAndReadBackWhatWasWritten) {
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
