// The frame around the effect's process call: lifecycle, output clearing,
// incoming and outgoing MIDI, host time, and the floating-point mode.
#include "framework/processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "framework/flush_to_zero.h"
#include "framework/plugin_access.h"
#include "test_effect.h"

namespace {

using namespace mpc_test;
using mpc::FlushToZeroGuard;

class PlainEffect : public RecordingEffect {
public:
    PlainEffect() {
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
        addPreset("one", {0.5f});
    }
};

TEST(ProcessingFrame, ABlockWithoutSamplesDoesNothing) {
    FakeHost host;
    Instance<PlainEffect> fx(host);
    HostEvents events;
    events.midi(3, 0x90, 60, 100);
    fx.dispatch(mpc::effProcessEvents, 0, 0, events.list());
    mpc::PluginAccess::requestReset(fx.effect());
    host.calls.clear();
    StereoBuffers buffers(8);

    for (int32_t n : {0, -1, INT32_MIN}) fx.process(buffers.inputs, buffers.outputs, n);

    EXPECT_TRUE(fx.effect().log.empty());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(buffers.out[0], std::vector<float>(8, 7.0f));
    EXPECT_TRUE(mpc::PluginAccess::resetPending(fx.effect()));

    fx.process(buffers.inputs, buffers.outputs, 8);
    ASSERT_EQ(fx.effect().blocks.size(), 1u);
    EXPECT_EQ(fx.effect().blocks[0].midi.size(), 1u);  // still queued
}

TEST(ProcessingFrame, AFreshEffectIsPreparedWithTheDefaultsBeforeItsFirstBlock) {
    Instance<PlainEffect> fx;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    fx.process(buffers.inputs, buffers.outputs, 64);

    ASSERT_EQ(fx.effect().prepares.size(), 1u);
    EXPECT_EQ(fx.effect().prepares[0].sampleRate, 44100.0);
    EXPECT_EQ(fx.effect().prepares[0].maxBlockSize, 128);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"prepare", "process", "process"}));
    const mpc::ProcessContext& context = fx.effect().blocks[0].context;
    EXPECT_EQ(context.numSamples, 64);
    EXPECT_EQ(context.numInputs, 2);
    EXPECT_EQ(context.numOutputs, 2);
    EXPECT_EQ(context.sampleRate, 44100.0);
    EXPECT_EQ(context.inputs, buffers.inputs);
    EXPECT_EQ(context.outputs, buffers.outputs);
}

