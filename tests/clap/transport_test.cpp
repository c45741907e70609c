// CLAP's transport record read as the framework's HostTimeInfo.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/clap/transport.h"

namespace {

using namespace mpc;

ClapEventTransport rolling(double beats, double tempo) {
    ClapEventTransport t{};
    t.flags = kClapTransportHasTempo | kClapTransportHasBeatsTimeline |
              kClapTransportHasTimeSignature | kClapTransportIsPlaying;
    t.songPosBeats = static_cast<int64_t>(beats * static_cast<double>(kClapBeatTimeFactor));
    t.barStart = 4 * kClapBeatTimeFactor;
    t.tempo = tempo;
    t.timeSigNumerator = 3;
    t.timeSigDenominator = 8;
    return t;
}

TEST(ClapTransport, FieldsCountOnlyWhenTheirFlagsSayThey) {
    ClapEventTransport t = rolling(5.5, 97.0);
    HostTimeInfo info = hostTimeFromClap(t, 48000.0);
    EXPECT_TRUE(info.valid && info.playing && info.tempoValid && info.ppqPositionValid);
    EXPECT_EQ(info.tempo, 97.0);
    EXPECT_EQ(info.ppqPosition, 5.5);
    EXPECT_EQ(info.barStartPosition, 4.0);
    EXPECT_EQ(info.timeSigNumerator, 3);
    EXPECT_EQ(info.timeSigDenominator, 8);

    t.flags = kClapTransportIsLoopActive | kClapTransportIsRecording;  // no tempo, beats or meter
    t.tempo = 300.0;
    info = hostTimeFromClap(t, 48000.0);
    EXPECT_FALSE(info.playing || info.tempoValid || info.ppqPositionValid);
    EXPECT_TRUE(info.cycleActive && info.recording);
    EXPECT_EQ(info.tempo, HostTimeInfo{}.tempo);
    EXPECT_EQ(info.ppqPosition, 0.0);
    EXPECT_EQ(info.timeSigNumerator, 4);

    // Passed on as the host gave them, then repaired where host time enters
    // the core.
    t = rolling(1.0, std::nan(""));
    t.timeSigDenominator = 0;  // a meter no score has
    info = hostTimeFromClap(t, 48000.0);
    EXPECT_FALSE(repairTime(info));
    EXPECT_FALSE(info.tempoValid);
    EXPECT_EQ(info.tempo, HostTimeInfo{}.tempo);
    EXPECT_EQ(info.timeSigDenominator, 4);
}

}  // namespace
