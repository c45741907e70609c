// The LV2 build driven in-process by the lilv test host, compared with the VST
// 2.x build of the same architecture where the formats share behaviour: the
// state chunk, presets against programs, hostile state and atom input,
// unconnected ports and block lengths.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/vst2_host.h"
#include "tests/lv2/lv2_host.h"

namespace {

constexpr double kRate = 48000.0;
const char* const kStateKey = "urn:tandrel:kelvo-phaser#state";
const char* const kControls[] = {"stages", "frequency", "spread", "fb",       "speed", "amount",
                                 "mix",    "sync",      "stereo", "waveform", "div"};

// Stereo test signal: two detuned saws, loud enough to drive the feedback.
struct Signal {
    explicit Signal(size_t frames) : left(frames), right(frames) {
        for (size_t i = 0; i < frames; ++i) {
            left[i] = 0.5f * static_cast<float>(std::fmod(i * 0.013, 2.0) - 1.0);
            right[i] = 0.5f * static_cast<float>(std::fmod(i * 0.0171, 2.0) - 1.0);
        }
    }
    std::vector<float> left, right;
};

struct Output {
    std::vector<float> left, right;
    bool operator==(const Output& o) const { return left == o.left && right == o.right; }
    bool finite() const {
        for (const auto* ch : {&left, &right})
            for (float v : *ch)
                if (!std::isfinite(v)) return false;
        return true;
    }
};

// Runs `signal` through `plugin` in blocks of the given lengths, cycled.
Output render(lv2host::Instance& plugin, const Signal& signal, const std::vector<uint32_t>& blocks,
              const lv2host::Transport* transport = nullptr) {
    Output out{std::vector<float>(signal.left.size()), std::vector<float>(signal.left.size())};
    size_t done = 0;
    for (size_t b = 0; done < signal.left.size(); ++b) {
        const auto n = static_cast<uint32_t>(
            std::min<size_t>(blocks[b % blocks.size()], signal.left.size() - done));
        const float* in[2] = {signal.left.data() + done, signal.right.data() + done};
        float* outs[2] = {out.left.data() + done, out.right.data() + done};
        plugin.run(in, outs, n, transport);
        done += n;
    }
    return out;
}

// The chunk the plug-in saves through its state interface.
std::vector<uint8_t> savedChunk(lv2host::World& world, lv2host::Instance& plugin) {
    struct Store {
        std::vector<uint8_t> bytes;
        uint32_t key;
    } store{{}, world.urids().map(kStateKey)};
    const LV2_State_Interface* state = plugin.stateInterface();
    EXPECT_NE(state, nullptr);
    const auto status = state->save(
        plugin.handle(),
        [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
            auto* s = static_cast<Store*>(h);
            if (key == s->key)
                s->bytes.assign(static_cast<const uint8_t*>(value),
                                static_cast<const uint8_t*>(value) + size);
            return LV2_STATE_SUCCESS;
        },
        &store, LV2_STATE_IS_POD, nullptr);
    EXPECT_EQ(status, LV2_STATE_SUCCESS);
    return store.bytes;
}

// Hands `bytes` of `type` to the plug-in's restore as its state property.
LV2_State_Status restoreBlob(lv2host::Instance& plugin, const std::vector<uint8_t>* bytes,
                             uint32_t type) {
    struct Blob {
        const std::vector<uint8_t>* bytes;
        uint32_t type;
    } blob{bytes, type};
    return plugin.stateInterface()->restore(
        plugin.handle(),
        [](LV2_State_Handle h, uint32_t, size_t* size, uint32_t* t,
           uint32_t* flags) -> const void* {
            auto* b = static_cast<Blob*>(h);
            if (b->bytes == nullptr) return nullptr;
            *size = b->bytes->size();
            *t = b->type;
            *flags = LV2_STATE_IS_POD;
            static const uint8_t nothing = 0;  // a present value of no bytes
            return b->bytes->empty() ? &nothing : b->bytes->data();
        },
        &blob, 0, nullptr);
}

// Normalised values of a version 2 chunk, in entry order.
std::vector<float> chunkValues(const std::vector<uint8_t>& chunk) {
    std::vector<float> values;
    size_t pos = 12;
    while (pos < chunk.size() && values.size() < 11) {
        const size_t length = chunk[pos];
        float v;
        std::memcpy(&v, chunk.data() + pos + 1 + length + 4, sizeof v);
        values.push_back(v);
        pos += 9 + length;
    }
    return values;
}

class Lv2 : public ::testing::Test {
protected:
    lv2host::World world{KELVOPHASER_LV2_BUNDLE};

