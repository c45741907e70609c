/*
 * Tests the VST 2.x host library against small fixture plug-ins and the real effect. It covers
 * loading through dlopen or from an entry already in the process, the host callback's call log and
 * answers, the simulated transport and its time info, MIDI sent by the plug-in, the dispatcher's
 * convenience calls, block-wise processing, the order of life-cycle calls, and moves of Effect.
 * The fixture reports what it last saw from the host through read-only parameters. Some tests also
 * reach its exported call log or live-instance count by dlsym on the same library. Most tests load
 * their own Effect, so call counts start from the single version probe made while creating it.
 */
#include "host/vst2_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vsthost::Effect;
using vsthost::LoadError;

// The fixture's read-only parameters report what it last saw from the host.
constexpr int32_t kGain = 0;
// Indices of the fixture's read-only parameters holding the tempo, sample position and PPQ
// position it last received.
constexpr int32_t kSeenTempo = 1;
constexpr int32_t kSeenPosition = 2;
constexpr int32_t kSeenPpq = 3;
// What those parameters read when the host handed over no time info, as the "no time info"
// transport case shows.
constexpr float kNoTime = -1.0f;

// Returns the LoadError text, or "(loaded)" when the load succeeds; a loaded Effect is destroyed
// again as soon as the try block ends.
std::string loadErrorOf(const std::string& path, intptr_t versionAnswer) {
    try {
        Effect effect = Effect::load(path, versionAnswer);
    } catch (const LoadError& error) {
        return error.what();
    }
    return "(loaded)";
}

// The loader's own text for a path, to check that it reaches the caller unchanged.
std::string dlopenError(const std::string& path) {
    // Opens the path directly, so that dlerror's own text can be searched for in the host's
    // message; a library that does open is closed at once.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        dlclose(handle);
        return "(loaded)";
    }
    return dlerror();
}