TEST(ProcessingFrame, RateAndSizeChangesPrepareAgainWithTheNewValues) {
    Instance<PlainEffect> fx;
    StereoBuffers buffers(512);
    fx.process(buffers.inputs, buffers.outputs, 32);
    fx.dispatch(mpc::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    fx.process(buffers.inputs, buffers.outputs, 32);
    fx.dispatch(mpc::effSetBlockSize, 0, 0);
    fx.process(buffers.inputs, buffers.outputs, 96);  // a size of 0 prepares with the block's
    fx.process(buffers.inputs, buffers.outputs, 300);  // longer: no new prepare

    ASSERT_EQ(fx.effect().prepares.size(), 3u);
    EXPECT_EQ(fx.effect().prepares[1].sampleRate, 48000.0);
    EXPECT_EQ(fx.effect().prepares[1].maxBlockSize, 128);
    EXPECT_EQ(fx.effect().prepares[2].sampleRate, 48000.0);
    EXPECT_EQ(fx.effect().prepares[2].maxBlockSize, 96);
    EXPECT_EQ(mpc::PluginAccess::maxBlockSize(fx.effect()), 300);
    EXPECT_EQ(fx.effect().blocks.back().context.sampleRate, 48000.0);
}

TEST(ProcessingFrame, UnusableSampleRatesAreRefused) {
    const float rates[] = {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
    for (float rate : rates) {
        Instance<PlainEffect> fx;
        StereoBuffers buffers(16);
        fx.process(buffers.inputs, buffers.outputs, 16);
        EXPECT_EQ(fx.dispatch(mpc::effSetSampleRate, 0, 0, nullptr, rate), 0);
        fx.process(buffers.inputs, buffers.outputs, 16);
        EXPECT_EQ(fx.effect().prepares.size(), 1u) << rate;
        EXPECT_EQ(fx.effect().blocks.back().context.sampleRate, 44100.0) << rate;
    }
}

TEST(ProcessingFrame, ResumePreparesOnlyWhenNeededAlwaysResetsAndEmptiesTheQueue) {
    Instance<PlainEffect> fx;
    HostEvents events;
    events.midi(0, 0x90, 60, 100);
    fx.dispatch(mpc::effSetBlockSize, 0, 0);
    fx.dispatch(mpc::effProcessEvents, 0, 0, events.list());
    fx.dispatch(mpc::effMainsChanged, 0, 1);
    // Resume passes the stored size as it is, even 0.
    ASSERT_EQ(fx.effect().prepares.size(), 1u);
    EXPECT_EQ(fx.effect().prepares[0].maxBlockSize, 0);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"prepare", "reset"}));

    fx.effect().clearRecords();
    fx.dispatch(mpc::effProcessEvents, 0, 0, events.list());
    fx.dispatch(mpc::effMainsChanged, 0, 1);
    fx.dispatch(mpc::effMainsChanged, 0, 0);  // suspend: nothing
    StereoBuffers buffers(16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"reset", "process"}));
    EXPECT_TRUE(fx.effect().blocks[0].midi.empty());
}

TEST(ProcessingFrame, ResetRequestsAreAnsweredOnceBeforeTheNextBlock) {
    Instance<PlainEffect> fx;
    StereoBuffers buffers(16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    fx.effect().clearRecords();

    fx.dispatch(mpc::effSetProgram, 0, 0);
    ChunkBytes empty;
    empty.header(2, 0);
    ASSERT_EQ(loadChunk(fx, empty.bytes), 1);
    fx.process(buffers.inputs, buffers.outputs, 16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"reset", "process", "process"}));

    // A resume neither reads nor clears the request.
    fx.effect().clearRecords();
    fx.dispatch(mpc::effSetProgram, 0, 0);
    fx.dispatch(mpc::effMainsChanged, 0, 1);
    fx.process(buffers.inputs, buffers.outputs, 16);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"reset", "reset", "process"}));
}

// ------------------------------------------------------------------ outputs

class ThreeOutputEffect : public RecordingEffect {
public:
    ThreeOutputEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              i.numInputs = 1;
              i.numOutputs = 3;
          })) {}
};

