// The real editor module in the project's three test hosts, on a private
// Xvfb server: embedded in a host window at 1x and 2x (screenshots written
// under the build tree), redrawn when the host changes a value, and refused
// without a display. Built only where the editor module is.
#include <cairo/cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/clap/clap_host.h"
#include "tests/lv2/lv2_host.h"
#include "tests/vst3/vst3_host.h"

// Last: Xlib's macros (None, Bool, Status...) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace {

// A private X server for the test's life: Xvfb picks a free display number
// and tells it through -displayfd, so parallel runs never collide.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        server = fork();
        if (server == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1400x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        ssize_t got = 0, n = 0;
        while (got < static_cast<ssize_t>(sizeof number) - 1 &&
               (n = read(fds[0], number + got, sizeof number - 1 - got)) > 0) {
            got += n;
            if (std::strchr(number, '\n') != nullptr) break;
        }
        close(fds[0]);
        if (got > 0) name = ":" + std::string(number, std::strcspn(number, "\n"));
    }
    ~PrivateXServer() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    std::string name;  // empty when the server did not start

private:
    pid_t server = -1;
};

// The host's window the editor embeds in, and pictures of it.
class HostWindow {
public:
    explicit HostWindow(const std::string& displayName) {
        display = XOpenDisplay(displayName.c_str());
        if (display == nullptr) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1700, 1000, 0, 0,
                                     0x202020);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow() {
        if (display == nullptr) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    // The window's pixels, `width` x `height` from its corner, as 0xRRGGBB.
    std::vector<uint32_t> pixels(int width, int height) {
        XSync(display, False);
        XImage* image =
            XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        std::vector<uint32_t> out;
        if (image == nullptr) return out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }
    Display* display = nullptr;
    Window window = 0;
};

void writePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& file) {
    std::vector<uint32_t> argb(pixels.size());
    for (size_t k = 0; k < pixels.size(); ++k) argb[k] = 0xFF000000u | pixels[k];
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                            CAIRO_FORMAT_ARGB32, width, height, width * 4);
    EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS) << file;
    cairo_surface_destroy(surface);
}

// Drawn, not a blank window: a picture has many colours (text, curves, controls).
size_t colours(const std::vector<uint32_t>& pixels) {
    return std::set<uint32_t>(pixels.begin(), pixels.end()).size();
}

class EditorOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.name.empty()) GTEST_SKIP() << "Xvfb did not start";
        const char* old = std::getenv("DISPLAY");
        if (old != nullptr) savedDisplay = old;
        setenv("DISPLAY", server.name.c_str(), 1);
        ASSERT_NE(host.display, nullptr);
    }
    void TearDown() override {
        if (savedDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", savedDisplay.c_str(), 1);
    }
    // A picture of what the host window shows, written as <name>.png.
    std::vector<uint32_t> screenshot(const std::string& name, int width, int height) {
        std::vector<uint32_t> picture = host.pixels(width, height);
        writePng(picture, width, height, std::string(SCREENSHOT_DIR) + "/" + name + ".png");
        return picture;
    }

    PrivateXServer server;
    HostWindow host{server.name};
    std::string savedDisplay;
};

constexpr uint32_t kFeedback = 3;

TEST_F(EditorOnXvfb, Vst3ViewDrawsAt1xAnd2xAndRedrawsAHostChange) {
    using namespace vst3host;
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    for (const float scale : {1.0f, 2.0f}) {
        Vst3Effect effect(module);
        IPlugView* view = effect.controller->createView("editor");
        ASSERT_NE(view, nullptr);
        IPlugViewContentScaleSupport* scaling = nullptr;
        ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid.bytes,
                                       reinterpret_cast<void**>(&scaling)),
                  kResultOk);
        scaling->setContentScaleFactor(scale);
        scaling->release();
        EditorFrame frame;
        view->setFrame(&frame);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(host.window), "X11EmbedWindowID"),
                  kResultOk);
        ViewRect size{};
        view->getSize(&size);
        const int w = size.right - size.left, h = size.bottom - size.top;
        EXPECT_GT(w, 0);
        for (int k = 0; k < 5; ++k) frame.runOnce();
        const std::string name = "vst3-" + std::to_string(int(scale)) + "x";
        const std::vector<uint32_t> before = screenshot(name, w, h);
        EXPECT_GT(colours(before), 16u) << name;

        effect.controller->setParamNormalized(kFeedback, 1.0);  // from the host
        for (int k = 0; k < 5; ++k) frame.runOnce();
        EXPECT_NE(screenshot(name + "-feedback-changed", w, h), before) << "redrawn";
        view->removed();
        view->release();
    }
}

