// What the effect publishes for an editor: the LFO as the last coefficient
// update used it, readable from any thread while blocks run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/effect_rig.h"

namespace {

using namespace kelvo;

TEST(KelvoDisplay, NothingIsKnownBeforeTheFirstBlock) {
    KelvoPhaser effect;
    effect.prepare(48000.0, 512);
    float values[kKelvoDisplayValueCount] = {-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_EQ(mpc::PluginAccess::displayCount(effect), kKelvoDisplayValueCount);
    EXPECT_EQ(mpc::PluginAccess::readDisplay(effect, values, kKelvoDisplayValueCount), 0);
    EXPECT_EQ(values[0], -1.0f);
}

// After every block, at every block size a host uses, the values are the
// oscillator's as it stands, and over a second of a 2 Hz LFO they sweep the
// whole range on both sides.
TEST(KelvoDisplay, PublishedValuesFollowTheLfo) {
    for (const int32_t blockSize : {32, 100, 512}) {
        SCOPED_TRACE(blockSize);
        KelvoPhaser effect;
        mpc::PluginAccess::setParameterPlain(effect, kLfoSpeed, 2.0f);
        mpc::PluginAccess::setParameterPlain(effect, kStereo, 30.0f);
        effect.prepare(44100.0, blockSize);
        const rig::Stereo in = rig::testSignal(static_cast<size_t>(blockSize), 7);
        rig::Stereo out(in.size());
        float lowest[2] = {1.0f, 1.0f};
        float highest[2] = {0.0f, 0.0f};
        for (int32_t block = 0; block * blockSize < 44100; ++block) {
            rig::processBlock(effect, in, out, 0, blockSize);
            float values[kKelvoDisplayValueCount] = {};
            ASSERT_EQ(effect.readDisplay(values, kKelvoDisplayValueCount), kKelvoDisplayValueCount);
            EXPECT_EQ(values[kDisplayLeftSweep], effect.oscillator().left());
            EXPECT_EQ(values[kDisplayRightSweep], effect.oscillator().right());
            EXPECT_EQ(values[kDisplayLfoPhase], effect.oscillator().phase());
            EXPECT_EQ(values[kDisplaySampleRate], 44100.0f);
            for (int32_t side = 0; side < 2; ++side) {
                lowest[side] = std::min(lowest[side], values[side]);
                highest[side] = std::max(highest[side], values[side]);
            }
        }
        // Blocks of 512 see the triangle in steps of about 0.02.
        for (int32_t side = 0; side < 2; ++side) {
            EXPECT_LT(lowest[side], 0.05f);
            EXPECT_GT(highest[side], 0.95f);
        }
    }
}

TEST(KelvoDisplay, WritesNoMoreThanAsked) {
    KelvoPhaser effect;
    effect.prepare(48000.0, 64);
    const rig::Stereo in = rig::testSignal(64, 3);
    rig::Stereo out(in.size());
    rig::processBlock(effect, in, out, 0, 64);
    float values[kKelvoDisplayValueCount] = {-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_EQ(mpc::PluginAccess::readDisplay(effect, values, 2), 2);
    EXPECT_EQ(values[2], -1.0f);
    EXPECT_EQ(mpc::PluginAccess::readDisplay(effect, nullptr, 4), 0);
    EXPECT_EQ(mpc::PluginAccess::readDisplay(effect, values, 0), 0);
}

// An editor reads while the audio thread writes (ThreadSanitizer sees any
// race in the sanitizer presets); what it reads is always a value the LFO
// can give.
TEST(KelvoDisplay, ReadsWhileBlocksRun) {
    KelvoPhaser effect;
    mpc::PluginAccess::setParameterPlain(effect, kLfoSpeed, 25.0f);
    effect.prepare(48000.0, 128);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        const rig::Stereo in = rig::testSignal(128, 11);
        rig::Stereo out(in.size());
        for (int32_t block = 0; block < 2000; ++block) rig::processBlock(effect, in, out, 0, 128);
        done.store(true);
    });
    int32_t reads = 0;
    while (!done.load() || reads == 0) {
        float values[kKelvoDisplayValueCount] = {};
        if (effect.readDisplay(values, kKelvoDisplayValueCount) == 0) continue;
        ++reads;
        ASSERT_GE(values[kDisplayLeftSweep], 0.0f);
        ASSERT_LE(values[kDisplayLeftSweep], 1.0f);
        ASSERT_GE(values[kDisplayLfoPhase], -6.2832f);
        ASSERT_LT(values[kDisplayLfoPhase], 6.2832f);
    }
    audio.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
