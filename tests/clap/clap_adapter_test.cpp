// The CLAP build through its one export, as a CLAP host drives it: what it
// declares, its parameters, state, presets and events, checked against the
// VST 2.x build of the same architecture where the two must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/vst2_host.h"
#include "tests/clap/clap_host.h"

namespace {

using namespace mpc;
using claptest::EventList;
using claptest::Instance;
using claptest::Library;

// These ids equal the VST 2.x parameter indices, which
// ParametersAreTheVst2OnesByIndexInPlainValues checks.
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr ClapId kManual = 1, kFeedback = 3, kMix = 6, kSync = 7, kWaveform = 9, kDivision = 10;

// The function-local static loads the library on first use and shares it with every later test in
// the process.
Library& library() {
    static Library lib(KELVOPHASER_CLAP);
    return lib;
}

vsthost::Effect vst2() { return vsthost::Effect::load(KELVOPHASER_PATH); }

// Stereo buffers of one block: a fixed noise in, the output kept.
struct Block {
    std::vector<float> l, r, outL, outR;
    // in and out point into this Block's own vectors. A copied Block would still point at the
    // original's samples, so Blocks are used where they are built.
    float* in[2];
    float* out[2];
    explicit Block(uint32_t frames, uint32_t seed = 1)
        : l(frames), r(frames), outL(frames), outR(frames) {
        uint32_t s = seed;
        for (uint32_t i = 0; i < frames; ++i) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits of the generator, divided by 2^24, give a value in [0, 1);
            // subtracting 0.5 gives [-0.5, 0.5). The right channel is the same half-amplitude sine
            // for every seed.
            l[i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
            r[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        }
        in[0] = l.data();
        in[1] = r.data();
        out[0] = outL.data();
        out[1] = outR.data();
    }
    // The left and right outputs are joined into one vector, so a single EXPECT_EQ compares both
    // channels.
    std::vector<float> output() const {
        std::vector<float> all(outL);
        all.insert(all.end(), outR.begin(), outR.end());
        return all;
    }
};

// An instance activated at 48 kHz and processing.
struct Running {
    Instance plugin{library()};
    Running() {
        // Activation comes before startProcessing, the order a host must keep.
        plugin.activate(kRate, 1, 4096);
        plugin.startProcessing();
    }
    // Offsetting both channel pointers by from lets one Block be rendered in several calls, each
    // writing its own span.
    int32_t run(Block& b, uint32_t from, uint32_t frames, const EventList* events = nullptr) {
        float* in[2] = {b.in[0] + from, b.in[1] + from};
        float* out[2] = {b.out[0] + from, b.out[1] + from};
        return plugin.process(in, 2, out, 2, frames, events);
    }
};

// ------------------------------------------------------------- declarations

TEST(ClapAdapter, DescriptorDeclaresTheEffect) {
    const auto descriptors = library().descriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    const ClapPluginDescriptor& d = *descriptors[0];
    EXPECT_STREQ(d.id, "com.tandrel.kelvo-phaser");
    EXPECT_STREQ(d.name, "Kelvo Phaser");
    EXPECT_STREQ(d.vendor, "Tandrel");
    EXPECT_STREQ(d.version, "2.0.2");
    std::vector<std::string> features;
    for (const char* const* f = d.features; *f != nullptr; ++f) features.push_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "phaser", "stereo"}));

    const ClapPluginFactory* factory = library().pluginFactory();
    Instance probe(library());
    // An unknown plugin id gets no instance, and an unknown factory id gets no factory.
    EXPECT_EQ(factory->createPlugin(factory, &probe.host().clap, "com.tandrel.other"), nullptr);
    EXPECT_EQ(library().entry().getFactory("clap.unknown-factory"), nullptr);

    // A second init before a deinit (a host that wraps another host does
    // this) is paired by its own deinit, and the library stays initialised.
    const ClapPluginEntry& entry = library().entry();
    // This relies on library() having already called init once. The extra init and its deinit must
    // leave the factory available.
    ASSERT_TRUE(entry.init(KELVOPHASER_CLAP));
    entry.deinit();
    EXPECT_NE(entry.getFactory(kClapPluginFactoryId), nullptr);
    EXPECT_EQ(library().descriptors().size(), 1u);
}

