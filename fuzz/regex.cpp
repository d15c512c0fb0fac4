// The regular-expression compiler and matcher: a pattern compiled with the input's flags, then
// searched in a text for its first match, for every match in turn, inside a window, and used
// for a replacement. Every group a match reports must lie inside the text.
//
// Input: byte 0 holds the flags (bits 0-1 compile, bit 2 whole line, bit 3 replacements
// only); the rest is the pattern, a NUL byte, the text, a NUL byte and the replacement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cregex.h"
#include "cstring.h"

namespace {

void CheckGroups(const std::vector<cStringView_t>& groups, const char* text, size_t length) {
  for (const cStringView_t& g : groups) {
    if (g.data == nullptr) continue;
    if (g.data < text || g.size < 0 || g.data + g.size > text + length) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int compileFlags = data[0] & (REGEX_DOT_ALL | REGEX_CASE_INSENSITIVE);
  const int lineFlag = data[0] & REGEX_WHOLE_LINE;
  const int replaceFlag = (data[0] & 8) != 0 ? REGEX_REPLACEMENTS_ONLY : 0;
  // Three NUL-terminated parts; missing ones are empty.
  std::string parts(reinterpret_cast<const char*>(data + 1), size - 1);
  parts.append(3, '\0');
  const char* pattern = parts.c_str();
  const char* text = pattern + std::strlen(pattern) + 1;
  const char* replacement = text + std::strlen(text) + 1;
  const size_t length = std::strlen(text);

  cRegex_t re{};
  if (regexCompile(&re, pattern, compileFlags) != REGEX_OK) {
    regexFree(&re);
    return 0;
  }
  std::vector<cStringView_t> groups(static_cast<size_t>(regexCaptureCount(&re)));
  if (regexMatch(&re, text, groups.data(), lineFlag) == 0) CheckGroups(groups, text, length);

  // Every match in turn, as the password file is scanned; an empty match would not move on.
  groups.assign(groups.size(), cStringView_t{nullptr, 0});
  for (size_t n = 0; n <= length; ++n) {
    if (regexMatch(&re, text, groups.data(), lineFlag | REGEX_CONTINUE) != 0) break;
    CheckGroups(groups, text, length);
    if (groups[0].size == 0) break;
  }

  // The middle half of the text as a window.
  groups.assign(groups.size(), cStringView_t{nullptr, 0});
  groups[0] = {text + length / 4, static_cast<int64_t>(length / 2)};
  if (regexMatch(&re, text, groups.data(), lineFlag | REGEX_WINDOW) == 0) {
    CheckGroups(groups, text, length);
  }

  cString_t replaced = regexReplace(&re, text, -1, replacement, 0, nullptr, lineFlag | replaceFlag);
  strFree(&replaced);
  regexFree(&re);
  return 0;
}
