// What the built library answers a host about this effect: identity,
// parameter texts and properties, capabilities, programs, state. How the
// dispatcher answers broken requests is the VST 2.x adapter's business
// (tests/framework/vst2/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/vst2/abi.h"
#include "plugin_path.h"

using namespace kelvo;  // the effect's names

namespace {

using mpc::EffectRecord;

// Each test gets a new fixture object, so every TEST_F starts from a freshly loaded effect and no
// state carries over from one test to the next.
class Dispatcher : public ::testing::Test {
protected:
    vsthost::Effect effect = loadKelvoPhaser();
    // The defaults let a test pass only the opcode, or the opcode and an index. The return value
    // is the dispatcher's raw answer with no translation.
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f) {
        return effect.dispatch(opcode, index, value, ptr, opt);
    }
};

TEST_F(Dispatcher, IdentityAnswers) {
    struct Row {
        int32_t opcode;
        intptr_t expected;
    };
    // Each row is checked on its own, and the streamed opcode names the row that failed. A fresh
    // instance sits at program 0, which Programs expects to be named "default". The vendor version
    // 2002 is the same number that record_test reads straight from the record.
    const Row rows[] = {
        {mpc::effGetVendorVersion, 2002},
        {mpc::effGetVstVersion, 2400},
        {mpc::effGetPlugCategory, 1},
        {mpc::effGetTailSize, 0},
        {mpc::effGetNumMidiInputChannels, 0},
        {mpc::effGetNumMidiOutputChannels, 0},
        {mpc::effGetProgram, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(call(row.opcode), row.expected) << "opcode " << row.opcode;
    EXPECT_EQ(effect.effectName(), "Kelvo Phaser");
    EXPECT_EQ(effect.vendorString(), "Tandrel");
    EXPECT_EQ(effect.productString(), "Kelvo Phaser");
}

// The VST 2.x build keeps no editor (the other formats have one): no flag,
// and the editor's requests are answered with 0, the rectangle untouched.
TEST_F(Dispatcher, NoEditor) {
    EXPECT_EQ(effect.flags() & mpc::effFlagsHasEditor, 0);
    // rect starts as a known non-null address, so any write through the pointer would replace it
    // and the next check would fail.
    void* rect = &effect;
    EXPECT_EQ(call(mpc::effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, static_cast<void*>(&effect));
    EXPECT_EQ(call(mpc::effEditIdle), 0);
}

// The three arrays are indexed by parameter number, and the loop runs to kKelvoParameterCount. A
// new parameter therefore needs an entry in each array, or the loop reads past their ends. The
// displays are the defaults of a fresh instance at program 0.
TEST_F(Dispatcher, ParameterTexts) {
    const char* names[] = {"Stages",    "Manual",       "Spread",      "Feedback",
                           "LFO Speed", "LFO Depth",    "Mix",         "LFO Sync",
                           "Stereo",    "LFO Waveform", "LFO Division"};
    // In this format Manual's label is empty, while the CLAP build shows the same value as "500
    // Hz" with its unit (see TextBothWays).
    const char* labels[] = {"", "", "%", "%", "", "%", "%", "", "%", "", ""};
    const char* displays[] = {"4",  "1000", "0", "0",        "0.15", "50",
                              "50", "OFF",  "0", "Triangle", "1/16"};
    for (int32_t i = 0; i < kKelvoParameterCount; ++i) {
        EXPECT_EQ(effect.paramName(i), names[i]);
        EXPECT_EQ(effect.paramLabel(i), labels[i]);
        EXPECT_EQ(effect.paramDisplay(i), displays[i]);
        EXPECT_EQ(call(mpc::effCanBeAutomated, i), 1);
    }
}

// All rows run in order on one instance, so each expected display depends on the rows before it. A
// refused text leaves the value as it was. For example, "1" for Stages is refused and still shows
// 8, the value set two rows earlier, and "on" still shows the "ON" set just before it.
TEST_F(Dispatcher, TextEntry) {
    struct Row {
        int32_t index;
        const char* text;
        bool accepted;
        const char* display;
    };
    // The Manual rows show that a unit after the number and leading spaces are accepted, but a
    // unit before the number is not. Stages refuses a trailing space. Feedback accepts "-250" and
    // clamps it to -100.
    const Row rows[] = {
        {1, "2500 Hz", true, "2500"}, {1, "  440", true, "440"}, {1, "Hz 440", false, "440"},
        {0, "8", true, "8"},          {0, "8 ", false, "8"},     {0, "1", false, "8"},
        {7, "ON", true, "ON"},        {7, "on", false, "ON"},    {10, "1/4T", true, "1/4T"},
        {3, "-250", true, "-100"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(effect.setParamFromText(row.index, row.text), row.accepted) << row.text;
        EXPECT_EQ(effect.paramDisplay(row.index), row.display) << row.text;
    }
}

// Matching is exact and case-sensitive: "bypass" answers -1, but "Bypass", "bypass " and unknown
// texts answer 0.
TEST_F(Dispatcher, Capabilities) {
    struct Row {
        const char* text;
        intptr_t answer;
    };
    const Row rows[] = {
        {"receiveVstTimeInfo", 1},
        {"bypass", -1},
        {"offline", -1},
        {"receiveVstEvents", -1},
        {"receiveVstMidiEvent", -1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"Bypass", 0},
        {"bypass ", 0},
        {"", 0},
        {"plugAsChannelInsert", 0},
    };
    for (const Row& row : rows) EXPECT_EQ(effect.canDo(row.text), row.answer) << row.text;
}

// The structure is filled with 0x5A bytes first, so any field the effect leaves unwritten shows
// that pattern. The expected zeros therefore prove that the effect wrote them, rather than passing
// on memory that happened to be zeroed.
TEST_F(Dispatcher, ParameterPropertiesOfAChoiceAndAFloat) {
    mpc::VstParameterProperties props;
    std::memset(&props, 0x5A, sizeof props);
    // This is an ASSERT because the field checks below mean nothing if the call did not answer 1.
    ASSERT_EQ(call(mpc::effGetParameterProperties, 10, 0, &props), 1);
    EXPECT_STREQ(props.label, "LFO Division");
    EXPECT_STREQ(props.shortLabel, "LFO Div");  // cut to 7 characters
    EXPECT_EQ(props.flags, 10);
    EXPECT_EQ(props.minInteger, 0);
    // The integer range 0..19 covers the 20 divisions listed in ArdourStepsThroughEveryChoice and
    // matches the CLAP build's maximum of 19.
    EXPECT_EQ(props.maxInteger, 19);
    EXPECT_EQ(props.stepInteger, 1);
    EXPECT_EQ(props.largeStepInteger, 1);
    EXPECT_EQ(props.stepFloat, 0.0f);
    EXPECT_EQ(props.displayIndex, 0);
    EXPECT_EQ(props.categoryLabel[0], 0);

    std::memset(&props, 0x5A, sizeof props);
    ASSERT_EQ(call(mpc::effGetParameterProperties, 1, 0, &props), 1);
    EXPECT_STREQ(props.label, "Manual");
    EXPECT_STREQ(props.shortLabel, "Manual");
    EXPECT_EQ(props.flags, 0);
    EXPECT_EQ(props.minInteger, 0);
    EXPECT_EQ(props.maxInteger, 0);
}

// Ardour and the hosts built on its library (all answering this vendor) pass
// a control's value to setParameter unnormalised; they are given the
// normalised range in one step a choice, and each step selects the next one.
TEST_F(Dispatcher, ArdourStepsThroughEveryChoice) {
    // The identity must be set before effGetParameterProperties is called. Otherwise the answer is
    // the one ParameterPropertiesOfAChoiceAndAFloat expects, with flags 10 and an integer range.
    effect.host().setIdentity("Linux Audio Systems", "Ardour", 900);
    // Each list gives the display expected after setting k * stepFloat for k = 0, 1, …, so the
    // length of the list decides how many steps are taken.
    const struct {
        int32_t index;
        std::vector<std::string> shown;
    } cases[] = {
        {kLfoDivision,
         {"16/1", "12/1", "8/1",  "6/1",  "4/1", "3/1",  "2/1.", "2/1", "1/1.",  "1/1",
          "1/2.", "1/2",  "1/4.", "1/2T", "1/4", "1/8.", "1/4T", "1/8", "1/16.", "1/16"}},
        {kStages, {"4", "8"}},
    };
    for (const auto& c : cases) {
        mpc::VstParameterProperties props;
        std::memset(&props, 0x5A, sizeof props);
        ASSERT_EQ(call(mpc::effGetParameterProperties, c.index, 0, &props), 1);
        EXPECT_EQ(props.flags, mpc::kVstParameterUsesFloatStep) << c.index;
        EXPECT_EQ(props.minInteger, 0);
        EXPECT_EQ(props.maxInteger, 0);
        std::vector<std::string> shown;
        for (size_t k = 0; k < c.shown.size(); ++k) {
            // std::min keeps the last step inside the normalised range when k * stepFloat rounds
            // to just above 1.
            effect.setParameter(c.index, std::min(static_cast<float>(k) * props.stepFloat, 1.0f));
            shown.push_back(effect.paramDisplay(c.index));
        }
        EXPECT_EQ(shown, c.shown) << c.index;
    }
    // Float parameters are as for every host.
    mpc::VstParameterProperties props;
    // Under the Ardour identity, Manual still reports flags 0 and no float step.
    ASSERT_EQ(call(mpc::effGetParameterProperties, kManual, 0, &props), 1);
    EXPECT_EQ(props.flags, 0);
    EXPECT_EQ(props.stepFloat, 0.0f);
}

// programNameIndexed returns nullopt below 0 and from kKelvoProgramCount up, which makes 10 the
// first index out of range.
TEST_F(Dispatcher, Programs) {
    EXPECT_EQ(effect.programName(), "default");
    EXPECT_EQ(effect.programNameIndexed(9), std::optional<std::string>("Aliens"));
    EXPECT_EQ(effect.programNameIndexed(kKelvoProgramCount), std::nullopt);
    EXPECT_EQ(effect.programNameIndexed(-1), std::nullopt);

    // Program 1 sets Feedback to -65 and LFO Speed to 0.08, and the effect notifies the host once.
    effect.setProgram(1);
    EXPECT_EQ(effect.program(), 1);
    EXPECT_EQ(effect.paramDisplay(3), "-65");
    EXPECT_EQ(effect.paramDisplay(4), "0.08");
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterUpdateDisplay), 1u);

    const float before = effect.getParameter(3);
    // Programs 10 and -1 are refused, and the program and values stay as they were. The
    // notification count still goes from 1 to 3, so each refused request also sends one display
    // update.
    for (intptr_t program : {intptr_t{10}, intptr_t{-1}})
        effect.setProgram(static_cast<int32_t>(program));
    EXPECT_EQ(effect.program(), 1);
    EXPECT_EQ(effect.getParameter(3), before);
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterUpdateDisplay), 3u);
}