TEST(ClapAdapter, OneStereoPortEachWayIn32Bits) {
    Instance plugin(library());
    const auto* ports = plugin.extension<ClapPluginAudioPorts>(kClapExtAudioPorts);
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false}) {
        ASSERT_EQ(ports->count(&plugin.plugin(), isInput), 1u);
        ClapAudioPortInfo info{};
        ASSERT_TRUE(ports->get(&plugin.plugin(), 0, isInput, &info));
        EXPECT_EQ(info.channelCount, 2u);
        EXPECT_STREQ(info.portType, kClapPortStereo);
        EXPECT_EQ(info.flags, uint32_t{kClapAudioPortIsMain});  // 32-bit only
        EXPECT_FALSE(ports->get(&plugin.plugin(), 1, isInput, &info));
    }
    const auto* latency = plugin.extension<ClapPluginLatency>(kClapExtLatency);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(&plugin.plugin()), 0u);
    // The effect names an editor; whether its module loads is create's answer.
    EXPECT_NE(plugin.plugin().getExtension(&plugin.plugin(), "clap.gui"), nullptr);
}

// --------------------------------------------------------------- parameters

TEST(ClapAdapter, ParametersAreTheVst2OnesByIndexInPlainValues) {
    Instance plugin(library());
    vsthost::Effect effect = vst2();
    ASSERT_EQ(plugin.parameterCount(), static_cast<uint32_t>(effect.numParams()));
    for (uint32_t i = 0; i < plugin.parameterCount(); ++i) {
        const ClapParamInfo info = plugin.parameterInfo(i);
        SCOPED_TRACE(info.name);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.name, effect.paramName(static_cast<int32_t>(i)));
        EXPECT_TRUE(info.flags & kClapParamIsAutomatable);
        EXPECT_LE(info.minValue, info.defaultValue);
        EXPECT_LE(info.defaultValue, info.maxValue);
        // A fresh instance holds each parameter at its declared default.
        EXPECT_EQ(plugin.value(i), info.defaultValue);
    }
    const ClapParamInfo manual = plugin.parameterInfo(kManual);
    EXPECT_EQ(manual.maxValue, 16000.0);
    EXPECT_FALSE(manual.flags & kClapParamIsStepped);
    const ClapParamInfo division = plugin.parameterInfo(kDivision);
    EXPECT_EQ(division.maxValue, 19.0);
    EXPECT_TRUE(division.flags & kClapParamIsStepped);
    EXPECT_TRUE(division.flags & kClapParamIsEnum);
    // Id 11 equals the parameter count, so it is the first id that does not exist.
    EXPECT_THROW(plugin.parameterInfo(11), claptest::Error);
    EXPECT_THROW(plugin.value(11), claptest::Error);
}