    std::unique_ptr<lv2host::Instance> make() {
        auto plugin = std::make_unique<lv2host::Instance>(world, kRate, 512);
        plugin->activate();
        return plugin;
    }
    vsthost::Effect makeVst() {
        vsthost::Effect fx = vsthost::Effect::load(KELVOPHASER_PATH);
        fx.setSampleRate(static_cast<float>(kRate));
        fx.setBlockSize(512);
        fx.resume();
        return fx;
    }
    uint32_t type(const char* uri) { return world.urids().map(uri); }
};

// ------------------------------------------------------------------ state

TEST_F(Lv2, StateSavedInOneInstanceRestoresValuesAndSoundInAnother) {
    const Signal signal(6000);
    auto a = make();
    a->applyState(world.preset("Comfort").get());
    a->set("mix", 30.0f);
    a->set("fb", -40.0f);
    a->set("div", 3.0f);
    const Output first = render(*a, signal, {256});
    const std::string text = a->saveStateText("urn:kelvo-tests:state");
    const std::vector<uint8_t> chunk = savedChunk(world, *a);

    // Through lilv as a host saves and restores a session, and through the
    // state property with the host setting its controls itself (Ardour).
    auto b = make();
    b->loadStateText(text);
    auto c = make();
    ASSERT_EQ(restoreBlob(*c, &chunk, type(LV2_ATOM__Chunk)), LV2_STATE_SUCCESS);
    for (const char* symbol : kControls) c->set(symbol, a->get(symbol));
    for (const char* symbol : kControls) EXPECT_EQ(b->get(symbol), a->get(symbol)) << symbol;
    EXPECT_EQ(savedChunk(world, *b), chunk);
    EXPECT_EQ(savedChunk(world, *c), chunk);
    EXPECT_EQ(render(*b, signal, {256}), first);
    EXPECT_EQ(render(*c, signal, {256}), first);
}

// A host that restores a state but not the port values (jalv with a state
// saved by Ardour) plays what its controls show, not what the state held; a
// control the host then moves is taken as ever.
TEST_F(Lv2, AfterARestoreTheHostsControlsAreTheTruth) {
    const Signal signal(4000);
    vsthost::Effect fx = makeVst();
    fx.setProgram(9);
    const std::vector<uint8_t> aliens = fx.getChunk();
    auto fresh = make();
    render(*fresh, Signal(16), {16});
    const Output defaults = render(*fresh, signal, {256});

    auto plugin = make();
    render(*plugin, Signal(16), {16});
    ASSERT_EQ(restoreBlob(*plugin, &aliens, type(LV2_ATOM__Chunk)), LV2_STATE_SUCCESS);
    EXPECT_EQ(savedChunk(world, *plugin), aliens) << "the state is taken until the next run()";
    EXPECT_EQ(render(*plugin, signal, {256}), defaults);
    EXPECT_EQ(savedChunk(world, *plugin), savedChunk(world, *fresh));
    plugin->set("mix", 10.0f);
    render(*plugin, Signal(16), {16});
    EXPECT_EQ(chunkValues(savedChunk(world, *plugin))[6], 0.1f);
}

// Runs compare the control ports with what was last taken before taking any:
// whichever port the host moves, and back, the next run takes exactly that.
TEST_F(Lv2, EachControlPortIsTakenByTheRunAfterItMoves) {
    const uint32_t n = lilv_plugin_get_num_ports(world.plugin());
    std::vector<float> low(n), high(n), defaults(n);
    lilv_plugin_get_port_ranges_float(world.plugin(), low.data(), high.data(), defaults.data());
    auto plugin = make();
    render(*plugin, Signal(16), {16});
    const std::vector<uint8_t> initial = savedChunk(world, *plugin);
    const size_t controls = chunkValues(initial).size();
    ASSERT_EQ(controls, 11u);
    for (uint32_t port = 0; port < controls; ++port) {
        const float moved = defaults[port] != high[port] ? high[port] : low[port];
        plugin->control(port) = moved;
        render(*plugin, Signal(16), {16});
        std::vector<float> expected = chunkValues(initial);
        const std::vector<float> now = chunkValues(savedChunk(world, *plugin));
        expected[port] = now[port];
        EXPECT_NE(now[port], chunkValues(initial)[port]) << "port " << port;
        EXPECT_EQ(now, expected) << "port " << port;
        plugin->control(port) = defaults[port];
        render(*plugin, Signal(16), {16});
        EXPECT_EQ(savedChunk(world, *plugin), initial) << "port " << port << " moved back";
    }
}

// Hosts set ports and save before any run() (a preset, then "save as"): the
// port values they save with the state bring the values back.
TEST_F(Lv2, AStateSavedRightAfterTheHostSetsPortsReloadsWithThem) {
    const Signal signal(3000);
    auto plugin = make();
    plugin->set("mix", 20.0f);
    plugin->set("stages", 1.0f);
    const std::string text = plugin->saveStateText("urn:kelvo-tests:unrun");
    auto reloaded = make();
    reloaded->loadStateText(text);
    EXPECT_EQ(render(*reloaded, signal, {256}), render(*plugin, signal, {256}));
    const std::vector<float> values = chunkValues(savedChunk(world, *reloaded));
    EXPECT_EQ(values[6], 0.2f);
    EXPECT_EQ(values[0], 1.0f);
}

TEST_F(Lv2, TheStateIsTheVstBuildsChunkAndLoadsThere) {
    auto plugin = make();
    plugin->applyState(world.preset("Uni-Vibe").get());
    plugin->set("stereo", -35.0f);
    render(*plugin, Signal(64), {64});
    const std::vector<uint8_t> chunk = savedChunk(world, *plugin);
    ASSERT_GE(chunk.size(), 16u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "MPCP");

    vsthost::Effect fx = makeVst();
    ASSERT_TRUE(fx.setChunk(chunk));
    EXPECT_EQ(fx.getChunk(), chunk);
    EXPECT_EQ(fx.paramDisplay(8), "-35");
}

TEST_F(Lv2, PresetsLoadTheProgramValuesOfTheVstBuild) {
    vsthost::Effect fx = makeVst();
    for (int32_t program = 0; program < fx.numPrograms(); ++program) {
        const std::string name = fx.programNameIndexed(program).value_or("?");
        fx.setProgram(program);
        auto plugin = make();
        plugin->applyState(world.preset(name).get());
        render(*plugin, Signal(32), {32});
        EXPECT_EQ(savedChunk(world, *plugin), fx.getChunk()) << name;
    }
}

// Whatever a blob holds, both builds end with the same values; a blob that
// is no chunk changes nothing.
TEST_F(Lv2, HostileStateGetsTheVstBuildsTreatment) {
    vsthost::Effect reference = makeVst();
    reference.setProgram(4);
    const std::vector<uint8_t> good = reference.getChunk();
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Entries: "stages" at byte 12 (values at 19 and 23), "frequency" at 27
    // (values at 37 and 41).
    ASSERT_EQ(good[12], 6);
    ASSERT_EQ(good[27], 9);
    std::vector<uint8_t> poisoned = good;  // "stages": infinite plain, NaN normalised
    std::memcpy(&poisoned[19], &inf, 4);
    std::memcpy(&poisoned[23], &nan, 4);
    std::vector<uint8_t> nanPlain = good;  // "frequency": NaN plain and normalised
    std::memcpy(&nanPlain[37], &nan, 4);
    std::memcpy(&nanPlain[41], &nan, 4);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"too short", {'M', 'P', 'C', 'P', 2, 0, 0}, false},
        {"wrong magic", std::vector<uint8_t>(good.size(), 0x41), false},
        {"cut in the middle of an entry", std::vector<uint8_t>(good.begin(), good.begin() + 40),
         false},
        {"count beyond the entries",
         [&] {
             auto b = good;
             b[8] = 200;
             return b;
         }(),
         false},
        {"infinite plain and NaN normalised values", poisoned, true},
        {"NaN plain value", nanPlain, true},
        {"the good chunk", good, true},
    };
    for (const Case& c : cases) {
        vsthost::Effect fx = makeVst();
        fx.setProgram(2);
        auto plugin = make();
        plugin->applyState(world.preset("Uni-Vibe").get());
        render(*plugin, Signal(16), {16});
        const std::vector<uint8_t> before = savedChunk(world, *plugin);

        const LV2_State_Status status = restoreBlob(*plugin, &c.bytes, type(LV2_ATOM__Chunk));
        const bool vstTook = fx.setChunk(c.bytes);
        EXPECT_EQ(status == LV2_STATE_SUCCESS, c.accepted) << c.what;
        EXPECT_EQ(vstTook, c.accepted) << c.what;
        const std::vector<uint8_t> after = savedChunk(world, *plugin);
        EXPECT_EQ(after, fx.getChunk()) << c.what;
        for (float v : chunkValues(after)) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << c.what;
        if (c.bytes.size() < 12 || c.what == std::string("wrong magic")) {
            EXPECT_EQ(after, before) << c.what;
        }
        EXPECT_TRUE(render(*plugin, Signal(512), {512}).finite()) << c.what;
    }
}

