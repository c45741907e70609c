#include "effect/lfo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvo;  // the effect's names

namespace kelvo {
// Puts the phase anywhere, as ticks from a restart would take many steps to.
struct PhaserLfoProbe {
    static void placePhase(PhaserLfo& lfo, float phase, int32_t wraps) {
        lfo.phaseAngle = phase;
        lfo.wrapCount = wraps;
    }
};
}  // namespace kelvo

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kTwoPiF = 6.2831855f;

// An LFO at 48 kHz with one tick per millisecond.
void prepareAtThousandTicks(PhaserLfo& lfo) {
    lfo.setSampleRate(48000.0f, 48.0f);
    ASSERT_EQ(lfo.tickRate(), 1000.0f);
}

void outputsAt(PhaserLfo& lfo, float phase) {
    PhaserLfoProbe::placePhase(lfo, phase, lfo.wraps());
    lfo.tick();
}

TEST(PhaserLfo, FirstTickAfterStartOrRestartOutputsTheValuesAtMinusTwoPi) {
    for (LfoWaveform shape : {LfoWaveform::Sine, LfoWaveform::Triangle}) {
        SCOPED_TRACE(static_cast<int>(shape));
        PhaserLfo lfo;
        lfo.setWaveform(shape);
        lfo.setStereo(0.0f);  // right half a cycle ahead
        lfo.setRate(3.0f);
        lfo.tick();
        EXPECT_NEAR(lfo.left(), 1.0f, 1e-6f);
        EXPECT_NEAR(lfo.right(), 0.0f, 1e-6f);
        EXPECT_NE(lfo.phase(), -kTwoPiF);

        lfo.tick();
        lfo.resetPhase();
        lfo.tick();
        EXPECT_NEAR(lfo.left(), 1.0f, 1e-6f);
        EXPECT_NEAR(lfo.right(), 0.0f, 1e-6f);
    }
    PhaserLfo sine;
    sine.setStereo(0.0f);
    sine.tick();
    EXPECT_EQ(sine.left(), 1.0f);
    EXPECT_EQ(sine.right(), 0.0f);
}

