// The "muxtp-can" option: each value names a carrier (bus channel and CAN id) whose ISO-TP
// messages carry embedded CAN frames, and the four output channels of its sub-channels, as in
// "--muxtp-can2=010#3:4:5:6". The accepted values fill the configuration's mux map.
#pragma once

#include <cstdint>

#include "config.h"
#include "options.h"

// One accepted value, as the mux map stores it.
struct cMuxConfigEntry_t {
  uint32_t channel;           // bus channel, 0 to 255
  uint32_t id;                // CAN id; bit 31 set when written with 8 digits (29-bit id)
  uint8_t outputChannels[4];  // output channels a, b, c, d of embedded sub-channels 0 to 3
};

// Bit 31 of an id written with 8 hexadecimal digits.
inline constexpr uint32_t MUX_EXTENDED_ID = 0x80000000u;

inline uint64_t muxMapKey(uint32_t channel, uint32_t id) {
  return static_cast<uint64_t>(channel & 0xFFu) | (static_cast<uint64_t>(id) << 32);
}
inline uint32_t muxMapValue(const uint8_t outputs[4]) {
  return static_cast<uint32_t>(outputs[0]) | static_cast<uint32_t>(outputs[1]) << 8 |
         static_cast<uint32_t>(outputs[2]) << 16 | static_cast<uint32_t>(outputs[3]) << 24;
}
// The entry of a map key and value.
cMuxConfigEntry_t muxEntryOf(uint64_t key, uint32_t value);

// The extension {muxOptionAdd, null, muxMapClear} that configCreate installs.
extern const cConfigExtOps_t muxConfigExt;

// How many values the entry takes: each is a carrier that the handlers reassemble.
inline constexpr int MUX_MAX_CARRIERS = 63;

// Appends the "muxtp-can*" entry (0 to 63 values, check hook parseMuxOption on the mux map); a
// 64th value is refused by name with the limit.
bool muxOptionAdd(cConverterConfig_t* cfg, cOptionTable_t* table);
// Releases the mux map's arrays.
void muxMapClear(cConverterConfig_t* cfg);
// Check hook of the entry: parses every value into the map (user = the cMuxMap_t). 0, or the
// code of the first value refused: one that does not have the form, names a channel or an
// output channel above 255, an id of 3 digits above 7FF or of 8 digits above 1FFFFFFF, or
// names the carrier (channel and id) of an earlier value. A refused value is an option error:
// the run ends before any input is converted.
int parseMuxOption(void* entry, void* user, int flags);
// Error hook of the entry: one line per refused value, naming it and why.
void muxErrorHook(void* entry, void* user, cOptText_t* out, int code, const char* value,
                  const char* progname);
