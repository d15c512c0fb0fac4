// The built program over command lines as a user types them: what each leaves on disk, its exit
// status and the line that tells why an input was not converted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// in/a.MF4: a small logger file.
void Inputs(const fs::path& scratch) {
  WriteBytes(scratch / "in/a.MF4", tavrion_test::ManyCanFrames(100));
  fs::create_directories(scratch / "out");
}

TEST(CommandLine, Inputs) {
  const CommandLineRow rows[] = {
      {{"-O", "out/", "in/a.MF4"}, 0, "", {"out/a_out.MF4"}},
      {{"-O", "out/", "nosuch.MF4"}, 1, "", {}},
  };
  CheckCommandLineTable(rows, Inputs);
}

}  // namespace
