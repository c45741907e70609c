// Factory programs through PluginAccess: selection, the values it commits,
// the reset it requests, names.
#include <gtest/gtest.h>

#include <climits>

#include "test_effect.h"

namespace {

using namespace mpc_test;

using Change = RecordingEffect::Change;

// Sizes are compared with ASSERT first, so the loop never indexes past the shorter list. Plain
// values are compared with EXPECT_FLOAT_EQ rather than exact equality.
void expectChanges(const std::vector<Change>& got, const std::vector<Change>& expected,
                   const std::string& where) {
    ASSERT_EQ(got.size(), expected.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, expected[i].index) << where << ", change " << i;
        EXPECT_FLOAT_EQ(got[i].plain, expected[i].plain) << where << ", change " << i;
    }
}

// One selection: the program number, the changes it must report, and the three stored normalized
// values.
struct SelectCase {
    int32_t program;
    std::vector<Change> changes;  // in order
    std::vector<float> stored;    // all cells afterwards
};

// Program 0 commits plain 20, 3 and 1, stored as 0.2, 2/7 and 1. Program 1 sets only cell 0, and
// program 2's extra value is ignored. Program 3's changes report already clamped plain values.
// Program 4 commits nothing, yet it still becomes current and still requests a reset.
TEST(Programs, SelectingAProgramCommitsItsValuesInIndexOrderThenRequestsOneReset) {
    // Before each selection the cells hold 0.5, so untouched cells show.
    const SelectCase cases[] = {
        {0, {{0, 20.0f}, {1, 3.0f}, {2, 1.0f}}, {0.2f, 2.0f / 7.0f, 1.0f}},
        {1, {{0, 70.0f}}, {0.7f, 0.5f, 0.5f}},                               // fewer values
        {2, {{0, 30.0f}, {1, 5.0f}, {2, 0.0f}}, {0.3f, 4.0f / 7.0f, 0.0f}},  // more values
        {3, {{0, 100.0f}, {1, 1.0f}, {2, 1.0f}}, {1.0f, 0.0f, 1.0f}},        // clamped
        {4, {}, {0.5f, 0.5f, 0.5f}},                                         // none at all
    };
    for (const SelectCase& c : cases) {
        const std::string where = "program " + std::to_string(c.program);
        Core<ProgramEffect> fx;
        // clearRecords then drops these edits, so only the selection's own changes are compared.
        for (int32_t i = 0; i < 3; ++i) fx.setParameter(i, 0.5f);
        fx.effect().clearRecords();

        mpc::PluginAccess::setProgram(fx.effect(), c.program);

        expectChanges(fx.effect().changes, c.changes, where);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(fx.getParameter(i), c.stored[i], 1e-7f) << where;
        EXPECT_EQ(fx.effect().currentProgram(), c.program);
        EXPECT_TRUE(mpc::PluginAccess::resetPending(fx.effect())) << where;
    }
}

// Each number names no program: -1, 5 just past the last of five, and both int32 extremes. Program
// 2 is selected and edited first, and a block takes its reset request. Any change, new request or
// switch of the current program would therefore show.
TEST(Programs, ANumberThatNamesNoProgramChangesNothing) {
    for (int32_t program : {-1, 5, INT32_MAX, INT32_MIN}) {
        const std::string where = "program " + std::to_string(program);
        Core<ProgramEffect> fx;
        mpc::PluginAccess::setProgram(fx.effect(), 2);
        fx.setParameter(0, 0.9f);
        StereoBuffers buffers(1);
        fx.process(buffers.inputs, buffers.outputs, 1);  // takes the program's reset request
        fx.effect().clearRecords();

        mpc::PluginAccess::setProgram(fx.effect(), program);

        EXPECT_EQ(fx.effect().currentProgram(), 2) << where;
        EXPECT_EQ(fx.getParameter(0), 0.9f) << where;
        EXPECT_TRUE(fx.effect().changes.empty()) << where;
        EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect())) << where;
    }
}

// Without programs, the effect reports one program named "Default" and no preset. Out-of-range
// names come back null, and selecting program 0 commits nothing and requests no reset.
TEST(Programs, AnEffectWithoutProgramsOffersOneNamedDefaultThatChangesNothing) {
    Core<NoProgramEffect> fx;
    const mpc::Plugin& plugin = fx.effect();
    EXPECT_EQ(plugin.programCount(), 1);
    EXPECT_STREQ(plugin.programName(0), "Default");
    EXPECT_EQ(plugin.programName(1), nullptr);
    EXPECT_EQ(plugin.programName(-1), nullptr);
    EXPECT_EQ(plugin.preset(0), nullptr);

    fx.effect().clearRecords();
    mpc::PluginAccess::setProgram(fx.effect(), 0);
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
    EXPECT_EQ(plugin.currentProgram(), 0);
}

// A 30-character name comes back whole. Index 5, one past the last program, gives null.
TEST(Programs, NamesAreKeptWhole) {
    Core<ProgramEffect> fx;
    EXPECT_EQ(fx.effect().programCount(), 5);
    EXPECT_STREQ(fx.effect().programName(4), kThirtyChars);
    EXPECT_EQ(fx.effect().programName(5), nullptr);
}

// An edit leaves program 3 current. Selecting it again commits its values once more, so cell 0
// returns to 1.0 after being set to 0.25.
TEST(Programs, EditsDoNotTouchTheProgramAndReselectingRestoresIt) {
    Core<ProgramEffect> fx;
    mpc::PluginAccess::setProgram(fx.effect(), 3);
    fx.setParameter(0, 0.25f);
    EXPECT_EQ(fx.effect().currentProgram(), 3);

    mpc::PluginAccess::setProgram(fx.effect(), 3);
    EXPECT_EQ(fx.getParameter(0), 1.0f);
}

TEST(Programs, ANewInstanceReportsProgramZeroWithoutApplyingIt) {
    Core<ProgramEffect> fx;
    EXPECT_EQ(fx.effect().currentProgram(), 0);
    // A new instance holds the parameter defaults even though it reports program 0 as current.
    EXPECT_EQ(fx.getParameter(0), 0.1f);  // default 10, not program 0's 20
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
}

}  // namespace
