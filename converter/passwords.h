// Device passwords: loaded from the password file into a map from key (a device serial as the
// file writes it, or "default") to password.
//
// Passwords are secrets: no function here writes one to a log line, an error message or
// standard output (only keys are named), and every password text is wiped before its memory
// is given back.
#pragma once

#include <cstdint>

#include "hashmap.h"

// The file that is read when none is named on the command line.
inline constexpr const char* PASSWORDS_DEFAULT_FILE = "passwords.json";

// Scans text[0, size) for "key": "password" pairs (passwordscan.h) and inserts them with their
// escapes decoded. A key met again is refused and its first password stays; it, and a password
// whose escapes do not decode, is said in an error naming its key, its line and the reason, and
// source (the file, or null) when given. A source that yields no pair at all is said too (with
// a hint for UTF-16 text). False, with an error, only when memory runs out; the pairs stored
// until then stay.
bool passwordsScan(cPasswordMap_t* map, const char* text, int64_t size, const char* source);
// The same over a NUL-terminated text, no file named.
bool passwordsScan(cPasswordMap_t* map, const char* text);

// Loads the file at path (resolved already). A file that cannot be opened or read whole fails
// when it was named explicitly, and is passed over otherwise: silently when it does not exist,
// with an error when it stands there. Logs the number of loaded keys in every case that
// returns true.
bool passwordsLoad(cPasswordMap_t* map, const char* path, bool explicitPath);

// The password of a device: its serial as eight upper-case hexadecimal digits, then the key
// "default"; null when neither is present.
const cString_t* passwordsFind(const cPasswordMap_t* map, uint32_t serial);

// Wipes and releases every key and password and both arrays; the map is left empty.
void passwordsFree(cPasswordMap_t* map);
