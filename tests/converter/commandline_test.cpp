// The built program over command lines as a user types them: its exit status, the line on
// standard error that says why an input or an option was not taken, and what it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "canframes_builder.h"
#include "commandline_table.h"
#include "container_test_builder.h"
#include "damagedinputs.h"
#include "markedlinks.h"
#include "unknowngroups.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::CheckCommandLineTable;
using tavrion_test::CommandLineRow;

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const std::vector<uint8_t>& SmallLog() {
  static const std::vector<uint8_t> bytes = tavrion_test::ManyCanFrames(100);
  return bytes;
}

// Larger than the full disks below take, as it is and as its output.
const std::vector<uint8_t>& LargeLog() {
  static const std::vector<uint8_t> bytes = tavrion_test::ManyCanFrames(20000);
  return bytes;
}

// Every row gets in/a.MF4 and an empty output folder out/.
void Inputs(const fs::path& scratch) {
  WriteBytes(scratch / "in/a.MF4", SmallLog());
  fs::create_directories(scratch / "out");
}

void Link(const fs::path& scratch, const std::string& to, const std::string& name) {
  fs::create_symlink(to, scratch / name);
}

void Pipe(const fs::path& scratch, const std::string& name) {
  ASSERT_EQ(mkfifo((scratch / name).c_str(), 0600), 0) << std::strerror(errno);
}

// in/deep/ holds a chain of folders whose last file's path is longer than a path may be.
void DeepFolders(const fs::path& scratch) {
  fs::create_directories(scratch / "in/deep");
  int fd = open((scratch / "in/deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string part(200, 'd');
  for (size_t length = 0; length < PATH_MAX; length += part.size() + 1) {
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = openat(fd, "x.MF4", O_WRONLY | O_CREAT, 0644);
  close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, SmallLog().data(), SmallLog().size()), ssize_t(SmallLog().size()));
  close(file);
}

// A folder whose owner may not write in it.
void ReadOnlyFolder(const fs::path& scratch) {
  fs::create_directories(scratch / "ro");
  fs::permissions(scratch / "ro", fs::perms::owner_read | fs::perms::owner_exec);
}

// Inputs named on the command line and found in folders that are not converted: each says why,
// and a named one makes the status non-zero.
TEST(CommandLine, EveryInputNotConvertedSaysWhy) {
  const std::string link = "a symbolic link, which the converter does not follow";
  const CommandLineRow rows[] = {
      {{"-O", "out/", "in/a.MF4"}, 0, "", {"out/a_out.MF4"}},
      {{"-O", "out/", "nosuch.MF4"},
       1,
       "nosuch.MF4: Could not find input file/folder: No such file or directory",
       {}},
      {{"-O", "out/", "in/a.mdf"},
       8,
       "a.mdf: Not converted: not a file the converter takes (extension mf4, mfc, mfe or mfm)",
       {},
       {"out/a_out.MF4"},
       [](const fs::path& s) { WriteBytes(s / "in/a.mdf", SmallLog()); }},
      {{"-O", "out/", "link.MF4"},
       129,
       "link.MF4: Not converted: " + link,
       {},
       {"out/link_out.MF4"},
       [](const fs::path& s) { Link(s, "in/a.MF4", "link.MF4"); }},
      {{"-O", "out/", "gone.MF4"},
       129,
       "gone.MF4: Not converted: " + link,
       {},
       {},
       [](const fs::path& s) { Link(s, "nowhere", "gone.MF4"); }},
      {{"-O", "out/", "pipe.MF4"},
       129,
       "pipe.MF4: Not converted: a named pipe, not a regular file",
       {},
       {},
       [](const fs::path& s) { Pipe(s, "pipe.MF4"); }},
      {{"-O", "out/", "/dev/zero"}, 129, "zero: Not converted: a device, not a regular file", {}},
      // Inside a folder: the others convert, what is not followed is said, status 0.
      {{"-O", "out/", "in/"},
       0,
       "in/l.MF4: Not converted: " + link,
       {"out/in_out/a_out.MF4"},
       {"out/in_out/l_out.MF4"},
       [](const fs::path& s) { Link(s, "a.MF4", "in/l.MF4"); }},
      {{"-O", "out/", "in/"},
       0,
       "in/p.MF4: Not converted: a named pipe, not a regular file",
       {"out/in_out/a_out.MF4"},
       {},
       [](const fs::path& s) { Pipe(s, "in/p.MF4"); }},
      {{"-O", "out/", "in/"},
       8,
       std::string(std::strerror(ENAMETOOLONG)),
       {"out/in_out/a_out.MF4"},
       {},
       DeepFolders},
      // What the user may not read: the rest converts, the run fails.
      {{"-O", "out/", "in/"},
       8,
       "in/sub: Could not list folder: " + std::string(std::strerror(EACCES)),
       {"out/in_out/a_out.MF4"},
       {"out/in_out/sub"},
       [](const fs::path& s) {
         WriteBytes(s / "in/sub/b.MF4", SmallLog());
         fs::permissions(s / "in/sub", fs::perms::none);
       },
       true},
      {{"-O", "out/", "in/"},
       8,
       "in/sub/b.MF4: Could not query for information: " + std::string(std::strerror(EACCES)),
       {"out/in_out/a_out.MF4"},
       {"out/in_out/sub/b_out.MF4"},
       [](const fs::path& s) {
         WriteBytes(s / "in/sub/b.MF4", SmallLog());
         fs::permissions(s / "in/sub", fs::perms::owner_read);
       },
       true},
      {{"-O", "out/", "in/a.MF4"},
       8,
       "a.MF4: Could not open input file: " + std::string(std::strerror(EACCES)),
       {},
       {"out/a_out.MF4"},
       [](const fs::path& s) { fs::permissions(s / "in/a.MF4", fs::perms::none); },
       true},
  };
  CheckCommandLineTable(rows, Inputs);
}

// A logger file of device 0012ABCD without frames, as a logger writes while its buses are quiet.
std::vector<uint8_t> QuietLog(uint32_t session = 1) {
  tavrion_test::LoggerFile log;
  log.session = session;
  return tavrion_test::BuildLoggerFile(log);
}

// The position of the header's comment block in a logger file, as the log shows it.
std::string HeaderCommentAt(const std::vector<uint8_t>& file) {
  const std::string comment = "<HDcomment";
  const std::string block = "##MD";
  const auto at = std::search(file.begin(), file.end(), comment.begin(), comment.end());
  const auto md = std::find_end(file.begin(), at, block.begin(), block.end());
  char text[32];
  std::snprintf(text, sizeof text, "0x%zX", size_t(md - file.begin()));
  return text;
}

// --- Logger files left unfinished, and their data stored otherwise ----------------------------

using test_support::GetLe;

void SetLe(std::vector<uint8_t>& b, size_t at, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) b.at(at + i) = uint8_t(value >> (8 * i));
}

// The blocks of the kind, in file order.
std::vector<size_t> BlocksOf(const std::vector<uint8_t>& b, const char* id) {
  std::vector<size_t> out;
  for (size_t at = 64; at + 24 <= b.size(); at += 8) {
    if (std::memcmp(&b[at], id, 4) == 0) out.push_back(at);
  }
  return out;
}

