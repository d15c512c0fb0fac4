// Built into the tests' stop-point program only (see stoppoint.h).
#include "stoppoint.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

const char* stopPointWanted = std::getenv("TAVRION_TEST_STOP_AT");

void stopPointReached(const char* point) {
  if (std::strcmp(stopPointWanted, point) != 0) {
    return;
  }
  stopPointWanted = nullptr;
  std::raise(SIGSTOP);
}
