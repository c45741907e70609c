/*
 * Checks the render command against referenceRender, an in-process render of the same plug-in.
 * Each test writes an input, runs the tool with options, reads the output back and compares it,
 * usually exactly, with a reference configured through matching Effect calls and transport. The
 * fixture writes 4800 frames of stereo noise to IN before each test, and render() runs the phaser
 * over it with --tail 0 plus the given options. Further tests cover option order, state save and
 * load, the simulated transport, output format chosen from the file name, the progress bar and
 * replacing an existing output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using rendertest::readSound;
using rendertest::referenceRender;
using rendertest::runTool;
using rendertest::Sound;
using rendertest::Transport;
using Configure = std::function<void(vsthost::Effect&)>;

constexpr int kRate = 48000;
constexpr int kFrames = 4800;
// Block size passed to referenceRender whenever the tool runs with its default block; the exact
// comparisons need the two to agree.
constexpr int kDefaultBlock = 512;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

class Render : public ::testing::Test {
protected:
    // Any failure to write IN stops the test before anything is rendered.
    void SetUp() override {
        ASSERT_TRUE(rendertest::writeSound(in, kFloatWav, kRate, rendertest::noise(2, kFrames)));
    }

    // Renders `in` to `name` with `options` (no tail unless they ask for one);
    // fails the test if the tool fails.
    Sound render(const std::vector<std::string>& options, const std::string& name = "out.wav") {
        std::vector<std::string> args = {"render",       KELVOPHASER_PLUGIN, in,
                                         dir.path(name), "--tail",           "0"};
        args.insert(args.end(), options.begin(), options.end());
        const auto result = runTool(args);
        // Only expected, so the output is still read and compared, which shows what went wrong.
        EXPECT_EQ(result.status, 0) << result.err;
        return readSound(dir.path(name));
    }

    rendertest::ScratchDir dir;
    std::string in = dir.path("in.wav");
};

// Stops at the first mismatch in channel count, length or sample, naming the channel and index; a
// tolerance of 0 demands exact equality.
void expectNear(const vsthost::Channels& actual, const vsthost::Channels& expected,
                float tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t c = 0; c < expected.size(); ++c) {
        ASSERT_EQ(actual[c].size(), expected[c].size()) << "channel " << c;
        for (size_t i = 0; i < expected[c].size(); ++i) {
            ASSERT_NEAR(actual[c][i], expected[c][i], tolerance)
                << "channel " << c << ", sample " << i;
        }
    }
}

TEST_F(Render, OutputIsThePluginsOutputThroughTheHostLibrary) {
    struct Case {
        const char* name;
        int channels;
        int format;
        int block;
        float tolerance;  // half a step of the output's sample format: correct rounding
    };
    // A block of 0 means no --block option, so the reference uses 512. The 16-bit tolerance is
    // half a step, 0.5 / 32768 ≈ 1.5e-5.
    const Case cases[] = {
        {"stereo float, default block", 2, kFloatWav, 0, 0.0f},
        {"stereo float, block 100", 2, kFloatWav, 100, 0.0f},
        {"mono feeds both inputs", 1, kFloatWav, 64, 0.0f},
        {"16-bit stays 16-bit", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 256, 0.5f / 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.path("case.wav");
        ASSERT_TRUE(
            rendertest::writeSound(input, c.format, kRate, rendertest::noise(c.channels, kFrames)));
        std::vector<std::string> args = {
            "render", KELVOPHASER_PLUGIN, input, dir.path("case-out.wav"), "--tail",
            "0",      "--no-dither"};
        if (c.block != 0) {
            args.push_back("--block");
            args.push_back(std::to_string(c.block));
        }
        const auto result = runTool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        // Nothing but the summary line.
        EXPECT_EQ(
            result.err.rfind("vst2-render: " + dir.path("case-out.wav") + ": 0.10 s, peak ", 0), 0u)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        const Sound out = readSound(dir.path("case-out.wav"));
        EXPECT_EQ(out.info.format, c.format);
        EXPECT_EQ(out.info.samplerate, kRate);
        // The reference reads the input back from the file, so the mono and 16-bit cases compare
        // against what was actually stored.
        const vsthost::Channels expected = referenceRender(
            readSound(input).channels, kRate, c.block != 0 ? c.block : kDefaultBlock, nullptr);
        expectNear(out.channels, expected, c.tolerance);
    }
}

TEST_F(Render, ProgramAndParameterOptionsApplyInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Configure setUp;
    };
    const Case cases[] = {
        {"program by number", {"--program", "3"}, [](vsthost::Effect& e) { e.setProgram(3); }},
        {"program by name", {"--program", "Aliens"}, [](vsthost::Effect& e) { e.setProgram(9); }},
        {"program name in another case",
         {"--program", "uni-vibe"},
         [](vsthost::Effect& e) { e.setProgram(2); }},
        {"text entry by parameter name",
         {"--set", "Feedback=-40", "--set", "Stages=8"},
         [](vsthost::Effect& e) {
             e.setParamFromText(3, "-40");
             e.setParamFromText(0, "8");
         }},
        {"normalised value by index",
         {"--set-normalized", "1=0.25"},
         [](vsthost::Effect& e) { e.setParameter(1, 0.25f); }},
        {"program first, then settings in the order given",
         {"--set", "Mix=20", "--program", "8", "--set-normalized", "6=0.9", "--set", "Spread=10"},
         [](vsthost::Effect& e) {
             e.setProgram(8);
             e.setParamFromText(6, "20");
             e.setParameter(6, 0.9f);
             e.setParamFromText(2, "10");
         }},
    };
    const vsthost::Channels source = readSound(in).channels;
    // Rendered with default settings; every case must differ from it, so no option is silently
    // ignored.
    const vsthost::Channels plain = referenceRender(source, kRate, kDefaultBlock, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sound out = render(c.options);
        expectNear(out.channels, referenceRender(source, kRate, kDefaultBlock, c.setUp), 0.0f);
        EXPECT_NE(out.channels, plain) << "the option changed nothing";
    }
}

TEST_F(Render, MixAtZeroPassesTheInputThroughUnchanged) {
    const vsthost::Channels source = readSound(in).channels;
    // Mix at 0 is given once by name and text and once by index and normalised value; both must
    // return the input bit for bit.
    for (const auto& options : {std::vector<std::string>{"--set", "Mix=0"},
                                std::vector<std::string>{"--set-normalized", "6=0"}}) {
        SCOPED_TRACE(options[0]);
        EXPECT_EQ(render(options).channels, source);
    }
}

TEST_F(Render, SavedStateRendersTheSameWhenLoaded) {
    const std::string state = dir.path("state.bin");
    const Sound first = render({"--program", "5", "--set", "LFO Depth=80", "--state-out", state});
    const std::string chunk = rendertest::readFile(state);
    // At least 12 bytes, beginning with the four-character tag checked next.
    ASSERT_GE(chunk.size(), 12u);
    EXPECT_EQ(chunk.substr(0, 4), "MPCP");

    const Sound second = render({"--state-in", state}, "again.wav");
    EXPECT_EQ(second.channels, first.channels);
    EXPECT_NE(render({}, "plain.wav").channels, first.channels);

    // The state is loaded before the settings, whatever the order on the command
    // line, so they change the loaded state.
    const Sound changed = render({"--set", "LFO Depth=10", "--state-in", state}, "third.wav");
    EXPECT_EQ(changed.channels,
              render({"--program", "5", "--set", "LFO Depth=10"}, "4.wav").channels);
    EXPECT_NE(changed.channels, first.channels);
}

TEST_F(Render, TransportOptionsDriveTempoSyncedModulation) {
    const vsthost::Channels source = readSound(in).channels;
    // The reference turns on parameter 7 by text, as --set LFO Sync=ON does in the tool.
    const Configure synced = [](vsthost::Effect& e) { e.setParamFromText(7, "ON"); };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Transport transport;
    };
    // Without options the transport is taken to be stopped at 120 BPM.
    const Case cases[] = {
        {"stopped at the default tempo", {}, {120.0, false}},
        {"playing at 90 BPM", {"--tempo", "90", "--play"}, {90.0, true}},
        {"stopped at 200 BPM", {"--tempo=200"}, {200.0, false}},
    };
    std::vector<vsthost::Channels> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--set", "LFO Sync=ON"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Sound out = render(options);
        expectNear(out.channels, referenceRender(source, kRate, kDefaultBlock, synced, c.transport),
                   0.0f);
        outputs.push_back(out.channels);
    }
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_NE(outputs[0], outputs[2]);
}

TEST_F(Render, SimulatedTransportMovesOnBlockByBlockWhilePlaying) {
    // The fixture's Time Probe writes the block's samplePos to the left output
    // and its ppqPos to the right.
    constexpr int kBlock = 100;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Beats per second is tempo / 60, for example 90 BPM gives 1.5.
        double beatsPerSecond;  // 0: the transport stands at the start
    };
    const Case cases[] = {
        {"playing at 90 BPM", {"--tempo", "90", "--play"}, 1.5},
        {"playing at the default tempo", {"--play"}, 2.0},
        {"stopped", {"--tempo", "90"}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render",
                                         FIXTURE_PLUGIN,
                                         in,
                                         dir.path("probe.wav"),
                                         "--set-normalized",
                                         "4=1",
                                         "--block",
                                         std::to_string(kBlock),
                                         "--tail",
                                         "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = runTool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const Sound out = readSound(dir.path("probe.wav"));
        ASSERT_EQ(out.channels.size(), 2u);
        ASSERT_EQ(out.channels[0].size(), static_cast<size_t>(kFrames));
        // Every 50th sample is checked. i / kBlock * kBlock is the block start; for example i =
        // 250 gives 200, and the ppq is 200 / 48000 × 1.5 = 0.00625. When stopped, both are 0.
        for (size_t i = 0; i < out.channels[0].size(); i += 50) {
            const double blockStart =
                c.beatsPerSecond > 0.0 ? static_cast<double>(i / kBlock * kBlock) : 0.0;
            ASSERT_EQ(out.channels[0][i], blockStart) << "sample " << i;
            ASSERT_NEAR(out.channels[1][i], blockStart / kRate * c.beatsPerSecond, 1e-6)
                << "sample " << i;
        }
    }
}

TEST_F(Render, OutputFormatFollowsTheNameAndKeepsTheSampleFormatWhereItCan) {
    struct Case {
        const char* name;
        int inputFormat;
        std::string output;
        std::vector<std::string> options;
        int expectedFormat;
        bool noteExpected;
    };
    // A note is expected only when the input's sample format cannot be kept. 8-bit WAV is
    // unsigned, so signed 8-bit AIFF becomes PCM_U8 without a note.
    const Case cases[] = {
        {"24-bit FLAC to FLAC",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         "o.flac",
         {},
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         false},
        {"float WAV to AIFF keeps float",
         kFloatWav,
         "o.AIFF",
         {},
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
         false},
        {"float WAV to FLAC falls back to 24-bit",
         kFloatWav,
         "o.flac",
         {},
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         true},
        {"16-bit WAV to Ogg becomes Vorbis",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         "o.ogg",
         {},
         SF_FORMAT_OGG | SF_FORMAT_VORBIS,
         true},
        {"Ogg Vorbis input to WAV", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "o.wav", {}, kFloatWav, true},
        {"asked-for sample format",
         kFloatWav,
         "o.wav",
         {"--sample-format", "pcm16"},
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         false},
        {"8-bit AIFF to WAV keeps 8 bits",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
         "o.wav",
         {},
         SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         false},
        {".mp3 is MPEG Layer III",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         "o.mp3",
         {},
         SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
         false},
        {".opus is Opus, not Vorbis",
         kFloatWav,
         "o.opus",
         {},
         SF_FORMAT_OGG | SF_FORMAT_OPUS,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Vorbis input is written to a .ogg name and every other input to .snd.
        const std::string input =
            dir.path(c.inputFormat == (SF_FORMAT_OGG | SF_FORMAT_VORBIS) ? "case.ogg" : "case.snd");
        ASSERT_TRUE(
            rendertest::writeSound(input, c.inputFormat, kRate, rendertest::noise(2, kFrames)));
        std::vector<std::string> args = {"render",           KELVOPHASER_PLUGIN, input,
                                         dir.path(c.output), "--tail",           "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = runTool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const Sound out = readSound(dir.path(c.output));
        EXPECT_EQ(out.info.format, c.expectedFormat);
        EXPECT_EQ(out.info.frames, kFrames);
        EXPECT_EQ(result.err.find("note:") != std::string::npos, c.noteExpected) << result.err;
    }
}

TEST_F(Render, ProgressBarOnlyOnATerminalForLongFiles) {
    constexpr int kSlowRate = 8000;
    struct Case {
        int seconds;
        bool terminal;
        bool bar;
    };
    // 6 s on a terminal shows the bar; 6 s elsewhere and 2 s on a terminal do not. The low 8000 Hz
    // rate keeps these files small.
    for (const Case& c : {Case{6, true, true}, Case{6, false, false}, Case{2, true, false}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, terminal " + std::to_string(c.terminal));
        const std::string input = dir.path("long.wav");
        ASSERT_TRUE(rendertest::writeSound(input, kFloatWav, kSlowRate,
                                           rendertest::noise(1, c.seconds * kSlowRate)));
        const auto result =
            runTool({"render", KELVOPHASER_PLUGIN, input, dir.path("long-out.wav")}, c.terminal);
        ASSERT_EQ(result.status, 0) << result.err;
        if (c.bar) {
            EXPECT_NE(result.err.find("rendering ["), std::string::npos);
            EXPECT_NE(result.err.find("] 100%\n"), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err.find("rendering ["), std::string::npos) << result.err;
        }
    }
}

TEST_F(Render, SuccessReplacesAnExistingOutputAndLeavesNoTemporaries) {
    const std::string out = dir.path("out.wav");
    // OUT starts out as plain text; the render must replace it with a sound.
    rendertest::writeFile(out, "old contents");
    const Sound rendered = render({"--set", "Mix=0"});
    EXPECT_EQ(rendered.channels, readSound(in).channels);
    const auto entries = dir.entries();
    // Only in.wav and out.wav remain, and no name starts with a dot, so no hidden temporary file
    // is left behind.
    EXPECT_EQ(entries.size(), 2u);  // in.wav and out.wav
    for (const std::string& name : entries) EXPECT_NE(name[0], '.') << name;
}

}  // namespace
