// The VST 2.x processing function: a block the host calls with no samples,
// its time record and event lists turned into the frame's, MIDI from the
// effect delivered in the host's format, and nothing thrown into the host.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/flush_to_zero.h"
#include "framework/plugin_access.h"
#include "tests/framework/vst2/vst2_rig.h"

namespace {

using namespace mpc_test;
using mpc::FlushToZeroGuard;

// Block sizes of zero or below must count as empty blocks. Before them, a note is queued and a
// reset is requested, so the test can check that both survive untouched until the next real block.
TEST(Vst2Process, ABlockWithoutSamplesDoesNothing) {
    FakeHost host;
    Instance<PlainEffect> fx(host);
    HostEvents events;
    events.midi(3, 0x90, 60, 100);
    fx.dispatch(mpc::effProcessEvents, 0, 0, events.list());
    mpc::PluginAccess::requestReset(fx.effect());
    // Calls made while opening and queueing are dropped, so only calls made by the empty blocks
    // would show up here.
    host.calls.clear();
    StereoBuffers buffers(8);

    // Each non-positive count, down to the most negative 32-bit value, goes through the same empty
    // path.
    for (int32_t n : {0, -1, INT32_MIN}) fx.process(buffers.inputs, buffers.outputs, n);

    // The effect's log stays empty, so the effect was never entered. The host's list stays empty,
    // so the host was never called back, not even for time.
    EXPECT_TRUE(fx.effect().log.empty());
    EXPECT_TRUE(host.calls.empty());
    // All eight samples still hold 7.0, so nothing was written to the outputs.
    EXPECT_EQ(buffers.out[0], std::vector<float>(8, 7.0f));
    // The reset requested before the empty calls is still pending, so no empty block used it up.
    EXPECT_TRUE(mpc::PluginAccess::resetPending(fx.effect()));

    // The first real block receives the note queued before the empty calls.
    fx.process(buffers.inputs, buffers.outputs, 8);
    ASSERT_EQ(fx.effect().blocks.size(), 1u);
    EXPECT_EQ(fx.effect().blocks[0].midi.size(), 1u);  // still queued
}

// Two lists add to one queue that the next block drains. Sysex entries and null pointers are
// skipped. Offsets are ordered and kept inside the block. Events past the queue's capacity are
// dropped.
TEST(Vst2Process, HostEventListsQueueTheirMidiEventsAndSkipTheRest) {
    Instance<PlainEffect> fx;
    HostEvents first;
    first.midi(5, 0x90, 1).midi(2, 0x90, 2).sysex(1).null().midi(2, 0x90, 3);
    HostEvents second;
    second.midi(300, 0x90, 4).midi(-7, 0x90, 5);
    // Every list is answered with 1, whatever it holds.
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, first.list()), 1);
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, second.list()), 1);
    // A null list is also answered with 1 and adds nothing.
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, nullptr), 1);
    HostEvents many;  // beyond the queue: dropped
    // The queue already holds five notes, so only 1019 of these 1030 note-offs fit. The remaining
    // eleven arrive last and are the ones dropped.
    for (int i = 0; i < 1030; ++i) many.midi(0, 0x80, 9);
    EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, many.list()), 1);
    StereoBuffers buffers(256);
    fx.process(buffers.inputs, buffers.outputs, 256);

    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    // The block receives exactly the queue's capacity of 1024 messages.
    ASSERT_EQ(midi.size(), 1024u);
    std::vector<int> firstFive;
    // This collects the second byte of each note-on in delivery order. The note-offs all sit at
    // offset 0 and are skipped.
    for (size_t i = 0; i < 1024; ++i)
        if (midi[i].data[0] == 0x90) firstFive.push_back(midi[i].data[1]);
    // Notes are ordered by offset, and equal offsets keep their arrival order. Traced: the note at
    // -7 comes first, then the two at offset 2 (values 2 and 3), then the one at 5, then the one
    // at 300.
    EXPECT_EQ(firstFive, (std::vector<int>{5, 2, 3, 1, 4}));
    // The note sent at 300 is the last message, moved to 255, the last frame of the 256-frame
    // block.
    EXPECT_EQ(midi.back().deltaFrames, 255);
}

