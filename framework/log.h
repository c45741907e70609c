#pragma once

namespace mpc {

// Writes "[plugin] ", the formatted message and a newline to standard error as
// one line. Never call it from the audio thread.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mpc