// A user's drag on the Feedback knob, through the X server as a mouse
// would: the host records one gesture and the controller has the new value.
TEST_F(EditorOnXvfb, AnXTestDragOnAKnobIsTheHostsGesture) {
    using namespace vst3host;
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    Vst3Effect effect(module);
    IPlugView* view = effect.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    EditorFrame frame;
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(host.window), "X11EmbedWindowID"), kResultOk);
    for (int k = 0; k < 3; ++k) frame.runOnce();
    const double before = effect.controller->getParamNormalized(kFeedback);
    // Feedback's knob at 1x in Kelvo's layout (effect/editor/kelvo_editor.h),
    // the host window at the screen's corner.
    const int x = 194, y = 340;
    XTestFakeMotionEvent(host.display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(host.display, 1, True, CurrentTime);
    XSync(host.display, False);
    frame.runOnce();
    for (int step = 1; step <= 6; ++step) {
        XTestFakeMotionEvent(host.display, -1, x, y - 10 * step, CurrentTime);
        XSync(host.display, False);
        frame.runOnce();
    }
    XTestFakeButtonEvent(host.display, 1, False, CurrentTime);
    XSync(host.display, False);
    for (int k = 0; k < 3; ++k) frame.runOnce();

    const auto& edits = effect.handler.edits;
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, 'b');
    EXPECT_EQ(edits.front().id, kFeedback);
    EXPECT_EQ(edits.back().kind, 'e');
    EXPECT_EQ(edits.back().id, kFeedback);
    for (size_t k = 1; k + 1 < edits.size(); ++k) {
        EXPECT_EQ(edits[k].kind, 'p');
        EXPECT_EQ(edits[k].id, kFeedback);
    }
    EXPECT_GT(effect.controller->getParamNormalized(kFeedback), before) << "dragged up";
    view->removed();
    view->release();
}

TEST_F(EditorOnXvfb, ClapGuiDrawsAt1xAnd2x) {
    using namespace mpc;
    claptest::Library library(KELVOPHASER_CLAP);
    for (const double scale : {1.0, 2.0}) {
        claptest::Instance plugin(library);
        const auto* gui = plugin.extension<ClapPluginGui>(kClapExtGui);
        ASSERT_NE(gui, nullptr);
        ASSERT_TRUE(gui->create(&plugin.plugin(), kClapWindowApiX11, false));
        ASSERT_TRUE(gui->setScale(&plugin.plugin(), scale));
        ClapWindow window{kClapWindowApiX11, {nullptr}};
        window.x11 = host.window;
        ASSERT_TRUE(gui->setParent(&plugin.plugin(), &window));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(gui->getSize(&plugin.plugin(), &w, &h));
        for (int k = 0; k < 5; ++k) plugin.runTimers();
        const std::string name = "clap-" + std::to_string(int(scale)) + "x";
        EXPECT_GT(colours(screenshot(name, int(w), int(h))), 16u) << name;
        gui->destroy(&plugin.plugin());
    }
}

TEST_F(EditorOnXvfb, Lv2UiDrawsAt1xAnd2x) {
    lv2host::UiHost ui(std::string(KELVOPHASER_LV2_BUNDLE) + "/kelvophaser_ui.so",
                       "urn:tandrel:kelvo-phaser#ui");
    for (const float scale : {1.0f, 2.0f}) {
        ASSERT_TRUE(ui.open("urn:tandrel:kelvo-phaser", host.window, scale));
        ASSERT_FALSE(ui.sizes.empty());
        for (int k = 0; k < 5; ++k) ui.idle();
        const std::string name = "lv2-" + std::to_string(int(scale)) + "x";
        EXPECT_GT(colours(screenshot(name, ui.sizes.back().first, ui.sizes.back().second)), 16u)
            << name;
        ui.close();
    }
}

TEST_F(EditorOnXvfb, RefusedWithoutADisplay) {
    unsetenv("DISPLAY");
    vst3host::Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    vst3host::Vst3Effect effect(module);
    EXPECT_EQ(effect.controller->createView("editor"), nullptr);
    // A display that does not answer: the module refuses at open.
    setenv("DISPLAY", ":999", 1);
    vst3host::IPlugView* view = effect.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    vst3host::EditorFrame frame;
    view->setFrame(&frame);
    EXPECT_NE(view->attached(reinterpret_cast<void*>(host.window), "X11EmbedWindowID"),
              vst3host::kResultOk);
    EXPECT_TRUE(frame.timers.empty());
    view->release();
}

}  // namespace