TEST(ProcessingFrame, SeparateOutputsAreClearedInPlaceOnesAreLeftAlone) {
    constexpr int32_t n = 16;
    constexpr size_t size = n + 4;  // samples past the block must stay as they were
    std::vector<float> a(size, 1.0f), b(size, 2.0f), c(size, 7.0f), d(size, 8.0f);
    struct Case {
        const char* what;
        std::vector<float*> inputs;  // empty: null array
        std::vector<float*> outputs;
        std::vector<bool> cleared;   // per output
    };
    const Case stereo[] = {
        {"separate", {a.data(), b.data()}, {c.data(), d.data()}, {true, true}},
        {"in place", {a.data(), b.data()}, {a.data(), b.data()}, {false, false}},
        {"in place, swapped", {a.data(), b.data()}, {b.data(), a.data()}, {false, false}},
        {"one in place", {a.data(), b.data()}, {c.data(), b.data()}, {true, false}},
        {"null output", {a.data(), b.data()}, {c.data(), nullptr}, {true, false}},
        {"no inputs", {}, {c.data(), d.data()}, {true, true}},
    };
    auto run = [&](auto& fx, const Case& k) {
        std::fill(a.begin(), a.end(), 1.0f);
        std::fill(b.begin(), b.end(), 2.0f);
        std::fill(c.begin(), c.end(), 7.0f);
        std::fill(d.begin(), d.end(), 8.0f);
        std::vector<float*> inputs = k.inputs, outputs = k.outputs;
        std::vector<std::vector<float>> before;
        for (float* o : outputs) before.push_back(o ? std::vector<float>(o, o + size) : std::vector<float>());
        fx.process(inputs.empty() ? nullptr : inputs.data(), outputs.data(), n);
        const auto& seen = fx.effect().blocks.back().outputsAtEntry;
        ASSERT_EQ(seen.size(), outputs.size()) << k.what;
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (outputs[o] == nullptr) continue;
            const std::vector<float> untouched(before[o].begin(), before[o].begin() + n);
            const std::vector<float> expected = k.cleared[o] ? std::vector<float>(n, 0.0f) : untouched;
            EXPECT_EQ(seen[o], expected) << k.what << ", output " << o;
            EXPECT_EQ(std::vector<float>(outputs[o] + n, outputs[o] + size),
                      std::vector<float>(before[o].begin() + n, before[o].end()))
                << k.what << ", output " << o << " past the block";
        }
    };
    for (const Case& k : stereo) {
        Instance<PlainEffect> fx;
        run(fx, k);
    }
    // Only the first numInputs input pointers count as in place.
    Instance<ThreeOutputEffect> fx;
    run(fx, {"beyond numInputs", {a.data(), b.data()}, {a.data(), b.data(), c.data()}, {false, true, true}});
}

// --------------------------------------------------------------------- MIDI

std::vector<int32_t> offsetsOf(const std::vector<mpc::MidiMessage>& midi) {
    std::vector<int32_t> offsets;
    for (const mpc::MidiMessage& m : midi) offsets.push_back(m.deltaFrames);
    return offsets;
}

TEST(ProcessingFrame, MidiReachesTheBlockInStableOffsetOrderWithinTheBlock) {
    Instance<PlainEffect> fx;
    HostEvents first;
    first.midi(5, 0x90, 1).midi(2, 0x90, 2).sysex(1).null().midi(2, 0x90, 3);
    HostEvents second;
    second.midi(300, 0x90, 4).midi(-7, 0x90, 5);
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, first.list()), 1);
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, second.list()), 1);
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, nullptr), 1);
    StereoBuffers buffers(256);
    fx.process(buffers.inputs, buffers.outputs, 256);
    fx.process(buffers.inputs, buffers.outputs, 256);

    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    EXPECT_EQ(offsetsOf(midi), (std::vector<int32_t>{0, 2, 2, 5, 255}));
    std::vector<int> order;
    for (const mpc::MidiMessage& m : midi) order.push_back(m.data[1]);
    EXPECT_EQ(order, (std::vector<int>{5, 2, 3, 1, 4}));
    EXPECT_TRUE(fx.effect().blocks[1].midi.empty());  // emptied after the block
}

TEST(ProcessingFrame, TheQueueHoldsAtMost1024Messages) {
    Instance<PlainEffect> fx;
    HostEvents many;
    for (int i = 0; i < 1000; ++i) many.midi(0, 0x90, static_cast<uint8_t>(i & 0x7F));
    HostEvents more;
    for (int i = 0; i < 30; ++i) more.midi(1, 0x80, static_cast<uint8_t>(i));
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, many.list()), 1);
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, more.list()), 1);
    StereoBuffers buffers(32);
    fx.process(buffers.inputs, buffers.outputs, 32);

    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    ASSERT_EQ(midi.size(), 1024u);
    EXPECT_EQ(midi.back().data[0], 0x80);
    EXPECT_EQ(midi.back().data[1], 23);  // the 24th of the second list was the 1024th
}

