// Kelvo's editor through its module interface, embedded in a parent window
// on a private Xvfb, driven with XTest as a user would drive it.
#include <gtest/gtest.h>

// The effect and the editor before Xlib's own headers: Xlib's Bool is a macro.
#include "effect/editor/kelvo_editor.h"
#include "effect/editor/phaser_picture.h"
#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/response.h"
// Xlib from here on.
#include "tests/effect/editor/editor_host.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace editor_test;
using kelvo::KelvoPhaser;
using mpc::editor::Rect;
namespace layout = kelvo::editor::layout;

const mpc_editor_api& api() { return *mpc::editor::editorApi(); }

int openFileCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Colour distance, per channel at most.
int distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                       static_cast<int>((b >> shift) & 0xff)));
    return most;
}

uint32_t rgb(const mpc::editor::Colour& c) {
    return (static_cast<uint32_t>(std::lround(c.r * 255)) << 16) |
           (static_cast<uint32_t>(std::lround(c.g * 255)) << 8) |
           static_cast<uint32_t>(std::lround(c.b * 255));
}

struct Image {
    cairo_surface_t* surface;
    double zoom;
    ~Image() { cairo_surface_destroy(surface); }
    // The pixel at logical coordinates.
    uint32_t at(double x, double y) const {
        return pixel(surface, static_cast<int>(x * zoom), static_cast<int>(y * zoom));
    }
    // Pixels within `area` (logical) no further than `tolerance` from `colour`.
    int count(const Rect& area, uint32_t colour, int tolerance) const {
        int n = 0;
        for (int y = static_cast<int>(area.y * zoom); y < static_cast<int>(area.bottom() * zoom);
             ++y)
            for (int x = static_cast<int>(area.x * zoom); x < static_cast<int>(area.right() * zoom);
                 ++x)
                if (distance(pixel(surface, x, y), colour) <= tolerance) ++n;
        return n;
    }
    // How many pixels of `area` differ from another image's.
    int differences(const Image& other, const Rect& area) const {
        int n = 0;
        for (int y = static_cast<int>(area.y * zoom); y < static_cast<int>(area.bottom() * zoom);
             ++y)
            for (int x = static_cast<int>(area.x * zoom); x < static_cast<int>(area.right() * zoom);
                 ++x)
                if (pixel(surface, x, y) != pixel(other.surface, x, y)) ++n;
        return n;
    }
};

class EditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb = new PrivateDisplay; }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(xvfb->running()) << "Xvfb did not start"; }
    void TearDown() override {
        if (editor != nullptr) api().close(editor);
        editor = nullptr;
    }

    void open(double openScale = 1.0) {
        scale = openScale;
        api().default_size(scale, &width, &height);
        parent = std::make_unique<ParentWindow>(width, height);
        editor = api().open(&host.link, parent->window(), scale);
        ASSERT_NE(editor, nullptr);
        idle();
    }

    // Idles as a host's timer would, letting the server catch up between.
    void idle(int times = 3) {
        for (int i = 0; i < times; ++i) {
            XSync(parent->display(), False);
            api().idle(editor);
        }
        XSync(parent->display(), False);
    }

    std::unique_ptr<Image> capture() {
        idle();
        return std::unique_ptr<Image>(
            new Image{parent->capture(width, height), width / layout::kWidth});
    }

    const mpc::editor::ParameterControls& controls() const {
        return kelvo::editor::controlsOf(*mpc::editor::contentOf(editor));
    }
    Rect bounds(int32_t index) const {
        const Rect* r = controls().bounds(index);
        return r != nullptr ? *r : Rect{};
    }

    // XTest input at logical coordinates (the parent sits at the root's origin).
    void moveTo(double x, double y) {
        const double zoom = width / layout::kWidth;
        XTestFakeMotionEvent(parent->display(), -1, static_cast<int>(x * zoom),
                             static_cast<int>(y * zoom), CurrentTime);
        idle(1);
    }
    void button(unsigned number, bool press) {
        XTestFakeButtonEvent(parent->display(), number, press ? True : False, CurrentTime);
        idle(1);
    }
    void click(double x, double y, unsigned number = 1) {
        moveTo(x, y);
        button(number, true);
        button(number, false);
    }
    void key(KeySym sym, bool shift = false) {
        Display* d = parent->display();
        const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
        if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
        idle(1);
    }
    void typeText(const char* text) {
        for (const char* c = text; *c != '\0'; ++c) {
            const char name[2] = {*c, '\0'};
            key(*c == '.' ? XK_period : XStringToKeysym(name));
        }
    }

    // The edits recorded since `from`, checked to be one whole gesture on
    // `index`; returns the values it set.
    std::vector<float> gesture(int32_t index, size_t from = 0) const {
        std::vector<float> values;
        const auto& e = host.events;
        EXPECT_GE(e.size(), from + 3) << "begin, at least one value, end";
        if (e.size() < from + 3) return values;
        EXPECT_EQ(e[from].kind, LinkEvent::Begin);
        EXPECT_EQ(e.back().kind, LinkEvent::End);
        for (size_t i = from; i < e.size(); ++i) {
            EXPECT_EQ(e[i].index, index);
            if (e[i].kind == LinkEvent::Set) values.push_back(e[i].value);
        }
        EXPECT_EQ(host.openGestures, 0);
        return values;
    }

    static float normalized(int32_t index, float plain) {
        KelvoPhaser descriptors;
        return descriptors.parameter(index).toNormalized(plain);
    }

    static PrivateDisplay* xvfb;
    RecordingLink host;
    std::unique_ptr<ParentWindow> parent;
    mpc_editor* editor = nullptr;
    double scale = 1.0;
    uint32_t width = 0;
    uint32_t height = 0;
};

