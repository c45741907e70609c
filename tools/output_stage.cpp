#include "tools/output_stage.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace vst2render {

namespace {

constexpr uint32_t kDitherSeed = 0x2545F491u;
constexpr uint32_t kGoldenRatio32 = 0x9E3779B9u;  // spreads consecutive numbers apart
constexpr double kRandomScale = 1.0 / 65536.0;     // 16 random bits to [0, 1)
constexpr double kFarOutside = 1e15;  // steps, beyond every format, within int64_t

// A 32-bit integer hash of the sample's number (the finaliser of MurmurHash3):
// integer steps only, the same noise on every processor, and no chain from one
// sample to the next, so the loop runs as fast as the rounding allows.
inline uint32_t noiseAt(uint32_t counter) {
    uint32_t x = counter * kGoldenRatio32 + kDitherSeed;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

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
    : bits(sampleBits), gain(linearGain), dither(withDither) {
    if (bits > 0) {
        scale = std::ldexp(1.0, bits - 1);
        highest = (int64_t{1} << (bits - 1)) - 1;
        lowest = -(int64_t{1} << (bits - 1));
    }
}


void OutputStage::process(float* samples, size_t count, std::vector<int32_t>& integers) {
    float loudest = 0.0f;
    for (size_t i = 0; i < count; ++i) loudest = std::max(loudest, std::abs(samples[i]));
    largest = std::max(largest, static_cast<double>(loudest) * std::abs(gain));
    if (bits == 0) {
        if (gain != 1.0) {
            for (size_t i = 0; i < count; ++i) {
                samples[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
            }
        }
        return;
    }
    integers.resize(count);
    int32_t* out = integers.data();
    // Locals, so the loop keeps them in registers instead of reloading members.
    const int shift = 32 - bits;
    const double factor = gain * scale;
    const int64_t top = highest, bottom = lowest;
    const bool noise = dither;
    const uint32_t random = state;  // the number of the first sample
    uint64_t clips = 0;
    for (size_t i = 0; i < count; ++i) {
        double steps = static_cast<double>(samples[i]) * factor;
        if (noise) {
            // Triangular noise of two steps' width: the difference of two uniform
            // draws, the two halves of one hash.
            const uint32_t bits32 = noiseAt(random + static_cast<uint32_t>(i));
            const auto a = static_cast<int32_t>(bits32 & 0xFFFFu);
            const auto b = static_cast<int32_t>(bits32 >> 16);
            steps += static_cast<double>(a - b) * kRandomScale;
        }
        if (std::isnan(steps)) {  // no sample to keep: silence, counted as clipped
            ++clips;
            out[i] = 0;
            continue;
        }
        // Round half up: the truncating conversion, less one where it went up.
        // No branch on that: with dither it would go either way at random.
        const double half = std::clamp(steps + 0.5, -kFarOutside, kFarOutside);
        auto rounded = static_cast<int64_t>(half);
        rounded -= static_cast<int64_t>(static_cast<double>(rounded) > half);
        if (rounded > top || rounded < bottom) {
            ++clips;
            rounded = rounded > top ? top : bottom;
        }
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(rounded) << shift);
    }
    state = random + static_cast<uint32_t>(count);
    clippedCount += clips;
}

}  // namespace vst2render
