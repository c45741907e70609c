// The phaser against its physics: with the sweep held still (LFO Depth 0) the
// effect is linear and time-invariant, so the DFT of its impulse response is
// its frequency response, dry + wet · G/(1 + f·G), with G the product of the
// first-order all-pass stages.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/effect_rig.h"
#include "tests/effect/response.h"

using namespace kelvo;  // the effect's names

namespace {

using response::Complex;
using response::kPi;

struct Setting {
    float stages;  // choice: 0 = four, 1 = eight
    float manualHz;
    float spreadPercent;
    float feedbackPercent;
    float mixPercent;
    double sampleRate;
};

// Impulse response of both channels with the sweep held at Manual.
struct Measured {
    rig::Stereo h;
    std::vector<double> coefficients;  // the left chain's, as the last update left them
};

Measured measure(const Setting& s, size_t length) {
    KelvoPhaser effect;
    mpc::PluginAccess::setParameterPlain(effect, kStages, s.stages);
    mpc::PluginAccess::setParameterPlain(effect, kManual, s.manualHz);
    mpc::PluginAccess::setParameterPlain(effect, kSpread, s.spreadPercent);
    mpc::PluginAccess::setParameterPlain(effect, kFeedback, s.feedbackPercent);
    mpc::PluginAccess::setParameterPlain(effect, kMix, s.mixPercent);
    mpc::PluginAccess::setParameterPlain(effect, kLfoDepth, 0.0f);
    mpc::PluginAccess::setParameterPlain(effect, kLfoSpeed,
                                         20.0f);  // moving, but without effect at depth 0
    effect.prepare(s.sampleRate, 4096);
    rig::Stereo impulse(length);
    impulse.left[0] = 1.0f;
    impulse.right[0] = 1.0f;
    Measured m;
    m.h = rig::render(effect, impulse, 4096);
    // The DFT is the frequency response only once the response has died away.
    for (size_t i = length - 1024; i < length; ++i) {
        EXPECT_LT(std::fabs(m.h.left[i]), 1e-9f) << "impulse response still ringing at " << i;
        if (std::fabs(m.h.left[i]) >= 1e-9f) break;
    }
    const AllpassChain& chain = effect.chain(0);
    for (int32_t k = 0; k < chain.stageCount(); ++k) m.coefficients.push_back(chain.coefficient(k));
    return m;
}

TEST(PhaserResponse, ImpulseResponseIsDryPlusWetTimesTheCascadeWithFeedback) {
    const Setting settings[] = {
        {0, 1000, 0, 0, 100, 48000},  {0, 1000, 0, 50, 100, 48000}, {1, 2000, 50, -70, 100, 44100},
        {1, 4000, 60, 90, 60, 96000}, {0, 300, 30, -95, 30, 48000}, {0, 16000, 0, 0, 50, 44100},
        {1, 700, 20, 40, 80, 48000},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message()
                     << "stages " << s.stages << ", " << s.manualHz << " Hz, spread "
                     << s.spreadPercent << ", fb " << s.feedbackPercent << ", mix " << s.mixPercent
                     << ", " << s.sampleRate << " Hz");
        const Measured m = measure(s, 65536);
        ASSERT_EQ(m.coefficients.size(), s.stages == 1.0f ? 8u : 4u);
        const double f = static_cast<float>(0.01 * (0.99 * s.feedbackPercent));
        const double wetShare = 0.01 * s.mixPercent;
        for (double hz : {30.0, 200.0, 700.0, 1500.0, 4000.0, 9000.0, 15000.0, 21000.0, 40000.0}) {
            if (hz >= 0.49 * s.sampleRate) continue;
            const double omega = 2 * kPi * hz / s.sampleRate;
            const Complex expected =
                std::sqrt(1.0 - wetShare) +
                std::sqrt(wetShare) * response::cascade(m.coefficients, f, omega);
            const double tolerance = 2e-4 * std::abs(expected) + 2e-5;
            for (const std::vector<float>* channel : {&m.h.left, &m.h.right}) {
                const Complex measured = response::dft(*channel, omega);
                EXPECT_NEAR(measured.real(), expected.real(), tolerance) << hz << " Hz";
                EXPECT_NEAR(measured.imag(), expected.imag(), tolerance) << hz << " Hz";
            }
        }
    }
}

// Mix 50 %, no feedback: out = √0.5·(1 + G). |G| = 1, so the output vanishes
// where the cascade's phase is an odd multiple of π and peaks at √2 where it is
// an even one. Each stage's corner sits at w = 2π·Manual/fs (no pre-warping),
// where its phase is -π/2; with N equal stages the notches are at the
// frequencies where one stage's phase is -(2j+1)π/N.
TEST(PhaserResponse, AtHalfMixNotchesFallWhereTheCascadePhaseIsAnOddMultipleOfPi) {
    const Setting settings[] = {
        {0, 1000, 0, 0, 50, 48000},
        {1, 1000, 0, 0, 50, 48000},
        {0, 3000, 0, 0, 50, 44100},
        {1, 500, 0, 0, 50, 96000},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message()
                     << "stages " << s.stages << ", " << s.manualHz << " Hz at " << s.sampleRate);
        const Measured m = measure(s, 32768);
        const int stages = s.stages == 1.0f ? 8 : 4;
        const double w = 2 * kPi * s.manualHz / s.sampleRate;
        for (int j = 0; j < stages; ++j) {
            // j odd: notch; j even (> 0): peak.
            const double omega = response::stageFrequencyForPhase(w, -(j + 1) * kPi / stages);
            const double magnitude = std::abs(response::dft(m.h.left, omega));
            if (j % 2 == 0)
                EXPECT_LT(magnitude, 1e-3)
                    << "notch " << j / 2 << " at " << omega * s.sampleRate / (2 * kPi) << " Hz";
            else
                EXPECT_NEAR(magnitude, std::sqrt(2.0), 1e-3)
                    << "peak at " << omega * s.sampleRate / (2 * kPi) << " Hz";
        }
        // Between notch and peak the level is in between.
        const double between = response::stageFrequencyForPhase(w, -1.5 * kPi / stages);
        const double level = std::abs(response::dft(m.h.left, between));
        EXPECT_GT(level, 0.1);
        EXPECT_LT(level, 1.4);
    }
}

}  // namespace
