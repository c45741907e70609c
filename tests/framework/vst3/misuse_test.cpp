// A host that breaks the VST3 call order: each misuse is answered safely,
// reported once on standard error (from the audio thread only at the next
// main-thread call), and the instance works as a fresh one afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/framework/vst3/vst3_rig.h"

namespace mpc_test {
namespace {

using vst3host::ParameterChanges;

using Rig = Vst3Rig<PlainEffect>;

// Counts every match, overlapping ones too, because each search resumes one character past the
// last hit: "aa" occurs 3 times in "aaaa". An empty part matches at every position, so it counts
// text.size() + 1.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What a block with a change at 100 does to the effect: its parts and changes.
std::vector<int32_t> partsOfABlock(Rig& rig) {
    // A single change of parameter 0 to 0.5 at frame 100 of a 512-frame block. The returned vector
    // lists each core call's length, then each change's plain value times 1000 truncated. Two rigs
    // therefore compare equal only when they split and changed alike.
    ParameterChanges changes;
    changes.add(0, 100, 0.5);
    // Clears the records first, so only this block's calls and changes are compared.
    rig.effect.clearRecords();
    EXPECT_EQ(rig.process(512, &changes), kResultOk);
    std::vector<int32_t> seen;
    for (const RecordingEffect::Block& b : rig.effect.blocks) seen.push_back(b.context.numSamples);
    for (const RecordingEffect::Change& c : rig.effect.changes)
        seen.push_back(static_cast<int32_t>(c.plain * 1000.0f));
    return seen;
}

// Turns processing and activation off before activating again, whatever state the misuse left
// behind. This way rig.activate() always starts from an inactive instance.
void switchOnProperly(Rig& rig) {
    rig.host.processor->setProcessing(0);
    rig.host.component->setActive(0);
    rig.activate();
}

// Each case gets its own rig and commits its misuse three times. Exactly one report, naming the
// misuse, must come out. Afterwards the rig must behave like a freshly activated one.
TEST(Vst3Misuse, EachMisuseIsAnsweredSafelyReportedOnceAndLeavesAWorkingInstance) {
    struct Case {
        const char* what;
        bool active;  // set up and switched on first
        // Runs once per round, three rounds per case, so it must hold up when repeated on the same
        // rig.
        std::function<void(Rig&)> misuse;
        // The text that must appear exactly once on standard error for the three rounds together.
        const char* report;
    };
    const Case cases[] = {
        {"process before setActive(true)", false,
         [](Rig& rig) {
             // Refused with kNotInitialized. The effect's blocks stay empty and the last frame of
             // every output channel is 0.
             EXPECT_EQ(rig.process(512), kNotInitialized);
             EXPECT_TRUE(rig.effect.blocks.empty()) << "the effect is not run";
             for (const auto& channel : rig.out) EXPECT_EQ(channel[511], 0.0f) << "silence";
         },
         "process called while not active"},
        {"setActive(true) while active", true,
         [](Rig& rig) {
             EXPECT_EQ(rig.host.component->setActive(1), kResultOk);
             // Stays 0 because the loop clears records after the first activation. Any reset here
             // would come from a second activation.
             EXPECT_EQ(rig.effect.resets, 0) << "no second activation";
         },
         "setActive(true) called while active"},
        {"setupProcessing while active", true,
         [](Rig& rig) {
             // Taken at the next block, as hosts that set up again after
             // activating (Qtractor 1.5) need: refused, they play silence.
             ProcessSetup setup{kRealtime, kSample32, 512, 96000.0};
             // The rate before the call. setupProcessing answers kResultOk but must leave it alone
             // while active.
             const double before = mpc::PluginAccess::sampleRate(rig.effect);
             EXPECT_EQ(rig.host.processor->setupProcessing(setup), kResultOk);
             EXPECT_EQ(mpc::PluginAccess::sampleRate(rig.effect), before)
                 << "not while a block may run";
             rig.process(512);
             EXPECT_EQ(mpc::PluginAccess::sampleRate(rig.effect), 96000.0);
             // Asserts a prepare happened before back() reads it, so an empty list ends this case
             // instead of reading past the end.
             ASSERT_FALSE(rig.effect.prepares.empty());
             EXPECT_EQ(rig.effect.prepares.back().sampleRate, 96000.0);
         },
         "setupProcessing called while active"},
        {"setBusArrangements while active", true,
         [](Rig& rig) {
             SpeakerArrangement stereo = kStereo;
             // Refused while active, even though the arrangement's channel count fits a stereo
             // effect.
             EXPECT_EQ(rig.host.processor->setBusArrangements(&stereo, 1, &stereo, 1),
                       kResultFalse);
         },
         "setBusArrangements called while active"},
        {"setProcessing(true) while not active", false,
         [](Rig& rig) { EXPECT_EQ(rig.host.processor->setProcessing(1), kResultFalse); },
         "setProcessing(true) called while not active"},
        {"process outside setProcessing", true,
         [](Rig& rig) {
             // Processing is switched off, yet the next block still runs the effect once and
             // succeeds.
             rig.host.processor->setProcessing(0);
             EXPECT_EQ(rig.process(512), kResultOk);
             EXPECT_EQ(rig.effect.blocks.size(), 1u) << "run, as hosts that never call it expect";
         },
         "process called while not processing"},
        {"setActive(false) while processing", true,
         [](Rig& rig) {
             // Still answers kResultOk and leaves the instance switched off rather than refusing.
             EXPECT_EQ(rig.host.component->setActive(0), kResultOk);
             EXPECT_FALSE(mpc::PluginAccess::contract(rig.effect).active()) << "switched off";
         },
         "setActive(false) called while processing"},
        {"terminate while active", true,
         [](Rig& rig) {
             EXPECT_EQ(rig.host.component->terminate(), kResultOk);
             EXPECT_FALSE(mpc::PluginAccess::contract(rig.effect).active()) << "switched off";
             // Initializes again so that switchOnProperly and the comparison with a fresh rig can
             // run on this instance.
             rig.host.component->initialize(nullptr);
         },
         "terminate called while active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (c.active) rig.activate();
        // Drops what the activation recorded, so the first round's checks on blocks and resets see
        // only the misuse.
        rig.effect.clearRecords();
        testing::internal::CaptureStderr();
        for (int round = 0; round < 3; ++round) {
            c.misuse(rig);
            // Clears between rounds so each round's checks on blocks.size() and resets count only
            // that round.
            rig.effect.clearRecords();
        }
        rig.host.component->getState(nullptr);  // a main-thread call writes what waits
        const std::string said = testing::internal::GetCapturedStderr();
        // Three rounds of the same misuse must give one report. The misuse header must appear
        // once, so no other misuse was reported alongside it.
        EXPECT_EQ(countOf(said, c.report), 1u) << said;
        EXPECT_EQ(countOf(said, "Recording Effect (VST3): host misuse:"), 1u) << said;

        // The misused rig is switched on in order and run against a freshly activated rig. The
        // same block split and changes show the misuse left no trace.
        switchOnProperly(rig);
        Rig fresh;
        fresh.activate();
        EXPECT_EQ(partsOfABlock(rig), partsOfABlock(fresh));
    }
}

// A host that keeps to the order hears nothing.
TEST(Vst3Misuse, TheUsualLifeReportsNothing) {
    // The capture spans the rig's whole life, including its destruction at the closing brace, so
    // teardown must not report either.
    testing::internal::CaptureStderr();
    {
        Rig rig;
        // Two full cycles follow: activate, run a block, round-trip the state, stop processing,
        // deactivate. Reactivation after a proper shutdown is part of the usual life.
        for (int round = 0; round < 2; ++round) {
            rig.activate();
            partsOfABlock(rig);
            ASSERT_TRUE(rig.host.setState(rig.host.state()));
            rig.host.processor->setProcessing(0);
            rig.host.component->setActive(0);
        }
    }
    // Any text on standard error fails the test, not only misuse reports.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mpc_test
