// The built program over command lines whose options cannot be done, or that ask for an output
// folder or the deletion of inputs: the status, the line that says why, and what is on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "canframes_builder.h"
#include "commandline_table.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::CheckCommandLineTable;
using tavrion_test::CommandLineRow;

// in/a.MF4: a small logger file.
void OptionInputs(const fs::path& scratch) {
  const std::vector<uint8_t> bytes = tavrion_test::ManyCanFrames(100);
  fs::create_directories(scratch / "in");
  std::ofstream(scratch / "in/a.MF4", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder whose owner may not write in it.
void ReadOnlyFolder(const fs::path& scratch) {
  fs::create_directories(scratch / "ro");
  fs::permissions(scratch / "ro", fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(CommandLine, Options) {
  const std::string form = "the form is --muxtp-can<channel>=<id>#<a>:<b>:<c>:<d>";
  const CommandLineRow rows[] = {
      // Option errors: the status of the first error's kind, every error said, at any verbosity.
      {{"-b", "abc", "in/a.MF4"}, 131, "invalid argument \"abc\" to option -b|--buffer=<n>", {}},
      {{"--verbosity=7", "in/a.MF4"},
       131,
       "invalid argument \"7\" to option --verbosity=<n> (0 to 4)",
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
  };
  CheckCommandLineTable(rows, OptionInputs);
}

}  // namespace