// The default chunk is 173 bytes: a 12-byte header, then for each key a length byte, the key and 8
// more bytes, then 4 zero bytes. The keys total 58 bytes, and the 11 keys add 11 × 9 = 99 more,
// giving 12 + 157 = 169 + 4 = 173.
TEST_F(Dispatcher, DefaultChunkHoldsEveryKeyInIndexOrder) {
    const std::vector<uint8_t> chunk = effect.getChunk();
    ASSERT_EQ(chunk.size(), 173u);
    const char* keys[] = {"stages", "frequency", "spread", "fb",       "speed", "amount",
                          "mix",    "sync",      "stereo", "waveform", "div"};
    size_t pos = 12;
    for (const char* key : keys) {
        const size_t length = chunk[pos];
        EXPECT_EQ(std::string(chunk.begin() + static_cast<long>(pos) + 1,
                              chunk.begin() + static_cast<long>(pos + 1 + length)),
                  key);
        // This skips the length byte, the key and the 8 bytes that follow it.
        pos += 1 + length + 8;
    }
    EXPECT_EQ(pos, 169u);
    EXPECT_EQ(std::vector<uint8_t>(chunk.end() - 4, chunk.end()), std::vector<uint8_t>(4, 0));
}

// Program 8 and a changed Spread move the state away from the defaults. Loading it into a second
// instance must reproduce every value and re-save the same bytes, while leaving that instance at
// program 0.
TEST_F(Dispatcher, ChunkRoundTripThroughTheHostInterface) {
    effect.setProgram(8);
    effect.setParameter(2, 0.3f);
    const std::vector<uint8_t> saved = effect.getChunk();
    ASSERT_GE(saved.size(), 16u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "MPCP");

    vsthost::Effect other = loadKelvoPhaser();
    EXPECT_TRUE(other.setChunk(saved));
    for (int32_t i = 0; i < kKelvoParameterCount; ++i)
        EXPECT_EQ(other.getParameter(i), effect.getParameter(i)) << i;
    EXPECT_EQ(other.program(), 0);  // programs are not part of the state
    EXPECT_EQ(other.getChunk(), saved);
    // Eleven bytes is shorter than the 12-byte header, so the chunk is refused.
    EXPECT_FALSE(other.setChunk(std::vector<uint8_t>(saved.begin(), saved.begin() + 11)));
    std::vector<uint8_t> copy = saved;
    // A negative size and a null pointer are both answered with 0. A copy is used because the
    // dispatcher takes a non-const pointer.
    EXPECT_EQ(other.dispatch(mpc::effSetChunk, 0, -1, copy.data()), 0);  // negative size
    EXPECT_EQ(other.dispatch(mpc::effSetChunk, 0, static_cast<intptr_t>(copy.size()), nullptr), 0);
}

}  // namespace
