// Search and replace with group references in the replacement template.
#include <climits>
#include <cstring>

#include "regexprogram.h"
#include "utf8.h"

namespace {

// State shared by the template writers. `failed` is set by the first append that fails; the
// replace loop checks it and stops.
struct cReplacer_t {
  cString_t* out;
  cString_t* scratch;
  const cStringView_t* groups;
  int groupCount;
  cRegexReplaceHook_t hook;
  bool failed;
};

void put(cReplacer_t* r, const char* data, int64_t size) {
  if (size > 0 && strAppend(r->out, data, size) == nullptr) r->failed = true;
}

// A reference past the pattern's capture count writes nothing. A group that did not take part in
// the match is passed on as a null view of size 0.
void putGroup(cReplacer_t* r, int group) {
  if (group >= r->groupCount) return;
  const cStringView_t g = r->groups[group];
  // The hook may rewrite a group into `scratch`, which is cleared before each call. If the hook
  // returns false, the group's own text is copied.
  if (r->hook != nullptr) {
    strClear(r->scratch);
    if (r->hook(group, g.data, g.size, r->scratch)) {
      put(r, strData(r->scratch), strSize(r->scratch));
      return;
    }
  }
  put(r, g.data, g.size);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "$d" is group d, "$de;" group 10 * d + e; "$" before anything else stands for that character
// and a final "$" for nothing.
void putTemplate(cReplacer_t* r, const char* t) {
  while (*t != '\0') {
    const char* dollar = std::strchr(t, '$');
    if (dollar == nullptr) {
      put(r, t, static_cast<int64_t>(std::strlen(t)));
      return;
    }
    put(r, t, dollar - t);
    t = dollar + 1;
    if (*t == '\0') return;
    if (!isDigit(*t)) {
      put(r, t, 1);
      ++t;
      continue;
    }
    // Example: "$12;" writes group 12, while "$12" writes group 1 followed by a literal "2". "$$"
    // writes one "$".
    int group = *t++ - '0';
    if (isDigit(t[0]) && t[1] == ';') {
      group = group * 10 + (t[0] - '0');
      t += 2;
    }
    putGroup(r, group);
  }
}

}  // namespace

cString_t regexReplace(const cRegex_t* re, const char* text, int64_t length,
                       const char* replacement, int maxCount, cRegexReplaceHook_t hook, int flags) {
  cString_t out;
  strInit(&out);
  if (re == nullptr || re->program == nullptr || text == nullptr) return out;
  if (length < 0) length = static_cast<int64_t>(std::strlen(text));
  if (replacement == nullptr) replacement = "";
  // A maxCount of zero or less means there is no limit on replacements.
  const int limit = maxCount <= 0 ? INT_MAX : maxCount;
  const bool keepText = (flags & REGEX_REPLACEMENTS_ONLY) == 0;

  cStringView_t groups[RX_MAX_GROUPS + 1];
  cString_t scratch;
  strInit(&scratch);
  // The groups array holds RX_MAX_GROUPS + 1 views, enough for the count passed to rxSearch.
  cReplacer_t r{&out, &scratch, groups, regexCaptureCount(re), hook, false};

  const char* pos = text;
  const char* end = text + length;
  for (int count = 0; count < limit && !r.failed; ++count) {
    // The rest of the text is both the text and the window, so anchors hold at pos.
    if (rxSearch(re->program, pos, pos, end, groups, r.groupCount, flags & REGEX_WHOLE_LINE) !=
        REGEX_OK) {
      break;
    }
    // View 0 is the whole match.
    const char* matchStart = groups[0].data;
    const char* matchEnd = matchStart + groups[0].size;
    if (keepText) put(&r, pos, matchStart - pos);
    putTemplate(&r, replacement);
    pos = matchEnd;
    if (matchEnd == matchStart) {
      // An empty match: copy the next character so that the same match is not found again.
      if (pos == end) break;
      uint32_t cp = 0;
      // Advances by one UTF-8 character, so a multi-byte character is not split when it is copied.
      const int n = utf8Decode(reinterpret_cast<const uint8_t*>(pos),
                               reinterpret_cast<const uint8_t*>(end), &cp);
      if (keepText) put(&r, pos, n);
      pos += n;
    }
  }
  // Copies the text after the last match, or the whole text when nothing matched.
  if (keepText && !r.failed) put(&r, pos, end - pos);
  strFree(&scratch);
  // On an append failure the partial output is freed, not returned as is.
  if (r.failed) strFree(&out);
  return out;
}

cString_t regexReplacePattern(const char* pattern, const char* text, const char* replacement,
                              int maxCount, cRegexReplaceHook_t hook, int flags) {
  cRegex_t re{nullptr, 0};
  // Returns an empty string when compilation fails or text is null. regexFree runs in both cases.
  if (regexCompile(&re, pattern, flags) != 0 || text == nullptr) {
    regexFree(&re);
    cString_t empty;
    strInit(&empty);
    return empty;
  }
  cString_t result = regexReplace(&re, text, static_cast<int64_t>(std::strlen(text)), replacement,
                                  maxCount, hook, flags);
  regexFree(&re);
  return result;
}
