// Plug-in files as the user names them: the one place vst2-render loads a
// plug-in, so that a file built for another processor is named as such rather
// than in the loader's words ("No such file or directory" for an aarch64 file
// that is there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/vst2_host.h"

namespace vst2render {

// [main-thread] Loads and opens the plug-in at `path`. Throws
// vsthost::LoadError naming `path` and why.
vsthost::Effect loadPlugin(const std::string& path);

// The processor a shared library was built for, from its ELF header ("aarch64",
// "armhf", "x86_64", ...), or nothing when the file is not a readable ELF file.
std::optional<std::string> elfArchitecture(const std::string& path);
// The processor this program was built for, in the same words.
const char* ownArchitecture();

// The uniqueID as four characters when all are printable, else as hex.
std::string formatUniqueId(int32_t id);

}  // namespace vst2render