// Writes the given bytes to a unique file under /tmp and removes it on destruction, so a test can
// hand the loader a file that is not a library.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& contents) {
        char name[] = "/tmp/vsthost_test_XXXXXX.so";
        // The suffix length of 3 keeps ".so" at the end while the six X characters are replaced;
        // the file descriptor is written once and then closed.
        const int fd = mkstemps(name, 3);
        path = name;
        EXPECT_EQ(write(fd, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        close(fd);
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// A missing path and a text file must both fail with a message that carries dlopen's exact text
// and the host's "cannot load plug-in" prefix.
TEST(Load, LoaderFailuresCarryTheLoadersText) {
    TempFile notElf("this is not a shared library, only text\n");
    const std::string missing = "/nonexistent/dir/plugin.so";
    for (const std::string& path : {missing, notElf.path}) {
        SCOPED_TRACE(path);
        const std::string message = loadErrorOf(path, vsthost::kDefaultVersionAnswer);
        const std::string loaderText = dlopenError(path);
        EXPECT_NE(loaderText, "(loaded)");
        EXPECT_NE(message.find(loaderText), std::string::npos) << message;
        EXPECT_NE(message.find("cannot load plug-in"), std::string::npos) << message;
    }
}

// Each case pairs a fixture with the version the host reports. A version of 0 makes the fixture
// refuse creation, and the other two fixtures fail on their missing entry symbol or wrong magic.
TEST(Load, RefusedOrMalformedPluginsAreNamedPlainly) {
    struct Case {
        const char* path;
        intptr_t versionAnswer;
        const char* expected;
    };
    const Case cases[] = {
        {FIXTURE_NO_ENTRY_PLUGIN, 2400, "has no VSTPluginMain"},
        {FIXTURE_PLUGIN, 0, "plug-in refused creation"},
        {FIXTURE_BAD_MAGIC_PLUGIN, 2400, "wrong magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = loadErrorOf(c.path, c.versionAnswer);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// Version 1 is enough for the fixture to create, so it checks only for a non-zero answer.
TEST(Load, AnyNonZeroVersionAnswerLetsTheFixtureCreate) {
    Effect effect = Effect::load(FIXTURE_PLUGIN, 1);
    EXPECT_EQ(effect.effectName(), "Fixture");
}

// Effect::create works from an entry point that was already resolved. The inner scope destroys the
// effect before dlclose, so the plug-in's code is still mapped while it closes.
TEST(Load, CreateFromAnEntryAlreadyInTheProcess) {
    void* library = dlopen(FIXTURE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto entry = reinterpret_cast<vsthost::EntryProc>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    {
        Effect effect = Effect::create(entry);
        EXPECT_EQ(effect.effectName(), "Fixture");
        EXPECT_EQ(effect.host().callCount(mpc::audioMasterVersion), 1u);
        // A version answer of 0 and a null entry point must both throw LoadError rather than
        // return an effect.
        EXPECT_THROW(Effect::create(entry, 0), LoadError);
        EXPECT_THROW(Effect::create(nullptr), LoadError);
    }
    dlclose(library);
}

// The version probe comes before the effect record exists, so it reaches the host with a null
// effect; record().user points back at the host that answers the callbacks.
TEST(HostCallback, VersionProbeArrivesWithANullEffectAndIsCounted) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    vsthost::Host& host = effect.host();
    EXPECT_EQ(host.callCount(mpc::audioMasterVersion), 1u);
    EXPECT_EQ(host.totalCalls(), 1u);
    const auto probe = host.lastCall(mpc::audioMasterVersion);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->effect, nullptr);
    EXPECT_EQ(effect.record().user, &host);

    // Each setProgram makes the fixture request a display update, so the total becomes 1 probe
    // plus 2 updates, which is 3.
    effect.setProgram(1);
    effect.setProgram(5);
    EXPECT_EQ(host.callCount(mpc::audioMasterUpdateDisplay), 2u);
    EXPECT_EQ(host.lastCall(mpc::audioMasterUpdateDisplay)->effect, &effect.record());
    EXPECT_EQ(host.totalCalls(), 3u);
    host.clearCallLog();
    EXPECT_EQ(host.totalCalls(), 0u);
}

// A handler installed on the host is consulted first. Here it answers getTime with its own
// VstTimeInfo, and the fixture reports that tempo of 77, yet the call is still counted once.
TEST(HostCallback, HandlerAnswersBeforeTheBuiltInAnswers) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    mpc::VstTimeInfo own{};
    own.tempo = 77.0;
    effect.host().setHandler([&own](const vsthost::HostCall& call) -> std::optional<intptr_t> {
        if (call.opcode == mpc::audioMasterGetTime) return reinterpret_cast<intptr_t>(&own);
        return std::nullopt;
    });
    // With 8 frames in blocks of 8 there is one process call, and so one getTime request.
    effect.processBuffers({std::vector<float>(8), std::vector<float>(8)}, 8);
    EXPECT_EQ(effect.getParameter(kSeenTempo), 77.0f);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 1u);
}

TEST(Transport, TimeInfoFollowsTheHostsTransport) {
    struct Case {
        const char* name;
        bool enabled;
        bool playing;
        float tempo, position, ppq;  // as seen in the third block
    };
    // Blocks of 100 at 48 kHz and 150 BPM: the third block starts at sample 200,
    // 200 / 48000 s * 2.5 beats/s = 0.0104167 quarter notes.
    const Case cases[] = {
        {"playing", true, true, 150.0f, 200.0f, 200.0f / 48000.0f * 2.5f},
        {"stopped", true, false, 150.0f, 0.0f, 0.0f},
        {"no time info", false, false, kNoTime, kNoTime, kNoTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Effect effect = Effect::load(FIXTURE_PLUGIN);
        effect.setSampleRate(48000.0f);
        effect.host().setTransport(150.0, c.playing);
        effect.host().setTimeInfoEnabled(c.enabled);
        // 300 frames in blocks of 100 make three blocks and three getTime requests, and the
        // fixture's parameters hold what it saw in the third block.
        effect.processBuffers(vsthost::Channels(2, std::vector<float>(300)), 100);
        EXPECT_EQ(effect.getParameter(kSeenTempo), c.tempo);
        EXPECT_EQ(effect.getParameter(kSeenPosition), c.position);
        EXPECT_NEAR(effect.getParameter(kSeenPpq), c.ppq, 1e-6);
        EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 3u);
        EXPECT_EQ(effect.host().lastCall(mpc::audioMasterGetTime)->value, 0x3E00);
    }
}

TEST(Transport, BarStartFollowsPositionInFourFour) {
    vsthost::Host host;
    host.timeInfo().sampleRate = 1000.0;
    host.setTransport(120.0, true);  // 2 beats per second
    host.advanceTransport(2600);     // 5.2 beats
    EXPECT_DOUBLE_EQ(host.timeInfo().ppqPos, 5.2);
    // In 4/4 the bar start is ppq rounded down to a multiple of 4: floor(5.2 / 4) * 4 = 4.
    EXPECT_DOUBLE_EQ(host.timeInfo().barStartPos, 4.0);
    EXPECT_NE(host.timeInfo().flags & mpc::kVstTransportPlaying, 0);
}

// 250 frames in blocks of 100 make blocks of 100, 100 and 50. The fixture sends one note-on per
// block at that block's last frame, with velocity equal to the block's index, so the recorded
// events keep the order they were sent in.
TEST(MidiOut, EventsSentByThePluginAreRecordedInOrder) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    effect.processBuffers(vsthost::Channels(2, std::vector<float>(250)), 100);
    const auto midi = effect.host().midiOut();
    ASSERT_EQ(midi.size(), 3u);
    const int32_t lastFrame[] = {99, 99, 49};
    for (size_t i = 0; i < midi.size(); ++i) {
        EXPECT_EQ(midi[i].deltaFrames, lastFrame[i]);
        EXPECT_EQ(midi[i].data[0], 0x90);
        EXPECT_EQ(midi[i].data[1], 60);
        EXPECT_EQ(midi[i].data[2], i);
    }
    // Each block's event goes through its own processEvents callback, giving three in all.
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterProcessEvents), 3u);
    effect.host().clearMidiOut();
    EXPECT_TRUE(effect.host().midiOut().empty());
}

