// What comes out of a render besides the plug-in's samples: the level (gain,
// normalisation, clipping and its report), integer rounding and dither, tails,
// warnings about the input and the output, and typed values with units.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using rendertest::readSound;
using rendertest::runTool;
using rendertest::Sound;

// Every sound here is written at this rate, so kRate / 2 frames is half a second, 4800 frames is
// 0.10 s, a 0.25 s tail is 12000 frames and 0.01 s is 480 frames.
constexpr int kRate = 48000;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// Multiplying a float sample by this gives its value in 16-bit steps; for example 1.84 / 32768 ×
// 32768 gives 1.84 steps.
constexpr double kFullScale16 = 32768.0;

// Builds `channels` identical channels of `frames` samples starting at phase zero, where sample i
// is amplitude·sin(2π·hertz·i / kRate). Each sample is worked out in double and narrowed to float.
vsthost::Channels sine(double amplitude, double hertz, int frames, int channels = 2) {
    vsthost::Channels out(static_cast<size_t>(channels),
                          std::vector<float>(static_cast<size_t>(frames)));
    for (auto& channel : out) {
        for (size_t i = 0; i < channel.size(); ++i) {
            channel[i] = static_cast<float>(
                amplitude * std::sin(2.0 * M_PI * hertz * static_cast<double>(i) / kRate));
        }
    }
    return out;
}

// Largest absolute sample over every channel, or 0 when there are no samples, taken in double so
// float values are compared exactly.
double peakOf(const vsthost::Channels& channels) {
    double peak = 0.0;
    for (const auto& channel : channels) {
        for (float sample : channel) peak = std::max(peak, std::abs(static_cast<double>(sample)));
    }
    return peak;
}

// Each test gets a fresh scratch directory; renderSound rewrites IN on every call, so one test can
// render several different inputs.
class RenderOutput : public ::testing::Test {
protected:
    // Writes `channels` as IN (float WAV unless `format`), renders it and reads OUT.
    rendertest::ToolResult renderSound(const std::string& plugin, const vsthost::Channels& channels,
                                       const std::string& output,
                                       const std::vector<std::string>& options,
                                       int format = kFloatWav) {
        // A failed write is only recorded, because a function that returns a value cannot use
        // ASSERT, and the tool still runs on whatever IN holds.
        EXPECT_TRUE(rendertest::writeSound(in, format, kRate, channels));
        // The command is render, plug-in, IN, OUT, followed by the caller's options in their given
        // order.
        std::vector<std::string> args = {"render", plugin, in, dir.path(output)};
        args.insert(args.end(), options.begin(), options.end());
        return runTool(args);
    }

    // `dir` must stay declared before `in`, because `in` is initialised from dir.path() and
    // members are built in declaration order.
    rendertest::ScratchDir dir;
    std::string in = dir.path("in.wav");
};

