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

}  // namespace interop