// The fixture's Gain is shown as twice its normalised value, so 0.25 displays "0.50" and the text
// "1.5" stores 0.75. Text that is not a number is refused and leaves the value unchanged.
TEST(Dispatcher, ConvenienceCallsReachTheRightOpcodes) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    EXPECT_EQ(effect.effectName(), "Fixture");
    EXPECT_EQ(effect.vendorString(), "Host Tests");
    EXPECT_EQ(effect.productString(), "Fixture Product");
    EXPECT_EQ(effect.vendorVersion(), 7);
    EXPECT_EQ(effect.numParams(), 5);
    EXPECT_EQ(effect.uniqueId(), mpc::fourCharCode('f', 'x', 't', 'r'));
    EXPECT_EQ(effect.paramName(kGain), "Gain");
    EXPECT_EQ(effect.paramLabel(kGain), "x");
    EXPECT_EQ(effect.paramName(kSeenPpq), "Seen PPQ");
    EXPECT_TRUE(effect.canBeAutomated(kGain));
    EXPECT_FALSE(effect.canBeAutomated(kSeenTempo));

    effect.setParameter(kGain, 0.25f);
    EXPECT_EQ(effect.getParameter(kGain), 0.25f);
    EXPECT_EQ(effect.paramDisplay(kGain), "0.50");
    EXPECT_TRUE(effect.setParamFromText(kGain, "1.5"));
    EXPECT_EQ(effect.getParameter(kGain), 0.75f);
    EXPECT_FALSE(effect.setParamFromText(kGain, "loud"));
    EXPECT_EQ(effect.getParameter(kGain), 0.75f);

    // canDo answers 1 for supported, -1 for refused and 0 for unknown.
    EXPECT_EQ(effect.canDo("receiveVstTimeInfo"), 1);
    EXPECT_EQ(effect.canDo("bypass"), -1);
    EXPECT_EQ(effect.canDo("somethingElse"), 0);
}