// Marked as being written, asking for the repairs of the standard flags.
std::vector<uint8_t> Marked(std::vector<uint8_t> b, uint8_t flags) {
  std::memcpy(b.data(), "UnFinMF ", 8);
  b[60] = flags;
  return b;
}

// The SmallLog as a logger leaves it on a power loss: marked 0x05, its group counting 0 records
// and its data block as long as its header, the records behind it to the end of the file.
std::vector<uint8_t> PowerLoss() {
  std::vector<uint8_t> b = Marked(SmallLog(), 0x05);
  const size_t cg = BlocksOf(b, "##CG").at(0);
  SetLe(b, cg + 24 + 8 * GetLe(b, cg + 16, 8) + 8, 0);
  SetLe(b, BlocksOf(b, "##DT").at(0) + 8, 24);
  return b;
}

enum class Store { List, Zipped };

// The SmallLog with its records, the last block of the file, in a list of two data blocks of
// 50 records each or in one block of deflated data.
std::vector<uint8_t> Stored(Store store) {
  std::vector<uint8_t> b = SmallLog();
  const size_t dt = BlocksOf(b, "##DT").at(0);
  const std::vector<uint8_t> records(b.begin() + ptrdiff_t(dt + 24),
                                     b.begin() + ptrdiff_t(dt + GetLe(b, dt + 8, 8)));
  b.resize(dt);
  int64_t data = 0;
  if (store == Store::List) {
    const size_t half = records.size() / 2;
    const int64_t first = test_support::AppendDataBlock(
        b, "##DT", {records.begin(), records.begin() + ptrdiff_t(half)});
    const int64_t second = test_support::AppendDataBlock(
        b, "##DT", {records.begin() + ptrdiff_t(half), records.end()});
    std::vector<uint8_t> list = {0, 0, 0, 0};  // offsets listed
    test_support::PutLe(list, 2, 4);
    test_support::PutLe(list, 0, 8);
    test_support::PutLe(list, half, 8);
    data = test_support::AppendBlock(b, "##DL", {0, first, second}, list);
  } else {
    uLongf size = compressBound(uLong(records.size()));
    std::vector<uint8_t> deflated(size);
    if (compress2(deflated.data(), &size, records.data(), uLong(records.size()), 6) != Z_OK) {
      ADD_FAILURE() << "no deflate";
    }
    deflated.resize(size);
    std::vector<uint8_t> zipped = {'D', 'T', 0, 0};  // deflate of a data block's bytes
    test_support::PutLe(zipped, 0, 4);
    test_support::PutLe(zipped, records.size(), 8);
    test_support::PutLe(zipped, deflated.size(), 8);
    zipped.insert(zipped.end(), deflated.begin(), deflated.end());
    data = test_support::AppendBlock(b, "##DZ", {}, zipped);
  }
  SetLe(b, BlocksOf(b, "##DG").at(0) + 24 + 16, uint64_t(data));
  while (b.size() % 8 != 0) b.push_back(0);
  return b;
}

// The list's second entry turned to its first data block: both read the same records.
std::vector<uint8_t> OverlappingList() {
  std::vector<uint8_t> b = Stored(Store::List);
  const size_t dl = BlocksOf(b, "##DL").at(0);
  SetLe(b, dl + 24 + 16, GetLe(b, dl + 24 + 8, 8));
  return b;
}

// The list without its last data block.
std::vector<uint8_t> ListWithoutItsEnd() {
  std::vector<uint8_t> b = Stored(Store::List);
  SetLe(b, BlocksOf(b, "##DL").at(0) + 24 + 16, 0);
  return b;
}

// The deflated block cut off by the end of the file, halfway through its data.
std::vector<uint8_t> CutZipped() {
  std::vector<uint8_t> b = Stored(Store::Zipped);
  const size_t dz = BlocksOf(b, "##DZ").at(0);
  b.resize(dz + 48 + size_t(GetLe(b, dz + 40, 8)) / 2);
  return b;
}

// The deflated block claiming 4 GiB of records.
std::vector<uint8_t> ZippedOfAnotherSize() {
  std::vector<uint8_t> b = Stored(Store::Zipped);
  SetLe(b, BlocksOf(b, "##DZ").at(0) + 32, uint64_t(1) << 32);
  return b;
}

// A logger file of 20 CAN FD frames whose data bytes are variable-length values, all behind the
// frames' records in the one data block, the last block of the file. values: the values their
// group counts; kept: the values the data keep.
std::vector<uint8_t> VariableLengthLog(uint64_t values, uint64_t kept) {
  constexpr uint64_t kFrames = 20;
  tavrion_test::LoggerFile log;
  log.oneDataGroup = true;
  log.vlsdPlace = tavrion_test::LoggerFile::VlsdPlace::AllLast;
  tavrion_test::LoggerGroup fd = tavrion_test::CanDataFrameGroup(64);
  fd.fields.back().vlsd = true;
  for (uint64_t i = 0; i < kFrames; ++i) {
    tavrion_test::AddCanFrame(&fd, 0.001 * double(i), 1, 0x200, false,
                              std::vector<uint8_t>(64, uint8_t(i + 1)), 15, true);
  }
  log.groups = {fd};
  std::vector<uint8_t> b = tavrion_test::BuildLoggerFile(log);
  for (const size_t cg : BlocksOf(b, "##CG")) {
    const size_t data = cg + 24 + 8 * GetLe(b, cg + 16, 8);
    if ((GetLe(b, data + 16, 2) & 1) != 0) SetLe(b, data + 8, values);
  }
  constexpr uint64_t kValueBytes = 1 + 4 + 64;  // record id, length, value
  const size_t dt = BlocksOf(b, "##DT").at(0);
  const uint64_t length = GetLe(b, dt + 8, 8) - (kFrames - kept) * kValueBytes;
  SetLe(b, dt + 8, length);
  b.resize(dt + length);
  while (b.size() % 8 != 0) b.push_back(0);
  return b;
}

// A two-group logger file marked 0x05 and cut inside its first data block, with its reason.
std::pair<std::vector<uint8_t>, std::string> CutInsideItsFirstData() {
  std::vector<uint8_t> b =
      tavrion_test::MarkedAsBeingWritten(tavrion_test::TwoGroupLoggerFile(), 0x05);
  const std::vector<size_t> groups = tavrion_test::BlocksOfKind(b, "##DG");
  b.resize(tavrion_test::BlocksOfKind(b, "##DT").front() + 24 + 50);
  return {b, "Unable to read file: its block structure is damaged: " +
                 tavrion_test::LinkPastTheEnd("DG", groups.at(0), groups.at(1), 0, b.size())};
}

// The first bytes of a file.
std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t size) {
  return {bytes.begin(), bytes.begin() + ptrdiff_t(size)};
}

// A row of an input that must fail with the phrase: the input kept under -d, no output.
CommandLineRow FailedInput(const std::string& name, const std::string& phrase,
                           std::vector<uint8_t> bytes) {
  return {{"-d", "-O", "out/", "in/" + name},
          8,
          name + ": " + phrase,
          {"in/" + name},
          {"out/" + name.substr(0, name.find('.')) + "_out.MF4"},
          [name, bytes](const fs::path& s) { WriteBytes(s / "in" / name, bytes); }};
}