PrivateDisplay* EditorTest::xvfb = nullptr;

constexpr int32_t kKnobParameters[] = {kelvo::kManual,  kelvo::kSpread, kelvo::kFeedback,
                                       kelvo::kMix,     kelvo::kStereo, kelvo::kLfoSpeed,
                                       kelvo::kLfoDepth};

// The point on a knob's ring at a normalised value.
void ringPoint(const Rect& b, double value, double& x, double& y) {
    double cx = 0.0, cy = 0.0, radius = 0.0;
    mpc::editor::ParameterControls::knobGeometry(b, cx, cy, radius);
    const double angle = 0.75 * 3.141592653589793 + 1.5 * 3.141592653589793 * value;
    x = cx + radius * std::cos(angle);
    y = cy + radius * std::sin(angle);
}

// --- Drawing

class EditorScreenshot : public EditorTest, public ::testing::WithParamInterface<double> {};

// At 1x and 2x: the editor fills the size it opened at, each knob's ring is
// lit up to its value and dark beyond, every control shows its value text
// where the layout put it, and the curve runs across the response plot.
TEST_P(EditorScreenshot, ControlsTextsAndCurveAreWhereTheLayoutPutsThem) {
    // The default triangle LFO at 1.1 rad, the right side half a cycle on.
    host.display = {0.65f, 0.35f, 1.1f, 48000.0f};
    open(GetParam());
    EXPECT_EQ(width, static_cast<uint32_t>(std::lround(layout::kWidth * GetParam())));
    EXPECT_EQ(height, static_cast<uint32_t>(std::lround(layout::kHeight * GetParam())));
    const auto shot = capture();
    const std::string file = std::string(KELVO_EDITOR_SHOTS) + "/editor-" +
                             std::to_string(static_cast<int>(GetParam())) + "x.png";
    EXPECT_EQ(cairo_surface_write_to_png(shot->surface, file.c_str()), CAIRO_STATUS_SUCCESS);

    const uint32_t accent = rgb(mpc::editor::palette::kAccent);
    const uint32_t track = rgb(mpc::editor::palette::kTrack);
    const uint32_t text = rgb(mpc::editor::palette::kText);
    EXPECT_LE(distance(shot->at(4.0, 4.0), rgb(mpc::editor::palette::kBackground)), 2);
    for (const int32_t index : kKnobParameters) {
        SCOPED_TRACE(index);
        const Rect b = bounds(index);
        ASSERT_GT(b.w, 0.0);
        const double value = host.values[static_cast<size_t>(index)];
        double x = 0.0, y = 0.0;
        ringPoint(b, value + 0.5 * (1.0 - value), x, y);  // beyond the value: the bare track
        EXPECT_LE(distance(shot->at(x, y), track), 24);
        // Ranges around zero fill from the middle, others from the minimum.
        const double origin = index == kelvo::kFeedback || index == kelvo::kStereo ? 0.5 : 0.0;
        if (std::fabs(value - origin) > 0.05) {
            ringPoint(b, 0.5 * (value + origin), x, y);
            EXPECT_LE(distance(shot->at(x, y), accent), 24);
        }
        EXPECT_GT(shot->count(Rect{b.x, b.bottom() - 20.0, b.w, 18.0}, text, 40), 10)
            << "no value text under the knob";
    }
    for (const int32_t index : {int32_t{kelvo::kStages}, int32_t{kelvo::kLfoWaveform},
                                int32_t{kelvo::kLfoDivision}, mpc::editor::kProgramControl}) {
        const Rect b = bounds(index);
        EXPECT_GT(shot->count(Rect{b.x + b.w * 0.42, b.y, b.w * 0.58, b.h}, text, 40), 10)
            << "no value text in selector " << index;
    }
    // The curve crosses every tenth of the plot.
    const Rect& plot = layout::kResponsePlot;
    for (int tenth = 0; tenth < 10; ++tenth) {
        const Rect column{plot.x + plot.w * (tenth + 0.5) / 10.0, plot.y, 1.0, plot.h};
        EXPECT_GT(shot->count(column, accent, 40), 0) << "no curve in tenth " << tenth;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorScreenshot, ::testing::Values(1.0, 2.0));

// The response curve's notches sit where the parameters put them: each one
// computed here from the plain values alone (stage corners, then the
// frequencies where the cascade's phase is an odd multiple of -180 degrees,
// where the wet signal cancels the dry), within a pixel at 2x.
TEST_F(EditorTest, NotchesSitWhereTheParametersPutThem) {
    struct Case {
        float stages;  // choice: 0 four, 1 eight
        float manualHz;
        float spreadPercent;
        float feedbackPercent;
        float depthPercent;
        float lfo;
    };
    const Case cases[] = {
        {0.0f, 1000.0f, 0.0f, 0.0f, 50.0f, 0.6f},
        {1.0f, 4000.0f, 50.0f, 0.0f, 80.0f, 0.3f},
        {0.0f, 2000.0f, 100.0f, -50.0f, 0.0f, 0.0f},
        {1.0f, 500.0f, 20.0f, -30.0f, 100.0f, 0.9f},
    };
    constexpr double kRate = 48000.0;
    host.display = {0.0f, 0.0f, 0.0f, static_cast<float>(kRate)};
    open(2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manualHz);
        host.values[kelvo::kStages] = c.stages;
        host.values[kelvo::kManual] = normalized(kelvo::kManual, c.manualHz);
        host.values[kelvo::kSpread] = normalized(kelvo::kSpread, c.spreadPercent);
        host.values[kelvo::kFeedback] = normalized(kelvo::kFeedback, c.feedbackPercent);
        host.values[kelvo::kLfoDepth] = normalized(kelvo::kLfoDepth, c.depthPercent);
        host.values[kelvo::kMix] = 0.5f;
        host.display[0] = host.display[1] = c.lfo;

        // Expected: stage 0's corner from Manual, Depth and the LFO output
        // (squared), the others down by the spread.
        const double manual = c.manualHz / 16000.0;
        const double depth = c.depthPercent / 100.0;
        const double position = manual + depth * (c.lfo * c.lfo - manual);
        const double w0 = position * 2.0 * response::kPi * 16000.0 / kRate;
        const int stages = c.stages == 0.0f ? 4 : 8;
        const double spread = 1.0 - 0.005 * c.spreadPercent;
        const auto phase = [&](double omega) {
            double total = 0.0;
            double w = w0;
            for (int k = 0; k < stages; ++k, w *= spread)
                total += -2.0 * std::atan(std::tan(omega / 2.0) / (w / 2.0));
            return total;
        };
        std::vector<double> expected;
        for (int m = 0; m < stages / 2; ++m) {
            double lo = 1.0e-6, hi = response::kPi - 1.0e-6;
            for (int i = 0; i < 100; ++i) {
                const double mid = 0.5 * (lo + hi);
                (phase(mid) > -(2 * m + 1) * response::kPi ? lo : hi) = mid;
            }
            const double hz = lo * kRate / (2.0 * response::kPi);
            if (hz > kelvo::editor::kLowestHz * 1.05 && hz < kelvo::editor::kHighestHz * 0.95)
                expected.push_back(kelvo::editor::responseX(hz) * 2.0);
        }
        ASSERT_FALSE(expected.empty());

        // Found: the columns where the drawn curve dips lowest, locally.
        const auto shot = capture();
        const Rect& plot = layout::kResponsePlot;
        const uint32_t accent = rgb(mpc::editor::palette::kAccent);
        std::vector<int> lowest;  // per physical column of the plot: the curve's lowest y
        const int x0 = static_cast<int>(plot.x * 2.0) + 2,
                  x1 = static_cast<int>(plot.right() * 2.0) - 2;
        for (int x = x0; x < x1; ++x) {
            int y = -1;
            for (int py = static_cast<int>(plot.y * 2.0);
                 py < static_cast<int>(plot.bottom() * 2.0); ++py)
                if (distance(pixel(shot->surface, x, py), accent) <= 40) y = py;
            lowest.push_back(y);
        }
        std::vector<double> found;
        for (size_t i = 1; i + 1 < lowest.size(); ++i) {
            if (lowest[i] < 0 || lowest[i] < lowest[i - 1]) continue;
            size_t end = i;  // a flat bottom is one notch, at its middle
            while (end + 1 < lowest.size() && lowest[end + 1] == lowest[i]) ++end;
            if (end + 1 < lowest.size() && lowest[end + 1] < lowest[i] &&
                lowest[i - 1] < lowest[i]) {
                // A real dip, not ripple: 20 pixels deep on both sides within 40 columns.
                const size_t left = i >= 40 ? i - 40 : 0,
                             right = std::min(lowest.size() - 1, end + 40);
                const int rim =
                    std::max(*std::min_element(lowest.begin() + left, lowest.begin() + i),
                             *std::min_element(lowest.begin() + end, lowest.begin() + right));
                if (lowest[i] - rim >= 20) found.push_back(x0 + 0.5 * (i + end) + 0.5);
            }
            i = end;
        }
        ASSERT_EQ(found.size(), expected.size());
        for (size_t n = 0; n < expected.size(); ++n) EXPECT_NEAR(found[n], expected[n], 1.0) << n;
    }
}

