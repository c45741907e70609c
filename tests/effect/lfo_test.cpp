#include "effect/lfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kTwoPiF = 6.2831855f;

// An LFO at 48 kHz with one tick per millisecond.
void prepareAtThousandTicks(PhaserLfo& lfo) {
    lfo.setSampleRate(48000.0f, 48.0f);
    ASSERT_EQ(lfo.tickRate.load(), 1000.0f);
}

void outputsAt(PhaserLfo& lfo, float phase) {
    lfo.phase = phase;
    lfo.tick();
}

mpc::HostTimeInfo transport(double tempo, double ppq, bool playing) {
    mpc::HostTimeInfo info;
    info.tempo = tempo;
    info.ppqPosition = ppq;
    info.playing = playing;
    return info;
}

TEST(PhaserLfo, FirstTickAfterStartOrRestartOutputsTheValuesAtMinusTwoPi) {
    for (LfoWaveform shape : {LfoWaveform::Sine, LfoWaveform::Triangle}) {
        SCOPED_TRACE(static_cast<int>(shape));
        PhaserLfo lfo;
        lfo.setWaveform(shape);
        lfo.setStereo(0.0f);  // right half a cycle ahead
        lfo.setRate(3.0f);
        lfo.tick();
        EXPECT_NEAR(lfo.left, 1.0f, 1e-6f);
        EXPECT_NEAR(lfo.right, 0.0f, 1e-6f);
        EXPECT_NE(lfo.phase, -kTwoPiF);

        lfo.tick();
        lfo.resetPhase();
        lfo.tick();
        EXPECT_NEAR(lfo.left, 1.0f, 1e-6f);
        EXPECT_NEAR(lfo.right, 0.0f, 1e-6f);
    }
    PhaserLfo sine;
    sine.setStereo(0.0f);
    sine.tick();
    EXPECT_EQ(sine.left, 1.0f);
    EXPECT_EQ(sine.right, 0.0f);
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
        EXPECT_NEAR(sine.left, c.a, 1e-6f);
        EXPECT_NEAR(tri.left, c.a, 1e-6f);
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
        EXPECT_NEAR(tri.left, std::fabs(t < 0 ? t + 1 : t - 1), 1e-6) << phase;
    }
}

TEST(PhaserLfo, FreeRunningRateGivesThatManyCyclesPerSecond) {
    PhaserLfo lfo;
    prepareAtThousandTicks(lfo);
    lfo.setRate(1.0f);
    EXPECT_EQ(lfo.phaseIncrement.load(), static_cast<float>(2 * kPi / 1000));

    lfo.setStereo(0.25f);
    lfo.tick();
    const float left = lfo.left;
    const float right = lfo.right;
    for (int i = 0; i < 999; ++i) lfo.tick();
    lfo.tick();  // tick 1001 sees the phase one second later
    EXPECT_NEAR(lfo.left, left, 1e-3f);
    EXPECT_NEAR(lfo.right, right, 1e-3f);

    lfo.setRate(0.0f);
    const float stopped = lfo.phase;
    lfo.tick();
    EXPECT_EQ(lfo.phase, stopped);
}

TEST(PhaserLfo, NewSampleRateRestartsThePhaseButKeepsTheIncrement) {
    PhaserLfo lfo;
    lfo.setRate(2.0f);
    const float increment = lfo.phaseIncrement.load();
    for (int i = 0; i < 10; ++i) lfo.tick();
    const float running = lfo.phase;

    lfo.setSampleRate(44100.0f, 44.0f);  // the rate it starts with
    EXPECT_EQ(lfo.phase, running);

    lfo.setSampleRate(96000.0f, 96.0f);
    EXPECT_EQ(lfo.phase, -kTwoPiF);
    EXPECT_EQ(lfo.tickRate.load(), 1000.0f);
    EXPECT_EQ(lfo.phaseIncrement.load(), increment);
    lfo.setSync(false);
    EXPECT_EQ(lfo.phaseIncrement.load(), static_cast<float>(2.0 * 2 * kPi / 1000));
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
        {1e-47, 14, 2.0},           // below the smallest float
        {HUGE_VAL, 14, 2.0},        // a broken host's infinity
        {1e300, 14, 2.0},           // beyond the float range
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
        EXPECT_EQ(lfo.division.load(), c.division);
        const float phase = lfo.phase;
        lfo.syncToHost(transport(c.tempo, 3.3, false));
        EXPECT_FLOAT_EQ(lfo.phaseIncrement.load(), static_cast<float>(2 * kPi * c.cyclesPerSecond / 1000));
        EXPECT_EQ(lfo.phase, phase);  // stopped transport: increment only
    }
    PhaserLfo quarter;
    prepareAtThousandTicks(quarter);
    quarter.setDivision(14);
    quarter.syncToHost(transport(120.0, 0.0, false));
    EXPECT_EQ(quarter.phaseIncrement.load(), static_cast<float>(4 * kPi / 1000));
}

