#include "effect/lfo.h"

#include <cmath>

namespace kelvo {

namespace {

constexpr float kMinusTwoPiF = -6.2831855f;  // -2π as a float
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr float kInvPiF = 0.31830987f;  // 1/π as a float
constexpr double kSmallestTempo =
    7.006492321624085e-46;  // 2^-150; not above it, a tempo rounds to float 0
constexpr double kTwoPiTimes120 = 753.9822368615503;  // 2π·120, for tempi that count as 120 bpm

// Straight-line counterpart of (cos(π·t) + 1) / 2 on [-2, 2]: 1 at 0 and ±2, 0 at ±1.
float triangle(float t) { return t < 0.0f ? std::fabs(t + 1.0f) : std::fabs(t - 1.0f); }

// Width-mode envelope weight: 1 + amount·(x - 1), amount in [0, 1].
float envelope(float x, float amount) { return std::fma(amount, x - 1.0f, 1.0f); }

}  // namespace

void PhaserLfo::setSampleRate(float sampleRate, float interval) {
    if (sampleRate == currentSampleRate) return;
    phaseAngle = kMinusTwoPiF;
    wrapCount = 0;
    currentSampleRate = sampleRate;
    ticksPerSecond = sampleRate / interval;
}

void PhaserLfo::resetPhase() {
    phaseAngle = kMinusTwoPiF;
    wrapCount = 0;
}

void PhaserLfo::tick() {
    const float phi = phaseAngle;
    const bool width = inWidthMode;
    const float amount = widthShare;
    const float offset = offsetAngle;

    if (shape == LfoWaveform::Sine) {
        const float a = (std::cos(phi) + 1.0f) * 0.5f;
        if (width) {
            const float b = (std::cos(phi * 0.5f) + 1.0f) * 0.5f;
            leftOut = a * envelope(b, amount);
            rightOut = a * envelope(1.0f - b, amount);
        } else {
            leftOut = a;
            rightOut = (std::cos(phi + offset) + 1.0f) * 0.5f;
        }
    } else {
        const float t = phi * kInvPiF;  // [-2, 2)
        const float a = triangle(t);
        if (width) {
            // |φ| / 2π: 0 at φ = 0, 1 at ±2π, opposite in sense to the sine's envelope.
            float b = t * 0.5f;
            if (b > 1.0f) b -= 2.0f;
            b = std::fabs(b);
            leftOut = a * envelope(b, amount);
            rightOut = a * envelope(1.0f - b, amount);
        } else {
            float t2 = std::fma(offset, kInvPiF, t);
            if (t2 > 2.0f) t2 -= 4.0f;
            leftOut = a;
            rightOut = triangle(t2);
        }
    }

    moveForwardTo(phi + increment);
}

// One wrap per move keeps the phase in [-2π, 2π) for steps below 4π. A larger
// step (a host tempo of tens of thousands of bpm, a sample rate of a few
// hertz) is reduced modulo 4π instead: one subtraction would leave the phase
// growing for good, until the sweep froze or turned NaN.
void PhaserLfo::moveForwardTo(float next) {
    const double wide = next;
    if (wide < kTwoPi) {
        phaseAngle = next;
    } else if (wide - kFourPi < kTwoPi) {
        phaseAngle = static_cast<float>(wide - kFourPi);
        wrapCount = (wrapCount + 1) % 3;
    } else if (!std::isfinite(wide)) {
        resetPhase();
    } else {
        const double turns = std::floor((wide + kTwoPi) / kFourPi);
        float reduced = static_cast<float>(std::fmod(wide + kTwoPi, kFourPi) - kTwoPi);
        if (static_cast<double>(reduced) >= kTwoPi) reduced = kMinusTwoPiF;  // rounded up onto 2π
        phaseAngle = reduced;
        wrapCount = (wrapCount + static_cast<int32_t>(std::fmod(turns, 3.0))) % 3;
    }
}

void PhaserLfo::syncToHost(double hostTempo, double ppqPosition, bool playing) {
    // Tempo to a thousandth of a bpm; zero, negative, NaN or sub-float tempi count as 120.
    const double tempo = std::round(hostTempo * 1000.0) * 0.001;
    const float sixteenthsPerCycle = divisionBeats() * 4.0f;  // Q
    const double denominator = static_cast<double>(sixteenthsPerCycle * 15.0f * ticksPerSecond);
    // A tempo beyond the float range (a broken host's infinity) would make the
    // increment, and with it the phase, infinite for good: it counts as 120 too.
    const float tempoF = static_cast<float>(tempo);
    const double numerator = tempo > kSmallestTempo && std::isfinite(tempoF)
                                 ? static_cast<double>(tempoF) * kTwoPi
                                 : kTwoPiTimes120;
    increment = static_cast<float>(numerator / denominator);

    if (!playing) return;

    // Alignment: forward only, to the host's fraction of a sixteenth taken at
    // the grid point nearest to the oscillator. The phase at a block start
    // already holds the next tick's advance, so it may lead the host by a tick;
    // taking the fraction within the sixteenth the phase is in would, whenever
    // that lead crosses a boundary the host has not, push it almost a whole
    // sixteenth ahead for good (with small blocks, at every sixteenth). So a
    // lead of up to half a sixteenth is kept and a lag made up. Sixteenths count
    // from the last restart (c), so that cycles of a fractional number of
    // sixteenths (triplets, "1/16.") keep the host's grid across wraps; three
    // wraps, six cycles, are whole sixteenths for every division, hence the
    // count modulo 3.
    const float lfoSixteenths =
        static_cast<float>(static_cast<double>(sixteenthsPerCycle * phaseAngle) / kTwoPi);
    const float hostSixteenths = static_cast<float>(ppqPosition * 4.0);
    const float fraction = hostSixteenths - std::floor(hostSixteenths);
    const double restartOffset = static_cast<double>(sixteenthsPerCycle) * (1 + 2 * wrapCount);
    const double sinceRestart = static_cast<double>(lfoSixteenths) + restartOffset;  // c
    const double lag = static_cast<double>(fraction) - (sinceRestart - std::floor(sinceRestart));
    const double nearest = lag >= 0.5 ? -1.0 : (lag < -0.5 ? 1.0 : 0.0);
    const double target =
        std::floor(sinceRestart) + static_cast<double>(fraction) + nearest - restartOffset;
    const float targetPhase =
        static_cast<float>(target * kTwoPi / static_cast<double>(sixteenthsPerCycle));
    if (phaseAngle < targetPhase) moveForwardTo(targetPhase);  // wraps past 2π as a tick does
}

void PhaserLfo::setRate(float frequency) {
    frequencyHz = frequency;
    increment = freeRunningIncrement(frequencyHz, ticksPerSecond);
}

void PhaserLfo::setSync(bool on) {
    if (!on) increment = freeRunningIncrement(frequencyHz, ticksPerSecond);
}

void PhaserLfo::setStereo(float amount) {
    if (amount > 0.5f) {
        inWidthMode = true;
        widthShare = std::fma(2.0f, amount, -1.0f);
    } else {
        inWidthMode = false;
        widthShare = 0.0f;
        offsetAngle = static_cast<float>(static_cast<double>(0.5f - amount) * kTwoPi);
    }
}

float PhaserLfo::divisionBeats() const {
    int32_t index = divisionIndex;
    if (index < 0) index = 0;
    if (index > kDivisionCount - 1) index = kDivisionCount - 1;
    return kDivisionBeats[index];
}

float PhaserLfo::freeRunningIncrement(float frequency, float ticks) {
    return static_cast<float>(static_cast<double>(frequency) * kTwoPi / static_cast<double>(ticks));
}

}  // namespace kelvo
