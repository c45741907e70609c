// A host that breaks CLAP's calling contract: each misuse gets the safe
// answer, is reported once through the host's log (from the main thread, also
// when the audio thread found it), and the plug-in works on afterwards.
// What CLAP allows (a state load while processing) is not reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/framework/clap/clap_rig.h"

namespace mpc_test {
namespace {

using namespace mpc;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

const ClapPlugin* raw(claptest::Instance& plugin) { return &plugin.plugin(); }

int32_t processRaw(claptest::Instance& plugin) {
    Channels ch(2, 64);
    return plugin.process(ch.inputs.data(), 2, ch.outputs.data(), 2, 64);
}

// Runs `call` on a thread of its own, which the host calls neither main nor audio.
void onOtherThread(const std::function<void()>& call) {
    std::thread other(call);
    other.join();
}

void activateAndStart(claptest::Instance& plugin) {
    plugin.activate(kRate, 1, kBlock);
    plugin.startProcessing();
}

struct MisuseCase {
    const char* what;
    std::function<void(claptest::Instance&)> before;   // the host's correct calls
    std::function<void(claptest::Instance&)> misuse;   // made three times
    const char* report;                                // the one line says
    std::function<void(claptest::Instance&)> recover;  // correct calls, up to processing
};

TEST(ClapMisuse, EachKindIsAnsweredSafelyReportedOnceAndThePluginWorksOn) {
    const auto nothing = [](claptest::Instance&) {};
    const auto start = [](claptest::Instance& p) { p.startProcessing(); };
    const MisuseCase cases[] = {
        {"process before activate", nothing,
         [](claptest::Instance& p) { EXPECT_EQ(processRaw(p), kClapProcessError); },
         "process called while not active", activateAndStart},
        {"activate twice", [](claptest::Instance& p) { p.activate(kRate, 1, kBlock); },
         [](claptest::Instance& p) { EXPECT_FALSE(raw(p)->activate(raw(p), 96000.0, 1, 64)); },
         "activate called while active", start},
        {"start_processing while inactive", nothing,
         [](claptest::Instance& p) { EXPECT_FALSE(raw(p)->startProcessing(raw(p))); },
         "start_processing called while not active", activateAndStart},
        {"deactivate while inactive", nothing,
         [](claptest::Instance& p) { raw(p)->deactivate(raw(p)); },
         "deactivate called while not active", activateAndStart},
        {"stop_processing while not processing",
         [](claptest::Instance& p) { p.activate(kRate, 1, kBlock); },
         [](claptest::Instance& p) { raw(p)->stopProcessing(raw(p)); },
         "stop_processing called while not processing", start},
        {"reset while inactive", nothing, [](claptest::Instance& p) { raw(p)->reset(raw(p)); },
         "reset called while not active", activateAndStart},
        {"a main-thread call on another thread", nothing,
         [](claptest::Instance& p) {
             onOtherThread([&] { EXPECT_EQ(p.value(0), 0.0); });  // still answered
         },
         "params.get_value called on the wrong thread", activateAndStart},
        {"a block on a thread that is not the audio thread",
         [](claptest::Instance& p) {
             p.activate(kRate, 1, kBlock);
             onOtherThread([&] { p.startProcessing(); });  // the audio thread
         },
         [](claptest::Instance& p) {
             EXPECT_EQ(processRaw(p), kClapProcessContinueIfNotQuiet);  // still served
         },
         "process called on the wrong thread",
         [](claptest::Instance& p) { p.host().audioThread = std::this_thread::get_id(); }},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PluginInfo info = clapInfo();
        ClapRig rig(
            [info] { return new ParameterEffect(info, {floatParam("a", 0.0f, 1.0f, 0.0f)}); });
        claptest::Instance& plugin = rig.open();
        plugin.host().quiet = true;
        c.before(plugin);
        for (int i = 0; i < 3; ++i) c.misuse(plugin);
        // What the audio thread found waits for the host's callback.
        if (plugin.host().callbacksRequested > 0) raw(plugin)->onMainThread(raw(plugin));
        const auto lines = plugin.host().logLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, kClapLogHostMisbehaving);
        EXPECT_NE(lines[0].text.find(c.report), std::string::npos) << lines[0].text;
        EXPECT_NE(lines[0].text.find("(CLAP)"), std::string::npos) << lines[0].text;

        c.recover(plugin);
        Channels ch(2, kBlock);
        ASSERT_EQ(plugin.process(ch.inputs.data(), 2, ch.outputs.data(), 2, kBlock),
                  kClapProcessContinueIfNotQuiet);
        ASSERT_FALSE(rig.effect().blocks.empty());
        EXPECT_EQ(rig.effect().blocks.back().context.numSamples, static_cast<int32_t>(kBlock));
        EXPECT_EQ(rig.effect().blocks.back().context.sampleRate, kRate);
        EXPECT_EQ(ch.out[1], std::vector<float>(kBlock, 0.0f));  // cleared: processed
        EXPECT_EQ(plugin.host().logLines().size(), 1u);
    }
}

// The audio thread's report is written once the host calls back, not in the
// block; the host is asked once until then.
TEST(ClapMisuse, AudioThreadMisuseWaitsForTheMainThread) {
    const PluginInfo info = clapInfo();
    ClapRig rig([info] { return new RecordingEffect(info); });
    claptest::Instance& plugin = rig.open();
    plugin.host().quiet = true;
    EXPECT_EQ(processRaw(plugin), kClapProcessError);
    EXPECT_EQ(processRaw(plugin), kClapProcessError);
    EXPECT_TRUE(rig.effect().prepares.empty());  // no block at a rate nobody gave
    EXPECT_TRUE(plugin.host().logLines().empty());
    EXPECT_EQ(plugin.host().callbacksRequested, 1);
    // Any main-thread call writes it too.
    EXPECT_EQ(plugin.parameterCount(), 0u);
    EXPECT_EQ(plugin.host().logLines().size(), 1u);
    raw(plugin)->onMainThread(raw(plugin));
    EXPECT_EQ(plugin.host().logLines().size(), 1u);
}

// CLAP lets a host load a state on the main thread while blocks run, and
// flush values between blocks: served, never reported.
TEST(ClapMisuse, WhatTheFormatAllowsIsNotReported) {
    const PluginInfo info = clapInfo();
    ClapRig rig([info] { return new ParameterEffect(info, {floatParam("a", 0.0f, 1.0f, 0.0f)}); });
    claptest::Instance& plugin = rig.open();
    claptest::EventList events;
    events.addParameter(0, 0, 0.25);
    plugin.flush(events);  // inactive, main thread
    const std::vector<uint8_t> state = plugin.saveState();
    plugin.activate(kRate, 1, kBlock);
    plugin.flush(events);  // active, not processing
    plugin.startProcessing();
    events.clear();
    events.addParameter(0, 0, 0.75);
    Channels ch(2, kBlock);
    plugin.process(ch.inputs.data(), 2, ch.outputs.data(), 2, kBlock, &events);
    plugin.flush(events);  // processing, between blocks
    ASSERT_TRUE(plugin.loadState(state));
    EXPECT_EQ(plugin.value(0), 0.25);
    const auto* latency = plugin.extension<ClapPluginLatency>(kClapExtLatency);
    latency->get(raw(plugin));
    plugin.stopProcessing();
    plugin.deactivate();
    latency->get(raw(plugin));  // asked while inactive by many hosts: answered
    EXPECT_TRUE(plugin.host().logLines().empty());
    EXPECT_EQ(PluginAccess::contract(rig.effect()).reportedKinds(), 0u);
}

}  // namespace
}  // namespace mpc_test
