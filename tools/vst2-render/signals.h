// Temporary files are removed when the run is stopped by SIGINT, SIGTERM or
// SIGHUP, and the process then exits with 128 plus the signal's number (130,
// 143, 129), as shells report it. Child processes are stopped first, so that
// they remove theirs, and a batch says how far it got.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace vst2render {

// Installs the handlers; the command-line program calls it once at start.
void removeTemporariesOnSignals();

// Paths the handler removes. `path` must stay valid until it is forgotten.
// Safe from any thread; without free slots the path is simply not watched.
void watchTemporary(const char* path);
void forgetTemporary(const char* path);

// Child processes the handler stops (SIGTERM, then SIGKILL after a moment).
void watchChild(pid_t pid);
void forgetChild(pid_t pid);

// While a batch runs, the handler prints "interrupted: N of M done"; `done`
// must stay valid until forgetBatch().
void watchBatch(const std::atomic<size_t>* done, size_t total);
void forgetBatch();

// [a new child process] Forgets the parent's children and batch.
void becomeChild();

}  // namespace vst2render
