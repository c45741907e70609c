// The paired sample loop (both chains in SIMD lanes) against the scalar
// reference loop: the same bits for every factory program, both stage counts,
// feedback extremes and input that goes non-finite.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "effect_rig.h"

namespace {

struct Case {
    const char* what;
    int32_t program;
    int32_t parameter;  // -1: none
    float normalized;
};

rig::Stereo renderWith(bool paired, const Case& c, const rig::Stereo& in, double rate) {
    auto effect = std::make_unique<KelvoPhaser>();
    effect->usePairedLoop(paired);
    effect->setProgram(c.program);
    if (c.parameter >= 0) effect->commitNormalized(c.parameter, c.normalized);
    effect->prepare(rate, 512);
    return rig::render(*effect, in, 300);
}

TEST(PairedLoop, GivesTheScalarLoopsBits) {
    if (!KelvoPhaser::pairedLoopAvailable()) GTEST_SKIP() << "processor has no paired form";
    rig::Stereo in = rig::testSignal(48000, 7);
    in.left[1000] = std::numeric_limits<float>::quiet_NaN();  // recovery path too
    in.right[2000] = std::numeric_limits<float>::infinity();

    std::vector<Case> cases;
    for (int32_t program = 0; program < 10; ++program) cases.push_back({"program", program, -1, 0.0f});
    cases.push_back({"feedback -100 %, 8 stages", 4, 3, 0.0f});
    cases.push_back({"feedback +100 %", 9, 3, 1.0f});
    cases.push_back({"manual 0", 3, 1, 0.0f});
    for (const Case& c : cases)
        for (double rate : {44100.0, 96000.0}) {
            const rig::Stereo scalar = renderWith(false, c, in, rate);
            const rig::Stereo paired = renderWith(true, c, in, rate);
            EXPECT_TRUE(rig::sameBits(scalar.left, paired.left)) << c.what << " " << c.program << " @" << rate;
            EXPECT_TRUE(rig::sameBits(scalar.right, paired.right)) << c.what << " " << c.program << " @" << rate;
        }
}

TEST(PairedLoop, IsTheDefaultWhereAvailable) {
    KelvoPhaser effect;
    EXPECT_EQ(effect.pairedLoopInUse(), KelvoPhaser::pairedLoopAvailable());
    EXPECT_FALSE(effect.usePairedLoop(false));
    EXPECT_FALSE(effect.pairedLoopInUse());
}

}  // namespace
