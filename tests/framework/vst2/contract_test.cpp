// A host that breaks the VST 2.x lifecycle: blocks before any resume or
// after a suspend, resumes twice, a transport that is no time. The plug-in
// answers as it always has, keeps working, and says so once per kind on
// standard error, from a main-thread request rather than from the block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/framework/vst2/vst2_rig.h"

namespace {

using namespace mpc_test;

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Standard error written while `steps` run.
template <class Steps>
std::string stderrOf(Steps&& steps) {
    testing::internal::CaptureStderr();
    steps();
    return testing::internal::GetCapturedStderr();
}

constexpr char kInactiveBlock[] = "processReplacing called while not active";

TEST(Vst2Contract, BlocksWithoutAResumeAreProcessedAndReportedOnceFromTheMainThread) {
    struct Case {
        const char* what;
        bool resumeThenSuspend;  // false: never resumed
    };
    for (const Case c : {Case{"before any resume", false}, Case{"after a suspend", true}}) {
        Instance<PlainEffect> fx;
        StereoBuffers buffers(64);
        const std::string fromBlocks = stderrOf([&] {
            if (c.resumeThenSuspend) {
                fx.dispatch(mpc::effMainsChanged, 0, 1);
                fx.dispatch(mpc::effMainsChanged, 0, 0);
            }
            fx.process(buffers.inputs, buffers.outputs, 64);
            fx.process(buffers.inputs, buffers.outputs, 64);
        });
        EXPECT_EQ(fromBlocks, "") << c.what << ": nothing is written from the audio thread";
        EXPECT_EQ(fx.effect().blocks.size(), 2u) << c.what << ": answered as always";

        const std::string later = stderrOf([&] {
            fx.dispatch(mpc::effGetProgram);
            fx.process(buffers.inputs, buffers.outputs, 64);
            fx.dispatch(mpc::effGetProgram);
        });
        EXPECT_EQ(count(later, kInactiveBlock), 1u) << c.what << ":\n" << later;
        EXPECT_EQ(count(later, "\n"), 1u) << c.what << ":\n" << later;
        EXPECT_NE(later.find("Recording Effect (VST 2.x)"), std::string::npos) << later;
    }
}

// After the misuse the instance works as if the host had resumed first.
TEST(Vst2Contract, AnInstanceMisusedFirstRendersLikeOneUsedProperly) {
    Instance<PlainEffect> misused;
    Instance<PlainEffect> proper;
    StereoBuffers buffers(128);
    stderrOf([&] {
        misused.process(buffers.inputs, buffers.outputs, 128);
        misused.dispatch(mpc::effMainsChanged, 0, 1);
    });
    proper.dispatch(mpc::effMainsChanged, 0, 1);
    proper.process(buffers.inputs, buffers.outputs, 128);
    ASSERT_EQ(misused.effect().prepares.size(), 1u);
    ASSERT_EQ(proper.effect().prepares.size(), 1u);
    EXPECT_EQ(misused.effect().prepares[0].sampleRate, proper.effect().prepares[0].sampleRate);
    EXPECT_EQ(misused.effect().prepares[0].maxBlockSize, proper.effect().prepares[0].maxBlockSize);
    misused.effect().clearRecords();
    proper.effect().clearRecords();
    for (auto* fx : {&misused, &proper}) {
        fx->setParameter(0, 0.75f);
        fx->process(buffers.inputs, buffers.outputs, 128);
    }
    EXPECT_EQ(misused.effect().log, proper.effect().log);
    ASSERT_EQ(misused.effect().changes.size(), 1u);
    EXPECT_EQ(misused.effect().blocks[0].context.numSamples, 128);
}

// Hosts resume a running plug-in to reset it; that is no misuse.
TEST(Vst2Contract, ASecondResumeResetsAgainWithoutAReport) {
    Instance<PlainEffect> fx;
    StereoBuffers buffers(32);
    const std::string written = stderrOf([&] {
        fx.dispatch(mpc::effMainsChanged, 0, 1);
        fx.process(buffers.inputs, buffers.outputs, 32);
        fx.dispatch(mpc::effMainsChanged, 0, 1);
        fx.process(buffers.inputs, buffers.outputs, 32);
        fx.dispatch(mpc::effGetProgram);
    });
    EXPECT_EQ(written, "");
    EXPECT_EQ(fx.effect().resets, 2);
    EXPECT_EQ(fx.effect().blocks.size(), 2u);
}

// The report of the last blocks is not lost when the host closes next, and
// each instance reports its own misuse.
TEST(Vst2Contract, CloseWritesWhatTheLastBlocksFoundAndEachInstanceReportsItsOwn) {
    StereoBuffers buffers(32);
    const std::string written = stderrOf([&] {
        for (int i = 0; i < 2; ++i) {
            Instance<PlainEffect> fx;
            fx.process(buffers.inputs, buffers.outputs, 32);
        }
    });
    EXPECT_EQ(count(written, kInactiveBlock), 2u) << written;
}

// The core repairs host time that is no time; the VST 2.x reading of it
// reaches the effect repaired and the host hears of it once.
TEST(Vst2Contract, AHostTimeThatIsNoTimeIsRepairedAndReportedOnce) {
    FakeHost host;
    mpc::VstTimeInfo time{};
    time.tempo = std::numeric_limits<double>::quiet_NaN();
    time.flags = mpc::kVstTempoValid | mpc::kVstTransportPlaying;
    host.timeInfo = &time;
    Instance<PlainEffect> fx(host);
    StereoBuffers buffers(32);
    const std::string written = stderrOf([&] {
        fx.dispatch(mpc::effMainsChanged, 0, 1);
        fx.process(buffers.inputs, buffers.outputs, 32);
        fx.process(buffers.inputs, buffers.outputs, 32);
        fx.dispatch(mpc::effGetProgram);
        fx.dispatch(mpc::effGetProgram);
    });
    for (const auto& block : fx.effect().blocks)
        EXPECT_TRUE(std::isfinite(block.context.timeInfo.tempo));
    EXPECT_EQ(count(written, "transport that is no time"), 1u) << written;
    EXPECT_EQ(count(written, "\n"), 1u) << written;
}

}  // namespace
