#pragma once

#include <cstdint>
#include <string>

#include "mdf/isamplereduction.h"

namespace mdf {

class IChannel;

/// Mean, minimum and maximum of one reduced sample of the channel as texts:
/// integers in decimal, floating-point values with six decimals. Channels of
/// other data types give empty texts, and every valid flag false.
void GetChannelValue(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                     uint64_t array_index, ReducedValue<std::string>& value);

/// As GetChannelValue, but each value goes through the channel's conversion
/// when it has one; a value whose conversion fails is marked invalid.
void GetEngValue(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                 uint64_t array_index, ReducedValue<std::string>& value);

}  // namespace mdf
