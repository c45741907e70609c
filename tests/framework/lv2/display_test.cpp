// What the LV2 build adds for an effect's editor: the display output ports
// (declared in the Turtle, written at the end of each run) and the X11 UI,
// each only for an effect that has it, so that other effects' bundles stay
// as they were.
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <atomic>
#include <memory>
#include <string>

#include "framework/lv2/adapter.h"
#include "framework/lv2/identity.h"
#include "framework/lv2/turtle.h"
#include "tests/framework/test_effect.h"

namespace {

using mpc_test::PlainEffect;

// Publishes three values for its editor once it has processed a block.
class DisplayEffect : public PlainEffect {
public:
    int32_t displayCount() const override { return 3; }
    int32_t readDisplay(float* values, int32_t capacity) const override {
        if (!published.load()) return 0;
        const float mine[3] = {0.25f, 0.5f, 0.75f};
        const int32_t n = capacity < 3 ? capacity : 3;
        for (int32_t k = 0; k < n; ++k) values[k] = mine[k];
        return n;
    }
    void process(mpc::ProcessContext& context) override {
        PlainEffect::process(context);
        published.store(true);
    }
    std::atomic<bool> published{false};
};

class EditorEffect : public PlainEffect {
public:
    const char* editorModule() const override { return "plain-editor.so"; }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Lv2Editor, TurtleDeclaresDisplayPortsAndTheUiOnlyForEffectsThatHaveThem) {
    const mpc::Lv2BundleText plain = mpc::lv2BundleText(PlainEffect(), "plain");
    EXPECT_EQ(count(plain.plugin, "lv2:OutputPort , lv2:ControlPort"), 0u);
    EXPECT_EQ(count(plain.plugin + plain.manifest, "ui:ui"), 0u);
    EXPECT_EQ(count(plain.manifest, "X11UI"), 0u);

    const DisplayEffect display;
    const mpc::Lv2BundleText shown = mpc::lv2BundleText(display, "plain");
    EXPECT_EQ(count(shown.plugin, "lv2:OutputPort , lv2:ControlPort"), 3u);
    const mpc::Lv2PortLayout layout = mpc::lv2PortLayout(display);
    for (int32_t k = 0; k < 3; ++k) {
        const std::string port = "lv2:index " + std::to_string(layout.firstDisplay() + k) +
                                 " ;\n        lv2:symbol \"display_" + std::to_string(k) + "\"";
        EXPECT_EQ(count(shown.plugin, port), 1u) << port;
    }
    EXPECT_EQ(count(shown.manifest, "X11UI"), 0u) << "a display is no editor";

    const mpc::Lv2BundleText editor = mpc::lv2BundleText(EditorEffect(), "plain");
    EXPECT_EQ(count(editor.manifest, "a ui:X11UI"), 1u);
    EXPECT_EQ(count(editor.manifest, "ui:binary <plain_ui.so>"), 1u);
    EXPECT_EQ(count(editor.plugin, "ui:ui <urn:tests:recording-effect#ui>"), 1u);
}

mpc::PluginInfo displayInfo() { return mpc_test::testInfo(); }
mpc::Plugin* makeDisplayEffect() { return new DisplayEffect; }

// The ports hold what the effect published at the end of each run; an
// unconnected one is passed over.
TEST(Lv2Editor, RunWritesTheDisplayPorts) {
    static const mpc::PluginInfo info = displayInfo();
    const LV2_Descriptor* d = mpc::lv2Descriptor(info, makeDisplayEffect);
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const none[] = {nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, "", none);
    ASSERT_NE(h, nullptr);
    const DisplayEffect probe;
    const mpc::Lv2PortLayout layout = mpc::lv2PortLayout(probe);
    float control = 0.0f;
    float audio[4][64] = {};
    float shown[3] = {-1.0f, -1.0f, -1.0f};
    d->connect_port(h, 0, &control);
    for (int32_t c = 0; c < 4; ++c) d->connect_port(h, uint32_t(layout.firstInput() + c), audio[c]);
    d->connect_port(h, uint32_t(layout.firstDisplay()), &shown[0]);
    d->connect_port(h, uint32_t(layout.firstDisplay() + 2), &shown[2]);
    d->connect_port(h, uint32_t(layout.firstDisplay() + 1), nullptr);
    d->activate(h);
    d->run(h, 0);  // no block yet: nothing published
    EXPECT_EQ(shown[0], 0.0f);
    d->run(h, 64);
    EXPECT_EQ(shown[0], 0.25f);
    EXPECT_EQ(shown[1], -1.0f);
    EXPECT_EQ(shown[2], 0.75f);
    d->cleanup(h);
}

}  // namespace
