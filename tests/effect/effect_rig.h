// Driving KelvoPhaser directly in tests: stereo buffers, one-call blocks, and
// test signals built from integer and basic float arithmetic only (no libm),
// so that they are the same bits on every architecture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/processing.h"

namespace rig {

using namespace kelvo;  // the effect's names

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    explicit Stereo(size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

// One process call over samples [start, start + n) of the buffers.
inline void processBlock(KelvoPhaser& effect, const Stereo& in, Stereo& out, size_t start,
                         int32_t n, const mpc::HostTimeInfo& timeInfo = {}) {
    float* inputs[2] = {const_cast<float*>(in.left.data()) + start,
                        const_cast<float*>(in.right.data()) + start};
    float* outputs[2] = {out.left.data() + start, out.right.data() + start};
    mpc::ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = 2;
    context.numOutputs = 2;
    context.numSamples = n;
    context.timeInfo = timeInfo;
    effect.process(context);
}

// The whole input in blocks of blockSize (the last one shorter).
inline Stereo render(KelvoPhaser& effect, const Stereo& in, int32_t blockSize) {
    Stereo out(in.size());
    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(blockSize)) {
        const size_t n = std::min(static_cast<size_t>(blockSize), in.size() - start);
        processBlock(effect, in, out, start, static_cast<int32_t>(n));
    }
    return out;
}

// Linear congruential noise in [-amplitude, amplitude).
class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    float next(float amplitude) {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state)) * (amplitude / 2147483648.0f);
    }
    uint32_t nextInt(uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }

private:
    uint32_t state;
};

// Sine by the recursion y[n] = 2c·y[n-1] - y[n-2], c = cos(ω), given as a
// literal so that no libm call is involved.
class Resonator {
public:
    Resonator(float cosOmega, float sinOmega, float amplitude)
        : twoC(2.0f * cosOmega), previous(-amplitude * sinOmega), current(0.0f) {}
    float next() {
        const float out = current;
        const float following = twoC * current - previous;
        previous = current;
        current = following;
        return out;
    }

private:
    float twoC;
    float previous;
    float current;
};

// Noise plus two sines per channel, full scale about 0.9.
inline Stereo testSignal(size_t n, uint32_t seed) {
    Stereo s(n);
    Noise noise(seed);
    Resonator lowLeft(0.99965732f, 0.02617695f, 0.3f);    // 200 Hz at 48 kHz
    Resonator highLeft(0.70710678f, 0.70710678f, 0.1f);   // fs/8
    Resonator lowRight(0.99862953f, 0.05233596f, 0.3f);   // 400 Hz at 48 kHz
    Resonator highRight(0.30901699f, 0.95105652f, 0.1f);  // fs/5
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = noise.next(0.4f) + lowLeft.next() + highLeft.next();
        s.right[i] = noise.next(0.4f) + lowRight.next() + highRight.next();
    }
    return s;
}

// A stable loop: with |feedback| <= 0.99 around an all-pass the gain for a
// sinusoid is at most 1 / (1 - 0.99) = 100, and the sum of |h[n]| of the
// slowest settings a few times that, so signals that peak below 1 stay under a
// thousand even while parameters jump. A closed form that disagrees with its
// cascade runs away past this within milliseconds.
constexpr float kStableBound = 10000.0f;

// Largest magnitude in both channels from sample `from` on; infinity as soon
// as a sample is not finite.
inline float peak(const Stereo& s, size_t from = 0) {
    float m = 0.0f;
    for (size_t i = from; i < s.size(); ++i) {
        if (!std::isfinite(s.left[i]) || !std::isfinite(s.right[i]))
            return std::numeric_limits<float>::infinity();
        m = std::fmax(m, std::fmax(std::fabs(s.left[i]), std::fabs(s.right[i])));
    }
    return m;
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
               uint32_t bx, by;
               std::memcpy(&bx, &x, 4);
               std::memcpy(&by, &y, 4);
               return bx == by;
           });
}

}  // namespace rig