TEST(ClapAdapter, TextBothWays) {
    Instance plugin(library());
    struct Case {
        ClapId id;
        double value;
        const char* text;
    };
    // CLAP texts carry units, such as "500 Hz" and "30 %", while the VST 2.x display of the same
    // value has none. Choices read back as their index; for example, "1/4" is division 14.
    const Case cases[] = {
        {kManual, 500.0, "500 Hz"}, {kMix, 30.0, "30 %"},     {kFeedback, -100.0, "-100 %"},
        {kSync, 1.0, "ON"},         {kWaveform, 0.0, "Sine"}, {kDivision, 14.0, "1/4"},
        {kDivision, 13.0, "1/2T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plugin.valueToText(c.id, c.value), c.text);
        double back = -1.0;
        ASSERT_TRUE(plugin.textToValue(c.id, c.text, back));
        EXPECT_EQ(back, c.value);
    }
    // Every parameter's display of its range reads back to the same display.
    for (uint32_t id = 0; id < plugin.parameterCount(); ++id) {
        const ClapParamInfo info = plugin.parameterInfo(id);
        for (const double v :
             {info.minValue, info.defaultValue, info.maxValue, 0.37 * info.maxValue}) {
            const std::string shown = plugin.valueToText(id, v);
            double back = 0.0;
            ASSERT_TRUE(plugin.textToValue(id, shown, back)) << info.name << " " << shown;
            // The displayed text is compared rather than the number, because a value such as 0.37
            // × max may round when shown.
            EXPECT_EQ(plugin.valueToText(id, back), shown) << info.name;
        }
    }
    double v = 0.0;
    // Unlike the VST 2.x text entry, where "on" is refused, the CLAP build accepts choices in any
    // case. A number out of range, such as 250 for Mix, is clamped to 100.
    EXPECT_TRUE(plugin.textToValue(kSync, "on", v));  // choices in any case
    EXPECT_TRUE(plugin.textToValue(kMix, "250", v));  // clamped
    EXPECT_EQ(v, 100.0);
    // "1/5" is tried against Division; the other texts, including "30 Hz" with the wrong unit, are
    // tried against Mix.
    for (const char* wrong : {"", "loud", "30 Hz", "nan", "1/5"})
        EXPECT_FALSE(plugin.textToValue(wrong == std::string("1/5") ? kDivision : kMix, wrong, v))
            << wrong;
    EXPECT_FALSE(plugin.textToValue(11, "1", v));
    // A NaN value gives an empty text.
    EXPECT_EQ(plugin.valueToText(kMix, std::nan("")), "");
}

// Flush applies the valid events even while inactive. Manual keeps its default of 1000 and
// Feedback keeps 0 because the NaN, the unknown id and the event in space 7 are all skipped. After
// activation, a huge value is clamped to Mix's maximum of 100.
TEST(ClapAdapter, FlushSetsValuesWhileNotProcessing) {
    Instance plugin(library());
    EventList events;
    events.addParameter(0, kMix, 20.0);
    events.addParameter(0, kDivision, 3.0);
    events.addParameter(0, kManual, std::nan(""));  // ignored
    events.addParameter(0, 99, 1.0);                // no such parameter
    events.addParameter(0, kFeedback, 50.0, 7);     // another event space
    plugin.flush(events);                           // inactive
    EXPECT_EQ(plugin.value(kMix), 20.0);
    EXPECT_EQ(plugin.value(kDivision), 3.0);
    EXPECT_EQ(plugin.value(kManual), 1000.0);
    EXPECT_EQ(plugin.value(kFeedback), 0.0);

    plugin.activate(kRate, 1, kBlock);  // active, not processing
    events.clear();
    events.addParameter(0, kMix, 1e30);  // clamped into range
    plugin.flush(events);
    EXPECT_EQ(plugin.value(kMix), 100.0);
}

// ------------------------------------------------------------------- events

TEST(ClapAdapter, ParameterEventsTakeEffectAtTheirOffset) {
    // The three renders apply the same changes at offsets 200 and 300 in one block, in three calls
    // split at those offsets, and at offset 0. whole == split shows that the offsets are honoured
    // to the sample, and whole != atStart shows they are not moved to the block start. Each
    // instance is destroyed at the end of its own scope.
    Block whole(kBlock), split(kBlock), atStart(kBlock);
    {
        Running r;
        EventList events;
        events.addParameter(200, kMix, 100.0);
        events.addParameter(300, kManual, 4000.0);
        ASSERT_EQ(r.run(whole, 0, kBlock, &events), kClapProcessContinueIfNotQuiet);
    }
    {
        Running r;
        r.run(split, 0, 200);
        EventList at200;
        at200.addParameter(0, kMix, 100.0);
        r.run(split, 200, 100, &at200);
        EventList at300;
        at300.addParameter(0, kManual, 4000.0);
        r.run(split, 300, kBlock - 300, &at300);
    }
    {
        Running r;
        EventList events;
        events.addParameter(0, kMix, 100.0);
        events.addParameter(0, kManual, 4000.0);
        r.run(atStart, 0, kBlock, &events);
    }
    EXPECT_EQ(whole.output(), split.output());
    EXPECT_NE(whole.output(), atStart.output());
}

// A transport event inside a block is the transport of the rest of the
// block, as if the host had started a block there.
TEST(ClapAdapter, TransportEventsTakeEffectAtTheirOffset) {
    const ClapEventTransport start = claptest::transportAt(0.0, kRate, 97.3, true);
    // Half a sixteenth ahead of where the oscillator is: alignment moves it on.
    const ClapEventTransport jumped = claptest::transportAt(3586.0, kRate, 97.3, true);
    // Sync on, division 19 ("1/16") and a fully wet mix are flushed before the first block, so the
    // oscillator's alignment to the transport can be heard.
    auto synced = [](Running& r) {
        EventList events;
        events.addParameter(0, kSync, 1.0);
        events.addParameter(0, kDivision, 19.0);  // 1/16
        events.addParameter(0, kMix, 100.0);
        r.plugin.flush(events);
    };
    Block whole(kBlock), split(kBlock), steady(kBlock);
    {
        Running r;
        synced(r);
        EventList events;
        events.addTransport(256, jumped);
        // The block starts with the transport start, and the event switches it to jumped at sample
        // 256.
        r.plugin.process(whole.in, 2, whole.out, 2, kBlock, &events, &start);
    }
    {
        Running r;
        synced(r);
        float* in[2] = {split.in[0] + 256, split.in[1] + 256};
        float* out[2] = {split.out[0] + 256, split.out[1] + 256};
        // The split render gives the second call the jumped transport as its own block transport.
        // Equal output shows that the mid-block event acts like a new block.
        r.plugin.process(split.in, 2, split.out, 2, 256, nullptr, &start);
        r.plugin.process(in, 2, out, 2, kBlock - 256, nullptr, &jumped);
    }
    {
        Running r;
        synced(r);
        r.plugin.process(steady.in, 2, steady.out, 2, kBlock, nullptr, &start);
    }
    EXPECT_EQ(whole.output(), split.output());
    EXPECT_NE(whole.output(), steady.output());
}

// Four events must not change the output: a parameter event in space 1, a MIDI note, a
// parameter-value header with no payload, and a padded gesture-begin. Mix stays at its default of
// 50.
TEST(ClapAdapter, UnknownEventsAreIgnored) {
    Block plain(kBlock), mixed(kBlock);
    {
        Running r;
        r.run(plain, 0, kBlock);
    }
    Running r;
    EventList events;
    events.addParameter(10, kMix, 100.0, 1);  // a parameter event of another space
    ClapEventMidi note{};
    note.header = ClapEventHeader{sizeof note, 20, kClapCoreEventSpace, kClapEventMidi, 0};
    note.data[0] = 0x90;
    note.data[1] = 60;
    note.data[2] = 100;
    events.add(&note, sizeof note);
    // The size covers only the header, which is too short for a parameter value event, so the
    // event is skipped.
    ClapEventHeader tooShort{sizeof(ClapEventHeader), 30, kClapCoreEventSpace, kClapEventParamValue,
                             0};
    events.add(&tooShort, sizeof tooShort);
    ClapEventHeader gesture{sizeof(ClapEventHeader) + 8, 40, kClapCoreEventSpace,
                            kClapEventParamGestureBegin, 0};
    uint8_t gestureEvent[24] = {};
    std::memcpy(gestureEvent, &gesture, sizeof gesture);
    events.add(gestureEvent, sizeof gestureEvent);
    ASSERT_EQ(r.run(mixed, 0, kBlock, &events), kClapProcessContinueIfNotQuiet);
    EXPECT_EQ(plain.output(), mixed.output());
    EXPECT_EQ(r.plugin.value(kMix), 50.0);
}

// The Mix events are listed at 400 then 100, and the last one listed, 20, is the value left. The
// Feedback event at 90000 lies past the 512-sample block. Feedback is compared with float
// tolerance instead of exactly.
TEST(ClapAdapter, EventsOutOfOrderOrPastTheBlockStillApply) {
    Running r;
    Block b(kBlock);
    EventList events;
    events.addParameter(400, kMix, 10.0);
    events.addParameter(100, kMix, 20.0);         // before the last: applied where that one was
    events.addParameter(90000, kFeedback, 40.0);  // past the block: applied at its end
    ASSERT_EQ(r.run(b, 0, kBlock, &events), kClapProcessContinueIfNotQuiet);
    EXPECT_EQ(r.plugin.value(kMix), 20.0);
    EXPECT_FLOAT_EQ(static_cast<float>(r.plugin.value(kFeedback)), 40.0f);
    for (const float s : b.output()) ASSERT_TRUE(std::isfinite(s));
}

TEST(ClapAdapter, AnEmptyBlockOrMissingBuffersAreNoFault) {
    Running r;
    EventList events;
    events.addParameter(0, kMix, 70.0);
    // A zero-frame block with null buffers still applies its events, so Mix becomes 70.
    EXPECT_EQ(r.plugin.process(nullptr, 0, nullptr, 0, 0, &events), kClapProcessContinueIfNotQuiet);
    EXPECT_EQ(r.plugin.value(kMix), 70.0);
    Block b(64);
    float* mono[1] = {b.out[0]};
    EXPECT_EQ(r.plugin.process(b.in, 2, mono, 1, 64),
              kClapProcessContinueIfNotQuiet);  // one channel: not written
}

// -------------------------------------------------------------------- state

TEST(ClapAdapter, StateIsTheChunkOfTheOtherFormats) {
    // The VST 2.x chunk, at program 4 with Mix 33, loads into the CLAP build one byte per read. It
    // must save back byte-identical at three bytes per write, and a CLAP save must load into VST
    // 2.x.
    vsthost::Effect effect = vst2();
    effect.setProgram(4);
    effect.setParamFromText(static_cast<int32_t>(kMix), "33");
    const std::vector<uint8_t> vstChunk = effect.getChunk();

    Instance plugin(library());
    ASSERT_TRUE(plugin.loadState(vstChunk, 1));  // one byte per read
    EXPECT_EQ(plugin.value(kMix), 33.0);
    EXPECT_EQ(plugin.saveState(3), vstChunk);  // three bytes per write

    Instance other(library());
    EventList events;
    events.addParameter(0, kFeedback, -60.0);
    other.flush(events);
    vsthost::Effect reader = vst2();
    ASSERT_TRUE(reader.setChunk(other.saveState()));
    EXPECT_EQ(reader.paramDisplay(static_cast<int32_t>(kFeedback)), "-60");
}

TEST(ClapAdapter, BytesThatAreNoStateChangeNothing) {
    Instance plugin(library());
    EventList events;
    events.addParameter(0, kMix, 12.0);
    plugin.flush(events);
    const std::vector<uint8_t> before = plugin.saveState();
    // Empty input, three bytes and 5,000,000 bytes of 0x41 are each refused, and the saved state
    // stays byte-identical.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3},
                                              std::vector<uint8_t>(5000000, 0x41)}) {
        EXPECT_FALSE(plugin.loadState(bytes)) << bytes.size();
        EXPECT_EQ(plugin.saveState(), before);
    }
    // A stream that fails mid-way: no state.
    const auto* state = plugin.extension<ClapPluginState>(kClapExtState);
    // A stream whose read returns -1 makes load fail. A stream whose write accepts 0 bytes makes
    // save fail.
    const ClapIStream failing{nullptr,
                              [](const ClapIStream*, void*, uint64_t) -> int64_t { return -1; }};
    EXPECT_FALSE(state->load(&plugin.plugin(), &failing));
    const ClapOStream full{nullptr,
                           [](const ClapOStream*, const void*, uint64_t) -> int64_t { return 0; }};
    EXPECT_FALSE(state->save(&plugin.plugin(), &full));
}

