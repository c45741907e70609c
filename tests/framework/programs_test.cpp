// Factory programs: selection, names, and the host notification.
#include <gtest/gtest.h>

#include <climits>

#include "test_effect.h"

namespace {

using namespace mpc_test;

const char kThirtyChars[] = "Program name of thirty chars!!";
static_assert(sizeof kThirtyChars == 31);

class ProgramEffect : public RecordingEffect {
public:
    ProgramEffect() {
        addParameter(floatParam("a", 0.0f, 100.0f, 10.0f));
        addParameter(intParam("b", 1.0f, 8.0f, 1.0f));
        addParameter(boolParam("c"));
        addPreset("Full", {20.0f, 3.0f, 1.0f});
        addPreset("Short", {70.0f});
        addPreset("Long", {30.0f, 5.0f, 0.0f, 99.0f, 42.0f});
        addPreset("Clamp", {150.0f, -4.0f, 0.5f});
        addPreset(kThirtyChars, {});
    }
};

class NoProgramEffect : public RecordingEffect {
public:
    NoProgramEffect() { addParameter(floatParam("a", 0.0f, 100.0f, 10.0f)); }
};

using Change = RecordingEffect::Change;

void expectChanges(const std::vector<Change>& got, const std::vector<Change>& expected,
                   const std::string& where) {
    ASSERT_EQ(got.size(), expected.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, expected[i].index) << where << ", change " << i;
        EXPECT_FLOAT_EQ(got[i].plain, expected[i].plain) << where << ", change " << i;
    }
}

void expectOneDisplayUpdate(const FakeHost& host, mpc::EffectRecord* record, const std::string& where) {
    const std::vector<FakeHost::Call> updates = host.callsWith(mpc::audioMasterUpdateDisplay);
    ASSERT_EQ(updates.size(), 1u) << where;
    EXPECT_EQ(updates[0].effect, record);
    EXPECT_EQ(updates[0].index, 0);
    EXPECT_EQ(updates[0].value, 0);
    EXPECT_EQ(updates[0].ptr, nullptr);
    EXPECT_EQ(updates[0].opt, 0.0f);
}

struct SelectCase {
    int32_t program;
    std::vector<Change> changes;  // in order
    std::vector<float> stored;    // all cells afterwards
};

TEST(Programs, SelectingAProgramCommitsItsValuesInIndexOrderThenRequestsOneReset) {
    // Before each selection the cells hold 0.5, so untouched cells show.
    const SelectCase cases[] = {
        {0, {{0, 20.0f}, {1, 3.0f}, {2, 1.0f}}, {0.2f, 2.0f / 7.0f, 1.0f}},
        {1, {{0, 70.0f}}, {0.7f, 0.5f, 0.5f}},                                // fewer values
        {2, {{0, 30.0f}, {1, 5.0f}, {2, 0.0f}}, {0.3f, 4.0f / 7.0f, 0.0f}},  // more values
        {3, {{0, 100.0f}, {1, 1.0f}, {2, 1.0f}}, {1.0f, 0.0f, 1.0f}},        // clamped
        {4, {}, {0.5f, 0.5f, 0.5f}},                                          // none at all
    };
    for (const SelectCase& c : cases) {
        const std::string where = "program " + std::to_string(c.program);
        FakeHost host;
        Instance<ProgramEffect> fx(host);
        for (int32_t i = 0; i < 3; ++i) fx.setParameter(i, 0.5f);
        fx.effect().clearRecords();
        host.calls.clear();

        EXPECT_EQ(fx.dispatch(mpc::effSetProgram, 0, c.program), 0);

        expectChanges(fx.effect().changes, c.changes, where);
        for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(fx.getParameter(i), c.stored[i], 1e-7f) << where;
        EXPECT_EQ(fx.dispatch(mpc::effGetProgram), c.program);
        EXPECT_TRUE(mpc::PluginAccess::resetPending(fx.effect())) << where;
        expectOneDisplayUpdate(host, fx.record, where);
    }
}

