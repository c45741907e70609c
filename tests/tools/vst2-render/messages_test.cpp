// Messages that once misled: each case runs what a user ran and checks that
// what the tool says now names the real cause.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/failure.h"

namespace {

using rendertest::runTool;

// Inputs and side-chains are written at this rate, so the times in the expected messages turn
// frames into seconds at 48000 per second.
constexpr int kRate = 48000;

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from half a second of stereo noise, 24000 frames of float WAV, which
        // cases use as a clean input or side-chain.
        ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate,
                                           rendertest::noise(2, kRate / 2)));
    }

    rendertest::ScratchDir dir;
    std::string in = dir.path("in.wav");
    std::string out = dir.path("out.wav");
};

TEST_F(Messages, SayTheRealCause) {
    // A side-chain whose header promises 10000 frames and holds 6000.
    const std::string cut = dir.path("cut.wav");
    ASSERT_TRUE(rendertest::writeCutShort(cut, kRate, 10000, 6000));
    const std::string vorbis = dir.path("in.ogg");
    ASSERT_TRUE(rendertest::writeSound(vorbis, SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate,
                                       rendertest::noise(2, kRate / 4)));
    // The name holds a real newline character, so reading it fails with status 1.
    const std::string newline = dir.path("take\n2.wav");
    vsthost::Channels poisoned = rendertest::noise(2, kRate / 10);
    // Two poisoned samples: a NaN at frame 500 of the second channel and an infinity at frame 1000
    // of the first. The expected warning counts 2, gives frame 500 as the first, numbers the
    // channel from 1 as channel 2, and shows 500 / 48000 = 0.0104 s as 0.010 s.
    poisoned[1][500] = std::numeric_limits<float>::quiet_NaN();
    poisoned[0][1000] = std::numeric_limits<float>::infinity();
    const std::string nan = dir.path("nan.wav");
    ASSERT_TRUE(rendertest::writeSound(nan, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, poisoned));

    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "render"
        int status;
        std::string said;     // must appear on standard error
        std::string notSaid;  // must not
    };
    // Each case pairs a command with its exit status, one text that must appear and one that must
    // not, and an empty text skips that check. The newline case expects the name shown with a
    // backslash and n, and the raw newline must not appear.
    const Case cases[] = {
        {"a choice typed as the number it shows",
         {KELVOPHASER_PLUGIN, in, out, "--set", "Stages=8.0"},
         0,
         "",
         "unknown choice"},
        {"Vorbis to Vorbis",
         {KELVOPHASER_PLUGIN, vorbis, dir.path("out.ogg"), "--tail", "0"},
         0,
         "the input's Vorbis is decoded and coded again",
         "cannot hold the input's Vorbis"},
        {"a side-chain cut short",
         {FIXTURE_PLUGIN, in, out, "--sidechain", cut, "--tail", "0"},
         0,
         "warning: '" + cut + "': the side-chain is cut short: read 6000 frames of the 10000",
         ""},
        {"not a number in the input",
         {FIXTURE_PLUGIN, nan, out, "--tail", "0"},
         0,
         "warning: '" + nan +
             "': the input holds 2 samples that are not numbers (NaN or infinity), the first at "
             "0.010 s (frame 500, channel 2); the plug-in is fed 0 in their place",
         "the plug-in put out"},
        {"not a number in the side-chain",
         {FIXTURE_PLUGIN, in, out, "--sidechain", nan, "--tail", "0"},
         0,
         "warning: '" + nan +
             "': the side-chain holds 2 samples that are not numbers (NaN or infinity), the first "
             "at 0.010 s (frame 500, channel 2); the plug-in is fed 0 in their place",
         ""},
        {"a newline in a file name",
         {FIXTURE_PLUGIN, newline, out},
         1,
         "cannot read '" + dir.path("take\\n2.wav") + "'",
         "take\n"},
    };
    for (const Case& c : cases) {
        // Every failure below is tagged with the case's name, and each expectation streams all of
        // standard error, so a failed match shows what the tool did say.
        SCOPED_TRACE(c.name);
        const auto result = rendertest::runRender(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (!c.said.empty()) {
            EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        }
        if (!c.notSaid.empty()) {
            EXPECT_EQ(result.err.find(c.notSaid), std::string::npos) << result.err;
        }
    }
}

TEST(OutputFormat, AnMp3OfSixChannelsIsRefusedForItsChannels) {
    try {
        // Six channels for an .mp3 name must throw Failure with exactly this text; returning
        // normally reaches ADD_FAILURE.
        vst2render::chooseOutputFormat("bands.mp3", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "", 6,
                                       kRate);
        ADD_FAILURE() << "accepted";
    } catch (const vst2render::Failure& error) {
        EXPECT_STREQ(error.what(),
                     "MP3 (MPEG Layer III) holds one or two channels, not 6; name a WAV, FLAC or "
                     "CAF output");
    }
}

}  // namespace
