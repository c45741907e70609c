// What Kelvo's editor draws, as numbers: the magnitude response of each
// channel's stage cascade with feedback and Mix, from the coefficients the
// audio computes (KelvoPhaser::sweepOmega, AllpassChain::update), and the
// axes that place it on screen. No drawing here, so tests can check it alone.
#pragma once

#include <cstdint>

#include "effect/allpass.h"
#include "effect/kelvophaser.h"

namespace kelvo::editor {

// The response graph's axes: frequency on a log scale, level in dB.
constexpr double kLowestHz = 20.0;
constexpr double kHighestHz = 20000.0;
constexpr double kTopDb = 18.0;
constexpr double kBottomDb = -30.0;

// [any-thread] Position along the frequency axis, 0 at kLowestHz, 1 at kHighestHz.
double frequencyPosition(double hz);
// [any-thread] The frequency at a position along the axis.
double frequencyAt(double position);

// One channel's response at one moment: the chain as the audio's update
// leaves it, with the mix gains.
class ChannelResponse {
public:
    // lfoOutput: that channel's published sweep value, [0, 1].
    ChannelResponse(const SweepSettings& settings, float lfoOutput, double sampleRate);
    // |dry + wet·G/(1 + f·G)| at `hz`.
    double magnitude(double hz) const;
    // Its square at the angular frequency ω (rad/sample) given as cos ω and
    // sin ω, for callers that evaluate the same frequencies again and again.
    double squaredMagnitude(double cosOmega, double sinOmega) const;
    const AllpassChain& chain() const { return cascade; }

private:
    AllpassChain cascade;
    double rate;
    double dry;
    double wet;
};

// [any-thread] The LFO's waveform a(φ) in [0, 1] at a phase in radians.
double lfoShape(LfoWaveform waveform, double phase);

}  // namespace kelvo::editor
