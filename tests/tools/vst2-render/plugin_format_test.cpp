// A plug-in of another format is named as what it is, from its exported entry
// functions or its bundle folder, rather than as a library without VSTPluginMain.
#include "tools/vst2-render/plugin_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "render_fixture.h"

namespace {

// Each case pairs a path with the phrase otherPluginFormat should give, or an empty string where
// it should name no format; scratch folders and a text file stand in for bundles and
// non-libraries.
TEST(PluginFormat, FilesAndBundlesOfOtherFormatsAreNamed) {
    rendertest::ScratchDir dir;
    const std::string vst3Bundle = dir.path("Some.vst3");
    ASSERT_EQ(mkdir(vst3Bundle.c_str(), 0755), 0);
    const std::string plainFolder = dir.path("plain");
    ASSERT_EQ(mkdir(plainFolder.c_str(), 0755), 0);
    const std::string text = dir.path("notes.so");
    rendertest::writeFile(text, "not a library");
    const std::string lv2Library = KELVOPHASER_LV2_PLUGIN;
    // The LV2 bundle is the folder holding the LV2 library, cut at the last slash and kept with
    // its trailing slash.
    const std::string lv2Bundle = lv2Library.substr(0, lv2Library.rfind('/')) + "/";
    struct Case {
        std::string path;
        std::string format;  // empty: none named
    };
    const Case cases[] = {
        {FIXTURE_VST3_PLUGIN, "a VST3 plug-in"},
        {FIXTURE_CLAP_PLUGIN, "a CLAP plug-in"},
        {lv2Library, "an LV2 plug-in"},
        {lv2Bundle, "an LV2 bundle"},
        {vst3Bundle, "a VST3 bundle"},
        {KELVOPHASER_PLUGIN, ""},
        {FIXTURE_NO_ENTRY_PLUGIN, ""},
        {plainFolder, ""},
        {text, ""},
        {dir.path("missing.so"), ""},
    };
    for (const Case& c : cases) {
        // value_or turns an empty optional into an empty string, so the cases marked empty pass
        // only when no format is named.
        EXPECT_EQ(vst2render::otherPluginFormat(c.path).value_or(""), c.format) << c.path;
    }
    // For our plug-in the reported entries come back as exactly the text VSTPluginMain.
    const auto entries = vst2render::exportedEntries(KELVOPHASER_PLUGIN);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, "VSTPluginMain");
}

TEST(PluginFormat, TheToolSaysWhatTheFileIs) {
    const auto result = rendertest::runTool({"info", FIXTURE_VST3_PLUGIN});
    // Status 1 with the format named is the tool's answer when info is given a VST3 file.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("vst2-render: '") + FIXTURE_VST3_PLUGIN +
                              "' is a VST3 plug-in, not a VST 2.x plug-in; vst2-render hosts "
                              "VST 2.x only\n");
}

}  // namespace
