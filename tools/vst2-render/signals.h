// Temporary files are removed when the run is stopped by SIGINT, SIGTERM or
// SIGHUP, and the process then exits with 128 plus the signal's number (130,
// 143, 129), as shells report it.
#pragma once

namespace vst2render {

// Installs the handlers; the command-line program calls it once at start.
void removeTemporariesOnSignals();

// Paths the handler removes. `path` must stay valid until it is forgotten.
// Safe from any thread; without free slots the path is simply not watched.
void watchTemporary(const char* path);
void forgetTemporary(const char* path);

}  // namespace vst2render
