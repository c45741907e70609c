// lv2-render: the lilv test host's command line. Renders a sound file through
// an LV2 bundle's plug-in the way vst2-render does through a VST 2.x library,
// so the two formats can be compared sample for sample.
//
//   lv2-render BUNDLE_DIR IN OUT.wav [--preset NAME] [--set SYMBOL=VALUE]...
//              [--tempo BPM] [--play] [--block N] [--position every|once]
//              [--state-in FILE] [--state-out FILE] [--state-file FILE]
//
// OUT is 32-bit float WAV of the input's length. The transport is the one
// vst2-render reports: 4/4 at BPM (default 120), rolling from 0 with --play,
// reported as a time:Position before every block (every, the default) or only
// before the first (once), which leaves the plug-in to carry it forward.
// --state-in reads what --state-out wrote; --state-file reads a state file as
// a host saved it (Ardour: SESSION/plugins/N/stateM/state.ttl).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/lv2/lv2_host.h"

namespace {

struct Options {
    std::string bundle, input, output;
    std::optional<std::string> preset, stateIn, stateOut, stateFile;
    std::vector<std::pair<std::string, float>> settings;
    double tempo = 120.0;
    bool play = false;
    int32_t block = 512;
    bool positionEveryBlock = true;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "lv2-render: " << why << "\n"
              << "usage: lv2-render BUNDLE_DIR IN OUT.wav [--preset NAME] [--set SYMBOL=VALUE]...\n"
                 "                  [--tempo BPM] [--play] [--block N] [--position every|once]\n"
                 "                  [--state-in FILE] [--state-out FILE] [--state-file FILE]\n";
    std::exit(2);
}

double number(const std::string& text, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        usage(std::string("bad ") + what + ": " + text);
    return value;
}

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--preset") {
            o.preset = value();
        } else if (arg == "--set") {
            const std::string setting = value();
            const size_t eq = setting.find('=');
            if (eq == std::string::npos || eq == 0)
                usage("--set takes SYMBOL=VALUE, not " + setting);
            o.settings.emplace_back(
                setting.substr(0, eq),
                static_cast<float>(number(setting.substr(eq + 1), "--set value")));
        } else if (arg == "--tempo") {
            o.tempo = number(value(), "--tempo");
        } else if (arg == "--play") {
            o.play = true;
        } else if (arg == "--block") {
            const double block = number(value(), "--block");
            if (block < 1 || block > 65536 || block != std::floor(block))
                usage("--block takes 1 to 65536");
            o.block = static_cast<int32_t>(block);
        } else if (arg == "--position") {
            const std::string mode = value();
            if (mode != "every" && mode != "once") usage("--position takes every or once");
            o.positionEveryBlock = mode == "every";
        } else if (arg == "--state-in") {
            o.stateIn = value();
        } else if (arg == "--state-file") {
            o.stateFile = value();
        } else if (arg == "--state-out") {
            o.stateOut = value();
        } else if (arg.rfind("--", 0) == 0) {
            usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) usage("BUNDLE_DIR, IN and OUT are needed");
    o.bundle = positional[0];
    o.input = positional[1];
    o.output = positional[2];
    return o;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw lv2host::Error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The position vst2-render's host reports after `frames` of rolling: ppq from
// the sample position, bars of four quarter notes.
lv2host::Transport transportAt(double frames, const Options& o, double rate) {
    lv2host::Transport t;
    t.beatsPerMinute = o.tempo;
    t.speed = o.play ? 1.0 : 0.0;
    t.frame = frames;
    const double ppq = frames / rate * o.tempo / 60.0;
    t.bar = std::floor(ppq / 4.0);
    t.barBeat = ppq - t.bar * 4.0;
    return t;
}

int render(const Options& o) {
    SF_INFO info{};
    SNDFILE* in = sf_open(o.input.c_str(), SFM_READ, &info);
    if (in == nullptr) throw lv2host::Error("cannot read " + o.input + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2) {
        sf_close(in);
        throw lv2host::Error(o.input + " is neither mono nor stereo");
    }
    const double rate = info.samplerate;

    lv2host::World world(o.bundle);
    lv2host::Instance plugin(world, rate, o.block);
    plugin.activate();
    if (o.preset) plugin.applyState(world.preset(*o.preset).get());
    for (const auto& [symbol, value] : o.settings) plugin.set(symbol, value);
    if (o.stateIn) plugin.loadStateText(readFile(*o.stateIn));
    if (o.stateFile) plugin.loadStateFile(*o.stateFile);

    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(o.output.c_str(), SFM_WRITE, &outInfo);
    if (out == nullptr) {
        sf_close(in);
        throw lv2host::Error("cannot write " + o.output + ": " + sf_strerror(nullptr));
    }
    // No PEAK chunk: the file's bytes then depend on the samples only.
    sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    const auto block = static_cast<size_t>(o.block);
    std::vector<float> interleaved(block * static_cast<size_t>(info.channels));
    std::vector<float> left(block), right(block), outLeft(block), outRight(block),
        outFrames(block * 2);
    const float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    double position = 0.0;
    bool first = true;
    sf_count_t frames;
    while ((frames = sf_readf_float(in, interleaved.data(), static_cast<sf_count_t>(block))) > 0) {
        const auto n = static_cast<size_t>(frames);
        for (size_t i = 0; i < n; ++i) {
            left[i] = interleaved[i * static_cast<size_t>(info.channels)];
            right[i] = interleaved[i * static_cast<size_t>(info.channels) + (info.channels - 1)];
        }
        const lv2host::Transport transport = transportAt(position, o, rate);
        plugin.run(inputs, outputs, static_cast<uint32_t>(n),
                   first || o.positionEveryBlock ? &transport : nullptr);
        first = false;
        for (size_t i = 0; i < n; ++i) {
            outFrames[2 * i] = outLeft[i];
            outFrames[2 * i + 1] = outRight[i];
        }
        sf_writef_float(out, outFrames.data(), frames);
        if (o.play) position += static_cast<double>(n);
    }
    sf_close(in);
    plugin.deactivate();
    const bool written = sf_close(out) == 0;
    if (o.stateOut) {
        std::ofstream state(*o.stateOut, std::ios::binary | std::ios::trunc);
        state << plugin.saveStateText("urn:kelvo-tests:lv2-render-state");
        if (!state) throw lv2host::Error("cannot write " + *o.stateOut);
    }
    if (!written) throw lv2host::Error("cannot finish " + o.output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        return render(options);
    } catch (const std::exception& error) {
        std::cerr << "lv2-render: " << error.what() << "\n";
        return 1;
    }
}