// The curve is drawn from the coefficients the audio computes: after blocks
// of the real effect, the editor's picture of each channel holds the same
// coefficients, bit for bit, as the effect's chain.
TEST(EditorPicture, UsesTheCoefficientsTheAudioUses) {
    KelvoPhaser effect;
    mpc::PluginAccess::setParameterPlain(effect, kelvo::kStages, 1.0f);
    mpc::PluginAccess::setParameterPlain(effect, kelvo::kSpread, 37.0f);
    mpc::PluginAccess::setParameterPlain(effect, kelvo::kStereo, 60.0f);
    mpc::PluginAccess::setParameterPlain(effect, kelvo::kLfoSpeed, 3.0f);
    effect.prepare(44100.0, 256);
    std::vector<float> in(256, 0.25f), outL(256), outR(256);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    for (int block = 0; block < 50; ++block) {
        mpc::ProcessContext context;
        context.inputs = inputs;
        context.outputs = outputs;
        context.numInputs = 2;
        context.numOutputs = 2;
        context.numSamples = 256;
        effect.process(context);
        float shown[kelvo::kKelvoDisplayValueCount] = {};
        ASSERT_EQ(effect.readDisplay(shown, kelvo::kKelvoDisplayValueCount),
                  kelvo::kKelvoDisplayValueCount);
        for (int32_t channel = 0; channel < 2; ++channel) {
            const kelvo::editor::ChannelResponse picture(effect.sweepSettings(), shown[channel],
                                                         shown[kelvo::kDisplaySampleRate]);
            for (int32_t k = 0; k < 8; ++k)
                ASSERT_EQ(picture.chain().coefficient(k), effect.chain(channel).coefficient(k));
        }
    }
}

