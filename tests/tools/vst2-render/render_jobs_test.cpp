// What the tool is used for beyond one file: batches in parallel, pipes, and
// parameters that move over time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using rendertest::readSound;
using rendertest::runTool;

constexpr int kRate = 48000;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

class RenderJobs : public ::testing::Test {
protected:
    rendertest::ScratchDir dir;
};

// Five files alternate float WAV and 24-bit FLAC, are mono when k is 0 or 3 and stereo otherwise,
// and run from 3000 to 7000 frames. They are rendered as one batch on three jobs, then each on its
// own, and the two results must agree.
TEST_F(RenderJobs, ParallelBatchMatchesOneAtATime) {
    // Different lengths and channel counts, and a free-running LFO whose phase
    // would show any state shared between instances.
    const std::vector<std::string> options = {"--program",   "Aliens",          "--set",
                                              "LFO Speed=3", "--sample-format", "float"};
    std::vector<std::string> inputs;
    for (int k = 0; k < 5; ++k) {
        // An odd k gives FLAC; for example, k = 3 gives in3.flac, mono, 6000 frames.
        const std::string name = dir.path("in" + std::to_string(k) + (k % 2 ? ".flac" : ".wav"));
        ASSERT_TRUE(
            rendertest::writeSound(name, k % 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : kFloatWav,
                                   kRate, rendertest::noise(k % 3 == 0 ? 1 : 2, 3000 + 1000 * k)));
        inputs.push_back(name);
    }
    ASSERT_EQ(mkdir(dir.path("batch").c_str(), 0755), 0);
    std::vector<std::string> args = {"render", KELVOPHASER_PLUGIN};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // --type wav gives every batch output a .wav name, FLAC inputs included, which is why
    // batch/inK.wav is looked up below.
    args.insert(args.end(), {"-o", dir.path("batch"), "-j", "3", "--type", "wav"});
    args.insert(args.end(), options.begin(), options.end());
    const auto batch = runTool(args);
    ASSERT_EQ(batch.status, 0) << batch.err;

    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(inputs[k]);
        std::vector<std::string> single = {"render", KELVOPHASER_PLUGIN, inputs[k],
                                           dir.path("single.wav")};
        single.insert(single.end(), options.begin(), options.end());
        ASSERT_EQ(runTool(single).status, 0);
        const std::string batchName = dir.path("batch/in" + std::to_string(k) + ".wav");
        // The batch reports each output under its own path, prefixed by the program name.
        EXPECT_NE(batch.err.find("vst2-render: " + batchName + ": "), std::string::npos)
            << batch.err;
        const auto fromBatch = readSound(batchName);
        ASSERT_FALSE(fromBatch.channels.empty());
        // Float vectors compare exactly here, so any LFO phase carried between the parallel
        // instances would show as a mismatch.
        EXPECT_EQ(fromBatch.channels, readSound(dir.path("single.wav")).channels);
    }
}

