// The LV2 editor as an embedding host drives it: the bundle's UI library,
// beside a stand-in editor module, in the host's window, with the host's
// idle calls, sizes both ways, edits as port writes between touch grabs,
// programs as every port written, and refusals that leave nothing open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/framework/editor/fake_editor_probe.h"
#include "tests/lv2/lv2_host.h"

namespace {

using lv2host::UiHost;

const char* const kPluginUri = "urn:tandrel:kelvo-phaser";
const std::string kUiUri = std::string(kPluginUri) + "#ui";
constexpr unsigned long kParent = 0x2a00017;
constexpr uint32_t kFeedback = 3;  // -100..100 %
constexpr uint32_t kParameters = 11;

class Lv2Editor : public ::testing::Test {
protected:
    void TearDown() override { ui.close(); }

    FakeDisplay display;
    FakeEditorProbe probe{FAKE_EDITOR_DIR};
    UiHost ui{std::string(FAKE_EDITOR_DIR) + "/kelvophaser_ui.so", kUiUri};
};

TEST_F(Lv2Editor, EmbedsInTheHostWindowAndRunsFromItsIdleCalls) {
    ASSERT_TRUE(ui.open(kPluginUri, kParent, 2.0f));
    EXPECT_EQ(probe.record().live, 1);
    EXPECT_EQ(probe.record().parent, kParent);
    EXPECT_EQ(probe.record().scale, 2.0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ui.widget), 0x4242u) << "the editor's own window";
    ASSERT_EQ(ui.sizes.size(), 1u) << "the UI tells its size";
    EXPECT_EQ(ui.sizes[0], std::make_pair(int(2 * kFakeWidth), int(2 * kFakeHeight)));

    EXPECT_TRUE(ui.idle());
    EXPECT_EQ(probe.record().idles, 1);
    EXPECT_TRUE(ui.resize(1000, 600));
    EXPECT_EQ(probe.record().width, 1000u);
    EXPECT_EQ(probe.record().height, 600u);
    const mpc_editor_link& link = probe.link();
    EXPECT_EQ(link.request_resize(link.context, 1200, 720), 1);
    EXPECT_EQ(ui.sizes.back(), std::make_pair(1200, 720));

    ui.close();
    EXPECT_EQ(probe.record().live, 0);
}

TEST_F(Lv2Editor, RefusalsLeaveNothingOpen) {
    EXPECT_FALSE(ui.open(kPluginUri, 0)) << "no ui:parent";
    EXPECT_FALSE(ui.open("urn:someone:else", kParent)) << "another plug-in";
    probe.refuseOpen(true);  // as without X11 or cairo
    EXPECT_FALSE(ui.open(kPluginUri, kParent));
    probe.refuseOpen(false);
    unsetenv("DISPLAY");
    EXPECT_FALSE(ui.open(kPluginUri, kParent)) << "no display";
    EXPECT_EQ(probe.record().opened, 0);
    EXPECT_EQ(probe.record().live, 0);
}

// Port values in, plain values out: the ports carry the parameters' own units.
TEST_F(Lv2Editor, EditsArePortWritesBetweenTouchGrabs) {
    ASSERT_TRUE(ui.open(kPluginUri, kParent));
    const mpc_editor_link& link = probe.link();
    EXPECT_FALSE(link.has_bypass);
    ui.portEvent(kFeedback, 50.0f);
    EXPECT_EQ(link.get_value(link.context, kFeedback), 0.75f);

    link.begin_edit(link.context, kFeedback);
    link.set_value(link.context, kFeedback, 0.25f);
    link.end_edit(link.context, kFeedback);
    EXPECT_EQ(ui.writes, (std::vector<UiHost::Write>{{kFeedback, -50.0f}}));
    EXPECT_EQ(ui.touches, (std::vector<UiHost::Touch>{{kFeedback, true}, {kFeedback, false}}));
    EXPECT_EQ(link.get_value(link.context, kFeedback), 0.25f);

    // Indices that name no parameter reach nobody.
    ui.writes.clear();
    ui.touches.clear();
    for (const int32_t index : {MPC_EDITOR_BYPASS, 9999}) {
        link.begin_edit(link.context, index);
        link.set_value(link.context, index, 0.5f);
        link.end_edit(link.context, index);
    }
    EXPECT_TRUE(ui.writes.empty());
    EXPECT_TRUE(ui.touches.empty());
}

TEST_F(Lv2Editor, AProgramWritesEveryPort) {
    ASSERT_TRUE(ui.open(kPluginUri, kParent, 1.0f, false));  // a host without touch
    const mpc_editor_link& link = probe.link();
    link.set_program(link.context, 2);
    EXPECT_EQ(link.get_program(link.context), 2);
    std::set<uint32_t> written;
    for (const UiHost::Write& w : ui.writes) written.insert(w.port);
    EXPECT_EQ(written.size(), kParameters);
    EXPECT_EQ(*written.rbegin(), kParameters - 1);
    EXPECT_EQ(ui.writes.size(), kParameters);
    EXPECT_TRUE(ui.touches.empty());

    ui.writes.clear();
    link.set_program(link.context, 9999);
    EXPECT_TRUE(ui.writes.empty());
    EXPECT_EQ(link.get_program(link.context), 2);

    // Until the host sends a display port's value, nothing is known.
    float values[8];
    EXPECT_EQ(link.read_display(link.context, values, 8), 0);
}

}  // namespace
