// `vst2-render render`: sound files through a plug-in, each file through its
// own instance, set up as a host would: sample rate, block size, resume, then
// state, program and parameters, then processing block by block with a
// simulated transport, a tail after the input, and the output stage (gain or
// normalisation, dither) on the way to the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/vst2_host.h"

namespace vst2render {

// One --set NAME=TEXT or --set-normalized INDEX=VALUE, applied in command-line order.
struct ParameterSetting {
    enum class Kind { Text, Normalized };
    Kind kind = Kind::Text;
    std::string name;   // Text: the parameter's display name
    std::string text;   // Text: the value as typed, with or without a unit
    int32_t index = 0;  // Normalized
    float normalized = 0.0f;
};

// One --automate NAME=SECONDS:VALUE,...: values in between are interpolated
// (numbers linearly, choices hold until the next point).
struct Automation {
    std::string name;
    std::vector<std::pair<double, std::string>> points;  // ascending seconds, typed value
};

constexpr int32_t kDefaultBlockSize = 512;
constexpr double kDefaultTempo = 120.0;
constexpr int32_t kAutomationStep = 64;  // frames between automation updates at most
constexpr int kDefaultMidiRate = 48000;

struct RenderOptions {
    std::string plugin;
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // one input: the file, or "-" for standard output
    std::string outputDirectory;      // several inputs (-o)
    int jobs = 1;
    std::optional<std::string> program;  // number or name
    std::vector<ParameterSetting> settings;
    std::vector<Automation> automations;
    bool clamp = false;
    bool verbose = false;
    bool quiet = false;
    int32_t blockSize = kDefaultBlockSize;
    std::optional<std::string> stateIn;
    std::optional<std::string> stateOut;
    double tempo = kDefaultTempo;
    bool playing = false;
    std::string sampleFormat;           // empty: keep the input's
    std::string type;                   // output format by extension name; empty: from the name
    std::optional<double> tailSeconds;  // empty: the plug-in's tail, else until silent
    double gainDb = 0.0;
    std::optional<double> normalizeDbfs;
    bool dither = true;
    bool latencyCompensation = true;       // drop the plug-in's delay from the output
    bool splitChannels = true;             // a mono plug-in renders each channel of a stereo file
    std::optional<std::string> sidechain;  // feeds inputs beyond the first two
    bool allOutputs = false;               // write outputs beyond the first two too
    std::string rawInput;                  // RATE:CHANNELS:FORMAT of headerless inputs; empty: none
    // Existing outputs: replaced when writable; read-only ones only with
    // force (as cp -f); none with noClobber, whose files are skipped.
    bool force = false;
    bool noClobber = false;
    // A batch file whose render shows no progress for this long is stopped.
    std::chrono::milliseconds stallLimit{30000};
    std::optional<std::string> midi;  // a MIDI file played into the plug-in
    std::optional<int> sampleRate;    // of a render from MIDI alone (an empty input)
};

struct Streams {
    std::istream& in;   // for an input of "-"
    std::ostream& out;  // for an output of "-"
    std::ostream& err;  // messages, the summary and the progress bar
    bool errIsTerminal = false;
};

// Renders every input. Throws Failure with a message for the user when a
// single render fails; a batch renders each file in a child process of its
// own, so that a crash or a hang costs that file only, reports each failed
// file on `err` and throws Failure at the end. Outputs and the state file
// appear only when complete.
void render(const RenderOptions& options, Streams& streams);

}  // namespace vst2render
