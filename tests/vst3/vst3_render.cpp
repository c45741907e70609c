// vst3-render: the VST3 test host's command line. Renders a sound file
// through a VST3 bundle the way vst2-render does through a VST 2.x library,
// so the formats can be compared sample for sample.
//
//   vst3-render BUNDLE IN OUT.wav [--program N] [--set TITLE=TEXT]...
//               [--change FRAME:TITLE=TEXT]... [--tempo BPM] [--play]
//               [--block N] [--state-in FILE] [--state-out FILE]
//
// OUT is 32-bit float WAV of the input's length. The program (through the
// program-change parameter) and the settings (through the controller's text
// reading) reach the processor as changes at offset 0 of the first block,
// after the state from --state-in; a --change arrives at its frame's offset
// inside the block that holds it. The transport is the one vst2-render
// reports: 4/4 at BPM (default 120), rolling from 0 with --play. State files
// hold the component's state as raw bytes, as vst2-render's hold the chunk.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/vst3/vst3_host.h"

namespace {

struct Change {
    int64_t frame;
    std::string title, text;
};

struct Options {
    std::string bundle, input, output;
    std::optional<int32_t> program;
    std::optional<std::string> stateIn, stateOut;
    std::vector<Change> changes;  // frame 0 for --set
    double tempo = 120.0;
    bool play = false;
    int32_t block = 512;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "vst3-render: " << why << "\n"
              << "usage: vst3-render BUNDLE IN OUT.wav [--program N] [--set TITLE=TEXT]...\n"
                 "                   [--change FRAME:TITLE=TEXT]... [--tempo BPM] [--play]\n"
                 "                   [--block N] [--state-in FILE] [--state-out FILE]\n";
    std::exit(2);
}

double number(const std::string& text, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        usage(std::string("bad ") + what + ": " + text);
    return value;
}

Change setting(const std::string& text, int64_t frame) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) usage("a setting is TITLE=TEXT, not " + text);
    return Change{frame, text.substr(0, eq), text.substr(eq + 1)};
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
        if (arg == "--program") {
            o.program = static_cast<int32_t>(number(value(), "--program"));
        } else if (arg == "--set") {
            o.changes.push_back(setting(value(), 0));
        } else if (arg == "--change") {
            const std::string text = value();
            const size_t colon = text.find(':');
            if (colon == std::string::npos) usage("--change takes FRAME:TITLE=TEXT, not " + text);
            const double frame = number(text.substr(0, colon), "--change frame");
            if (frame < 0 || frame != std::floor(frame))
                usage("--change needs a whole frame number");
            o.changes.push_back(setting(text.substr(colon + 1), static_cast<int64_t>(frame)));
        } else if (arg == "--tempo") {
            o.tempo = number(value(), "--tempo");
        } else if (arg == "--play") {
            o.play = true;
        } else if (arg == "--block") {
            const double block = number(value(), "--block");
            if (block < 1 || block > 65536 || block != std::floor(block))
                usage("--block takes 1 to 65536");
            o.block = static_cast<int32_t>(block);
        } else if (arg == "--state-in") {
            o.stateIn = value();
        } else if (arg == "--state-out") {
            o.stateOut = value();
        } else if (arg.rfind("--", 0) == 0) {
            usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) usage("BUNDLE, IN and OUT are needed");
    o.bundle = positional[0];
    o.input = positional[1];
    o.output = positional[2];
    return o;
}

using vst3host::Vst3Error;

struct Resolved {
    int64_t frame;
    vst3host::ParamId id;
    double value;
};