// The fixture has two programs, so asking for the name of index 2 gives nullopt rather than text.
TEST(Dispatcher, ProgramsAndNames) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    EXPECT_EQ(effect.numPrograms(), 2);
    EXPECT_EQ(effect.program(), 0);
    EXPECT_EQ(effect.programName(), "Unity");
    EXPECT_EQ(effect.programNameIndexed(1), std::optional<std::string>("Silent"));
    EXPECT_EQ(effect.programNameIndexed(2), std::nullopt);
    effect.setProgram(1);
    EXPECT_EQ(effect.program(), 1);
    EXPECT_EQ(effect.programName(), "Silent");
}

// The fixture's chunk is 8 bytes. Restoring it brings back gain 0.3, while a 3-byte or empty chunk
// is refused and leaves the value as it was.
TEST(Dispatcher, ChunkRoundTripAndRefusal) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    effect.setParameter(kGain, 0.3f);
    const std::vector<uint8_t> saved = effect.getChunk();
    ASSERT_EQ(saved.size(), 8u);
    effect.setParameter(kGain, 0.9f);
    EXPECT_TRUE(effect.setChunk(saved));
    EXPECT_EQ(effect.getParameter(kGain), 0.3f);
    EXPECT_FALSE(effect.setChunk({1, 2, 3}));
    EXPECT_FALSE(effect.setChunk({}));
    EXPECT_EQ(effect.getParameter(kGain), 0.3f);
}

// 37 frames in blocks of 16 are processed as 16 + 16 + 5. Each sample must come out doubled in its
// own channel, which shows that the host copies block by block without swapping or shifting the
// channels.
TEST(Process, BuffersAreSplitIntoBlocksAndChannelsKeepTheirOrder) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    effect.setParameter(kGain, 1.0f);  // plain gain 2
    vsthost::Channels input(2, std::vector<float>(37));
    for (size_t i = 0; i < 37; ++i) {
        input[0][i] = static_cast<float>(i);
        input[1][i] = -0.5f * static_cast<float>(i);
    }
    const vsthost::Channels output = effect.processBuffers(input, 16);
    ASSERT_EQ(output.size(), 2u);
    ASSERT_EQ(output[0].size(), 37u);
    for (size_t i = 0; i < 37; ++i) {
        EXPECT_EQ(output[0][i], 2.0f * input[0][i]) << i;
        EXPECT_EQ(output[1][i], 2.0f * input[1][i]) << i;
    }
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 3u);  // 16 + 16 + 5
}

using CallLog = std::vector<std::pair<int32_t, int32_t>>;

// The fixture's log of dispatcher calls (opcode, value) and processing calls
// (-1, frames). Holds the library open, so the log outlives the instances.
class FixtureCallLog {
public:
    // Opening the fixture library again raises its reference count, so the fixture's log stays
    // mapped after each Effect unloads it. The first take() drains whatever was logged before the
    // test.
    explicit FixtureCallLog(const char* path) : library(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(library, nullptr);
        read = reinterpret_cast<int (*)(int32_t(*)[2], int, int)>(dlsym(library, "fixtureCallLog"));
        take();
    }
    ~FixtureCallLog() { dlclose(library); }
    FixtureCallLog(const FixtureCallLog&) = delete;
    FixtureCallLog& operator=(const FixtureCallLog&) = delete;

    // The calls since the last take.
    CallLog take() {
        // The entry buffer holds 4096 pairs, and the copy loop stops there even if read reports a
        // larger length.
        static int32_t entries[4096][2];
        const int length = read(entries, 4096, 1);
        CallLog log;
        for (int i = 0; i < length && i < 4096; ++i) log.emplace_back(entries[i][0], entries[i][1]);
        return log;
    }

private:
    void* library;
    int (*read)(int32_t (*)[2], int, int) = nullptr;
};

