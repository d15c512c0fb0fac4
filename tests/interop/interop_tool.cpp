// The library's side of the interoperability tests with another MDF implementation:
//   interop_tool dump <file.mdf> [<out.json>]   the library's reading of any MDF file, as JSON
//   interop_tool write <case> <file> <expected.json>
//                                               a file of a writing case, and what it saved
//   interop_tool change <file> <text> <expected.json>
//                                               changes a file that stands through the writer of
//                                               its version (texts become text, a new data group),
//                                               and what the new group saved
//   interop_tool cases                          the writing cases, one a line
// Exits with 0 on success, 1 with a reason on standard error otherwise.

#include <fstream>
#include <iostream>
#include <string>

#include "dump.h"
#include "mdf/mdflogstream.h"
#include "writecases.h"

namespace {

int Usage() {
  std::cerr << "usage: interop_tool dump <file> [<out.json>] | write <case> <file> <expected.json> "
               "| change <file> <text> <expected.json> | cases\n";
  return 2;
}

/// Opens path for writing, or standard output for an empty path.
std::ostream& Output(const std::string& path, std::ofstream& file) {
  if (path.empty()) {
    return std::cout;
  }
  file.open(path, std::ios::binary | std::ios::trunc);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  // The library's errors and warnings go to standard error, so that a failing comparison shows
  // what the library complained about.
  mdf::MdfLogStream::SetLogFunction1(
      [](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
        if (severity >= mdf::MdfLogSeverity::Warning) {
          std::cerr << "mdf: " << location.function << ": " << text << '\n';
        }
      });
  if (argc < 2) {
    return Usage();
  }
  const std::string command = argv[1];
  std::string error;
  bool ok = false;
  std::ofstream file;
  if (command == "dump" && (argc == 3 || argc == 4)) {
    std::ostream& out = Output(argc == 4 ? argv[3] : "", file);
    ok = interop::DumpFile(argv[2], out, error) && out.flush().good();
  } else if (command == "write" && argc == 5) {
    std::ostream& out = Output(argv[4], file);
    ok = interop::WriteCase(argv[2], argv[3], out, error) && out.flush().good();
  } else if (command == "change" && argc == 5) {
    std::ostream& out = Output(argv[4], file);
    ok = interop::ChangeFile(argv[2], argv[3], out, error) && out.flush().good();
  } else if (command == "cases" && argc == 2) {
    for (const std::string& name : interop::WriteCaseNames()) {
      std::cout << name << '\n';
    }
    ok = true;
  } else {
    return Usage();
  }
  if (!ok) {
    std::cerr << "interop_tool: " << (error.empty() ? "output failed" : error) << '\n';
    return 1;
  }
  return 0;
}
