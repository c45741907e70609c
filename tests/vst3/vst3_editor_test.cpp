// The VST3 editor view as a host drives it, over a stand-in editor module
// beside a copy of the plug-in: embedding, the host's run loop, sizes and
// scale, edits as the host's gestures, host-side changes seen by the editor,
// refusals that change nothing, and many opens while the audio runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/framework/editor/fake_editor_probe.h"
#include "tests/vst3/vst3_host.h"

namespace {

using namespace vst3host;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr ParamId kBypass = 0x10000;
constexpr ParamId kProgram = 0x10001;
constexpr int32_t kFeedback = 3;
const std::string kPlugin = std::string(FAKE_EDITOR_DIR) + "/kelvophaser.so";
void* const kParent = reinterpret_cast<void*>(0x2a00017);

class Vst3Editor : public ::testing::Test {
protected:
    // A view attached to the host window through `frame`.
    IPlugView* open(EditorFrame& frame) {
        IPlugView* view = effect.controller->createView("editor");
        if (view == nullptr) return nullptr;
        view->setFrame(&frame);
        if (view->attached(kParent, "X11EmbedWindowID") != kResultOk) {
            view->release();
            return nullptr;
        }
        return view;
    }

    FakeDisplay display;
    FakeEditorProbe probe{FAKE_EDITOR_DIR};
    Vst3Module module{kPlugin};
    Vst3Effect effect{module};
};

// Attaching needs a supported window type; a refused type gives kInvalidArgument before any frame
// is set, and only after setFrame does the X11 attach hand the editor this parent, one timer and
// one descriptor watch on the host's run loop.
TEST_F(Vst3Editor, OpensInTheHostWindowAndRunsFromItsRunLoop) {
    IPlugView* view = effect.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(view->attached(kParent, "HWND"), kInvalidArgument);

    EditorFrame frame;
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(kParent, "X11EmbedWindowID"), kResultOk);
    EXPECT_EQ(probe.record().live, 1);
    EXPECT_EQ(probe.record().parent, reinterpret_cast<unsigned long>(kParent));
    ASSERT_EQ(frame.timers.size(), 1u);
    EXPECT_GE(frame.timers[0].milliseconds, 16u);
    EXPECT_LE(frame.timers[0].milliseconds, 50u);
    ASSERT_EQ(frame.watches.size(), 1u);
    EXPECT_GE(frame.watches[0].fd, 0);

    // One pass fires the timer and the readable watch, and each counts as one idle in the probe,
    // hence two.
    frame.runOnce();  // the timer and the readable connection
    EXPECT_EQ(probe.record().idles, 2);

    // removed() closes the editor and unregisters both the timer and the watch; release() then
    // drops the last reference and returns 0.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(probe.record().live, 0);
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(frame.watches.empty());
    EXPECT_EQ(view->release(), 0u);
}

TEST_F(Vst3Editor, RefusalsLeaveNothingOpen) {
    EXPECT_EQ(effect.controller->createView("other"), nullptr);
    EXPECT_EQ(effect.controller->createView(nullptr), nullptr);

    // A frame that offers no run loop leaves the editor nothing to be driven by, so open() fails.
    EditorFrame noRunLoop;
    noRunLoop.offersRunLoop = false;
    EXPECT_EQ(open(noRunLoop), nullptr);

    EditorFrame frame;
    // When the editor refuses to open, the view registers no timer or watch and the probe counts
    // no opening at all.
    probe.refuseOpen(true);  // as without X11 or cairo
    EXPECT_EQ(open(frame), nullptr);
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(frame.watches.empty());
    EXPECT_EQ(probe.record().opened, 0);

    // With DISPLAY unset, createView itself answers null even though the probe would accept.
    unsetenv("DISPLAY");
    probe.refuseOpen(false);
    EXPECT_EQ(effect.controller->createView("editor"), nullptr);
}

