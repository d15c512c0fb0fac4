#include "muxoption.h"

#include "cliopts.h"
#include "cregex.h"
#include "options.h"

namespace {

// Channel, then an 11-bit id as 3 or a 29-bit id as 8 hexadecimal digits, then the four
// output channels.
const char kMuxPattern[] =
    "^muxtp-can(\\d+)=([a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]|[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d]"
    "[a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d][a-fA-F\\d])#(\\d+):(\\d+):(\\d+):(\\d+)$";
constexpr int kMuxGroups = 7;  // the whole match and six captures

constexpr uint32_t kMaxChannel = 255;            // bus and output channels are bytes
constexpr uint32_t kMaxStandardId = 0x7FF;       // 11 bits, written with 3 digits
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;  // 29 bits, written with 8 digits

// Why a value is refused; the check hook's codes.
enum : int {
  kMuxNoExpression = 1,  // the expression did not compile
  kMuxBadForm,           // not --muxtp-can<channel>=<id>#<a>:<b>:<c>:<d>
  kMuxBadChannel,        // a bus channel above 255
  kMuxBadId,             // an id wider than its digits' count says
  kMuxBadOutput,         // an output channel above 255
  kMuxRepeated,          // the carrier of an earlier value
  // The expression or the map could not be had for want of memory: a failed set-up.
  kMuxNoMemory = OPTION_HOOK_NO_MEMORY,
};

// A number as written, refused above max however many digits it has: the map and the handlers
// hold channels as bytes and ids in their 11 or 29 bits, and a larger number would silently
// name another channel or carrier.
bool parseView(cStringView_t v, int base, uint32_t max, uint32_t* out) {
  uint64_t value = 0;
  const bool ok =
      v.data != nullptr && optParseUnsigned(v.data, v.size, base, max, &value) == optNumberOk;
  *out = static_cast<uint32_t>(value);
  return ok;
}

// One value as the map takes it: 0 with its key and outputs, or why it is refused (the capture
// at fault in *culprit). Repeated carriers are the caller's to find.
int readMuxValue(const cRegex_t* re, const char* value, uint64_t* key, uint8_t outputs[4],
                 cStringView_t* culprit) {
  cStringView_t groups[kMuxGroups] = {};
  if (regexMatch(re, value, groups, 0) != 0) return kMuxBadForm;
  uint32_t channel = 0;
  if (!parseView(groups[1], 10, kMaxChannel, &channel)) {
    *culprit = groups[1];
    return kMuxBadChannel;
  }
  // An id beyond its width would be found on the bus as another id (the handlers keep only its
  // 11 or 29 bits), and two values could name one carrier without a word.
  uint32_t id = 0;
  const bool extended = groups[2].size == 8;
  if (!parseView(groups[2], 16, extended ? kMaxExtendedId : kMaxStandardId, &id)) {
    *culprit = groups[2];
    return kMuxBadId;
  }
  if (extended) id |= MUX_EXTENDED_ID;
  for (int i = 0; i < 4; ++i) {
    uint32_t output = 0;
    if (!parseView(groups[3 + i], 10, kMaxChannel, &output)) {
      *culprit = groups[3 + i];
      return kMuxBadOutput;
    }
    outputs[i] = static_cast<uint8_t>(output);
  }
  *key = muxMapKey(channel, id);
  return 0;
}

// The index of the earlier value that names the same carrier as value i, or -1.
int32_t earlierCarrier(const cRegex_t* re, const cOptString_t* option, int32_t i, uint64_t key) {
  for (int32_t j = 0; j < i; ++j) {
    uint64_t other = 0;
    uint8_t outputs[4];
    cStringView_t culprit{};
    if (readMuxValue(re, option->values[j], &other, outputs, &culprit) == 0 && other == key) {
      return j;
    }
  }
  return -1;
}

// One line on why value i is refused, or nothing when it is taken. The first line follows the
// prefix that the option parser wrote; further lines write their own.
void appendMuxFault(const cRegex_t* re, const cOptString_t* option, int32_t i, cOptText_t* out,
                    const char* progname, bool* first) {
  const char* value = option->values[i];
  uint64_t key = 0;
  uint8_t outputs[4];
  cStringView_t culprit{};
  const int fault = readMuxValue(re, value, &key, outputs, &culprit);
  const int32_t earlier = fault == 0 ? earlierCarrier(re, option, i, key) : -1;
  if (fault == 0 && earlier < 0) return;
  if (!*first) optTextAppendFormat(out, "%s: ", progname);
  *first = false;
  optTextAppendFormat(out, "invalid value \"--%s\": ", value);
  const int width = static_cast<int>(culprit.size);
  switch (fault) {
    case kMuxBadForm:
      optTextAppend(out,
                    "the form is --muxtp-can<channel>=<id>#<a>:<b>:<c>:<d>, the id written with "
                    "3 (11-bit id) or 8 (29-bit id) hexadecimal digits\n");
      break;
    case kMuxBadChannel:
      optTextAppendFormat(out, "channel %.*s is above 255\n", width, culprit.data);
      break;
    case kMuxBadOutput:
      optTextAppendFormat(out, "output channel %.*s is above 255\n", width, culprit.data);
      break;
    case kMuxBadId:
      optTextAppendFormat(
          out, "id %.*s is above %s: %s\n", width, culprit.data,
          culprit.size == 8 ? "1FFFFFFF" : "7FF",
          culprit.size == 8 ? "8 digits are a 29-bit id" : "3 digits are an 11-bit id");
      break;
    default:
      optTextAppendFormat(out, "its channel and id are already mapped by \"--%s\"\n",
                          option->values[earlier]);
      break;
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
      nullptr, "muxtp-can*", "<demux mapping>", 0, MUX_MAX_CARRIERS,
      "CAN IDs to demux and their corresponding channels. E.g. \"--muxtp-can2=010#3:4:5:6\"",
      parseMuxOption, muxErrorHook, &cfg->muxMap);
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
  const int compiled = regexCompile(&re, kMuxPattern, 0);
  if (compiled != REGEX_OK || regexCaptureCount(&re) != kMuxGroups) {
    regexFree(&re);
    return compiled == REGEX_ERR_MEMORY ? kMuxNoMemory : kMuxNoExpression;
  }
  int result = 0;
  for (int32_t i = 0; i < option->header.count && result == 0; ++i) {
    uint64_t key = 0;
    uint8_t outputs[4];
    cStringView_t culprit{};
    result = readMuxValue(&re, option->values[i], &key, outputs, &culprit);
    if (result == 0 && mapLookup(map, key) != nullptr) result = kMuxRepeated;
    // A value that cannot be stored cannot be done either: the run must not go on without it.
    if (result == 0 && mapPut(map, key, muxMapValue(outputs)) == nullptr) result = kMuxNoMemory;
  }
  regexFree(&re);
  return result;
}

void muxErrorHook(void* entry, void*, cOptText_t* out, int code, const char* value,
                  const char* progname) {
  if (code == optHookExcess) {
    optTextAppendFormat(out, "too many --muxtp-can options: at most %d carriers: \"--%s\"\n",
                        MUX_MAX_CARRIERS, value != nullptr ? value : "");
    return;
  }
  if (code == kMuxNoMemory) {
    optTextAppend(out, "internal error, could not allocate memory\n");
    return;
  }
  if (code == kMuxNoExpression) {
    optTextAppend(out, "internal error, could not read the muxtp-can values\n");
    return;
  }
  const cOptString_t* option = static_cast<const cOptString_t*>(entry);
  cRegex_t re{};
  if (regexCompile(&re, kMuxPattern, 0) != REGEX_OK) {
    regexFree(&re);
    optTextAppend(out, "internal error, could not read the muxtp-can values\n");
    return;
  }
  bool first = true;
  for (int32_t i = 0; i < option->header.count; ++i) {
    appendMuxFault(&re, option, i, out, progname, &first);
  }
  regexFree(&re);
  if (first) optTextAppend(out, "invalid muxtp-can values\n");  // the prefix needs its line
}
