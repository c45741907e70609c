// Fuzz target: any text entered for every parameter of the real effect, and
// asked as a capability. Checks: answers stay in their sets, a refused text
// changes nothing, stored values stay normalised, display texts stay within
// 31 characters and a zero.
#include <string>

#include "fuzz_support.h"

namespace {

constexpr unsigned char kSentinel = 0xA5;

void requireDisplayWithinLimit(fuzz::Effect& fx, int32_t index) {
    unsigned char display[64];
    std::memset(display, kSentinel, sizeof display);
    fx.dispatch(mpc::effGetParamDisplay, index, 0, display);
    fuzz::require(std::memchr(display, 0, 32) != nullptr, "a display text ends within 32 bytes");
    for (size_t i = 32; i < sizeof display; ++i)
        fuzz::require(display[i] == kSentinel, "nothing is written past 32 bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The host's text ends at its first zero; any bytes after it are not read.
    std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::Effect fx;
    for (int32_t index = -1; index <= fx.numParams(); ++index) {
        const bool valid = index >= 0 && index < fx.numParams();
        const float before = valid ? fx.value(index) : 0.0f;
        const intptr_t taken = fx.dispatch(mpc::effString2Parameter, index, 0, text.data());
        fuzz::require(taken == 0 || taken == 1, "text entry answers 0 or 1");
        fuzz::require(valid || taken == 0, "text entry for a bad index is refused");
        if (!valid) continue;
        const float after = fx.value(index);
        fuzz::require(taken == 1 || std::memcmp(&before, &after, sizeof after) == 0,
                      "refused text changes nothing");
        requireDisplayWithinLimit(fx, index);
    }
    fx.requireValuesInRange();

    const intptr_t can = fx.dispatch(mpc::effCanDo, 0, 0, text.data());
    fuzz::require(can >= -1 && can <= 1, "can-do answers -1, 0 or 1");
    fuzz::require(can != 1 || std::strcmp(text.c_str(), "receiveVstTimeInfo") == 0,
                  "the effect can do only receiveVstTimeInfo");

    fx.processBlock();
    return 0;
}
