// Connects the MDF library's log lines to the converter's leveled logger.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/mdflogstream.h"

// The converter's level of a library severity; 0 when the line is dropped (trace, debug and
// unknown severities).
uint32_t mdfLogBridgeLevel(mdf::MdfLogSeverity severity);

// The library's log function: writes the line through the logger when its level reaches the
// threshold. Also called on the MDF writer's worker thread; it only reads the threshold and
// the logger takes no lock.
void mdfLogBridge(const MdfLocation& location, mdf::MdfLogSeverity severity,
                  const std::string& text);

// Lines of severity Error or worse that the library has reported so far, whether or not they
// were written. The driver fails a file during which this count moved although every call
// succeeded: a safety net for library failures that are logged but not yet returned, meant to
// become a check of the tests once every failure comes back as a result.
uint64_t mdfLogBridgeErrorCount();

// Installs mdfLogBridge as the library's first log function, replacing an earlier one.
void mdfLogBridgeInstall();
