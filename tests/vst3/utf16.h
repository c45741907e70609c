// VST3 strings are UTF-16 (char16): the test host reads them back as UTF-8
// on its own, so that it checks the plug-in's conversion rather than shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/vst3/abi.h"

namespace mpc::vst3 {

// [any-thread] At most `capacity` units, up to the first NUL, to UTF-8.
inline std::string fromUtf16(const TChar* text, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != u'\0'; ++i) {
        const uint32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace mpc::vst3
