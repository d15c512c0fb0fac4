/*
 * Default sample reduction attributes: the setters ignore their input, and the getters report time
 * synchronisation and zero flags.
 */
#include "mdf/isamplereduction.h"

namespace mdf {

void ISampleReduction::SyncType(mdf::SyncType) {}

mdf::SyncType ISampleReduction::SyncType() const {
  return mdf::SyncType::Time;
}

void ISampleReduction::Flags(uint8_t) {}

uint8_t ISampleReduction::Flags() const {
  return 0;
}

}  // namespace mdf