// A row of an input that converts: its output made, the input gone under -d.
CommandLineRow ConvertedInput(const std::string& name, std::vector<uint8_t> bytes) {
  return {{"-d", "-O", "out/", "in/" + name},
          0,
          "",
          {"out/" + name.substr(0, name.find('.')) + "_out.MF4"},
          {"in/" + name},
          [name, bytes](const fs::path& s) { WriteBytes(s / "in" / name, bytes); }};
}

// A link with its top bit set (a data group's data, a data list's entry, the header's first data
// group) is past the end of the file, not "no link": its input fails with the block at fault,
// finished or marked as being written, and is kept under -d. Without the mark on its link the
// same file converts.
TEST(CommandLine, ALinkPastTheEndOfTheFileFailsItsInput) {
  std::vector<CommandLineRow> rows = {
      ConvertedInput("listed.MF4", tavrion_test::ListedLoggerFile()),
      ConvertedInput("listed5.MF4",
                     tavrion_test::MarkedAsBeingWritten(tavrion_test::ListedLoggerFile(), 0x05)),
  };
  for (const tavrion_test::MarkedLinkCase& c : tavrion_test::MarkedLinkCases()) {
    rows.push_back(FailedInput(c.name + ".MF4",
                               "Unable to read file: its block structure is damaged: " + c.reason,
                               c.bytes));
  }
  CheckCommandLineTable(rows, Inputs);
}

// The damage a writer's start refuses fails its input as the reader refuses it, with the block at
// fault, and -d keeps it: a block short of links as the structure is read, records of no group
// as they are read, records that cannot be framed as a marked file
// is repaired. A marked file whose repair has nothing to do converts, as does one whose count
// ends at a record of no group. A channel whose values cannot be read takes its group alone, and
// counts past the data of a finished file the groups of their data group: the other groups
// convert, each such group is said with the records it loses, and -d keeps the input.
TEST(CommandLine, DamageTheWriterRefusesFailsItsInput) {
  using tavrion_test::Damage;
  std::vector<CommandLineRow> rows;
  for (const tavrion_test::DamagedInput& c : tavrion_test::DamagedInputs()) {
    const std::string name = c.name + ".MF4";
    switch (c.damage) {
      case Damage::Structure:
        rows.push_back(FailedInput(
            name, "Unable to read file: its block structure is damaged: " + c.reason, c.bytes));
        break;
      case Damage::Repair:
        rows.push_back(FailedInput(
            name, "Unable to read file: it was left unfinished and its repair failed", c.bytes));
        rows.back().phrase = c.reason;
        break;
      case Damage::Records:
        rows.push_back(
            FailedInput(name, "The data of a data group could not be read: " + c.reason, c.bytes));
        break;
      case Damage::Group:
      case Damage::Counts:
        // The other groups converted beside the line that says the group, the input kept.
        rows.push_back(ConvertedInput(name, c.bytes));
        rows.back().status = 8;
        // Each group with its own count (several groups of a data group may fail together),
        // then their records in all.
        rows.back().phrase = " records not converted: " + c.reason;
        rows.back().alsoPhrases = {"Kept, not deleted: its output lacks the " +
                                   std::to_string(c.lost) +
                                   " records of the channel groups that were not converted"};
        rows.back().files.push_back("in/" + name);
        rows.back().absent.clear();
        break;
      case Damage::Converts:
        rows.push_back(ConvertedInput(name, c.bytes));
        break;
    }
  }
  CheckCommandLineTable(rows, Inputs);
}

// A folder path of 21 folders of 200 characters, longer than a path may be.
std::string LongerThanAPath() {
  std::string path;
  for (int i = 0; i < 21; ++i) {
    path.append(200, char('a' + i));
    path += '/';
  }
  return path;
}

