// The LV2 translation against the core's recording test effect: what each
// PluginInfo field becomes in the ports and the Turtle a host reads (through
// lilv, as hosts read it), MIDI in and out at their frames, and a host's
// misuse answered safely and reported once.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/lv2/turtle.h"
#include "tests/framework/lv2/lv2_rig.h"

namespace {

using mpc::PluginInfo;
using mpc_test::Lv2Midi;
using mpc_test::Lv2Rig;
using mpc_test::testInfoWith;

// One input and one output, so the audio ports take the bare symbols "in" and "out".
PluginInfo mono() {
    return testInfoWith([](PluginInfo& i) { i.numInputs = i.numOutputs = 1; });
}
PluginInfo midiIn() {
    return testInfoWith([](PluginInfo& i) { i.receivesMidi = true; });
}
PluginInfo midiOut() {
    return testInfoWith([](PluginInfo& i) { i.sendsMidi = true; });
}

// ------------------------------------------------------------- the Turtle

// The bundle the Turtle writer makes for the effect, loaded by lilv from a
// folder of its own.
class Bundle {
public:
    // The static next values are set before make() because the test effect's constructor reads
    // them.
    Bundle(const PluginInfo& info, int32_t parameters) {
        mpc_test::Lv2TestEffect::nextInfo = info;
        mpc_test::Lv2TestEffect::nextParameters = parameters;
        // The plug-in is only needed to generate the text; unique_ptr deletes it at the end of the
        // constructor.
        const std::unique_ptr<mpc::Plugin> plugin(mpc_test::Lv2TestEffect::make());
        const mpc::Lv2BundleText text = mpc::lv2BundleText(*plugin, "test");
        // mkdtemp replaces the Xs in place, so the template has to be a writable array; dir then
        // holds the folder it created.
        char folder[] = "/tmp/lv2-translation-XXXXXX";
        dir = mkdtemp(folder);
        write("manifest.ttl", text.manifest);
        write("test.ttl", text.plugin);
        write("presets.ttl", text.presets);
        world = std::make_unique<lv2host::World>(dir);
    }
    // The lilv world is destroyed before its files are removed. The files go before rmdir, which
    // removes only an empty folder.
    ~Bundle() {
        world.reset();
        for (const char* file : {"manifest.ttl", "test.ttl", "presets.ttl"})
            std::remove((dir + "/" + file).c_str());
        rmdir(dir.c_str());
    }

    const LilvPlugin* plugin() const { return world->plugin(); }
    LilvWorld* lilv() const { return world->lilv(); }
    // Ports of both classes given (full URIs).
    int32_t ports(const char* direction, const char* kind) const {
        LilvNode* a = lilv_new_uri(lilv(), direction);
        LilvNode* b = lilv_new_uri(lilv(), kind);
        const auto n =
            static_cast<int32_t>(lilv_plugin_get_num_ports_of_class(plugin(), a, b, nullptr));
        lilv_node_free(a);
        lilv_node_free(b);
        return n;
    }
    std::string symbol(uint32_t index) const {
        return lilv_node_as_string(
            lilv_port_get_symbol(plugin(), lilv_plugin_get_port_by_index(plugin(), index)));
    }
    bool supports(uint32_t index, const char* eventUri) const {
        LilvNode* event = lilv_new_uri(lilv(), eventUri);
        // True when the port, found by its index, declares that it supports the given event type.
        const bool yes = lilv_port_supports_event(
            plugin(), lilv_plugin_get_port_by_index(plugin(), index), event);
        lilv_node_free(event);
        return yes;
    }

