#pragma once

#include <ostream>
#include <string>

namespace interop {

/// Writes the library's reading of the MDF file at path to out as one JSON object; false with the
/// reason in error when the file or part of its data cannot be read.
bool DumpFile(const std::string& path, std::ostream& out, std::string& error);

}  // namespace interop
