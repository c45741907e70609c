// What must hold whatever happens between two samples: changes that land
// inside an update interval, automation in tiny blocks, non-finite input,
// and silence without flush-to-zero.
#include <gtest/gtest.h>

#include <cmath>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/effect_rig.h"

using namespace kelvo;  // the effect's names

namespace {

using rig::Stereo;

// Renders `in` in two calls, [0, split) and [split, end), with `change`
// applied in between.
template <typename Change>
Stereo renderWithChangeAt(KelvoPhaser& effect, const Stereo& in, size_t split, Change change) {
    Stereo out(in.size());
    rig::processBlock(effect, in, out, 0, static_cast<int32_t>(split));
    change(effect);
    rig::processBlock(effect, in, out, split, static_cast<int32_t>(in.size() - split));
    return out;
}

// A change made anywhere inside an update interval acts at the next update,
// exactly as if it were made on the grid, so the closed-form solution always
// uses the stage count and feedback that its gain product and scale were
// computed with. Interval 48 at 48 kHz; updates at multiples of 48.
TEST(KelvoPhaserRobustness, FeedbackFlipInsideAnIntervalActsAtTheNextUpdate) {
    const Stereo in = rig::testSignal(9600, 31);
    auto start = [](KelvoPhaser& e) {
        mpc::PluginAccess::setParameterPlain(e, kManual, 300.0f);
        mpc::PluginAccess::setParameterPlain(e, kLfoDepth, 30.0f);
        mpc::PluginAccess::setParameterPlain(e, kSpread, 40.0f);
        mpc::PluginAccess::setParameterPlain(e, kMix, 100.0f);
        mpc::PluginAccess::setParameterPlain(e, kFeedback, -100.0f);
        e.prepare(48000.0, 4096);
    };
    auto flip = [](KelvoPhaser& e) { mpc::PluginAccess::setParameterPlain(e, kFeedback, 100.0f); };

    KelvoPhaser onGrid;
    start(onGrid);
    const Stereo reference = renderWithChangeAt(onGrid, in, 528, flip);
    EXPECT_LT(rig::peak(reference), rig::kStableBound);

    for (size_t offset : {1u, 2u, 24u, 47u}) {
        SCOPED_TRACE(offset);
        KelvoPhaser effect;
        start(effect);
        const Stereo out = renderWithChangeAt(effect, in, 480 + offset, flip);
        EXPECT_LT(rig::peak(out), rig::kStableBound);
        EXPECT_TRUE(rig::sameBits(out.left, reference.left));
        EXPECT_TRUE(rig::sameBits(out.right, reference.right));
    }
}

// "Feedbacker" (4 stages, feedback -86 %) to "Aliens" (8 stages, +90 %): stage
// count and feedback change together, at every offset within an interval.
TEST(KelvoPhaserRobustness, ProgramSwitchAtEveryOffsetActsAtTheNextUpdate) {
    const Stereo in = rig::testSignal(4800, 37);
    auto toAliens = [](KelvoPhaser& e) { mpc::PluginAccess::setProgram(e, 9); };

    KelvoPhaser onGrid;
    mpc::PluginAccess::setProgram(onGrid, 8);
    onGrid.prepare(48000.0, 4096);
    const Stereo reference = renderWithChangeAt(onGrid, in, 528, toAliens);
    ASSERT_LT(rig::peak(reference), rig::kStableBound);

    for (size_t offset = 0; offset < 48; ++offset) {
        SCOPED_TRACE(offset);
        KelvoPhaser effect;
        mpc::PluginAccess::setProgram(effect, 8);
        effect.prepare(48000.0, 4096);
        const Stereo out = renderWithChangeAt(effect, in, 480 + offset, toAliens);
        EXPECT_LT(rig::peak(out), rig::kStableBound);
        if (offset > 0) {
            EXPECT_TRUE(rig::sameBits(out.left, reference.left));
            EXPECT_TRUE(rig::sameBits(out.right, reference.right));
        }
    }
}

TEST(KelvoPhaserRobustness, AutomationInBlocksOfOneToEightSamplesStaysFiniteAndBounded) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Stereo in = rig::testSignal(96000, seed);
        Stereo out(in.size());
        rig::Noise dice(seed * 7919u);
        KelvoPhaser effect;
        effect.prepare(48000.0, 8);
        size_t position = 0;
        while (position < in.size()) {
            const int32_t n =
                static_cast<int32_t>(std::min<size_t>(1 + dice.nextInt(8), in.size() - position));
            const int32_t index = static_cast<int32_t>(dice.nextInt(kKelvoParameterCount));
            // Mostly the ends of the range, where feedback and stage switches hurt most.
            const float value =
                dice.nextInt(3) == 0 ? 0.5f + dice.next(0.5f) : static_cast<float>(dice.nextInt(2));
            mpc::PluginAccess::commitNormalized(effect, index, value);
            rig::processBlock(effect, in, out, position, n);
            position += static_cast<size_t>(n);
        }
        EXPECT_LT(rig::peak(out), rig::kStableBound);
    }
}

// A NaN or infinite input sample reaches its chain's states; the next update
// clears that chain, so its output is finite again from there on, and the
// other chain never notices.
TEST(KelvoPhaserRobustness, NonFiniteInputRecoversAtTheNextUpdate) {
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        for (size_t offset : {0u, 1u, 30u, 47u}) {
            SCOPED_TRACE(testing::Message() << bad << " at offset " << offset);
            Stereo in = rig::testSignal(2400, 41);
            const size_t at = 480 + offset;
            in.left[at] = bad;
            KelvoPhaser effect;
            mpc::PluginAccess::setProgram(effect, 9);
            mpc::PluginAccess::setParameterPlain(effect, kMix, 50.0f);
            effect.prepare(48000.0, 100);
            const Stereo out = rig::render(effect, in, 100);
            EXPECT_LT(rig::peak(out, 528), rig::kStableBound);
            for (size_t i = 0; i < at; ++i) ASSERT_TRUE(std::isfinite(out.left[i])) << i;
            for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(std::isfinite(out.right[i])) << i;
            EXPECT_FALSE(std::isfinite(out.left[at]));
        }
    }
}

TEST(KelvoPhaserRobustness, SilenceAfterNoiseLeavesNoSubnormalStateWithoutFlushToZero) {
    volatile float smallNormal = 1e-37f;
    ASSERT_NE(smallNormal * 1e-3f, 0.0f) << "flush-to-zero is on: this test needs subnormals";

    for (int32_t program : {0, 6, 9}) {
        SCOPED_TRACE(program);
        KelvoPhaser effect;
        mpc::PluginAccess::setProgram(effect, program);
        effect.prepare(44100.0, 441);
        rig::render(effect, rig::testSignal(44100, 43), 441);
        const Stereo silence(441);
        Stereo out(441);
        for (int block = 0; block < 1000; ++block) {  // ten seconds
            rig::processBlock(effect, silence, out, 0, 441);
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t k = 0; k < kMaxStages; ++k)
                    ASSERT_NE(std::fpclassify(effect.chain(ch).state(k)), FP_SUBNORMAL)
                        << "block " << block << ", state " << effect.chain(ch).state(k);
            for (size_t i = 0; i < 441; ++i) {
                ASSERT_NE(std::fpclassify(out.left[i]), FP_SUBNORMAL);
                ASSERT_NE(std::fpclassify(out.right[i]), FP_SUBNORMAL);
            }
        }
        EXPECT_LT(rig::peak(out), 1e-9f);
    }
}

}  // namespace
