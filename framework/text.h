// Bounded text copies into a host's buffers, the one rule every format uses:
// at most `capacity` units including the terminating NUL, cut before a
// character that would not fit whole (never in the middle of a UTF-8 or
// UTF-16 sequence); a capacity of 0 writes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mpc {

// [any-thread] UTF-8 into UTF-8. Returns the bytes written before the NUL.
size_t copyText(char* destination, size_t capacity, std::string_view text);

// [any-thread] UTF-8 into UTF-16; bytes that are no UTF-8 become U+FFFD.
// Returns the units written before the NUL.
size_t copyTextUtf16(char16_t* destination, size_t capacity, std::string_view text);

// [any-thread] At most `capacity` units of UTF-16, up to the first NUL, as
// UTF-8; unpaired surrogates become U+FFFD. Allocates.
std::string utf8FromUtf16(const char16_t* text, size_t capacity);

}  // namespace mpc