TEST_F(Lv2, AStateWithoutOurPropertyOrOfAnotherTypeChangesNothing) {
    auto plugin = make();
    plugin->applyState(world.preset("Vibrato").get());
    render(*plugin, Signal(16), {16});
    const std::vector<uint8_t> before = savedChunk(world, *plugin);
    vsthost::Effect fx = makeVst();
    const std::vector<uint8_t> other = fx.getChunk();

    EXPECT_EQ(restoreBlob(*plugin, nullptr, 0), LV2_STATE_SUCCESS);
    EXPECT_EQ(restoreBlob(*plugin, &other, type(LV2_ATOM__String)), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_EQ(savedChunk(world, *plugin), before);
}

// ------------------------------------------------------------- atom input

std::vector<uint8_t> sequenceOf(const std::vector<std::vector<uint8_t>>& events,
                                uint32_t sequenceType) {
    std::vector<uint8_t> bytes(sizeof(LV2_Atom_Sequence));
    for (const auto& e : events) {
        bytes.insert(bytes.end(), e.begin(), e.end());
        bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    }
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(bytes.data());
    sequence->atom.type = sequenceType;
    sequence->atom.size = static_cast<uint32_t>(bytes.size() - sizeof(LV2_Atom));
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    return bytes;
}

template <typename T>
void append(std::vector<uint8_t>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// An event at `frames` whose body is an atom of `type` holding `body`; the
// body size written is `declared` when given (a damaged event).
std::vector<uint8_t> event(int64_t frames, uint32_t type, const std::vector<uint8_t>& body,
                           int64_t declared = -1) {
    std::vector<uint8_t> bytes;
    append(bytes, frames);
    append(bytes, static_cast<uint32_t>(declared < 0 ? body.size() : declared));
    append(bytes, type);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

struct Property {
    uint32_t key;
    uint32_t type;
    std::vector<uint8_t> value;
    int64_t declared = -1;
};

std::vector<uint8_t> object(uint32_t otype, const std::vector<Property>& properties) {
    std::vector<uint8_t> bytes;
    append(bytes, uint32_t{0});
    append(bytes, otype);
    for (const Property& p : properties) {
        append(bytes, p.key);
        append(bytes, uint32_t{0});
        append(bytes, static_cast<uint32_t>(p.declared < 0 ? p.value.size() : p.declared));
        append(bytes, p.type);
        bytes.insert(bytes.end(), p.value.begin(), p.value.end());
        bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    }
    return bytes;
}

template <typename T>
std::vector<uint8_t> raw(T value) {
    std::vector<uint8_t> bytes;
    append(bytes, value);
    return bytes;
}

// Events that carry no usable position change nothing: the synced LFO runs
// as with an empty sequence, and nothing breaks.
TEST_F(Lv2, UnknownOrDamagedAtomEventsAreIgnored) {
    const uint32_t seq = type(LV2_ATOM__Sequence), obj = type(LV2_ATOM__Object);
    const uint32_t position = type(LV2_TIME__Position), bpm = type(LV2_TIME__beatsPerMinute);
    const uint32_t speed = type(LV2_TIME__speed), f = type(LV2_ATOM__Float),
                   d = type(LV2_ATOM__Double);
    const uint32_t midi = type(LV2_MIDI__MidiEvent);
    const double inf = INFINITY;
    const struct Case {
        const char* what;
        std::vector<uint8_t> sequence;
    } cases[] = {
        {"a MIDI note", sequenceOf({event(0, midi, {0x90, 60, 100})}, seq)},
        {"an object of another class",
         sequenceOf({event(3, obj, object(type(LV2_ATOM__URID), {{speed, f, raw(1.0f)}}))}, seq)},
        {"an event longer than the sequence",
         sequenceOf({event(0, obj, object(position, {{speed, f, raw(1.0f)}}), 4000)}, seq)},
        {"a property longer than its object",
         sequenceOf({event(0, obj, object(position, {{speed, f, raw(1.0f), 900}}))}, seq)},
        {"values of the wrong type or size",
         sequenceOf({event(0, obj,
                           object(position, {{speed, type(LV2_ATOM__String), raw(1.0f)},
                                             {bpm, d, raw(1.0f)}}))},
                    seq)},
        {"an object too short for its header", sequenceOf({event(0, obj, {1, 2, 3})}, seq)},
        {"a sequence shorter than its header",
         [&] {
             auto b = sequenceOf({}, seq);
             reinterpret_cast<LV2_Atom*>(b.data())->size = 3;
             return b;
         }()},
        {"infinite tempo and speed, NaN positions",
         sequenceOf({event(0, obj,
                           object(position, {{speed, d, raw(inf)},
                                             {bpm, d, raw(inf)},
                                             {type(LV2_TIME__barBeat), d, raw(std::nan(""))},
                                             {type(LV2_TIME__bar), d, raw(std::nan(""))}}))},
                    seq)},
    };
    const Signal signal(2048);
    auto reference = make();
    reference->set("sync", 1.0f);
    const Output expected = render(*reference, signal, {256});
    ASSERT_TRUE(expected.finite());
    for (const Case& c : cases) {
        auto plugin = make();
        plugin->set("sync", 1.0f);
        plugin->sendRawSequence(c.sequence);
        const Output out = render(*plugin, signal, {256});
        EXPECT_TRUE(out.finite()) << c.what;
        if (std::string(c.what).rfind("infinite", 0) != 0) {
            EXPECT_EQ(out, expected) << c.what;
        }
    }
}

TEST_F(Lv2, APositionEventSplitsTheBlockWhereItArrives) {
    // One block with the transport starting at frame 300 sounds like two
    // blocks, 300 frames stopped and the rest rolling from there.
    const uint32_t seq = type(LV2_ATOM__Sequence), obj = type(LV2_ATOM__Object);
    const uint32_t position = type(LV2_TIME__Position), d = type(LV2_ATOM__Double);
    auto rolling = [&](int64_t at) {
        return event(at, obj,
                     object(position, {{type(LV2_TIME__speed), d, raw(1.0)},
                                       {type(LV2_TIME__beatsPerMinute), d, raw(133.0)},
                                       {type(LV2_TIME__bar), d, raw(2.0)},
                                       {type(LV2_TIME__barBeat), d, raw(1.25)}}));
    };
    const Signal signal(1024);
    auto whole = make();
    whole->set("sync", 1.0f);
    whole->sendRawSequence(sequenceOf({rolling(300)}, seq));
    const Output one = render(*whole, signal, {1024});

    auto split = make();
    split->set("sync", 1.0f);
    Output two{std::vector<float>(1024), std::vector<float>(1024)};
    const float* in1[2] = {signal.left.data(), signal.right.data()};
    float* out1[2] = {two.left.data(), two.right.data()};
    split->run(in1, out1, 300, nullptr);
    split->sendRawSequence(sequenceOf({rolling(0)}, seq));
    const float* in2[2] = {signal.left.data() + 300, signal.right.data() + 300};
    float* out2[2] = {two.left.data() + 300, two.right.data() + 300};
    split->run(in2, out2, 724, nullptr);
    EXPECT_EQ(one, two);

    auto still = make();
    still->set("sync", 1.0f);
    EXPECT_FALSE(render(*still, signal, {1024}) == one) << "the position must matter";
}

// ------------------------------------------------------ ports and blocks

TEST_F(Lv2, AnyBlockLengthGivesTheSameSound) {
    const Signal signal(5000);
    auto whole = make();
    whole->applyState(world.preset("Feedbacker").get());
    const Output expected = render(*whole, signal, {5000});
    for (const std::vector<uint32_t>& blocks :
         {std::vector<uint32_t>{1}, {7, 0, 64}, {511, 1, 4096}, {32, 33}}) {
        auto plugin = make();
        plugin->applyState(world.preset("Feedbacker").get());
        EXPECT_EQ(render(*plugin, signal, blocks), expected)
            << blocks.size() << " lengths from " << blocks[0];
    }
}

TEST_F(Lv2, UnconnectedPortsBreakNothing) {
    const Signal signal(1024);
    auto reference = make();
    reference->set("mix", 80.0f);
    const Output expected = render(*reference, signal, {256});

    auto noAtoms = make();  // no transport: the same as an empty sequence
    noAtoms->set("mix", 80.0f);
    noAtoms->disconnect(noAtoms->portIndex("control"));
    EXPECT_EQ(render(*noAtoms, signal, {256}), expected);

    auto noMix = make();  // an unconnected control keeps its value
    noMix->set("mix", 80.0f);
    render(*noMix, Signal(16), {16});
    noMix->disconnect(noMix->portIndex("mix"));
    render(*noMix, Signal(16), {16});
    EXPECT_EQ(chunkValues(savedChunk(world, *noMix))[6], 0.8f);

    for (const char* audio : {"in_l", "out_r"}) {
        auto plugin = make();
        plugin->disconnect(plugin->portIndex(audio));
        const Output out = render(*plugin, signal, {256});
        EXPECT_TRUE(out.finite()) << audio;
        if (std::string(audio) == "in_l") {
            EXPECT_EQ(out.right, std::vector<float>(1024, 0.0f)) << audio;
        }
    }
}

// A host that runs before activating and activates twice: the early runs
// are silent and leave the effect untouched, each kind is told once on
// standard error (the test host offers no log), and the sound afterwards is
// that of an instance driven in turn.
TEST_F(Lv2, AHostOutOfTurnIsToldOnceAndTheSoundStaysTheSame) {
    const Signal signal(2048);
    auto reference = make();
    reference->set("mix", 60.0f);
    const Output expected = render(*reference, signal, {256});

    testing::internal::CaptureStderr();
    lv2host::Instance plugin(world, kRate, 512);
    plugin.set("mix", 60.0f);
    const Output early = render(plugin, signal, {256});
    EXPECT_EQ(early.left, std::vector<float>(2048, 0.0f));
    EXPECT_EQ(early.right, std::vector<float>(2048, 0.0f));
    plugin.activate();
    plugin.activate();
    plugin.activate();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(render(plugin, signal, {256}), expected);

    for (const char* line : {"Kelvo Phaser (LV2): host misuse: run called while not active",
                             "Kelvo Phaser (LV2): host misuse: activate called while active"}) {
        EXPECT_NE(told.find(line), std::string::npos) << line << " in:\n" << told;
        EXPECT_EQ(told.find(line), told.rfind(line)) << line;
    }
}

// LV2's switch: any value above 0 is on.
TEST_F(Lv2, TheSyncToggleIsOnAboveZero) {
    const Signal signal(3000);
    auto on = make();
    on->set("sync", 1.0f);
    const Output synced = render(*on, signal, {256});
    auto off = make();
    EXPECT_FALSE(render(*off, signal, {256}) == synced);
    for (float value : {0.25f, 0.5f, 7.0f}) {
        auto plugin = make();
        plugin->set("sync", value);
        EXPECT_EQ(render(*plugin, signal, {256}), synced) << value;
    }
}

// A host may save the state on its own thread while run() goes on; the save
// holds what run() committed. (The tsan build runs these.)
TEST_F(Lv2, ConcurrentSavesWhileRunning) {
    auto plugin = make();
    plugin->applyState(world.preset("8-Viber").get());
    plugin->set("mix", 35.0f);
    const Signal signal(256);
    std::vector<float> left(256), right(256);
    const float* in[2] = {signal.left.data(), signal.right.data()};
    float* out[2] = {left.data(), right.data()};
    plugin->prepareRun(in, out, nullptr);
    plugin->runPlugin(256);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) plugin->runPlugin(256);
    });
    std::vector<uint8_t> last;
    for (int i = 0; i < 200; ++i) last = savedChunk(world, *plugin);
    stop = true;
    audio.join();
    EXPECT_EQ(chunkValues(last)[6], 0.35f);
    vsthost::Effect fx = makeVst();
    fx.setProgram(4);
    fx.setParamFromText(6, "35");
    EXPECT_EQ(last, fx.getChunk());
}