TEST_F(Vst3Editor, SizesFollowTheEditorAndTheHostScale) {
    IPlugView* view = effect.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, int32_t(kFakeWidth));
    EXPECT_EQ(size.bottom - size.top, int32_t(kFakeHeight));

    // The content scale applies to later getSize answers: at 2.0 a view starting at 0,0 reports
    // twice the editor's width and height.
    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid.bytes,
                                   reinterpret_cast<void**>(&scaling)),
              kResultOk);
    EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultOk);
    scaling->release();
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right, int32_t(2 * kFakeWidth));
    EXPECT_EQ(size.bottom, int32_t(2 * kFakeHeight));

    EXPECT_EQ(view->canResize(), kResultTrue);
    // The constraint keeps the origin and width and fits the height to the editor's aspect: 2000
    // wide becomes 1200 tall, the same ratio as 1000 by 600 and 1200 by 720 below.
    ViewRect wanted{10, 20, 10 + 2000, 20 + 2000};
    EXPECT_EQ(view->checkSizeConstraint(&wanted), kResultTrue);
    EXPECT_EQ(wanted.left, 10);
    EXPECT_EQ(wanted.right - wanted.left, 2000);
    EXPECT_EQ(wanted.bottom - wanted.top, 1200);  // the editor's aspect

    EditorFrame frame;
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(kParent, "X11EmbedWindowID"), kResultOk);
    // A scale set before attaching reaches the editor when it opens.
    EXPECT_EQ(probe.record().scale, 2.0);
    ViewRect host{0, 0, 1000, 600};
    EXPECT_EQ(view->onSize(&host), kResultOk);
    EXPECT_EQ(probe.record().width, 1000u);
    EXPECT_EQ(probe.record().height, 600u);

    // The editor asks for a size; the host's frame resizes the view.
    EXPECT_EQ(probe.link().request_resize(probe.link().context, 1200, 720), 1);
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0].right, 1200);
    EXPECT_EQ(probe.record().height, 720u);
    view->removed();
    view->release();
}

TEST_F(Vst3Editor, EditsAreTheHostsGestures) {
    EditorFrame frame;
    IPlugView* view = open(frame);
    ASSERT_NE(view, nullptr);
    // The link is the editor's callback table as the probe captured it; has_bypass means the
    // editor sees a bypass slot beside the plain parameters.
    const mpc_editor_link& link = probe.link();
    ASSERT_TRUE(link.has_bypass);

    using Edit = ComponentHandler::Edit;
    struct Case {
        int32_t index;
        ParamId id;
        float value;
    };
    // A plain index maps to the same parameter id, while MPC_EDITOR_BYPASS maps to the host's
    // bypass id.
    for (const Case& c :
         {Case{kFeedback, ParamId(kFeedback), 0.25f}, Case{MPC_EDITOR_BYPASS, kBypass, 1.0f}}) {
        effect.handler.edits.clear();
        link.begin_edit(link.context, c.index);
        link.set_value(link.context, c.index, c.value);
        link.end_edit(link.context, c.index);
        // Each edit reaches the component handler as begin, perform with the value, and end, in
        // that order; begin and end carry 0.0.
        const std::vector<Edit> expected = {
            {'b', c.id, 0.0}, {'p', c.id, c.value}, {'e', c.id, 0.0}};
        EXPECT_EQ(effect.handler.edits, expected) << c.index;
        EXPECT_EQ(effect.controller->getParamNormalized(c.id), c.value) << c.index;
        EXPECT_EQ(link.get_value(link.context, c.index), c.value) << c.index;
    }

    // A program from the editor's menu is the host's program parameter.
    effect.handler.edits.clear();
    // A program choice becomes one begin, perform, end triple whose perform targets the program
    // parameter, and the editor then reads that program back.
    link.set_program(link.context, 3);
    ASSERT_EQ(effect.handler.edits.size(), 3u);
    EXPECT_EQ(effect.handler.edits[1].id, kProgram);
    EXPECT_EQ(link.get_program(link.context), 3);

    // Indices that name nothing reach nobody.
    effect.handler.edits.clear();
    // A negative index, an index past the last parameter and an unknown program all reach the
    // handler as nothing.
    for (const int32_t index : {-2, 9999}) {
        link.begin_edit(link.context, index);
        link.set_value(link.context, index, 0.5f);
        link.end_edit(link.context, index);
    }
    link.set_program(link.context, 9999);
    EXPECT_TRUE(effect.handler.edits.empty());
    view->removed();
    view->release();
}

