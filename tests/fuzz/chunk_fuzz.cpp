// Fuzz target: any bytes handed to the set-chunk request of the real effect.
// Checks: the answer is 0 or 1, stored values stay normalised, and whatever
// state results saves and reloads to the same values and the same bytes.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Effect fx;
    const intptr_t taken =
        fx.dispatch(mpc::effSetChunk, 0, static_cast<intptr_t>(size), const_cast<uint8_t*>(data));
    fuzz::require(taken == 0 || taken == 1, "set-chunk answers 0 or 1");
    fx.requireValuesInRange();

    const std::vector<uint8_t> saved = fx.chunk();
    fuzz::Effect copy;
    fuzz::require(copy.dispatch(mpc::effSetChunk, 0, static_cast<intptr_t>(saved.size()),
                                const_cast<uint8_t*>(saved.data())) == 1,
                  "a saved chunk is taken back");
    for (int32_t i = 0; i < fx.numParams(); ++i) {
        const float a = fx.value(i);
        const float b = copy.value(i);
        fuzz::require(std::memcmp(&a, &b, sizeof a) == 0, "reloading restores values bit for bit");
    }
    fuzz::require(copy.chunk() == saved, "a reloaded state saves the same bytes");

    fx.processBlock();
    return 0;
}
