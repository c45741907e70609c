// Blocks through the built library as a host sends them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/vst2/abi.h"
#include "plugin_path.h"

namespace {

// Each test starts from an instance configured at 48 kHz with 512-sample blocks and already
// resumed.
class Processing : public ::testing::Test {
protected:
    void SetUp() override {
        effect.setSampleRate(48000.0f);
        effect.setBlockSize(512);
        effect.resume();
    }
    vsthost::Effect effect = loadKelvoPhaser();
};

// Each block asks the host for the time exactly once, and the request value passed is 0x3E00. The
// buffers are processed in place.
TEST_F(Processing, EachBlockAsksForTimeOnceWithThePositionTempoRequest) {
    effect.host().setTransport(128.0, true);
    std::vector<float> l(64, 0.1f), r(64, 0.2f);
    effect.process({l.data(), r.data()}, {l.data(), r.data()}, 64);
    effect.process({l.data(), r.data()}, {l.data(), r.data()}, 64);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 2u);
    EXPECT_EQ(effect.host().lastCall(mpc::audioMasterGetTime)->value, 0x3E00);
}

// A zero or negative sample count writes nothing, so the 7.0 samples survive, and it asks the host
// for nothing.
TEST_F(Processing, ZeroSampleBlockTouchesNothingAndAsksNothing) {
    std::vector<float> in(8, 0.5f), out(8, 7.0f);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {out.data(), out.data()};
    effect.processReplacing(ins, outs, 0);
    effect.processReplacing(ins, outs, -5);
    EXPECT_EQ(out, std::vector<float>(8, 7.0f));
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 0u);
}

// In place and into separate buffers give the same samples.
TEST_F(Processing, InPlaceEqualsSeparateBuffers) {
    // The twin is configured exactly like the fixture's effect, so the two can differ only in how
    // their buffers are passed.
    vsthost::Effect twin = loadKelvoPhaser();
    twin.setSampleRate(48000.0f);
    twin.setBlockSize(512);
    twin.resume();
    std::vector<float> l(300), r(300);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = std::sin(0.05f * static_cast<float>(i));
        r[i] = 0.5f * std::cos(0.031f * static_cast<float>(i));
    }
    // The outputs start at 3.0, so any sample the effect fails to write would show.
    std::vector<float> outL(300, 3.0f), outR(300, 3.0f);
    effect.process({l.data(), r.data()}, {outL.data(), outR.data()}, 300);
    // This runs after the effect has read l and r, because processing in place overwrites them
    // with the twin's output.
    twin.process({l.data(), r.data()}, {l.data(), r.data()}, 300);
    EXPECT_EQ(outL, l);
    EXPECT_EQ(outR, r);
}

// The list is built locally with the event-list layout and holds a single note-on. The effect
// answers 1, and processing afterwards sends no events to the host.
TEST_F(Processing, MidiIsAcceptedAndIgnoredByThisEffect) {
    mpc::VstMidiEvent note{};
    note.type = mpc::kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    struct {
        int32_t numEvents;
        intptr_t reserved;
        mpc::VstEvent* events[1];
    } list{1, 0, {reinterpret_cast<mpc::VstEvent*>(&note)}};
    EXPECT_EQ(effect.dispatch(mpc::effProcessEvents, 0, 0, &list), 1);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    effect.process({l.data(), r.data()}, {l.data(), r.data()}, 64);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterProcessEvents), 0u);
}

}  // namespace