TEST(PhaserLfo, SyncOffRestoresTheFreeRunningIncrement) {
    PhaserLfo lfo;
    prepareAtThousandTicks(lfo);
    lfo.setRate(1.0f);
    const float free = lfo.phaseIncrement.load();
    lfo.setSync(true);
    lfo.setDivision(14);
    lfo.syncToHost(transport(120.0, 0.0, false));
    EXPECT_NE(lfo.phaseIncrement.load(), free);
    lfo.setSync(true);  // on: waits for the host
    EXPECT_NE(lfo.phaseIncrement.load(), free);
    lfo.setSync(false);
    EXPECT_EQ(lfo.phaseIncrement.load(), free);
}

TEST(PhaserLfo, PlayingTransportPullsThePhaseForwardOntoTheSixteenthGrid) {
    struct Case {
        float lfoSixteenths;
        double ppq;
        float expectedSixteenths;  // same as lfoSixteenths: unchanged
    };
    const Case cases[] = {
        {1.25f, 10.2, 1.8f},    // host fraction 0.8 is ahead: move
        {1.25f, 10.05, 1.25f},  // host fraction 0.2 is behind: stay
        {1.75f, 7.225, 1.9f},   // rounds up to 2, so the target is 1 + 0.9
        {1.75f, 7.025, 1.75f},  // 1 + 0.1 is behind
        {-2.5f, 0.175, -2.3f},  // negative phase: rounds up to -2, target -3 + 0.7
        {-2.7f, 0.125, -2.5f},  // rounds down to -3, target -3 + 0.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lfoSixteenths << " at ppq " << c.ppq);
        PhaserLfo lfo;
        prepareAtThousandTicks(lfo);
        lfo.setDivision(14);  // "1/4": four sixteenths per cycle
        const float start = static_cast<float>(c.lfoSixteenths * 2 * kPi / 4);
        lfo.phase = start;
        lfo.syncToHost(transport(120.0, c.ppq, true));
        if (c.expectedSixteenths == c.lfoSixteenths)
            EXPECT_EQ(lfo.phase, start);
        else
            EXPECT_NEAR(lfo.phase, c.expectedSixteenths * 2 * kPi / 4, 2e-6);

        lfo.phase = start;
        lfo.syncToHost(transport(120.0, c.ppq, false));
        EXPECT_EQ(lfo.phase, start);
    }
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
        EXPECT_FALSE(mono.widthMode.load());
        EXPECT_TRUE(wide.widthMode.load());
        for (int tick = 0; tick < 3000; ++tick) {
            for (PhaserLfo* lfo : all) lfo->tick();
            ASSERT_EQ(mono.left, mono.right) << tick;
            ASSERT_NEAR(wide.left + wide.right, mono.left, 2e-6f) << tick;
            ASSERT_NEAR(half.right, 1.0f - mono.left, 2e-6f) << tick;
            ASSERT_NEAR(whole.right, whole.left, 2e-6f) << tick;
            for (PhaserLfo* lfo : all) {
                ASSERT_GE(lfo->left, 0.0f);
                ASSERT_LE(lfo->right, 1.0f + 1e-6f);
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
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.shape) << " " << c.stereo << " " << c.phase);
        PhaserLfo lfo;
        lfo.setWaveform(c.shape);
        lfo.setStereo(c.stereo);
        outputsAt(lfo, static_cast<float>(c.phase));
        EXPECT_NEAR(lfo.left, c.left, 1e-6f);
        EXPECT_NEAR(lfo.right, c.right, 1e-6f);
    }
}

TEST(PhaserLfo, PhaseWrapsByFourPiAndStaysInRange) {
    PhaserLfo lfo;
    lfo.phase = 6.2f;
    lfo.phaseIncrement.store(0.1f);
    lfo.tick();
    EXPECT_EQ(lfo.phase, static_cast<float>(static_cast<double>(6.2f + 0.1f) - 4 * kPi));

    lfo.phase = 6.0f;
    lfo.tick();
    EXPECT_EQ(lfo.phase, 6.1f);

    PhaserLfo fastest;
    prepareAtThousandTicks(fastest);
    fastest.setRate(25.0f);
    for (int i = 0; i < 100000; ++i) {
        fastest.tick();
        ASSERT_GE(fastest.phase, -kTwoPiF);
        ASSERT_LT(static_cast<double>(fastest.phase), 2 * kPi);
    }
}

}  // namespace
