// Named files and new folders that must not outlive the process when a signal ends it.
//
// Where a file system cannot make a file without a name, a file that is not whole yet has a
// temporary name. The guard keeps the full paths of such names in fixed slots, prepared before
// the name exists, and the full path of every folder made through signalGuardMakeFolder while it
// is installed. The signal handler removes every registered name, then every registered folder
// that holds nothing, the last made first, and ends the process by the same signal with its
// default action, so that the parent sees the usual status (the shell 128 + the signal's number).
// The handler allocates nothing and calls only unlink, rmdir, sigaction and raise.
//
// SIGXFSZ, which a write past the file-size limit raises, is not guarded but ignored
// (signalGuardIgnoreFileSize): the write fails, and with it only the input it was for.
//
// Files are named, folders made and both registered on the main thread, with the guarded signals
// blocked (see signalGuardBlock), while no other thread runs: a signal then arrives either
// before the name or the folder exists or after it is registered.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

// The signals whose default action ends the process and which a user or a terminal sends:
// SIGHUP, SIGINT, SIGQUIT, SIGPIPE and SIGTERM.
inline constexpr int kSignalGuardSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// Installs the handler for each guarded signal whose action is the default (an ignored signal
// stays ignored, a handler of the caller stays), and keeps the folders made from now on;
// signalGuardRemove puts back what was there and forgets the folders. False, with everything as
// it was, when sigaction fails.
bool signalGuardInstall();
void signalGuardRemove();

// Registers a full path for the handler to remove; the slot's index, or -1 when every slot is
// taken or the path does not fit (nothing is then registered). Call with the signals blocked.
int signalGuardAdd(const char* path, int64_t len);
// Forgets a slot; -1 is ignored.
void signalGuardDrop(int slot);

// Makes the folder at path (a full path) with mode, 0 or mkdir's errno value. While the guard is
// installed, a folder made is registered in the same step, the signals blocked, so that a signal
// that ends the process removes it when it holds nothing; only what this call made is, never a
// folder that was there. The path's room is found before the folder is made: ENOMEM, with
// nothing made, when there is none. As many folders as memory holds can be registered.
int signalGuardMakeFolder(const char* path, mode_t mode);

// A write past the file-size limit (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, whose default
// action ends the process without a word, the inputs after it not converted. Ignored, the write
// fails with EFBIG instead, and the file it was for fails as on a full disk. Ignores it where its
// action is the default (a caller's handler or an ignored signal stays as it is), keeping the
// action it had in *previous; false, with nothing changed, when it was not the default.
bool signalGuardIgnoreFileSize(struct sigaction* previous);
// Puts back the action signalGuardIgnoreFileSize replaced.
void signalGuardRestoreFileSize(const struct sigaction* previous);

// Blocks every signal that can be blocked, except those that a fault raises, for the calling
// thread; *old receives the mask to restore with signalGuardRestore.
void signalGuardBlock(sigset_t* old);
void signalGuardRestore(const sigset_t* old);
