#pragma once

namespace mpc {

// [main-thread] Or any thread but the audio thread. Writes "[plugin] ", the formatted message
// and a newline to standard error as one line.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mpc
