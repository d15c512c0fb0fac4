#include "passwords.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filestat.h"
#include "filesystem.h"
#include "logger.h"
#include "passwordscan.h"
#include "reason.h"
#include "stream.h"

namespace {

// Overwrites memory that held a secret; the volatile stores are not optimised away.
void wipeBytes(void* data, size_t n) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (n-- > 0) *p++ = 0;
}

void wipeString(cString_t* s) {
  wipeBytes(strData(s), static_cast<size_t>(strCapacity(s)));
  strFree(s);
}

void logLoaded(const cPasswordMap_t* map) {
  if (logEnabled(LOG_INFO)) {
    logWrite(LOG_INFO, nullptr, "%ld password(s) loaded", static_cast<long>(map->count));
  }
}

// A pair the run will not use, named by its key and the file's line and said at the default
// verbosity, as every input not taken is; never the password or a piece of it.
void logPairRefused(const char* head, const cString_t* key, const char* tail, const char* source,
                    int64_t line, const char* reason) {
  if (!logEnabled(LOG_ERROR)) return;
  logWrite(LOG_ERROR, nullptr, "%s\"%s\"%s, %s%sline %lld: %s", head, strData(key), tail,
           source != nullptr ? source : "", source != nullptr ? " " : "",
           static_cast<long long>(line), reason);
}

void logNotTaken(const char* source, const cString_t* key, int64_t line, const char* reason) {
  logPairRefused("Password for ", key, " not taken", source, line, reason);
}

void logRepeated(const char* source, const cString_t* key, int64_t line) {
  logPairRefused("Failed to insert key for ", key, " in password storage", source, line,
                 "the key is given before, and its first password stays");
}

// The UTF-16 byte-order mark that text starts with, as PowerShell 5 writes text files; null
// when it has none.
const char* utf16Mark(const char* text, int64_t size) {
  if (size < 2) return nullptr;
  const uint8_t first = static_cast<uint8_t>(text[0]);
  const uint8_t second = static_cast<uint8_t>(text[1]);
  if (first == 0xFF && second == 0xFE) return "FF FE";
  if (first == 0xFE && second == 0xFF) return "FE FF";
  return nullptr;
}

// A file that yields nothing is most often one the scan cannot read, not one meant empty.
void logNoPair(const char* source, const char* text, int64_t size) {
  if (!logEnabled(LOG_ERROR)) return;
  const char* mark = utf16Mark(text, size);
  if (mark != nullptr) {
    logWrite(LOG_ERROR, nullptr,
             "No \"key\": \"password\" pair found in password file %s: it starts with the UTF-16 "
             "byte-order mark %s; save it as UTF-8",
             source, mark);
  } else {
    logWrite(LOG_ERROR, nullptr, "No \"key\": \"password\" pair found in password file %s", source);
  }
}

// raw with its escapes decoded, into *out (initialised here, to be wiped when it holds a
// secret). Decoding never lengthens a text, so the raw size is room enough. False only when
// memory runs out; *result says whether the escapes decoded.
bool decodeText(cStringView_t raw, cString_t* out, cUnescape_t* result) {
  char* data = strInitSized(out, 0, raw.size);
  if (data == nullptr) return false;
  int64_t size = 0;
  *result = passwordUnescape(raw.data, raw.size, data, &size);
  if (*result == cUnescape_Ok) strSetSize(out, size);
  return true;
}

// Stores one pair; the first password of a key stays, and a password whose escapes do not
// decode is refused with the reason. False only when memory runs out.
bool takePair(cPasswordMap_t* map, const cPasswordPair_t* pair, const char* source) {
  // The scan takes only keys whose escapes decode.
  cString_t key;
  cUnescape_t decoded;
  if (!decodeText(pair->key, &key, &decoded)) return false;
  if (!pair->closed) {
    logNotTaken(source, &key, pair->line, "no closing quote on its line");
    strFree(&key);
    return true;
  }
  cString_t password;
  if (!decodeText(pair->password, &password, &decoded)) {
    strFree(&key);
    return false;
  }
  if (decoded != cUnescape_Ok) {
    logNotTaken(source, &key, pair->line, passwordUnescapeText(decoded));
    strFree(&key);
    wipeString(&password);
    return true;
  }
  cMapInsert_t<cString_t, cString_t> slot = mapInsert(map, key);
  if (slot.entry == nullptr || !slot.isNew) {
    if (slot.entry != nullptr) logRepeated(source, &key, pair->line);
    strFree(&key);
    wipeString(&password);
    return slot.entry != nullptr;
  }
  slot.entry->key = key;
  slot.entry->value = password;
  return true;
}

