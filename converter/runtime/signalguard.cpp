#include "signalguard.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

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

// The folders made while the guard is installed, as their full paths, each with its NUL, one
// after the other in the order made. A run makes any number of folders (one per output folder of
// a folder input), so the paths go into chunks that are linked as they are needed and never move:
// a chunk the handler may read is complete before it is linked, and a path before the count
// of bytes that holds it is raised.
struct cFolderChunk_t {
  cFolderChunk_t* previous;   // the chunk filled before this one; null for the first
  std::atomic<int64_t> used;  // the bytes of whole paths, which the handler reads
  int64_t capacity;           // the bytes of text
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

// Room for a few hundred paths of common length: one chunk serves most runs.
constexpr int64_t kFolderChunkBytes = 16384;

cGuardSlot_t gSlots[kSlots];
struct sigaction gPrevious[kGuarded];
bool gInstalled[kGuarded];
bool gKeepFolders;                           // between install and remove
std::atomic<cFolderChunk_t*> gFolderChunks;  // the chunk filled last; null: none

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the handler reads the chunks' use");
static_assert(std::atomic<cFolderChunk_t*>::is_always_lock_free, "the handler reads the chunks");

// rmdir removes nothing but an empty folder. The last made goes first: a folder made later may
// lie inside one made earlier, never the other way round.
void removeFolders() {
  for (cFolderChunk_t* chunk = gFolderChunks.load(std::memory_order_acquire); chunk != nullptr;
       chunk = chunk->previous) {
    const char* text = chunk->text();
    int64_t end = chunk->used.load(std::memory_order_acquire);  // past the last path's NUL
    while (end > 0) {
      int64_t start = end - 1;
      while (start > 0 && text[start - 1] != '\0') --start;
      rmdir(text + start);
      end = start;
    }
  }
}

// The chunk with room for a path of len bytes and its NUL: the last one, or a new one linked
// after it. Null when memory runs out.
cFolderChunk_t* folderChunkWithRoom(int64_t len) {
  cFolderChunk_t* last = gFolderChunks.load(std::memory_order_relaxed);
  if (last != nullptr && last->capacity - last->used.load(std::memory_order_relaxed) > len) {
    return last;
  }
  const int64_t capacity = len < kFolderChunkBytes ? kFolderChunkBytes : len + 1;
  void* memory = std::malloc(sizeof(cFolderChunk_t) + size_t(capacity));
  if (memory == nullptr) return nullptr;
  cFolderChunk_t* chunk = new (memory) cFolderChunk_t{last, {0}, capacity};
  gFolderChunks.store(chunk, std::memory_order_release);
  return chunk;
}

void forgetFolders() {
  cFolderChunk_t* chunk = gFolderChunks.exchange(nullptr, std::memory_order_acq_rel);
  while (chunk != nullptr) {
    cFolderChunk_t* previous = chunk->previous;
    chunk->~cFolderChunk_t();
    std::free(chunk);
    chunk = previous;
  }
}

void onSignal(int signal) {
  for (cGuardSlot_t& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) == kSlotArmed) unlink(slot.path);
  }
  // After the names: a folder that held one is empty now.
  removeFolders();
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
  gKeepFolders = true;
  return true;
}

// The handler is gone before the folders it reads: no signal can reach them once they are freed.
void signalGuardRemove() {
  for (int i = 0; i < kGuarded; ++i) {
    if (gInstalled[i]) sigaction(kSignalGuardSignals[i], &gPrevious[i], nullptr);
    gInstalled[i] = false;
  }
  gKeepFolders = false;
  forgetFolders();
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

int signalGuardMakeFolder(const char* path, mode_t mode) {
  const int64_t len = int64_t(std::strlen(path));
  cFolderChunk_t* chunk = gKeepFolders ? folderChunkWithRoom(len) : nullptr;
  if (gKeepFolders && chunk == nullptr) return ENOMEM;
  int64_t used = 0;
  if (chunk != nullptr) {
    // Written past the bytes the handler reads: it sees the path only once the folder exists.
    used = chunk->used.load(std::memory_order_relaxed);
    std::memcpy(chunk->text() + used, path, size_t(len) + 1);
  }
  sigset_t old;
  signalGuardBlock(&old);
  const int error = mkdir(path, mode) == 0 ? 0 : errno;
  if (error == 0 && chunk != nullptr) {
    chunk->used.store(used + len + 1, std::memory_order_release);
  }
  signalGuardRestore(&old);
  return error;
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
