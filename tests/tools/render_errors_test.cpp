/*
 * Runs the render command of vst2-render on prepared bad inputs and malformed command lines, and
 * checks how each one fails. Every case must exit with the expected status (1 when the inputs or
 * plug-in fail, 2 for a usage error), print each expected message, start its error output with
 * "vst2-render: ", and leave no output and no extra file in the scratch folder. SetUp fills the
 * folder before each test. expand turns the placeholder arguments of a Case into scratch paths.
 * check then runs the case twice, the second time over an existing OUT that must come through
 * unchanged.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using rendertest::runTool;

// Sample rate of both generated inputs; any rate the writer accepts would do here.
constexpr int kRate = 48000;
constexpr int kFrames = 2000;
// libsndfile format flags for a 32-bit float WAV.
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// Written to OUT before the second run of a case, then compared byte for byte after it.
const std::string kPrecious = "an earlier render that must survive";

// Expected loader text is taken from dlopen itself, so the test matches whatever the platform's
// dynamic loader reports instead of a fixed wording.
std::string loaderText(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        dlclose(handle);
        // A library that loads yields a marker the tool's error output will not contain, so the
        // case then fails visibly.
        return "(loaded)";
    }
    // dlerror is read right after the failed dlopen, so it describes that failure.
    return dlerror();
}

// One command line together with the failure it must produce.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after "render"; IN, OUT, DIR stand for scratch paths
    // Exit status the tool must return.
    int status;
    std::vector<std::string> messages;  // each must appear in the error output
    // False for cases where OUT cannot exist: its directory is missing, it names a directory, or
    // its extension is unknown.
    bool outputDirectoryUsable = true;  // OUT's directory exists, so OUT can pre-exist
};

class RenderErrorsTest : public ::testing::Test {
protected:
    // Creates every file a case names through DIR/. A failed ASSERT here ends SetUp, and gtest
    // then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(rendertest::writeSound(dir.path("in.wav"), kFloatWav, kRate,
                                           rendertest::noise(2, kFrames)));
        ASSERT_TRUE(rendertest::writeSound(dir.path("three.wav"), kFloatWav, kRate,
                                           rendertest::noise(3, kFrames)));
        // Has a .wav name but is not audio, so the failure must come from reading the contents,
        // not from the extension.
        rendertest::writeFile(dir.path("text.wav"), "RIFF? no, just words\n");
        // Same idea for a plug-in: the name looks like a library but dlopen must reject the
        // contents.
        rendertest::writeFile(dir.path("text.so"), "not a shared library\n");
        rendertest::writeFile(dir.path("junk.state"), "MPCQ and then nothing useful");
        // Used as an input that is a directory.
        ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
        // The .wav name lets the format check pass, so the failure comes from the write itself.
        ASSERT_EQ(mkdir(dir.path("folder.wav").c_str(), 0755), 0);
    }

    // Puts "render" in front and rewrites a leading IN, OUT or DIR/ in each argument. For example,
    // "DIR/missing.wav" becomes dir.path("") + "missing.wav", and a bare "OUT" becomes the full
    // out.wav path. Any argument that merely begins with one of these tokens is rewritten in the
    // same way.
    std::vector<std::string> expand(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded = {"render"};
        // Taken by value so the rewrite can change it in place.
        for (std::string arg : args) {
            for (const auto& [token, value] :
                 {std::pair<std::string, std::string>{"IN", dir.path("in.wav")},
                  {"OUT", dir.path("out.wav")},
                  {"DIR/", dir.path("")}}) {
                // This is a starts-with test; an argument shorter than the token never matches.
                if (arg.compare(0, token.size(), token) == 0) {
                    arg = value + arg.substr(token.size());
                }
            }
            expanded.push_back(arg);
        }
        return expanded;
    }

    // Runs the case and checks status, messages and prefix, then checks that no file was added or
    // left behind.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args = expand(c.args);
        const std::string out = dir.path("out.wav");
        // Counting entries before the run catches a temporary file that a failed run did not
        // remove.
        const auto entriesBefore = dir.entries().size();
        // SetUp always creates files, so a count of zero means the scratch folder is not the
        // expected one.
        ASSERT_GT(entriesBefore, 0u);

        const auto fresh = runTool(args);
        EXPECT_EQ(fresh.status, c.status) << fresh.err;
        for (const std::string& message : c.messages) {
            EXPECT_NE(fresh.err.find(message), std::string::npos)
                << "missing '" << message << "' in: " << fresh.err;
        }
        // rfind with position 0 only tests whether the error output starts with the program's
        // prefix.
        EXPECT_EQ(fresh.err.rfind("vst2-render: ", 0), 0u) << fresh.err;
        EXPECT_FALSE(rendertest::exists(out));
        // The run created no out.wav (checked above), so any extra entry must be something the
        // tool created and left.
        EXPECT_EQ(dir.entries().size(), entriesBefore) << "a temporary file was left behind";

        // The run is repeated with an existing OUT to show that a failing run never truncates or
        // replaces it.
        if (c.outputDirectoryUsable) {
            rendertest::writeFile(out, kPrecious);
            EXPECT_EQ(runTool(args).status, c.status);
            EXPECT_EQ(rendertest::readFile(out), kPrecious);
            // Removed so the next case starts without out.wav; otherwise its first-run check would
            // fail.
            std::remove(out.c_str());
        }
    }

    // Per-test scratch folder that holds every input, output and directory the cases use.
    rendertest::ScratchDir dir;
};

// Failures caused by the files, the plug-in or option values that only the plug-in can judge; all
// of them exit with 1.
TEST_F(RenderErrorsTest, BadInputsAreNamedAndLeaveNoOutput) {
    const std::string plugin = KELVOPHASER_PLUGIN;
    // Messages built from dir paths expect the tool to quote the full path it was given.
    const Case cases[] = {
        {"missing input", {plugin, "DIR/missing.wav", "OUT"}, 1,
         {"cannot read '" + dir.path("missing.wav") + "': No such file or directory"}},
        {"input is a directory", {plugin, "DIR/folder", "OUT"}, 1, {"Is a directory"}},
        {"input is not audio", {plugin, "DIR/text.wav", "OUT"}, 1,
         {"cannot read '" + dir.path("text.wav") + "' as audio"}},
        {"more than two channels", {plugin, "DIR/three.wav", "OUT"}, 1,
         {"has 3 channels; only mono and stereo"}},
        {"plug-in fails to load", {"DIR/text.so", "IN", "OUT"}, 1,
         {"cannot load plug-in", loaderText(dir.path("text.so"))}},
        {"plug-in file missing", {"DIR/none.so", "IN", "OUT"}, 1,
         {loaderText(dir.path("none.so"))}},
        {"library without VSTPluginMain", {FIXTURE_NO_ENTRY_PLUGIN, "IN", "OUT"}, 1,
         {"has no VSTPluginMain"}},
        {"plug-in refuses creation", {FIXTURE_REFUSING_PLUGIN, "IN", "OUT"}, 1,
         {"plug-in refused creation"}},
        {"unknown parameter name", {plugin, "IN", "OUT", "--set", "Volume=3"}, 1,
         {"unknown parameter 'Volume'", "'Stages'", "'LFO Division'"}},
        {"text the plug-in refuses", {plugin, "IN", "OUT", "--set", "Stages=5"}, 1,
         {"refused '5' for parameter 'Stages'"}},
        {"index out of range", {plugin, "IN", "OUT", "--set-normalized", "11=0.5"}, 1,
         {"no parameter with index 11", "10 'LFO Division'"}},
        {"unknown program number", {plugin, "IN", "OUT", "--program", "10"}, 1,
         {"unknown program '10'", "9 'Aliens'"}},
        {"unknown program name", {plugin, "IN", "OUT", "--program", "Sunrise"}, 1,
         {"unknown program 'Sunrise'"}},
        {"state the plug-in refuses", {plugin, "IN", "OUT", "--state-in", "DIR/junk.state"}, 1,
         {"refused the state in '" + dir.path("junk.state") + "'"}},
        {"missing state file", {plugin, "IN", "OUT", "--state-in", "DIR/none.state"}, 1,
         {"cannot read state file '" + dir.path("none.state") + "'"}},
        {"output directory missing", {plugin, "IN", "DIR/nowhere/out.wav"}, 1,
         {"cannot write '" + dir.path("nowhere/out.wav") + "'"}, false},
        {"output is a directory", {plugin, "IN", "DIR/folder.wav"}, 1,
         {"cannot write '" + dir.path("folder.wav") + "': Is a directory"}, false},
        {"output extension unknown", {plugin, "IN", "DIR/out.xyz"}, 1,
         {"cannot tell the output format from the name", "wav", "flac", "ogg"}, false},
        {"sample format the container cannot hold",
         {plugin, "IN", "OUT", "--sample-format", "vorbis"}, 1, {"cannot hold vorbis"}},
        {"state output cannot be written", {plugin, "IN", "OUT", "--state-out", "DIR/no/s.bin"}, 1,
         {"cannot write '" + dir.path("no/s.bin") + "'"}},
    };
    // A failed ASSERT inside check returns from check only, so the remaining cases still run.
    for (const Case& c : cases) check(c);
}

// Malformed command lines exit with 2 before any file is read or written.
TEST_F(RenderErrorsTest, BadCommandLinesAreUsageErrors) {
    const std::string plugin = KELVOPHASER_PLUGIN;
    const Case cases[] = {
        {"missing OUT", {plugin, "IN"}, 2, {"expected 'render PLUGIN.so IN OUT [options]'"}},
        {"unknown option", {plugin, "IN", "OUT", "--frobnicate"}, 2,
         {"unknown option '--frobnicate'"}},
        {"option without its value", {plugin, "IN", "OUT", "--block"}, 2,
         {"--block needs a value"}},
        {"block of zero", {plugin, "IN", "OUT", "--block", "0"}, 2, {"--block must lie between 1"}},
        {"block not a number", {plugin, "IN", "OUT", "--block", "64k"}, 2,
         {"--block must be a whole number, not '64k'"}},
        {"tempo not positive", {plugin, "IN", "OUT", "--tempo", "-3"}, 2,
         {"--tempo must be above 0"}},
        {"tempo not a number", {plugin, "IN", "OUT", "--tempo", "fast"}, 2,
         {"--tempo must be a number"}},
        {"--set without =", {plugin, "IN", "OUT", "--set", "Mix"}, 2,
         {"--set wants NAME=TEXT, not 'Mix'"}},
        {"normalised value above 1", {plugin, "IN", "OUT", "--set-normalized", "6=1.5"}, 2,
         {"must lie in [0, 1]"}},
        {"negative index", {plugin, "IN", "OUT", "--set-normalized", "-1=0.5"}, 2,
         {"must not be negative"}},
        {"unknown sample format", {plugin, "IN", "OUT", "--sample-format", "pcm12"}, 2,
         {"unknown sample format 'pcm12'"}},
        {"flag with a value", {plugin, "IN", "OUT", "--play=yes"}, 2, {"--play takes no value"}},
        {"state out over OUT", {plugin, "IN", "OUT", "--state-out", "OUT"}, 2,
         {"--state-out must name another file than OUT"}},
    };
    for (const Case& c : cases) {
        check(c);
    }
    // Run outside check because expand always puts "render" first, and this case needs a different
    // command.
    const auto unknown = runTool({"mix", "a", "b"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command 'mix'"), std::string::npos);
}

}  // namespace