TEST(ProcessingFrame, MessageLengthFollowsTheStatusByte) {
    const struct {
        uint8_t status;
        uint8_t length;
    } cases[] = {{0x80, 3}, {0x90, 3}, {0xB0, 3}, {0xBF, 3}, {0xC0, 2}, {0xCF, 2},
                 {0xD0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 1}, {0xF1, 2},
                 {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF8, 1}, {0xFF, 1}, {0x00, 3},
                 {0x40, 3}, {0x7F, 3}};
    Instance<PlainEffect> fx;
    HostEvents events;
    for (const auto& c : cases) events.midi(0, c.status, 0x12, 0x34);
    fx.dispatch(mpc::effProcessEvents, 0, 0, events.list());
    StereoBuffers buffers(4);
    fx.process(buffers.inputs, buffers.outputs, 4);
    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    ASSERT_EQ(midi.size(), std::size(cases));
    for (size_t i = 0; i < midi.size(); ++i) {
        EXPECT_EQ(midi[i].data[0], cases[i].status);
        EXPECT_EQ(midi[i].data[1], 0x12);
        EXPECT_EQ(midi[i].data[2], 0x34);
        EXPECT_EQ(midi[i].length, cases[i].length) << std::hex << int{cases[i].status};
    }
}

class MidiSender : public RecordingEffect {
public:
    explicit MidiSender(const mpc::PluginInfo& info = testInfoWith([](mpc::PluginInfo& i) {
                            i.sendsMidi = true;
                        }))
        : RecordingEffect(info) {
        onProcess = [this](RecordingEffect&, mpc::ProcessContext&) {
            accepted.clear();
            for (int i = 0; i < toSend; ++i)
                accepted.push_back(sendMidi(i % 64, static_cast<uint8_t>(0x90 + (i & 0x0F)),
                                            static_cast<uint8_t>(i & 0x7F), 0x65));
        };
    }
    int toSend = 0;
    std::vector<bool> accepted;
};

TEST(ProcessingFrame, MidiFromTheEffectIsDeliveredInTheHostsFormat) {
    FakeHost host;
    Instance<MidiSender> fx(host);
    fx.effect().toSend = 3;
    // Leftovers in the staging memory must not reach the host.
    mpc::Vst2Instance& staging = mpc::instanceOf(fx.record);
    std::memset(staging.midiOutEvents, 0xA5, sizeof staging.midiOutEvents);
    std::memset(staging.midiOutList, 0xA5, sizeof staging.midiOutList);
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);

    const std::vector<FakeHost::Call> sends = host.callsWith(mpc::audioMasterProcessEvents);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].effect, fx.record);
    EXPECT_EQ(sends[0].index, 0);
    EXPECT_EQ(sends[0].value, 0);
    EXPECT_EQ(sends[0].opt, 0.0f);
    ASSERT_EQ(host.deliveries.size(), 1u);
    const FakeHost::Delivery& d = host.deliveries[0];
    EXPECT_EQ(d.numEvents, 3);
    EXPECT_EQ(d.reserved, 0);
    ASSERT_EQ(d.events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const mpc::VstMidiEvent& e = d.events[static_cast<size_t>(i)];
        EXPECT_EQ(e.type, mpc::kVstMidiType);
        EXPECT_EQ(e.byteSize, 32);
        EXPECT_EQ(e.deltaFrames, i);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.noteLength, 0);
        EXPECT_EQ(e.noteOffset, 0);
        EXPECT_EQ(static_cast<uint8_t>(e.midiData[0]), 0x90 + i);
        EXPECT_EQ(e.midiData[1], i);
        EXPECT_EQ(e.midiData[2], 0x65);
        EXPECT_EQ(e.midiData[3], 0);
        EXPECT_EQ(e.detune, 0);
        EXPECT_EQ(e.noteOffVelocity, 0);
        EXPECT_EQ(e.reserved1, 0);
        EXPECT_EQ(e.reserved2, 0);
    }

    // A block that sends nothing calls nothing.
    fx.effect().toSend = 0;
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(host.callsWith(mpc::audioMasterProcessEvents).size(), 1u);
}

