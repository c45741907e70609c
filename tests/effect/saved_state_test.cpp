// State chunks that an earlier build saved (tests/effect/fixtures) load into
// this one: every value taken, and saved again as the very same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"

using namespace kelvo;  // the effect's names

namespace {

using mpc::PluginAccess;

// Reads a whole fixture file as raw bytes. If the file cannot be opened, the expectation fails and
// an empty vector comes back, so callers' size checks and byte comparisons also fail rather than
// crash.
std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(KELVO_STATE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

TEST(SavedState, ANewInstanceSavesTheBytesTheEarlierBuildSaved) {
    const auto effect = std::make_unique<KelvoPhaser>();
    // A fresh instance must save exactly the earlier build's fresh chunk, so any change to a
    // default value or to the chunk layout fails here.
    EXPECT_EQ(PluginAccess::getChunk(*effect), fixture("fresh-2.0.2.state"));
}

TEST(SavedState, ChunksOfTheEarlierBuildLoadWholeAndSaveAsTheSameBytes) {
    for (const char* name : {"fresh-2.0.2.state", "wash-out-edited-2.0.2.state"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> saved = fixture(name);
        // Stops this fixture before setChunk if the file came back empty or truncated.
        ASSERT_GT(saved.size(), 12u);
        // Loaded into an instance whose values all differ from the saved ones.
        const auto effect = std::make_unique<KelvoPhaser>();
        // A program and a value unlike the chunk's, so any part setChunk fails to overwrite shows
        // up as a differing byte in the chunk saved again.
        PluginAccess::setProgram(*effect, 9);
        PluginAccess::commitNormalized(*effect, kSpread, 0.123f);
        ASSERT_TRUE(PluginAccess::setChunk(*effect, saved.data(), saved.size()));
        EXPECT_EQ(PluginAccess::getChunk(*effect), saved);
    }
}

TEST(SavedState, TheEditedChunkHoldsWhatWasSetOnTopOfItsProgram) {
    const std::vector<uint8_t> saved = fixture("wash-out-edited-2.0.2.state");
    const auto effect = std::make_unique<KelvoPhaser>();
    ASSERT_TRUE(PluginAccess::setChunk(*effect, saved.data(), saved.size()));
    // Each entry pairs a parameter index with the display text its edited value must read back as.
    const struct {
        int32_t index;
        const char* text;
    } expected[] = {{kMix, "30"},      {kLfoDivision, "1/8."}, {kFeedback, "-12"}, {kManual, "500"},
                    {kStereo, "-100"}, {kLfoWaveform, "Sine"}, {kLfoSpeed, "3.10"}};
    // Streaming the index names which parameter's text did not match.
    for (const auto& e : expected)
        EXPECT_EQ(PluginAccess::getParameterText(*effect, e.index), e.text) << e.index;
}

}  // namespace
