// The paired sample loop (both chains in SIMD lanes) against the scalar
// reference loop: the same bits for every factory program, both stage counts,
// feedback extremes and input that goes non-finite.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <utility>

#include "effect_rig.h"
#include "framework/plugin_access.h"

using namespace kelvo;  // the effect's names

namespace {

struct Case {
    const char* what;
    int32_t program;
    int32_t parameter;  // -1: none
    float normalized;
};

rig::Stereo renderWith(bool paired, const Case& c, const rig::Stereo& in, double rate,
                       int32_t block) {
    auto effect = std::make_unique<KelvoPhaser>();
    effect->usePairedLoop(paired);
    mpc::PluginAccess::setProgram(*effect, c.program);
    if (c.parameter >= 0) mpc::PluginAccess::commitNormalized(*effect, c.parameter, c.normalized);
    effect->prepare(rate, 512);
    return rig::render(*effect, in, block);
}

TEST(PairedLoop, GivesTheScalarLoopsBits) {
    if (!KelvoPhaser::pairedLoopAvailable()) GTEST_SKIP() << "processor has no paired form";
    rig::Stereo in = rig::testSignal(48000, 7);
    in.left[1000] = std::numeric_limits<float>::quiet_NaN();  // recovery path too
    in.right[2000] = std::numeric_limits<float>::infinity();
    // A silent tail, where only the alternating denormal guard moves the states,
    // so a guard of the wrong sign on any sample shows.
    for (size_t i = 36000; i < in.size(); ++i) in.left[i] = in.right[i] = 0.0f;

    std::vector<Case> cases;
    for (int32_t program = 0; program < kKelvoProgramCount; ++program)
        cases.push_back({"program", program, -1, 0.0f});
    cases.push_back({"feedback -100 %, 8 stages", 4, 3, 0.0f});
    cases.push_back({"feedback +100 %", 9, 3, 1.0f});
    cases.push_back({"manual 0", 3, 1, 0.0f});
    for (const Case& c : cases)
        for (const auto& [rate, block] : {std::pair<double, int32_t>{44100.0, 300},
                                          {96000.0, 512},
                                          {45000.0, 301},
                                          {11025.0, 7}}) {
            // Odd blocks and odd update intervals (45 and 11 samples) reach the
            // single-sample step after the paired ones.
            const rig::Stereo scalar = renderWith(false, c, in, rate, block);
            const rig::Stereo paired = renderWith(true, c, in, rate, block);
            EXPECT_TRUE(rig::sameBits(scalar.left, paired.left))
                << c.what << " " << c.program << " @" << rate;
            EXPECT_TRUE(rig::sameBits(scalar.right, paired.right))
                << c.what << " " << c.program << " @" << rate;
        }
}

TEST(PairedLoop, IsTheDefaultWhereAvailable) {
    KelvoPhaser effect;
    EXPECT_EQ(effect.pairedLoopInUse(), KelvoPhaser::pairedLoopAvailable());
    EXPECT_FALSE(effect.usePairedLoop(false));
    EXPECT_FALSE(effect.pairedLoopInUse());
}

}  // namespace