// The audio thread moves the control ports to new buffers before each run()
// and frees the old ones, as LV2 allows, while another thread saves: a save
// that read the ports would read freed memory (AddressSanitizer) or race
// with the writes (ThreadSanitizer).
TEST_F(Lv2, ConcurrentSavesWhileTheHostReconnectsPorts) {
    auto plugin = make();
    const Signal signal(64);
    std::vector<float> left(64), right(64);
    const float* in[2] = {signal.left.data(), signal.right.data()};
    float* out[2] = {left.data(), right.data()};
    plugin->prepareRun(in, out, nullptr);
    const uint32_t mix = plugin->portIndex("mix");
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread audio([&] {
        std::unique_ptr<float[]> ports;
        for (int i = 0; !stop.load() || i < 2; ++i) {
            auto moved = std::make_unique<float[]>(std::size(kControls));
            for (uint32_t p = 0; p < std::size(kControls); ++p) {
                moved[p] = p == mix ? 35.0f : plugin->get(kControls[p]);
                plugin->connectRaw(p, &moved[p]);
            }
            plugin->runPlugin(64);
            ports = std::move(moved);  // the old buffers are freed here
            runs.fetch_add(1);
        }
    });
    while (runs.load() < 1) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) savedChunk(world, *plugin);
    stop = true;
    audio.join();
    EXPECT_EQ(chunkValues(savedChunk(world, *plugin))[6], 0.35f);
    for (uint32_t p = 0; p < std::size(kControls); ++p) plugin->connectRaw(p, &plugin->control(p));
}