TEST(ProcessingFrame, TheOutgoingQueueRefusesThe1025thMessage) {
    FakeHost host;
    Instance<MidiSender> fx(host);
    fx.effect().toSend = 1025;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    std::vector<bool> expected(1025, true);
    expected.back() = false;
    EXPECT_EQ(fx.effect().accepted, expected);
    ASSERT_EQ(host.deliveries.size(), 1u);
    EXPECT_EQ(host.deliveries[0].numEvents, 1024);
    EXPECT_EQ(host.deliveries[0].events[1023].midiData[1], 1023 & 0x7F);

    // The queue starts empty again in the next block.
    fx.effect().toSend = 1;
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(host.deliveries.back().numEvents, 1);
}

class ThrowingSender : public MidiSender {
public:
    ThrowingSender() {
        onProcess = [this](RecordingEffect&, mpc::ProcessContext&) {
            for (int i = 0; i < toSend; ++i) sendMidi(i, 0x90, 60, 100);
            if (throwAfterSending) throw std::runtime_error("effect failure");
        };
    }
    bool throwAfterSending = true;
};

TEST(ProcessingFrame, MessagesLeftByAFailedBlockAreNotSentWithTheNext) {
    FakeHost host;
    Instance<ThrowingSender> fx(host);
    fx.effect().toSend = 2;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_TRUE(host.deliveries.empty());

    fx.effect().throwAfterSending = false;
    fx.effect().toSend = 1;
    fx.process(buffers.inputs, buffers.outputs, 64);
    ASSERT_EQ(host.deliveries.size(), 1u);
    EXPECT_EQ(host.deliveries[0].numEvents, 1);
}

class UndeclaredSender : public MidiSender {
public:
    UndeclaredSender() : MidiSender(testInfo()) {}
};

TEST(ProcessingFrame, MidiIsOnlyDeliveredByAnEffectThatDeclaresIt) {
    FakeHost host;
    Instance<UndeclaredSender> fx(host);
    fx.effect().toSend = 2;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_TRUE(host.callsWith(mpc::audioMasterProcessEvents).empty());

    Instance<MidiSender> hostless;  // no callback: nothing to call, nothing breaks
    hostless.effect().toSend = 2;
    hostless.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(hostless.effect().accepted, (std::vector<bool>{true, true}));
}

// --------------------------------------------------------------------- time

void expectTime(const mpc::HostTimeInfo& got, const mpc::HostTimeInfo& expected, const std::string& where) {
    EXPECT_EQ(got.valid, expected.valid) << where;
    EXPECT_EQ(got.playing, expected.playing) << where;
    EXPECT_EQ(got.recording, expected.recording) << where;
    EXPECT_EQ(got.cycleActive, expected.cycleActive) << where;
    EXPECT_EQ(got.tempoValid, expected.tempoValid) << where;
    EXPECT_EQ(got.ppqPositionValid, expected.ppqPositionValid) << where;
    EXPECT_EQ(got.tempo, expected.tempo) << where;
    EXPECT_EQ(got.ppqPosition, expected.ppqPosition) << where;
    EXPECT_EQ(got.barStartPosition, expected.barStartPosition) << where;
    EXPECT_EQ(got.cycleStartPosition, expected.cycleStartPosition) << where;
    EXPECT_EQ(got.cycleEndPosition, expected.cycleEndPosition) << where;
    EXPECT_EQ(got.samplePosition, expected.samplePosition) << where;
    EXPECT_EQ(got.timeSigNumerator, expected.timeSigNumerator) << where;
    EXPECT_EQ(got.timeSigDenominator, expected.timeSigDenominator) << where;
}

