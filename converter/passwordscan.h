// The password file's text as a sequence of "key": "password" pairs.
//
// The file is JSON as tools write it, or lines of a quoted key, a colon and a quoted password;
// pairs are found wherever they stand and the text between them is passed over. A key is the
// word default or a run of hexadecimal digits (possibly empty), in quotes, any of its characters
// possibly written as a \u escape. Between the key, the colon and the password any white space
// may stand. The password is a JSON string: it ends at its own closing quote, so any number of
// pairs may share a line. The escapes of both are decoded by passwordUnescape. A quote that is not
// escaped yet is followed by more of the password on its line (not by a comma, a '}' or the line's
// end) belongs to the password, as it always did in files written by hand; a password never spans
// lines.
#pragma once

#include <cstdint>

#include "cstring.h"

struct cPasswordPair_t {
  cStringView_t key;       // between its quotes, escapes not yet decoded
  cStringView_t password;  // between its quotes, escapes not yet decoded; empty when not closed
  int64_t line;            // 1-based line of the key, for messages that must not quote it
  bool closed;             // false: the password's line ends before its closing quote
};

// All the scan's state: where it stands, and how many lines lie before `counted`.
struct cPasswordScan_t {
  const char* text;
  int64_t size;
  int64_t pos;
  int64_t counted;
  int64_t line;
};

void passwordScanInit(cPasswordScan_t* scan, const char* text, int64_t size);

// The next pair, in text order; false at the end of the text. A pair whose password is not
// closed on its line is given as such, so that it is not passed over in silence; the scan goes
// on after its key's opening quote.
bool passwordScanNext(cPasswordScan_t* scan, cPasswordPair_t* pair);

// Why a password's escapes do not decode.
enum cUnescape_t : uint32_t {
  cUnescape_Ok = 0,
  cUnescape_UnknownEscape = 1,  // a backslash before a character JSON gives no meaning
  cUnescape_BadUnicode = 2,     // \u not followed by four hexadecimal digits
  cUnescape_LoneSurrogate = 3,  // half of a surrogate pair without the other half
};

// The reason in words, naming no character of the password.
const char* passwordUnescapeText(cUnescape_t result);

// Decodes the JSON escapes \" \\ \/ \b \f \n \r \t and \uXXXX (surrogate pairs joined) of
// raw[0, n) into out, as UTF-8; other bytes are copied as they are. out has room for n bytes,
// which is always enough; *outSize receives the decoded size on success.
cUnescape_t passwordUnescape(const char* raw, int64_t n, char* out, int64_t* outSize);