// ------------------------------------------------------------------ presets

TEST(ClapAdapter, DiscoveryListsTheFactoryProgramsThatPresetLoadLoads) {
    // Discovery must list exactly the 10 VST 2.x programs, in program order and with the same
    // names.
    const std::vector<claptest::DiscoveredPreset> presets = claptest::discoverPresets(library());
    vsthost::Effect effect = vst2();
    ASSERT_EQ(presets.size(), static_cast<size_t>(effect.numPrograms()));
    ASSERT_EQ(presets.size(), 10u);
    for (size_t i = 0; i < presets.size(); ++i) {
        const claptest::DiscoveredPreset& p = presets[i];
        EXPECT_EQ(p.name, effect.programNameIndexed(static_cast<int32_t>(i)).value_or(""));
        EXPECT_EQ(p.locationKind, uint32_t{kClapPresetLocationPlugin});
        EXPECT_EQ(p.flags, uint32_t{kClapPresetIsFactoryContent});
        EXPECT_EQ(p.pluginIds, std::vector<std::string>{"clap:com.tandrel.kelvo-phaser"});
    }

    Instance plugin(library());
    const auto* load = plugin.extension<ClapPluginPresetLoad>(kClapExtPresetLoad);
    ASSERT_NE(load, nullptr);
    // The compatibility id must return the same extension pointer.
    EXPECT_EQ(plugin.plugin().getExtension(&plugin.plugin(), kClapExtPresetLoadCompat), load);
    ASSERT_TRUE(load->fromLocation(&plugin.plugin(), kClapPresetLocationPlugin, nullptr,
                                   presets[7].loadKey.c_str()));
    EXPECT_EQ(plugin.host().presetsLoaded, 1);
    EXPECT_EQ(plugin.host().paramRescans, 1);
    effect.setProgram(7);
    // Each CLAP text must begin with the VST 2.x display, because CLAP adds the unit after it, as
    // in "500 Hz" for "500".
    for (uint32_t id = 0; id < plugin.parameterCount(); ++id)
        EXPECT_EQ(plugin.valueToText(id, plugin.value(id))
                      .find(effect.paramDisplay(static_cast<int32_t>(id))),
                  0u)
            << plugin.parameterInfo(id).name;

    for (const char* key : {"10", "-1", "x", "", " 3"})
        EXPECT_FALSE(load->fromLocation(&plugin.plugin(), kClapPresetLocationPlugin, nullptr, key))
            << key;
    EXPECT_FALSE(load->fromLocation(&plugin.plugin(), kClapPresetLocationFile, "/tmp/x", "1"));
    // Five bad keys plus one file location give six failed loads, and the host logs one error for
    // each.
    EXPECT_EQ(plugin.host().presetErrors, 6);
    EXPECT_EQ(plugin.host().wrongThreadCalls, 0);
}