TEST(ProcessingFrame, HostTimeIsTakenFieldByFieldAsItsFlagsAllow) {
    mpc::VstTimeInfo t{};
    t.samplePos = 1234.0;
    t.ppqPos = 8.5;
    t.tempo = 97.0;
    t.barStartPos = 8.0;
    t.cycleStartPos = 4.0;
    t.cycleEndPos = 12.0;
    t.timeSigNumerator = 7;
    t.timeSigDenominator = 8;

    using Expect = void (*)(mpc::HostTimeInfo&);
    const struct {
        int32_t flags;
        Expect expect;  // changes from the defaults of an answered request
    } cases[] = {
        {0, [](mpc::HostTimeInfo&) {}},
        {mpc::kVstTransportChanged, [](mpc::HostTimeInfo&) {}},
        {mpc::kVstTransportPlaying | mpc::kVstTempoValid,
         [](mpc::HostTimeInfo& e) { e.playing = e.tempoValid = true; e.tempo = 97.0; }},
        {mpc::kVstTransportCycleActive, [](mpc::HostTimeInfo& e) { e.cycleActive = true; }},
        {mpc::kVstTransportRecording, [](mpc::HostTimeInfo& e) { e.recording = true; }},
        {mpc::kVstPpqPosValid, [](mpc::HostTimeInfo& e) { e.ppqPositionValid = true; e.ppqPosition = 8.5; }},
        {mpc::kVstBarsValid, [](mpc::HostTimeInfo& e) { e.barStartPosition = 8.0; }},
        {mpc::kVstCyclePosValid,
         [](mpc::HostTimeInfo& e) { e.cycleStartPosition = 4.0; e.cycleEndPosition = 12.0; }},
        {mpc::kVstTimeSigValid,
         [](mpc::HostTimeInfo& e) { e.timeSigNumerator = 7; e.timeSigDenominator = 8; }},
        {0x3E0E,
         [](mpc::HostTimeInfo& e) {
             e.playing = e.recording = e.cycleActive = e.tempoValid = e.ppqPositionValid = true;
             e.tempo = 97.0;
             e.ppqPosition = 8.5;
             e.barStartPosition = 8.0;
             e.cycleStartPosition = 4.0;
             e.cycleEndPosition = 12.0;
             e.timeSigNumerator = 7;
             e.timeSigDenominator = 8;
         }},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.timeInfo = &t;
        t.flags = c.flags;
        Instance<PlainEffect> fx(host);
        host.calls.clear();
        StereoBuffers buffers(8);
        fx.process(buffers.inputs, buffers.outputs, 8);

        const std::vector<FakeHost::Call> requests = host.callsWith(mpc::audioMasterGetTime);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].effect, fx.record);
        EXPECT_EQ(requests[0].index, 0);
        EXPECT_EQ(requests[0].value, 0x3E00);
        EXPECT_EQ(requests[0].ptr, nullptr);
        EXPECT_EQ(requests[0].opt, 0.0f);
        mpc::HostTimeInfo expected;
        expected.valid = true;
        expected.samplePosition = 1234.0;
        c.expect(expected);
        expectTime(fx.effect().blocks[0].context.timeInfo, expected, "flags " + std::to_string(c.flags));
    }
}

TEST(ProcessingFrame, WithoutHostTimeTheBlockSeesTheDefaults) {
    const mpc::HostTimeInfo defaults;
    EXPECT_EQ(defaults.tempo, 120.0);
    EXPECT_EQ(defaults.timeSigNumerator, 4);
    EXPECT_EQ(defaults.timeSigDenominator, 4);
    StereoBuffers buffers(8);
    {
        Instance<PlainEffect> hostless;
        hostless.process(buffers.inputs, buffers.outputs, 8);
        expectTime(hostless.effect().blocks[0].context.timeInfo, defaults, "no callback");
    }
    FakeHost host;  // answers the request with null
    Instance<PlainEffect> fx(host);
    fx.process(buffers.inputs, buffers.outputs, 8);
    EXPECT_EQ(host.callsWith(mpc::audioMasterGetTime).size(), 1u);
    expectTime(fx.effect().blocks[0].context.timeInfo, defaults, "null answer");
}