TEST(PhaserLfo, SineAndTriangleAgreeAtWholeAndHalfCycles) {
    struct Case {
        double phase;
        float a;
    };
    const Case cases[] = {{0.0, 1.0f}, {kPi / 2, 0.5f}, {-kPi / 2, 0.5f},
                          {kPi, 0.0f}, {-kPi, 0.0f},    {-2 * kPi, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        PhaserLfo sine;
        PhaserLfo tri;
        sine.setStereo(0.5f);
        tri.setStereo(0.5f);
        tri.setWaveform(LfoWaveform::Triangle);
        outputsAt(sine, static_cast<float>(c.phase));
        outputsAt(tri, static_cast<float>(c.phase));
        EXPECT_NEAR(sine.left(), c.a, 1e-6f);
        EXPECT_NEAR(tri.left(), c.a, 1e-6f);
    }
}

TEST(PhaserLfo, TriangleIsStraightBetweenItsCorners) {
    PhaserLfo tri;
    tri.setWaveform(LfoWaveform::Triangle);
    tri.setStereo(0.5f);
    // a(φ) = |φ/π + 1| on [-2π, 0), |φ/π - 1| on [0, 2π).
    for (double phase : {-5.0, -3.5, -1.0, 0.3, 2.0, 4.5, 6.0}) {
        outputsAt(tri, static_cast<float>(phase));
        const double t = phase / kPi;
        EXPECT_NEAR(tri.left(), std::fabs(t < 0 ? t + 1 : t - 1), 1e-6) << phase;
    }
}

TEST(PhaserLfo, FreeRunningRateGivesThatManyCyclesPerSecond) {
    PhaserLfo lfo;
    prepareAtThousandTicks(lfo);
    lfo.setRate(1.0f);
    EXPECT_EQ(lfo.phaseIncrement(), static_cast<float>(2 * kPi / 1000));

    lfo.setStereo(0.25f);
    lfo.tick();
    const float left = lfo.left();
    const float right = lfo.right();
    for (int i = 0; i < 999; ++i) lfo.tick();
    lfo.tick();  // tick 1001 sees the phase one second later
    EXPECT_NEAR(lfo.left(), left, 1e-3f);
    EXPECT_NEAR(lfo.right(), right, 1e-3f);

    lfo.setRate(0.0f);
    const float stopped = lfo.phase();
    lfo.tick();
    EXPECT_EQ(lfo.phase(), stopped);
}

TEST(PhaserLfo, NewSampleRateRestartsThePhaseButKeepsTheIncrement) {
    PhaserLfo lfo;
    lfo.setRate(2.0f);
    const float increment = lfo.phaseIncrement();
    for (int i = 0; i < 10; ++i) lfo.tick();
    const float running = lfo.phase();

    lfo.setSampleRate(44100.0f, 44.0f);  // the rate it starts with
    EXPECT_EQ(lfo.phase(), running);

    lfo.setSampleRate(96000.0f, 96.0f);
    EXPECT_EQ(lfo.phase(), -kTwoPiF);
    EXPECT_EQ(lfo.tickRate(), 1000.0f);
    EXPECT_EQ(lfo.phaseIncrement(), increment);
    lfo.setSync(false);
    EXPECT_EQ(lfo.phaseIncrement(), static_cast<float>(2.0 * 2 * kPi / 1000));
}

TEST(PhaserLfo, SyncedIncrementFollowsTempoAndDivision) {
    struct Case {
        double tempo;
        int32_t division;
        double cyclesPerSecond;
    };
    const Case cases[] = {
        {120.0, 14, 2.0},  // "1/4": one beat
        {0.0, 14, 2.0},    // no tempo counts as 120
        {-90.0, 14, 2.0},
        {1e-47, 14, 2.0},     // below the smallest float
        {HUGE_VAL, 14, 2.0},  // a broken host's infinity
        {1e300, 14, 2.0},     // beyond the float range
        {NAN, 14, 2.0},
        {120.0004, 14, 2.0},        // tempo kept to a thousandth
        {120.0, 6, 0.2},            // "2/1.": ten beats
        {120.0, 13, 1.5},           // "1/2T": four thirds of a beat
        {60.0, 19, 4.0},            // "1/16": a quarter beat
        {97.5, 0, 97.5 / 60 / 64},  // "16/1"
        {120.0, 25, 8.0},           // beyond the table: its last row, "1/16"
        {120.0, -3, 2.0 / 64},      // below the table: its first row, "16/1"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << " bpm, division " << c.division);
        PhaserLfo lfo;
        prepareAtThousandTicks(lfo);
        lfo.setDivision(c.division);
        EXPECT_EQ(lfo.division(), c.division);
        const float phase = lfo.phase();
        lfo.syncToHost(c.tempo, 3.3, false);
        EXPECT_FLOAT_EQ(lfo.phaseIncrement(),
                        static_cast<float>(2 * kPi * c.cyclesPerSecond / 1000));
        EXPECT_EQ(lfo.phase(), phase);  // stopped transport: increment only
    }
    PhaserLfo quarter;
    prepareAtThousandTicks(quarter);
    quarter.setDivision(14);
    quarter.syncToHost(120.0, 0.0, false);
    EXPECT_EQ(quarter.phaseIncrement(), static_cast<float>(4 * kPi / 1000));
}

TEST(PhaserLfo, SyncOffRestoresTheFreeRunningIncrement) {
    PhaserLfo lfo;
    prepareAtThousandTicks(lfo);
    lfo.setRate(1.0f);
    const float free = lfo.phaseIncrement();
    lfo.setSync(true);
    lfo.setDivision(14);
    lfo.syncToHost(120.0, 0.0, false);
    EXPECT_NE(lfo.phaseIncrement(), free);
    lfo.setSync(true);  // on: waits for the host
    EXPECT_NE(lfo.phaseIncrement(), free);
    lfo.setSync(false);
    EXPECT_EQ(lfo.phaseIncrement(), free);
}

// The phase moves forward to the host's fraction taken at the grid point
// nearest to it, with the sixteenths counted from the last restart.
TEST(PhaserLfo, PlayingTransportPullsThePhaseForwardToTheNearestSixteenthGridPoint) {
    constexpr int32_t kQuarter = 14, kHalfTriplet = 13, kQuarterTriplet = 16;
    constexpr float kRestart = -4 * kDivisionBeats[kHalfTriplet];  // -2π in sixteenths
    struct Case {
        const char* what;
        int32_t division;
        float lfoSixteenths;
        int32_t wraps;
        double ppq;
        float expectedSixteenths;  // same as lfoSixteenths: unchanged
        int32_t expectedWraps;
    };
    const Case cases[] = {
        {"lags 0.35: moves", kQuarter, 1.25f, 0, 10.15, 1.6f, 0},
        {"0.45 ahead, not 0.55 behind: stays", kQuarter, 1.25f, 0, 10.2, 1.25f, 0},
        {"ahead in the same sixteenth: stays", kQuarter, 1.25f, 0, 10.05, 1.25f, 0},
        {"crossed a boundary the host has not: stays", kQuarter, 2.01f, 0, 10.245, 2.01f, 0},
        {"host crossed first: moves into the next sixteenth", kQuarter, 1.9f, 0, 10.025, 2.1f, 0},
        {"negative phase", kQuarter, -2.7f, 0, 0.125, -2.5f, 0},
        {"triplet right after a restart: stays", kHalfTriplet, kRestart, 0, 0.0, kRestart, 0},
        // 2⅔ sixteenths a cycle: after one wrap the grid is 8 sixteenths on, not 2⅔.
        {"triplet one wrap after the restart: lags 0.2", kQuarterTriplet, -2.5f, 1, 1.175, -2.3f,
         1},
        {"triplet before any wrap: 0.47 ahead", kQuarterTriplet, -2.5f, 0, 1.175, -2.5f, 0},
        // A target past 2π wraps as a tick does.
        {"move past 2π wraps", kQuarter, 3.9f, 0, 2.0125, 4.05f - 8.0f, 1},
        {"the wrap count runs modulo 3", kQuarter, 3.9f, 2, 2.0125, 4.05f - 8.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ": " << c.lfoSixteenths << " at ppq " << c.ppq);
        PhaserLfo lfo;
        prepareAtThousandTicks(lfo);
        lfo.setDivision(c.division);
        const double q = 4.0 * kDivisionBeats[c.division];
        const float start = static_cast<float>(c.lfoSixteenths * 2 * kPi / q);
        PhaserLfoProbe::placePhase(lfo, start, c.wraps);
        lfo.syncToHost(120.0, c.ppq, true);
        if (c.expectedSixteenths == c.lfoSixteenths)
            EXPECT_EQ(lfo.phase(), start);
        else  // the host position is a float: 40.6 sixteenths to within 4e-6
            EXPECT_NEAR(lfo.phase() * q / (2 * kPi), c.expectedSixteenths, 1e-5);
        EXPECT_EQ(lfo.wraps(), c.expectedWraps);

        PhaserLfoProbe::placePhase(lfo, start, c.wraps);
        lfo.syncToHost(120.0, c.ppq, false);
        EXPECT_EQ(lfo.phase(), start);
        EXPECT_EQ(lfo.wraps(), c.wraps);
    }
    PhaserLfo restarted;
    prepareAtThousandTicks(restarted);
    restarted.setDivision(kHalfTriplet);
    EXPECT_EQ(static_cast<float>(kRestart * 2 * kPi / (4.0 * kDivisionBeats[kHalfTriplet])),
              restarted.phase());
}

TEST(PhaserLfo, StereoAmountSetsTheRelationOfTheTwoOutputs) {
    for (LfoWaveform shape : {LfoWaveform::Sine, LfoWaveform::Triangle}) {
        SCOPED_TRACE(static_cast<int>(shape));
        PhaserLfo mono;   // Stereo 50 %: both sides in phase, left is the bare shape a
        PhaserLfo wide;   // Stereo 100 %: the envelope splits a between the sides
        PhaserLfo half;   // Stereo 0 %: right half a cycle ahead
        PhaserLfo whole;  // Stereo -50 %: right a whole cycle ahead
        PhaserLfo* all[] = {&mono, &wide, &half, &whole};
        const float amounts[] = {0.5f, 1.0f, 0.0f, -0.5f};
        for (int i = 0; i < 4; ++i) {
            all[i]->setWaveform(shape);
            all[i]->setStereo(amounts[i]);
            all[i]->setRate(7.0f);
        }
        EXPECT_FALSE(mono.widthMode());
        EXPECT_TRUE(wide.widthMode());
        for (int tick = 0; tick < 3000; ++tick) {
            for (PhaserLfo* lfo : all) lfo->tick();
            ASSERT_EQ(mono.left(), mono.right()) << tick;
            ASSERT_NEAR(wide.left() + wide.right(), mono.left(), 2e-6f) << tick;
            ASSERT_NEAR(half.right(), 1.0f - mono.left(), 2e-6f) << tick;
            ASSERT_NEAR(whole.right(), whole.left(), 2e-6f) << tick;
            for (PhaserLfo* lfo : all) {
                ASSERT_GE(lfo->left(), 0.0f);
                ASSERT_LE(lfo->right(), 1.0f + 1e-6f);
            }
        }
    }
}

TEST(PhaserLfo, WidthEnvelopeRunsOppositeWaysForSineAndTriangle) {
    struct Case {
        LfoWaveform shape;
        float stereo;
        double phase;
        float left;
        float right;
    };
    const Case cases[] = {
        // Sine envelope b = (cos(φ/2) + 1)/2: 1 at 0, 0 at ±2π.
        {LfoWaveform::Sine, 1.0f, 0.0, 1.0f, 0.0f},
        {LfoWaveform::Sine, 1.0f, -2 * kPi, 0.0f, 1.0f},
        {LfoWaveform::Sine, 0.75f, 0.0, 1.0f, 0.5f},
        // Triangle envelope b = |φ|/2π: 0 at 0, 1 at ±2π.
        {LfoWaveform::Triangle, 1.0f, 0.0, 0.0f, 1.0f},
        {LfoWaveform::Triangle, 1.0f, -2 * kPi, 1.0f, 0.0f},
        {LfoWaveform::Triangle, 0.75f, 0.0, 0.5f, 1.0f},
        // Halfway between: a = 0.5 (sine at φ = π/2 has b = (cos(π/4) + 1)/2).
        {LfoWaveform::Triangle, 1.0f, kPi / 2, 0.125f, 0.375f},
        {LfoWaveform::Sine, 1.0f, kPi / 2, 0.5f * 0.8535534f, 0.5f * 0.1464466f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.shape) << " " << c.stereo << " " << c.phase);
        PhaserLfo lfo;
        lfo.setWaveform(c.shape);
        lfo.setStereo(c.stereo);
        outputsAt(lfo, static_cast<float>(c.phase));
        EXPECT_NEAR(lfo.left(), c.left, 1e-6f);
        EXPECT_NEAR(lfo.right(), c.right, 1e-6f);
    }
}