TEST_F(Lv2, PortsCarryTheirUnits) {
    vsthost::Effect fx = makeVst();
    LilvWorld* lw = world.lilv();
    LilvNode* unitKey = lilv_new_uri(lw, "http://lv2plug.in/ns/extensions/units#unit");
    for (int32_t i = 0; i < fx.numParams(); ++i) {
        const LilvPort* port =
            lilv_plugin_get_port_by_index(world.plugin(), static_cast<uint32_t>(i));
        LilvNodes* units = lilv_port_get_value(world.plugin(), port, unitKey);
        const std::string unit = units != nullptr && lilv_nodes_size(units) == 1
                                     ? lilv_node_as_uri(lilv_nodes_get_first(units))
                                     : std::string();
        lilv_nodes_free(units);
        // The VST 2.x labels leave out the hertz of Manual and LFO Speed.
        const std::string label = fx.paramLabel(i);
        const std::string name = fx.paramName(i);
        const std::string expected = label == "%" ? "http://lv2plug.in/ns/extensions/units#pc"
                                     : name == "Manual" || name == "LFO Speed"
                                         ? "http://lv2plug.in/ns/extensions/units#hz"
                                         : "";
        EXPECT_EQ(unit, expected) << name << " labelled '" << label << "'";
    }
    lilv_node_free(unitKey);
}

