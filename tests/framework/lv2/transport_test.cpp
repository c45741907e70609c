// time:Position objects become the HostTimeInfo a VST 2.x host's time record
// would give for the same transport.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/lv2/transport.h"

namespace {

using mpc::HostTimeInfo;
using mpc::Lv2Position;
using mpc::Lv2Transport;

constexpr double kRate = 48000.0;

// Sets every has-flag, so apply treats the object as complete; frame, beatsPerBar and beatUnit
// default to the start of a 4/4 transport.
Lv2Position position(double bar, double barBeat, double bpm, double speed, double frame = 0.0,
                     double beatsPerBar = 4.0, double beatUnit = 4.0) {
    Lv2Position p;
    p.hasBar = p.hasBarBeat = p.hasTempo = p.hasSpeed = p.hasFrame = p.hasBeatsPerBar =
        p.hasBeatUnit = true;
    p.bar = bar;
    p.barBeat = barBeat;
    p.beatsPerMinute = bpm;
    p.speed = speed;
    p.frame = frame;
    p.beatsPerBar = beatsPerBar;
    p.beatUnit = beatUnit;
    return p;
}

// Each field is compared with EXPECT_EQ, so every value must match to the last bit.
struct Expected {
    bool playing;
    double tempo, ppq, barStart, samplePosition;
    int32_t numerator, denominator;
};

// Once a valid position has been applied, all three validity flags must be set, and recording and
// cycle are never reported.
void expectInfo(const HostTimeInfo& t, const Expected& e, const char* what) {
    EXPECT_TRUE(t.valid) << what;
    EXPECT_TRUE(t.tempoValid) << what;
    EXPECT_TRUE(t.ppqPositionValid) << what;
    EXPECT_EQ(t.playing, e.playing) << what;
    EXPECT_EQ(t.tempo, e.tempo) << what;
    EXPECT_EQ(t.ppqPosition, e.ppq) << what;
    EXPECT_EQ(t.barStartPosition, e.barStart) << what;
    EXPECT_EQ(t.samplePosition, e.samplePosition) << what;
    EXPECT_EQ(t.timeSigNumerator, e.numerator) << what;
    EXPECT_EQ(t.timeSigDenominator, e.denominator) << what;
    EXPECT_FALSE(t.recording || t.cycleActive) << what;
}

// No apply has happened, so the block reports nothing as known and keeps HostTimeInfo's default
// tempo with a 4/4 signature.
TEST(Lv2Transport, WithoutAPositionTheBlockHasTheDefaults) {
    const HostTimeInfo t = Lv2Transport().timeInfo(kRate);
    const HostTimeInfo defaults;
    EXPECT_FALSE(t.valid || t.playing || t.tempoValid || t.ppqPositionValid);
    EXPECT_EQ(t.tempo, defaults.tempo);
    EXPECT_EQ(t.ppqPosition, 0.0);
    EXPECT_EQ(t.timeSigNumerator, 4);
    EXPECT_EQ(t.timeSigDenominator, 4);
}

// Quarter notes come from bars and beats: 4/4 bar 3 beat 1.5 gives 3*4+1.5 = 13.5 with the bar
// starting at 12; in 6/8 an eighth is half a quarter, so bar 2 beat 3 gives (12+3)*0.5 = 7.5 and a
// bar start of 6. At 120 bpm, 24000 of 48000 frames is one beat.
TEST(Lv2Transport, PositionsBecomeQuarterNotesAndBars) {
    const struct Case {
        const char* what;
        Lv2Position position;
        int32_t framesAfter;
        Expected expected;
    } cases[] = {
        {"4/4, bar 3 beat 1.5, stopped",
         position(3, 1.5, 140, 0, 1000),
         4800,
         {false, 140, 13.5, 12, 1000, 4, 4}},
        {"6/8: eighths become half quarter notes",
         position(2, 3, 90, 0, 0, 6, 8),
         0,
         {false, 90, 7.5, 6, 0, 6, 8}},
        {"rolling 120 bpm from 0, half a second",
         position(0, 0, 120, 1),
         24000,
         {true, 120, 1.0, 0, 24000, 4, 4}},
        {"rolling over a bar line",
         position(0, 3.5, 120, 1),
         24000,
         {true, 120, 4.5, 4, 24000, 4, 4}},
        {"3/2 at double speed",
         position(1, 0, 60, 2, 0, 3, 2),
         48000,
         {true, 60, 10.0, 6, 96000, 3, 2}},
    };
    // A fresh transport for each case, so no state carries over; in the 3/2 case speed 2 turns
    // 48000 frames into 96000, and two half-note beats become four quarters, 6 + 4 = 10.
    for (const Case& c : cases) {
        Lv2Transport transport;
        transport.apply(c.position, kRate);
        transport.advance(c.framesAfter);
        expectInfo(transport.timeInfo(kRate), c.expected, c.what);
    }
}

TEST(Lv2Transport, CarriedForwardLikeAVstHostsOwnClock) {
    // A VST 2.x host computes ppq = samplePos / rate * tempo / 60 each block;
    // a transport told once at 0 gives the same bits after any block lengths.
    Lv2Transport transport;
    // Applied once at time zero; every later value comes only from advance.
    transport.apply(position(0, 0, 97.3, 1), kRate);
    double samples = 0.0;
    // Uneven block lengths, down to one frame, so exact equality shows that ppq is not built up by
    // summing rounded per-block steps.
    for (int32_t block : {37, 1200, 1, 4096, 511, 37, 37}) {
        transport.advance(block);
        samples += block;
        const HostTimeInfo t = transport.timeInfo(kRate);
        EXPECT_EQ(t.ppqPosition, samples / kRate * 97.3 / 60.0) << samples;
        // In 4/4 the bar start is ppq rounded down to a multiple of four.
        EXPECT_EQ(t.barStartPosition, std::floor(t.ppqPosition / 4.0) * 4.0) << samples;
        EXPECT_EQ(t.samplePosition, samples);
    }
}

TEST(Lv2Transport, AnObjectWithSomeFieldsContinuesFromTheRunningPosition) {
    Lv2Transport transport;
    transport.apply(position(0, 0, 120, 1), kRate);
    transport.advance(48000);  // two beats
    // An object carrying only speed stops the transport but keeps position and tempo: 48000 frames
    // at 120 bpm is one second, two beats, and the later 48000 frames add nothing.
    Lv2Position stop;
    stop.hasSpeed = true;
    stop.speed = 0.0;
    transport.apply(stop, kRate);
    transport.advance(48000);  // stopped: stays
    expectInfo(transport.timeInfo(kRate), {false, 120, 2.0, 0, 48000, 4, 4},
               "stopped after two beats");

    Lv2Position beat;  // time:beat alone places it too
    beat.hasBeat = true;
    beat.beat = 9.25;
    // Beat alone sets ppq directly, without bar or barBeat.
    transport.apply(beat, kRate);
    EXPECT_EQ(transport.timeInfo(kRate).ppqPosition, 9.25);
}

TEST(Lv2Transport, ValuesNoHostMeansAreIgnoredAndTold) {
    Lv2Transport transport;
    EXPECT_TRUE(transport.apply(position(1, 1, 130, 1, 0, 3, 4), kRate));
    // Every field is broken except barBeat, and beat is infinite; apply returns false and takes
    // none of the object, not even the finite barBeat.
    Lv2Position broken = position(NAN, 2, INFINITY, NAN, NAN, 0, -4);
    broken.hasBeat = true;
    broken.beat = INFINITY;
    EXPECT_FALSE(transport.apply(broken, kRate));
    // Still the first object: bar 1 of 3/4 plus beat 1 is 3 + 1 = 4 quarter notes, with the bar
    // starting at 3, rolling at 130.
    expectInfo(transport.timeInfo(kRate), {true, 130, 4.0, 3, 0, 3, 4},
               "nothing taken from the broken object");
    Lv2Position huge;
    huge.hasBeatsPerBar = huge.hasBeatUnit = true;
    // Finite but far too large for an int32 time signature; the object is refused and 3/4 stays.
    huge.beatsPerBar = 1e30;
    huge.beatUnit = 1e30;
    EXPECT_FALSE(transport.apply(huge, kRate));
    EXPECT_EQ(transport.timeInfo(kRate).timeSigNumerator, 3);
    EXPECT_EQ(transport.timeInfo(kRate).timeSigDenominator, 4);
}

}  // namespace