TEST_F(RenderOutput, IntegerOutputIsRoundedCorrectlyAndDitheredByDefault) {
    // A sine of 1.84 steps of 16 bits through the fixture at unity gain.
    const vsthost::Channels quiet = sine(1.84 / kFullScale16, 997.0, kRate / 2);
    // Flattens a read-back sound channel after channel into 16-bit steps, so plainly rounded
    // output comes out as whole numbers such as -2.0 or 2.0.
    const auto steps = [](const Sound& sound) {
        std::vector<double> values;
        for (const auto& channel : sound.channels) {
            for (float sample : channel)
                values.push_back(static_cast<double>(sample) * kFullScale16);
        }
        return values;
    };
    // The input is flattened in the same order, so index i means the same channel and frame in
    // exact, rounded and dithered; at unity gain these are the ideal output values.
    std::vector<double> exact;
    for (const auto& channel : quiet) {
        for (float sample : channel) exact.push_back(static_cast<double>(sample) * kFullScale16);
    }
    // --tail 0 keeps the output exactly as long as the input, which the index-by-index comparisons
    // need.
    const std::vector<std::string> to16 = {"--sample-format", "pcm16", "--tail", "0"};

    auto plain = to16;
    plain.push_back("--no-dither");
    ASSERT_EQ(renderSound(FIXTURE_PLUGIN, quiet, "plain.wav", plain).status, 0);
    const std::vector<double> rounded = steps(readSound(dir.path("plain.wav")));
    ASSERT_EQ(rounded.size(), exact.size());
    for (size_t i = 0; i < exact.size(); ++i) {
        ASSERT_EQ(rounded[i], std::nearbyint(exact[i])) << i;  // to nearest, ties to even
    }
    // A crest of 1.84 steps rounds to 2, so plain rounding spans exactly -2 .. 2.
    EXPECT_EQ(*std::min_element(rounded.begin(), rounded.end()), -2.0);
    EXPECT_EQ(*std::max_element(rounded.begin(), rounded.end()), 2.0);
    // Rounding a symmetric sine to nearest adds no offset, so the mean stays near zero.
    EXPECT_NEAR(std::accumulate(rounded.begin(), rounded.end(), 0.0) / rounded.size(), 0.0, 0.01);

    // Two identical renders with default dither must match bit for bit, which requires the dither
    // noise to start from the same state on each run.
    ASSERT_EQ(renderSound(FIXTURE_PLUGIN, quiet, "dithered.wav", to16).status, 0);
    ASSERT_EQ(renderSound(FIXTURE_PLUGIN, quiet, "again.wav", to16).status, 0);
    const std::vector<double> dithered = steps(readSound(dir.path("dithered.wav")));
    EXPECT_EQ(dithered, steps(readSound(dir.path("again.wav")))) << "dither must repeat exactly";
    // Error statistics of the dithered output against the exact input values.
    double sum = 0.0, squares = 0.0, largest = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        const double error = dithered[i] - exact[i];
        sum += error;
        squares += error * error;
        largest = std::max(largest, std::abs(error));
        differing += dithered[i] != rounded[i] ? 1 : 0;
    }
    const double count = static_cast<double>(exact.size());
    EXPECT_LT(largest, 1.5);              // triangular noise of +-1 step, then rounding
    EXPECT_NEAR(sum / count, 0.0, 0.02);  // no offset
    EXPECT_NEAR(std::sqrt(squares / count), 0.5, 0.03);  // 1/6 + 1/12 square steps
    // With 2 × 24000 = 48000 samples, more than 12000 must differ from plain rounding, which shows
    // the dither really moves values.
    EXPECT_GT(differing, exact.size() / 4);

    // The same bits on every processor: integer noise, IEEE double arithmetic.
    // The input is made with integer steps too; the value is the x86-64 build's.
    ASSERT_EQ(renderSound(FIXTURE_PLUGIN, rendertest::noise(2, 4000), "hashed.wav",
                          {"--sample-format", "pcm24", "--tail", "0", "--gain", "-60"})
                  .status,
              0);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the 24-bit values
    for (const auto& channel : readSound(dir.path("hashed.wav")).channels) {
        for (float sample : channel) {
            // lround(sample × 2^23) recovers each 24-bit integer; it is folded in as an unsigned
            // 32-bit value, so negative values wrap, XORed into the hash and multiplied.
            hash =
                (hash ^ static_cast<uint32_t>(std::lround(sample * 8388608.0f))) * 1099511628211ull;
        }
    }
    // A fixed expected value: any change in the noise, the -60 dB gain arithmetic or the 24-bit
    // dither changes it.
    EXPECT_EQ(hash, 15944360222331701760ull);
}

