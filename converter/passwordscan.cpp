#include "passwordscan.h"

#include <cstring>

#include "utf8.h"

namespace {

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  const uint8_t lower = static_cast<uint8_t>(c | 0x20u);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The white space that may stand around the colon: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool isSpace(uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

uint8_t at(const cPasswordScan_t* s, int64_t i) {
  return static_cast<uint8_t>(s->text[i]);
}

int64_t skipSpace(const cPasswordScan_t* s, int64_t i) {
  while (i < s->size && isSpace(at(s, i))) ++i;
  return i;
}

// Four hexadecimal digits at raw[0, 4).
bool readHex4(const char* raw, uint32_t* value) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hexValue(static_cast<uint8_t>(raw[k]));
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// The closing quote of a key that starts at i, or -1 when no key starts there: the word default
// or a run of hexadecimal digits (possibly empty), each character written as it is or, as JSON
// writers may write any character, as a \u escape.
int64_t keyEnd(const cPasswordScan_t* s, int64_t i) {
  static const char kDefault[] = "default";
  bool hex = true;   // every character so far a hexadecimal digit
  int64_t word = 0;  // characters of "default" matched so far; -1 once one differs
  while (i < s->size && at(s, i) != '"') {
    uint32_t c = at(s, i);
    int64_t next = i + 1;
    if (c == '\\') {
      if (s->size - i < 6 || at(s, i + 1) != 'u' || !readHex4(s->text + i + 2, &c)) return -1;
      next = i + 6;
    }
    hex = hex && c < 0x80 && hexValue(static_cast<uint8_t>(c)) >= 0;
    word = word >= 0 && word < 7 && c == static_cast<uint8_t>(kDefault[word]) ? word + 1 : -1;
    if (!hex && word < 0) return -1;
    i = next;
  }
  return i < s->size && (hex || word == 7) ? i : -1;
}

// Whether what follows a quote ends a value: blanks, then a comma, a '}', a line end or the
// end of the text.
bool endsValue(const cPasswordScan_t* s, int64_t i) {
  while (i < s->size && (at(s, i) == ' ' || at(s, i) == '\t')) ++i;
  if (i == s->size) return true;
  const uint8_t c = at(s, i);
  return c == ',' || c == '}' || c == '\n' || c == '\r';
}

// The closing quote of a password that starts at i: the first unescaped quote that ends a
// value, else the line's last unescaped quote; -1 when the line holds none.
int64_t passwordEnd(const cPasswordScan_t* s, int64_t i) {
  int64_t last = -1;
  for (; i < s->size; ++i) {
    const uint8_t c = at(s, i);
    if (c == '\n') break;
    if (c == '\\') {
      if (i + 1 == s->size || at(s, i + 1) == '\n') break;
      ++i;
    } else if (c == '"') {
      if (endsValue(s, i + 1)) return i;
      last = i;
    }
  }
  return last;
}

// The line of position i; positions asked for never go back, so every byte is counted once.
int64_t lineAt(cPasswordScan_t* s, int64_t i) {
  while (s->counted < i) {
    const void* nl = std::memchr(s->text + s->counted, '\n', static_cast<size_t>(i - s->counted));
    if (nl == nullptr) {
      s->counted = i;
      break;
    }
    ++s->line;
    s->counted = static_cast<const char*>(nl) - s->text + 1;
  }
  return s->line;
}

// The code point of the \u escape whose 'u' is at raw[*i]; *i moves past it (and past the low
// half of a surrogate pair).
cUnescape_t readUnicodeEscape(const char* raw, int64_t n, int64_t* i, uint32_t* cp) {
  uint32_t high;
  if (n - *i < 5 || !readHex4(raw + *i + 1, &high)) return cUnescape_BadUnicode;
  *i += 5;
  if (high >= 0xDC00 && high <= 0xDFFF) return cUnescape_LoneSurrogate;
  if (high < 0xD800 || high > 0xDBFF) {
    *cp = high;
    return cUnescape_Ok;
  }
  uint32_t low;
  if (n - *i < 6 || raw[*i] != '\\' || raw[*i + 1] != 'u') return cUnescape_LoneSurrogate;
  if (!readHex4(raw + *i + 2, &low)) return cUnescape_BadUnicode;
  if (low < 0xDC00 || low > 0xDFFF) return cUnescape_LoneSurrogate;
  *i += 6;
  *cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  return cUnescape_Ok;
}

}  // namespace

void passwordScanInit(cPasswordScan_t* scan, const char* text, int64_t size) {
  *scan = cPasswordScan_t{text, size, 0, 0, 1};
}

bool passwordScanNext(cPasswordScan_t* s, cPasswordPair_t* pair) {
  while (s->pos < s->size) {
    const void* quote = std::memchr(s->text + s->pos, '"', static_cast<size_t>(s->size - s->pos));
    if (quote == nullptr) break;
    const int64_t open = static_cast<const char*>(quote) - s->text;
    // Where no pair starts at this quote, one may start at the next.
    s->pos = open + 1;
    const int64_t keyClose = keyEnd(s, open + 1);
    if (keyClose < 0) continue;
    const int64_t colon = skipSpace(s, keyClose + 1);
    if (colon == s->size || at(s, colon) != ':') continue;
    const int64_t passwordOpen = skipSpace(s, colon + 1);
    if (passwordOpen == s->size || at(s, passwordOpen) != '"') continue;
    const int64_t passwordClose = passwordEnd(s, passwordOpen + 1);
    pair->key = {s->text + open + 1, keyClose - open - 1};
    pair->line = lineAt(s, open);
    pair->closed = passwordClose >= 0;
    if (!pair->closed) {
      pair->password = {s->text + passwordOpen + 1, 0};
      return true;
    }
    pair->password = {s->text + passwordOpen + 1, passwordClose - passwordOpen - 1};
    s->pos = passwordClose + 1;
    return true;
  }
  s->pos = s->size;
  return false;
}

const char* passwordUnescapeText(cUnescape_t result) {
  switch (result) {
    case cUnescape_Ok:
      return "decoded";
    case cUnescape_UnknownEscape:
      return "a backslash before a character that JSON does not escape";
    case cUnescape_BadUnicode:
      return "a \\u escape without four hexadecimal digits";
    case cUnescape_LoneSurrogate:
      return "a \\u escape of half a surrogate pair";
  }
  return "unknown";
}

cUnescape_t passwordUnescape(const char* raw, int64_t n, char* out, int64_t* outSize) {
  int64_t o = 0;
  for (int64_t i = 0; i < n;) {
    const void* backslash = std::memchr(raw + i, '\\', static_cast<size_t>(n - i));
    const int64_t plainEnd = backslash != nullptr ? static_cast<const char*>(backslash) - raw : n;
    std::memmove(out + o, raw + i, static_cast<size_t>(plainEnd - i));
    o += plainEnd - i;
    i = plainEnd;
    if (i == n) break;
    if (i + 1 == n) return cUnescape_UnknownEscape;
    const char e = raw[i + 1];
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        ++i;
        uint32_t cp = 0;
        const cUnescape_t r = readUnicodeEscape(raw, n, &i, &cp);
        if (r != cUnescape_Ok) return r;
        o += utf8WriteCodePoint(reinterpret_cast<uint8_t*>(out + o), cp);
        continue;
      }
      default:
        return cUnescape_UnknownEscape;
    }
    out[o++] = plain;
    i += 2;
  }
  *outSize = o;
  return cUnescape_Ok;
}
