// Programs in VST 2.x terms: the host is told of every selection, names are
// cut to the format's 24 characters and cannot be changed.
#include <gtest/gtest.h>

#include <climits>

#include "tests/framework/vst2/vst2_rig.h"

namespace {

using namespace mpc_test;

// Checks for exactly one display update naming this instance, with every other argument zero.
void expectOneDisplayUpdate(const FakeHost& host, mpc::EffectRecord* record,
                            const std::string& where) {
    const std::vector<FakeHost::Call> updates = host.callsWith(mpc::audioMasterUpdateDisplay);
    ASSERT_EQ(updates.size(), 1u) << where;
    EXPECT_EQ(updates[0].effect, record);
    EXPECT_EQ(updates[0].index, 0);
    EXPECT_EQ(updates[0].value, 0);
    EXPECT_EQ(updates[0].ptr, nullptr);
    EXPECT_EQ(updates[0].opt, 0.0f);
}

// Every number passed to effSetProgram is answered with 0 and triggers one display update, whether
// or not it names a program.
TEST(Vst2Programs, EverySelectionTellsTheHostToUpdateItsDisplay) {
    for (intptr_t program :
         {intptr_t{1}, intptr_t{-1}, intptr_t{5}, intptr_t{INT32_MAX}, intptr_t{INT32_MIN}}) {
        const std::string where = "program " + std::to_string(program);
        FakeHost host;
        Instance<ProgramEffect> fx(host);
        // Calls made while opening are dropped, so only the update caused by the selection is
        // counted.
        host.calls.clear();
        EXPECT_EQ(fx.dispatch(mpc::effSetProgram, 0, program), 0);
        // Of these numbers, only 1 is within the five programs. Any other number leaves the
        // current program at 0, yet the host is still told.
        EXPECT_EQ(fx.dispatch(mpc::effGetProgram), program == 1 ? 1 : 0) << where;
        expectOneDisplayUpdate(host, fx.record, where);
    }
}

TEST(Vst2Programs, AnEffectWithoutProgramsOffersOneNamedDefault) {
    FakeHost host;
    Instance<NoProgramEffect> fx(host);
    EXPECT_EQ(fx.record->numPrograms, 1);

    char name[32];
    // Reading the current name answers 0 even though it writes the name. The indexed query answers
    // 1 on success.
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramName, 0, 0, name), 0);
    EXPECT_STREQ(name, "Default");
    std::strcpy(name, "untouched");
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "Default");
    // Indices other than the lone program's are answered with 0, and the buffer is left as it was.
    for (int32_t index : {1, -1}) {
        std::strcpy(name, "untouched");
        EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, index, 0, name), 0) << index;
        EXPECT_STREQ(name, "untouched") << index;
    }

    // The effect's records and the host's calls are cleared, so only what the selection itself
    // causes is seen.
    fx.effect().clearRecords();
    host.calls.clear();
    EXPECT_EQ(fx.dispatch(mpc::effSetProgram, 0, 0), 0);
    // Selecting the lone program changes no parameter and requests no reset, but the display
    // update is still sent.
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
    EXPECT_EQ(fx.dispatch(mpc::effGetProgram), 0);
    expectOneDisplayUpdate(host, fx.record, "no programs");
}

TEST(Vst2Programs, NamesAreCutToTwentyFourCharacters) {
    Instance<ProgramEffect> fx;
    EXPECT_EQ(fx.record->numPrograms, 5);
    const char* names[] = {"Full", "Short", "Long", "Clamp"};
    char buffer[64];
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, i, 0, buffer), 1);
        EXPECT_STREQ(buffer, names[i]);
    }

    // The 'x' fill shows exactly where writing stops: 24 characters, a terminator at index 24, and
    // index 25 untouched.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 4, 0, buffer), 1);
    EXPECT_EQ(std::string(buffer, 24), std::string(kThirtyChars, 24));
    EXPECT_EQ(buffer[24], '\0');
    EXPECT_EQ(buffer[25], 'x');

    // Once program 4 is selected, the current name comes back with the same 24-character cut.
    fx.dispatch(mpc::effSetProgram, 0, 4);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramName, 0, 0, buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(kThirtyChars, 24));
    EXPECT_EQ(buffer[25], 'x');

    // A valid number with no buffer still answers 1; a bad one answers 0.
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 3, 0, nullptr), 1);
    // Index 5 is one past the last of the five programs.
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 5, 0, nullptr), 0);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(fx.dispatch(mpc::effGetProgramNameIndexed, 5, 0, buffer), 0);
    // A rejected index leaves the buffer unwritten.
    EXPECT_EQ(buffer[0], 'x');
}

// Renaming is answered with 0, and the stored name stays as it was.
TEST(Vst2Programs, NamesCannotBeChanged) {
    Instance<ProgramEffect> fx;
    char newName[] = "Renamed";
    EXPECT_EQ(fx.dispatch(mpc::effSetProgramName, 0, 0, newName), 0);
    char buffer[32];
    fx.dispatch(mpc::effGetProgramName, 0, 0, buffer);
    EXPECT_STREQ(buffer, "Full");
}

}  // namespace
