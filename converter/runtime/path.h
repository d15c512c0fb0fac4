#pragma once

#include <cstdint>

#include "cstring.h"

// Paths as text with '/' separators. The views point into the given text and
// copy nothing; a negative length gives an empty view.

// The text after the last '/' (empty when the text ends with '/').
cStringView_t pathBaseName(const char* text, int64_t len);
// The text after the base name's last '.'; the whole base name without a '.'.
cStringView_t pathExtension(const char* text, int64_t len);
// The base name without its extension and that '.'.
cStringView_t pathStem(const char* text, int64_t len);
// The text up to and including its last '/'; empty without one.
cStringView_t pathParent(const char* text, int64_t len);
bool pathIsAbsolute(const char* text, int64_t len);

// Makes a command-line path absolute with '/' separators, without empty or "."
// components; folders end with '/', files do not (also when named with a
// trailing '/'). A path whose last component is ".." becomes the real path of
// the folder it names. Never fails towards the caller: a path that cannot be
// resolved further stays as far as it got (the failed query is a detail logged
// at the warning level, with its reason).
void pathResolve(cString_t* path);
// The current folder, resolved, ending with '/'.
bool pathCurrentFolder(cString_t* out);