TEST(Vst2Process, MidiFromTheEffectIsDeliveredInTheHostsFormat) {
    FakeHost host;
    Instance<MidiSender> fx(host);
    fx.effect().toSend = 3;
    // Leftovers in the staging memory must not reach the host.
    mpc::Vst2Instance& staging = mpc::instanceOf(fx.record);
    // Both staging areas are filled with 0xA5, so any field the frame fails to set would show up
    // as nonzero in the checks below.
    std::memset(staging.midiOutEvents, 0xA5, sizeof staging.midiOutEvents);
    std::memset(staging.midiOutList, 0xA5, sizeof staging.midiOutList);
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);

    // Three messages from one block reach the host in a single call.
    const std::vector<FakeHost::Call> sends = host.callsWith(mpc::audioMasterProcessEvents);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].effect, fx.record);
    EXPECT_EQ(sends[0].index, 0);
    EXPECT_EQ(sends[0].value, 0);
    EXPECT_EQ(sends[0].opt, 0.0f);
    // The host copied the list during the call, because its pointers are only valid for that call.
    ASSERT_EQ(host.deliveries.size(), 1u);
    const FakeHost::Delivery& d = host.deliveries[0];
    EXPECT_EQ(d.numEvents, 3);
    EXPECT_EQ(d.reserved, 0);
    ASSERT_EQ(d.events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const mpc::VstMidiEvent& e = d.events[static_cast<size_t>(i)];
        EXPECT_EQ(e.type, mpc::kVstMidiType);
        // This is 32 bytes, the size of one VstMidiEvent. The host's list copies exactly that many
        // bytes from each pointer.
        EXPECT_EQ(e.byteSize, 32);
        // Message i is expected at frame i, with status 0x90 + i and first data byte i. The fourth
        // data byte and all remaining fields must be zero, not the 0xA5 fill.
        EXPECT_EQ(e.deltaFrames, i);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.noteLength, 0);
        EXPECT_EQ(e.noteOffset, 0);
        // The cast to uint8_t is needed because midiData holds char, and on a signed char a status
        // of 0x90 or above would compare as negative.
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
    // A second block with nothing to send must not add another delivery call.
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(host.callsWith(mpc::audioMasterProcessEvents).size(), 1u);
}

TEST(Vst2Process, AnEffectWithoutMidiOutputOrAHostWithoutCallbackGetsNoDelivery) {
    FakeHost host;
    // This effect sends MIDI, but per the test's name it declares no MIDI output, so the frame
    // must never call the host with it.
    Instance<UndeclaredSender> fx(host);
    fx.effect().toSend = 2;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_TRUE(host.callsWith(mpc::audioMasterProcessEvents).empty());

    // This instance is opened with a null host callback.
    Instance<MidiSender> hostless;  // no callback: nothing to call, nothing breaks
    hostless.effect().toSend = 2;
    hostless.process(buffers.inputs, buffers.outputs, 64);
    // Both sends are still recorded as accepted, even though no host receives them.
    EXPECT_EQ(hostless.effect().accepted, (std::vector<bool>{true, true}));
}

// --------------------------------------------------------------------- time

