// The host contract every adapter checks calls against: which roles a stage
// allows, what is reported and when, and the thread check a host may lend.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/host_contract.h"
#include "framework/plugin_access.h"
#include "test_effect.h"

namespace {

using mpc::HostContract;
using mpc::Misuse;
using mpc::Role;
using mpc::Stage;
namespace role = mpc::role;

// Collects what the contract writes, as a host's log would.
struct Log {
    // The lines arrive in the order the contract wrote them.
    std::vector<std::string> lines;
    // The sink pairs a context pointer with a plain function. The lambda captures nothing, so it
    // converts to a function pointer, and it casts the context back to this Log.
    mpc::LogSink sink() {
        return {this, [](void* self, const char* line) {
                    static_cast<Log*>(self)->lines.emplace_back(line);
                }};
    }
};

// For each role, whether it is allowed in the Created, Active and Processing stages, and which
// misuse kind it reports.
struct RoleCase {
    Role role;
    bool created, active, processing;  // allowed in each stage
    // Misuse::Count marks a role that no stage refuses, so for those roles it is never compared.
    Misuse reported;                   // when refused (first stage that refuses)
};

TEST(HostContract, EachRoleAllowsItsStagesAndNamesWhatWasWrong) {
    const RoleCase cases[] = {
        {role::kMainThread, true, true, true, Misuse::Count},
        {role::kMainInactive, true, false, false, Misuse::WhileActive},
        {role::kMainActive, false, true, true, Misuse::WhileInactive},
        {role::kMainNotProcessing, true, true, false, Misuse::WhileProcessing},
        {role::kAudioActive, false, true, true, Misuse::WhileInactive},
        // A block of an inactive plug-in is the graver fault of the two.
        {role::kAudioProcessing, false, false, true, Misuse::WhileInactive},
        {role::kAnyThread, true, true, true, Misuse::Count},
    };
    for (const RoleCase& c : cases) {
        const bool allowed[] = {c.created, c.active, c.processing};
        const Stage stages[] = {Stage::Created, Stage::Active, Stage::Processing};
        bool firstRefusal = true;
        for (int s = 0; s < 3; ++s) {
            // A fresh contract for each stage is needed because a kind is reported only once per
            // instance; a report made in one stage would otherwise hide the next.
            HostContract contract;
            Log log;
            contract.setLogSink(log.sink());
            contract.enter(stages[s]);
            EXPECT_EQ(contract.check("call", c.role), allowed[s]) << "stage " << s;
            // reportedKinds is a bit mask with one bit per Misuse kind, and it is nonzero exactly
            // when the call was refused.
            EXPECT_EQ(contract.reportedKinds() != 0, !allowed[s]);
            // Only the first refusing stage is compared. A later refusing stage, such as Active
            // for kAudioProcessing, may report a different kind.
            if (!allowed[s] && firstRefusal) {
                EXPECT_EQ(contract.reportedKinds(), 1u << static_cast<int>(c.reported));
                firstRefusal = false;
            }
        }
    }
}

TEST(HostContract, ReportsEachKindOncePerInstanceNamingTheCall) {
    HostContract contract;
    Log log;
    // The name and format set here prefix every line, giving "Recording Effect (CLAP)".
    contract.configure("Recording Effect", "CLAP");
    contract.setLogSink(log.sink());
    contract.enter(Stage::Active);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(contract.check("activate", role::kMainInactive));
    // Reports are kept apart by kind, not by call name, so this call with the same kind writes
    // nothing new.
    contract.check("setupProcessing", role::kMainInactive);  // same kind, another call
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Recording Effect (CLAP)"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("activate called while active"), std::string::npos) << log.lines[0];

    // Back in Created, kMainActive refuses with a different kind (WhileInactive), which writes the
    // second line.
    contract.enter(Stage::Created);
    EXPECT_FALSE(contract.check("deactivate", role::kMainActive));
    EXPECT_EQ(log.lines.size(), 2u);

    // The once-per-kind memory belongs to each contract, so this one reports a kind the first
    // contract has already written.
    HostContract other;  // another instance reports its own
    Log otherLog;
    other.setLogSink(otherLog.sink());
    other.enter(Stage::Active);
    other.check("activate", role::kMainInactive);
    EXPECT_EQ(otherLog.lines.size(), 1u);
}

TEST(HostContract, AudioThreadMisuseWaitsForTheMainThread) {
    HostContract contract;
    Log log;
    contract.setLogSink(log.sink());
    // A new contract starts in Created. An audio-role refusal is held for later rather than
    // written, and reportWaiting shows that something is held.
    EXPECT_FALSE(contract.check("process", role::kAudioProcessing));
    EXPECT_TRUE(log.lines.empty()) << "nothing is written from the audio thread";
    EXPECT_TRUE(contract.reportWaiting());
    // This is the call the main thread makes to write whatever is held.
    contract.reportPending();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("process called while not active"), std::string::npos);
    EXPECT_FALSE(contract.reportWaiting());
    // The same kind again is neither held nor written a second time.
    contract.check("process", role::kAudioProcessing);
    contract.reportPending();
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(HostContract, AHostsThreadCheckIsAsked) {
    struct Threads {
        bool main = true;
    } threads;
    HostContract contract;
    Log log;
    contract.setLogSink(log.sink());
    // The thread check is given a context and two tests, one for main and one for audio; here
    // audio is simply "not main".
    contract.setThreadCheck({&threads, [](void* t) { return static_cast<Threads*>(t)->main; },
                             [](void* t) { return !static_cast<Threads*>(t)->main; }});
    EXPECT_TRUE(contract.check("params.flush", role::kMainThread));
    EXPECT_FALSE(contract.check("process", role::kAudioThread));
    threads.main = false;
    // Every wrong-thread refusal, whatever the role or call, is the one kind WrongThread, so only
    // that bit ends up set.
    EXPECT_FALSE(contract.check("state.save", role::kMainThread));
    EXPECT_TRUE(contract.check("process", role::kAudioThread));
    // kAnyThread passes whatever the thread check answers.
    EXPECT_TRUE(contract.check("anything", role::kAnyThread));
    EXPECT_EQ(contract.reportedKinds(), 1u << static_cast<int>(Misuse::WrongThread));
}

TEST(HostContract, ConcurrentReportsOfOneKindWriteOnce) {
    HostContract contract;
    // The sink discards its lines; only the counting is under test here.
    contract.setLogSink({nullptr, [](void*, const char*) {}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&contract] {
            // With true as the last argument, the report is held for reportPending rather than
            // written, as reportWaiting shows afterwards.
            for (int i = 0; i < 1000; ++i) contract.report(Misuse::BadArguments, "x", true);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(contract.reportWaiting());
    // Four threads reporting 1000 times each still leave a single kind set, and it is still
    // waiting.
    EXPECT_EQ(contract.reportedKinds(), 1u << static_cast<int>(Misuse::BadArguments));
}

TEST(HostContract, ThePluginsStageFollowsTheTransitions) {
    mpc_test::Core<mpc_test::PlainEffect> fx;
    mpc::Plugin& plugin = fx.effect();
    // PluginAccess exposes the contract owned by the plug-in, whose stage each transition below
    // moves.
    HostContract& contract = mpc::PluginAccess::contract(plugin);
    EXPECT_EQ(contract.stage(), Stage::Created);
    mpc::PluginAccess::activate(plugin);
    EXPECT_EQ(contract.stage(), Stage::Active);
    mpc::PluginAccess::startProcessing(plugin);
    EXPECT_EQ(contract.stage(), Stage::Processing);
    // Activating while already processing leaves the stage at Processing rather than dropping back
    // to Active.
    mpc::PluginAccess::activate(plugin);  // a second resume keeps processing
    EXPECT_EQ(contract.stage(), Stage::Processing);
    mpc::PluginAccess::stopProcessing(plugin);
    EXPECT_EQ(contract.stage(), Stage::Active);
    // Deactivating returns the stage to Created, the stage the plug-in starts in.
    mpc::PluginAccess::deactivate(plugin);
    EXPECT_EQ(contract.stage(), Stage::Created);
}

}  // namespace