// --- Input

// A drag on a knob is one gesture: begin, values moving the way the pointer
// went, end. Shift makes the same drag ten times finer.
TEST_F(EditorTest, DraggingAKnobIsOneGestureInTheDragsDirection) {
    struct Case {
        const char* name;
        double dy;
        bool shift;
        double expectedChange;  // of the normalised value, 200 logical units for the range
    };
    const Case cases[] = {
        {"up", -60.0, false, 0.3}, {"down", 60.0, false, -0.3}, {"fine", -60.0, true, 0.03}};
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.events.clear();
        host.values[kelvo::kMix] = 0.5f;
        idle();
        double x = 0.0, y = 0.0, radius = 0.0;
        mpc::editor::ParameterControls::knobGeometry(bounds(kelvo::kMix), x, y, radius);
        Display* d = parent->display();
        if (c.shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, CurrentTime);
        moveTo(x, y);
        button(1, true);
        for (int step = 1; step <= 6; ++step) moveTo(x, y + c.dy * step / 6.0);
        button(1, false);
        if (c.shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, CurrentTime);
        idle();
        const std::vector<float> values = gesture(kelvo::kMix);
        ASSERT_FALSE(values.empty());
        for (size_t i = 1; i < values.size(); ++i)
            EXPECT_EQ(values[i] > values[i - 1], c.dy < 0.0)
                << "value " << i << " went the wrong way";
        EXPECT_NEAR(values.back() - 0.5, c.expectedChange, 0.01);
        EXPECT_EQ(controls().value(kelvo::kMix), values.back());
    }
}