// The closing sequence must be the same whether the caller suspends the effect first or destroys
// it while it is running. A running effect must get stopProcess and mainsChanged(0) before close.
TEST(LifeCycle, ThePluginIsDrivenInTheOrderHostsUse) {
    constexpr int32_t kProcessCall = -1;
    const std::vector<int32_t> lifeCycle = {
        mpc::effOpen,         mpc::effClose,         mpc::effSetSampleRate,
        mpc::effSetBlockSize, mpc::effMainsChanged,  mpc::effStartProcess,
        mpc::effStopProcess,  mpc::effProcessEvents, kProcessCall};
    // Keeps only the life-cycle opcodes and process calls, so name queries and other dispatcher
    // traffic do not affect the comparison.
    const auto relevant = [&lifeCycle](const CallLog& log) {
        CallLog kept;
        for (const auto& call : log) {
            if (std::find(lifeCycle.begin(), lifeCycle.end(), call.first) != lifeCycle.end()) {
                kept.push_back(call);
            }
        }
        return kept;
    };
    struct Case {
        const char* name;
        bool suspendFirst;
    };
    for (const Case& c :
         {Case{"suspended by the caller", true}, Case{"closed while running", false}}) {
        SCOPED_TRACE(c.name);
        FixtureCallLog calls(FIXTURE_PLUGIN);
        {
            Effect effect = Effect::load(FIXTURE_PLUGIN);
            effect.setSampleRate(48000.0f);
            effect.setBlockSize(32);
            effect.resume();
            // 40 frames in blocks of 32 give process calls of 32 and 8 frames, as the expected log
            // shows.
            effect.processBuffers(vsthost::Channels(2, std::vector<float>(40)), 32);
            if (c.suspendFirst) effect.suspend();
        }
        const CallLog expected = {{mpc::effOpen, 0},          {mpc::effSetSampleRate, 0},
                                  {mpc::effSetBlockSize, 32}, {mpc::effMainsChanged, 1},
                                  {mpc::effStartProcess, 0},  {kProcessCall, 32},
                                  {kProcessCall, 8},          {mpc::effStopProcess, 0},
                                  {mpc::effMainsChanged, 0},  {mpc::effClose, 0}};
        EXPECT_EQ(relevant(calls.take()), expected);
    }
}

// The fixture has no processReplacing, so the host must use the accumulating process call. Output
// equal to exactly 1.5 times the input is possible only if each block's output buffer is cleared
// first.
TEST(Process, AnAccumulatingPluginGetsClearedOutputs) {
    Effect effect = Effect::load(FIXTURE_ACCUMULATING_PLUGIN);
    ASSERT_EQ(effect.record().processReplacing, nullptr);
    effect.setParameter(kGain, 0.75f);  // plain gain 1.5
    vsthost::Channels input(2, std::vector<float>(50));
    for (size_t i = 0; i < 50; ++i) input[0][i] = input[1][i] = 0.01f * static_cast<float>(i);
    // Blocks reuse one output buffer: leftovers from the last block would add up.
    const vsthost::Channels output = effect.processBuffers(input, 16);
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 50; ++i) ASSERT_EQ(output[c][i], 1.5f * input[c][i]) << i;
    }
}

