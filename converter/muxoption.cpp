#include "muxoption.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cregex.h"
#include "logger.h"
#include "options.h"

namespace {

// Channel, then an 11-bit id as 3 or a 29-bit id as 8 hexadecimal digits, then the four
// output channels.
const char kMuxPattern[] =
    "^muxtp-can(\\d+)=([a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]|[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]"
    "[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d])#(\\d+):(\\d+):(\\d+):(\\d+)$";
constexpr int kMuxGroups = 7;  // the whole match and six captures

void logInvalid(const char* value) {
  if (logEnabled(LOG_ERROR)) logWrite(LOG_ERROR, nullptr, "Invalid muxtp-can argument, %s", value);
}

bool parseView(cStringView_t v, uint32_t* out, int base) {
  return parseUnsigned(v.data != nullptr ? v.data : "", v.data != nullptr ? v.size : 0, out, base);
}

// One value into the map; a value that does not parse or repeats a carrier is skipped.
void addMuxValue(cMuxMap_t* map, const cRegex_t* re, const char* value) {
  cStringView_t groups[kMuxGroups] = {};
  if (regexMatch(re, value, groups, 0) != 0) {
    logInvalid(value);
    return;
  }
  uint32_t channel = 0;
  if (!parseView(groups[1], &channel, 10)) return;
  uint32_t id = 0;
  if (!parseView(groups[2], &id, 16)) return;
  if (groups[2].size == 8) id |= MUX_EXTENDED_ID;

  const uint64_t key = muxMapKey(channel, id);
  if (mapLookup(map, key) != nullptr) {
    if (logEnabled(LOG_ERROR)) logWrite(LOG_ERROR, nullptr, "Mux configuration already mapped");
    return;
  }
  uint8_t outputs[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t output = 0;
    if (!parseView(groups[3 + i], &output, 10)) {
      // More digits than any number holds: no output channel can be meant.
      logInvalid(value);
      return;
    }
    outputs[i] = static_cast<uint8_t>(output);
  }
  if (mapPut(map, key, muxMapValue(outputs)) == nullptr && logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "Could not store muxtp-can argument, %s", value);
  }
}

}  // namespace

const cConfigExtOps_t muxConfigExt = {muxOptionAdd, nullptr, muxMapClear};

cMuxConfigEntry_t muxEntryOf(uint64_t key, uint32_t value) {
  cMuxConfigEntry_t e;
  e.channel = static_cast<uint32_t>(key & 0xFFu);
  e.id = static_cast<uint32_t>(key >> 32);
  for (int i = 0; i < 4; ++i) e.outputChannels[i] = static_cast<uint8_t>(value >> (8 * i));
  return e;
}

bool muxOptionAdd(cConverterConfig_t* cfg, cOptionTable_t* table) {
  cOptString_t* entry = optNewStringList(
      nullptr, "muxtp-can*", "<demux mapping>", 0, 63,
      "CAN IDs to demux and their corresponding channels. E.g. \"--muxtp-can2=010#3:4:5:6\"",
      parseMuxOption, nullptr, &cfg->muxMap);
  if (vecPush(table, static_cast<void*>(entry)) == nullptr) {
    optFree(entry);
    return false;
  }
  return true;
}

void muxMapClear(cConverterConfig_t* cfg) {
  mapFree(&cfg->muxMap);
}

int parseMuxOption(void* entry, void* user, int) {
  const cOptString_t* option = static_cast<const cOptString_t*>(entry);
  cMuxMap_t* map = static_cast<cMuxMap_t*>(user);
  cRegex_t re{};
  if (regexCompile(&re, kMuxPattern, 0) != REGEX_OK || regexCaptureCount(&re) != kMuxGroups) {
    regexFree(&re);
    return 1;
  }
  for (int32_t i = 0; i < option->header.count; ++i) addMuxValue(map, &re, option->values[i]);
  regexFree(&re);
  return 0;
}

bool parseUnsigned(const char* text, int64_t length, uint32_t* out, int base) {
  *out = 0;
  cString_t copy;
  if (strInitFrom(&copy, text, length) == nullptr) return false;
  const char* digits = strData(&copy);
  errno = 0;
  const unsigned long value = std::strtoul(digits, nullptr, base);
  const bool overflow = errno == ERANGE;
  *out = static_cast<uint32_t>(value);
  bool ok;
  if (value != 0) {
    ok = !(value == ULONG_MAX && overflow);
  } else {
    ok = true;
    for (int64_t i = 0; i < length; ++i) ok = ok && digits[i] == '0';
  }
  strFree(&copy);
  return ok;
}
