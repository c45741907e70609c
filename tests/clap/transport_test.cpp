// CLAP's transport record read as the framework's HostTimeInfo, and carried
// across the parts of a split block.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/clap/clap_transport.h"

namespace {

using namespace mpc;

ClapEventTransport rolling(double beats, double tempo) {
    ClapEventTransport t{};
    t.flags = kClapTransportHasTempo | kClapTransportHasBeatsTimeline | kClapTransportHasTimeSignature |
              kClapTransportIsPlaying;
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

    t = rolling(1.0, std::nan(""));
    t.timeSigDenominator = 0;  // a meter no score has
    info = hostTimeFromClap(t, 48000.0);
    EXPECT_FALSE(info.tempoValid);
    EXPECT_EQ(info.tempo, HostTimeInfo{}.tempo);
    EXPECT_EQ(info.timeSigDenominator, 4);
}

TEST(ClapTransport, ARollingPositionMovesOnWithTheFramesRun) {
    const ClapEventTransport t = rolling(2.0, 120.0);
    ClapTransport transport;
    transport.set(&t, 48000.0);
    EXPECT_EQ(transport.timeInfo(48000.0).ppqPosition, 2.0);
    transport.advance(24000);  // half a second: one beat at 120 bpm
    EXPECT_DOUBLE_EQ(transport.timeInfo(48000.0).ppqPosition, 3.0);

    ClapEventTransport stopped = t;
    stopped.flags &= ~uint32_t{kClapTransportIsPlaying};
    transport.set(&stopped, 48000.0);
    transport.advance(24000);
    EXPECT_EQ(transport.timeInfo(48000.0).ppqPosition, 2.0);

    transport.set(nullptr, 48000.0);  // free-running: defaults
    EXPECT_FALSE(transport.timeInfo(48000.0).valid);
}

}  // namespace