    // The plug-in is declared of the class given (full URI).
    bool isA(const char* classUri) const {
        LilvNode* type = lilv_new_uri(lilv(), LILV_NS_RDF "type");
        LilvNode* kind = lilv_new_uri(lilv(), classUri);
        // Asks the loaded world whether the triple "plugin rdf:type class" is present.
        const bool yes = lilv_world_ask(lilv(), lilv_plugin_get_uri(plugin()), type, kind);
        lilv_node_free(type);
        lilv_node_free(kind);
        return yes;
    }

private:
    void write(const char* name, const std::string& text) const {
        // The temporary stream writes the text and closes at the end of this statement.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string dir;
    std::unique_ptr<lv2host::World> world;
};

constexpr const char* kInput = LV2_CORE__InputPort;
constexpr const char* kOutput = LV2_CORE__OutputPort;

TEST(Lv2Translation, TheTurtleDescribesWhatTheEffectDeclares) {
    // For each effect shape, the port counts per direction and class, the audio symbols in port
    // order, and the plug-in class lilv should find.
    const struct Case {
        const char* what;
        PluginInfo info;
        int32_t parameters;
        int32_t audioIn, audioOut, controlOut, atomOut;
        std::vector<std::string> audioSymbols;
        const char* pluginClass;
    } cases[] = {
        {"stereo effect",
         mpc_test::testInfo(),
         1,
         2,
         2,
         0,
         0,
         {"in_l", "in_r", "out_l", "out_r"},
         LV2_CORE__Plugin},
        {"mono", mono(), 1, 1, 1, 0, 0, {"in", "out"}, LV2_CORE__Plugin},
        {"four channels, a delay",
         testInfoWith([](PluginInfo& i) {
             i.numInputs = i.numOutputs = 4;
             i.category = mpc::PluginCategory::Delay;
         }),
         1,
         4,
         4,
         0,
         0,
         {"in_1", "in_2", "in_3", "in_4", "out_1", "out_2", "out_3", "out_4"},
         LV2_CORE__DelayPlugin},
        {"instrument, whatever its category",
         testInfoWith([](PluginInfo& i) {
             // isSynth takes precedence: this Chorus category still yields InstrumentPlugin.
             i.isSynth = i.receivesMidi = true;
             i.numInputs = 0;
             i.category = mpc::PluginCategory::Chorus;
         }),
         1,
         0,
         2,
         0,
         0,
         {"out_l", "out_r"},
         LV2_CORE__InstrumentPlugin},
        {"MIDI out and latency",
         testInfoWith([](PluginInfo& i) {
             i.sendsMidi = true;
             // sendsMidi adds an atom output, and a nonzero initialDelay adds a control output for
             // latency; the expected counts list one of each.
             i.initialDelay = 64;
         }),
         1,
         2,
         2,
         1,
         1,
         {"in_l", "in_r", "out_l", "out_r"},
         LV2_CORE__Plugin},
        {"300 parameters",
         mpc_test::testInfo(),
         300,
         2,
         2,
         0,
         0,
         {"in_l", "in_r", "out_l", "out_r"},
         LV2_CORE__Plugin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bundle bundle(c.info, c.parameters);
        // The expected indexes come from a layout built from the same inputs: parameters,
        // channels, a MIDI output flag and a latency flag.
        const mpc::Lv2PortLayout layout{c.parameters, c.info.numInputs, c.info.numOutputs,
                                        c.info.sendsMidi, c.info.initialDelay > 0};
        EXPECT_EQ(static_cast<int32_t>(lilv_plugin_get_num_ports(bundle.plugin())), layout.count());
        EXPECT_EQ(bundle.ports(kInput, LV2_CORE__ControlPort), c.parameters);
        EXPECT_EQ(bundle.ports(kInput, LV2_CORE__AudioPort), c.audioIn);
        EXPECT_EQ(bundle.ports(kOutput, LV2_CORE__AudioPort), c.audioOut);
        EXPECT_EQ(bundle.ports(kOutput, LV2_CORE__ControlPort), c.controlOut);
        // Each shape has exactly one atom input, the control port. Besides any MIDI it carries
        // time:Position, even for an effect that takes no MIDI.
        EXPECT_EQ(bundle.ports(kInput, LV2_ATOM__AtomPort), 1);
        EXPECT_EQ(bundle.ports(kOutput, LV2_ATOM__AtomPort), c.atomOut);
        // Stereo channels take _l and _r, one channel takes no suffix, and other counts are
        // numbered from 1.
        for (size_t k = 0; k < c.audioSymbols.size(); ++k)
            EXPECT_EQ(bundle.symbol(static_cast<uint32_t>(layout.firstInput()) + k),
                      c.audioSymbols[k]);
        const auto control = static_cast<uint32_t>(layout.control());
        EXPECT_EQ(bundle.symbol(control), "control");
        EXPECT_TRUE(bundle.supports(control, LV2_TIME__Position));
        // The control port lists MIDI events only for an effect that receives MIDI.
        EXPECT_EQ(bundle.supports(control, LV2_MIDI__MidiEvent), c.info.receivesMidi);
        if (c.atomOut > 0) {
            EXPECT_TRUE(
                bundle.supports(static_cast<uint32_t>(layout.midiOut()), LV2_MIDI__MidiEvent));
        }
        // lilv answers UINT32_MAX when no port is marked as reporting latency.
        const uint32_t latency = lilv_plugin_get_latency_port_index(bundle.plugin());
        if (c.info.initialDelay > 0)
            EXPECT_EQ(latency, static_cast<uint32_t>(layout.latency()));
        else
            EXPECT_EQ(latency, UINT32_MAX);
        EXPECT_TRUE(bundle.isA(c.pluginClass));
        // The plug-in is an InstrumentPlugin exactly when isSynth is set.
        EXPECT_EQ(bundle.isA(LV2_CORE__InstrumentPlugin), c.info.isSynth);
    }
}

// ------------------------------------------------------------------ ports

TEST(Lv2Translation, EachAudioPortIsTheEffectsChannel) {
    // The shapes tried are mono, stereo, and three outputs with no inputs.
    for (const PluginInfo& info : {mono(), mpc_test::testInfo(), testInfoWith([](PluginInfo& i) {
                                       i.numInputs = 0;
                                       i.numOutputs = 3;
                                   })}) {
        SCOPED_TRACE(info.numOutputs);
        Lv2Rig rig(info);
        rig.activate();
        rig.run(100);
        ASSERT_EQ(rig.effect->blocks.size(), 1u);
        const mpc::ProcessContext& block = rig.effect->blocks[0].context;
        EXPECT_EQ(block.numSamples, 100);
        ASSERT_EQ(block.numInputs, info.numInputs);
        ASSERT_EQ(block.numOutputs, info.numOutputs);
        // The block is handed the host's own buffers: the pointers match, so nothing is copied in
        // between.
        for (int32_t c = 0; c < info.numInputs; ++c) EXPECT_EQ(block.inputs[c], rig.channel(c));
        for (int32_t c = 0; c < info.numOutputs; ++c) EXPECT_EQ(block.outputs[c], rig.output(c));
    }
}

TEST(Lv2Translation, ThreeHundredParametersEachOnItsOwnPort) {
    Lv2Rig rig(mpc_test::testInfo(), 300);
    ASSERT_NE(rig.handle, nullptr);
    rig.activate();
    // Every control starts at 1.0, the parameters' default, so only these two ports change. They
    // arrive in port order.
    rig.controls[0] = 2.0f;
    rig.controls[299] = 9.0f;
    rig.run(64);
    ASSERT_EQ(rig.effect->changes.size(), 2u);
    EXPECT_EQ(rig.effect->changes[0].index, 0);
    EXPECT_EQ(rig.effect->changes[0].plain, 2.0f);
    EXPECT_EQ(rig.effect->changes[1].index, 299);
    EXPECT_EQ(rig.effect->changes[1].plain, 9.0f);
    EXPECT_EQ(rig.effect->blocks.at(0).context.outputs[1], rig.output(1));
}

TEST(Lv2Translation, TheLatencyPortReportsTheEffectsDelay) {
    Lv2Rig rig(testInfoWith([](PluginInfo& i) { i.initialDelay = 333; }));
    // The latency is written as soon as the port is connected, before any activate or run.
    EXPECT_EQ(rig.latency, 333.0f);  // at connection, before any run
    // Zeroing the value shows that a run writes the latency again.
    rig.latency = 0.0f;
    rig.activate();
    rig.run(32);
    EXPECT_EQ(rig.latency, 333.0f);
}

// ------------------------------------------------------------------- MIDI

TEST(Lv2Translation, ANoteReachesTheEffectAtItsFrame) {
    // Frames at both ends of a 512-frame run, and two in between.
    for (int64_t k : {0, 1, 255, 511}) {
        Lv2Rig rig(midiIn());
        rig.activate();
        rig.sendMidi({k, {0x90, 60, 100}});
        rig.run();
        ASSERT_EQ(rig.effect->blocks.size(), 1u);
        const std::vector<mpc::MidiMessage>& midi = rig.effect->blocks[0].midi;
        ASSERT_EQ(midi.size(), 1u) << k;
        EXPECT_EQ(midi[0].deltaFrames, k);
        EXPECT_EQ(midi[0].length, 3);
        EXPECT_EQ(midi[0].data[0], 0x90);
        EXPECT_EQ(midi[0].data[1], 60);
        EXPECT_EQ(midi[0].data[2], 100);
    }
}

// A position at frame 100 splits the run into a block of frames 0 to 99 and one of frames 100 to
// 511. The note at frame 300 is therefore 300 − 100 = 200 into the second block.
TEST(Lv2Translation, MidiKeepsItsFrameAcrossAPositionThatSplitsTheRun) {
    Lv2Rig rig(midiIn());
    rig.activate();
    rig.sendMidi({50, {0xC0, 7}});
    rig.sendTempo(100, 90.0);
    rig.sendMidi({300, {0x80, 60, 0}});
    rig.run();
    ASSERT_EQ(rig.effect->blocks.size(), 2u);
    const auto& first = rig.effect->blocks[0];
    const auto& second = rig.effect->blocks[1];
    EXPECT_EQ(first.context.numSamples, 100);
    ASSERT_EQ(first.midi.size(), 1u);
    EXPECT_EQ(first.midi[0].deltaFrames, 50);
    // A program change is two bytes long, and the length is kept as sent.
    EXPECT_EQ(first.midi[0].length, 2);
    EXPECT_EQ(second.context.timeInfo.tempo, 90.0);
    ASSERT_EQ(second.midi.size(), 1u);
    EXPECT_EQ(second.midi[0].deltaFrames, 200);
    EXPECT_EQ(second.midi[0].data[0], 0x80);
}

TEST(Lv2Translation, OnlyShortMessagesForAnEffectThatReceivesThemReachIt) {
    const struct Case {
        const char* what;
        PluginInfo info;
        Lv2Midi sent;
        int64_t expectedFrame;  // -1: nothing arrives
    } cases[] = {
        {"past the run: its last frame", midiIn(), {900, {0x90, 1, 2}}, 511},
        {"before the run: its first frame", midiIn(), {-5, {0x90, 1, 2}}, 0},
        {"system exclusive", midiIn(), {10, {0xF0, 1, 2, 0xF7}}, -1},
        {"no status byte", midiIn(), {10, {0x40, 1, 2}}, -1},
        {"cut short", midiIn(), {10, {0x90, 1}}, -1},
        {"an effect without MIDI input", mpc_test::testInfo(), {10, {0x90, 1, 2}}, -1},
    };
    for (const Case& c : cases) {
        Lv2Rig rig(c.info);
        rig.activate();
        rig.sendMidi(c.sent);
        rig.run();
        // The run still makes one block even when no MIDI reaches it.
        const std::vector<mpc::MidiMessage>& midi = rig.effect->blocks.at(0).midi;
        if (c.expectedFrame < 0) {
            EXPECT_TRUE(midi.empty()) << c.what;
        } else {
            ASSERT_EQ(midi.size(), 1u) << c.what;
            EXPECT_EQ(midi[0].deltaFrames, c.expectedFrame) << c.what;
        }
    }
}

TEST(Lv2Translation, WhatTheEffectSendsLeavesAtItsFramesWithinTheHostsRoom) {
    Lv2Rig rig(midiOut());
    // Three messages at frames 0, 1, 2 of each part.
    rig.effect->onProcess = [&rig](mpc_test::RecordingEffect&, mpc::ProcessContext&) {
        for (uint8_t i = 0; i < 3; ++i)
            rig.effect->sendMidi(i, static_cast<uint8_t>(0x90 + i), static_cast<uint8_t>(60 + i),
                                 100);
    };
    rig.activate();
    rig.sendTempo(200, 100.0);  // a second part from frame 200
    rig.run();
    const std::vector<Lv2Midi> expected = {{0, {0x90, 60, 100}},   {1, {0x91, 61, 100}},
                                           {2, {0x92, 62, 100}},   {200, {0x90, 60, 100}},
                                           {201, {0x91, 61, 100}}, {202, {0x92, 62, 100}}};
    EXPECT_EQ(rig.midiOut(), expected);

    // Room for two events (16 + 8 bytes each, padded) after the header.
    rig.offerOutputRoom(sizeof(LV2_Atom_Sequence_Body) + 2 * 24);
    // atomOut is counted in 8-byte words: one for the atom header, one for the sequence body
    // header, then three for each event. Word 8 is the first word past the two events that fit.
    const uint64_t guard = rig.atomOut[1 + 1 + 2 * 3];
    // The entry is called directly because rig.run would offer the full room again.
    rig.entry.run(rig.handle, 64);
    // Without a tempo the 64 frames are one block, so of its three messages only the first two
    // fit.
    EXPECT_EQ(rig.midiOut(), std::vector<Lv2Midi>(expected.begin(), expected.begin() + 2));
    EXPECT_EQ(rig.atomOut[1 + 1 + 2 * 3], guard) << "nothing written past the room";

    rig.connect(rig.layout.midiOut(), nullptr);  // the port is optional
    rig.run(64);
    // The disconnected port does not stop processing. The total is four blocks: two from the split
    // run and one from each run of 64 frames.
    EXPECT_EQ(rig.effect->blocks.size(), 4u);
}

// ----------------------------------------------------------------- misuse

// The rig's log with the contract's lines only.
int linesWith(const Lv2Rig& rig, const std::string& text) {
    // Counts the logged lines that contain the text.
    int n = 0;
    for (const std::string& line : rig.logged) n += line.find(text) != std::string::npos;
    return n;
}

TEST(Lv2Misuse, RunBeforeActivateIsSilentAndToldOnceFromTheNextMainThreadCall) {
    Lv2Rig rig(mpc_test::testInfo());
    rig.run(64);
    rig.run(64);
    EXPECT_TRUE(rig.effect->blocks.empty());
    // Before activation the outputs, which the rig fills with 7.0, are set to zero and the effect
    // is given no block.
    EXPECT_EQ(rig.output(0)[0], 0.0f);
    EXPECT_EQ(rig.output(1)[63], 0.0f);
    EXPECT_TRUE(rig.logged.empty()) << "nothing written from the audio thread";
    rig.activate();
    // Activating writes the report held from the two runs as a single line, and activate itself
    // adds none.
    EXPECT_EQ(linesWith(rig, "run called while not active"), 1);
    EXPECT_EQ(rig.logged.size(), 1u);
    rig.run(64);
    EXPECT_EQ(rig.effect->blocks.size(), 1u) << "works once activated";
}

TEST(Lv2Misuse, CallsOutOfTurnAreAnsweredSafelyAndToldOncePerKind) {
    const struct Case {
        const char* what;
        void (*misuse)(Lv2Rig&);
        const char* told;
    } cases[] = {
        {"activate twice",
         [](Lv2Rig& rig) {
             rig.activate();
             rig.activate();
         },
         "activate called while active"},
        {"deactivate while inactive", [](Lv2Rig& rig) { rig.deactivate(); },
         "deactivate called while not active"},
        {"a port the plug-in does not have",
         [](Lv2Rig& rig) {
             // count() is one past the last port index, and −1 lies before the first.
             rig.connect(rig.layout.count(), rig.channel(0));
             rig.connect(-1, nullptr);
             rig.deactivate();  // flushes the audio-class call's report (and is itself reported)
         },
         "connect_port given invalid arguments"},
        {"restore while a run runs",
         [](Lv2Rig& rig) {
             // The outer lambda has to be captureless to convert to a function pointer, so the
             // answer lives in a static, which the inner lambda reaches without a capture.
             static LV2_State_Status answer;
             // The effect's current state, which is restored from inside its own process.
             const std::vector<uint8_t> chunk = mpc::PluginAccess::getChunk(*rig.effect);
             rig.effect->onProcess = [&rig, chunk](mpc_test::RecordingEffect&,
                                                   mpc::ProcessContext&) {
                 // Restoring from inside the run is refused, because the plug-in is processing at
                 // that point.
                 answer = rig.restore(chunk);
             };
             rig.activate();
             rig.run(32);
             EXPECT_NE(answer, LV2_STATE_SUCCESS);
             // Cleared so that the check at the end of the case renders without restoring.
             rig.effect->onProcess = nullptr;
         },
         "restore called while processing"},
        {"a transport that is no time",
         [](Lv2Rig& rig) {
             rig.activate();
             // A tempo of NaN is no time, so the run reports it.
             rig.sendTempo(0, NAN);
             rig.run(32);
             rig.deactivate();
         },
         "run given a transport that is no time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lv2Rig rig(mpc_test::testInfo());
        c.misuse(rig);
        // Each misuse is done twice, so the single line expected below shows that the repeat wrote
        // nothing.
        c.misuse(rig);
        EXPECT_EQ(linesWith(rig, c.told), 1);
        // Every logged line carries the misuse prefix, so the log holds nothing but contract
        // reports.
        EXPECT_EQ(linesWith(rig, "Recording Effect (LV2): host misuse:"),
                  static_cast<int>(rig.logged.size()));
        // Still working: a fresh activation renders.
        rig.deactivate();
        rig.activate();
        // The records are cleared so the block count starts from zero for this check.
        rig.effect->clearRecords();
        rig.controls[0] = 4.0f;
        rig.run(48);
        ASSERT_EQ(rig.effect->blocks.size(), 1u);
        EXPECT_EQ(rig.effect->blocks[0].context.numSamples, 48);
        // The new control value reached the effect, so the control ports are still read after the
        // misuse.
        EXPECT_EQ(mpc::PluginAccess::plainValue(*rig.effect, 0), 4.0f);
    }
}

TEST(Lv2Misuse, WithoutTheHostsLogReportsGoToStandardError) {
    testing::internal::CaptureStderr();
    {
        // No log feature is offered, so reports have to go to standard error.
        Lv2Rig rig(mpc_test::testInfo(), 1, Lv2Rig::Log::None);
        rig.run(16);
        rig.run(16);
    }  // cleanup writes what the run found
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "Recording Effect (LV2): host misuse: run called while not active";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and last occurrence are at the same place, so the line appears exactly once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "once";
}

TEST(Lv2Misuse, CleanupOfAnActiveInstanceIsTold) {
    std::vector<std::string> logged;
    {
        Lv2Rig rig(mpc_test::testInfo());
        rig.activate();
        // Cleanup is called on the instance while it is still active. The handle is then nulled so
        // the rig's destructor does not clean up a second time.
        rig.entry.cleanup(rig.handle);
        // The lines are copied out before the rig that holds them is destroyed.
        logged = rig.logged;
        rig.handle = nullptr;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("cleanup called while active"), std::string::npos);
}

}  // namespace
