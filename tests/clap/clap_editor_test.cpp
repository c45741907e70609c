// The CLAP editor as a host drives it, over a stand-in editor module beside
// a copy of the plug-in: the gui extension embedded in an X11 window, the
// host's timers and descriptors, sizes and scale, edits reaching the host as
// gesture and value events, host-side changes seen by the editor, refusals,
// and many opens while the audio runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/clap/clap_host.h"
#include "tests/framework/editor/fake_editor_probe.h"

namespace {

using namespace mpc;
using claptest::EventList;
using claptest::Host;
using claptest::Instance;
using claptest::Library;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;
constexpr ClapId kFeedback = 3;
constexpr unsigned long kParent = 0x2a00017;

const Library& library() {
    static const Library lib(std::string(FAKE_EDITOR_DIR) + "/kelvophaser.clap");
    return lib;
}

// `blocks` blocks of a fixed noise through `plugin`, both channels in turn.
std::vector<float> render(Instance& plugin, int blocks) {
    std::vector<float> in(2 * kBlock), out(2 * kBlock), all;
    for (int b = 0; b < blocks; ++b) {
        for (uint32_t n = 0; n < 2 * kBlock; ++n)
            in[n] = float(((b * 2 * int(kBlock) + int(n)) * 7919) % 2001 - 1000) / 1000.0f;
        float* i[2] = {in.data(), in.data() + kBlock};
        float* o[2] = {out.data(), out.data() + kBlock};
        plugin.process(i, 2, o, 2, kBlock);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Runs `work` on a thread of its own, which the host takes for its audio
// thread: the editor's calls come from the main thread, as in a real host.
template <typename Work>
void onAudioThread(Host& host, Work work) {
    std::thread audio([&] {
        host.audioThread = std::this_thread::get_id();
        work();
    });
    audio.join();
}

class ClapEditor : public ::testing::Test {
protected:
    void SetUp() override {
        gui = plugin.extension<ClapPluginGui>(kClapExtGui);
        ASSERT_NE(gui, nullptr);
    }

    // create, then set_parent: the editor embedded in the host's window.
    bool open() {
        const ClapWindow window{kClapWindowApiX11, {reinterpret_cast<void*>(kParent)}};
        if (!gui->create(&plugin.plugin(), kClapWindowApiX11, false)) return false;
        if (gui->setParent(&plugin.plugin(), &window)) return true;
        gui->destroy(&plugin.plugin());
        return false;
    }
    void close() { gui->destroy(&plugin.plugin()); }
    Host& host() { return plugin.host(); }

    FakeDisplay display;
    FakeEditorProbe probe{FAKE_EDITOR_DIR};
    Instance plugin{library()};
    const ClapPluginGui* gui = nullptr;
};

TEST_F(ClapEditor, EmbedsInTheHostWindowAndRunsFromItsTimerAndDescriptor) {
    const ClapPlugin* p = &plugin.plugin();
    EXPECT_TRUE(gui->isApiSupported(p, "x11", false));
    EXPECT_FALSE(gui->isApiSupported(p, "x11", true));
    EXPECT_FALSE(gui->isApiSupported(p, "wayland", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->getPreferredApi(p, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);

    ASSERT_TRUE(open());
    EXPECT_EQ(probe.record().live, 1);
    EXPECT_EQ(probe.record().parent, kParent);
    ASSERT_EQ(host().timers.size(), 1u);
    EXPECT_GE(host().timers[0].periodMs, 16u);
    EXPECT_LE(host().timers[0].periodMs, 50u);
    ASSERT_EQ(host().fds.size(), 1u);
    plugin.runTimers();
    plugin.runFds();
    EXPECT_EQ(probe.record().idles, 2);
    EXPECT_TRUE(gui->show(p));

    close();
    EXPECT_EQ(probe.record().live, 0);
    EXPECT_TRUE(host().timers.empty());
    EXPECT_TRUE(host().fds.empty());
    EXPECT_EQ(host().wrongThreadCalls, 0);
}

// Each refusal leaves nothing open or registered, and the sound as it was.
TEST_F(ClapEditor, RefusalsChangeNothing) {
    const ClapPlugin* p = &plugin.plugin();
    EXPECT_FALSE(gui->create(p, "x11", true)) << "floating";
    EXPECT_FALSE(gui->create(p, "win32", false));
    host().offersTimers = false;
    EXPECT_FALSE(gui->create(p, "x11", false)) << "a host without timers";
    host().offersTimers = true;
    probe.refuseOpen(true);  // as without X11 or cairo
    EXPECT_FALSE(open());
    probe.refuseOpen(false);
    unsetenv("DISPLAY");
    EXPECT_FALSE(gui->create(p, "x11", false)) << "no display";
    EXPECT_EQ(probe.record().opened, 0);
    EXPECT_TRUE(host().timers.empty());
    EXPECT_TRUE(host().fds.empty());

    plugin.activate(kRate, 1, kBlock);
    plugin.startProcessing();
    Instance fresh(library());
    fresh.activate(kRate, 1, kBlock);
    fresh.startProcessing();
    EXPECT_TRUE(render(plugin, 40) == render(fresh, 40));
}

TEST_F(ClapEditor, SizesKeepTheAspectAndFollowTheScale) {
    const ClapPlugin* p = &plugin.plugin();
    ASSERT_TRUE(gui->create(p, "x11", false));
    ASSERT_TRUE(gui->setScale(p, 2.0));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->getSize(p, &width, &height));
    EXPECT_EQ(width, 2 * kFakeWidth);
    EXPECT_EQ(height, 2 * kFakeHeight);
    EXPECT_TRUE(gui->canResize(p));
    ClapGuiResizeHints hints{};
    ASSERT_TRUE(gui->getResizeHints(p, &hints));
    EXPECT_TRUE(hints.preserveAspectRatio);
    EXPECT_EQ(hints.aspectRatioWidth * kFakeHeight, hints.aspectRatioHeight * kFakeWidth);
    width = height = 2000;
    ASSERT_TRUE(gui->adjustSize(p, &width, &height));
    EXPECT_EQ(width, 2000u);
    EXPECT_EQ(height, 1200u);

    // A size given before the window exists is the size it opens at.
    ASSERT_TRUE(gui->setSize(p, 2000, 1200));
    const ClapWindow window{kClapWindowApiX11, {reinterpret_cast<void*>(kParent)}};
    ASSERT_TRUE(gui->setParent(p, &window));
    EXPECT_EQ(probe.record().scale, 2.0);
    EXPECT_EQ(probe.record().width, 2000u);
    ASSERT_TRUE(gui->getSize(p, &width, &height));
    EXPECT_EQ(height, 1200u);

    const mpc_editor_link& link = probe.link();
    EXPECT_EQ(link.request_resize(link.context, 1000, 600), 1);
    ASSERT_EQ(host().resizeRequests.size(), 1u);
    EXPECT_EQ(host().resizeRequests[0], std::make_pair(1000u, 600u));
    close();
}

// An edit is heard at once; the host hears it from the next block (or from
// a flush while not processing) as gesture begin, value, gesture end.
TEST_F(ClapEditor, EditsReachTheHostAsGestures) {
    ASSERT_TRUE(open());
    const mpc_editor_link& link = probe.link();
    EXPECT_FALSE(link.has_bypass);
    using Sent = Host::Sent;
    const double quarter = -50.0;  // Feedback at 0.25 of -100..100 %

    link.begin_edit(link.context, kFeedback);
    link.set_value(link.context, kFeedback, 0.25f);
    EXPECT_EQ(plugin.value(kFeedback), quarter) << "the sound takes it at once";
    EXPECT_GT(host().flushRequests, 0);
    EXPECT_TRUE(host().sent.empty());
    plugin.flush(EventList());  // not active: the host flushes
    EXPECT_EQ(host().sent, (std::vector<Sent>{{kClapEventParamGestureBegin, kFeedback, 0.0},
                                              {kClapEventParamValue, kFeedback, quarter}}));

    plugin.activate(kRate, 1, kBlock);
    const auto block = [&] { onAudioThread(host(), [&] { render(plugin, 1); }); };
    onAudioThread(host(), [&] { plugin.startProcessing(); });
    host().sent.clear();
    link.set_value(link.context, kFeedback, 0.75f);
    link.end_edit(link.context, kFeedback);
    block();
    EXPECT_EQ(host().sent, (std::vector<Sent>{{kClapEventParamValue, kFeedback, 50.0},
                                              {kClapEventParamGestureEnd, kFeedback, 0.0}}));
    host().sent.clear();
    block();
    EXPECT_TRUE(host().sent.empty()) << "each edit is told once";

    // A whole gesture between two blocks, then one begun again before the
    // host heard the end.
    link.begin_edit(link.context, kFeedback);
    link.set_value(link.context, kFeedback, 0.5f);
    link.end_edit(link.context, kFeedback);
    link.begin_edit(link.context, kFeedback);
    block();
    EXPECT_EQ(host().sent, (std::vector<Sent>{{kClapEventParamGestureBegin, kFeedback, 0.0},
                                              {kClapEventParamValue, kFeedback, 0.0}}));
    link.end_edit(link.context, kFeedback);
    block();
    EXPECT_EQ(host().sent.back(), (Sent{kClapEventParamGestureEnd, kFeedback, 0.0}));

    // Indices that name no parameter reach nobody.
    host().sent.clear();
    const int flushes = host().flushRequests;
    for (const int32_t index : {MPC_EDITOR_BYPASS, 9999}) {
        link.begin_edit(link.context, index);
        link.set_value(link.context, index, 0.5f);
        link.end_edit(link.context, index);
    }
    block();
    EXPECT_TRUE(host().sent.empty());
    EXPECT_EQ(host().flushRequests, flushes);
    EXPECT_EQ(host().wrongThreadCalls, 0);
    onAudioThread(host(), [&] { plugin.stopProcessing(); });
    close();
}

TEST_F(ClapEditor, SeesHostChangesProgramsAndStates) {
    ASSERT_TRUE(open());
    const mpc_editor_link& link = probe.link();
    const std::vector<uint8_t> saved = plugin.saveState();
    const float before = link.get_value(link.context, kFeedback);

    EventList events;
    events.addParameter(0, kFeedback, 50.0);
    plugin.flush(events);
    EXPECT_EQ(link.get_value(link.context, kFeedback), 0.75f);

    // A program from the editor's menu: the host rescans every value.
    const int rescans = host().paramRescans;
    link.set_program(link.context, 2);
    EXPECT_EQ(link.get_program(link.context), 2);
    EXPECT_EQ(host().paramRescans, rescans + 1);
    link.set_program(link.context, 9999);
    EXPECT_EQ(link.get_program(link.context), 2);

    ASSERT_TRUE(plugin.loadState(saved));
    EXPECT_EQ(link.get_value(link.context, kFeedback), before);
    close();
}

TEST_F(ClapEditor, OpeningAThousandTimesWhileProcessingChangesNoSample) {
    constexpr int kBlocks = 400;
    plugin.activate(kRate, 1, kBlock);
    std::vector<float> withEditor;
    std::thread audio([&] {
        plugin.startProcessing();
        withEditor = render(plugin, kBlocks);
        plugin.stopProcessing();
    });
    int opened = 0;
    for (int k = 0; k < 1000 && open(); ++k) {
        ++opened;
        plugin.runTimers();
        close();
    }
    audio.join();
    EXPECT_EQ(opened, 1000);
    EXPECT_EQ(probe.record().live, 0);
    EXPECT_TRUE(host().timers.empty());
    EXPECT_EQ(host().wrongThreadCalls, 0);

    Instance plain(library());
    plain.activate(kRate, 1, kBlock);
    plain.startProcessing();
    EXPECT_TRUE(render(plain, kBlocks) == withEditor);
}

// The editor open and drawing while the audio runs and the host loads
// states and programs on the main thread (scripts/test.sh runs this under
// ThreadSanitizer).
TEST_F(ClapEditor, StateLoadsWhileProcessingWithTheEditorOpen) {
    ASSERT_TRUE(open());
    const std::vector<uint8_t> saved = plugin.saveState();
    plugin.activate(kRate, 1, kBlock);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        plugin.startProcessing();
        while (!stop.load()) render(plugin, 1);
        plugin.stopProcessing();
    });
    for (int k = 0; k < 200; ++k) {
        ASSERT_TRUE(plugin.loadState(saved));
        probe.actAsUser(kFeedback, k);
        plugin.runTimers();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(host().wrongThreadCalls, 0);
    close();
}

}  // namespace