TEST_F(Vst3Editor, SeesHostChangesProgramsAndStates) {
    EditorFrame frame;
    IPlugView* view = open(frame);
    ASSERT_NE(view, nullptr);
    const mpc_editor_link& link = probe.link();

    const std::vector<uint8_t> saved = effect.state();
    const float savedFeedback = link.get_value(link.context, kFeedback);
    // Feedback must start elsewhere than 0.125, or the host's change below would prove nothing.
    ASSERT_NE(savedFeedback, 0.125f);
    effect.controller->setParamNormalized(kFeedback, 0.125);
    EXPECT_EQ(link.get_value(link.context, kFeedback), 0.125f);

    // Indices 0 to count-1 are the plain parameters; the two left out are bypass and program.
    const int32_t count = effect.controller->getParameterCount() - 2;
    const int32_t programs = static_cast<int32_t>(effect.programNames().size());
    ASSERT_GT(programs, 1);
    // Normalized 1.0 picks the last program, index programs-1, and every plain value the editor
    // reads must then equal the controller's, compared as float.
    effect.controller->setParamNormalized(kProgram, 1.0);
    EXPECT_EQ(link.get_program(link.context), programs - 1);
    bool moved = false;
    for (int32_t i = 0; i < count; ++i)
        moved = moved || link.get_value(link.context, i) !=
                             static_cast<float>(effect.controller->getParamNormalized(i));
    EXPECT_FALSE(moved) << "the editor reads what the controller shows";

    // Loading the saved state brings the editor's Feedback back to what it read before the host's
    // change.
    ASSERT_TRUE(effect.setState(saved));
    EXPECT_EQ(link.get_value(link.context, kFeedback), savedFeedback);
    view->removed();
    view->release();
}

// Rendered with and without the editor opening and closing all along: the
// same output, and nothing left open.
TEST_F(Vst3Editor, OpeningAThousandTimesWhileProcessingChangesNoSample) {
    constexpr int32_t kBlocks = 400;
    // Input is a fixed pattern in -1..1, the same for every render: for b = 0, n = 1 it is (7919 %
    // 2001 - 1000) / 1000 = 0.916.
    auto render = [](Vst3Effect& fx) {
        std::vector<float> in(2 * kBlock), out(2 * size_t(kBlock) * kBlocks);
        for (int32_t b = 0; b < kBlocks; ++b) {
            for (int32_t n = 0; n < 2 * kBlock; ++n)
                in[size_t(n)] = float(((b * 2 * kBlock + n) * 7919) % 2001 - 1000) / 1000.0f;
            // Each block's input holds left then right, kBlock each, and the output keeps the same
            // layout per block, 2 * kBlock floats apart.
            float* i[2] = {in.data(), in.data() + kBlock};
            float* o[2] = {out.data() + size_t(b) * 2 * kBlock,
                           out.data() + size_t(b) * 2 * kBlock + kBlock};
            fx.process(i, o, kBlock, nullptr, nullptr);
        }
        return out;
    };
    effect.activate(kRate, kBlock);
    std::vector<float> withEditor;
    // The audio thread alone writes withEditor; the main thread reads it only after join().
    std::thread audio([&] { withEditor = render(effect); });
    EditorFrame frame;
    int32_t opened = 0;
    for (int32_t k = 0; k < 1000; ++k) {
        IPlugView* view = open(frame);
        // Stopping at the first refusal makes opened the count of consecutive successes, which
        // must reach 1000.
        if (view == nullptr) break;
        ++opened;
        frame.runOnce();
        view->removed();
        view->release();
    }
    audio.join();
    EXPECT_EQ(opened, 1000);
    EXPECT_EQ(probe.record().live, 0);
    EXPECT_TRUE(frame.timers.empty());

    // A second instance, activated alike and never given an editor, must render the very same
    // samples.
    Vst3Effect plain{module};
    plain.activate(kRate, kBlock);
    EXPECT_TRUE(render(plain) == withEditor);
}

// The editor open and drawing while the audio runs and the host loads
// states and edits on the main thread (scripts/test.sh runs this under
// ThreadSanitizer).
TEST_F(Vst3Editor, StateLoadsWhileProcessingWithTheEditorOpen) {
    EditorFrame frame;
    IPlugView* view = open(frame);
    ASSERT_NE(view, nullptr);
    const std::vector<uint8_t> saved = effect.state();
    // Activation comes after the state is saved and the editor opened, so the audio thread starts
    // on an active instance.
    effect.activate(kRate, kBlock);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> in(2 * kBlock), out(2 * kBlock);
        float* i[2] = {in.data(), in.data() + kBlock};
        float* o[2] = {out.data(), out.data() + kBlock};
        while (!stop.load()) effect.process(i, o, kBlock, nullptr, nullptr);
    });
    // Each round the main thread loads the state, makes a user edit of Feedback through the probe
    // and runs the host loop, all while process() runs on the other thread.
    for (int k = 0; k < 200; ++k) {
        ASSERT_TRUE(effect.setState(saved));
        probe.actAsUser(kFeedback, k);
        frame.runOnce();
    }
    // The audio loop only ends once stop is seen, so it must be set before join().
    stop = true;
    audio.join();
    view->removed();
    view->release();
}

}  // namespace
