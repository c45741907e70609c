// What Ardour 7.3 sends, replayed call by call against the built plug-in. Each
// sequence was recorded from Ardour with tests/daw/call_recorder (plug-in scan,
// preset listing, session creation, session reload, offline export) and
// differs from what a tidy host does; each test checks that the difference
// does not show, in milliseconds rather than in the end-to-end run.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/vst2/abi.h"
#include "host/vst2_host.h"

using namespace kelvo;  // the effect's names

namespace {

using vsthost::Channels;
using vsthost::Effect;

Effect load() { return Effect::load(KELVOPHASER_PATH); }

constexpr float kRate = 48000.0f;
constexpr double kTempo = 120.0;
// Ardour sets these validity bits (and two automation bits) in every time
// record, whether the transport plays or not.
constexpr int32_t kArdourTimeFlags = 0x2fc0;
constexpr int32_t kStopped = kArdourTimeFlags;
constexpr int32_t kPlaying = kArdourTimeFlags | mpc::kVstTransportPlaying;
constexpr int32_t kStarting = kPlaying | mpc::kVstTransportChanged;
constexpr int32_t kStopping = kArdourTimeFlags | mpc::kVstTransportChanged;

constexpr int32_t kAliens = 9;
const char* const kProgramNames[] = {"default",  "Starlune", "Uni-Vibe", "8-Stager",   "8-Viber",
                                     "Wash out", "Comfort",  "Vibrato",  "Feedbacker", "Aliens"};

// One processing call as Ardour makes it: its length, and the position and
// transport state of the time record it answers during that call.
struct Block {
    int32_t frames;
    double samplePos;
    int32_t flags;
};

// Ardour's musical positions come rounded to its 1/1920-beat step.
double ardourPpq(double samplePos) {
    const double beats = samplePos / kRate * kTempo / 60.0;
    return std::round(beats * 1920.0) / 1920.0;
}

std::vector<Block> rolling(double fromPos, int32_t period, int count, int32_t firstFlags) {
    std::vector<Block> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back({period, fromPos + i * period, i == 0 ? firstFlags : kPlaying});
    return blocks;
}

std::vector<Block> operator+(std::vector<Block> a, const std::vector<Block>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Channels noise(size_t frames, unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> sample(-0.25f, 0.25f);
    Channels in(2, std::vector<float>(frames));
    for (auto& channel : in)
        for (float& v : channel) v = sample(random);
    return in;
}

// Runs `blocks` back to back over `in` from frame `at` on and returns what the
// plug-in wrote, block after block.
Channels play(Effect& effect, const std::vector<Block>& blocks, const Channels& in, size_t at = 0) {
    Channels out(2);
    effect.host().setTimeInfoEnabled(true);
    for (const Block& b : blocks) {
        mpc::VstTimeInfo& time = effect.host().timeInfo();
        time.samplePos = b.samplePos;
        time.sampleRate = kRate;
        time.ppqPos = ardourPpq(b.samplePos);
        time.tempo = kTempo;
        time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        time.flags = b.flags;
        const auto n = static_cast<size_t>(b.frames);
        std::vector<float> l(in[0].begin() + at, in[0].begin() + at + n);
        std::vector<float> r(in[1].begin() + at, in[1].begin() + at + n);
        effect.process({l.data(), r.data()}, {l.data(), r.data()}, b.frames);
        out[0].insert(out[0].end(), l.begin(), l.end());
        out[1].insert(out[1].end(), r.begin(), r.end());
        at += n;
    }
    return out;
}

Effect prepared(int32_t blockSize) {
    Effect effect = load();
    effect.setSampleRate(kRate);
    effect.setBlockSize(blockSize);
    return effect;
}

std::vector<float> values(Effect& effect) {
    std::vector<float> v;
    for (int32_t i = 0; i < kKelvoParameterCount; ++i) v.push_back(effect.getParameter(i));
    return v;
}

// The scanner and the preset lister each open an instance, ask, switch it off
// without ever having switched it on, and close it; the preset lister does so
// while the session's own instance plays. Neither may call the host beyond
// the version probe, and nothing may reach the playing instance.
TEST(ArdourSequences, ShortLivedInstancesThatAreOnlySwitchedOff) {
    const Channels in = noise(4096, 1);
    const std::vector<Block> blocks = rolling(0, 1024, 4, kStarting);
    Effect alone = prepared(1024);
    alone.resume();
    const Channels expected = play(alone, blocks, in);

    Effect session = prepared(1024);
    session.resume();
    Channels heard = play(session, {blocks[0], blocks[1]}, in);
    {  // ardour-vst-scanner
        Effect scan = load();
        EXPECT_EQ(scan.dispatch(mpc::effOpen), 0);
        EXPECT_EQ(scan.vstVersion(), 2400);
        EXPECT_EQ(scan.effectName(), "Kelvo Phaser");
        EXPECT_EQ(scan.vendorString(), "Tandrel");
        EXPECT_EQ(scan.category(), mpc::kPlugCategEffect);
        for (const char* asked :
             {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent"})
            EXPECT_EQ(scan.canDo(asked), -1) << asked;
        for (const char* asked : {"receiveVstMidiEvents", "sendVstMidiEvents"})
            EXPECT_EQ(scan.canDo(asked), 0) << asked;
        scan.suspend();
        EXPECT_EQ(scan.host().totalCalls(), 1u) << "only the version probe";
    }
    {  // the plug-in selector's preset list
        Effect lister = load();
        EXPECT_EQ(lister.dispatch(mpc::effOpen), 0);
        EXPECT_EQ(lister.vstVersion(), 2400);
        for (int32_t i = 0; i < kKelvoProgramCount; ++i)
            EXPECT_EQ(lister.programNameIndexed(i), kProgramNames[i]);
        EXPECT_EQ(lister.programNameIndexed(kKelvoProgramCount), std::nullopt);
        lister.suspend();
        EXPECT_EQ(lister.host().totalCalls(), 1u) << "only the version probe";
    }
    const Channels rest = play(session, {blocks[2], blocks[3]}, in, 2048);
    for (size_t c = 0; c < 2; ++c) {
        heard[c].insert(heard[c].end(), rest[c].begin(), rest[c].end());
        EXPECT_EQ(heard[c], expected[c]) << "channel " << c;
    }
}

// A session is built in one order and loaded in another: when loading, Ardour
// sets the parameters it saved (some stale: after a program change its own
// copies keep the values from before), before switching the plug-in on; then
// it selects the saved program, loads the chunk, and switches on a second time
// without switching off in between. Creating and loading must both end where a
// tidy host ends: same values, program, chunk and sound.
TEST(ArdourSequences, CreatingAndReloadingASessionEndWhereATidyHostEnds) {
    const float division = 14.0f / 19.0f;
    Effect tidy = prepared(1200);
    tidy.resume();
    tidy.setProgram(kAliens);
    tidy.setParameter(kLfoSync, 1.0f);
    tidy.setParameter(kLfoDivision, division);
    tidy.setParameter(kManual, 0.125f);

    Effect created = prepared(1200);
    for (int32_t i = 0; i < kKelvoParameterCount; ++i) created.getParameter(i);
    EXPECT_EQ(created.canDo("bypass"), -1);
    EXPECT_EQ(created.dispatch(mpc::effSetBypass, 0, 0), 0);
    created.resume();
    for (int32_t i = 0; i < 10; ++i) created.programNameIndexed(i);
    EXPECT_EQ(created.dispatch(mpc::effBeginSetProgram), 0);
    created.setProgram(kAliens);
    EXPECT_EQ(created.dispatch(mpc::effEndSetProgram), 0);
    for (auto [index, value] :
         {std::pair{kLfoSync, 1.0f}, {kLfoDivision, division}, {kManual, 0.125f}}) {
        created.getParameter(index);
        created.setParameter(index, value);
    }
    const std::vector<uint8_t> saved = created.getChunk();
    EXPECT_EQ(created.program(), kAliens);

    Effect reloaded = prepared(1200);
    reloaded.canDo("bypass");
    reloaded.dispatch(mpc::effSetBypass, 0, 0);
    reloaded.setParameter(kFeedback, 0.5f);  // stale: the default, not the program's
    reloaded.setParameter(kManual, 0.125f);
    reloaded.setParameter(kLfoSync, 1.0f);
    reloaded.setParameter(kLfoDivision, division);
    reloaded.resume();
    reloaded.setProgram(kAliens);
    EXPECT_TRUE(reloaded.setChunk(saved));
    reloaded.vstVersion();
    reloaded.resume();

    const Channels in = noise(10 * 1200, 2);
    const std::vector<Block> blocks = std::vector<Block>{{1200, 0, kStopped}, {1200, 0, kStopped}} +
                                      rolling(0, 1200, 8, kStarting);
    const Channels expected = play(tidy, blocks, in);
    for (Effect* effect : {&created, &reloaded}) {
        const char* which = effect == &created ? "created" : "reloaded";
        EXPECT_EQ(values(*effect), values(tidy)) << which;
        EXPECT_EQ(effect->program(), kAliens) << which;
        EXPECT_EQ(effect->getChunk(), tidy.getChunk()) << which;
        EXPECT_EQ(play(*effect, blocks, in), expected) << which;
    }
}

// When an offline export ends, Ardour switches the plug-in off and on again
// from its audio thread between two blocks and plays on with the transport
// stopped. The stream must go on as if nothing had happened: the filters keep
// their state and the oscillator its phase.
TEST(ArdourSequences, SwitchingOffAndOnBetweenBlocksLeavesTheStreamAlone) {
    const std::vector<Block> exported = rolling(0, 1200, 5, kStarting);
    const std::vector<Block> after = {
        {1200, 0, kStopping}, {1200, 0, kStopped}, {1200, 0, kStopped}};
    const Channels in = noise(8 * 1200, 3);
    Effect steady = prepared(1200);
    Effect ardour = prepared(1200);
    for (Effect* effect : {&steady, &ardour}) {
        effect->resume();
        effect->setProgram(kAliens);
        effect->setParameter(kLfoSync, 1.0f);
    }
    const Channels expected = play(steady, exported + after, in);

    Channels heard = play(ardour, exported, in);
    ardour.suspend();
    ardour.resume();
    const Channels rest = play(ardour, after, in, 5 * 1200);
    for (size_t c = 0; c < 2; ++c) {
        heard[c].insert(heard[c].end(), rest[c].begin(), rest[c].end());
        EXPECT_EQ(heard[c], expected[c]) << "channel " << c;
    }
}

// With a period of 1024, Ardour reports a stopped transport at sample 272 (its
// latency compensation), splits the cycle in which the transport starts into
// 752 stopped and 272 playing samples, the latter at sample 0, and then plays
// on from 272 with positions rounded to 1/1920 beat. With LFO Sync on, what is
// played from the transport start must not depend on what ran before it: the
// oscillator restarts and the silent blocks leave the filters clean. (The
// update grid runs on from the last prepare, so the stopped stretch here is a
// whole number of update intervals: 1024 + 752 = 37 x 48 samples.)
TEST(ArdourSequences, TheTransportStartRestartsTheSyncedOscillatorWhateverRanBefore) {
    const std::vector<Block> start = {{272, 0, kStarting}};
    const std::vector<Block> rest = rolling(272, 1024, 6, kPlaying);
    const std::vector<Block> before = {{1024, 272, kStopped}, {752, 0, kStopped}};
    const Channels signal = noise(272 + 6 * 1024, 4);
    Channels silenceThenSignal(2, std::vector<float>(1776, 0.0f));
    for (size_t c = 0; c < 2; ++c)
        silenceThenSignal[c].insert(silenceThenSignal[c].end(), signal[c].begin(), signal[c].end());

    Effect fresh = prepared(1024);
    Effect ardour = prepared(1024);
    for (Effect* effect : {&fresh, &ardour}) {
        effect->resume();
        effect->setProgram(kAliens);  // 8 stages, feedback 90 %, stereo width
        effect->setParameter(kLfoSync, 1.0f);
        effect->setParameter(kLfoDivision, 1.0f);  // 1/16: a cycle every 6000 samples
    }
    const Channels expected = play(fresh, start + rest, signal);
    Channels heard = play(ardour, before + start + rest, silenceThenSignal);
    for (size_t c = 0; c < 2; ++c) {
        heard[c].erase(heard[c].begin(), heard[c].begin() + 1776);
        EXPECT_EQ(heard[c], expected[c]) << "channel " << c;
    }
}

}  // namespace