TEST(HostCallback, TheHostAnswersWhatPluginsAskFor) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    effect.setSampleRate(44100.0f);
    effect.setBlockSize(256);
    effect.host().setIdentity("Tandrel", "vst2-render", 202);
    // Calls the host's answer directly with a HostCall naming this effect, without going through
    // the plug-in.
    const auto ask = [&effect](int32_t opcode, void* ptr = nullptr) {
        return effect.host().answer(vsthost::HostCall{&effect.record(), opcode, 0, 0, ptr, 0.0f});
    };
    EXPECT_EQ(ask(mpc::audioMasterGetSampleRate), 44100);
    EXPECT_EQ(ask(mpc::audioMasterGetBlockSize), 256);
    EXPECT_EQ(ask(mpc::audioMasterGetVendorVersion), 202);
    // The buffer is filled with 'x' and made larger than the limit, so a missing terminator or an
    // overlong copy would show up in the checks.
    char text[mpc::kVstMaxVendorStrLen + 8];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(ask(mpc::audioMasterGetVendorString, text), 1);
    EXPECT_STREQ(text, "Tandrel");
    EXPECT_EQ(ask(mpc::audioMasterGetProductString, text), 1);
    EXPECT_STREQ(text, "vst2-render");
    effect.host().setIdentity(std::string(200, 'v'), "p", 1);
    ask(mpc::audioMasterGetVendorString, text);
    // A 200-character vendor is cut to kVstMaxVendorStrLen - 1 characters plus its terminating
    // zero.
    EXPECT_EQ(std::strlen(text), mpc::kVstMaxVendorStrLen - 1);  // cut to fit the buffer
    for (const char* yes : {"sendVstTimeInfo", "receiveVstEvents", "startStopProcess"}) {
        std::string question = yes;
        EXPECT_EQ(ask(mpc::audioMasterCanDo, question.data()), 1) << yes;
    }
    for (const char* no : {"sizeWindow", "openFileSelector", ""}) {
        std::string question = no;
        EXPECT_EQ(ask(mpc::audioMasterCanDo, question.data()), 0) << no;
    }
    // A null canDo question answers 0, like an empty or unknown one.
    EXPECT_EQ(ask(mpc::audioMasterCanDo, nullptr), 0);
    EXPECT_EQ(ask(mpc::audioMasterIdle), 0);
    EXPECT_EQ(ask(mpc::audioMasterUpdateDisplay), 1);
    EXPECT_FALSE(effect.host().midiWanted());
    // wantMidi needs no answer to be checked; the host only records that the plug-in asked for
    // MIDI.
    ask(mpc::audioMasterWantMidi);
    EXPECT_TRUE(effect.host().midiWanted());
}

TEST(Transport, TimeInfoCarriesTheFieldsAskedFor) {
    vsthost::Host host;
    host.timeInfo().sampleRate = 48000.0;
    host.setTransport(120.0, true);
    host.advanceTransport(36000);  // 0.75 s: 1.5 quarter notes, 36 MIDI clocks exactly
    host.advanceTransport(100);
    const auto ask = [&host](intptr_t request) {
        const intptr_t answer = host.answer(
            vsthost::HostCall{nullptr, mpc::audioMasterGetTime, 0, request, nullptr, 0.0f});
        // The answer is the address of the host's VstTimeInfo, so the fields are copied out by
        // value before the next request changes them.
        return *reinterpret_cast<const mpc::VstTimeInfo*>(answer);
    };
    const mpc::VstTimeInfo tempoOnly = ask(mpc::kVstTempoValid);
    EXPECT_EQ(tempoOnly.flags, mpc::kVstTransportPlaying | mpc::kVstTempoValid);
    EXPECT_EQ(tempoOnly.tempo, 120.0);
    EXPECT_EQ(tempoOnly.samplePos, 36100.0);

    // A request value of 0 returns every field the host has, so its flags match the host's own
    // flags.
    const mpc::VstTimeInfo everything = ask(0);  // no request: all the host has
    EXPECT_EQ(everything.flags, host.timeInfo().flags);

    const mpc::VstTimeInfo timed =
        ask(mpc::kVstPpqPosValid | mpc::kVstNanosValid | mpc::kVstClockValid);
    EXPECT_EQ(timed.flags & mpc::kVstNanosValid, mpc::kVstNanosValid);
    // Nanoseconds follow from the sample position: 36100 / 48000 s is about 752083333 ns.
    EXPECT_NEAR(timed.nanoSeconds, 36100.0 / 48000.0 * 1e9, 1.0);
    // A MIDI clock every 1000 samples at 120 BPM and 48 kHz; the last was at 36000.
    EXPECT_EQ(timed.flags & mpc::kVstClockValid, mpc::kVstClockValid);
    // 120 BPM is 2 quarters a second, and 24 clocks per quarter make 48 clocks a second, so one
    // clock falls every 1000 samples. The next clock is at 37000, and 37000 - 36100 = 900.
    EXPECT_EQ(timed.samplesToNextClock, 900);
    // Bars were not asked for, so their flag stays clear.
    EXPECT_EQ(timed.flags & mpc::kVstBarsValid, 0);

    host.setTimeInfoEnabled(false);
    // With time info disabled, getTime answers 0 instead of a pointer.
    EXPECT_EQ(host.answer(vsthost::HostCall{nullptr, mpc::audioMasterGetTime, 0, 0, nullptr, 0.0f}),
              0);
}