// The other ways in: a click alone edits nothing; wheel, double-click to
// the default, arrows, typed values; a selector's list; a switch; the
// program menu. Each ends as one gesture with the value the user meant.
TEST_F(EditorTest, ClicksWheelKeysAndTypingEachMakeOneEdit) {
    open();
    const Rect mix = bounds(kelvo::kMix);
    host.values[kelvo::kMix] = 0.3f;
    idle();
    click(mix.centreX(), mix.centreY());
    EXPECT_TRUE(host.events.empty()) << "a click without a drag recorded an edit";

    const auto edit = [&](const char* what, int32_t index, auto&& act, float expected) {
        SCOPED_TRACE(what);
        host.events.clear();
        act();
        idle();
        const std::vector<float> values = gesture(index);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_NEAR(values[0], expected, 1.0e-5f);
    };
    edit(
        "wheel up", kelvo::kMix, [&] { button(4, true), button(4, false); }, 0.31f);
    edit(
        "arrow up", kelvo::kMix, [&] { key(XK_Up); }, 0.32f);
    edit(
        "shift arrow down", kelvo::kMix, [&] { key(XK_Down, true); }, 0.319f);
    edit(
        "double-click", kelvo::kMix,
        [&] {
            click(mix.centreX(), mix.centreY());
            button(1, true);
            button(1, false);
        },
        normalized(kelvo::kMix, 50.0f));
    edit(
        "typed value", kelvo::kManual,
        [&] {
            key(XK_Tab, true);  // back from Mix over Feedback and Spread to Manual
            key(XK_Tab, true);
            key(XK_Tab, true);
            key(XK_Return);
            typeText("2000");
            key(XK_Return);
        },
        normalized(kelvo::kManual, 2000.0f));
    EXPECT_EQ(controls().valueText(kelvo::kManual), "2000 Hz");

    const Rect stages = bounds(kelvo::kStages);
    edit(
        "two-choice selector", kelvo::kStages,
        [&] { click(stages.right() - 20.0, stages.centreY()); }, 1.0f);
    const Rect sync = bounds(kelvo::kLfoSync);
    edit(
        "switch", kelvo::kLfoSync, [&] { click(sync.right() - 20.0, sync.centreY()); }, 1.0f);
    const Rect division = bounds(kelvo::kLfoDivision);
    edit(
        "list", kelvo::kLfoDivision,
        [&] {
            click(division.right() - 20.0, division.centreY());
            key(XK_Up);
            key(XK_Return);
        },
        (std::round(host.values[kelvo::kLfoDivision] * 19.0f) - 1.0f) / 19.0f);

    const Rect bypass = bounds(MPC_EDITOR_BYPASS);
    edit(
        "bypass", MPC_EDITOR_BYPASS, [&] { click(bypass.right() - 20.0, bypass.centreY()); }, 1.0f);

    host.events.clear();
    const Rect program = bounds(mpc::editor::kProgramControl);
    click(program.right() - 20.0, program.centreY());
    for (int i = 0; i < 3; ++i) key(XK_Down);
    key(XK_Return);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, LinkEvent::Program);
    EXPECT_EQ(host.events[0].index, 3);

    // A format without Bypass shows none.
    api().close(editor);
    host.link.has_bypass = 0;
    editor = api().open(&host.link, parent->window(), 1.0);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(controls().bounds(MPC_EDITOR_BYPASS), nullptr);
}

