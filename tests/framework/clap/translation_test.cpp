// The CLAP translation against the configurable test effect, through the
// adapter's entry as a host reaches it: what each PluginInfo field becomes
// (ports, features, note ports, latency, tail), MIDI in and out at their
// sample offsets, the effect's own value text, many parameters, and a state
// cut short. What the core does with the result is the core's tests' business.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/framework/clap/clap_rig.h"

namespace mpc_test {
namespace {

using namespace mpc;
using claptest::EventList;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

std::vector<std::string> featuresOf(const ClapPluginDescriptor& d) {
    std::vector<std::string> all;
    for (const char* const* f = d.features; *f != nullptr; ++f) all.push_back(*f);
    return all;
}

// ---------------------------------------------------------------- ports

struct PortCase {
    const char* what;
    int32_t inputs, outputs;
    bool synth, midiIn, midiOut;
    const char* inputType;   // null: no type, or no port
    const char* outputType;  // null: no type
    std::vector<std::string> features;
};

TEST(ClapTranslation, PortsNotePortsAndFeaturesFollowTheDescription) {
    const PortCase cases[] = {
        {"stereo effect",
         2,
         2,
         false,
         false,
         false,
         "stereo",
         "stereo",
         {"audio-effect", "stereo"}},
        {"mono effect", 1, 1, false, false, false, "mono", "mono", {"audio-effect", "mono"}},
        {"four channels", 4, 4, false, false, false, nullptr, nullptr, {"audio-effect"}},
        {"mono to stereo", 1, 2, false, false, false, "mono", "stereo", {"audio-effect", "stereo"}},
        {"synth", 0, 2, true, false, false, nullptr, "stereo", {"instrument", "stereo"}},
        {"MIDI out only", 2, 2, false, false, true, "stereo", "stereo", {"audio-effect", "stereo"}},
        {"MIDI in and out",
         2,
         2,
         false,
         true,
         true,
         "stereo",
         "stereo",
         {"audio-effect", "stereo"}},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PluginInfo info = clapInfo([&](PluginInfo& i) {
            i.numInputs = c.inputs;
            i.numOutputs = c.outputs;
            i.isSynth = c.synth;
            i.receivesMidi = c.midiIn;
            i.sendsMidi = c.midiOut;
        });
        ClapRig rig([info] { return new RecordingEffect(info); });
        ASSERT_EQ(rig.lib().descriptors().size(), 1u);
        EXPECT_EQ(featuresOf(*rig.lib().descriptors()[0]), c.features);

        const ClapPlugin* clap = &rig.open().plugin();
        const auto* ports = rig.instance().extension<ClapPluginAudioPorts>(kClapExtAudioPorts);
        ASSERT_NE(ports, nullptr);
        for (const bool isInput : {true, false}) {
            const int32_t channels = isInput ? c.inputs : c.outputs;
            ASSERT_EQ(ports->count(clap, isInput), channels > 0 ? 1u : 0u) << isInput;
            ClapAudioPortInfo port{};
            if (channels == 0) {
                EXPECT_FALSE(ports->get(clap, 0, isInput, &port));
                continue;
            }
            ASSERT_TRUE(ports->get(clap, 0, isInput, &port));
            EXPECT_EQ(port.channelCount, static_cast<uint32_t>(channels));
            const char* type = isInput ? c.inputType : c.outputType;
            if (type == nullptr)
                EXPECT_EQ(port.portType, nullptr);
            else
                EXPECT_STREQ(port.portType, type);
            EXPECT_FALSE(ports->get(clap, 1, isInput, &port));
        }

        const auto* notes = rig.instance().extension<ClapPluginNotePorts>(kClapExtNotePorts);
        const bool noteIn = c.midiIn || c.synth;
        if (!noteIn && !c.midiOut) {
            EXPECT_EQ(notes, nullptr);  // an effect without notes has no note ports
            continue;
        }
        ASSERT_NE(notes, nullptr);
        ASSERT_EQ(notes->count(clap, true), noteIn ? 1u : 0u);
        ASSERT_EQ(notes->count(clap, false), c.midiOut ? 1u : 0u);
        ClapNotePortInfo note{};
        if (noteIn) {
            ASSERT_TRUE(notes->get(clap, 0, true, &note));
            EXPECT_EQ(note.supportedDialects,
                      uint32_t{kClapNoteDialectClap | kClapNoteDialectMidi});
            EXPECT_EQ(note.preferredDialect, uint32_t{kClapNoteDialectMidi});
        }
        if (c.midiOut) {
            ASSERT_TRUE(notes->get(clap, 0, false, &note));
            EXPECT_EQ(note.supportedDialects, uint32_t{kClapNoteDialectMidi});
        }
        EXPECT_FALSE(notes->get(clap, 1, true, &note));
    }
}

// A mono effect gets its one channel each way, and its output is written.
TEST(ClapTranslation, MonoBlocksCarryOneChannel) {
    const PluginInfo info = clapInfo([](PluginInfo& i) { i.numInputs = i.numOutputs = 1; });
    ClapRig rig([info] { return new RecordingEffect(info); });
    claptest::Instance& plugin = rig.open();
    plugin.activate(kRate, 1, kBlock);
    plugin.startProcessing();
    rig.effect().onProcess = [](RecordingEffect&, ProcessContext& context) {
        for (int32_t i = 0; i < context.numSamples; ++i)
            context.outputs[0][i] = context.inputs[0][i] * 0.5f;
    };
    Channels ch(1, 64);
    ASSERT_EQ(plugin.process(ch.inputs.data(), 1, ch.outputs.data(), 1, 64),
              kClapProcessContinueIfNotQuiet);
    ASSERT_EQ(rig.effect().blocks.size(), 1u);
    const ProcessContext& seen = rig.effect().blocks[0].context;
    EXPECT_EQ(seen.numInputs, 1);
    EXPECT_EQ(seen.numOutputs, 1);
    EXPECT_EQ(seen.inputs, ch.inputs.data());
    EXPECT_EQ(ch.out[0], std::vector<float>(64, 0.5f));
}

// --------------------------------------------------------------------- MIDI

struct Received {
    int32_t offset;
    uint8_t status, data1, data2;
    bool operator==(const Received& o) const {
        return offset == o.offset && status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

// The rig's plug-in opened, activated and processing, after one 512-frame
// block with `events`.
claptest::Instance& afterOneBlock(ClapRig& rig, const EventList& events) {
    claptest::Instance& plugin = rig.open();
    plugin.activate(kRate, 1, kBlock);
    plugin.startProcessing();
    Channels ch(2, kBlock);
    plugin.process(ch.inputs.data(), 2, ch.outputs.data(), 2, kBlock, &events);
    return plugin;
}

// What the effect read in one 512-frame block with `events`.
std::vector<Received> midiReceived(const PluginInfo& info, const EventList& events) {
    ClapRig rig([info] { return new ParameterEffect(info, {floatParam("a", 0.0f, 1.0f, 0.0f)}); });
    afterOneBlock(rig, events);
    std::vector<Received> all;
    int32_t start = 0;
    for (const RecordingEffect::Block& b : rig.effect().blocks) {
        for (const MidiMessage& m : b.midi)
            all.push_back({start + m.deltaFrames, m.data[0], m.data[1], m.data[2]});
        start += b.context.numSamples;
    }
    return all;
}

// A note at offset k of a 512-frame block reaches the effect at k, in
// either dialect, also where a parameter event splits the block.
TEST(ClapTranslation, NotesReachTheEffectAtTheirOffset) {
    const PluginInfo midiIn = clapInfo([](PluginInfo& i) { i.receivesMidi = true; });
    for (const uint32_t k : {0u, 1u, 300u, 511u}) {
        SCOPED_TRACE(k);
        EventList events;
        const ClapEventMidi on = clapMidi(k, 0x91, 60, 100);
        events.add(&on, sizeof on);
        const ClapEventNote off = clapNote(kClapEventNoteOff, k, 2, 64, 0.5);
        events.add(&off, sizeof off);
        const std::vector<Received> expected{{static_cast<int32_t>(k), 0x91, 60, 100},
                                             {static_cast<int32_t>(k), 0x82, 64, 64}};
        EXPECT_EQ(midiReceived(midiIn, events), expected);
    }
    EventList split;
    split.addParameter(200, 0, 1.0);  // splits the block at 200
    const ClapEventNote on = clapNote(kClapEventNoteOn, 300, 0, 60, 1.0);
    split.add(&on, sizeof on);
    EXPECT_EQ(midiReceived(midiIn, split), (std::vector<Received>{{300, 0x90, 60, 127}}));
}

TEST(ClapTranslation, NotesTheEffectCannotReadArePassedOver) {
    const PluginInfo midiIn = clapInfo([](PluginInfo& i) { i.receivesMidi = true; });
    EventList events;
    const ClapEventNote anyKey = clapNote(kClapEventNoteOn, 5, 0, -1, 1.0);
    const ClapEventNote anyChannel = clapNote(kClapEventNoteOn, 6, -1, 61, 0.0);
    ClapEventNote otherPort = clapNote(kClapEventNoteOn, 7, 0, 62, 1.0);
    otherPort.portIndex = 1;
    ClapEventNote shortNote = clapNote(kClapEventNoteOn, 8, 0, 63, 1.0);
    shortNote.header.size = 20;
    const ClapEventMidi otherMidiPort = clapMidi(9, 0x90, 64, 1, 1);
    const std::vector<const ClapEventHeader*> passedOver{&anyKey.header, &otherPort.header,
                                                         &shortNote.header, &otherMidiPort.header};
    events.add(&anyChannel, sizeof anyChannel);
    for (const ClapEventHeader* e : passedOver) events.add(e, e->size < 24 ? 24 : e->size);
    // Channel 1 for a wildcard channel; velocity 0 still starts the note.
    EXPECT_EQ(midiReceived(midiIn, events), (std::vector<Received>{{6, 0x90, 61, 1}}));
    // An effect that reads no MIDI is given none.
    EXPECT_TRUE(midiReceived(clapInfo(), events).empty());
}

// The host's times of what the effect sent in one 512-frame block with
// `events` (a value at 100 splits it), the effect sending at part offsets
// `offsets` in each part.
std::vector<uint32_t> midiSentAt(bool declared, std::vector<int32_t> offsets,
                                 const EventList& events) {
    class Sender : public ParameterEffect {
    public:
        Sender(const PluginInfo& info, std::vector<int32_t> at)
            : ParameterEffect(info, {floatParam("a", 0.0f, 1.0f, 0.0f)}) {
            onProcess = [this, at](RecordingEffect&, ProcessContext&) {
                for (const int32_t offset : at)
                    sendMidi(offset, 0x90, static_cast<uint8_t>(offset & 0x7F), 0x65);
            };
        }
    };
    const PluginInfo info = clapInfo([&](PluginInfo& i) { i.sendsMidi = declared; });
    ClapRig rig([info, offsets] { return new Sender(info, offsets); });
    std::vector<uint32_t> times;
    for (const ClapEventMidi& e : afterOneBlock(rig, events).host().midiSent) {
        EXPECT_EQ(e.portIndex, 0);
        EXPECT_EQ(e.data[0], 0x90);
        EXPECT_EQ(e.data[2], 0x65);
        times.push_back(e.header.time);
    }
    return times;
}

TEST(ClapTranslation, MidiTheEffectSendsReachesTheHostAtItsOffset) {
    const EventList none;
    EventList split;
    split.addParameter(100, 0, 0.5);
    struct Case {
        const char* what;
        bool declared;
        std::vector<int32_t> offsets;
        const EventList& events;
        std::vector<uint32_t> times;
    };
    const Case cases[] = {
        {"whole block", true, {0, 7, 511}, none, {0, 7, 511}},
        {"undeclared", false, {0, 7}, none, {}},
        // Each part's offsets count from the part's start; past its end, at its last sample.
        {"split block", true, {0, 7, 450}, split, {0, 7, 99, 100, 107, 511}},
        // CLAP's times never go back: an earlier one goes at the one before's.
        {"out of order", true, {9, 3}, none, {9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(midiSentAt(c.declared, c.offsets, c.events), c.times);
    }
}

// -------------------------------------------------------------- transport

// A host's transport that is no time (a tempo that is no number, a meter of
// 4/0) reaches the effect repaired, also where the effect first reads it in
// the second part of a split block, and is reported once.
TEST(ClapTranslation, ATransportThatIsNoTimeIsRepairedAndReported) {
    const PluginInfo info = clapInfo();
    HostTimeInfo seen;
    ClapRig rig([info, &seen] {
        auto* fx = new ParameterEffect(info, {floatParam("a", 0.0f, 1.0f, 0.0f)});
        fx->readsTime = false;
        fx->onProcess = [&seen](RecordingEffect& self, ProcessContext& context) {
            if (self.blocks.size() == 2) seen = context.time();
        };
        return fx;
    });
    claptest::Instance& plugin = rig.open();
    plugin.host().quiet = true;
    plugin.activate(kRate, 1, kBlock);
    plugin.startProcessing();
    mpc::ClapEventTransport transport = claptest::transportAt(0.0, kRate, 120.0, true);
    transport.tempo = std::nan("");
    transport.timeSigDenominator = 0;
    EventList split;
    split.addParameter(100, 0, 0.5);
    Channels ch(2, kBlock);
    for (int i = 0; i < 2; ++i) {
        rig.effect().clearRecords();
        plugin.process(ch.inputs.data(), 2, ch.outputs.data(), 2, kBlock, &split, &transport);
        ASSERT_EQ(rig.effect().blocks.size(), 2u);
        EXPECT_FALSE(seen.tempoValid);
        EXPECT_EQ(seen.tempo, HostTimeInfo{}.tempo);
        EXPECT_EQ(seen.timeSigDenominator, 4);
        EXPECT_TRUE(std::isfinite(seen.ppqPosition));
    }
    plugin.plugin().onMainThread(&plugin.plugin());
    const auto lines = plugin.host().logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("process given a transport that is no time"), std::string::npos);
}

// ------------------------------------------------------- parameter text

TEST(ClapTranslation, ValueTextIsTheEffectsOwnCutToTheBuffer) {
    Parameter speed = floatParam("speed", 0.0f, 10.0f, 5.0f);
    speed.label = "Hz";
    const PluginInfo info = clapInfo();
    ClapRig rig([info, speed] {
        auto* fx = new ParameterEffect(info, {speed, floatParam("size", 0.0f, 1.0f, 0.0f)});
        fx->formatText = [](int32_t index, float plain, std::string& text) {
            if (index != 0) return false;
            text = plain >= 5.0f ? "Fast" : "Größe";
            return true;
        };
        return fx;
    });
    claptest::Instance& plugin = rig.open();
    EXPECT_EQ(plugin.valueToText(0, 7.0), "Fast Hz");
    EXPECT_EQ(plugin.valueToText(0, 1.0), "Größe Hz");
    EXPECT_EQ(plugin.valueToText(1, 0.25), "0.25");  // the descriptor's text

    const auto* params = plugin.extension<ClapPluginParams>(kClapExtParams);
    struct Cut {
        uint32_t capacity;
        bool answered;
        const char* text;
    };
    // "Größe Hz": ö and ß are two bytes each; a cut never splits one.
    for (const Cut& c : {Cut{4, true, "Gr"}, Cut{5, true, "Grö"}, Cut{2, true, "G"},
                         Cut{1, false, ""}, Cut{0, false, ""}}) {
        SCOPED_TRACE(c.capacity);
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(params->valueToText(&plugin.plugin(), 0, 1.0, buffer, c.capacity), c.answered);
        if (c.answered) {
            EXPECT_STREQ(buffer, c.text);
        }
        if (c.capacity == 0) {
            EXPECT_EQ(buffer[0], 'x');  // nothing written
        }
    }
}

// ------------------------------------------------------ latency and tail

TEST(ClapTranslation, LatencyAndTailAreTheDeclaredOnes) {
    const PluginInfo info = clapInfo([](PluginInfo& i) {
        i.initialDelay = 64;
        i.tailSize = 4800;
    });
    ClapRig rig([info] { return new RecordingEffect(info); });
    claptest::Instance& plugin = rig.open();
    plugin.activate(kRate, 1, kBlock);
    const auto* latency = plugin.extension<ClapPluginLatency>(kClapExtLatency);
    const auto* tail = plugin.extension<ClapPluginTail>(kClapExtTail);
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(latency->get(&plugin.plugin()), 64u);
    EXPECT_EQ(tail->get(&plugin.plugin()), 4800u);
}

// ------------------------------------------------------ many parameters

class ManyParameters : public RecordingEffect {
public:
    explicit ManyParameters(const PluginInfo& info) : RecordingEffect(info) {
        for (int i = 0; i < 300; ++i)
            addParameter(
                floatParam("p" + std::to_string(i), 0.0f, 100.0f, static_cast<float>(i % 100)));
    }
};

// Every parameter is reached by its ID, its values split the block at their
// offsets, and the state keeps all of them.
TEST(ClapTranslation, ThreeHundredParametersByIdThroughBlocksAndState) {
    const PluginInfo info = clapInfo();
    ClapRig rig([info] { return new ManyParameters(info); });
    claptest::Instance& plugin = rig.open();
    ASSERT_EQ(plugin.parameterCount(), 300u);
    for (const uint32_t id : {0u, 150u, 299u}) {
        const ClapParamInfo p = plugin.parameterInfo(id);
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(std::string(p.name), "p" + std::to_string(id));
        EXPECT_EQ(plugin.value(id), static_cast<double>(id % 100));
    }
    EXPECT_THROW(plugin.parameterInfo(300), claptest::Error);

    plugin.activate(kRate, 1, kBlock);
    plugin.startProcessing();
    EventList events;
    events.addParameter(100, 299, 42.0);
    events.addParameter(400, 150, 7.0);
    events.addParameter(400, 300, 1.0);  // no such ID
    Channels ch(2, kBlock);
    rig.effect().clearRecords();
    plugin.process(ch.inputs.data(), 2, ch.outputs.data(), 2, kBlock, &events);
    std::vector<int32_t> parts;
    for (const RecordingEffect::Block& b : rig.effect().blocks)
        parts.push_back(b.context.numSamples);
    EXPECT_EQ(parts, (std::vector<int32_t>{100, 300, 112}));
    EXPECT_EQ(plugin.value(299), 42.0);
    EXPECT_EQ(plugin.value(150), 7.0);

    const std::vector<uint8_t> state = plugin.saveState();
    claptest::Instance& fresh = rig.open();  // the first instance is destroyed
    EXPECT_EQ(fresh.value(299), 99.0);
    ASSERT_TRUE(fresh.loadState(state, 7));  // seven bytes per read
    EXPECT_EQ(fresh.value(299), 42.0);
    EXPECT_EQ(fresh.value(150), 7.0);
    EXPECT_EQ(fresh.value(0), 0.0);
}

// A state cut short is refused, yet the entries before the cut are applied
// (as the chunk codec does for every format): the host is told to read the
// values again, and reads what the plug-in holds.
TEST(ClapTranslation, AStateCutShortAppliesTheEntriesBeforeTheCut) {
    const PluginInfo info = clapInfo();
    ClapRig rig([info] { return new ManyParameters(info); });
    claptest::Instance& plugin = rig.open();
    EventList all;
    for (uint32_t id = 0; id < 300; ++id) all.addParameter(0, id, 50.5);
    plugin.flush(all);
    const std::vector<uint8_t> full = plugin.saveState();

    claptest::Instance& fresh = rig.open();
    // Header (12 bytes), then entries of 1 + key + 8 bytes: p0..p9 take 110.
    const std::vector<uint8_t> cut(full.begin(), full.begin() + 12 + 110 + 5);
    std::vector<double> before;
    for (uint32_t id = 0; id < 300; ++id) before.push_back(fresh.value(id));
    const int rescans = fresh.host().paramRescans;
    EXPECT_FALSE(fresh.loadState(cut));
    EXPECT_EQ(fresh.host().paramRescans, rescans + 1);
    for (uint32_t id = 0; id < 300; ++id)
        ASSERT_EQ(fresh.value(id), id < 10 ? 50.5 : before[id]) << id;

    // Bytes that are no state change nothing, and the host is not bothered.
    EXPECT_FALSE(fresh.loadState({'M', 'P', 'C'}));
    EXPECT_EQ(fresh.host().paramRescans, rescans + 1);
}

}  // namespace
}  // namespace mpc_test