// ------------------------------------------------------------ tail, render

// Strong feedback at a low Manual frequency still rings above -100 dBFS
// seconds after an impulse, so the plug-in reports an infinite tail there and
// asks to run on only while its output is not quiet. (tests/formats/ has the
// tail of other settings.)
TEST(ClapAdapter, TailIsInfiniteWhereFeedbackRingsOn) {
    Running r;
    const auto* tail = r.plugin.extension<ClapPluginTail>(kClapExtTail);
    ASSERT_NE(tail, nullptr);
    // At the default settings the tail is finite.
    EXPECT_LT(tail->get(&r.plugin.plugin()), uint32_t{INT32_MAX});

    EventList events;
    events.addParameter(0, kFeedback, 100.0);
    events.addParameter(0, kMix, 100.0);
    events.addParameter(0, 4, 0.0);  // LFO Speed: a standing sweep
    events.addParameter(0, 5, 0.0);  // LFO Depth
    events.addParameter(0, kManual, 20.0);
    r.plugin.flush(events);
    // Full feedback, a fully wet mix, no LFO movement and Manual at 20 Hz make the reported tail
    // reach INT32_MAX.
    EXPECT_GE(tail->get(&r.plugin.plugin()), uint32_t{INT32_MAX});
    Block impulse(kBlock);
    std::fill(impulse.l.begin(), impulse.l.end(), 0.0f);
    std::fill(impulse.r.begin(), impulse.r.end(), 0.0f);
    impulse.l[0] = impulse.r[0] = 1.0f;
    int32_t status = r.run(impulse, 0, kBlock);
    impulse.l[0] = impulse.r[0] = 0.0f;
    float loudest = 0.0f;
    // This runs 281 more blocks, from sample 512 up to 143,872, about 3 s at 48 kHz. loudest is
    // reset in each block, so after the loop it holds only the last block's peak.
    for (uint32_t done = kBlock; done < 3 * static_cast<uint32_t>(kRate); done += kBlock) {
        status = r.run(impulse, 0, kBlock);
        loudest = 0.0f;
        for (uint32_t i = 0; i < kBlock; ++i)
            loudest = std::max(loudest, std::fabs(impulse.outL[i]));
    }
    // 1e-5 is -100 dBFS, because 20 · log10(1e-5) = -100.
    EXPECT_GT(loudest, 1e-5f) << "ringing 3 s after the impulse";
    EXPECT_EQ(status, kClapProcessContinueIfNotQuiet);
}

