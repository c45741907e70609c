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
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/lv2/lv2_host.h"
#include "tests/support/render_support.h"

namespace {

struct Options : rendersupport::CommonOptions {
    std::string bundle, input, output;
    std::optional<std::string> preset, stateFile;
    std::vector<std::pair<std::string, float>> settings;
    bool positionEveryBlock = true;
};

const rendersupport::Usage usage{
    "lv2-render",
    "usage: lv2-render BUNDLE_DIR IN OUT.wav [--preset NAME] [--set SYMBOL=VALUE]...\n"
    "                  [--tempo BPM] [--play] [--block N] [--position every|once]\n"
    "                  [--state-in FILE] [--state-out FILE] [--state-file FILE]\n"};

double number(const std::string& text, const char* what) {
    return rendersupport::number(usage, text, what);
}

Options parse(int argc, char** argv) {
    Options o;
    const std::vector<std::string> positional = rendersupport::parseCommandLine(
        usage, argc, argv, o, [&](const std::string& arg, const auto& value) {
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
            } else if (arg == "--position") {
                const std::string mode = value();
                if (mode != "every" && mode != "once") usage("--position takes every or once");
                o.positionEveryBlock = mode == "every";
            } else if (arg == "--state-file") {
                o.stateFile = value();
            } else {
                return false;
            }
            return true;
        });
    if (positional.size() != 3) usage("BUNDLE_DIR, IN and OUT are needed");
    o.bundle = positional[0];
    o.input = positional[1];
    o.output = positional[2];
    return o;
}

// The position vst2-render's host reports after `frames` of rolling: ppq from
// the sample position, bars of four quarter notes.
lv2host::Transport transportAt(double frames, const Options& o, double rate) {
    lv2host::Transport t;
    t.beatsPerMinute = o.tempo;
    t.speed = o.play ? 1.0 : 0.0;
    t.frame = frames;
    const double ppq = rendersupport::songBeats(frames, rate, o.tempo);
    t.bar = rendersupport::barOf(ppq);
    t.barBeat = ppq - t.bar * 4.0;
    return t;
}

int render(const Options& o) {
    rendersupport::SoundIn in(o.input);
    in.requireMonoOrStereo();
    const double rate = in.sampleRate();

    lv2host::World world(o.bundle);
    lv2host::Instance plugin(world, rate, o.block);
    plugin.activate();
    if (o.preset) plugin.applyState(world.preset(*o.preset).get());
    for (const auto& [symbol, value] : o.settings) plugin.set(symbol, value);
    if (o.stateIn) {
        const std::vector<uint8_t> text = rendersupport::readFile(*o.stateIn);
        plugin.loadStateText(std::string(text.begin(), text.end()));
    }
    if (o.stateFile) plugin.loadStateFile(*o.stateFile);

    rendersupport::WavOut out(o.output, in.sampleRate(), 2);
    const auto block = static_cast<size_t>(o.block);
    std::vector<float> left(block), right(block), outLeft(block), outRight(block);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    double position = 0.0;
    bool first = true;
    size_t n;
    while ((n = in.read(inputs, 2, block)) > 0) {
        const lv2host::Transport transport = transportAt(position, o, rate);
        plugin.run(inputs, outputs, static_cast<uint32_t>(n),
                   first || o.positionEveryBlock ? &transport : nullptr);
        first = false;
        out.write(outputs, n);
        if (o.play) position += static_cast<double>(n);
    }
    in.close();
    plugin.deactivate();
    const bool written = out.close();
    if (o.stateOut) {
        const std::string state = plugin.saveStateText("urn:kelvo-tests:lv2-render-state");
        rendersupport::writeFile(*o.stateOut, state.data(), state.size());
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