TEST_F(RenderOutput, TheSummaryReportsPeakClippingAndSpeed) {
    // Gain 2 on a sine at 0.9: peaks at +5.1 dBFS.
    const vsthost::Channels loud = sine(0.9, 440.0, 4800);
    // A single entry clips at 16 bits; the other keeps float values above full scale.
    struct Case {
        const char* output;
        std::vector<std::string> options;
        bool integer;
    };
    const Case cases[] = {
        {"clipped.wav", {"--sample-format", "pcm16", "--no-dither"}, true},
        {"float.wav", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Gain=2 takes the 0.9 sine to 1.8, and 20·log10(1.8) ≈ 5.1, hence +5.1 dBFS in the
        // summary.
        std::vector<std::string> options = {"--set", "Gain=2", "--tail", "0"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto result = renderSound(FIXTURE_PLUGIN, loud, c.output, options);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string summary =
            "vst2-render: " + dir.path(c.output) + ": 0.10 s, peak +5.1 dBFS";
        EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("x real time\n"), std::string::npos) << result.err;
        // Float WAV stores values above 1.0 unchanged, so nothing is reported clipped and the 1.8
        // peak reads back.
        if (!c.integer) {
            EXPECT_EQ(result.err.find("clipped"), std::string::npos) << result.err;
            EXPECT_NEAR(peakOf(readSound(dir.path(c.output)).channels), 1.8, 1e-6);
            continue;
        }
        // The clip count is recomputed from the input: the doubled sample in 16-bit steps,
        // rounded, counts when it lies outside -32768 .. 32767. For example, 0.5 × 2 × 32768 =
        // 32768 already counts.
        size_t expected = 0;
        for (const auto& channel : loud) {
            for (float sample : channel) {
                const double steps = std::nearbyint(2.0 * sample * kFullScale16);
                expected += steps > 32767.0 || steps < -32768.0 ? 1 : 0;
            }
        }
        // Guards that this case really clips, so the report checks below mean something.
        ASSERT_GT(expected, 0u);
        // The same count must appear both in the summary and in the warning that names OUT.
        EXPECT_NE(result.err.find(", " + std::to_string(expected) + " samples clipped, "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("warning: '" + dir.path(c.output) +
                                  "': " + std::to_string(expected) + " samples ("),
                  std::string::npos)
            << result.err;
    }
}

// The fixture's log of processing calls, read through a handle that keeps the
// library (and so the log) loaded while the tool opens and closes instances.
class ProcessedFrames {
public:
    // The handle is opened once per test; the destructor closes it, and copying is deleted so it
    // is closed only once.
    ProcessedFrames() : library(dlopen(FIXTURE_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
        // The constructor calls take() once and discards the result, so frames logged before the
        // test are not counted.
        read = reinterpret_cast<int (*)(int32_t(*)[2], int, int)>(dlsym(library, "fixtureCallLog"));
        take();
    }
    ~ProcessedFrames() { dlclose(library); }
    ProcessedFrames(const ProcessedFrames&) = delete;
    ProcessedFrames& operator=(const ProcessedFrames&) = delete;

    // Adds up the second field of each log entry whose first field is -1. At most 4096 entries are
    // read, and the loop bound also holds if the returned length is larger.
    int64_t take() {
        // A static buffer of 4096 pairs (32 KiB) is shared by every instance rather than placed on
        // the stack.
        static int32_t entries[4096][2];
        const int length = read(entries, 4096, 1);
        int64_t frames = 0;
        for (int i = 0; i < length && i < 4096; ++i) {
            if (entries[i][0] == -1) frames += entries[i][1];
        }
        return frames;
    }

private:
    void* library;
    int (*read)(int32_t (*)[2], int, int) = nullptr;
};

TEST_F(RenderOutput, GainAndNormalisationScaleTheOutputWithoutASecondRun) {
    const vsthost::Channels source = rendertest::noise(2, 6000);  // peak just under 0.5
    const double sourcePeak = peakOf(source);
    ProcessedFrames processed;
    struct Case {
        std::vector<std::string> options;
        double gain;  // relative to the input
    };
    // -6 dB is a factor of about 0.501. A bare --normalize is expected to land the peak at -1
    // dBFS, so with a peak just under 0.5 the factor is about 0.891 / 0.49 ≈ 1.82.
    const Case cases[] = {
        {{"--gain", "-6"}, std::pow(10.0, -6.0 / 20.0)},
        {{"--gain=+3.5"}, std::pow(10.0, 3.5 / 20.0)},
        {{"--normalize"}, std::pow(10.0, -1.0 / 20.0) / sourcePeak},
        {{"--normalize=-12"}, std::pow(10.0, -12.0 / 20.0) / sourcePeak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> options = {"--tail", "0"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto result = renderSound(FIXTURE_PLUGIN, source, "scaled.wav", options);
        ASSERT_EQ(result.status, 0) << result.err;
        // Exactly 6000 processed frames per case means the plug-in ran once over the input with no
        // tail, so scaling was applied afterwards rather than by rendering again.
        EXPECT_EQ(processed.take(), 6000) << "the plug-in ran once over the input";
        const Sound out = readSound(dir.path("scaled.wav"));
        ASSERT_EQ(out.channels.size(), 2u);
        for (size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(out.channels[ch].size(), 6000u);
            for (size_t i = 0; i < 6000; ++i) {
                ASSERT_NEAR(out.channels[ch][i], source[ch][i] * c.gain, 1e-6) << i;
            }
        }
    }
}

TEST_F(RenderOutput, TailsFollowTheOptionThenThePluginThenTheSound) {
    const vsthost::Channels burst = rendertest::noise(2, 4800);
    const std::string phaser = KELVOPHASER_PLUGIN;
    const std::string fixture = FIXTURE_PLUGIN;
    struct Case {
        const char* name;
        std::string plugin;
        std::vector<std::string> options;
        int minimumFrames, maximumFrames;  // expected length of OUT
    };
    // Frame counts: 0.25 s adds 12000 frames and the fixture's own tail adds 480. The ringing case
    // may reach at most one frame short of the 30 s cap (4800 + 1440000 − 1), so hitting the cap
    // fails.
    const Case cases[] = {
        {"--tail 0 keeps the input's length",
         phaser,
         {"--set", "Feedback=95", "--tail", "0"},
         4800,
         4800},
        {"a fixed tail",
         phaser,
         {"--set", "Feedback=95", "--tail", "0.25"},
         4800 + 12000,
         4800 + 12000},
        {"the plug-in's tail length", fixture, {}, 4800 + 480, 4800 + 480},
        {"a plug-in without a tail", fixture, {"--program", "Silent"}, 4800, 4800},
        {"the option over the plug-in", fixture, {"--tail", "0.01"}, 4800 + 480, 4800 + 480},
        {"silence ends the tail at once", phaser, {"--set", "Mix=0"}, 4800, 4800},
        // A resonance at 95 % feedback rings for a while, well under the 30 s cap.
        {"ringing goes on until quiet",
         phaser,
         {"--set", "Feedback=95"},
         4800 + 480,
         4800 + 30 * kRate - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = renderSound(c.plugin, burst, "tail.wav", c.options);
        ASSERT_EQ(result.status, 0) << result.err;
        const Sound out = readSound(dir.path("tail.wav"));
        // Only the left channel's length is checked; both channels of a sound file have the same
        // number of frames.
        const auto frames = static_cast<int>(out.channels[0].size());
        EXPECT_GE(frames, c.minimumFrames);
        EXPECT_LE(frames, c.maximumFrames);
    }
    // The sound-ended tail stops at the last sample above -100 dBFS.
    const auto result = renderSound(phaser, burst, "ring.wav", {"--set", "Feedback=95"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Sound ring = readSound(dir.path("ring.wav"));
    const size_t last = ring.channels[0].size() - 1;
    // 1e-5 is -100 dBFS (20·log10(1e-5) = -100), so the last kept frame is still above the
    // threshold on at least one channel.
    EXPECT_GE(std::max(std::abs(ring.channels[0][last]), std::abs(ring.channels[1][last])), 1e-5f);
    double tailEnergy = 0.0;
    // Left-channel energy from frame 4800, the first frame past the input, to the end of the
    // output.
    for (size_t i = 4800; i <= last; ++i) tailEnergy += ring.channels[0][i] * ring.channels[0][i];
    EXPECT_GT(tailEnergy, 1e-6) << "the tail carries the ring";
    // The phaser's ring in the input's length is the same with or without a tail.
    renderSound(phaser, burst, "cut.wav", {"--set", "Feedback=95", "--tail", "0"});
    const Sound cut = readSound(dir.path("cut.wav"));
    for (size_t ch = 0; ch < 2; ++ch) {
        // Three-iterator std::equal reads ring only over cut's 4800 frames; ring is at least that
        // long because it carries a tail.
        EXPECT_TRUE(std::equal(cut.channels[ch].begin(), cut.channels[ch].end(),
                               ring.channels[ch].begin()));
    }
}

TEST_F(RenderOutput, WarningsForSilenceFromSoundAndForAShortFile) {
    struct Case {
        const char* name;
        vsthost::Channels input;
        std::vector<std::string> options;
        bool warned;
    };
    // Silent input gives silent output without a warning; only sound in and silence out warns.
    const Case cases[] = {
        {"plug-in silent on sound", rendertest::noise(2, 2000), {"--program", "Silent"}, true},
        {"silent input", vsthost::Channels(2, std::vector<float>(2000)), {}, false},
        {"sound through", rendertest::noise(2, 2000), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = renderSound(FIXTURE_PLUGIN, c.input, "out.wav", c.options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(
            result.err.find("out.wav': the output is digital silence although the input is not") !=
                std::string::npos,
            c.warned)
            << result.err;
    }

    // A WAV file whose header promises more frames than it holds.
    const std::string cutShort = dir.path("short.wav");
    // The header claims 10000 frames, but only 6000 are written.
    ASSERT_TRUE(rendertest::writeCutShort(cutShort, kRate, 10000, 6000));
    const auto result =
        runTool({"render", FIXTURE_PLUGIN, cutShort, dir.path("o.wav"), "--tail", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("warning: '" + cutShort +
                              "' is cut short: read 6000 frames of the 10000 its header promises"),
              std::string::npos)
        << result.err;
    // The output has the 6000 frames actually read, not the 10000 the header claims.
    EXPECT_EQ(readSound(dir.path("o.wav")).channels[0].size(), 6000u);
}

TEST_F(RenderOutput, TypedValuesMeanWhatTheyWouldToAPerson) {
    const vsthost::Channels source = rendertest::noise(2, 4800);
    // The tool's status is only expected, not asserted, so the comparison below still runs and
    // shows the difference.
    const auto renderWith = [&](const std::vector<std::string>& options,
                                const std::string& plugin) {
        std::vector<std::string> all = {"--tail", "0"};
        all.insert(all.end(), options.begin(), options.end());
        const auto result = renderSound(plugin, source, "typed.wav", all);
        EXPECT_EQ(result.status, 0) << result.err;
        return readSound(dir.path("typed.wav")).channels;
    };
    const std::string phaser = KELVOPHASER_PLUGIN;
    struct Case {
        std::vector<std::string> typed, same;
    };
    // Each pair must render identically: units are converted (0.5 kHz to 500), names and values
    // match in any case, parameter 9 at normalised 0 is Sine, and --clamp turns 150 into 100.
    const Case sameAs[] = {
        {{"--set", "Manual=0.5 kHz"}, {"--set", "Manual=500"}},
        {{"--set", "Manual=500Hz"}, {"--set", "Manual=500"}},
        {{"--set", "LFO Waveform=sine"}, {"--set", "LFO Waveform=Sine"}},
        {{"--set", "lfo waveform=SINE"}, {"--set-normalized", "9=0"}},
        {{"--set", "Mix=150", "--clamp"}, {"--set", "Mix=100"}},
        {{"--set", "Feedback=-40 %"}, {"--set", "Feedback=-40"}},
    };
    for (const Case& c : sameAs) {
        SCOPED_TRACE(c.typed[1]);
        EXPECT_EQ(renderWith(c.typed, phaser), renderWith(c.same, phaser));
    }
    // Without a unit, 0.5 means 0.5 in the parameter's own unit, not 500.
    EXPECT_NE(renderWith({"--set", "Manual=0.5 kHz"}, phaser),
              renderWith({"--set", "Manual=0.5"}, phaser));

    // A plug-in without text entry is set by searching its display.
    const vsthost::Channels old = renderWith({"--set", "Gain=1.5 x"}, FIXTURE_ACCUMULATING_PLUGIN);
    for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < source[ch].size(); ++i) {
            ASSERT_NEAR(old[ch][i], 1.5f * source[ch][i], 1e-6) << i;
        }
    }

    // --verbose lists each parameter as index, name, value and unit. Spread=120 is clamped to 100
    // with a warning, and Mix=30 % shows as normalised 0.3.
    const auto result = renderSound(
        phaser, source, "v.wav",
        {"--tail", "0", "--set", "Mix=30", "--clamp", "--set", "Spread=120", "--verbose"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("warning: 'Spread' = 120 is outside its range 0 .. 100 %; using 100"),
              std::string::npos)
        << result.err;
    for (const char* line : {"  6 Mix = 30 % (normalised 0.300000)\n", "  2 Spread = 100 %",
                             "  9 LFO Waveform = Triangle"}) {
        EXPECT_NE(result.err.find(line), std::string::npos) << line << " in: " << result.err;
    }
}

// A plug-in that delays by 300 samples and says so only in its first block,
// as LSP's do: the output lines up with the input whatever the block size.
TEST_F(RenderOutput, TheLatencyThePluginReportsIsRenderedAndDropped) {
    constexpr int kFrames = 4000;
    constexpr size_t kAt = 1000;
    vsthost::Channels impulse(2, std::vector<float>(kFrames));
    impulse[0][kAt] = impulse[1][kAt] = 0.25f;
    impulse[0][kFrames - 1] = impulse[1][kFrames - 1] = 0.5f;  // the input's very last frame
    // Index of the first non-zero sample, or the channel's length when all samples are zero.
    const auto firstSound = [](const std::vector<float>& channel) {
        return static_cast<size_t>(std::find_if(channel.begin(), channel.end(),
                                                [](float sample) { return sample != 0.0f; }) -
                                   channel.begin());
    };
    struct Case {
        std::vector<std::string> options;
        size_t length, impulseAt;
    };
    // With compensation the impulse stays at frame 1000. Without it the impulse arrives 300 frames
    // late, at 1300. A 0.01 s tail adds 480 frames.
    const Case cases[] = {
        {{"--tail", "0"}, kFrames, kAt},
        {{"--tail", "0", "--block", "64"}, kFrames, kAt},  // the drop spans several blocks
        {{"--tail", "0", "--block", "1000"}, kFrames, kAt},
        {{"--tail", "0.01"}, kFrames + 480, kAt},
        {{"--tail", "0", "--no-latency-compensation"}, kFrames, kAt + 300},
    };
    for (const Case& c : cases) {
        // Labels a case by its third and last options, such as "--block 64", or by its second
        // option when there are only two, such as "0.01".
        SCOPED_TRACE(c.options.size() > 2 ? c.options[2] + " " + c.options.back() : c.options[1]);
        std::vector<std::string> options = c.options;
        // Float output lets 0.25 and 0.5 be compared exactly.
        options.insert(options.end(), {"--sample-format", "float"});
        const auto result = renderSound(FIXTURE_LATE_PLUGIN, impulse, "late.wav", options);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto out = readSound(dir.path("late.wav")).channels;
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), c.length);
        EXPECT_EQ(firstSound(out[0]), c.impulseAt);
        EXPECT_EQ(out[1], out[0]);
        // A case counts as compensated exactly when the impulse is expected at frame 1000, and
        // only then must the tool report it.
        const bool compensated = c.impulseAt == kAt;
        if (compensated) {
            EXPECT_EQ(out[0][kFrames - 1], 0.5f);  // the end survives --tail 0
        }
        EXPECT_EQ(result.err.find("latency of 300 samples compensated") != std::string::npos,
                  compensated)
            << result.err;
    }
    const auto info = runTool({"info", FIXTURE_LATE_PLUGIN});
    EXPECT_NE(info.out.find("Latency:      300 samples"), std::string::npos) << info.out;
}

}  // namespace
