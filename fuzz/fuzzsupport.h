// What the fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "logbridge.h"
#include "logger.h"
#include "stream.h"

// Every log line of the converter and of the MDF library (through the converter's bridge, as in
// a real run) is formatted, so that hostile names and numbers reach the formatting code too,
// and then dropped: the fuzzer's own output stays readable and no time goes to the terminal.
inline void FuzzQuietLogs() {
  logSetThreshold(LOG_VERBOSE);
  logSetSink(LOG_MASK_TAG | LOG_MASK_LOCATION | LOG_MASK_MESSAGE, nullptr,
             [](const cLogLine_t*, void*) {});
  mdfLogBridgeInstall();
}

// Reads every byte, as a consumer of the data would, so that the sanitizers check the whole
// range; the volatile sum keeps the reads from being optimised away.
inline void FuzzTouch(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  volatile unsigned char sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<unsigned char>(sum ^ bytes[i]);
  (void)sum;
}

// A memory stream holding the bytes, positioned at its start; null when memory runs out.
inline cStream_t* FuzzMemoryStream(const uint8_t* data, size_t size) {
  cStream_t* stream = memoryStreamNew();
  if (stream == nullptr) return nullptr;
  if (size > 0 && streamWrite(stream, data, size) != static_cast<int64_t>(size)) {
    streamClose(stream);
    return nullptr;
  }
  streamSeek(stream, 0, SEEK_SET);
  return stream;
}
