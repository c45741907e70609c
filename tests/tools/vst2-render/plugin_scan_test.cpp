// `list` and plug-ins named by name: what a user sees with a folder of
// plug-ins, some of which crash, hang or are of another format.
#include "tools/vst2-render/plugin_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "render_fixture.h"

namespace {

using rendertest::runTool;

// Copies by content through readFile and writeFile, so each copy is a separate file and not a link
// to the build's output.
void copyFile(const std::string& from, const std::string& to) {
    rendertest::writeFile(to, rendertest::readFile(from));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv, because setenv may invalidate the
    // pointer that getenv returned.
    ScopedEnv(const char* variable, const std::string& value) : name(variable) {
        if (const char* old = getenv(name)) previous = old;
        setenv(name, value.c_str(), 1);
    }
    // Puts back the saved value, or removes the variable if it was unset before, so later tests
    // see the environment as it was.
    ~ScopedEnv() {
        if (previous) {
            setenv(name, previous->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Copying is barred, since each copy would restore the same variable again when destroyed.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not owned: every caller here passes a string literal, which outlives the object.
    const char* name;
    // Empty when the variable was not set at construction.
    std::optional<std::string> previous;
};

// Returns the whole line holding the first match of part, or an empty string when part is absent.
std::string lineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return {};
    // On the first line rfind gives npos and npos + 1 wraps to 0, the start of text; on the last
    // line find gives npos and substr runs to the end. Example: in "a\nbc" a search for "c" finds
    // 3, start is 2, and the result is "bc".
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

TEST(PluginScan, FoldersComeFromVstPathThenTheUsualPlaces) {
    // The empty segment between the two colons is dropped and the trailing slash of /c/ removed,
    // as the expected list shows; the HOME folders and then the system folders follow.
    const ScopedEnv path("VST_PATH", "/a/b::/c/");
    const ScopedEnv home("HOME", "/home/x");
    const std::vector<std::string> expected = {"/a/b",          "/c",
                                               "/home/x/.vst",  "/home/x/.lxvst",
                                               "/usr/lib/vst",  "/usr/local/lib/vst",
                                               "/usr/lib/lxvst"};
    EXPECT_EQ(vst2render::searchFolders(), expected);
}

// One folder holds ours in a subfolder (and a link to it), the fixture, one
// that crashes and one that hangs while created, a VST3 library and a text file.
TEST(PluginScan, ListShowsEachPlugInAndWhyTheOthersDidNotLoad) {
    rendertest::ScratchDir dir;
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
    const std::string ours = dir.path("sub/ours.so");
    copyFile(KELVOPHASER_PLUGIN, ours);
    ASSERT_EQ(symlink(ours.c_str(), dir.path("z-link-to-ours.so").c_str()), 0);
    copyFile(FIXTURE_PLUGIN, dir.path("fixture.so"));
    copyFile(FIXTURE_CRASH_PLUGIN, dir.path("crash.so"));
    copyFile(FIXTURE_HANG_PLUGIN, dir.path("hang.so"));
    copyFile(FIXTURE_VST3_PLUGIN, dir.path("vst3.so"));
    rendertest::writeFile(dir.path("notes.so"), "text");

    // The two-second limit bounds the wait on hang.so, which the 'did not load within 2 s' check
    // below expects; -j is the jobs option.
    const auto result = runTool({"list", dir.path(""), "--timeout", "2", "-j", "6"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& out = result.out;
    // Two loaded: ours and the fixture. The link resolves to ours and must not be counted a second
    // time.
    EXPECT_NE(out.find("VST 2.x plug-ins (2):"), std::string::npos) << out;
    const std::string oursRow = lineWith(out, "Kelvo Phaser");
    for (const char* cell : {"Tandrel", "2/2", "effect", "/sub/ours.so"}) {
        EXPECT_NE(oursRow.find(cell), std::string::npos) << cell << " in: " << oursRow;
    }
    EXPECT_NE(lineWith(out, "Host Tests").find("fixture.so"), std::string::npos) << out;
    EXPECT_EQ(out.find("z-link-to-ours.so"), std::string::npos) << "listed twice: " << out;
    // Four not loaded: crash.so, hang.so, vst3.so and notes.so.
    EXPECT_NE(out.find("Not loaded (4):"), std::string::npos) << out;
    EXPECT_NE(lineWith(out, "crash.so").find("crashed (Segmentation fault)"), std::string::npos);
    EXPECT_NE(lineWith(out, "hang.so").find("did not load within 2 s"), std::string::npos);
    EXPECT_NE(lineWith(out, "vst3.so").find("is a VST3 plug-in"), std::string::npos);
    // notes.so must get a reason after its name; its wording is not fixed here.
    EXPECT_NE(lineWith(out, "notes.so: "), "");

    // A JSON listing of the subfolder alone, checked for ours with its unique ID printed as four
    // characters.
    const auto json = runTool({"list", "--json", dir.path("sub")});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"name\": \"Kelvo Phaser\", \"vendor\": \"Tandrel\", \"inputs\": 2, "
                            "\"outputs\": 2, \"category\": \"effect\", \"uniqueId\": \"kvlo\""),
              std::string::npos)
        << json.out;
}

TEST(PluginScan, CategoriesAreWords) {
    // An unmapped number keeps its value in parentheses, while 0 reads as plain unknown.
    const std::pair<intptr_t, const char*> cases[] = {
        {1, "effect"},     {2, "instrument"}, {4, "mastering"},    {6, "delay or reverb"},
        {11, "generator"}, {0, "unknown"},    {42, "unknown (42)"}};
    for (const auto& [category, name] : cases) {
        EXPECT_EQ(vst2render::categoryName(category), name);
    }
}

// The name as `list` shows it, in any case, or the file's name without .so.
TEST(PluginScan, CommandsTakeAPlugInByName) {
    rendertest::ScratchDir dir;
    // HOME points into the scratch folder so no plug-ins from the real home folders join the
    // search.
    const ScopedEnv home("HOME", dir.path("home"));
    ASSERT_EQ(mkdir(dir.path("first").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.path("second").c_str(), 0755), 0);
    copyFile(KELVOPHASER_PLUGIN, dir.path("first/kelvo.so"));
    copyFile(KELVOPHASER_PLUGIN, dir.path("second/kelvo.so"));  // shadowed by the first
    // first comes before second in VST_PATH, which is why the copy in first wins.
    const ScopedEnv path("VST_PATH", dir.path("first") + ":" + dir.path("second"));

    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                       rendertest::noise(2, 2400)));
    // A render by path gives the reference that each render by name must match.
    ASSERT_EQ(runTool({"render", KELVOPHASER_PLUGIN, in, dir.path("by-path.wav")}).status, 0);
    // Each spelling renders over the same by-name.wav, which is compared after each run.
    for (const char* name : {"Kelvo Phaser", "kelvo PHASER", "kelvo"}) {
        const auto result = runTool({"render", name, in, dir.path("by-name.wav")});
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        // Samples, not bytes: a float WAV's PEAK chunk holds the time of writing.
        EXPECT_EQ(rendertest::readSound(dir.path("by-name.wav")).channels,
                  rendertest::readSound(dir.path("by-path.wav")).channels);
    }
    const auto info = runTool({"info", "kelvo phaser"});
    EXPECT_EQ(info.status, 0) << info.err;
    // info reports the copy in the first folder of VST_PATH.
    EXPECT_NE(info.out.find("Plug-in:      " + dir.path("first/kelvo.so")), std::string::npos);
}

TEST(PluginScan, AnAmbiguousOrUnknownNameListsTheCandidates) {
    rendertest::ScratchDir dir;
    const ScopedEnv home("HOME", dir.path("home"));
    copyFile(KELVOPHASER_PLUGIN, dir.path("one.so"));
    copyFile(KELVOPHASER_PLUGIN, dir.path("two.so"));
    // dir.path("") ends with a slash; dropping it gives the folder as the tool prints it in
    // messages.
    const std::string folder = dir.path("").substr(0, dir.path("").size() - 1);
    const ScopedEnv path("VST_PATH", folder);

    // Two copies with the same shown name make the name ambiguous, and both paths must be listed
    // as candidates.
    const auto ambiguous = runTool({"info", "Kelvo Phaser"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_NE(ambiguous.err.find("'Kelvo Phaser' names 2 plug-ins in " + folder + ";"),
              std::string::npos)
        << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("Kelvo Phaser (Tandrel)  " + dir.path("one.so")),
              std::string::npos);
    EXPECT_NE(ambiguous.err.find("Kelvo Phaser (Tandrel)  " + dir.path("two.so")),
              std::string::npos);

    // Unknown everywhere: every folder is searched, the usual ones too.
    const auto unknown = runTool({"render", "Phaser", "in.wav", "out.wav"});
    // Status 1 and a list of searched folders that starts with the one from VST_PATH.
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no file and no plug-in named 'Phaser' (searched " + folder + ","),
              std::string::npos)
        << unknown.err;
    // Partial matches are offered: 'Phaser' is contained in 'Kelvo Phaser'.
    EXPECT_NE(
        unknown.err.find("names that contain it:\n  Kelvo Phaser (Tandrel)  " + dir.path("one.so")),
        std::string::npos)
        << unknown.err;
}

// Seconds a command takes.
double timed(const std::vector<std::string>& args, rendertest::ToolResult& result) {
    // steady_clock does not jump when the wall clock is set, so the measured span is the command's
    // own.
    const auto start = std::chrono::steady_clock::now();
    result = runTool(args);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A lookup by name asks each library once: later ones take the scan cache's
// answer until the file changes, so a library that hangs costs its time limit
// once, not on every lookup.
TEST(PluginScan, LookupsByNameReuseWhatTheLastScanFound) {
    rendertest::ScratchDir dir;
    // The scan cache goes to a scratch folder, so neither an earlier run's cache nor the user's
    // own can change the timings.
    const ScopedEnv cache("XDG_CACHE_HOME", dir.path("cache"));
    const ScopedEnv home("HOME", dir.path("home"));
    ASSERT_EQ(mkdir(dir.path("plugins").c_str(), 0755), 0);
    copyFile(KELVOPHASER_PLUGIN, dir.path("plugins/kelvo.so"));
    const std::string hang = dir.path("plugins/hang.so");
    copyFile(FIXTURE_HANG_PLUGIN, hang);
    const ScopedEnv path("VST_PATH", dir.path("plugins"));
    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                       rendertest::noise(2, 2400)));
    // With a two-second limit, a lookup that asks hang.so again takes at least two seconds, and
    // one that takes the cache's answer takes less.
    const std::vector<std::string> byName = {"render",    "kelvo", in, dir.path("out.wav"),
                                             "--timeout", "2"};
    rendertest::ToolResult result;
    // First lookup: no cache exists yet, so hang.so is asked and its limit is spent.
    EXPECT_GE(timed(byName, result), 2.0);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(rendertest::exists(vst2render::scanCacheFile()));
    // Second lookup: the cached answer for hang.so is reused, so it finishes under the limit.
    EXPECT_LT(timed(byName, result), 2.0);
    EXPECT_EQ(result.status, 0) << result.err;
    // A new time on the file: it is asked again.
    const timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
    // Sets only the modification time, to one second after the epoch; UTIME_OMIT leaves the access
    // time as it is.
    ASSERT_EQ(utimensat(AT_FDCWD, hang.c_str(), later, 0), 0);
    // The changed time makes the cache's entry for hang.so stale, so the limit is spent once more.
    EXPECT_GE(timed(byName, result), 2.0);
    EXPECT_EQ(result.status, 0) << result.err;
}

// A library named by its path that crashes or hangs as it loads is refused
// with what happened, by info and render alike, within the time limit.
TEST(PluginScan, ADirectLoadThatCrashesOrHangsIsReported) {
    rendertest::ScratchDir dir;
    // As in the lookup test, the cache lives in the scratch folder.
    const ScopedEnv cache("XDG_CACHE_HOME", dir.path("cache"));
    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                       rendertest::noise(2, 2400)));
    // The macro is joined by literal concatenation, so FIXTURE_CRASH_PLUGIN must expand to a
    // string literal.
    const std::string crash =
        "cannot load plug-in '" FIXTURE_CRASH_PLUGIN "': loading it crashed (Segmentation fault)";
    // The 1 s in the message follows the --timeout 1 that both hang cases pass.
    const std::string hang =
        "cannot load plug-in '" FIXTURE_HANG_PLUGIN "': did not load within 1 s (--timeout)";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"info", FIXTURE_CRASH_PLUGIN}, crash},
        {{"render", FIXTURE_CRASH_PLUGIN, in, dir.path("never.wav")}, crash},
        {{"info", FIXTURE_HANG_PLUGIN, "--timeout", "1"}, hang},
        {{"render", FIXTURE_HANG_PLUGIN, in, dir.path("never.wav"), "--timeout", "1"}, hang},
    };
    // info and render must give the same message, with status 1 and the tool's prefix.
    for (const auto& [args, message] : cases) {
        const auto result = runTool(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "vst2-render: " + message + "\n");
        // never.wav is checked after every case, so no refused render may leave even a partial
        // output.
        EXPECT_FALSE(rendertest::exists(dir.path("never.wav")));
    }
}

}  // namespace