// A host with no features at all (lv2apply) gets an instance that plays as
// under a host that sends no transport, synced at 120 bpm, and keeps no state.
TEST_F(Lv2, WithoutFeaturesItRunsWithoutTransportOrState) {
    const Signal signal(6000);
    for (const char* program : {"Aliens", "Wash out"}) {
        auto mapped = make();
        lv2host::Instance bare(world, kRate, 512, lv2host::Instance::Features::None);
        bare.activate();
        for (lv2host::Instance* plugin : {mapped.get(), &bare}) {
            plugin->applyState(world.preset(program).get());
            plugin->set("sync", 1.0f);
        }
        EXPECT_EQ(render(bare, signal, {256}), render(*mapped, signal, {256})) << program;
    }
    lv2host::Instance bare(world, kRate, 512, lv2host::Instance::Features::None);
    const LV2_State_Interface* state = bare.stateInterface();
    ASSERT_NE(state, nullptr);
    const auto store = [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) {
        return LV2_STATE_SUCCESS;
    };
    EXPECT_EQ(state->save(bare.handle(), store, nullptr, LV2_STATE_IS_POD, nullptr),
              LV2_STATE_ERR_NO_FEATURE);
}

TEST_F(Lv2, InstantiationRefusesRatesBelowOneHertz) {
    for (double rate :
         {0.0, -44100.0, 1e-38, 0.999, static_cast<double>(NAN), static_cast<double>(INFINITY)})
        EXPECT_THROW(lv2host::Instance(world, rate, 512), lv2host::Error) << rate;
    EXPECT_NO_THROW(lv2host::Instance(world, 1.0, 512));
}

// ---------------------------------------------- the LFO at every sample rate
//
// Both built plug-ins as users meet them: a fresh instance with no program
// selected, a state saved and loaded, a host that changes the sample rate
// between resumes or sends an absurd tempo.

// VST 2.x parameter indices.
constexpr int32_t kSpeed = 4;  // LFO Speed, 0 to 25 Hz
constexpr int32_t kLfoDepthIndex = 5;
constexpr int32_t kMixIndex = 6;
constexpr int32_t kSyncIndex = 7;
constexpr int32_t kStereoIndex = 8;
constexpr int32_t kDivisionIndex = 10;