// A value the host changes (automation, a program, a state load: all reach
// the editor as new values) redraws that control and the picture; a new
// program redraws the program's name.
TEST_F(EditorTest, HostChangesRedrawTheControlsAndThePicture) {
    host.display = {0.5f, 0.5f, 0.0f, 48000.0f};
    open();
    const auto before = capture();
    host.values[kelvo::kMix] = 1.0f;
    const auto mixChanged = capture();
    const Rect mix = bounds(kelvo::kMix);
    EXPECT_GT(mixChanged->differences(*before, mix), 50);
    EXPECT_GT(mixChanged->differences(*before, layout::kResponsePlot), 200);
    EXPECT_EQ(mixChanged->differences(*before, bounds(kelvo::kManual)), 0);
    double x = 0.0, y = 0.0;
    ringPoint(mix, 0.9, x, y);
    EXPECT_LE(distance(mixChanged->at(x, y), rgb(mpc::editor::palette::kAccent)), 24);
    EXPECT_EQ(controls().valueText(kelvo::kMix), "100 %");

    host.program = 4;
    const auto programChanged = capture();
    EXPECT_GT(programChanged->differences(*mixChanged, bounds(mpc::editor::kProgramControl)), 50);
    EXPECT_EQ(controls().valueText(mpc::editor::kProgramControl), "8-Viber");
}

// --- Cost

// Idle with nothing changed draws nothing; a new sweep position draws.
TEST_F(EditorTest, IdleDrawsOnlyWhenSomethingChanged) {
    host.display = {0.5f, 0.5f, 0.0f, 48000.0f};
    open();
    const uint64_t settled = mpc::editor::paintCount(editor);
    idle(30);
    EXPECT_EQ(mpc::editor::paintCount(editor), settled);
    host.display[0] = 0.6f;
    idle(1);
    EXPECT_EQ(mpc::editor::paintCount(editor), settled + 1);
    idle(10);
    EXPECT_EQ(mpc::editor::paintCount(editor), settled + 1);
}

#ifdef KELVO_EDITOR_MEASURES_COST
// An editor following a running LFO at 30 frames a second costs at most 2 %
// of a core: the least of three windows of a second each (set
// KELVO_EDITOR_COST_SECONDS for longer ones), so that other work on a busy
// machine weighs as little as it can; all three are printed.
TEST_F(EditorTest, AnimatingAtThirtyFramesCostsAtMostTwoPercentOfACore) {
    host.display = {0.5f, 0.5f, 0.0f, 48000.0f};
    host.values[kelvo::kStages] = 1.0f;  // eight stages: the most to draw
    host.values[kelvo::kStereo] = normalized(kelvo::kStereo, 50.0f);
    open();
    const char* setting = std::getenv("KELVO_EDITOR_COST_SECONDS");
    const double seconds = setting != nullptr ? std::atof(setting) : 1.0;
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + 1.0e-9 * t.tv_nsec;
    };
    const int frames = static_cast<int>(seconds * 30.0);
    int frame = 0;
    std::vector<double> shares;
    for (int window = 0; window < 3; ++window) {
        const uint64_t paintsBefore = mpc::editor::paintCount(editor);
        const double cpuStart = cpu();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i, ++frame) {
            // A 0.5 Hz LFO as the audio thread would publish it.
            const double phase = 2.0 * response::kPi * 0.5 * frame / 30.0;
            host.display[0] = static_cast<float>(0.5 * (std::cos(phase) + 1.0));
            host.display[1] = static_cast<float>(0.5 * (std::cos(phase + 1.0) + 1.0));
            host.display[2] = static_cast<float>(std::fmod(phase, 2.0 * response::kPi));
            api().idle(editor);
            std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * (i + 1)));
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        shares.push_back((cpu() - cpuStart) / wall);
        EXPECT_EQ(mpc::editor::paintCount(editor) - paintsBefore, static_cast<uint64_t>(frames))
            << "every frame draws";
    }
    std::printf("editor at 30 fps, %.1f s windows: %.2f %%, %.2f %%, %.2f %% of one core\n",
                seconds, 100.0 * shares[0], 100.0 * shares[1], 100.0 * shares[2]);
    EXPECT_LE(*std::min_element(shares.begin(), shares.end()), 0.02);
}
#endif

// --- Life cycle