// ------------------------------------------------------ floating-point mode

// Puts back the floating-point environment and control register it found,
// whatever a test does to them.
class FloatModeRestore {
public:
    FloatModeRestore() { std::fegetenv(&environment); }
    ~FloatModeRestore() {
        std::fesetenv(&environment);
        FlushToZeroGuard::writeControl(control);
    }

private:
    std::fenv_t environment;
    uintptr_t control = FlushToZeroGuard::readControl();
};

bool smallestNormalHalvesToZero() {
    volatile float smallest = 1.17549435e-38f;  // FLT_MIN; half of it is subnormal
    const float half = smallest * 0.5f;
    return half == 0.0f;
}

class FloatModeProbe : public RecordingEffect {
public:
    FloatModeProbe() {
        onProcess = [this](RecordingEffect&, mpc::ProcessContext&) {
            flushedInside = smallestNormalHalvesToZero();
            roundingInside = std::fegetround();
            if (throwInProcess) throw std::runtime_error("effect failure");
        };
    }
    bool throwInProcess = false;
    bool flushedInside = false;
    int roundingInside = -1;
};

// The register is read inside process and after the call, which returns
// normally, throws through the block frame, or is stopped at the host entry.
TEST(ProcessingFrame, FlushToZeroIsOnDuringProcessAndTheCallersModeReturnsAfter) {
    ASSERT_FALSE(FlushToZeroGuard::flushToZeroEnabled()) << "the test expects the default mode";
    ASSERT_FALSE(smallestNormalHalvesToZero());
    enum class Caller { Default, FlushToZeroOn, RoundingUpward };
    const char* const callerNames[] = {"default mode", "flush-to-zero on", "rounding upward"};
    for (Caller caller : {Caller::Default, Caller::FlushToZeroOn, Caller::RoundingUpward}) {
        for (bool throws : {false, true}) {
            for (bool direct : {false, true}) {
                FloatModeRestore restore;
                if (caller == Caller::FlushToZeroOn) {
                    uintptr_t withFlush;
                    {
                        FlushToZeroGuard on;
                        withFlush = FlushToZeroGuard::readControl();
                    }
                    FlushToZeroGuard::writeControl(withFlush);
                    ASSERT_TRUE(FlushToZeroGuard::flushToZeroEnabled());
                }
                if (caller == Caller::RoundingUpward) {
                    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
                }
                const uintptr_t before = FlushToZeroGuard::readControl();
                const int roundingBefore = std::fegetround();

                Instance<FloatModeProbe> fx;
                fx.effect().throwInProcess = throws;
                StereoBuffers buffers(8);
                if (direct && throws) {
                    EXPECT_THROW(mpc::PluginAccess::processBlock(
                                     fx.effect(), {buffers.inputs, buffers.outputs, 8}, {}),
                                 std::runtime_error);
                } else if (direct) {
                    mpc::PluginAccess::processBlock(fx.effect(),
                                                    {buffers.inputs, buffers.outputs, 8}, {});
                } else {
                    EXPECT_NO_THROW(fx.process(buffers.inputs, buffers.outputs, 8));
                }
                const uintptr_t after = FlushToZeroGuard::readControl();

                const std::string where =
                    std::string(callerNames[static_cast<int>(caller)]) +
                    (throws ? ", throwing" : "") +
                    (direct ? ", through the frame" : ", through the host entry");
                ASSERT_EQ(fx.effect().blocks.size(), 1u) << where;
                EXPECT_TRUE(fx.effect().blocks[0].flushToZero) << where;
                EXPECT_TRUE(fx.effect().flushedInside) << where;
                EXPECT_EQ(fx.effect().roundingInside, roundingBefore) << where;
                EXPECT_EQ(after, before) << where;
            }
        }
    }
}

}  // namespace