bool sameBits(const vsthost::Channels& a, const vsthost::Channels& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

vsthost::Channels toChannels(const Signal& s) { return {s.left, s.right}; }
Output fromChannels(const vsthost::Channels& c) { return Output{c[0], c[1]}; }

vsthost::Effect startedVst(float rate) {
    vsthost::Effect fx = vsthost::Effect::load(KELVOPHASER_PATH);
    fx.setSampleRate(rate);
    fx.setBlockSize(512);
    fx.resume();
    return fx;
}

// A sine on both channels, for following the sweep through the output level.
Signal sine(double rate, double seconds, double hertz = 1000.0) {
    Signal s(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < s.left.size(); ++i)
        s.left[i] = s.right[i] =
            static_cast<float>(0.5 * std::sin(2.0 * M_PI * hertz * static_cast<double>(i) / rate));
    return s;
}

// The left output's power in blocks of about a millisecond: the sweep moving
// the notches past the sine makes it rise and fall once per LFO cycle.
std::vector<double> levels(const std::vector<float>& out, double rate) {
    const size_t block = static_cast<size_t>(rate / 1000.0);
    std::vector<double> level;
    for (size_t start = 0; start + block <= out.size(); start += block) {
        double sum = 0.0;
        for (size_t i = start; i < start + block; ++i) sum += static_cast<double>(out[i]) * out[i];
        level.push_back(sum / static_cast<double>(block));
    }
    return level;
}

// The frequency, near `guess`, at which the levels (one per `step` seconds)
// have their strongest component: the LFO's rate, found to well below 0.1 %
// over a few dozen cycles (Hann window, the peak searched by golden section).
double sweepFrequency(const std::vector<double>& level, double step, double guess) {
    double mean = 0.0;
    for (double v : level) mean += v / static_cast<double>(level.size());
    auto strength = [&](double f) {
        double re = 0.0, im = 0.0;
        const double n = static_cast<double>(level.size());
        for (size_t i = 0; i < level.size(); ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n);
            const double phase = 2.0 * M_PI * f * step * static_cast<double>(i);
            re += w * (level[i] - mean) * std::cos(phase);
            im -= w * (level[i] - mean) * std::sin(phase);
        }
        return re * re + im * im;
    };
    double low = guess * 0.97, high = guess * 1.03;
    const double golden = 0.6180339887498949;
    for (int i = 0; i < 60; ++i) {
        const double a = high - golden * (high - low), b = low + golden * (high - low);
        if (strength(a) > strength(b))
            high = b;
        else
            low = a;
    }
    return 0.5 * (low + high);
}

// A fresh instance sounds as one whose LFO Speed the host wrote again at its
// default: the LFO step is derived for the rate the host set, not for the
// rate the effect was built with.
TEST_F(Lv2, AFreshInstanceRunsTheLfoAtItsSetSpeedAtEveryRate) {
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        const Signal signal(static_cast<size_t>(rate * 0.75));
        vsthost::Effect fresh = startedVst(static_cast<float>(rate));
        vsthost::Effect written = startedVst(static_cast<float>(rate));
        ASSERT_TRUE(written.setParamFromText(kSpeed, "0.15"));
        EXPECT_TRUE(sameBits(fresh.processBuffers(toChannels(signal), 512),
                             written.processBuffers(toChannels(signal), 512)))
            << "VST 2.x at " << rate << " Hz";

        lv2host::Instance lv2Fresh(world, rate, 512), lv2Written(world, rate, 512);
        lv2Fresh.activate();
        lv2Written.activate();
        float nothing[1] = {0.0f};
        const float* in[2] = {nothing, nothing};
        float* out[2] = {nothing, nothing};
        lv2Written.set("speed", 1.0f);
        lv2Written.run(in, out, 0, nullptr);  // a run of no frames commits it
        lv2Written.set("speed", 0.15f);
        const Output lv2 = render(lv2Fresh, signal, {512});
        EXPECT_EQ(lv2, render(lv2Written, signal, {512})) << "LV2 at " << rate << " Hz";
        EXPECT_EQ(fromChannels(
                      startedVst(static_cast<float>(rate)).processBuffers(toChannels(signal), 512)),
                  lv2)
            << "VST 2.x and LV2 at " << rate << " Hz";
    }
}

// The host changes the rate between resumes: at each rate the sweep runs at
// the set speed (its cycles counted in the output level), and sounds as in a
// fresh instance told that speed at that rate.
TEST_F(Lv2, TheLfoKeepsItsSpeedWhenTheHostChangesTheRate) {
    constexpr float kHertz = 10.0f;
    vsthost::Effect fx = startedVst(44100.0f);
    ASSERT_TRUE(fx.setParamFromText(kSpeed, "10"));
    ASSERT_TRUE(fx.setParamFromText(kLfoDepthIndex, "100"));
    ASSERT_TRUE(fx.setParamFromText(kStereoIndex, "50"));
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 44100.0f}) {
        fx.suspend();
        fx.setSampleRate(rate);
        fx.resume();
        const Signal signal = sine(rate, 3.0);
        const vsthost::Channels out = fx.processBuffers(toChannels(signal), 512);
        const double measured =
            sweepFrequency(levels(out[0], rate), static_cast<size_t>(rate / 1000.0) / rate, kHertz);
        EXPECT_NEAR(measured / kHertz, 1.0, 2e-4) << measured << " Hz at " << rate << " Hz";

        vsthost::Effect reference = startedVst(rate);
        ASSERT_TRUE(reference.setParamFromText(kSpeed, "10"));
        ASSERT_TRUE(reference.setParamFromText(kLfoDepthIndex, "100"));
        ASSERT_TRUE(reference.setParamFromText(kStereoIndex, "50"));
        EXPECT_TRUE(sameBits(reference.processBuffers(toChannels(signal), 512), out))
            << rate << " Hz";
    }
}

