// VST 2.x program (.fxp) and bank (.fxb) files: the bytes DAWs exchange, and
// --state-in / --state-out with plug-ins that keep a chunk and ones that don't.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "render_fixture.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/preset_file.h"

namespace {

using rendertest::readFile;
using rendertest::runTool;
using vst2render::FxBank;
using vst2render::FxProgram;

// Raw bytes of a string, used for chunks and for hand-made files.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A program of two values for plug-in 'abcd' version 3, named "Hi", byte by byte.
const std::vector<uint8_t> kTwoValueProgram = [] {
    std::vector<uint8_t> bytes = {'C', 'c', 'n', 'K', 0, 0, 0, 56,  // 64 bytes in all
                                  'F', 'x', 'C', 'k', 0, 0, 0, 1,  0, 0,   0,
                                  0,   0,   0,   0,   3, 0, 0, 0,  2, 'H', 'i'};
    // Zeros fill the table up to byte 56, where the value bytes begin.
    bytes.resize(56, 0);
    // The eight bytes after the padding are the two values, as the encode comparison below
    // requires.
    for (const uint8_t b : {0x3F, 0x80, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00}) bytes.push_back(b);
    // The ID bytes are written over their slots last; encodeProgram must place 'abcd' at bytes 16
    // to 19 for the comparison to hold.
    bytes[16] = 'a', bytes[17] = 'b', bytes[18] = 'c', bytes[19] = 'd';
    return bytes;
}();

TEST(PresetFile, ProgramBytesAreTheDocumentedLayout) {
    FxProgram program;
    // The fields set here are those the byte table spells out, so encoding must reproduce it byte
    // for byte.
    program.pluginId = mpc::fourCharCode('a', 'b', 'c', 'd');
    program.pluginVersion = 3;
    program.name = "Hi";
    program.values = {1.0f, 0.25f};
    EXPECT_EQ(vst2render::encodeProgram(program), kTwoValueProgram);
    // Decoding the same bytes must yield a program rather than a bank, holding a value list rather
    // than a chunk.
    const auto read = std::get<FxProgram>(vst2render::decodePresetFile(kTwoValueProgram));
    EXPECT_EQ(read.pluginId, program.pluginId);
    EXPECT_EQ(read.pluginVersion, 3);
    EXPECT_EQ(read.name, "Hi");
    EXPECT_EQ(read.values, program.values);
    EXPECT_FALSE(read.opaque);
}

TEST(PresetFile, EveryFormReadsBackAsWritten) {
    FxProgram values;
    values.pluginId = 0x12345678;
    values.name = std::string(40, 'n');  // kept to 27 bytes
    values.values = {0.0f, 0.5f, 1.0f};
    // The chunk form keeps ID and name, then drops the values so that only the chunk is written.
    FxProgram chunk = values;
    chunk.opaque = true;
    chunk.values.clear();
    chunk.chunk = bytesOf("chunk bytes");

    const auto program =
        std::get<FxProgram>(vst2render::decodePresetFile(vst2render::encodeProgram(chunk)));
    EXPECT_TRUE(program.opaque);
    EXPECT_EQ(program.chunk, chunk.chunk);
    // Decoding returns the name as stored, so the cut made on writing shows here.
    EXPECT_EQ(program.name, std::string(27, 'n'));

    FxBank bank;
    bank.pluginId = values.pluginId;
    bank.currentProgram = 1;
    bank.programs = {values, values};
    // The two programs differ in one value, so a decoder that mixed them up fails the check on
    // program 1.
    bank.programs[1].values[0] = 0.75f;
    const std::vector<uint8_t> bankBytes = vst2render::encodeBank(bank);
    // A 156-byte bank header plus, for each program of three values, 56 bytes and 3 × 4 = 12 for
    // the floats: 156 + 2 × 68 = 292.
    EXPECT_EQ(bankBytes.size(), 156u + 2u * (56u + 12u));
    const auto readBank = std::get<FxBank>(vst2render::decodePresetFile(bankBytes));
    EXPECT_FALSE(readBank.opaque);
    // currentProgram is stored in the bank and must come back as 1.
    EXPECT_EQ(readBank.currentProgram, 1);
    ASSERT_EQ(readBank.programs.size(), 2u);
    EXPECT_EQ(readBank.programs[1].values, bank.programs[1].values);

    FxBank opaque = bank;
    opaque.opaque = true;
    opaque.programs.clear();
    // An opaque bank keeps its program count though it lists no programs; the 4 must survive the
    // round trip.
    opaque.programCount = 4;
    opaque.chunk = bytesOf("whole bank");
    const auto readOpaque =
        std::get<FxBank>(vst2render::decodePresetFile(vst2render::encodeBank(opaque)));
    EXPECT_TRUE(readOpaque.opaque);
    EXPECT_EQ(readOpaque.chunk, opaque.chunk);
    EXPECT_EQ(readOpaque.programCount, 4);
}

TEST(PresetFile, BrokenFilesAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Cutting three bytes from the end leaves the second value incomplete.
    std::vector<uint8_t> cut = kTwoValueProgram;
    cut.resize(cut.size() - 3);
    cut[7] = 57;
    std::vector<uint8_t> tooMany = kTwoValueProgram;
    // The changed byte makes the file claim 200 values, as the expected reason reads, far more
    // than its eight value bytes hold.
    tooMany[27] = 200;
    std::vector<uint8_t> strange = kTwoValueProgram;
    // Turns the kind marker FxCk into ZxCk, a kind the decoder does not know.
    strange[8] = 'Z';
    std::vector<uint8_t> hugeChunk =
        vst2render::encodeProgram(FxProgram{1, 1, "c", true, {}, bytesOf("abc")});
    // The raised byte makes the file claim a chunk far longer than the three bytes it holds.
    hugeChunk[56] = 0x7F;
    const Case cases[] = {
        {"a value cut off", cut, "claims 2 values but holds fewer"},
        {"more values than bytes", tooMany, "claims 200 values but holds fewer"},
        {"an unknown kind", strange, "marked 'ZxCk'"},
        {"a chunk larger than the file", hugeChunk, "ends inside the chunk"},
        {"only a header start", bytesOf(std::string("CcnK\0\0\0\4FxCk", 12)),
         "ends inside a number"},
    };
    // Each case must throw Failure; a case that decodes without error is reported through
    // ADD_FAILURE and the loop goes on.
    for (const Case& c : cases) {
        try {
            vst2render::decodePresetFile(c.bytes);
            ADD_FAILURE() << c.what << ": read without complaint";
        } catch (const vst2render::Failure& error) {
            // Only part of the message is matched, so the wording around the reason may change.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

// Each test gets its own scratch folder and a stereo float input of 4800 frames at 48 kHz.
class StateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT failing in SetUp ends the test before its body runs, so no case renders
        // without an input.
        ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                           rendertest::noise(2, 4800)));
    }

