#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace interop {

/// The names of the writing cases.
std::vector<std::string> WriteCaseNames();

/// Writes the case's file to path with the library's writer and what it saved, as JSON, to
/// expected_out; false with the reason in error when the case is unknown or the writer fails.
bool WriteCase(const std::string& name, const std::string& path, std::ostream& expected_out,
               std::string& error);

/// Changes the MDF 3 or MDF 4 file at path in place through the library's writer of its version:
/// the header's description and the first channel group's name and comment become text, and a
/// data group "Added" with a few samples is appended. Writes what the new group saved, as JSON, to
/// expected_out; false with the reason in error when the writer fails.
bool ChangeFile(const std::string& path, const std::string& text, std::ostream& expected_out,
                std::string& error);

}  // namespace interop
