/*
 * Runs the render command on failing inputs and malformed command lines and checks how each fails.
 * SetUp fills a scratch folder with good, broken and odd files; expand turns the IN, OUT and DIR/
 * placeholders of a Case into scratch paths, and check runs the tool expecting the case's exit
 * status (1 for a refused render, 2 for a usage error), each listed message on stderr, the tool's
 * prefix at its start, no OUT and no new file in the folder. Where OUT's folder exists, check runs
 * the case again over an existing OUT and requires its bytes to be untouched.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "effect/kelvophaser.h"
#include "render_fixture.h"
#include "tools/vst2-render/plugin_file.h"

using namespace kelvo;  // the effect's names

namespace {

using rendertest::runTool;

// The rate of most inputs; cd.wav alone is written at 44100, which the Opus and side-chain cases
// rely on.
constexpr int kRate = 48000;
constexpr int kFrames = 2000;
// Float WAV is the form of every input written through writeSound.
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// Written to OUT before a case's second run; a failing render must leave these bytes in place.
const std::string kPrecious = "an earlier render that must survive";

// Returns the dynamic loader's own message for path, so the expected text follows the system's
// wording; dlerror is read only after dlopen has failed.
std::string loaderText(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        dlclose(handle);
        return "(loaded)";
    }
    return dlerror();
}

// The ELF header of a library for a processor this build does not run on.
std::string foreignLibrary() {
    // The header claims aarch64 unless this build runs on aarch64, where it claims x86_64, so it
    // never matches this machine.
    const bool arm = std::string(vst2render::ownArchitecture()) != "aarch64";
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    header[4] = 2;  // 64-bit
    header[5] = 1;  // little-endian
    header[16] = 3;
    header[18] = static_cast<char>(arm ? 183 : 62);  // EM_AARCH64 or EM_X86_64
    return header;
}

// A 16-bit WAV header that claims `rate` and `channels`, and a few bytes of samples.
std::string wavClaimingRate(uint32_t rate, uint16_t channels = 1) {
    // Writes value as the given number of bytes, lowest first, as the WAV header fields need.
    const auto le = [](uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    // 200 zero bytes of samples; the header's claims are what each case tests.
    const std::string data(200, '\0');
    // Bytes per frame: two per 16-bit sample times channels. With 65535 channels that is 131070,
    // which & 0xFFFF turns into 65534 to fit the two-byte field.
    const uint64_t align = 2u * channels;
    // 36 counts the WAVE tag, the 24-byte fmt chunk and the 8-byte data header after the RIFF
    // size. The byte rate is masked to four bytes: 48000 × 131070 = 6291360000 becomes 1996392704.
    return "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
           le(rate, 4) + le(uint64_t{rate} * align & 0xFFFFFFFFu, 4) + le(align & 0xFFFF, 2) +
           le(16, 2) + "data" + le(data.size(), 4) + data;
}

// One failing command: its arguments, the exit status expected, the message parts and whether OUT
// can be made to exist first.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after "render"; IN, OUT, DIR stand for scratch paths
    // 1 in the cases of refused renders, 2 in the usage-error cases.
    int status;
    std::vector<std::string> messages;  // each must appear in the error output
    bool outputDirectoryUsable = true;  // OUT's directory exists, so OUT can pre-exist
};

class RenderErrors : public ::testing::Test {
protected:
    // Writes every file that some case names, before the case runs.
    void SetUp() override {
        ASSERT_TRUE(rendertest::writeSound(dir.path("in.wav"), kFloatWav, kRate,
                                           rendertest::noise(2, kFrames)));
        // Three channels, one more than render takes.
        ASSERT_TRUE(rendertest::writeSound(dir.path("three.wav"), kFloatWav, kRate,
                                           rendertest::noise(3, kFrames)));
        // Starts like a WAV file but is only text.
        rendertest::writeFile(dir.path("text.wav"), "RIFF? no, just words\n");
        rendertest::writeFile(dir.path("text.so"), "not a shared library\n");
        // A state the plug-in refuses, as the junk.state case expects.
        rendertest::writeFile(dir.path("junk.state"), "MPCQ and then nothing useful");
        // Only an ELF header, enough for the processor check to name the architecture.
        rendertest::writeFile(dir.path("arm.so"), foreignLibrary());
        ASSERT_TRUE(
            rendertest::writeSound(dir.path("empty.wav"), kFloatWav, kRate, vsthost::Channels(2)));
        ASSERT_TRUE(rendertest::writeSound(dir.path("cd.wav"), kFloatWav, 44100,
                                           rendertest::noise(2, kFrames)));
        // Gives the instrument fixture a mono file to refuse as well as the stereo one.
        ASSERT_TRUE(rendertest::writeSound(dir.path("mono.wav"), kFloatWav, kRate,
                                           rendertest::noise(1, kFrames)));
        // Headers that claim 2000000000 Hz, 0 Hz with two channels, and 65535 channels.
        rendertest::writeFile(dir.path("fast.wav"), wavClaimingRate(2000000000));
        rendertest::writeFile(dir.path("still.wav"), wavClaimingRate(0, 2));
        rendertest::writeFile(dir.path("crowd.wav"), wavClaimingRate(48000, 65535));
        rendertest::writeFile(dir.path("huge.state"), "");
        // 64 << 20 is 67108864, 64 MiB; one byte more is the 67108865 the error reports.
        ASSERT_EQ(truncate(dir.path("huge.state").c_str(), (64 << 20) + 1), 0);  // sparse: no disk
        // A plain folder, used as an input, as a state file and as a batch output folder by
        // different cases.
        ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
        // A folder with an audio name, so the output name has a known extension and the write
        // fails on the folder itself.
        ASSERT_EQ(mkdir(dir.path("folder.wav").c_str(), 0755), 0);
    }

    // Prepends render and replaces a leading IN, OUT or DIR/ with its scratch path; DIR/ maps to
    // dir.path(""), which ends in a slash, so DIR/text.so becomes the folder path followed by
    // text.so.
    std::vector<std::string> expand(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded = {"render"};
        // Taken by value so the placeholder can be rewritten in place.
        for (std::string arg : args) {
            for (const auto& [token, value] :
                 {std::pair<std::string, std::string>{"IN", dir.path("in.wav")},
                  {"OUT", dir.path("out.wav")},
                  {"DIR/", dir.path("")}}) {
                // Compares only the first token.size() characters, so a placeholder is matched at
                // the start of the argument.
                if (arg.compare(0, token.size(), token) == 0) {
                    arg = value + arg.substr(token.size());
                }
            }
            expanded.push_back(arg);
        }
        return expanded;
    }

    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args = expand(c.args);
        const std::string out = dir.path("out.wav");
        // Counted before the run, so a temporary file left by a failing render raises the count.
        const auto entriesBefore = dir.entries().size();
        ASSERT_GT(entriesBefore, 0u);

        // The first run, made with no OUT in place.
        const auto fresh = runTool(args);
        EXPECT_EQ(fresh.status, c.status) << fresh.err;
        for (const std::string& message : c.messages) {
            EXPECT_NE(fresh.err.find(message), std::string::npos)
                << "missing '" << message << "' in: " << fresh.err;
        }
        // rfind from position 0 tests only for a prefix: the message must begin with the tool's
        // name.
        EXPECT_EQ(fresh.err.rfind("vst2-render: ", 0), 0u) << fresh.err;
        // Whatever the failure, OUT must not be created.
        EXPECT_FALSE(rendertest::exists(out));
        EXPECT_EQ(dir.entries().size(), entriesBefore) << "a temporary file was left behind";

        if (c.outputDirectoryUsable) {
            rendertest::writeFile(out, kPrecious);
            // The second run compares only the status; the messages were checked on the first.
            EXPECT_EQ(runTool(args).status, c.status);
            EXPECT_EQ(rendertest::readFile(out), kPrecious);
            // Removing OUT lets the next case start without it, as its exists check expects.
            std::remove(out.c_str());
        }
    }

    // Fresh for each test, holding the files SetUp writes.
    rendertest::ScratchDir dir;
};

TEST_F(RenderErrors, BadInputsAreNamedAndLeaveNoOutput) {
    const std::string plugin = KELVOPHASER_PLUGIN;
    // The counts are passed as index and program number, one past the last ones listed in the
    // expected messages.
    const std::string pastLastParameter = std::to_string(kKelvoParameterCount);
    const std::string pastLastProgram = std::to_string(kKelvoProgramCount);
    const Case cases[] = {
        {"missing input",
         {plugin, "DIR/missing.wav", "OUT"},
         1,
         {"cannot read '" + dir.path("missing.wav") + "': No such file or directory"}},
        {"input is a directory", {plugin, "DIR/folder", "OUT"}, 1, {"Is a directory"}},
        {"input is not audio",
         {plugin, "DIR/text.wav", "OUT"},
         1,
         {"cannot read '" + dir.path("text.wav") + "' as audio"}},
        {"more than two channels",
         {plugin, "DIR/three.wav", "OUT"},
         1,
         {"has 3 channels; only mono and stereo"}},
        {"plug-in fails to load",
         {"DIR/text.so", "IN", "OUT"},
         1,
         {"cannot load plug-in", loaderText(dir.path("text.so"))}},
        {"plug-in file missing",
         {"DIR/none.so", "IN", "OUT"},
         1,
         {loaderText(dir.path("none.so"))}},
        {"library without VSTPluginMain",
         {FIXTURE_NO_ENTRY_PLUGIN, "IN", "OUT"},
         1,
         {"has no VSTPluginMain"}},
        {"plug-in refuses creation",
         {FIXTURE_REFUSING_PLUGIN, "IN", "OUT"},
         1,
         {"plug-in refused creation"}},
        {"unknown parameter name",
         {plugin, "IN", "OUT", "--set", "Volume=3"},
         1,
         {"unknown parameter 'Volume'", "'Stages'", "'LFO Division'"}},
        {"choice that is not one",
         {plugin, "IN", "OUT", "--set", "Stages=5"},
         1,
         {"unknown choice '5' for 'Stages'; choose one of: 4, 8"}},
        {"choice by another name",
         {plugin, "IN", "OUT", "--set", "LFO Waveform=square"},
         1,
         {"unknown choice 'square' for 'LFO Waveform'; choose one of: Sine, Triangle"}},
        {"value above the range",
         {plugin, "IN", "OUT", "--set", "Mix=101"},
         1,
         {"'Mix' = 101 is outside its range 0 .. 100 %"}},
        {"value below the range",
         {plugin, "IN", "OUT", "--set", "Feedback=-150 %"},
         1,
         {"'Feedback' = -150 % is outside its range -100 .. 100 %"}},
        {"converted value outside the range",
         {plugin, "IN", "OUT", "--set", "Manual=17 kHz"},
         1,
         {"'Manual' = 17 kHz is outside its range 0 .. 16000"}},
        {"not a number",
         {plugin, "IN", "OUT", "--set", "Mix=loud"},
         1,
         {"'loud' is not a number; 'Mix' takes a number in 0 .. 100 %"}},
        {"nan", {plugin, "IN", "OUT", "--set", "Mix=nan"}, 1, {"'nan' is not a finite number"}},
        {"infinity",
         {plugin, "IN", "OUT", "--set", "Manual=-inf"},
         1,
         {"'-inf' is not a finite number"}},
        {"unknown unit",
         {plugin, "IN", "OUT", "--set", "Manual=3 furlongs"},
         1,
         {"unknown unit 'furlongs' for 'Manual'"}},
        {"unit of another kind",
         {plugin, "IN", "OUT", "--set", "Mix=3 dB"},
         1,
         {"'Mix' is in %; 'dB' does not convert to it"}},
        {"automation outside the range",
         {plugin, "IN", "OUT", "--automate", "Mix=0:0,1:120"},
         1,
         {"'Mix' = 120 is outside its range 0 .. 100 %"}},
        {"automation of an unknown parameter",
         {plugin, "IN", "OUT", "--automate", "Wet=0:0"},
         1,
         {"unknown parameter 'Wet'", "'Mix'"}},
        {"plug-in for another processor",
         {"DIR/arm.so", "IN", "OUT"},
         1,
         {"it is built for " +
          std::string(std::string(vst2render::ownArchitecture()) != "aarch64" ? "aarch64"
                                                                              : "x86_64") +
          ", this machine runs " + vst2render::ownArchitecture()}},
        {"state file is a directory",
         {plugin, "IN", "OUT", "--state-in", "DIR/folder"},
         1,
         {"cannot read state file '" + dir.path("folder") + "': Is a directory"}},
        {"empty input to FLAC",
         {plugin, "DIR/empty.wav", "DIR/out.flac"},
         1,
         {"'" + dir.path("empty.wav") + "' holds no audio frames"}},
        {"empty input to AIFF",
         {plugin, "DIR/empty.wav", "DIR/out.aiff"},
         1,
         {"holds no audio frames"}},
        {"Opus at a rate it does not take",
         {plugin, "DIR/cd.wav", "DIR/out.opus"},
         1,
         {"Opus takes only these sample rates: 8000, 12000, 16000, 24000, 48000 Hz; the input is "
          "at 44100 Hz"}},
        {"MP3 asked for other samples",
         {plugin, "IN", "DIR/out.mp3", "--sample-format", "pcm16"},
         1,
         {"MP3 (MPEG Layer III) files hold only MP3 (MPEG Layer III) audio"}},
        {"index out of range",
         {plugin, "IN", "OUT", "--set-normalized", pastLastParameter + "=0.5"},
         1,
         {"no parameter with index " + pastLastParameter, "10 'LFO Division'"}},
        {"unknown program number",
         {plugin, "IN", "OUT", "--program", pastLastProgram},
         1,
         {"unknown program '" + pastLastProgram + "'", "9 'Aliens'"}},
        {"unknown program name",
         {plugin, "IN", "OUT", "--program", "Sunrise"},
         1,
         {"unknown program 'Sunrise'"}},
        {"state the plug-in refuses",
         {plugin, "IN", "OUT", "--state-in", "DIR/junk.state"},
         1,
         {"refused the state in '" + dir.path("junk.state") + "'"}},
        {"missing state file",
         {plugin, "IN", "OUT", "--state-in", "DIR/none.state"},
         1,
         {"cannot read state file '" + dir.path("none.state") + "'"}},
        {"output directory missing",
         {plugin, "IN", "DIR/nowhere/out.wav"},
         1,
         {"cannot write '" + dir.path("nowhere/out.wav") + "'"},
         false},
        {"output is a directory",
         {plugin, "IN", "DIR/folder.wav"},
         1,
         {"cannot write '" + dir.path("folder.wav") + "': Is a directory"},
         false},
        {"output extension unknown",
         {plugin, "IN", "DIR/out.xyz"},
         1,
         {"cannot tell the output format from the name", "wav", "flac", "ogg"},
         false},
        {"sample format the container cannot hold",
         {plugin, "IN", "OUT", "--sample-format", "vorbis"},
         1,
         {"cannot hold vorbis"}},
        {"state output cannot be written",
         {plugin, "IN", "OUT", "--state-out", "DIR/no/s.bin"},
         1,
         {"cannot write '" + dir.path("no/s.bin") + "'"}},
        {"unit of another kind where the plug-in names none",
         {plugin, "IN", "OUT", "--set", "Manual=2 s"},
         1,
         {"'Manual' names no unit but is a value in Hz, so 's' does not convert to it"}},
        {"a time for a rate",
         {plugin, "IN", "OUT", "--set", "LFO Speed=500 ms"},
         1,
         {"'LFO Speed' names no unit but is a value in Hz, so 'ms' does not convert to it"}},
        {"a rate no audio uses",
         {plugin, "DIR/fast.wav", "OUT"},
         1,
         {"'" + dir.path("fast.wav") + "' claims a sample rate of 2000000000 Hz"}},
        {"a rate of 0 Hz",
         {plugin, "DIR/still.wav", "OUT"},
         1,
         {"cannot read '" + dir.path("still.wav") +
          "' as audio: its header gives a sample rate of 0 Hz, so it is damaged"}},
        {"more channels than libsndfile reads",
         {plugin, "DIR/crowd.wav", "OUT"},
         1,
         {"its header gives 65535 channels; at most 1024 can be read"}},
        {"state file larger than any plug-in's",
         {plugin, "IN", "OUT", "--state-in", "DIR/huge.state"},
         1,
         {"state file '" + dir.path("huge.state") +
          "' holds 67108865 bytes; plug-in states larger "
          "than 64 MiB are refused"}},
        {"instrument, stereo file",
         {FIXTURE_INSTRUMENT_PLUGIN, "IN", "OUT"},
         1,
         {"the plug-in has no audio inputs: it is an instrument"}},
        {"instrument, mono file",
         {FIXTURE_INSTRUMENT_PLUGIN, "DIR/mono.wav", "OUT"},
         1,
         {"the plug-in has no audio inputs: it is an instrument"}},
        {"stereo file, mono plug-in, no splitting",
         {FIXTURE_MONO_PLUGIN, "IN", "OUT", "--no-split"},
         1,
         {"'" + dir.path("in.wav") + "' is stereo but the plug-in has 1 input"}},
        {"side-chain at another rate",
         {plugin, "IN", "OUT", "--sidechain", "DIR/cd.wav"},
         1,
         {"the side-chain '" + dir.path("cd.wav") + "' runs at 44100 Hz"}},
    };
    // check runs each case, twice where OUT's folder exists.
    for (const Case& c : cases) check(c);
}

// Usage errors exit with status 2 and go through the same checks as refused renders.
TEST_F(RenderErrors, BadCommandLinesAreUsageErrors) {
    const std::string plugin = KELVOPHASER_PLUGIN;
    const Case cases[] = {
        {"missing OUT", {plugin, "IN"}, 2, {"expected 'render PLUGIN IN OUT [options]'"}},
        {"unknown option",
         {plugin, "IN", "OUT", "--frobnicate"},
         2,
         {"unknown option '--frobnicate'"}},
        {"option without its value",
         {plugin, "IN", "OUT", "--block"},
         2,
         {"--block needs a value"}},
        {"block of zero", {plugin, "IN", "OUT", "--block", "0"}, 2, {"--block must lie between 1"}},
        {"side-chain from standard input",
         {plugin, "IN", "OUT", "--sidechain", "-"},
         2,
         {"--sidechain reads a named file; standard input ('-') can only be IN"}},
        {"state from standard input",
         {plugin, "IN", "OUT", "--state-in", "-"},
         2,
         {"--state-in reads a named file"}},
        {"MIDI from standard input",
         {plugin, "OUT", "--midi", "-"},
         2,
         {"--midi reads a named file"}},
        {"block not a number",
         {plugin, "IN", "OUT", "--block", "64k"},
         2,
         {"--block must be a whole number, not '64k'"}},
        {"tempo not positive",
         {plugin, "IN", "OUT", "--tempo", "-3"},
         2,
         {"--tempo must be above 0"}},
        {"tempo not a number",
         {plugin, "IN", "OUT", "--tempo", "fast"},
         2,
         {"--tempo must be a number"}},
        {"--set without =",
         {plugin, "IN", "OUT", "--set", "Mix"},
         2,
         {"--set wants NAME=TEXT, not 'Mix'"}},
        {"normalised value above 1",
         {plugin, "IN", "OUT", "--set-normalized", "6=1.5"},
         2,
         {"must lie in [0, 1]"}},
        {"negative index",
         {plugin, "IN", "OUT", "--set-normalized", "-1=0.5"},
         2,
         {"must not be negative"}},
        {"unknown sample format",
         {plugin, "IN", "OUT", "--sample-format", "pcm12"},
         2,
         {"unknown sample format 'pcm12'"}},
        {"flag with a value", {plugin, "IN", "OUT", "--play=yes"}, 2, {"--play takes no value"}},
        {"state out over OUT",
         {plugin, "IN", "OUT", "--state-out", "OUT"},
         2,
         {"--state-out must name another file than OUT"}},
        {"gain and normalisation",
         {plugin, "IN", "OUT", "--gain", "-3", "--normalize"},
         2,
         {"--gain and --normalize both set the level"}},
        {"negative tail",
         {plugin, "IN", "OUT", "--tail", "-1"},
         2,
         {"--tail must lie between 0 and 3600 seconds"}},
        {"gain not a number",
         {plugin, "IN", "OUT", "--gain", "loud"},
         2,
         {"--gain must be a number, not 'loud'"}},
        {"normalisation to infinity",
         {plugin, "IN", "OUT", "--normalize=inf"},
         2,
         {"--normalize must be a number"}},
        {"automation without times",
         {plugin, "IN", "OUT", "--automate", "Mix=50"},
         2,
         {"--automate wants SECONDS:VALUE pairs, not '50'"}},
        {"automation going back in time",
         {plugin, "IN", "OUT", "--automate", "Mix=2:0,1:50"},
         2,
         {"--automate times must start at 0 or later and rise"}},
        {"no jobs",
         {plugin, "IN", "OUT", "-o", "DIR/", "-j", "0"},
         2,
         {"--jobs must lie between 1 and 256"}},
        {"batch with a state file",
         {plugin, "IN", "IN", "-o", "DIR/", "--state-out", "DIR/s"},
         2,
         {"--state-out takes one input, not a batch"}},
        {"batch with two inputs of one name",
         {plugin, "IN", "IN", "-o", "DIR/folder"},
         2,
         {"two inputs would both be written to 'in.wav'"}},
        {"unknown type", {plugin, "IN", "-", "--type", "xyz"}, 2, {"unknown --type 'xyz'"}},
        {"raw input with three channels",
         {plugin, "IN", "OUT", "--raw-input", "48000:3:float"},
         2,
         {"--raw-input wants RATE:CHANNELS:FORMAT such as 48000:2:float, not '48000:3:float': one "
          "or "
          "two channels"}},
        {"option of the other command",
         {plugin, "IN", "OUT", "--json"},
         2,
         {"--json is not an option of render"}},
    };
    for (const Case& c : cases) {
        check(c);
    }
    // An unknown command is not a render, so it is run directly instead of through check, which
    // would prepend render.
    const auto unknown = runTool({"mix", "a", "b"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command 'mix'"), std::string::npos);
}

}  // namespace