TEST(Programs, ANumberOutOfRangeChangesNothingButTheHostIsStillNotified) {
    for (intptr_t program : {intptr_t{-1}, intptr_t{5}, intptr_t{INT32_MAX}, intptr_t{INT32_MIN}}) {
        const std::string where = "program " + std::to_string(program);
        FakeHost host;
        Instance<ProgramEffect> fx(host);
        fx.dispatch(mpc::effSetProgram, 0, 2);
        fx.setParameter(0, 0.9f);
        StereoBuffers buffers(1);
        fx.process(buffers.inputs, buffers.outputs, 1);  // takes the program's reset request
        fx.effect().clearRecords();
        host.calls.clear();

        EXPECT_EQ(fx.dispatch(mpc::effSetProgram, 0, program), 0);

        EXPECT_EQ(fx.dispatch(mpc::effGetProgram), 2) << where;
        EXPECT_EQ(fx.getParameter(0), 0.9f) << where;
        EXPECT_TRUE(fx.effect().changes.empty()) << where;
        EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect())) << where;
        expectOneDisplayUpdate(host, fx.record, where);
    }
}

TEST(Programs, AnEffectWithoutProgramsOffersOneNamedDefault) {
    FakeHost host;
    Instance<NoProgramEffect> fx(host);
    EXPECT_EQ(fx.record->numPrograms, 1);

    char name[32];
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramName, 0, 0, name), 0);
    EXPECT_STREQ(name, "Default");
    std::strcpy(name, "untouched");
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "Default");
    for (int32_t index : {1, -1}) {
        std::strcpy(name, "untouched");
        EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, index, 0, name), 0) << index;
        EXPECT_STREQ(name, "untouched") << index;
    }

    fx.effect().clearRecords();
    host.calls.clear();
    EXPECT_EQ(fx.dispatch(mpc::effSetProgram, 0, 0), 0);
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
    EXPECT_EQ(fx.dispatch(mpc::effGetProgram), 0);
    expectOneDisplayUpdate(host, fx.record, "no programs");
}

TEST(Programs, NamesAreCutToTwentyFourCharacters) {
    Instance<ProgramEffect> fx;
    EXPECT_EQ(fx.record->numPrograms, 5);
    const char* names[] = {"Full", "Short", "Long", "Clamp"};
    char buffer[64];
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, i, 0, buffer), 1);
        EXPECT_STREQ(buffer, names[i]);
    }

    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 4, 0, buffer), 1);
    EXPECT_EQ(std::string(buffer, 24), std::string(kThirtyChars, 24));
    EXPECT_EQ(buffer[24], '\0');
    EXPECT_EQ(buffer[25], 'x');

    fx.dispatch(mpc::effSetProgram, 0, 4);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramName, 0, 0, buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(kThirtyChars, 24));
    EXPECT_EQ(buffer[25], 'x');

    // A valid number with no buffer still answers 1; a bad one answers 0.
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 3, 0, nullptr), 1);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 5, 0, nullptr), 0);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 5, 0, buffer), 0);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(Programs, NamesCannotBeChanged) {
    Instance<ProgramEffect> fx;
    char newName[] = "Renamed";
    EXPECT_EQ(fx.dispatch(mpc::effSetProgramName, 0, 0, newName), 0);
    char buffer[32];
    fx.dispatch(mpc::effGetProgramName, 0, 0, buffer);
    EXPECT_STREQ(buffer, "Full");
}

TEST(Programs, EditsDoNotTouchTheProgramAndReselectingRestoresIt) {
    Instance<ProgramEffect> fx;
    fx.dispatch(mpc::effSetProgram, 0, 3);
    fx.setParameter(0, 0.25f);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgram), 3);
    char buffer[32];
    fx.dispatch(mpc::effGetProgramName, 0, 0, buffer);
    EXPECT_STREQ(buffer, "Clamp");

    fx.dispatch(mpc::effSetProgram, 0, 3);
    EXPECT_EQ(fx.getParameter(0), 1.0f);
}

TEST(Programs, ANewInstanceReportsProgramZeroWithoutApplyingIt) {
    Instance<ProgramEffect> fx;
    EXPECT_EQ(fx.dispatch(mpc::effGetProgram), 0);
    EXPECT_EQ(fx.getParameter(0), 0.1f);  // default 10, not program 0's 20
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
}

}  // namespace
