#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace mpc {

void logMessage(const char* format, ...) {
    // One buffered write, so lines from several instances do not interleave.
    char line[1024];
    int used = std::snprintf(line, sizeof line, "[plugin] ");
    va_list args;
    va_start(args, format);
    const int body =
        std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used) - 1, format, args);
    va_end(args);
    if (body > 0) used += body;
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    line[used] = '\n';
    std::fwrite(line, 1, static_cast<size_t>(used) + 1, stderr);
    std::fflush(stderr);
}

}  // namespace mpc
