#include "stoppoint.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The point asked for, read once; null when none is, or once it was passed.
const char* wanted() {
  static const char* point = std::getenv("TAVRION_TEST_STOP_AT");
  return point;
}

bool passed = false;

}  // namespace

void stopPointPass(const char* point) {
  const char* asked = wanted();
  if (asked == nullptr || passed || std::strcmp(asked, point) != 0) {
    return;
  }
  passed = true;
  std::raise(SIGSTOP);
}