// ------------------------------------------------------------ host misuse

// A host that runs a block before activating and then activates twice gets
// refusals and two reports in its log, and the same sound afterwards as from
// a host that did everything right.
TEST(ClapAdapter, AMisbehavingHostHearsTheSameAfterwards) {
    Instance misused(library());
    misused.host().quiet = true;
    const ClapPlugin* clap = &misused.plugin();
    Block early(kBlock);
    // Processing before activation is refused with an error status. The second activate, at
    // another rate, is refused as well.
    EXPECT_EQ(misused.process(early.in, 2, early.out, 2, kBlock), kClapProcessError);
    misused.activate(kRate, 1, 4096);
    EXPECT_FALSE(clap->activate(clap, 96000.0, 1, 4096));
    misused.startProcessing();
    // Both Blocks use seed 7, so the misused instance and a fresh one get the same input.
    Block wrong(kBlock, 7), right(kBlock, 7);
    ASSERT_EQ(misused.process(wrong.in, 2, wrong.out, 2, kBlock), kClapProcessContinueIfNotQuiet);
    Running fresh;
    fresh.run(right, 0, kBlock);
    EXPECT_EQ(wrong.output(), right.output());

    const auto lines = misused.host().logLines();
    // The two reports come in order, the block's report first, even though it was written only at
    // the next main-thread call.
    ASSERT_EQ(lines.size(), 2u);  // the block's report written by the next main-thread call
    EXPECT_NE(lines[0].text.find("process called while not active"), std::string::npos);
    EXPECT_NE(lines[1].text.find("activate called while active"), std::string::npos);
    EXPECT_TRUE(fresh.plugin.host().logLines().empty());
}

