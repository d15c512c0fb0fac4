#include "passwords.h"

#include <cstdio>
#include <cstring>

#include "cregex.h"
#include "filestat.h"
#include "filesystem.h"
#include "logger.h"
#include "stream.h"

namespace {

// A quoted key ("default" or hexadecimal digits), a colon and a quoted password, with the
// white space and the comma of a JSON member around them. '.' stops at a line end, so each
// line gives at most one pair.
const char kPairPattern[] = "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"(.*?)\"\\s*,?\\s*";
// Sets neither compile option.
constexpr int kPairCompileFlags = 4;

// Overwrites memory that held a secret; the volatile stores are not optimised away.
void wipeBytes(void* data, size_t n) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (n-- > 0) *p++ = 0;
}

void wipeString(cString_t* s) {
  wipeBytes(strData(s), static_cast<size_t>(strCapacity(s)));
  strFree(s);
}

bool initFromView(cString_t* s, cStringView_t v) {
  return strInitFrom(s, v.data != nullptr ? v.data : "", v.data != nullptr ? v.size : 0) != nullptr;
}

void logLoaded(const cPasswordMap_t* map) {
  if (logEnabled(LOG_INFO)) {
    logWrite(LOG_INFO, nullptr, "%ld password(s) loaded", static_cast<long>(map->count));
  }
}

void logRefused(const cString_t* key) {
  if (logEnabled(LOG_WARNING)) {
    logWrite(LOG_WARNING, nullptr, "Failed to insert key for \"%s\" in password storage",
             strData(key));
  }
}

// Inserts one pair; the first password of a key stays.
void insertPair(cPasswordMap_t* map, cStringView_t keyText, cStringView_t passwordText) {
  cString_t key;
  if (!initFromView(&key, keyText)) return;
  cString_t password;
  if (!initFromView(&password, passwordText)) {
    logRefused(&key);
    strFree(&key);
    return;
  }
  cMapInsert_t<cString_t, cString_t> slot = mapInsert(map, key);
  if (slot.entry == nullptr || !slot.isNew) {
    logRefused(&key);
    strFree(&key);
    wipeString(&password);
    return;
  }
  slot.entry->key = key;
  slot.entry->value = password;
}

// The whole file as one text; false when it cannot be read whole.
bool readAll(cStream_t* stream, cString_t* text) {
  const int64_t size = streamSize(stream);
  if (size < 0) return false;
  char* data = strInitSized(text, size, size);
  if (data == nullptr) return false;
  int64_t got = 0;
  while (got < size) {
    const int64_t n = streamRead(stream, data + got, static_cast<uint64_t>(size - got));
    if (n <= 0) break;
    got += n;
  }
  if (got == size) return true;
  wipeString(text);
  return false;
}

}  // namespace

bool passwordsScan(cPasswordMap_t* map, const char* text) {
  cRegex_t re{};
  if (regexCompile(&re, kPairPattern, kPairCompileFlags) != REGEX_OK ||
      regexCaptureCount(&re) != 3) {
    regexFree(&re);
    if (logEnabled(LOG_ERROR)) logWrite(LOG_ERROR, nullptr, "Could not parse password file");
    return false;
  }
  // groups[0] is the previous match, after which the next search starts.
  cStringView_t groups[3] = {};
  while (regexMatch(&re, text, groups, REGEX_CONTINUE) == 0) {
    insertPair(map, groups[1], groups[2]);
    if (groups[0].size == 0) break;  // cannot happen with quotes in the pattern; never loop
  }
  regexFree(&re);
  return true;
}

bool passwordsLoad(cPasswordMap_t* map, const char* path, bool explicitPath) {
  // Only a regular file is read: a folder would open, but report no sensible size.
  cFileStat_t st{};
  const bool isFile = fsPosixStat(path, static_cast<int64_t>(std::strlen(path)), &st, true) &&
                      st.type == cFileType_File;
  cStream_t* stream = isFile ? fileStreamOpen(path, cFileStreamMode_Read) : nullptr;
  if (stream == nullptr) {
    if (explicitPath) {
      if (logEnabled(LOG_ERROR))
        logWrite(LOG_ERROR, nullptr, "Failed to open password file at %s", path);
      return false;
    }
    logLoaded(map);
    return true;
  }
  cString_t text;
  strInit(&text);
  const bool complete = readAll(stream, &text);
  streamClose(stream);
  bool ok = true;
  if (complete) {
    ok = passwordsScan(map, strData(&text));
    wipeString(&text);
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
