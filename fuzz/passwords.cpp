// The password file's text scanned into the password map, a few devices looked up as the
// driver looks them up, and the map wiped and released.
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"
#include "hashmap.h"
#include "passwords.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file is read whole and scanned as one text of its size, NUL bytes included.
  cPasswordMap_t map{};
  (void)passwordsScan(&map, reinterpret_cast<const char*>(data), static_cast<int64_t>(size),
                      "fuzz input");
  for (uint32_t serial : {0u, 0x0012ABCDu, 0xFFFFFFFFu}) {
    if (const cString_t* password = passwordsFind(&map, serial)) {
      FuzzTouch(strData(password), static_cast<size_t>(strSize(password)));
    }
  }
  passwordsFree(&map);
  return 0;
}
