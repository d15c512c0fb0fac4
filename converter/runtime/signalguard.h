// Named files that must not outlive the process when a signal ends it.
//
// Where a file system cannot make a file without a name, a file that is not whole yet has a
// temporary name. The guard keeps the full paths of such names in fixed slots, prepared before
// the name exists; the signal handler removes every registered name and ends the process by
// the same signal with its default action, so that the parent sees the usual status (the shell
// 128 + the signal's number). The handler allocates nothing and calls only unlink, sigaction
// and raise.
//
// Files are named and registered on the main thread, with the guarded signals blocked (see
// signalGuardBlock), while no other thread runs: a signal then arrives either before the name
// exists or after it is registered.
#pragma once

#include <signal.h>

#include <cstdint>

// The signals whose default action ends the process and which a user or a terminal sends:
// SIGHUP, SIGINT, SIGQUIT, SIGPIPE and SIGTERM.
inline constexpr int kSignalGuardSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// Installs the handler for each guarded signal whose action is the default (an ignored signal
// stays ignored, a handler of the caller stays); signalGuardRemove puts back what was there.
// False, with everything as it was, when sigaction fails.
bool signalGuardInstall();
void signalGuardRemove();

// Registers a full path for the handler to remove; the slot's index, or -1 when every slot is
// taken or the path does not fit (nothing is then registered). Call with the signals blocked.
int signalGuardAdd(const char* path, int64_t len);
// Forgets a slot; -1 is ignored.
void signalGuardDrop(int slot);

// Blocks every signal that can be blocked, except those that a fault raises, for the calling
// thread; *old receives the mask to restore with signalGuardRestore.
void signalGuardBlock(sigset_t* old);
void signalGuardRestore(const sigset_t* old);