std::vector<Resolved> resolve(vst3host::Vst3Effect& effect, const Options& o) {
    std::vector<Resolved> out;
    if (o.program) {
        std::optional<mpc::vst3::ParameterInfo> program;
        for (int32_t i = 0; i < effect.parameterCount() && !program; ++i) {
            const auto info = effect.parameterInfo(i);
            if ((info.flags & mpc::vst3::ParameterInfo::kIsProgramChange) != 0) program = info;
        }
        if (!program) throw Vst3Error("the plug-in has no program-change parameter");
        if (*o.program < 0 || *o.program > program->stepCount)
            throw Vst3Error("no program " + std::to_string(*o.program));
        const double value =
            program->stepCount > 0 ? static_cast<double>(*o.program) / program->stepCount : 0.0;
        out.push_back(Resolved{0, program->id, value});
    }
    for (const Change& change : o.changes) {
        const auto info = effect.findParameter(change.title);
        if (!info) throw Vst3Error("no parameter titled '" + change.title + "'");
        const auto value = effect.valueFromText(info->id, change.text);
        if (!value) throw Vst3Error("'" + change.text + "' names no value of " + change.title);
        out.push_back(Resolved{change.frame, info->id, *value});
    }
    return out;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Vst3Error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int render(const Options& o) {
    SF_INFO info{};
    SNDFILE* in = sf_open(o.input.c_str(), SFM_READ, &info);
    if (in == nullptr) throw Vst3Error("cannot read " + o.input + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2) {
        sf_close(in);
        throw Vst3Error(o.input + " is neither mono nor stereo");
    }
    const double rate = info.samplerate;

    vst3host::Vst3Module module(o.bundle);
    vst3host::Vst3Effect effect(module);
    effect.activate(rate, o.block);
    if (o.stateIn && !effect.setState(readFile(*o.stateIn)))
        throw Vst3Error("the plug-in refused the state in " + *o.stateIn);
    const std::vector<Resolved> changes = resolve(effect, o);
    // The controller shows what the processor is sent, as a host keeps them.
    for (const Resolved& change : changes)
        if (change.frame == 0) effect.controller->setParamNormalized(change.id, change.value);

    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(o.output.c_str(), SFM_WRITE, &outInfo);
    if (out == nullptr) {
        sf_close(in);
        throw Vst3Error("cannot write " + o.output + ": " + sf_strerror(nullptr));
    }
    // No PEAK chunk: the file's bytes then depend on the samples only.
    sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    const auto block = static_cast<size_t>(o.block);
    std::vector<float> interleaved(block * static_cast<size_t>(info.channels));
    std::vector<float> left(block), right(block), outLeft(block), outRight(block),
        outFrames(block * 2);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    vst3host::Transport transport{o.tempo, o.play, 0};
    vst3host::ParameterChanges queue, reported;  // hosts always take the plug-in's changes
    int64_t position = 0;
    sf_count_t frames;
    while ((frames = sf_readf_float(in, interleaved.data(), static_cast<sf_count_t>(block))) > 0) {
        const auto n = static_cast<size_t>(frames);
        for (size_t i = 0; i < n; ++i) {
            left[i] = interleaved[i * static_cast<size_t>(info.channels)];
            right[i] = interleaved[i * static_cast<size_t>(info.channels) + (info.channels - 1)];
        }
        queue.clear();
        reported.clear();
        for (const Resolved& change : changes)
            if (change.frame >= position && change.frame < position + frames)
                queue.add(change.id, static_cast<int32_t>(change.frame - position), change.value);
        mpc::vst3::ProcessContext context = transport.context(rate);
        if (effect.process(inputs, outputs, static_cast<int32_t>(n), &queue, &context, &reported) !=
            mpc::vst3::kResultOk)
            throw Vst3Error("the plug-in refused a block");
        transport.advance(static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            outFrames[2 * i] = outLeft[i];
            outFrames[2 * i + 1] = outRight[i];
        }
        sf_writef_float(out, outFrames.data(), frames);
        position += frames;
    }
    sf_close(in);
    effect.deactivate();
    const bool written = sf_close(out) == 0;
    if (o.stateOut) {
        const std::vector<uint8_t> state = effect.state();
        std::ofstream file(*o.stateOut, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(state.data()),
                   static_cast<std::streamsize>(state.size()));
        if (!file) throw Vst3Error("cannot write " + *o.stateOut);
    }
    if (!written) throw Vst3Error("cannot finish " + o.output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        return render(options);
    } catch (const std::exception& error) {
        std::cerr << "vst3-render: " << error.what() << "\n";
        return 1;
    }
}
