#include "tools/vst2-render/output_stage.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst2render {

namespace {

constexpr uint32_t kDitherSeed = 0x2545F491u;
constexpr uint32_t kGoldenRatio32 = 0x9E3779B9u;  // spreads consecutive numbers apart
constexpr double kRandomScale = 1.0 / 65536.0;    // 16 random bits to [0, 1)
constexpr uint32_t kInfinityBits = 0x7F800000u;   // infinity; larger patterns without sign are NaN
// Adding and taking away 1.5 * 2^52 rounds a double below 2^51 in magnitude to
// the nearest whole number (ties to even): plain IEEE addition, the same on
// every processor, and unlike floor() or lrint() no library call.
constexpr double kRoundingShift = 6755399441055744.0;

// A 32-bit integer hash of the sample's number (the finaliser of MurmurHash3):
// integer steps only, the same noise on every processor, and no chain from one
// sample to the next, so it runs in vector lanes.
inline uint32_t noiseAt(uint32_t counter) {
    uint32_t x = counter * kGoldenRatio32 + kDitherSeed;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// Triangular noise of two steps' width, in steps: the difference of two uniform
// draws, the two halves of one hash.
void fillNoise(uint32_t first, size_t count, double* noise) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bits32 = noiseAt(first + static_cast<uint32_t>(i));
        noise[i] = static_cast<double>(static_cast<int32_t>(bits32 & 0xFFFFu) -
                                       static_cast<int32_t>(bits32 >> 16)) *
                   kRandomScale;
    }
}

// Scaled, dithered sample rounded to whole steps inside [bottom, top]; every
// step an arithmetic or a min/max, so the loop runs in vector lanes.
template <bool kDither>
void quantize(const float* __restrict samples, const double* __restrict noise, size_t count,
              double factor, double bottom, double top, uint32_t shift, int32_t* __restrict out) {
    for (size_t i = 0; i < count; ++i) {
        double steps = static_cast<double>(samples[i]) * factor;
        if (kDither) steps += noise[i];
        steps = std::min(std::max(steps, bottom - 1.0), top + 1.0);  // inside the rounding's range
        double rounded = (steps + kRoundingShift) - kRoundingShift;
        rounded = std::min(std::max(rounded, bottom), top);
        out[i] =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(rounded)) << shift);
    }
}

// The largest magnitude's bit pattern: for floats without sign the patterns
// order as the magnitudes do, with NaN above infinity, and an integer maximum
// runs in vector lanes where a float one (with its NaN rules) does not.
uint32_t loudestBits(const float* samples, size_t count) {
    int32_t loudest = 0;
    for (size_t i = 0; i < count; ++i) {
        int32_t bits;
        std::memcpy(&bits, &samples[i], sizeof(bits));
        bits &= 0x7FFFFFFF;
        loudest = bits > loudest ? bits : loudest;
    }
    return static_cast<uint32_t>(loudest);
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
    uint32_t loudestPattern = loudestBits(samples, count);
    if (loudestPattern >= kInfinityBits) {
        // NaN and infinity are no level: counted, left out of the peak, and
        // written as silence where integers cannot hold them.
        loudestPattern = 0;
        for (size_t i = 0; i < count; ++i) {
            if (std::isfinite(samples[i])) {
                loudestPattern = std::max(loudestPattern, loudestBits(samples + i, 1));
                continue;
            }
            if (nonFiniteCount++ == 0) firstNonFiniteAt = seen + i;
            if (bits > 0) samples[i] = 0.0f;
        }
    }
    seen += count;
    float loudestSample;
    std::memcpy(&loudestSample, &loudestPattern, sizeof(loudestSample));
    const double loudest = static_cast<double>(loudestSample) * std::abs(gain);
    largest = std::max(largest, loudest);
    if (bits == 0) {
        if (gain != 1.0) {
            for (size_t i = 0; i < count; ++i) {
                samples[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
            }
        }
        return;
    }
    integers.resize(count);
    const double factor = gain * scale;
    const auto top = static_cast<double>(highest);
    const auto bottom = static_cast<double>(lowest);
    const auto shift = static_cast<uint32_t>(32 - bits);
    if (dither) {
        noise.resize(count);
        fillNoise(position, count, noise.data());
        quantize<true>(samples, noise.data(), count, factor, bottom, top, shift, integers.data());
    } else {
        quantize<false>(samples, nullptr, count, factor, bottom, top, shift, integers.data());
    }
    position += static_cast<uint32_t>(count);
    // Clipped samples sit on full scale; only those few are worked out again.
    const auto topOut = static_cast<int32_t>(static_cast<uint32_t>(highest) << shift);
    const auto bottomOut = static_cast<int32_t>(static_cast<uint32_t>(lowest) << shift);
    const int32_t* out = integers.data();
    int32_t onRails = 0;
    for (size_t i = 0; i < count; ++i) onRails += (out[i] == topOut) | (out[i] == bottomOut);
    if (onRails == 0) return;
    for (size_t i = 0; i < count; ++i) {
        if (out[i] != topOut && out[i] != bottomOut) continue;
        const double steps = static_cast<double>(samples[i]) * factor + (dither ? noise[i] : 0.0);
        const double rounded =
            (std::min(std::max(steps, bottom - 1.0), top + 1.0) + kRoundingShift) - kRoundingShift;
        clippedCount += rounded > top || rounded < bottom ? 1 : 0;
    }
}

void InputCheck::clean(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            if (nonFiniteCount++ == 0) firstNonFiniteAt = seen + i;
            samples[i] = 0.0f;
        } else if (samples[i] != 0.0f) {
            sound = true;
        }
    }
    seen += count;
}

}  // namespace vst2render