// The wrap count, modulo 3, is what the alignment counts sixteenths from.
TEST(PhaserLfo, PhaseWrapsByFourPiAndStaysInRange) {
    PhaserLfo lfo;
    PhaserLfoProbe::placePhase(lfo, 6.2f, 0);
    lfo.setIncrement(0.1f);
    lfo.tick();
    EXPECT_EQ(lfo.phase(), static_cast<float>(static_cast<double>(6.2f + 0.1f) - 4 * kPi));
    EXPECT_EQ(lfo.wraps(), 1);

    PhaserLfoProbe::placePhase(lfo, 6.0f, lfo.wraps());
    lfo.tick();
    EXPECT_EQ(lfo.phase(), 6.1f);
    EXPECT_EQ(lfo.wraps(), 1);

    PhaserLfo fastest;
    prepareAtThousandTicks(fastest);
    fastest.setRate(25.0f);
    int wrapped = 0;
    for (int i = 0; i < 100000; ++i) {
        const float before = fastest.phase();
        fastest.tick();
        if (fastest.phase() < before) ++wrapped;
        ASSERT_GE(fastest.phase(), -kTwoPiF);
        ASSERT_LT(static_cast<double>(fastest.phase()), 2 * kPi);
        ASSERT_EQ(fastest.wraps(), wrapped % 3) << i;
    }
    EXPECT_EQ(wrapped, 1250);  // 25 Hz for 100 s, two cycles a wrap

    fastest.resetPhase();
    EXPECT_EQ(fastest.wraps(), 0);
    fastest.tick();
    while (fastest.wraps() == 0) fastest.tick();
    fastest.setSampleRate(44100.0f, 44.0f);
    EXPECT_EQ(fastest.phase(), -kTwoPiF);
    EXPECT_EQ(fastest.wraps(), 0);
}