    rendertest::ToolResult run(const std::string& plugin, const std::string& out,
                               const std::vector<std::string>& options) {
        // --tail 0 is passed on every render here, so runs with and without a state file are
        // compared under the same length setting.
        std::vector<std::string> args = {"render", plugin, in, dir.path(out), "--tail", "0"};
        args.insert(args.end(), options.begin(), options.end());
        return runTool(args);
    }

    // Renders and returns the samples, reporting the tool's stderr when the status is not 0.
    vsthost::Channels render(const std::string& plugin, const std::string& out,
                             const std::vector<std::string>& options) {
        const auto result = run(plugin, out, options);
        EXPECT_EQ(result.status, 0) << result.err;
        return rendertest::readSound(dir.path(out)).channels;
    }

    // dir is declared before in, so it is built first; the initialiser of in calls dir.path and
    // depends on that order.
    rendertest::ScratchDir dir;
    std::string in = dir.path("in.wav");
};

// Each form saved after a program and a change loads back to the same sound,
// for a plug-in with a chunk (ours) and one without (the chunkless fixture,
// whose raw state falls back to a program of values, with a note).
TEST_F(StateFile, EveryFormSavedLoadsBackToTheSameSound) {
    struct Case {
        const char* plugin;
        const char* file;
        const char* starts;  // bytes 0 and 8 to 11, or the raw chunk's first four
        std::vector<std::string> settings;
    };
    // Ours writes FPCh and FBCh forms and a raw chunk; the chunkless fixture writes FxCk and FxBk,
    // and for raw.state falls back to a program of values.
    const Case cases[] = {
        {KELVOPHASER_PLUGIN, "p.fxp", "CcnKFPCh", {"--program", "5", "--set", "Mix=30"}},
        {KELVOPHASER_PLUGIN, "b.FXB", "CcnKFBCh", {"--program", "5", "--set", "Mix=30"}},
        {KELVOPHASER_PLUGIN, "raw.state", "MPCP", {"--program", "5", "--set", "Mix=30"}},
        {FIXTURE_CHUNKLESS_PLUGIN, "p.fxp", "CcnKFxCk", {"--set", "Gain=0.3"}},
        {FIXTURE_CHUNKLESS_PLUGIN, "b.fxb", "CcnKFxBk", {"--program", "1", "--set", "Gain=0.3"}},
        {FIXTURE_CHUNKLESS_PLUGIN, "raw.state", "CcnKFxCk", {"--set", "Gain=0.3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.file);
        const std::string state = dir.path(c.file);
        std::vector<std::string> saving = c.settings;
        // The state is saved by the same run that renders first.wav, so it holds the program and
        // values that shaped that sound.
        saving.insert(saving.end(), {"--state-out", state});
        const auto saved = run(c.plugin, "first.wav", saving);
        ASSERT_EQ(saved.status, 0) << saved.err;
        // The note about a missing chunk is expected only for raw.state written by the chunkless
        // fixture.
        const bool noted = saved.err.find("keeps no state chunk") != std::string::npos;
        EXPECT_EQ(noted, std::string(c.file) == "raw.state" &&
                             std::string(c.plugin) == FIXTURE_CHUNKLESS_PLUGIN)
            << saved.err;
        const std::string bytes = readFile(state);
        ASSERT_GE(bytes.size(), 12u);
        // A four-character expectation is checked against bytes 0 to 3 alone; an eight-character
        // one such as CcnKFPCh against bytes 0 to 3 joined with bytes 8 to 11.
        const std::string starts = std::string(c.starts).size() == 4
                                       ? bytes.substr(0, 4)
                                       : bytes.substr(0, 4) + bytes.substr(8, 4);
        EXPECT_EQ(starts, c.starts);
        const auto first = rendertest::readSound(dir.path("first.wav")).channels;
        // Loading the saved state must give exactly the samples of the first render.
        EXPECT_EQ(render(c.plugin, "again.wav", {"--state-in", state}), first);
        // A plain render must differ, which shows the settings changed the sound and the equality
        // above means something.
        EXPECT_NE(render(c.plugin, "plain.wav", {}), first);
    }
}

// A program of values, as a DAW writes for any plug-in, loads into ours too:
// it sounds as the same values set one by one.
TEST_F(StateFile, AProgramOfValuesLoadsIntoAPlugInWithAChunk) {
    // The plug-in is loaded in-process to read its ID, its version and each parameter's value
    // after program 3 is chosen.
    vsthost::Effect effect = vsthost::Effect::load(KELVOPHASER_PLUGIN);
    effect.setProgram(3);
    FxProgram program;
    program.pluginId = effect.uniqueId();
    program.pluginVersion = effect.version();
    program.name = "From a DAW";
    std::vector<std::string> byIndex;
    for (int32_t i = 0; i < effect.numParams(); ++i) {
        program.values.push_back(effect.getParameter(i));
        char value[32];
        // %.9g prints enough significant digits for any float to read back as the same float.
        std::snprintf(value, sizeof(value), "%.9g", static_cast<double>(program.values.back()));
        // byIndex holds pairs: each even slot is the option and each odd slot is index=value, so
        // slot 1 belongs to parameter 0.
        byIndex.insert(byIndex.end(), {"--set-normalized", std::to_string(i) + "=" + value});
    }
    program.values[0] = 1.0f;  // the other stage count
    // Slot 1 is parameter 0's text, changed to match values[0] above.
    byIndex[1] = "0=1";
    const std::string state = dir.path("daw.fxp");
    const std::vector<uint8_t> bytes = vst2render::encodeProgram(program);
    rendertest::writeFile(state, std::string(bytes.begin(), bytes.end()));
    // The program file must sound exactly like the same normalised values set one by one.
    EXPECT_EQ(render(KELVOPHASER_PLUGIN, "loaded.wav", {"--state-in", state}),
              render(KELVOPHASER_PLUGIN, "set.wav", byIndex));
}

TEST_F(StateFile, APresetForAnotherPlugInOrFormIsRefusedNamingBoth) {
    // Three files: a chunk preset from ours, a chunk preset from the fixture, and a bank of values
    // from the chunkless fixture.
    const std::string chunked = dir.path("ours.fxp");
    ASSERT_EQ(run(KELVOPHASER_PLUGIN, "a.wav", {"--state-out", chunked}).status, 0);
    const std::string fixtureChunk = dir.path("fixture.fxp");
    ASSERT_EQ(run(FIXTURE_PLUGIN, "b.wav", {"--state-out", fixtureChunk}).status, 0);
    const std::string bank = dir.path("values.fxb");
    ASSERT_EQ(run(FIXTURE_CHUNKLESS_PLUGIN, "c.wav", {"--state-out", bank}).status, 0);
    struct Case {
        const char* plugin;
        std::string state;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {FIXTURE_CHUNKLESS_PLUGIN,
         chunked,
         {"'" + chunked + "' is a preset for the plug-in with ID kvlo",
          std::string("not for '") + FIXTURE_CHUNKLESS_PLUGIN + "' (ID fxtr)"}},
        {KELVOPHASER_PLUGIN, bank, {"'" + bank + "' is a preset for the plug-in with ID fxtr"}},
        // The same ID, but a chunk for a plug-in that keeps none.
        {FIXTURE_CHUNKLESS_PLUGIN, fixtureChunk, {"'" + fixtureChunk + "' holds a chunk, but"}},
    };
    // Each refusal must exit 1, contain every listed part and write no output.
    for (const Case& c : cases) {
        const auto result = run(c.plugin, "never.wav", {"--state-in", c.state});
        EXPECT_EQ(result.status, 1) << c.state;
        for (const std::string& part : c.expected) {
            EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
        }
        EXPECT_FALSE(rendertest::exists(dir.path("never.wav")));
    }
}

// A plug-in that applies a chunk but answers 0 (as JUCE's do) loads every form;
// one that answers 0 and still holds what it held refused it.
TEST_F(StateFile, AChunkAnsweredWithZeroCountsByWhatThePlugInThenHolds) {
    // The fixture saves with Gain set, and the JUCE-style fixture loading that state must match
    // itself rendered with the same setting.
    const std::vector<std::string> quieter = {"--set", "Gain=0.3"};
    for (const char* form : {"raw.state", "p.fxp", "b.fxb"}) {
        SCOPED_TRACE(form);
        const std::string state = dir.path(form);
        std::vector<std::string> saving = quieter;
        saving.insert(saving.end(), {"--state-out", state});
        ASSERT_EQ(run(FIXTURE_PLUGIN, "saved.wav", saving).status, 0);
        EXPECT_EQ(render(FIXTURE_JUCE_CHUNK_PLUGIN, "loaded.wav", {"--state-in", state}),
                  render(FIXTURE_JUCE_CHUNK_PLUGIN, "set.wav", quieter));
    }
    const std::string foreign = dir.path("foreign.state");
    // Text the plug-in never wrote as its state; the JUCE-style fixture answers 0 to it and the
    // tool must report a refusal.
    rendertest::writeFile(foreign, "not this plug-in's chunk");
    const auto refused = run(FIXTURE_JUCE_CHUNK_PLUGIN, "never.wav", {"--state-in", foreign});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused the state in '" + foreign + "'"), std::string::npos)
        << refused.err;
    // A refused state ends the run before any output is written.
    EXPECT_FALSE(rendertest::exists(dir.path("never.wav")));
}

}  // namespace
