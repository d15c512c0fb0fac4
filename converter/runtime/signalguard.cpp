#include "signalguard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A few slots: the converter names at most one file at a time; tests hold more.
constexpr int kSlots = 4;
// The longest path the system opens (PATH_MAX) with its NUL.
constexpr int64_t kPathBytes = 4096;
constexpr int kGuarded = int(sizeof kSignalGuardSignals / sizeof kSignalGuardSignals[0]);

enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotArmed = 2 };

struct cGuardSlot_t {
  std::atomic<int> state;
  char path[kPathBytes];
};

cGuardSlot_t gSlots[kSlots];
struct sigaction gPrevious[kGuarded];
bool gInstalled[kGuarded];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

void onSignal(int signal) {
  for (cGuardSlot_t& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) == kSlotArmed) unlink(slot.path);
  }
  // SA_RESETHAND gave the signal its default action back: once the handler returns, the
  // signal raised here ends the process as if no handler had been there.
  raise(signal);
}

}  // namespace

bool signalGuardInstall() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : kSignalGuardSignals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < kGuarded; ++i) {
    if (gInstalled[i]) continue;  // installed already: the first remove puts back what was there
    struct sigaction current {};
    if (sigaction(kSignalGuardSignals[i], nullptr, &current) != 0) {
      signalGuardRemove();
      return false;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    if (sigaction(kSignalGuardSignals[i], &action, &gPrevious[i]) != 0) {
      signalGuardRemove();
      return false;
    }
    gInstalled[i] = true;
  }
  return true;
}

void signalGuardRemove() {
  for (int i = 0; i < kGuarded; ++i) {
    if (gInstalled[i]) sigaction(kSignalGuardSignals[i], &gPrevious[i], nullptr);
    gInstalled[i] = false;
  }
}

int signalGuardAdd(const char* path, int64_t len) {
  if (path == nullptr || len <= 0 || len >= kPathBytes || std::memchr(path, '\0', size_t(len))) {
    return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    int expected = kSlotFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(gSlots[i].path, path, size_t(len));
    gSlots[i].path[len] = '\0';
    gSlots[i].state.store(kSlotArmed, std::memory_order_release);
    return i;
  }
  return -1;
}

void signalGuardDrop(int slot) {
  if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(kSlotFree, std::memory_order_release);
}

bool signalGuardIgnoreFileSize(struct sigaction* previous) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGXFSZ, nullptr, previous) != 0 || (previous->sa_flags & SA_SIGINFO) != 0 ||
      previous->sa_handler != SIG_DFL) {
    return false;
  }
  return sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

void signalGuardRestoreFileSize(const struct sigaction* previous) {
  sigaction(SIGXFSZ, previous, nullptr);
}

void signalGuardBlock(sigset_t* old) {
  sigset_t all;
  sigfillset(&all);
  // Blocked, a signal that a fault raises would end the process without a word, or worse.
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, old);
}

void signalGuardRestore(const sigset_t* old) {
  pthread_sigmask(SIG_SETMASK, old, nullptr);
}