// Steps of 4π and more (a host tempo of tens of thousands of bpm) are reduced
// modulo 4π: the phase lands where whole turns of 4π put it, in range, and
// the wrap count counts every turn.
TEST(PhaserLfo, StepsOfFourPiOrMoreAreReducedModuloFourPi) {
    const struct Case {
        float phase, increment;
        double turns;  // 4π turns the step takes away
    } cases[] = {
        {-1.0f, static_cast<float>(4 * kPi) + 1.0f,
         1},  // just over 4π, one subtraction still enough
        {6.0f, static_cast<float>(12 * kPi), 3},
        {0.5f, 1.0e9f, 79577472},  // 1e9 is 79577471.55 turns of 4π: lands at -5.7
        {0.0f, 1.4e35f, -1},       // beyond a float's resolution: only the range counts
    };
    for (const Case& c : cases) {
        PhaserLfo lfo;
        PhaserLfoProbe::placePhase(lfo, c.phase, 0);
        lfo.setIncrement(c.increment);
        lfo.tick();
        const double next = static_cast<double>(c.phase + c.increment);
        EXPECT_GE(lfo.phase(), -kTwoPiF) << c.increment;
        EXPECT_LT(static_cast<double>(lfo.phase()), 2 * kPi) << c.increment;
        if (c.turns < 0) continue;
        EXPECT_NEAR(lfo.phase(), next - c.turns * 4 * kPi, 1e-6 * std::fabs(next)) << c.increment;
        EXPECT_EQ(lfo.wraps(), static_cast<int32_t>(std::fmod(c.turns, 3.0))) << c.increment;
    }
}

}  // namespace
