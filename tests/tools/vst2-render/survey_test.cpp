// The parameter survey runs on an instance of its own in a child process: a
// plug-in that throws or crashes while probed is still described and rendered.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "render_fixture.h"
#include "tools/vst2-render/parameter_survey.h"

namespace {

using rendertest::runTool;

TEST(Survey, FactsSurviveTheTripFromTheChild) {
    vst2render::ParameterFacts facts;
    facts.index = 7;
    facts.name = "Odd\tname\\with\nbreaks";
    facts.unit = "Hz";
    facts.kind = vst2render::ParameterFacts::Kind::Choice;
    facts.minimum = 0.1;
    facts.maximum = 1.0 / 3.0;
    facts.rising = false;
    facts.resolution = 0.005;
    facts.defaultDisplay = "";
    facts.defaultNormalized = 0.3f;
    facts.takesText = true;
    facts.choices = {{"a\tb", 0.25f}, {"", 1.0f}};
    const auto back = vst2render::decodeFacts(vst2render::encodeFacts(facts));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->index, 7);
    EXPECT_EQ(back->name, facts.name);
    EXPECT_EQ(back->kind, facts.kind);
    EXPECT_EQ(back->maximum, facts.maximum);  // exactly: hex floats
    EXPECT_FALSE(back->rising);
    EXPECT_EQ(back->defaultDisplay, "");
    EXPECT_EQ(back->defaultNormalized, 0.3f);
    ASSERT_EQ(back->choices.size(), 2u);
    EXPECT_EQ(back->choices[0].text, "a\tb");
    EXPECT_EQ(back->choices[1].normalized, 1.0f);
    EXPECT_FALSE(vst2render::decodeFacts("3\tnot enough fields"));
}

// The fragile fixture throws std::bad_alloc after 100 changes of Gain and
// crashes when Seen Tempo is set to 1, the third of five parameters.
TEST(Survey, APlugInThatCrashesWhileProbedIsStillDescribed) {
    for (const char* form : {"text", "--json"}) {
        std::vector<std::string> args = {"info", FIXTURE_FRAGILE_PLUGIN};
        if (std::string(form) == "--json") args.push_back(form);
        const auto result = runTool(args);
        ASSERT_EQ(result.status, 0) << form << ": " << result.err;
        // Gain was surveyed before the crash: its range is known.
        if (std::string(form) == "--json") {
            const auto gain = nlohmann::json::parse(result.out)["parameters"][0];
            EXPECT_EQ(gain["min"], 0) << result.out;
            EXPECT_EQ(gain["max"], 2) << result.out;
        } else {
            EXPECT_NE(result.out.find("0 .. 2 x"), std::string::npos) << result.out;
        }
        EXPECT_NE(result.out.find("Time Probe"), std::string::npos);
        EXPECT_NE(result.err.find(std::string("'") + FIXTURE_FRAGILE_PLUGIN + "'"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("crashed"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("'Seen Tempo', 'Seen Position', 'Seen PPQ', 'Time Probe'"),
                  std::string::npos)
            << result.err;
    }
}

TEST(Survey, AValueIsFoundAgainOnAFreshInstanceWhenTheProbeGivesOut) {
    rendertest::ScratchDir dir;
    const std::string in = dir.path("in.wav"), out = dir.path("out.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                       rendertest::noise(2, 4800)));
    // A value the plug-in cannot be typed is searched for by its display, in
    // more changes than its pool allows twice over.
    const auto result = runTool({"render", FIXTURE_FRAGILE_PLUGIN, in, out, "--set", "Gain=1.5",
                                 "--set", "Gain=0.5", "--tail", "0", "--sample-format", "float"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto sound = rendertest::readSound(out);
    ASSERT_EQ(sound.channels.size(), 2u);
    const auto source = rendertest::readSound(in);
    EXPECT_NEAR(sound.channels[0][100], 0.5f * source.channels[0][100], 1e-3f);
}

}  // namespace