// The whole file as one text; false, with errno's reason or 0 for a file that ended early, when
// it cannot be read whole.
bool readAll(cStream_t* stream, cString_t* text, int* reason) {
  errno = 0;
  const int64_t size = streamSize(stream);
  if (size < 0) {
    *reason = errno;
    return false;
  }
  char* data = strInitSized(text, size, size);
  if (data == nullptr) {
    *reason = ENOMEM;
    return false;
  }
  int64_t got = 0;
  while (got < size) {
    errno = 0;
    const int64_t n = streamRead(stream, data + got, static_cast<uint64_t>(size - got));
    if (n <= 0) {
      *reason = n < 0 ? errno : 0;
      break;
    }
    got += n;
  }
  if (got == size) return true;
  wipeString(text);
  return false;
}

}  // namespace

bool passwordsScan(cPasswordMap_t* map, const char* text, int64_t size, const char* source) {
  cPasswordScan_t scan;
  passwordScanInit(&scan, text, size);
  cPasswordPair_t pair;
  bool stored = true;
  int64_t found = 0;
  while (stored && passwordScanNext(&scan, &pair)) {
    ++found;
    stored = takePair(map, &pair, source);
  }
  if (found == 0 && source != nullptr) logNoPair(source, text, size);
  if (stored) return true;
  if (logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "Could not store the passwords of %s: %s",
             source != nullptr ? source : "the password file", std::strerror(ENOMEM));
  }
  return false;
}

bool passwordsScan(cPasswordMap_t* map, const char* text) {
  return passwordsScan(map, text, static_cast<int64_t>(std::strlen(text)), nullptr);
}

bool passwordsLoad(cPasswordMap_t* map, const char* path, bool explicitPath) {
  // Only a regular file is read: a folder would open, but report no sensible size.
  cFileStat_t st{};
  cStream_t* stream = nullptr;
  int reason = 0;
  if (!fsPosixStat(path, static_cast<int64_t>(std::strlen(path)), &st, true)) {
    reason = errno;
  } else if (st.type == cFileType_Absent) {
    reason = ENOENT;
  } else if (st.type != cFileType_File) {
    reason = st.type == cFileType_Folder ? EISDIR : EINVAL;
  } else {
    stream = fileStreamOpen(path, cFileStreamMode_Read);
    if (stream == nullptr) reason = errno;
  }
  // No default file is the usual case; one that stands there and cannot be read is said.
  if (stream == nullptr) {
    if (explicitPath || reason != ENOENT) {
      failureLogPath(LOG_ERROR, "Failed to open password file at", strViewOf(path),
                     reason == EINVAL ? "not a regular file" : std::strerror(reason));
    }
    if (explicitPath) return false;
    logLoaded(map);
    return true;
  }
  cString_t text;
  strInit(&text);
  const bool complete = readAll(stream, &text, &reason);
  streamClose(stream);
  bool ok = true;
  if (complete) {
    ok = passwordsScan(map, strData(&text), strSize(&text), path);
    wipeString(&text);
  } else {
    failureLogPath(LOG_ERROR, "Could not read password file", strViewOf(path),
                   reason != 0 ? std::strerror(reason) : "it ended before its size");
    ok = !explicitPath;
  }
  if (ok) logLoaded(map);
  return ok;
}

const cString_t* passwordsFind(const cPasswordMap_t* map, uint32_t serial) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", serial);
  cString_t key;
  strInitFrom(&key, digits, 8);  // fits inline: nothing to free
  cMapEntry_t<cString_t, cString_t>* entry = mapLookup(map, key);
  if (entry == nullptr) {
    strInitFrom(&key, "default", 7);
    entry = mapLookup(map, key);
  }
  return entry != nullptr ? &entry->value : nullptr;
}

void passwordsFree(cPasswordMap_t* map) {
  for (int32_t i = mapNextUsed(map, 0); i < map->buckets; i = mapNextUsed(map, i + 1)) {
    wipeString(&map->entries[i].value);
  }
  mapFree(map);
}
