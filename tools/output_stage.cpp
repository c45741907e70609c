#include "tools/output_stage.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace vst2render {

namespace {

constexpr uint32_t kDitherSeed = 0x2545F491u;
constexpr double kRandomScale = 1.0 / 16777216.0;  // 24 random bits to [0, 1)
constexpr double kFarOutside = 1e15;  // steps, beyond every format, within int64_t

}  // namespace

int integerBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

OutputStage::OutputStage(int sampleBits, double linearGain, bool withDither)
    : bits(sampleBits), gain(linearGain), dither(withDither), state(kDitherSeed) {
    if (bits > 0) {
        scale = std::ldexp(1.0, bits - 1);
        highest = (int64_t{1} << (bits - 1)) - 1;
        lowest = -(int64_t{1} << (bits - 1));
    }
}

uint32_t OutputStage::nextRandom() {
    // xorshift32: integer steps only, the same sequence on every processor.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void OutputStage::process(float* samples, size_t count, std::vector<int32_t>& integers) {
    if (bits == 0) {
        for (size_t i = 0; i < count; ++i) {
            const double value = static_cast<double>(samples[i]) * gain;
            largest = std::max(largest, std::abs(value));
            samples[i] = static_cast<float>(value);
        }
        return;
    }
    integers.resize(count);
    const int shift = 32 - bits;
    for (size_t i = 0; i < count; ++i) {
        const double value = static_cast<double>(samples[i]) * gain;
        largest = std::max(largest, std::abs(value));
        double steps = value * scale;
        if (dither) {
            // Triangular noise of two steps' width: the difference of two uniform draws.
            const auto a = static_cast<int32_t>(nextRandom() >> 8);
            const auto b = static_cast<int32_t>(nextRandom() >> 8);
            steps += static_cast<double>(a - b) * kRandomScale;
        }
        if (std::isnan(steps)) {  // no sample to keep: silence, counted as clipped
            ++clippedCount;
            integers[i] = 0;
            continue;
        }
        steps = std::clamp(steps, -kFarOutside, kFarOutside);
        auto rounded = static_cast<int64_t>(std::floor(steps + 0.5));
        if (rounded > highest || rounded < lowest) {
            ++clippedCount;
            rounded = rounded > highest ? highest : lowest;
        }
        integers[i] = static_cast<int32_t>(static_cast<uint32_t>(rounded) << shift);
    }
}

}  // namespace vst2render