TEST_F(RenderJobs, AFailedFileInABatchLeavesTheOthersDone) {
    ASSERT_TRUE(
        rendertest::writeSound(dir.path("good.wav"), kFloatWav, kRate, rendertest::noise(2, 2000)));
    rendertest::writeFile(dir.path("bad.wav"), "not a sound");
    ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
    // The unreadable file comes first and two jobs run; the status is still 1, yet the good file
    // is rendered.
    const auto result = runTool({"render", KELVOPHASER_PLUGIN, dir.path("bad.wav"),
                                 dir.path("good.wav"), "-o", dir.path("out"), "-j", "2"});
    EXPECT_EQ(result.status, 1);
    // The failed file is named once, by the message that says what is wrong with it.
    const std::string named = "'" + dir.path("bad.wav") + "'";
    EXPECT_NE(result.err.find("vst2-render: cannot read " + named + " as audio"), std::string::npos)
        << result.err;
    // Searching again from one past the first hit must find nothing, so the quoted path appears
    // exactly once in the messages.
    EXPECT_EQ(result.err.find(named, result.err.find(named) + 1), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 of 2 files failed"), std::string::npos) << result.err;
    EXPECT_TRUE(rendertest::exists(dir.path("out/good.wav")));
    // No output file is left behind for the input that failed.
    EXPECT_FALSE(rendertest::exists(dir.path("out/bad.wav")));
}

TEST_F(RenderJobs, ABatchOnATerminalShowsItsProgressAndTheTimeLeft) {
    std::vector<std::string> args = {"render", KELVOPHASER_PLUGIN};
    for (const char* name : {"a.wav", "b.wav"}) {
        ASSERT_TRUE(
            rendertest::writeSound(dir.path(name), kFloatWav, kRate, rendertest::noise(2, 20000)));
        args.push_back(dir.path(name));
    }
    args.insert(args.end(), {"-o", dir.path("out")});
    // true for errIsTerminal; each file is 20000 frames long.
    const auto shown = runTool(args, true);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("rendering 1 of 2 files done"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("rendering 2 of 2 files done, 100%, about 0 s left"),
              std::string::npos)
        << shown.err;
    // Each file's summary stands on a line of its own, above the progress.
    EXPECT_NE(shown.err.find("\r\033[Kvst2-render: " + dir.path("out/")), std::string::npos)
        << shown.err;
    // The same batch with errIsTerminal false shows no progress; it writes over the same files in
    // out.
    EXPECT_EQ(runTool(args).err.find("files done"), std::string::npos);
}

TEST_F(RenderJobs, TheOutputFolderIsMadeWhenMissingUnlessAFileIsInTheWay) {
    ASSERT_TRUE(
        rendertest::writeSound(dir.path("good.wav"), kFloatWav, kRate, rendertest::noise(2, 2000)));
    const auto made =
        runTool({"render", KELVOPHASER_PLUGIN, dir.path("good.wav"), "-o", dir.path("new/deeper")});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(rendertest::exists(dir.path("new/deeper/good.wav")));
    rendertest::writeFile(dir.path("file"), "in the way");
    const auto blocked =
        runTool({"render", KELVOPHASER_PLUGIN, dir.path("good.wav"), "-o", dir.path("file/below")});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(
        blocked.err.find("cannot write into '" + dir.path("file/below") + "': Not a directory"),
        std::string::npos)
        << blocked.err;
}

TEST_F(RenderJobs, StandardInputAndOutputCarryWholeFiles) {
    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate,
                                       rendertest::noise(2, 5000)));
    // The reference is an ordinary file-to-file render with program 3, which every piped variant
    // must match.
    ASSERT_EQ(
        runTool({"render", KELVOPHASER_PLUGIN, in, dir.path("file.wav"), "--program", "3"}).status,
        0);
    const auto expected = readSound(dir.path("file.wav"));
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::string magic;  // the output's first bytes
    };
    const Case cases[] = {
        {"both pipes", "-", {}, "RIFF"},
        {"file to pipe", in, {}, "RIFF"},
        {"pipe to FLAC", "-", {"--type", "flac"}, "fLaC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stdinBytes(rendertest::readFile(in));
        std::ostringstream stdoutBytes, messages;
        // "-" as the output means standard output; the input is either "-" or a path.
        std::vector<std::string> args = {"render", KELVOPHASER_PLUGIN, c.input,
                                         "-",      "--program",        "3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // This overload of run takes an input stream, which the tool reads for "-".
        ASSERT_EQ(vst2render::run(args, stdinBytes, stdoutBytes, messages, false), 0)
            << messages.str();
        const std::string bytes = stdoutBytes.str();
        // "RIFF" opens a WAV and "fLaC" a FLAC, so output to a pipe is WAV unless --type says
        // otherwise.
        EXPECT_EQ(bytes.substr(0, 4), c.magic);
        EXPECT_NE(messages.str().find("vst2-render: standard output: "), std::string::npos);
        rendertest::writeFile(dir.path("piped"), bytes);
        const auto piped = readSound(dir.path("piped"));
        // The 16-bit coding of the input carries through to the piped output, and the samples
        // equal the file render, FLAC included.
        EXPECT_EQ(piped.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        EXPECT_EQ(piped.channels, expected.channels);
    }
    // What is wrong with standard input is said of standard input.
    for (const std::string junk : {"", "RIFF and then words", "caff\0\1\0\0desc"}) {
        std::istringstream bytes(junk);
        std::ostringstream ignored, messages;
        EXPECT_EQ(vst2render::run({"render", KELVOPHASER_PLUGIN, "-", dir.path("x.wav")}, bytes,
                                  ignored, messages, false),
                  1);
        // rfind with position 0 only matches at the very start, so the first message must be about
        // standard input.
        EXPECT_EQ(messages.str().rfind("vst2-render: cannot read standard input", 0), 0u)
            << messages.str();
        // None of the scratch directory's /tmp paths may appear in what is said about standard
        // input.
        EXPECT_EQ(messages.str().find("/tmp"), std::string::npos) << messages.str();
    }
}

TEST_F(RenderJobs, NormalizationLevelsThePeakInASecondPassKeptInTmpdir) {
    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, kFloatWav, kRate, rendertest::noise(2, 5000)));
    const auto spaced =
        runTool({"render", FIXTURE_PLUGIN, in, dir.path("a.wav"), "--normalize", "-3"});
    const auto joined =
        runTool({"render", FIXTURE_PLUGIN, in, dir.path("b.wav"), "--normalize=-3"});
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_NE(spaced.err.find("peak -3.0 dBFS"), std::string::npos) << spaced.err;
    // The spaced and the joined forms of the option must produce byte-identical files.
    EXPECT_EQ(rendertest::readFile(dir.path("a.wav")), rendertest::readFile(dir.path("b.wav")));

    const auto loud =
        runTool({"render", FIXTURE_PLUGIN, in, dir.path("c.wav"), "--normalize", "2"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.err.find("warning: --normalize=2 puts the peak above full scale"),
              std::string::npos)
        << loud.err;

    const char* before = std::getenv("TMPDIR");
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    const std::string kept = before != nullptr ? before : "";
    // Pointing TMPDIR at a missing folder leaves the normalization pass nowhere to keep its
    // scratch file. The variable is restored before any expectation, so later tests see the
    // original environment.
    setenv("TMPDIR", dir.path("no-such-folder").c_str(), 1);
    const auto nowhere = runTool({"render", FIXTURE_PLUGIN, in, dir.path("d.wav"), "--normalize"});
    if (before != nullptr)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(
        nowhere.err.find("cannot make a scratch file in '" + dir.path("no-such-folder") + "'"),
        std::string::npos)
        << nowhere.err;
}

TEST_F(RenderJobs, AutomationMovesAParameterOnA64SampleGrid) {
    const std::string in = dir.path("in.wav");
    // 9600 frames at 48 kHz is 0.2 s, longer than the 0.15 s automation.
    constexpr int kFrames = 9600;
    const vsthost::Channels source = rendertest::noise(2, kFrames);
    ASSERT_TRUE(rendertest::writeSound(in, kFloatWav, kRate, source));
    // The fixture's gain (0 to 2) ramps up over 0.1 s, then falls back to 1 at 0.15 s.
    const auto gainAt = [](int frame) {
        // Integer division rounds down to the 64-frame grid: frame 100 becomes 64, that is
        // 0.001333 s, giving a gain of 0.02667. The gain then ramps 0 to 2 by 0.1 s, falls 2 to 1
        // by 0.15 s, and stays at 1.
        const double seconds = static_cast<double>(frame / 64 * 64) / kRate;
        if (seconds <= 0.1) return 2.0 * seconds / 0.1;
        if (seconds >= 0.15) return 1.0;
        return 2.0 - (seconds - 0.1) / 0.05;
    };
    // 100 and 37 are not multiples of 64, so the grid must hold even where it crosses block
    // boundaries.
    for (const char* block : {"512", "100", "37"}) {
        SCOPED_TRACE(block);
        const auto result = runTool({"render", FIXTURE_PLUGIN, in, dir.path("ramp.wav"), "--tail",
                                     "0", "--block", block, "--automate", "Gain=0:0,0.1:2,0.15:1"});
        ASSERT_EQ(result.status, 0) << result.err;
        const auto out = readSound(dir.path("ramp.wav"));
        for (size_t ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_NEAR(out.channels[ch][static_cast<size_t>(i)],
                            gainAt(i) * source[ch][static_cast<size_t>(i)], 1e-6)
                    << "frame " << i;
            }
        }
    }

    // The phaser's mix from dry to wet: the same whatever the block size, dry at the start.
    std::vector<vsthost::Channels> outputs;
    for (const char* block : {"512", "100"}) {
        ASSERT_EQ(runTool({"render", KELVOPHASER_PLUGIN, in, dir.path("mix.wav"), "--tail", "0",
                           "--block", block, "--automate", "Mix=0:0,0.2:100"})
                      .status,
                  0);
        outputs.push_back(readSound(dir.path("mix.wav")).channels);
    }
    // The mix automation must come out identical for block sizes 512 and 100.
    EXPECT_EQ(outputs[0], outputs[1]);
    // The mix starts at 0, so the first 64-frame step passes the input through unchanged.
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(outputs[0][0][i], source[0][i]) << i;
    // The last frame, 9599, sits on grid step 9536, about 0.199 s, where the mix is close to 100
    // and the output differs from the dry input.
    EXPECT_NE(outputs[0][0][kFrames - 1], source[0][kFrames - 1]);
}

}  // namespace
