// vst2-render and the files it is given: no render ever writes over one of its
// inputs, an output that is a link is written through, every readable format
// goes to every writable one, and a file cut short is named whatever container
// declared its length.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using rendertest::readFile;
using rendertest::runTool;

constexpr int kRate = 48000;
constexpr int kFrames = 2000;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

class RenderFiles : public ::testing::Test {
protected:
    rendertest::ScratchDir dir;
};

TEST_F(RenderFiles, NoRenderWritesOverOneOfItsInputs) {
    const std::string keep = dir.path("keep.wav");
    ASSERT_TRUE(rendertest::writeSound(keep, kFloatWav, kRate, rendertest::noise(2, kFrames)));
    ASSERT_TRUE(rendertest::writeSound(dir.path("old.wav"), kFloatWav, kRate,
                                       rendertest::noise(1, kFrames)));
    ASSERT_EQ(symlink(keep.c_str(), dir.path("link.wav").c_str()), 0);
    ASSERT_EQ(link(keep.c_str(), dir.path("hard.wav").c_str()), 0);
    const std::string original = readFile(keep);
    const std::string oldBytes = readFile(dir.path("old.wav"));
    const std::string plugin = KELVOPHASER_PLUGIN;
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "render"
        std::string output, input;      // as the message names them
    };
    const Case cases[] = {
        {"same path", {plugin, keep, keep}, keep, keep},
        {"the same path another way",
         {plugin, keep, dir.path("./keep.wav")},
         dir.path("./keep.wav"),
         keep},
        {"output is a symbolic link to the input",
         {plugin, keep, dir.path("link.wav")},
         dir.path("link.wav"),
         keep},
        {"output is a hard link to the input",
         {plugin, keep, dir.path("hard.wav")},
         dir.path("hard.wav"),
         keep},
        {"batch output names an input",
         {plugin, keep, dir.path("old.wav"), "-o", dir.path("")},
         dir.path("keep.wav"),
         keep},
        {"state written over the input",
         {plugin, keep, dir.path("out.wav"), "--state-out", dir.path("link.wav")},
         dir.path("link.wav"),
         keep},
        {"side-chain as the output",
         {plugin, keep, dir.path("old.wav"), "--sidechain", dir.path("old.wav")},
         dir.path("old.wav"),
         dir.path("old.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = runTool(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("refusing to write"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("'" + c.output + "'"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("'" + c.input + "' (the same file)"), std::string::npos)
            << result.err;
        EXPECT_EQ(readFile(keep), original);
        EXPECT_EQ(readFile(dir.path("old.wav")), oldBytes);
        EXPECT_FALSE(rendertest::exists(dir.path("out.wav")));
        struct stat status {};
        ASSERT_EQ(lstat(dir.path("link.wav").c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
    }
}

TEST_F(RenderFiles, AnOutputThatIsALinkIsWrittenThrough) {
    ASSERT_TRUE(rendertest::writeSound(dir.path("in.wav"), kFloatWav, kRate,
                                       rendertest::noise(2, kFrames)));
    ASSERT_EQ(mkdir(dir.path("renders").c_str(), 0755), 0);
    for (const char* target : {"renders/new.wav", "renders/../renders/existing.wav"}) {
        SCOPED_TRACE(target);
        const std::string link =
            dir.path(std::string("link-") + (target[8] == 'n' ? "new" : "old"));
        if (target[8] != 'n')
            rendertest::writeFile(dir.path("renders/existing.wav"), "older render");
        ASSERT_EQ(symlink(target, (link + ".wav").c_str()), 0);  // relative to the link's folder
        const auto result =
            runTool({"render", KELVOPHASER_PLUGIN, dir.path("in.wav"), link + ".wav"});
        ASSERT_EQ(result.status, 0) << result.err;
        struct stat status {};
        ASSERT_EQ(lstat((link + ".wav").c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(rendertest::readSound(dir.path(target)).channels.size(), 2u);
    }
}

constexpr int kLongFrames = 20000;  // several FLAC frames, so some are whole after the cut

// A file of kLongFrames frames in `format`, cut to `keep` of its bytes.
std::string cutShort(const rendertest::ScratchDir& dir, const std::string& name, int format,
                     int channels, double keep) {
    const std::string path = dir.path(name);
    EXPECT_TRUE(
        rendertest::writeSound(path, format, kRate, rendertest::noise(channels, kLongFrames)));
    const std::string bytes = readFile(path);
    rendertest::writeFile(
        path, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * keep)));
    return path;
}

TEST_F(RenderFiles, EveryContainerThatDeclaresItsLengthIsWarnedAboutWhenCutShort) {
    struct Case {
        const char* name;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"cut24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2},  // what sox writes for 24-bit
        {"cut.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2},
        {"cut.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 1},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
        {"cut.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = cutShort(dir, c.name, c.format, c.channels, 0.6);
        const auto result =
            runTool({"render", KELVOPHASER_PLUGIN, path, dir.path("out.wav"), "--tail", "0"});
        const bool refused =
            (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF;  // libsndfile opens none
        EXPECT_EQ(result.status, refused ? 1 : 0) << result.err;
        EXPECT_NE(result.err.find("'" + path + (refused ? "' as audio" : "' is cut short: read ")),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(std::to_string(kLongFrames) +
                                  (refused ? " frames, so it is cut short or damaged"
                                           : " its header promises")),
                  std::string::npos)
            << result.err;
        // Whole, the same container says nothing.
        rendertest::writeSound(path, c.format, kRate, rendertest::noise(c.channels, kLongFrames));
        EXPECT_EQ(runTool({"render", KELVOPHASER_PLUGIN, path, dir.path("out.wav")})
                      .err.find("cut short"),
                  std::string::npos);
    }
    // A FLAC header that promises frames and holds none at all.
    const std::string empty =
        cutShort(dir, "empty.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 1.0);
    const std::string whole = readFile(empty);
    rendertest::writeFile(empty, whole.substr(0, whole.find("\xff\xf8")));  // up to the first frame
    const auto none = runTool({"render", KELVOPHASER_PLUGIN, empty, dir.path("out.wav")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("'" + empty + "' holds no audio frames although its header promises " +
                            std::to_string(kLongFrames)),
              std::string::npos)
        << none.err;
}

TEST_F(RenderFiles, EveryReadableFormatGoesToEveryWritableOne) {
    // Mono at 8 kHz, which every container and coding holds; through a mono
    // plug-in, so the output stays mono.
    const std::string source = dir.path("source.wav");
    ASSERT_TRUE(rendertest::writeSound(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000,
                                       rendertest::noise(1, kFrames)));
    const std::string plugin = FIXTURE_MONO_PLUGIN;
    // Every extension the tool writes; raw and SD2 are written but not read back
    // (raw has no header, SD2 keeps its header in a resource fork).
    const std::vector<std::string> writable = {
        "wav",  "aiff", "au", "avr", "caf", "flac", "htk", "iff", "mat",  "mpc", "paf", "pvf",
        "rf64", "sds",  "sf", "voc", "w64", "wve",  "xi",  "ogg", "opus", "mp3", "raw"};
    std::vector<std::string> readable;
    for (const std::string& extension : writable) {
        const std::string path = dir.path("in." + extension);
        const auto made = runTool({"render", plugin, source, path, "--tail", "0"});
        EXPECT_EQ(made.status, 0) << extension << ": " << made.err;
        if (made.status == 0 && extension != "raw") readable.push_back(path);
    }
    for (const std::string& input : readable) {
        for (const std::string& extension : writable) {
            const std::string output = dir.path("out." + extension);
            const auto result = runTool({"render", plugin, input, output, "--tail", "0"});
            // XI keeps no sample rate (it reads back at 44.1 kHz), which Opus does not take.
            if (extension == "opus" && input.find(".xi") != std::string::npos) {
                EXPECT_NE(result.err.find("Opus takes only these sample rates"), std::string::npos);
                continue;
            }
            EXPECT_EQ(result.status, 0) << input << " to " << extension << ": " << result.err;
            if (extension == "raw") continue;
            const auto sound = rendertest::readSound(output);
            ASSERT_EQ(sound.channels.size(), 1u) << input << " to " << extension;
            // Lossy codings may pad or trim a little; the rest keep every frame.
            const bool lossy = extension == "ogg" || extension == "opus" || extension == "mp3" ||
                               input.find(".ogg") != std::string::npos ||
                               input.find(".opus") != std::string::npos ||
                               input.find(".mp3") != std::string::npos;
            if (!lossy) {
                EXPECT_EQ(sound.info.frames, kFrames) << input << " to " << extension;
            }
        }
    }
}

}  // namespace
