// Connects the MDF library's log lines to the converter's leveled logger.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/mdflogstream.h"

// The converter's level of a library severity; 0 when the line is dropped (trace, debug and
// unknown severities). Errors are warnings to the converter, which tells each failure itself;
// fatal lines stay fatal.
uint32_t mdfLogBridgeLevel(mdf::MdfLogSeverity severity);

// The library's log function: writes the line through the logger when its level reaches the
// threshold. Also called on the MDF writer's worker thread; it only reads the threshold and
// the logger takes no lock.
void mdfLogBridge(const MdfLocation& location, mdf::MdfLogSeverity severity,
                  const std::string& text);

// Lines of severity Error or worse that the library has reported so far, whether or not they
// were written. Every library failure comes back as a result, so the driver does not look at
// it; the tests do, to find a failure that was logged but reported as success.
uint64_t mdfLogBridgeErrorCount();

// Installs mdfLogBridge as the library's first log function, replacing an earlier one.
void mdfLogBridgeInstall();
