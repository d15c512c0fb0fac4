#include "path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "logger.h"

namespace {

std::string str(cStringView_t v) {
  return std::string(v.data, size_t(v.size));
}

TEST(PathViews, NameExtensionStemParent) {
  struct Case {
    const char* text;
    const char* base;
    const char* ext;
    const char* stem;
    const char* parent;
  };
  const Case cases[] = {
      {"a/b/c", "c", "c", "", "a/b/"},
      {"a/b/", "", "", "", "a/b/"},
      {"abc", "abc", "abc", "", ""},
      {"a.tar.gz", "a.tar.gz", "gz", "a.tar", ""},
      {"README", "README", "README", "", ""},
      {"a.", "a.", "", "a.", ""},
      {".profile", ".profile", "profile", "", ""},
      {"dir.d/file", "file", "file", "", "dir.d/"},
      {"/", "", "", "", "/"},
      {"/logs/x.MF4", "x.MF4", "MF4", "x", "/logs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto len = int64_t(std::strlen(c.text));
    EXPECT_EQ(str(pathBaseName(c.text, len)), c.base);
    EXPECT_EQ(str(pathExtension(c.text, len)), c.ext);
    EXPECT_EQ(str(pathStem(c.text, len)), c.stem);
    EXPECT_EQ(str(pathParent(c.text, len)), c.parent);
  }
  EXPECT_EQ(pathBaseName("abc", -1).size, 0);
  EXPECT_EQ(pathParent("a/b", -1).size, 0);
  EXPECT_TRUE(pathIsAbsolute("/x", 2));
  EXPECT_FALSE(pathIsAbsolute("x/", 2));
  EXPECT_FALSE(pathIsAbsolute("/", 0));
}

std::vector<std::string> gLines;
void captureLine(const cLogLine_t* line, void*) {
  gLines.emplace_back(line->messageBegin, line->p);
}

class PathResolve : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rt-path-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    gLines.clear();
    logSetSink(LOG_MASK_MESSAGE, nullptr, captureLine);
    logSetThreshold(LOG_ERROR);
  }
  void TearDown() override {
    logSetThreshold(255);
    logSetSink(LOG_MASK_CONTEXT | LOG_MASK_TAG | LOG_MASK_LOCATION | LOG_MASK_MESSAGE, nullptr,
               logSinkStderr);
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Resolve(const std::string& in) {
    cString_t s;
    strInit(&s);
    strAssign(&s, in.data(), int64_t(in.size()));
    pathResolve(&s);
    std::string out(strData(&s), size_t(strSize(&s)));
    strFree(&s);
    return out;
  }
  std::string dir_;
  std::string oldCwd_;
};

TEST_F(PathResolve, RelativePathsUseTheCurrentFolder) {
  cString_t cwd;
  strInit(&cwd);
  ASSERT_TRUE(pathCurrentFolder(&cwd));
  EXPECT_EQ(std::string(strData(&cwd)), dir_ + "/");
  strFree(&cwd);

  EXPECT_EQ(Resolve("x\\y//z"), dir_ + "/x/y/z");
  ASSERT_EQ(mkdir((dir_ + "/x").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/x/y").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/x/y/z").c_str(), 0755), 0);
  EXPECT_EQ(Resolve("x\\y//z"), dir_ + "/x/y/z/");
  EXPECT_EQ(Resolve(dir_ + "/x/"), dir_ + "/x/");
  std::ofstream(dir_ + "/f.mf4") << "x";
  EXPECT_EQ(Resolve("f.mf4"), dir_ + "/f.mf4");
  EXPECT_TRUE(gLines.empty());
}

// A final ".." names the folder above where the text before it leads, and a final "." the folder
// where it leads, which behind a link is another than the text suggests; ".." elsewhere stays for
// the file system.
TEST_F(PathResolve, FinalDotsAreTheFolderTheyName) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/x").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/x/y").c_str(), 0755), 0);
  ASSERT_EQ(symlink("x/y", (dir_ + "/link").c_str()), 0);
  char* real = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string above = std::string(real) + "/";
  std::free(real);
  ASSERT_EQ(chdir((dir_ + "/sub").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"..", above},
      {"../", above},
      {"./..", above},
      {dir_ + "/sub/..", above},
      {"../link/..", above + "x/"},
      {"../link/.", above + "x/y/"},
      {"../link/./", above + "x/y/"},
      {"../link", above + "sub/../link/"},
      {".", above + "sub/"},
      {".//", above + "sub/"},
      {"../sub/../sub", above + "sub/../sub/../sub/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Resolve(in), out) << in;
  }
  EXPECT_TRUE(gLines.empty());
}

// "." components and repeated '/' are resolved from the text alone; ".." is left to the file
// system, which alone knows where it leads behind a link.
TEST_F(PathResolve, DotAndRepeatedSlashComponentsAreDropped) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  std::ofstream(dir_ + "/a.mf4") << "x";
  std::ofstream(dir_ + "/sub/b.mf4") << "x";
  const std::pair<std::string, std::string> cases[] = {
      {"./a.mf4", dir_ + "/a.mf4"},
      {"sub/./b.mf4", dir_ + "/sub/b.mf4"},
      {"sub//b.mf4", dir_ + "/sub/b.mf4"},
      {".//sub//", dir_ + "/sub/"},
      {dir_ + "/./sub/../a.mf4", dir_ + "/sub/../a.mf4"},
      {"/tmp///x-rt-path-none", "/tmp/x-rt-path-none"},
      {"/tmp/./x-rt-path-none//", "/tmp/x-rt-path-none/"},
      {"//", "/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Resolve(in), out) << in;
  }
  EXPECT_TRUE(gLines.empty());
}

// An empty name names nothing, not the current folder; a file named as a folder keeps its '/',
// so that whoever uses it meets the system's answer rather than the file.
TEST_F(PathResolve, EmptyNamesAndFilesNamedAsFoldersStayAsNamed) {
  std::ofstream(dir_ + "/a.mf4") << "x";
  EXPECT_EQ(Resolve(""), "");
  EXPECT_EQ(Resolve("a.mf4/"), dir_ + "/a.mf4/");
  EXPECT_EQ(Resolve("a.mf4//"), dir_ + "/a.mf4/");
  EXPECT_EQ(Resolve("a.mf4/."), dir_ + "/a.mf4/");
  EXPECT_TRUE(gLines.empty());
}

// Every caller says what it could not do with the path, with the reason: the path's own line
// is a detail, shown from the warning level on.
TEST_F(PathResolve, FailedQueryIsADetailWithItsReasonAndKeepsThePath) {
  std::ofstream(dir_ + "/file") << "x";
  const std::string below = dir_ + "/file/inner";
  EXPECT_EQ(Resolve(below), below);
  EXPECT_TRUE(gLines.empty());
  logSetThreshold(LOG_WARNING);
  EXPECT_EQ(Resolve(below), below);
  EXPECT_EQ(Resolve(below + "/.."), below + "/..");
  const std::string why = std::string(": ") + std::strerror(ENOTDIR);
  EXPECT_EQ(gLines, (std::vector<std::string>{"Could not stat path " + below + why,
                                              "Could not stat path " + below + "/.." + why}));
}

}  // namespace
