// "-d" deletes an input only once its output would survive a power cut: the output's data reach
// the disk before it takes its name, its folder's entries after, and only then is the input
// removed. Without "-d" nothing is synced.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver.h"
#include "filesystem.h"
#include "logcollector.h"
#include "loggerfile_builder.h"
#include "recordingfs.h"
#include "sink.h"

namespace {

namespace fs = std::filesystem;

// The paths of the files and folders synced while one is alive, in order.
struct SyncRecorder {
  static SyncRecorder*& Current() {
    static SyncRecorder* current = nullptr;
    return current;
  }
  SyncRecorder() { Current() = this; }
  ~SyncRecorder() { Current() = nullptr; }
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;
  bool Synced(const std::string& path) const {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  std::vector<std::string> paths;
};

}  // namespace

// Every fsync of this program goes by here, and on to the system.
extern "C" int fsync(int fd) {
  if (SyncRecorder* recorder = SyncRecorder::Current()) {
    std::error_code ec;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    recorder->paths.push_back(ec ? std::string("?") : path.string());
  }
  return int(syscall(SYS_fsync, fd));
}

namespace {

std::vector<uint8_t> LoggerBytes(uint32_t split = 1) {
  tavrion_test::LoggerFile log;
  log.split = split;
  auto can = tavrion_test::CanDataFrameGroup(8);
  tavrion_test::AddCanFrame(&can, 0.001, 1, 0x123, false, {1, 2, 3}, 3);
  log.groups = {can};
  return tavrion_test::BuildLoggerFile(log);
}

void WriteInput(const std::string& path, uint32_t split) {
  const std::vector<uint8_t> input = LoggerBytes(split);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
}

// Converts the folder run below the disk's root, as the program does; the result's bits.
uint32_t ConvertRun(RecordingFs* disk, bool deleteConverted) {
  cConverterOptions_t options{};
  options.bufferSize = -1;
  options.deleteConverted = deleteConverted ? 1 : 0;
  cRecordSink_t* sink = sinkCreate(disk->Fs());
  cConverter_t* converter = converterCreate(disk->Fs(), disk->Fs(), 1, &options, &sink->base);
  if (sink == nullptr || converter == nullptr) {
    ADD_FAILURE() << "no sink or no converter";
    sinkDestroy(sink);
    return ~0u;
  }
  sinkSetConverter(sink, converter);
  cStringVec_t inputs = vecInit<cString_t>();
  cString_t run;
  strInitFrom(&run, "run", 3);
  vecPush(&inputs, run);
  const uint32_t bits = convertInputs(converter, &inputs);
  vecFree(&inputs);
  sinkDestroy(sink);
  converterFree(converter);
  return bits;
}

// A scratch folder of its own, gone with the object; path ends with '/'.
struct ScratchRoot {
  ScratchRoot() {
    char pattern[] = "/tmp/tavrion-delete-XXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "no scratch folder: " << strerror(errno);
    path = std::string(pattern) + "/";
  }
  ~ScratchRoot() { fs::remove_all(path); }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  std::string path;
};

// Output files and folders are named in full: '@' in an expected line stands for the root. An
// empty line asks for nothing.
void ExpectLogged(const tavrion_test::LogCollector& logs, std::string line,
                  const std::string& root) {
  if (line.empty()) return;
  const size_t at = line.find('@');
  if (at != std::string::npos) line.replace(at, 1, root);
  EXPECT_TRUE(logs.Mentions(line)) << line;
}

TEST(DeleteConverted, OutputIsOnDiskBeforeItsInputGoes) {
  const std::string makeFolder = "makeFolder run_out";
  const std::string syncRoot = "syncFolder ";
  const std::string syncNew = "syncNew";
  const std::string link = "linkNew run_out/a_out.MF4";
  const std::string syncFolder = "syncFolder run_out/";
  const std::string remove = "remove run/a.mf4";
  // The run's end: the folder it made goes when it holds nothing.
  const std::string endOfRun = "removeFolder run_out";
  struct Case {
    const char* name;
    bool deleteConverted;
    int syncNewError;
    int syncFolderError;
    uint32_t bits;
    std::vector<std::string> calls;
    bool outputStays;
    std::string line;  // an error line the run must log, or empty
  };
  const Case cases[] = {
      {"without -d nothing is synced", false, 0, 0, 0, {makeFolder, link, endOfRun}, true, ""},
      {"with -d",
       true,
       0,
       0,
       0,
       {makeFolder, syncRoot, syncNew, link, syncFolder, remove, endOfRun},
       true,
       ""},
      {"the output's data cannot be synced",
       true,
       EIO,
       0,
       8,
       {makeFolder, syncRoot, syncNew, endOfRun},
       false,
       "Could not write output file @run_out/a_out.MF4 to disk: " + std::string(strerror(EIO))},
      // The output is whole under its name, but the name may not survive: the input stays.
      {"its folder cannot be synced",
       true,
       0,
       ENOSPC,
       8,
       {syncNew, link, syncFolder},
       true,
       "Could not write the folder entry of output file @run_out/a_out.MF4 to disk: " +
           std::string(strerror(ENOSPC))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchRoot scratch;
    const std::string& root = scratch.path;
    fs::create_directories(root + "run");
    if (c.syncFolderError != 0) fs::create_directories(root + "run_out");  // no folder to make
    WriteInput(root + "run/a.mf4", 1);

    RecordingFs disk(root);
    ASSERT_NE(disk.Fs(), nullptr);
    disk.FailSyncNew(c.syncNewError);
    disk.FailSyncFolder(c.syncFolderError);
    tavrion_test::LogCollector logs;
    EXPECT_EQ(ConvertRun(&disk, c.deleteConverted), c.bits);

    EXPECT_EQ(disk.Calls(), c.calls);
    const bool deleted = c.deleteConverted && c.bits == 0;
    EXPECT_EQ(fs::exists(root + "run/a.mf4"), !deleted);
    EXPECT_EQ(fs::exists(root + "run_out/a_out.MF4"), c.outputStays);
    ExpectLogged(logs, c.line, root);
  }
}

// An input goes only once every folder on its output's path is in its parent on the disk: a
// folder that an earlier run left, or one whose own entries could not be written, has its parent
// synced before an input that relies on it is deleted, once per run when that works. A new
// folder that cannot be written into its parent fails its input and goes; the next input makes
// it again.
TEST(DeleteConverted, FoldersOnTheOutputsPathAreOnDiskBeforeAnInputGoes) {
  const std::string makeFolder = "makeFolder run_out";
  const std::string syncRoot = "syncFolder ";
  const std::string syncNew = "syncNew";
  const std::string linkA = "linkNew run_out/a_out.MF4";
  const std::string linkB = "linkNew run_out/b_out.MF4";
  const std::string syncFolder = "syncFolder run_out/";
  const std::string removeA = "remove run/a.mf4";
  const std::string removeB = "remove run/b.mf4";
  const std::string removeFolder = "remove run_out";
  const std::string endOfRun = "removeFolder run_out";  // when it holds nothing
  const std::string eio = strerror(EIO);
  struct Case {
    const char* name;
    bool folderFromBefore;
    std::vector<int> failingSyncs;  // which fsSyncFolder calls fail, counted from 1
    std::vector<std::string> calls;
    bool aOutput, bDeleted, bOutput;  // a is deleted only where no sync fails
    std::string line;                 // a line the run must log, or empty
  };
  const Case cases[] = {
      {"the new folder cannot be written into the root",
       false,
       {1},
       {makeFolder, syncRoot, removeFolder, makeFolder, syncRoot, syncNew, linkB, syncFolder,
        removeB, endOfRun},
       false,
       true,
       true,
       "Could not create output folder @run_out: " + eio},
      {"nor when b makes it again",
       false,
       {1, 2},
       {makeFolder, syncRoot, removeFolder, makeFolder, syncRoot, removeFolder},
       false,
       false,
       false,
       "Could not create output folder @run_out: " + eio},
      {"the new folder's own entries cannot be written",
       false,
       {2},
       {makeFolder, syncRoot, syncNew, linkA, syncFolder, syncNew, linkB, syncFolder, removeB,
        endOfRun},
       true,
       true,
       true,
       "Could not write the folder entry of output file @run_out/a_out.MF4 to disk: " + eio},
      {"a folder from an earlier run",
       true,
       {},
       {syncNew, linkA, syncFolder, syncRoot, removeA, syncNew, linkB, syncFolder, removeB},
       true,
       true,
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchRoot scratch;
    const std::string& root = scratch.path;
    fs::create_directories(root + "run");
    if (c.folderFromBefore) fs::create_directories(root + "run_out");
    WriteInput(root + "run/a.mf4", 1);
    WriteInput(root + "run/b.mf4", 2);

    RecordingFs disk(root);
    ASSERT_NE(disk.Fs(), nullptr);
    for (int n : c.failingSyncs) disk.FailSyncFolderCall(n, EIO);
    tavrion_test::LogCollector logs;
    const bool aDeleted = c.failingSyncs.empty();
    EXPECT_EQ(ConvertRun(&disk, true), aDeleted && c.bDeleted ? 0u : 8u);

    EXPECT_EQ(disk.Calls(), c.calls);
    EXPECT_EQ(fs::exists(root + "run/a.mf4"), !aDeleted);
    EXPECT_EQ(fs::exists(root + "run_out/a_out.MF4"), c.aOutput);
    EXPECT_EQ(fs::exists(root + "run/b.mf4"), !c.bDeleted);
    EXPECT_EQ(fs::exists(root + "run_out/b_out.MF4"), c.bOutput);
    ExpectLogged(logs, c.line, root);
  }
}

// The -O folder may be one that an earlier run made and could not write into its parent: each
// folder of its path is written into its parent, whether this run makes it or finds it.
TEST(DeleteConverted, AnOutputFolderThatWasThereIsWrittenIntoItsParent) {
  const ScratchRoot scratch;
  const std::string base = scratch.path.substr(0, scratch.path.size() - 1);
  fs::create_directories(base + "/out");
  const std::string folder = base + "/out/new/";
  {
    SyncRecorder syncs;
    ASSERT_EQ(fsPosixMakeFolders(folder.data(), int64_t(folder.size()), false), 0);
    EXPECT_TRUE(syncs.paths.empty());  // without -d nothing is synced
  }
  fs::remove(base + "/out/new");
  SyncRecorder syncs;
  ASSERT_EQ(fsPosixMakeFolders(folder.data(), int64_t(folder.size()), true), 0);
  EXPECT_TRUE(syncs.Synced(base)) << "out, which was there, is not written into its parent";
  EXPECT_TRUE(syncs.Synced(base + "/out")) << "new is not written into out";
}

}  // namespace
