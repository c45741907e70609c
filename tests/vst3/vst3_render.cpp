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
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/render_support.h"
#include "tests/vst3/vst3_host.h"

namespace {

struct Change {
    int64_t frame;
    std::string title, text;
};

struct Options : rendersupport::CommonOptions {
    std::string bundle, input, output;
    std::optional<int32_t> program;
    std::vector<Change> changes;  // frame 0 for --set
};

const rendersupport::Usage usage{
    "vst3-render",
    "usage: vst3-render BUNDLE IN OUT.wav [--program N] [--set TITLE=TEXT]...\n"
    "                   [--change FRAME:TITLE=TEXT]... [--tempo BPM] [--play]\n"
    "                   [--block N] [--state-in FILE] [--state-out FILE]\n"};

double number(const std::string& text, const char* what) {
    return rendersupport::number(usage, text, what);
}

Change setting(const std::string& text, int64_t frame) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) usage("a setting is TITLE=TEXT, not " + text);
    return Change{frame, text.substr(0, eq), text.substr(eq + 1)};
}

Options parse(int argc, char** argv) {
    Options o;
    const std::vector<std::string> positional = rendersupport::parseCommandLine(
        usage, argc, argv, o, [&](const std::string& arg, const auto& value) {
            if (arg == "--program") {
                o.program = static_cast<int32_t>(number(value(), "--program"));
            } else if (arg == "--set") {
                o.changes.push_back(setting(value(), 0));
            } else if (arg == "--change") {
                const std::string text = value();
                const size_t colon = text.find(':');
                if (colon == std::string::npos)
                    usage("--change takes FRAME:TITLE=TEXT, not " + text);
                const double frame = number(text.substr(0, colon), "--change frame");
                if (frame < 0 || frame != std::floor(frame))
                    usage("--change needs a whole frame number");
                o.changes.push_back(setting(text.substr(colon + 1), static_cast<int64_t>(frame)));
            } else {
                return false;
            }
            return true;
        });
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

int render(const Options& o) {
    rendersupport::SoundIn in(o.input);
    in.requireMonoOrStereo();
    const double rate = in.sampleRate();

    vst3host::Vst3Module module(o.bundle);
    vst3host::Vst3Effect effect(module);
    effect.activate(rate, o.block);
    if (o.stateIn && !effect.setState(rendersupport::readFile(*o.stateIn)))
        throw Vst3Error("the plug-in refused the state in " + *o.stateIn);
    const std::vector<Resolved> changes = resolve(effect, o);
    // The controller shows what the processor is sent, as a host keeps them.
    for (const Resolved& change : changes)
        if (change.frame == 0) effect.controller->setParamNormalized(change.id, change.value);

    rendersupport::WavOut out(o.output, in.sampleRate(), 2);
    const auto block = static_cast<size_t>(o.block);
    std::vector<float> left(block), right(block), outLeft(block), outRight(block);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    vst3host::Transport transport{o.tempo, o.play, 0};
    vst3host::ParameterChanges queue, reported;  // hosts always take the plug-in's changes
    int64_t position = 0;
    size_t n;
    while ((n = in.read(inputs, 2, block)) > 0) {
        const auto frames = static_cast<int64_t>(n);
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
        out.write(outputs, n);
        position += frames;
    }
    in.close();
    effect.deactivate();
    const bool written = out.close();
    if (o.stateOut) {
        const std::vector<uint8_t> state = effect.state();
        rendersupport::writeFile(*o.stateOut, state.data(), state.size());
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
