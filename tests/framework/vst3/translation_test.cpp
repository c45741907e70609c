// The VST3 translation against the configurable test effect: buses by the
// effect's channel counts, MIDI in and out at their offsets, the effect's
// own value text, latency and tail, instruments, many parameters and state
// streams of any piece size. What the core does with the result is the
// core's contract tests' business.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "framework/state_stream.h"
#include "tests/framework/vst3/vst3_rig.h"

namespace mpc_test {
namespace {

using vst3host::EventList;
using vst3host::MemoryStream;
using vst3host::ParameterChanges;

// Short alias for the id of the adapter's bypass parameter, used in parameter changes below.
constexpr ParamId kBypass = mpc::kBypassId;

// ------------------------------------------------------------------ buses

// What a host learns of each channel layout, and that a block with a bypass
// fade in it touches exactly the effect's channels: the effect's output
// before the fade, the input (silence where no input exists) after it.
template <class Effect>
void checkLayout(int32_t inputs, int32_t outputs, SpeakerArrangement inArr,
                 SpeakerArrangement outArr) {
    // Every query runs on an unactivated rig. Bus layout must be answerable before activation.
    Vst3Rig<Effect> rig;
    IComponent& component = *rig.host.component;
    IAudioProcessor& processor = *rig.host.processor;
    // An input bus is offered only when the effect has inputs. There is always exactly one audio
    // output bus.
    EXPECT_EQ(component.getBusCount(kAudio, kInput), inputs > 0 ? 1 : 0);
    EXPECT_EQ(component.getBusCount(kAudio, kOutput), 1);
    BusInfo bus{};
    ASSERT_EQ(component.getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, outputs);
    // Asking for input bus 0 succeeds exactly when the effect has inputs.
    EXPECT_EQ(component.getBusInfo(kAudio, kInput, 0, bus) == kResultOk, inputs > 0);
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(processor.getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, outArr);
    if (inputs > 0) {
        EXPECT_EQ(processor.getBusArrangement(kInput, 0, arrangement), kResultOk);
        EXPECT_EQ(arrangement, inArr);
    }
    // Offers of another count are refused and change nothing.
    SpeakerArrangement wrong = outputs == 2 ? kMono : kStereo;
    // An offer whose channel count differs from the effect's is refused. The following query shows
    // the arrangement stayed as declared.
    EXPECT_EQ(processor.setBusArrangements(&wrong, 1, &wrong, 1), kResultFalse);
    EXPECT_EQ(processor.getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, outArr);

    rig.activate();
    ParameterChanges changes;
    // Bypass switches on at frame 100 of a 2048-frame block, so the block holds effect output, a
    // fade, and then dry signal.
    changes.add(kBypass, 100, 1.0);
    ASSERT_EQ(rig.process(2048, &changes), kResultOk);
    for (int32_t c = 0; c < outputs; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const std::vector<float>& y = rig.out[static_cast<size_t>(c)];
        // The dry value is the channel's first input sample. Channels beyond the effect's inputs
        // count as silence.
        const float dry = c < inputs ? rig.in[static_cast<size_t>(c)][0] : 0.0f;
        // The test expects -1 - c before the fade: -1 on channel 0, -2 on channel 1.
        EXPECT_EQ(y[99], -1.0f - static_cast<float>(c)) << "the effect's output";
        // By frame 300 the fade has begun, so the output no longer equals the effect's own value.
        EXPECT_NE(y[300], y[99]) << "fading";
        // By the block's last frame the fade is complete and the output is exactly the dry input.
        EXPECT_EQ(y[2047], dry) << "the input";
    }
}

TEST(Vst3Translation, BusesFollowTheEffectsChannelCounts) {
    {
        SCOPED_TRACE("mono");
        checkLayout<ChannelEffect<1, 1>>(1, 1, kMono, kMono);
    }
    {
        SCOPED_TRACE("stereo");
        checkLayout<ChannelEffect<2, 2>>(2, 2, kStereo, kStereo);
    }
    {
        SCOPED_TRACE("mono in, stereo out");
        checkLayout<ChannelEffect<1, 2>>(1, 2, kMono, kStereo);
    }
    {
        SCOPED_TRACE("no input");
        // An arrangement of 0 stands for no input bus. checkLayout skips querying it when inputs
        // is 0.
        checkLayout<ChannelEffect<0, 2>>(0, 2, 0, kStereo);
    }
    {
        SCOPED_TRACE("six channels");
        // 0x3F has six bits set, one per channel of the six-channel bus, on both sides.
        checkLayout<ChannelEffect<6, 6>>(6, 6, 0x3F, 0x3F);
    }
}

TEST(Vst3Translation, AnyArrangementOfTheEffectsCountIsTaken) {
    Vst3Rig<ChannelEffect<2, 2>> rig;
    IAudioProcessor& p = *rig.host.processor;
    SpeakerArrangement surround = 0x30;  // left and right surround
    // Any arrangement with the effect's channel count is accepted, not only kStereo. The query
    // that follows reads it back.
    EXPECT_EQ(p.setBusArrangements(&surround, 1, &surround, 1), kResultTrue);
    SpeakerArrangement now = 0;
    EXPECT_EQ(p.getBusArrangement(kInput, 0, now), kResultOk);
    EXPECT_EQ(now, surround);
    SpeakerArrangement stereo = kStereo;
    // A second input bus is refused even though each arrangement has the right count.
    EXPECT_EQ(p.setBusArrangements(&stereo, 2, &stereo, 1), kResultFalse) << "a second input bus";
    // A null input arrangement array is refused.
    EXPECT_EQ(p.setBusArrangements(nullptr, 1, &stereo, 1), kResultFalse);
}

// ------------------------------------------------------------------- MIDI

Event noteOn(int32_t offset, int16_t channel, int16_t pitch, float velocity) {
    // Fills the note-on fields in their struct order: channel, pitch, tuning 0, velocity, length
    // 0, note id -1.
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn = NoteOnEvent{channel, pitch, 0.0f, velocity, 0, -1};
    return e;
}

// Where a message reached the effect: the block-relative offset and bytes.
struct Arrival {
    int32_t offset;
    uint8_t status, data1, data2;
    bool operator==(const Arrival& o) const {
        return offset == o.offset && status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

// Turns each message's piece-relative deltaFrames into an offset from the host block's start. It
// adds up the lengths of the earlier core calls: with pieces of 50 and 462 frames, delta 10 in the
// second piece becomes 60.
std::vector<Arrival> arrivals(const RecordingEffect& effect) {
    std::vector<Arrival> seen;
    int32_t start = 0;
    for (const RecordingEffect::Block& b : effect.blocks) {
        for (const mpc::MidiMessage& m : b.midi)
            seen.push_back({start + m.deltaFrames, m.data[0], m.data[1], m.data[2]});
        start += b.context.numSamples;
    }
    return seen;
}

TEST(Vst3Translation, NotesReachTheEffectAtTheirOffsetsHoweverTheBlockIsSplit) {
    struct Case {
        const char* what;
        int32_t frames;
        int32_t bypassOn, bypassOff;  // -1: none
    };
    // Covers the host block run as one core call, cut at frames 50 and 400 by bypass on and off,
    // and bypassed from frame 0 over 2048 frames.
    const Case cases[] = {
        {"one call of the core", 512, -1, -1},
        {"split by bypass switches", 512, 50, 400},
        {"bypassed, run in pieces of 1024", 2048, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vst3Rig<MidiReceiver> rig;
        rig.activate();
        EventList events;
        // Given out of offset order on purpose. The expected list is sorted by offset, so arrival
        // order comes from offsets, not list order.
        events.events = {noteOn(300, 2, 60, 1.0f), noteOn(0, 0, 61, 0.5f),
                         noteOn(511, 15, 127, 0.0f)};
        Event off{};
        off.sampleOffset = 100;
        off.type = Event::kNoteOffEvent;
        off.noteOff = NoteOffEvent{3, 64, 0.25f, -1, 0.0f};
        Event pressure{};
        pressure.sampleOffset = 100;
        pressure.type = Event::kPolyPressureEvent;
        pressure.polyPressure = PolyPressureEvent{4, 65, 1.0f, -1};
        // The note on event bus 1 and the note with key 128 both appear nowhere in the expected
        // list, so both are dropped.
        Event otherBus = noteOn(200, 0, 1, 1.0f);
        otherBus.busIndex = 1;
        Event badKey = noteOn(200, 0, 128, 1.0f);
        // Past a 512-frame block: at its last frame.
        const Event late = noteOn(1500, 1, 70, 1.0f);
        // The note-off and the poly pressure share offset 100 and are appended in that order,
        // which the expected list keeps.
        events.events.insert(events.events.end(), {off, pressure, otherBus, badKey, late});
        ParameterChanges changes;
        if (c.bypassOn >= 0) changes.add(kBypass, c.bypassOn, 1.0);
        if (c.bypassOff >= 0) changes.add(kBypass, c.bypassOff, 0.0);
        rig.effect.clearRecords();
        ASSERT_EQ(rig.process(c.frames, &changes, &events), kResultOk);
        // The channel goes into the status byte's low nibble and the velocity is scaled by 127 and
        // rounded. For example, 0.5 gives 63.5, which becomes 64, and note-off 0.25 gives 31.75,
        // which becomes 32. A velocity of 0 is sent as 1, so the message stays a note-on. The late
        // note is clamped to the last frame: 511 for 512 frames, and 1500 itself for 2048.
        const std::vector<Arrival> expected = {
            {0, 0x90, 61, 64},     // velocity 0.5
            {100, 0x83, 64, 32},   // the note-off first: the host's order at one offset
            {100, 0xA4, 65, 127},  // poly pressure
            {300, 0x92, 60, 127},
            {511, 0x9F, 127, 1},  // velocity 0 stays a note-on
            {std::min(1500, c.frames - 1), 0x91, 70, 127},
        };
        EXPECT_EQ(arrivals(rig.effect), expected);
    }
}

TEST(Vst3Translation, LegacyControllerEventsArriveAsTheirMidiMessages) {
    struct Case {
        uint8_t number;
        int8_t value, value2;
        Arrival expected;
    };
    // Channel 5 fills the low nibble of each status. Aftertouch carries its value as the first
    // data byte. Pitch bend passes value and value2 as the two data bytes.
    const Case cases[] = {
        {7, 100, 0, {10, 0xB5, 7, 100}},
        {kCtrlAfterTouch, 90, 0, {10, 0xD5, 90, 0}},
        {kCtrlPitchBend, 1, 64, {10, 0xE5, 1, 64}},
        {kCtrlProgramChange, 12, 0, {10, 0xC5, 12, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.number));
        Vst3Rig<MidiReceiver> rig;
        rig.activate();
        EventList events;
        Event e{};
        e.sampleOffset = 10;
        e.type = Event::kLegacyMidiCcOutEvent;
        e.midiCcOut = LegacyMidiCcOutEvent{c.number, 5, c.value, c.value2};
        events.events.push_back(e);
        rig.effect.clearRecords();
        ASSERT_EQ(rig.process(64, nullptr, &events), kResultOk);
        EXPECT_EQ(arrivals(rig.effect), std::vector<Arrival>{c.expected});
    }
}

// Controllers, channel pressure and pitch bend come as changes of the hidden
// parameters the controller maps them to, at their offsets.
TEST(Vst3Translation, MappedControllersArriveAsTheirMidiMessages) {
    // Pitch bend is spread over 14 bits. 0.5 gives 8192 (data1 0, data2 64, since 64 × 128 =
    // 8192), and 1.0 gives 16383, which is 127 and 127. The other controllers use 0.5 → 64 and
    // 0.25 → 32.
    struct Case {
        int16_t controller;
        double value;
        Arrival expected;
    };
    const Case cases[] = {
        {7, 1.0, {40, 0xB5, 7, 127}},
        {1, 0.5, {40, 0xB5, 1, 64}},
        {kCtrlAfterTouch, 0.25, {40, 0xD5, 32, 0}},
        {kCtrlPitchBend, 0.5, {40, 0xE5, 0, 64}},  // the centre, 8192
        {kCtrlPitchBend, 1.0, {40, 0xE5, 127, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        Vst3Rig<MidiReceiver> rig;
        void* object = nullptr;
        // The mapping interface is fetched from the controller and released after its one
        // question.
        ASSERT_EQ(rig.host.controller->queryInterface(IMidiMapping::iid.bytes, &object), kResultOk);
        auto* mapping = static_cast<IMidiMapping*>(object);
        ParamId id = 0;
        // Asks which parameter stands for this controller on event bus 0, channel 5.
        ASSERT_EQ(mapping->getMidiControllerAssignment(0, 5, c.controller, id), kResultOk);
        mapping->release();
        const int32_t count = rig.host.parameterCount();
        bool listed = false;
        // Scans every listed parameter for the mapped id. The flag is true only if that entry
        // carries kIsHidden.
        for (int32_t k = 0; k < count; ++k) {
            const ParameterInfo info = rig.host.parameterInfo(k);
            if (info.id == id) listed = (info.flags & ParameterInfo::kIsHidden) != 0;
        }
        EXPECT_TRUE(listed) << "a hidden parameter the host knows";
        rig.activate();
        ParameterChanges changes;
        changes.add(id, 40, c.value);
        rig.effect.clearRecords();
        ASSERT_EQ(rig.process(512, &changes), kResultOk);
        EXPECT_EQ(arrivals(rig.effect), std::vector<Arrival>{c.expected});
        // The mapped change reaches the effect only as a MIDI message, never as one of its own
        // parameter changes.
        EXPECT_TRUE(rig.effect.changes.empty()) << "no parameter of the effect moved";
    }
    Vst3Rig<MidiReceiver> rig;
    void* object = nullptr;
    ASSERT_EQ(rig.host.controller->queryInterface(IMidiMapping::iid.bytes, &object), kResultOk);
    auto* mapping = static_cast<IMidiMapping*>(object);
    ParamId id = 0;
    // Bus 1, channel 16 and controller 130 lie outside what is mapped, so each question is
    // refused.
    EXPECT_EQ(mapping->getMidiControllerAssignment(1, 0, 7, id), kResultFalse) << "no bus 1";
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 16, 7, id), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 130, id), kResultFalse);
    mapping->release();
    Vst3Rig<PlainEffect> plain;
    EXPECT_EQ(plain.host.controller->queryInterface(IMidiMapping::iid.bytes, &object),
              kNoInterface);
    // PlainEffect offers no mapping, and its parameter count stays at 3, with no hidden entries
    // added.
    EXPECT_EQ(plain.host.parameterCount(), 3) << "nothing hidden without MIDI";
}

TEST(Vst3Translation, EventBusesExistOnlyForAnEffectThatDeclaresMidi) {
    Vst3Rig<MidiReceiver> receiver;
    Vst3Rig<MidiSender> sender;
    Vst3Rig<PlainEffect> plain;
    struct Case {
        const char* what;
        IComponent* component;
        int32_t in, out;
    };
    const Case cases[] = {
        {"receiver", receiver.host.component, 1, 0},
        {"sender", sender.host.component, 0, 1},
        {"neither", plain.host.component, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.component->getBusCount(kEvent, kInput), c.in);
        EXPECT_EQ(c.component->getBusCount(kEvent, kOutput), c.out);
        BusInfo bus{};
        // Querying input event bus 0 succeeds only for the effect that receives MIDI. That bus
        // reports 16 channels.
        EXPECT_EQ(c.component->getBusInfo(kEvent, kInput, 0, bus) == kResultOk, c.in == 1);
        if (c.in == 1) {
            EXPECT_EQ(bus.channelCount, 16);
        }
    }
    // An effect that takes no MIDI is handed none.
    plain.activate();
    // A note handed to an effect that declares no MIDI input must not reach it.
    EventList events;
    events.events = {noteOn(5, 0, 60, 1.0f)};
    plain.effect.clearRecords();
    ASSERT_EQ(plain.process(64, nullptr, &events), kResultOk);
    EXPECT_TRUE(arrivals(plain.effect).empty());
}

TEST(Vst3Translation, WhatTheEffectSendsReachesTheHostAtItsOffsets) {
    Vst3Rig<MidiSender> rig;
    rig.activate();
    rig.effect.toSend = 3;  // note-ons at 0, 1, 2 on channels 0, 1, 2, keys 0, 1, 2
    EventList sent;
    ASSERT_EQ(rig.process(512, nullptr, nullptr, &sent), kResultOk);
    ASSERT_EQ(sent.events.size(), 3u);
    for (int16_t k = 0; k < 3; ++k) {
        const Event& e = sent.events[static_cast<size_t>(k)];
        EXPECT_EQ(e.type, Event::kNoteOnEvent);
        EXPECT_EQ(e.sampleOffset, k);
        EXPECT_EQ(e.noteOn.channel, k);
        EXPECT_EQ(e.noteOn.pitch, k);
        // Each sent velocity byte is turned back into a host velocity by dividing by 127.
        EXPECT_FLOAT_EQ(e.noteOn.velocity, 0x65 / 127.0f);
    }
    // Split by a bypass switch: the second part's messages at their block offsets.
    ParameterChanges changes;
    // Bypass at 256 cuts the block into two core calls. The sender emits its three messages in
    // each, relative to that call's start, so the host sees them at 256, 257 and 258.
    changes.add(kBypass, 256, 1.0);
    sent.events.clear();
    ASSERT_EQ(rig.process(512, &changes, nullptr, &sent), kResultOk);
    std::vector<int32_t> offsets;
    for (const Event& e : sent.events) offsets.push_back(e.sampleOffset);
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1, 2, 256, 257, 258}));
}

// ------------------------------------------------------- what it declares

TEST(Vst3Translation, LatencyTailAndInstrumentAreTheEffectsDeclarations) {
    Vst3Rig<DeclaringEffect> synth;
    // Latency and tail are the values DeclaringEffect declares. As an instrument it has no audio
    // input bus.
    EXPECT_EQ(synth.host.processor->getLatencySamples(), 64u);
    EXPECT_EQ(synth.host.processor->getTailSamples(), 4800u);
    EXPECT_EQ(synth.host.component->getBusCount(kAudio, kInput), 0);
    PClassInfo2 info{};
    auto* second = static_cast<IPluginFactory2*>(synth.factory.get());
    ASSERT_EQ(second->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(info.subCategories, "Instrument|Synth");
    // Its class category stays kAudioEffectClass. Only the subcategories mark it as an instrument.
    EXPECT_STREQ(info.category, kAudioEffectClass);

    Vst3Rig<PlainEffect> effect;
    EXPECT_EQ(effect.host.processor->getLatencySamples(), 0u);
    EXPECT_EQ(effect.host.processor->getTailSamples(), 0u);
    auto* plain = static_cast<IPluginFactory2*>(effect.factory.get());
    ASSERT_EQ(plain->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(info.subCategories, "Fx");
}

TEST(Vst3Translation, ValueTextIsTheEffectsOwn) {
    Vst3Rig<TextEffect> rig;
    // The same normalized value gives different text for the two parameters, so the effect's own
    // formatting is used. The second parameter also parses its text back to 0.425.
    EXPECT_EQ(rig.host.valueText(0, 0.425), "about 42");
    EXPECT_EQ(rig.host.valueText(1, 0.425), "42.5");
    EXPECT_EQ(rig.host.valueFromText(1, "42.5"), 0.425);
}

TEST(Vst3Translation, ManyParametersAreListedChangedAndSaved) {
    constexpr int32_t kCount = ManyParameters::kCount;
    Vst3Rig<ManyParameters> rig;
    // Two more entries are listed than the effect's parameters, with bypass at index kCount.
    ASSERT_EQ(rig.host.parameterCount(), kCount + 2);
    for (int32_t k : {0, 150, kCount - 1}) {
        const ParameterInfo info = rig.host.parameterInfo(k);
        // Ids equal indices and titles read back as "p" plus the index, checked at the first, a
        // middle and the last index.
        EXPECT_EQ(info.id, static_cast<ParamId>(k));
        EXPECT_EQ(vst3host::narrow(info.title, 128), "p" + std::to_string(k));
    }
    EXPECT_EQ(rig.host.parameterInfo(kCount).id, mpc::kBypassId);
    rig.activate();
    ParameterChanges changes;
    changes.add(kCount - 1, 200, 0.75);
    rig.effect.clearRecords();
    ASSERT_EQ(rig.process(512, &changes), kResultOk);
    // A change at frame 200 splits the 512-frame block into two core calls, the first 200 frames
    // long. Normalized 0.75 arrives as plain 75.
    ASSERT_EQ(rig.effect.blocks.size(), 2u);
    EXPECT_EQ(rig.effect.blocks[0].context.numSamples, 200);
    ASSERT_EQ(rig.effect.changes.size(), 1u);
    EXPECT_EQ(rig.effect.changes[0].index, kCount - 1);
    EXPECT_FLOAT_EQ(rig.effect.changes[0].plain, 75.0f);

    Vst3Rig<ManyParameters> reopened;
    // A second instance restored from the saved state shows the value both in the effect and in
    // the controller.
    ASSERT_TRUE(reopened.host.setState(rig.host.state()));
    EXPECT_FLOAT_EQ(reopened.effect.plainValue(kCount - 1), 75.0f);
    EXPECT_DOUBLE_EQ(reopened.host.controller->getParamNormalized(kCount - 1), 0.75);
}

// ------------------------------------------------------------------ state

// A stream that hands over at most `piece` bytes per read, and can fail
// from some read on.
class PieceStream final : public IBStream {
public:
    // The reference count is fixed at 1 and release never deletes, because the streams live on the
    // test's stack.
    PieceStream(std::vector<uint8_t> content, int32_t most)
        : bytes(std::move(content)), piece(most) {}
    Result queryInterface(const char*, void**) override { return kNoInterface; }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Result read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override {
        // Every call counts as a read, including the failing one. A failAtRead of -1 never
        // matches. With failAtRead 3 and pieces of 4, the fourth read fails after 12 bytes.
        if (reads++ == failAtRead) return kInternalError;
        // Each read returns the smallest of the request (a negative request counts as 0), the
        // piece size and the bytes left. At the end this is 0 bytes with kResultOk.
        const auto n = static_cast<int32_t>(
            std::min<size_t>({static_cast<size_t>(std::max(numBytes, 0)),
                              static_cast<size_t>(piece), bytes.size() - position}));
        std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
        position += static_cast<size_t>(n);
        taken += static_cast<size_t>(n);
        if (numBytesRead != nullptr) *numBytesRead = n;
        return kResultOk;
    }
    // Without write, seek or tell, a loader must manage with sequential reads alone.
    Result write(void*, int32_t, int32_t*) override { return kResultFalse; }
    Result seek(int64_t, int32_t, int64_t*) override { return kResultFalse; }
    Result tell(int64_t*) override { return kResultFalse; }

    std::vector<uint8_t> bytes;
    int32_t piece;
    size_t position = 0;
    size_t taken = 0;
    int reads = 0;
    int failAtRead = -1;
};

TEST(Vst3Translation, StateStreamsLoadInPiecesOfAnySizeUpToTheOneLimit) {
    Vst3Rig<ProgramEffect> source;
    mpc::PluginAccess::setProgram(source.effect, 2);
    const std::vector<uint8_t> saved = source.host.state();
    std::vector<uint8_t> oversized = saved;
    // Pads the saved state with 0xA5 bytes up to 4096 past mpc::kMaxStateBytes, so the stream
    // holds more than the limit.
    oversized.resize(mpc::kMaxStateBytes + 4096, 0xA5);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t piece;
    };
    const Case cases[] = {
        {"one byte per read", saved, 1},
        {"seven bytes per read", saved, 7},
        {"all at once", saved, 1 << 20},
        {"megabytes past the state", oversized, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vst3Rig<ProgramEffect> rig;
        PieceStream stream(c.bytes, c.piece);
        EXPECT_EQ(rig.host.component->setState(&stream), kResultOk);
        // However large the stream, the component must stop reading at the limit.
        EXPECT_LE(stream.taken, mpc::kMaxStateBytes) << "nothing past the limit is read";
        // A new stream for the controller, since the first one has already been consumed.
        PieceStream again(c.bytes, c.piece);
        EXPECT_EQ(rig.host.controller->setComponentState(&again), kResultOk);
        // Each parameter must match the source both as the effect's plain value and as the
        // controller's normalized value.
        for (int32_t i = 0; i < rig.effect.numParameters(); ++i) {
            EXPECT_EQ(rig.effect.plainValue(i), source.effect.plainValue(i)) << i;
            EXPECT_EQ(rig.host.controller->getParamNormalized(static_cast<ParamId>(i)),
                      static_cast<double>(source.effect.normalizedValue(i)))
                << i;
        }
    }
}

TEST(Vst3Translation, AStreamThatFailsChangesNothing) {
    Vst3Rig<ProgramEffect> source;
    mpc::PluginAccess::setProgram(source.effect, 2);
    Vst3Rig<ProgramEffect> rig;
    const std::vector<uint8_t> before = rig.host.state();
    PieceStream stream(source.host.state(), 4);
    stream.failAtRead = 3;
    // The fourth read fails. Loading answers kResultFalse and the saved state stays byte for byte
    // as before.
    EXPECT_EQ(rig.host.component->setState(&stream), kResultFalse);
    EXPECT_EQ(rig.host.state(), before);
}

}  // namespace
}  // namespace mpc_test