// A failure's reason comes in one line that names the file, the step and the system's words.
TEST(CommandLine, FailuresSayTheirReason) {
  const std::vector<uint8_t> noSession = QuietLog(0);
  const std::string repairFailed =
      "Unable to read file: it was left unfinished and its repair failed (flags 0x";
  const std::string tooShort = "Unable to read file: it holds ";
  const std::string noIdBlock = " bytes, fewer than the 64 of an MDF identification block";
  const std::string noHeader =
      " bytes, fewer than the 168 of its identification block and the header block that must "
      "follow it";
  const std::string valuesMissing =
      "The 20 records of a channel group refer to as many variable-length values, but their "
      "group holds only ";
  const CommandLineRow rows[] = {
      {{"-O", "out/", "in/"},
       8,
       "Could not create output folder $SCRATCH/out/in_out: " + std::string(std::strerror(EACCES)),
       {},
       {"out/in_out"},
       [](const fs::path& s) {
         fs::permissions(s / "out", fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
      // A path too long for a line is shortened around "...", not the reason and the system's
      // words behind it: the output folder of an input folder whose name is nearly as long as a
      // name may be, which names the input in front, and an -O folder below two such names.
      {{std::string(253, 'n')},
       8,
       std::string(20, 'n') + "_out: " + std::string(std::strerror(ENAMETOOLONG)),
       {},
       {},
       [](const fs::path& s) { WriteBytes(s / std::string(253, 'n') / "a.MF4", SmallLog()); }},
      // The folders made for an -O folder that cannot be made go again.
      {{"-O",
        std::string(253, 'o') + "/" + std::string(253, 'p') + "/" + std::string(256, 'q') + "/",
        "in/a.MF4"},
       129,
       std::string(20, 'q') + "/: " + std::string(std::strerror(ENAMETOOLONG)),
       {},
       {std::string(253, 'o')}},
      {{"-O", LongerThanAPath(), "in/a.MF4"},
       129,
       "/: " + std::string(std::strerror(ENAMETOOLONG)),
       {"in/a.MF4"},
       {LongerThanAPath().substr(0, 200)}},
      {{"-O", "disk/", "in/big.MF4"},
       8,
       "big.MF4: Could not write output file $SCRATCH/disk/big_out.MF4: " +
           std::string(std::strerror(ENOSPC)),
       {"in/big.MF4"},
       {"disk/big_out.MF4"},
       [](const fs::path& s) { WriteBytes(s / "in/big.MF4", LargeLog()); },
       false,
       64 << 10},
      {{"-O", "disk/", "in/a.MF4"},
       8,
       "a.MF4: Could not open output file $SCRATCH/disk/a_out.MF4: " +
           std::string(std::strerror(EROFS)),
       {"in/a.MF4"},
       {"disk/a_out.MF4"},
       [](const fs::path& s) {
         ASSERT_EQ(mount("tavrion-test", (s / "disk").c_str(), "tmpfs",
                         MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
                   0)
             << std::strerror(errno);
       },
       false,
       64 << 10},
      // Outputs that would take a name already given, or one that is not a file's.
      {{"-O", "out/", "in/"},
       8,
       "in/a.MFC: Output file $SCRATCH/out/in_out/a_out.MF4 would overwrite an earlier output of "
       "this run, refused",
       {"in/a.MFC", "out/in_out/a_out.MF4"},
       {},
       [](const fs::path& s) { WriteBytes(s / "in/a.MFC", SmallLog()); }},
      {{"-O", "out/", "in/a.MF4"},
       8,
       "a.MF4: Could not open output file $SCRATCH/out/a_out.MF4: the name is taken by a folder, "
       "not a file",
       {"in/a.MF4", "out/a_out.MF4"},
       {},
       [](const fs::path& s) { fs::create_directories(s / "out/a_out.MF4"); }},
      {{"-O", "out/", "in/a.MF4"},
       8,
       "a.MF4: Could not open output file $SCRATCH/out/a_out.MF4: the name is taken by a named "
       "pipe, not a file",
       {"in/a.MF4", "out/a_out.MF4"},
       {},
       [](const fs::path& s) { Pipe(s, "out/a_out.MF4"); }},
      // Unwrapped layers wait on the output's disk: a full one is no fault of the password.
      {{"-p", "passwords.json", "-O", "disk/", "in/big.MFE"},
       8,
       "Could not write the unwrapped data to a temporary file in $SCRATCH/disk/ after ",
       {"in/big.MFE"},
       {"disk/big_out.MF4"},
       [](const fs::path& s) {
         tavrion_test::ContainerHeaderFields device;
         device.serial = 0x0012ABCD;
         WriteBytes(s / "in/big.MFE",
                    tavrion_test::EncryptedContainer(LargeLog(), "pw", 100, device));
         const std::string passwords = "{\"0012ABCD\": \"pw\"}\n";
         WriteBytes(s / "passwords.json", {passwords.begin(), passwords.end()});
       },
       false,
       64 << 10},
      // The only group's records cannot be read: the input fails, its output without frames.
      {{"-O", "out/", "in/short.MF4"},
       8,
       "short.MF4: Channel group \"CAN_DataFrame\" (the CG block at 0x2F0): 200 records not "
       "converted: the DG block at 0x2B0 counts records of at least 5600 bytes (the CG block at "
       "0x2F0: 200 records of 28 bytes), its data hold 2800",
       {"out/short_out.MF4"},
       {},
       [](const fs::path& s) {
         tavrion_test::LoggerFile log;
         log.serial = "0012ABCD";
         log.session = 1;
         log.split = 1;
         tavrion_test::LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
         can.recordCount = 200;
         can.records.resize(100 * tavrion_test::kCanFrameBytes);
         for (uint64_t i = 0; i < 100; ++i) {
           tavrion_test::CanFrameRecord(i, double(i) * 1e-4,
                                        can.records.data() + i * tavrion_test::kCanFrameBytes);
         }
         log.groups = {std::move(can)};
         WriteBytes(s / "in/short.MF4", tavrion_test::BuildLoggerFile(log));
       },
       false,
       0,
       0,
       {"short.MF4: Error during conversion: its output lacks the 200 records of the channel "
        "groups that were not converted"}},
      // What the library found wrong in the file is part of the reason (read ahead, as by
      // default: a place beyond the end is refused by the block that links it, not read as the
      // bytes the stream held before).
      {{"-O", "out/", "in/cut.MF4"},
       8,
       "cut.MF4: Unable to read file: its block structure is damaged: The DG block at 0x2B0 "
       "links 0xE08 (link 2), past the end of the file at 0xC88",
       {},
       {"out/cut_out.MF4"},
       [](const fs::path& s) {
         std::vector<uint8_t> cut = SmallLog();
         cut.resize(cut.size() / 2);
         WriteBytes(s / "in/cut.MF4", cut);
       }},
      // Every line about an input names it: the password's line its serial, a header that
      // names no file of a session the place and what is wrong there.
      {{"-O", "out/", "in/e.MFE"},
       2,
       "e.MFE: No password found for device 0012ABCD",
       {},
       {"out/e_out.MF4"},
       [](const fs::path& s) {
         tavrion_test::ContainerHeaderFields device;
         device.serial = 0x0012ABCD;
         WriteBytes(s / "in/e.MFE",
                    tavrion_test::EncryptedContainer(SmallLog(), "pw", 100, device));
       }},
      {{"-O", "out/", "in/h.MF4"},
       8,
       "h.MF4: Could not parse file header at " + HeaderCommentAt(noSession) +
           ": the header's comment there has session \"0\", not a number from 1 to 4294967295\n",
       {},
       {"out/h_out.MF4"},
       [noSession](const fs::path& s) { WriteBytes(s / "in/h.MF4", noSession); }},
      // A logger file without frames converts to a file without data groups; -d takes it.
      {{"-O", "out/", "in/quiet.MF4"},
       0,
       "",
       {"out/quiet_out.MF4", "in/quiet.MF4"},
       {},
       [](const fs::path& s) { WriteBytes(s / "in/quiet.MF4", QuietLog()); }},
      {{"-d", "-O", "out/", "in/quiet.MF4"},
       0,
       "",
       {"out/quiet_out.MF4"},
       {"in/quiet.MF4"},
       [](const fs::path& s) { WriteBytes(s / "in/quiet.MF4", QuietLog()); }},
      // A file left unfinished whose repair was not made, or failed, holds what is not known.
      FailedInput("dl.MF4", repairFailed + "10): Finalizing DL block is not supported",
                  Marked(Stored(Store::List), 0x10)),
      FailedInput("dl0.MF4", repairFailed, Marked(ListWithoutItsEnd(), 0x15)),
      FailedInput("twice.MF4", repairFailed, Marked(OverlappingList(), 0x01)),
      FailedInput("cut5.MF4", repairFailed, Marked(CutZipped(), 0x05)),
      FailedInput("cut1.MF4", repairFailed, Marked(CutZipped(), 0x01)),
      FailedInput("4gib.MF4", repairFailed, Marked(ZippedOfAnotherSize(), 0x01)),
      // Repairs of what the converter does not read are passed over; a power loss's file is
      // repaired and converts, as do the list and the deflated data unmarked.
      ConvertedInput("sr.MF4", Marked(SmallLog(), 0x02)),
      ConvertedInput("rd.MF4", Marked(SmallLog(), 0x08)),
      ConvertedInput("power.MF4", PowerLoss()),
      ConvertedInput("list.MF4", Stored(Store::List)),
      ConvertedInput("zipped.MF4", Stored(Store::Zipped)),
      // A power loss inside the first group's data block: the next group's blocks that its data
      // group links lie past the end, and the reason says so, by the block at fault.
      FailedInput("cutdata.MF4", CutInsideItsFirstData().second, CutInsideItsFirstData().first),
      // Records without their variable-length values, finished or repaired, are no frames of
      // zeros.
      FailedInput("v0.MF4", valuesMissing + "0", VariableLengthLog(0, 20)),
      FailedInput("v10.MF4", valuesMissing + "10", VariableLengthLog(10, 20)),
      FailedInput("kept10.MF4", valuesMissing + "10", VariableLengthLog(20, 10)),
      FailedInput("marked10.MF4", valuesMissing + "10", Marked(VariableLengthLog(0, 10), 0x01)),
      ConvertedInput("v20.MF4", VariableLengthLog(20, 20)),
      // Too short to be an MDF file: the size and what it lacks.
      FailedInput("empty.MF4", tooShort + "0" + noIdBlock, {}),
      FailedInput("id40.MF4", tooShort + "40" + noIdBlock, Head(SmallLog(), 40)),
      FailedInput("id63.MF4", tooShort + "63" + noIdBlock, Head(SmallLog(), 63)),
      FailedInput("hd64.MF4", tooShort + "64" + noHeader, Head(SmallLog(), 64)),
      FailedInput("hd167.MF4", tooShort + "167" + noHeader, Head(SmallLog(), 167)),
      // The library's own line, at a higher verbosity, says what it is.
      {{"--verbosity=3", "-O", "out/", "in/junk.MF4"},
       8,
       "This is not an MDF file",
       {},
       {},
       [](const fs::path& s) { WriteBytes(s / "in/junk.MF4", std::vector<uint8_t>(200, 'x')); }},
  };
  CheckCommandLineTable(rows, Inputs);
}

// A file that would grow past the file-size limit (`ulimit -f`, 64 KiB here) fails the input it
// was written for, in the system's words, as a full disk fails it: the output, an unwrapped layer,
// the records that wait to be merged or the records of the output's later groups. The input stays
// under -d, nothing of it is left (the folder made for its output goes), and the next converts.
// A write past the limit before any input (help on standard output) does not end the run either.
TEST(CommandLine, AFileSizeLimitFailsTheInputThatReachesIt) {
  const std::string tooLarge = std::strerror(EFBIG);
  const std::string scratchIn = " to a temporary file in $SCRATCH/made/big_out/ after ";
  tavrion_test::ContainerHeaderFields device;
  device.serial = 0x0012ABCD;
  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string phrase;
  } inputs[] = {
      {"a.MF4", LargeLog(),
       "big/a.MF4: Could not write output file $SCRATCH/made/big_out/a_out.MF4: " + tooLarge},
      {"a.MFE", tavrion_test::EncryptedContainer(LargeLog(), "pw", 100, device),
       "big/a.MFE: Could not write the unwrapped data" + scratchIn + "65536 bytes: " + tooLarge},
      // A layer that the C library takes whole, to write its last bytes when it stands: the
      // bytes that reached the file, not those it took.
      {"a.MFC",
       tavrion_test::CompressedContainer(std::vector<uint8_t>((64 << 10) + 464, 'x'), 4096, 4,
                                         true),
       "big/a.MFC: Could not write the unwrapped data" + scratchIn + "65536 bytes: " + tooLarge},
      {"a.MF4", tavrion_test::CanAndLinFile(20000, true),
       "big/a.MF4: Could not write records that wait to be merged" + scratchIn + "0 bytes: " +
           tooLarge},
      {"a.MF4", tavrion_test::CanAndLinFile(20000, false),
       "big/a.MF4: Could not write the records of the output" + scratchIn + "65536 bytes: " +
           tooLarge},
  };
  std::vector<CommandLineRow> rows;
  for (const auto& input : inputs) {
    CommandLineRow row{{"-d", "-p", "passwords.json", "-O", "made/", "big/", "small/"},
                       8,
                       input.phrase,
                       {"big/" + input.name, "made/small_out/b_out.MF4"},
                       {"made/big_out", "small/b.MF4"},
                       [input](const fs::path& s) {
                         WriteBytes(s / "big" / input.name, input.bytes);
                         WriteBytes(s / "small/b.MF4", SmallLog());
                         const std::string passwords = "{\"0012ABCD\": \"pw\"}\n";
                         WriteBytes(s / "passwords.json", {passwords.begin(), passwords.end()});
                       }};
    row.fileSizeLimit = 64 << 10;
    rows.push_back(row);
  }
  // Help longer than standard output's file may grow: cut short, the run ends as help ends it.
  rows.push_back({{"--help"}, 129, "", {}});
  rows.back().fileSizeLimit = 512;
  // So does a version cut short, as a failed set-up; its line, on standard error under the same
  // limit, is cut short too (cliopts_test.cpp reads it).
  rows.push_back({{"--version"}, 129, "", {}});
  rows.back().fileSizeLimit = 16;
  CheckCommandLineTable(rows, nullptr);
}

// Runs the program over args before the row's own run, as an earlier run.
tavrion_test::CommandLinePrepare EarlierRun(std::vector<std::string> args, int status,
                                            tavrion_test::CommandLinePrepare inputs) {
  return [args, status, inputs](const fs::path& s) {
    inputs(s);
    EXPECT_EQ(tavrion_test::RunTavrion(args, s).status, status) << "the earlier run";
  };
}

// Two logger cards whose files have the same names, each in a folder LOG: card1 holds SmallLog,
// card2 a log of its own.
void TwoCards(const fs::path& s) {
  WriteBytes(s / "card1/LOG/00000001.MF4", SmallLog());
  WriteBytes(s / "card2/LOG/00000001.MF4", tavrion_test::ManyCanFrames(7));
}

// "-d" keeps an input that cannot be deleted, says why, and the run still counts as converted.
// Nor does it replace an output that is there already, which may be all that is left of an
// input that an earlier run deleted: that input stays, and its line says why. Without -d a
// conversion run again replaces its outputs.
TEST(CommandLine, DeleteConvertedSaysWhyAnInputStays) {
  const std::string isThere =
      " is there already and is not replaced: with -d it may be all that is left of an input that "
      "an earlier run deleted, or this input's own output from a run stopped before deleting it; "
      "this input is kept: compare the two and remove one, or run without -d to replace the "
      "output";
  const std::vector<std::string> card1 = {"-d", "-X", "-O", "shared/", "card1/LOG"};
  const CommandLineRow rows[] = {
      // a.MF4 and a.MFC have one output: the first run refuses it to a.MFC, which its second run
      // keeps as well.
      {{"-d", "-X", "in/"},
       8,
       "in/a.MFC: Output file $SCRATCH/in/a_out.MF4" + isThere,
       {"in/a.MFC", "in/a_out.MF4"},
       {"in/a.MF4"},
       EarlierRun({"-d", "-X", "in/"}, 8,
                  [](const fs::path& s) { WriteBytes(s / "in/a.MFC", SmallLog()); })},
      {{"-d", "-X", "-O", "shared/", "card2/LOG"},
       8,
       "LOG/00000001.MF4: Output file $SCRATCH/shared/LOG/00000001_out.MF4" + isThere,
       {"card2/LOG/00000001.MF4", "shared/LOG/00000001_out.MF4"},
       {"card1/LOG/00000001.MF4"},
       EarlierRun(card1, 0, TwoCards)},
      {{"-X", "-O", "shared/", "card2/LOG"},
       0,
       "",
       {"card2/LOG/00000001.MF4", "shared/LOG/00000001_out.MF4"},
       {"card1/LOG/00000001.MF4"},
       EarlierRun(card1, 0, TwoCards)},
      {{"-d", "-O", "out/", "in/a.MF4"},
       0,
       "a.MF4: Could not remove input file after conversion: " + std::string(std::strerror(EACCES)),
       {"in/a.MF4", "out/a_out.MF4"},
       {},
       [](const fs::path& s) {
         fs::permissions(s / "in", fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
  };
  CheckCommandLineTable(rows, Inputs);
}

// A channel group of records that the converter does not recognise is said, with the records it
// loses. -d keeps its input beside its output, and the exit code says that the deletion asked for
// was not done; without -d the status stays 0. One whose records cannot be read fails its input
// without -d too, the input's last line saying what its output lacks.
TEST(CommandLine, GroupsNotConvertedAreSaid) {
  std::vector<CommandLineRow> rows;
  const std::vector<tavrion_test::UnknownGroupCase> cases = tavrion_test::UnknownGroupCases();
  const auto input = [](const tavrion_test::UnknownGroupCase& c) {
    return [c](const fs::path& s) { WriteBytes(s / "in" / (c.name + ".MF4"), c.bytes); };
  };
  for (const tavrion_test::UnknownGroupCase& c : cases) {
    const std::string name = c.name + ".MF4";
    rows.push_back({{"-d", "-O", "out/", "in/" + name},
                    8,
                    name + ": " + tavrion_test::UnknownGroupLine(c),
                    {"in/" + name, "out/" + c.name + "_out.MF4"},
                    {},
                    input(c)});
  }
  rows.push_back({{"-d", "-O", "out/", "in/renamed.MF4"},
                  8,
                  "renamed.MF4: Kept, not deleted: its output lacks the 4 records of the channel "
                  "groups that were not converted",
                  {"in/renamed.MF4", "out/renamed_out.MF4"},
                  {},
                  input(cases[0])});
  rows.push_back({{"-O", "out/", "in/renamed.MF4"},
                  0,
                  "renamed.MF4: " + tavrion_test::UnknownGroupLine(cases[0]),
                  {"in/renamed.MF4", "out/renamed_out.MF4"},
                  {},
                  input(cases[0])});
  const tavrion_test::UnknownGroupCase& unreadable = cases.back();
  rows.push_back({{"-O", "out/", "in/" + unreadable.name + ".MF4"},
                  8,
                  unreadable.name + ".MF4: Error during conversion: its output lacks the " +
                      std::to_string(unreadable.records) +
                      " records of the channel groups that were not converted",
                  {"in/" + unreadable.name + ".MF4", "out/" + unreadable.name + "_out.MF4"},
                  {},
                  input(unreadable)});
  CheckCommandLineTable(rows, Inputs);
}

// An output folder that the run made and that holds nothing at its end goes, the -O folder with
// it; one that holds an output stays, and so does one that stood before the run.
TEST(CommandLine, NoEmptyOutputFolderIsLeft) {
  const auto failing = [](const fs::path& s) {
    WriteBytes(s / "LOG/sub/bad.MF4", std::vector<uint8_t>(200, 'x'));
  };
  const std::string failed = "LOG/sub/bad.MF4: Error during conversion";
  const CommandLineRow rows[] = {
      {{"-d", "-O", "new/", "LOG"}, 8, failed, {"LOG/sub/bad.MF4"}, {"new"}, failing},
      {{"-d", "-O", "out/", "LOG"}, 8, failed, {"out"}, {"out/LOG_out"}, failing},
      {{"-d", "LOG"}, 8, failed, {"LOG/sub/bad.MF4"}, {"LOG_out"}, failing},
      {{"-O", "new/", "LOG"},
       8,
       failed,
       {"new/LOG_out/a_out.MF4"},
       {"new/LOG_out/sub"},
       [failing](const fs::path& s) {
         failing(s);
         WriteBytes(s / "LOG/a.MF4", SmallLog());
       }},
      {{"-d", "LOG"},
       8,
       failed,
       {"LOG_out/sub"},
       {},
       [failing](const fs::path& s) {
         failing(s);
         fs::create_directories(s / "LOG_out/sub");
       }},
  };
  CheckCommandLineTable(rows, Inputs);
}

// This program's outputs are never its inputs, wherever they lie.
TEST(CommandLine, OutputsAreNeverInputs) {
  const CommandLineRow rows[] = {
      // The output tree inside the input tree, made by this run.
      {{"--verbosity=3", "-O", "in/zz/", "in/"},
       0,
       "in/zz/in_out: Passed over: the output folder of this run",
       {"in/zz/in_out/a_out.MF4"},
       {"in/zz/in_out/zz"},
       [](const fs::path& s) { fs::create_directories(s / "in/zz"); }},
      // An earlier output beside its input: passed over, and never deleted (nor, with -d,
      // replaced: its input stays).
      {{"--verbosity=3", "-X", "-d", "in/"},
       8,
       "in/a_out.MF4: Passed over: an output of this program",
       {"in/a_out.MF4", "in/a.MF4"},
       {"in/a_out_out.MF4"},
       [](const fs::path& s) { WriteBytes(s / "in/a_out.MF4", SmallLog()); }},
      {{"-O", "out/", "in/a_out.MF4"},
       8,
       "a_out.MF4: Not converted: an output of this program",
       {"in/a_out.MF4"},
       {"out/a_out_out.MF4"},
       [](const fs::path& s) { WriteBytes(s / "in/a_out.MF4", SmallLog()); }},
  };
  CheckCommandLineTable(rows, Inputs);
}

// An output folder named by a link, as <folder>_out or -O, is the folder the link leads to; one
// that leads nowhere says why. A folder named with a final ".." is the folder it names.
TEST(CommandLine, FoldersNamedByLinksAndDots) {
  const std::string nowhere = std::strerror(ENOENT);
  const CommandLineRow rows[] = {
      {{"in/"},
       0,
       "",
       {"elsewhere/a_out.MF4"},
       {},
       [](const fs::path& s) {
         fs::create_directories(s / "elsewhere");
         Link(s, "elsewhere", "in_out");
       }},
      // Its target inside the inputs is the run's output folder, known by what the link leads to.
      {{"--verbosity=3", "-O", "out/", "in/"},
       0,
       "in/zz: Passed over: the output folder of this run",
       {"in/zz/a_out.MF4"},
       {},
       [](const fs::path& s) {
         fs::create_directories(s / "in/zz");
         Link(s, "../in/zz", "out/in_out");
       }},
      {{"in/"},
       8,
       "Could not create output folder $SCRATCH/in_out: " + nowhere,
       {},
       {"nowhere"},
       [](const fs::path& s) { Link(s, "nowhere", "in_out"); }},
      {{"-O", "gone/", "in/a.MF4"},
       129,
       "Could not create output folder $SCRATCH/gone/: " + nowhere,
       {},
       {"nowhere"},
       [](const fs::path& s) { Link(s, "nowhere", "gone"); }},
      {{"-O", "out/", "in/sub/.."},
       0,
       "",
       {"out/in_out/a_out.MF4"},
       {},
       [](const fs::path& s) { fs::create_directories(s / "in/sub"); }},
      // Behind a link, ".." leads above the link's target.
      {{"-O", "out/", "lnk/.."},
       0,
       "",
       {"out/x_out/b_out.MF4"},
       {},
       [](const fs::path& s) {
         fs::create_directories(s / "x/y");
         WriteBytes(s / "x/b.MF4", SmallLog());
         Link(s, "x/y", "lnk");
       }},
      // An input below a file: the line that ends the run says why.
      {{"-O", "out/", "in/a.MF4/x.MF4"},
       129,
       "Invalid input path: $SCRATCH/in/a.MF4/: " + std::string(std::strerror(ENOTDIR)),
       {}},
  };
  CheckCommandLineTable(rows, Inputs);
}

// Options that cannot be done end the run before any input with the reason; -O makes its folder;
// -d takes the input once its output stands.
TEST(CommandLine, Options) {
  const std::string form = "the form is --muxtp-can<channel>=<id>#<a>:<b>:<c>:<d>";
  const CommandLineRow rows[] = {
      // Option errors: the status of the first error's kind, every error said, at any verbosity.
      {{"-b", "abc", "in/a.MF4"}, 131, "invalid argument \"abc\" to option -b|--buffer=<n>", {}},
      {{"--verbosity=7", "in/a.MF4"},
       131,
       "invalid argument \"7\" to option --verbosity=<n> (0 to 5)",
       {}},
      {{"in/a.MF4", "-O"}, 130, "tavrion: option \"-O\" requires an argument", {}},
      {{"--verbosity=0", "--zz", "in/a.MF4"}, 134, "tavrion: invalid option \"--zz\"", {}},
      // A muxtp-can value that cannot be done ends the run before any input is converted.
      {{"--muxtp-can=123#3:4:5:6", "-O", "out/", "in/a.MF4"},
       134,
       "invalid value \"--muxtp-can=123#3:4:5:6\": " + form,
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can257=010#3:4:5:6", "-O", "out/", "in/a.MF4"},
       134,
       "invalid value \"--muxtp-can257=010#3:4:5:6\": channel 257 is above 255",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can2=010#3:4:5:256", "-O", "out/", "in/a.MF4"},
       134,
       "output channel 256 is above 255",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can2=010#3:4:5:6", "--muxtp-can2=010#7:7:7:7", "-O", "out/", "in/a.MF4"},
       134,
       "invalid value \"--muxtp-can2=010#7:7:7:7\": its channel and id are already mapped by "
       "\"--muxtp-can2=010#3:4:5:6\"",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can2=010#3:4:5:6", "--muxtp-can2=0000010A#1:2:3:4", "-O", "out/", "in/a.MF4"},
       0,
       "",
       {"out/a_out.MF4"}},
      // -O: a missing folder named with a final '/' is made, with its parents; without one it
      // must exist; one that cannot be made says why.
      {{"-O", "new/deeper/", "in/a.MF4"}, 0, "", {"new/deeper/a_out.MF4"}},
      {{"-O", "new", "in/a.MF4"},
       129,
       "new: no such folder (named with a final '/', it is created)",
       {},
       {"new"}},
      {{"-O", "ro/new/", "in/a.MF4"},
       129,
       "/ro/new/: Permission denied",
       {},
       {"ro/new"},
       ReadOnlyFolder,
       true},
      // -d: the input goes once its output stands.
      {{"-d", "-O", "out/", "in/a.MF4"}, 0, "", {"out/a_out.MF4"}, {"in/a.MF4"}},
      // Options without any input are an option error (the list on standard output).
      {{"-d", "-O", "out/"}, 134, "", {"in/a.MF4"}},
      // Help converts nothing, whatever else the line holds.
      {{"--help", "-O", "out/", "in/a.MF4"}, 129, "", {"in/a.MF4"}, {"out/a_out.MF4"}},
  };
  CheckCommandLineTable(rows, Inputs);
}

// A version that cannot be written whole is no version given: the run says why and ends as a
// failed set-up, converting nothing. (Past a file-size limit: the file-size limit's test.)
TEST(CommandLine, AVersionThatCannotBeWrittenEndsTheRunWith129) {
  const std::string said = "Could not write the version: ";
  CommandLineRow rows[] = {
      {{"--version", "-O", "out/", "in/a.MF4"}, 0, "", {"in/a.MF4"}, {"out/a_out.MF4"}},
      {{"--version", "-O", "out/", "in/a.MF4"},
       129,
       said + std::strerror(ENOSPC),
       {"in/a.MF4"},
       {"out/a_out.MF4"}},
      {{"--version"}, 129, said + std::strerror(EBADF), {}},
  };
  rows[1].standardOutput = "/dev/full";
  rows[2].standardOutput = "";
  CheckCommandLineTable(rows, Inputs);
}

// A muxtp-can id wider than its digits say would demultiplex another carrier, or fold two
// values into one: the run ends before any input, naming the value and the width.
TEST(CommandLine, MuxIdsBeyondTheirWidthEndTheRun) {
  const CommandLineRow rows[] = {
      {{"--muxtp-can1=FE8#3:4:5:1", "-O", "out/", "in/a.MF4"},
       134,
       "tavrion: invalid value \"--muxtp-can1=FE8#3:4:5:1\": id FE8 is above 7FF: 3 digits are an "
       "11-bit id",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can1=7E8#3:4:5:1", "--muxtp-can1=FE8#3:4:5:2", "-O", "out/", "in/a.MF4"},
       134,
       "invalid value \"--muxtp-can1=FE8#3:4:5:2\": id FE8 is above 7FF",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can1=20000000#3:4:5:1", "-O", "out/", "in/a.MF4"},
       134,
       "invalid value \"--muxtp-can1=20000000#3:4:5:1\": id 20000000 is above 1FFFFFFF: 8 digits "
       "are a 29-bit id",
       {},
       {"out/a_out.MF4"}},
  };
  CheckCommandLineTable(rows, Inputs);
}

// in/e.MFE, encrypted with "pw" for the device 0012ABCD, and a password file of these bytes.
tavrion_test::CommandLinePrepare EncryptedWithPasswords(const std::string& file,
                                                        const std::string& bytes) {
  return [file, bytes](const fs::path& s) {
    tavrion_test::ContainerHeaderFields device;
    device.serial = 0x0012ABCD;
    WriteBytes(s / "in/e.MFE", tavrion_test::EncryptedContainer(SmallLog(), "pw", 100, device));
    WriteBytes(s / file, {bytes.begin(), bytes.end()});
  };
}

// UTF-16 little endian, as PowerShell 5 writes text files: the byte-order mark, then each
// character of this ASCII text in two bytes.
std::string Utf16WithMark(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// A password-file line the run does not take names the file, the line and why; a file that
// yields nothing says so.
TEST(CommandLine, PasswordFileSaysWhatItDoesNotTake) {
  const CommandLineRow rows[] = {
      // A key written with JSON escapes is the key it decodes to.
      {{"-p", "pw.json", "-O", "out/", "in/e.MFE"},
       0,
       "",
       {"out/e_out.MF4"},
       {},
       EncryptedWithPasswords("pw.json", "{\"\\u0030012ABCD\": \"pw\"}\n")},
      {{"-p", "pw.json", "-O", "out/", "in/e.MFE"},
       0,
       "Failed to insert key for \"0012ABCD\" in password storage, $SCRATCH/pw.json line 3: the "
       "key is given before, and its first password stays",
       {"out/e_out.MF4"},
       {},
       EncryptedWithPasswords("pw.json",
                              "{\n  \"0012ABCD\": \"pw\",\n  \"0012ABCD\": \"other\"\n}\n")},
      {{"-p", "pw.json", "-O", "out/", "in/e.MFE"},
       2,
       "No \"key\": \"password\" pair found in password file $SCRATCH/pw.json: it starts with the "
       "UTF-16 byte-order mark FF FE; save it as UTF-8",
       {},
       {"out/e_out.MF4"},
       EncryptedWithPasswords("pw.json", Utf16WithMark("{\"0012ABCD\": \"pw\"}\r\n"))},
      {{"-p", "pw.txt", "-O", "out/", "in/e.MFE"},
       2,
       "No \"key\": \"password\" pair found in password file $SCRATCH/pw.txt",
       {},
       {"out/e_out.MF4"},
       EncryptedWithPasswords("pw.txt", "0012ABCD = pw\n")},
      // A password file that cannot be read: named with -p, the run ends before any input; the
      // default one, which nobody asked for by name, is said and the run goes on without
      // passwords, so that only the inputs that need one fail.
      {{"-p", "pw.json", "-O", "out/", "in/a.MF4"},
       129,
       "Failed to open password file at $SCRATCH/pw.json",
       {},
       {"out/a_out.MF4"},
       [](const fs::path& s) { fs::create_directories(s / "pw.json"); }},
      {{"-O", "out/", "in/a.MF4"},
       0,
       "Failed to open password file at $SCRATCH/passwords.json",
       {"out/a_out.MF4"},
       {},
       [](const fs::path& s) { fs::create_directories(s / "passwords.json"); }},
      {{"-O", "out/", "in/e.MFE"},
       2,
       "Failed to open password file at $SCRATCH/passwords.json",
       {},
       {"out/e_out.MF4"},
       [](const fs::path& s) {
         EncryptedWithPasswords("other.json", "")(s);
         fs::create_directories(s / "passwords.json");
       }},
  };
  CheckCommandLineTable(rows, Inputs);
}

// An output is made as fopen makes a file, 0666 less the caller's umask, so that with -d an
// input the group could read is not replaced by an output only its owner reads; an encrypted
// input's unwrapped layer waits in a private file meanwhile (see signal_test.cpp).
TEST(CommandLine, OutputsTakeTheModeFopenGives) {
  const struct {
    mode_t mask;
    mode_t mode;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  for (const auto& c : cases) {
    for (const std::string input : {"a.MF4", "e.MFE"}) {
      SCOPED_TRACE(testing::Message() << input << " under umask " << std::oct << c.mask);
      char pattern[] = "/tmp/tavrion-mode-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
      const fs::path scratch(pattern);
      Inputs(scratch);
      EncryptedWithPasswords("passwords.json", "{\"0012ABCD\": \"pw\"}\n")(scratch);
      fs::permissions(scratch / "in" / input, fs::perms(0644));
      const mode_t old = umask(c.mask);
      const tavrion_test::CommandLineRun run =
          tavrion_test::RunTavrion({"-d", "-O", "out/", "in/" + input}, scratch);
      umask(old);
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string output =
          (scratch / "out" / input).replace_extension().string() + "_out.MF4";
      struct stat st {};
      ASSERT_EQ(stat(output.c_str(), &st), 0) << output;
      EXPECT_EQ(st.st_mode & 0777, c.mode);
      EXPECT_FALSE(fs::exists(scratch / "in" / input));
      fs::remove_all(scratch);
    }
  }
}

// 64 distinct carriers on bus channel 1, ids 001 to 040.
std::vector<std::string> Carriers(int count) {
  std::vector<std::string> args;
  char value[64];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(value, sizeof value, "--muxtp-can1=%03X#3:4:5:6", i);
    args.push_back(value);
  }
  return args;
}

std::vector<std::string> Joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// What the command line names is taken as typed: an empty path names nothing, a number is read
// in full, a final '/' or '.' means what the system makes of it, and the carriers have a limit.
TEST(CommandLine, ArgumentsAsTyped) {
  const std::string nowhere = std::strerror(ENOENT);
  const std::string notFound = "\"\": Could not find input file/folder: " + nowhere;
  const CommandLineRow rows[] = {
      // An empty path is no path, never the current folder.
      {{"", "-O", "out/", "in/a.MF4"}, 1, notFound, {"out/a_out.MF4"}},
      {{"-d", ""}, 1, notFound, {"in/a.MF4"}},
      {{"-O", "", "in/a.MF4"},
       129,
       "Invalid output path: \"\": " + nowhere,
       {"in/a.MF4"},
       {"in/a_out.MF4"}},
      {{"-p", "", "-O", "out/", "in/a.MF4"},
       129,
       "Failed to open password file at \"\": " + nowhere,
       {},
       {"out/a_out.MF4"}},
      // Numbers beyond their range, also modulo 2^32 or 2^64 in range, are refused as typed.
      {{"--muxtp-can1=7E8#4294967299:4:5:1", "-O", "out/", "in/a.MF4"},
       134,
       "output channel 4294967299 is above 255",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can1=7E8#3:4:5:18446744073709551871", "-O", "out/", "in/a.MF4"},
       134,
       "output channel 18446744073709551871 is above 255",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can4294967297=7E8#3:4:5:1", "-O", "out/", "in/a.MF4"},
       134,
       "channel 4294967297 is above 255",
       {},
       {"out/a_out.MF4"}},
      {{"--muxtp-can18446744073709551617=7E8#3:4:5:1", "-O", "out/", "in/a.MF4"},
       134,
       "channel 18446744073709551617 is above 255",
       {},
       {"out/a_out.MF4"}},
      {{"--verbosity=4294967298", "-O", "out/", "in/a.MF4"},
       131,
       "invalid argument \"4294967298\" to option --verbosity=<n> (0 to 5)",
       {},
       {"out/a_out.MF4"}},
      {{"--verbosity=18446744073709551618", "-O", "out/", "in/a.MF4"},
       131,
       "invalid argument \"18446744073709551618\" to option --verbosity=<n> (0 to 5)",
       {},
       {"out/a_out.MF4"}},
      {{"-b", "4294967296", "-O", "out/", "in/a.MF4"},
       134,
       "integer overflow at option -b|--buffer=<n> (4294967296 is too large)",
       {},
       {"out/a_out.MF4"}},
      {{"-b", "18446744073709551616", "-O", "out/", "in/a.MF4"},
       134,
       "(18446744073709551616 is too large)",
       {},
       {"out/a_out.MF4"}},
      // A file named as a folder is what the system says it is, and stays.
      {{"-d", "-O", "out/", "in/a.MF4/"},
       129,
       "a.MF4/: Could not query for information: " + std::string(std::strerror(ENOTDIR)),
       {"in/a.MF4"},
       {"out/a_out.MF4"}},
      // A final '.' behind a link is the link's target, as a final "..".
      {{"other/link/."},
       0,
       "",
       {"x_out/b_out.MF4"},
       {"other/link_out"},
       [](const fs::path& s) {
         WriteBytes(s / "x/b.MF4", SmallLog());
         fs::create_directories(s / "other");
         Link(s, "../x", "other/link");
       }},
      // The carriers' limit, with the value beyond it as typed.
      {Joined(Carriers(63), {"-O", "out/", "in/a.MF4"}), 0, "", {"out/a_out.MF4"}},
      {Joined(Carriers(64), {"-O", "out/", "in/a.MF4"}),
       134,
       "tavrion: too many --muxtp-can options: at most 63 carriers: \"--muxtp-can1=040#3:4:5:6\"",
       {},
       {"out/a_out.MF4"}},
  };
  CheckCommandLineTable(rows, Inputs);
}

}  // namespace
