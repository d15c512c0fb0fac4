// The library's side of the interoperability tests with another MDF implementation:
//   interop_tool dump <file.mdf> [<out.json>]   the library's reading of any MDF file, as JSON
//   interop_tool write <case> <file> <expected.json>
//                                               a file of a writing case, and what it saved
//   interop_tool change <file> <text> <expected.json>
//                                               changes a file that stands through the writer of
//                                               its version (texts become text, a new data group),
//                                               and what the new group saved
//   interop_tool cases                          the writing cases, one a line
//   interop_tool logger-fd <file> <frames>      a logger's file of CAN FD frames whose payloads
//                                               repeat (frame i as LoggerFdFrame says), for
//                                               tavrion to convert
// Exits with 0 on success, 1 with a reason on standard error otherwise.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dump.h"
#include "loggerfile_builder.h"
#include "mdf/mdflogstream.h"
#include "writecases.h"

namespace {

int Usage() {
  std::cerr << "usage: interop_tool dump <file> [<out.json>] | write <case> <file> <expected.json> "
               "| change <file> <text> <expected.json> | cases | logger-fd <file> <frames>\n";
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

// Frame i of the logger-fd file, as run.py expects it back: 0.1 ms apart, identifiers 0x100 to
// 0x102, DLC 9 to 15 (12 to 64 bytes), and 35 payloads that come again and again.
void LoggerFdFrame(uint64_t i, double* time, uint32_t* id, uint8_t* dlc,
                   std::vector<uint8_t>* payload) {
  static const uint8_t kLengths[] = {12, 16, 20, 24, 32, 48, 64};
  *time = double(i) * 1e-4;
  *id = 0x100 + uint32_t(i % 3);
  *dlc = uint8_t(9 + i % 7);
  payload->assign(kLengths[i % 7], 0);
  for (size_t b = 0; b < payload->size(); ++b) (*payload)[b] = uint8_t(i % 5 * 17 + b);
}

bool WriteLoggerFd(const std::string& path, uint64_t frames) {
  tavrion_test::LoggerFile log;
  tavrion_test::LoggerGroup fd = tavrion_test::CanDataFrameGroup(64);
  fd.recordCount = frames;
  std::vector<uint8_t> payload;
  for (uint64_t i = 0; i < frames; ++i) {
    double time = 0;
    uint32_t id = 0;
    uint8_t dlc = 0;
    LoggerFdFrame(i, &time, &id, &dlc, &payload);
    tavrion_test::logger_detail::PutF64(fd.records, time);
    // BusChannel, ID, IDE, Dir, EDL, BRS, ESI, DLC, DataLength, DataBytes.
    const uint8_t head[] = {1, uint8_t(id), uint8_t(id >> 8),       0, 0, 0, 0, 1, 1,
                            0, dlc,         uint8_t(payload.size())};
    fd.records.insert(fd.records.end(), head, head + sizeof head);
    payload.resize(64, 0);
    fd.records.insert(fd.records.end(), payload.begin(), payload.end());
  }
  log.groups.push_back(std::move(fd));
  const std::vector<uint8_t> bytes = tavrion_test::BuildLoggerFile(log);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out.flush().good();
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
  } else if (command == "logger-fd" && argc == 4) {
    ok = WriteLoggerFd(argv[2], std::strtoull(argv[3], nullptr, 10));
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