void expectTime(const mpc::HostTimeInfo& got, const mpc::HostTimeInfo& expected,
                const std::string& where) {
    // Every field is compared exactly. The label in "where" tells which flag case failed.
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

TEST(Vst2Process, HostTimeIsTakenFieldByFieldAsItsFlagsAllow) {
    // The record is zero-initialised, and only its flags change from case to case.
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
         [](mpc::HostTimeInfo& e) {
             e.playing = e.tempoValid = true;
             e.tempo = 97.0;
         }},
        {mpc::kVstTransportCycleActive, [](mpc::HostTimeInfo& e) { e.cycleActive = true; }},
        {mpc::kVstTransportRecording, [](mpc::HostTimeInfo& e) { e.recording = true; }},
        {mpc::kVstPpqPosValid,
         [](mpc::HostTimeInfo& e) {
             e.ppqPositionValid = true;
             e.ppqPosition = 8.5;
         }},
        {mpc::kVstBarsValid, [](mpc::HostTimeInfo& e) { e.barStartPosition = 8.0; }},
        {mpc::kVstCyclePosValid,
         [](mpc::HostTimeInfo& e) {
             e.cycleStartPosition = 4.0;
             e.cycleEndPosition = 12.0;
         }},
        {mpc::kVstTimeSigValid,
         [](mpc::HostTimeInfo& e) {
             e.timeSigNumerator = 7;
             e.timeSigDenominator = 8;
         }},
        {0x3E0E,
         [](mpc::HostTimeInfo& e) {
             // This case expects all the fields of the single-flag cases to be taken together.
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
    // Each case gets a fresh host and instance, because the callback reaches the single live
    // FakeHost through a static.
    for (const auto& c : cases) {
        FakeHost host;
        host.timeInfo = &t;
        t.flags = c.flags;
        Instance<PlainEffect> fx(host);
        // Calls made while opening are dropped, so exactly one time request per block can be
        // checked.
        host.calls.clear();
        StereoBuffers buffers(8);
        fx.process(buffers.inputs, buffers.outputs, 8);

        const std::vector<FakeHost::Call> requests = host.callsWith(mpc::audioMasterGetTime);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].effect, fx.record);
        EXPECT_EQ(requests[0].index, 0);
        // The request carries the same filter mask in every case, whatever flags the host then
        // reports.
        EXPECT_EQ(requests[0].value, 0x3E00);
        EXPECT_EQ(requests[0].ptr, nullptr);
        EXPECT_EQ(requests[0].opt, 0.0f);
        mpc::HostTimeInfo expected;
        expected.valid = true;
        // The answer is valid and its sample position is taken whatever the flags say. Even with
        // flags 0, the block sees 1234.
        expected.samplePosition = 1234.0;
        c.expect(expected);
        expectTime(fx.effect().blocks[0].context.timeInfo, expected,
                   "flags " + std::to_string(c.flags));
    }
}

TEST(Vst2Process, WithoutHostTimeTheBlockSeesTheDefaults) {
    const mpc::HostTimeInfo defaults;
    // The defaults are 120 beats per minute in 4/4.
    EXPECT_EQ(defaults.tempo, 120.0);
    EXPECT_EQ(defaults.timeSigNumerator, 4);
    EXPECT_EQ(defaults.timeSigDenominator, 4);
    StereoBuffers buffers(8);
    {
        // With no callback there is nothing to ask, so the defaults are used unchanged.
        Instance<PlainEffect> hostless;
        hostless.process(buffers.inputs, buffers.outputs, 8);
        expectTime(hostless.effect().blocks[0].context.timeInfo, defaults, "no callback");
    }
    FakeHost host;  // answers the request with null
    Instance<PlainEffect> fx(host);
    fx.process(buffers.inputs, buffers.outputs, 8);
    // The request is still made once; only its null answer leads to the defaults.
    EXPECT_EQ(host.callsWith(mpc::audioMasterGetTime).size(), 1u);
    expectTime(fx.effect().blocks[0].context.timeInfo, defaults, "null answer");
}

// ------------------------------------------------------------- exceptions

class ThrowingEffect : public RecordingEffect {
public:
    // Every block of this effect throws out of its processing function.
    ThrowingEffect() {
        onProcess = [](RecordingEffect&, mpc::ProcessContext&) {
            throw std::runtime_error("effect failure");
        };
    }
};

TEST(Vst2Process, AnEffectThatThrowsIsStoppedAtTheHostEntryWithTheCallersModeBack) {
    // The control word is read before processing, to prove that the mode set for processing is
    // undone even on an exception.
    const uintptr_t before = FlushToZeroGuard::readControl();
    FakeHost host;
    Instance<ThrowingEffect> fx(host);
    StereoBuffers buffers(8);
    // The exception has to stop inside the processing entry point and not reach the host.
    EXPECT_NO_THROW(fx.process(buffers.inputs, buffers.outputs, 8));
    EXPECT_EQ(FlushToZeroGuard::readControl(), before);
    // A block that threw delivers no MIDI.
    EXPECT_TRUE(host.callsWith(mpc::audioMasterProcessEvents).empty());
    // The next block runs as usual.
    fx.effect().onProcess = nullptr;
    fx.process(buffers.inputs, buffers.outputs, 8);
    // Two blocks are recorded, so the block that threw did reach the effect, and the instance
    // stays usable afterwards.
    EXPECT_EQ(fx.effect().blocks.size(), 2u);
}

}  // namespace