// Opened and closed a thousand times: nothing stays open (the sanitizer
// build sees leaked memory), and the last one still works.
TEST_F(EditorTest, OpensAndClosesAThousandTimes) {
    api().default_size(1.0, &width, &height);
    parent = std::make_unique<ParentWindow>(width, height);
    host.display = {0.5f, 0.5f, 0.0f, 48000.0f};
    const int filesBefore = openFileCount();
    for (int i = 0; i < 1000; ++i) {
        mpc_editor* e = api().open(&host.link, parent->window(), 1.0);
        ASSERT_NE(e, nullptr) << "open " << i;
        api().idle(e);
        api().close(e);
    }
    EXPECT_EQ(openFileCount(), filesBefore);
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(parent->display(), parent->window(), &root, &up, &children, &count);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(count, 0u) << "windows left behind";
}

// Whatever cannot be had, open says so with null and leaves nothing open.
TEST_F(EditorTest, OpenRefusesCleanly) {
    api().default_size(1.0, &width, &height);
    parent = std::make_unique<ParentWindow>(width, height);
    mpc_editor_link oldLink = host.link;
    oldLink.abi_version = MPC_EDITOR_ABI_VERSION + 1;
    const int filesBefore = openFileCount();
    EXPECT_EQ(api().open(nullptr, parent->window(), 1.0), nullptr);
    EXPECT_EQ(api().open(&oldLink, parent->window(), 1.0), nullptr);
    EXPECT_EQ(api().open(&host.link, 0, 1.0), nullptr);
    EXPECT_EQ(api().open(&host.link, 0x7ffffff0ul, 1.0), nullptr) << "a parent that is no window";
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(api().open(&host.link, parent->window(), 1.0), nullptr) << "no DISPLAY";
    setenv("DISPLAY", ":65000", 1);
    EXPECT_EQ(api().open(&host.link, parent->window(), 1.0), nullptr) << "no server";
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(openFileCount(), filesBefore);
}

// Sizes keep the aspect within the zoom range; a host's new size and a new
// scale reach the window.
TEST_F(EditorTest, SizesKeepTheAspectAndReachTheWindow) {
    struct Case {
        uint32_t width, height, expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {1520, 840, 1520, 840},    // exactly 2x
        {1000, 420, 760, 420},     // too wide: the height decides
        {100, 100, 570, 315},      // below the smallest zoom
        {9000, 9000, 3040, 1680},  // above the largest
    };
    for (const Case& c : cases) {
        uint32_t w = c.width, h = c.height;
        api().constrain_size(1.0, &w, &h);
        EXPECT_EQ(w, c.expectedWidth);
        EXPECT_EQ(h, c.expectedHeight);
    }
    open();
    api().set_size(editor, 1140, 630);
    idle();
    uint32_t w = 0, h = 0;
    api().get_size(editor, &w, &h);
    EXPECT_EQ(w, 1140u);
    EXPECT_EQ(h, 630u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(parent->display(), api().window(editor), &attributes);
    EXPECT_EQ(attributes.width, 1140);
    EXPECT_EQ(attributes.height, 630);

    host.acceptResize = false;
    api().set_scale(editor, 2.0);
    api().get_size(editor, &w, &h);
    EXPECT_EQ(w, 1140u) << "a refused resize leaves the size";
    host.acceptResize = true;
    api().set_scale(editor, 4.0);
    api().get_size(editor, &w, &h);
    EXPECT_EQ(w, 2280u) << "the zoom follows the scale";
    EXPECT_EQ(h, 1260u);
}

// The module file exports the interface of its version only, and opens.
TEST_F(EditorTest, TheModuleExportsItsInterface) {
    void* module = dlopen(KELVO_EDITOR_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<mpc_editor_entry_fn>(dlsym(module, MPC_EDITOR_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(MPC_EDITOR_ABI_VERSION + 1), nullptr);
    const mpc_editor_api* moduleApi = entry(MPC_EDITOR_ABI_VERSION);
    ASSERT_NE(moduleApi, nullptr);
    EXPECT_EQ(moduleApi->abi_version, MPC_EDITOR_ABI_VERSION);
    moduleApi->default_size(1.0, &width, &height);
    parent = std::make_unique<ParentWindow>(width, height);
    mpc_editor* e = moduleApi->open(&host.link, parent->window(), 1.0);
    ASSERT_NE(e, nullptr);
    moduleApi->idle(e);
    EXPECT_NE(moduleApi->window(e), 0ul);
    EXPECT_GE(moduleApi->connection_fd(e), 0);
    moduleApi->close(e);
    dlclose(module);
}

}  // namespace