// These calls must be refused before any block runs: one channel, channels of unequal length, a
// block size of 0, and one input with two outputs. The count of zero getTime requests shows that
// the plug-in was never called.
TEST(Process, MismatchedChannelsAreRejectedBeforeThePluginSeesThem) {
    Effect effect = Effect::load(FIXTURE_PLUGIN);
    EXPECT_THROW(effect.processBuffers(vsthost::Channels(1, std::vector<float>(4)), 4),
                 std::invalid_argument);
    EXPECT_THROW(effect.processBuffers({std::vector<float>(4), std::vector<float>(3)}, 4),
                 std::invalid_argument);
    EXPECT_THROW(effect.processBuffers(vsthost::Channels(2, std::vector<float>(4)), 0),
                 std::invalid_argument);
    float sample = 0.0f;
    EXPECT_THROW(effect.process({&sample}, {&sample, &sample}, 1), std::invalid_argument);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 0u);
}

TEST(Lifetime, EachInstanceIsClosedOnceThroughMoves) {
    void* library = dlopen(FIXTURE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto liveInstances = reinterpret_cast<int (*)()>(dlsym(library, "fixtureLiveInstances"));
    ASSERT_NE(liveInstances, nullptr);
    {
        Effect first = Effect::load(FIXTURE_PLUGIN);
        Effect second = Effect::load(FIXTURE_PLUGIN);
        EXPECT_EQ(liveInstances(), 2);
        // Move construction hands over the instance without closing anything, so the live count
        // stays at 2.
        Effect moved(std::move(first));
        EXPECT_EQ(liveInstances(), 2);
        second = std::move(moved);  // closes what second held
        EXPECT_EQ(liveInstances(), 1);
        // The host side moved with the record: callbacks still find it.
        second.setProgram(1);
        EXPECT_EQ(second.host().callCount(mpc::audioMasterUpdateDisplay), 1u);
    }
    // Leaving the scope closes only the one instance still held; the moved-from effects close
    // nothing, so the count reaches 0.
    EXPECT_EQ(liveInstances(), 0);
    dlclose(library);
}

// 128 frames in blocks of 64 make two blocks and two getTime requests, and every output sample
// must be finite.
TEST(RealPlugin, KelvoPhaserLoadsProcessesAndCloses) {
    Effect effect = Effect::load(KELVOPHASER_PLUGIN);
    EXPECT_EQ(effect.record().magic, mpc::kEffectMagic);
    EXPECT_EQ(effect.effectName(), "Kelvo Phaser");
    EXPECT_EQ(effect.numParams(), 11);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterVersion), 1u);
    effect.setSampleRate(48000.0f);
    effect.setBlockSize(64);
    effect.resume();
    effect.host().setTransport(120.0, true);
    const vsthost::Channels output =
        effect.processBuffers(vsthost::Channels(2, std::vector<float>(128, 0.25f)), 64);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterGetTime), 2u);
    for (const auto& channel : output) {
        for (float sample : channel) ASSERT_TRUE(std::isfinite(sample));
    }
}

}  // namespace