// --------------------------------------------------------------- threads

// The host saves the state and reads values on its main thread while blocks
// run on the audio thread (run under ThreadSanitizer by scripts/test.sh).
TEST(ClapAdapter, ConcurrentStateSaveWhileProcessing) {
    // The audio thread starts and stops processing itself. Each block moves Mix, at an offset from
    // 0 to 511, to a value from 0 to 99, while the main thread saves state and reads Mix 200
    // times.
    Instance plugin(library());
    plugin.activate(kRate, 1, kBlock);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        plugin.startProcessing();
        Block b(kBlock);
        EventList events;
        for (int n = 0; !stop.load(); ++n) {
            events.clear();
            events.addParameter(static_cast<uint32_t>(n % kBlock), kMix, n % 100);
            plugin.process(b.in, 2, b.out, 2, kBlock, &events);
        }
        plugin.stopProcessing();
    });
    for (int i = 0; i < 200; ++i) {
        const std::vector<uint8_t> state = plugin.saveState();
        ASSERT_FALSE(state.empty());
        const double mix = plugin.value(kMix);
        EXPECT_TRUE(mix >= 0.0 && mix <= 100.0);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(plugin.host().wrongThreadCalls, 0);
}

// Automation on the audio thread while the main thread answers the host's
// callback, reads the tail and reads values back, as a host does.
TEST(ClapAdapter, ConcurrentTailAndValueReadsWhileAutomating) {
    // Feedback alternates between 100 and -30, with Mix at 30. A read can also see the defaults,
    // Feedback 0 and Mix 50, before the first block runs. With Manual and the LFO at their
    // defaults the tail stays finite even at full feedback.
    Instance plugin(library());
    plugin.activate(kRate, 1, kBlock);
    const auto* tail = plugin.extension<ClapPluginTail>(kClapExtTail);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        plugin.startProcessing();
        Block b(kBlock);
        EventList events;
        for (int n = 0; !stop.load(); ++n) {
            events.clear();
            events.addParameter(0, kFeedback, n % 2 == 0 ? 100.0 : -30.0);
            events.addParameter(7, kMix, 30.0);
            plugin.process(b.in, 2, b.out, 2, kBlock, &events);
        }
        plugin.stopProcessing();
    });
    for (int i = 0; i < 2000; ++i) {
        plugin.plugin().onMainThread(&plugin.plugin());
        EXPECT_LT(tail->get(&plugin.plugin()), uint32_t{INT32_MAX});
        const double feedback = plugin.value(kFeedback);
        EXPECT_TRUE(feedback == 100.0 || feedback == -30.0 || feedback == 0.0) << feedback;
        const double mix = plugin.value(kMix);
        EXPECT_TRUE(mix == 30.0 || mix == 50.0) << mix;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(plugin.host().wrongThreadCalls, 0);
}

}  // namespace