// Render, save, load into a fresh instance, render again: the same samples.
TEST_F(Lv2, AStateLoadedIntoAFreshInstanceRendersTheSame) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const Signal signal(static_cast<size_t>(rate * 0.75));
        vsthost::Effect first = startedVst(static_cast<float>(rate));
        ASSERT_TRUE(first.setParamFromText(kMixIndex, "70"));
        const vsthost::Channels firstOut = first.processBuffers(toChannels(signal), 512);
        vsthost::Effect second = startedVst(static_cast<float>(rate));
        ASSERT_TRUE(second.setChunk(first.getChunk()));
        EXPECT_TRUE(sameBits(second.processBuffers(toChannels(signal), 512), firstOut))
            << "VST 2.x, " << rate;

        lv2host::Instance a(world, rate, 512);
        a.activate();
        a.set("mix", 70.0f);
        const Output aOut = render(a, signal, {512});
        lv2host::Instance b(world, rate, 512);
        b.activate();
        b.loadStateText(a.saveStateText("urn:kelvo-tests:round-trip"));
        EXPECT_EQ(render(b, signal, {512}), aOut) << "LV2, " << rate;
    }
}

// With LFO Sync on, a host tempo so large that one tick's step is many times
// 4π (1e12 bpm), or near the float limit (3.4e38 bpm), for one block; then
// 120 bpm: the output stays finite and the sweep moves again at once, as in
// an instance that never saw the spike.
TEST_F(Lv2, AHugeTempoForOneBlockLeavesTheSweepMoving) {
    const double rate = 48000.0;
    const Signal spike = sine(rate, 512 / rate), after = sine(rate, 5.0);
    // The level's swing over the first quarter second after the spike.
    auto swing = [&](const std::vector<float>& left) {
        const std::vector<float> start(left.begin(), left.begin() + static_cast<long>(rate / 4));
        const std::vector<double> level = levels(start, rate);
        return *std::max_element(level.begin(), level.end()) -
               *std::min_element(level.begin(), level.end());
    };
    auto synced = [&] {
        vsthost::Effect fx = startedVst(static_cast<float>(rate));
        fx.setParamFromText(kSyncIndex, "ON");
        fx.setParamFromText(kDivisionIndex, "1/16");
        fx.setParamFromText(kLfoDepthIndex, "100");
        return fx;
    };
    vsthost::Effect steady = synced();
    steady.host().setTransport(120.0, false);
    const double expectedSwing = swing(steady.processBuffers(toChannels(after), 512)[0]);
    ASSERT_GT(expectedSwing, 0.01);

    for (double tempo : {1e12, 3.4e38}) {
        vsthost::Effect fx = synced();
        fx.host().setTransport(tempo, false);
        fx.processBuffers(toChannels(spike), 512);
        fx.host().setTransport(120.0, false);
        const vsthost::Channels out = fx.processBuffers(toChannels(after), 512);
        EXPECT_TRUE(fromChannels(out).finite()) << "VST 2.x, " << tempo << " bpm";
        EXPECT_GT(swing(out[0]), 0.5 * expectedSwing) << "VST 2.x, " << tempo << " bpm";

        lv2host::Instance plugin(world, rate, 512);
        plugin.activate();
        plugin.set("sync", 1.0f);
        plugin.set("div", 19.0f);
        plugin.set("amount", 100.0f);
        lv2host::Transport transport;
        transport.beatsPerMinute = tempo;
        render(plugin, spike, {512}, &transport);
        transport.beatsPerMinute = 120.0;
        const Output lv2 = render(plugin, after, {512}, &transport);
        EXPECT_TRUE(lv2.finite()) << "LV2, " << tempo << " bpm";
        EXPECT_GT(swing(lv2.left), 0.5 * expectedSwing) << "LV2, " << tempo << " bpm";
    }
}

// Rates whose LFO step would overflow (below one tick a second) are refused:
// the effect goes on at its previous rate.
TEST_F(Lv2, AVstHostsTinySampleRateIsRefused) {
    const Signal signal(3000);
    vsthost::Effect reference = startedVst(48000.0f);
    const vsthost::Channels expected = reference.processBuffers(toChannels(signal), 256);
    for (float rate : {1e-38f, 0.5f, 0.999f}) {
        vsthost::Effect fx = startedVst(48000.0f);
        fx.suspend();
        fx.setSampleRate(rate);
        fx.resume();
        EXPECT_TRUE(sameBits(fx.processBuffers(toChannels(signal), 256), expected)) << rate;
    }
}

}  // namespace
