// clap-render: the CLAP test host's command line. Renders a sound file
// through a CLAP plug-in the way vst2-render does through a VST 2.x library,
// so the formats can be compared sample for sample, and describes a plug-in.
//
//   clap-render PLUGIN.clap IN OUT.wav [--id ID] [--preset KEY] [--set ID=VALUE]...
//               [--tempo BPM] [--play] [--block N] [--offline]
//               [--state-in FILE] [--state-out FILE]
//   clap-render --info PLUGIN.clap
//
// OUT is 32-bit float WAV of the input's length, with the channels of the
// plug-in's main output port; the input's channels are taken in turn for its
// main input port. --preset loads a preset by its preset-discovery load key
// (preset-load), --set sends a plain value through params' flush before
// activation, in the order given after --state-in and --preset. The transport
// is the one vst2-render reports, before every block: 4/4 at BPM (default
// 120), rolling from 0 with --play. --offline sets the render mode.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/clap/clap_host.h"
#include "tests/support/render_support.h"

namespace {

using claptest::Error;

struct Options : rendersupport::CommonOptions {
    std::string plugin, input, output, id;
    std::optional<std::string> preset;
    std::vector<std::pair<mpc::ClapId, double>> settings;
    bool offline = false;
    bool info = false;
};

const rendersupport::Usage usage{
    "clap-render",
    "usage: clap-render PLUGIN.clap IN OUT.wav [--id ID] [--preset KEY] [--set ID=VALUE]...\n"
    "                   [--tempo BPM] [--play] [--block N] [--offline]\n"
    "                   [--state-in FILE] [--state-out FILE]\n"
    "       clap-render --info PLUGIN.clap\n"};

double number(const std::string& text, const char* what) {
    return rendersupport::number(usage, text, what);
}

Options parse(int argc, char** argv) {
    Options o;
    const std::vector<std::string> positional = rendersupport::parseCommandLine(
        usage, argc, argv, o, [&](const std::string& arg, const auto& value) {
            if (arg == "--info") {
                o.info = true;
            } else if (arg == "--id") {
                o.id = value();
            } else if (arg == "--preset") {
                o.preset = value();
            } else if (arg == "--set") {
                const std::string setting = value();
                const size_t eq = setting.find('=');
                if (eq == std::string::npos || eq == 0)
                    usage("--set takes ID=VALUE, not " + setting);
                o.settings.emplace_back(
                    static_cast<mpc::ClapId>(number(setting.substr(0, eq), "--set ID")),
                    number(setting.substr(eq + 1), "--set value"));
            } else if (arg == "--offline") {
                o.offline = true;
            } else {
                return false;
            }
            return true;
        });
    if (o.info ? positional.size() != 1 : positional.size() != 3)
        usage(o.info ? "--info takes PLUGIN.clap" : "PLUGIN.clap, IN and OUT are needed");
    o.plugin = positional[0];
    if (!o.info) {
        o.input = positional[1];
        o.output = positional[2];
    }
    return o;
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

// One line per fact, for people and for the tests' scripts:
//   plugin ID|NAME|VENDOR|VERSION|FEATURE,...
//   ports IN:OUT
//   param ID|NAME|MIN|MAX|DEFAULT|FLAGS|DISPLAY OF THE CURRENT VALUE
//   preset KEY|NAME|FLAGS
//   extension NAME yes|no
int info(const Options& o) {
    claptest::Library library(o.plugin);
    for (const mpc::ClapPluginDescriptor* d : library.descriptors()) {
        std::string features;
        for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
            features += (features.empty() ? "" : ",") + std::string(*f);
        std::printf("plugin %s|%s|%s|%s|%s\n", text(d->id), text(d->name), text(d->vendor),
                    text(d->version), features.c_str());
    }
    claptest::Instance plugin(library, o.id);
    plugin.host().quiet = true;
    std::printf("ports %u:%u\n", plugin.mainChannels(true), plugin.mainChannels(false));
    for (uint32_t i = 0; i < plugin.parameterCount(); ++i) {
        const mpc::ClapParamInfo p = plugin.parameterInfo(i);
        std::printf("param %u|%s|%.9g|%.9g|%.9g|%u|%s\n", p.id, p.name, p.minValue, p.maxValue,
                    p.defaultValue, p.flags, plugin.valueToText(p.id, plugin.value(p.id)).c_str());
    }
    for (const claptest::DiscoveredPreset& p : claptest::discoverPresets(library))
        std::printf("preset %s|%s|%u\n", p.loadKey.c_str(), p.name.c_str(), p.flags);
    for (const char* ext :
         {mpc::kClapExtAudioPorts, mpc::kClapExtParams, mpc::kClapExtState, mpc::kClapExtLatency,
          mpc::kClapExtTail, mpc::kClapExtRender, mpc::kClapExtPresetLoad})
        std::printf("extension %s %s\n", ext,
                    plugin.plugin().getExtension(&plugin.plugin(), ext) ? "yes" : "no");
    return 0;
}

int render(const Options& o) {
    rendersupport::SoundIn in(o.input);
    const double rate = in.sampleRate();

    claptest::Library library(o.plugin);
    claptest::Instance plugin(library, o.id);
    if (o.stateIn && !plugin.loadState(rendersupport::readFile(*o.stateIn)))
        throw Error("the plug-in refused " + *o.stateIn);
    if (o.preset) {
        const auto* load = plugin.extension<mpc::ClapPluginPresetLoad>(mpc::kClapExtPresetLoad);
        if (load == nullptr || !load->fromLocation(&plugin.plugin(), mpc::kClapPresetLocationPlugin,
                                                   nullptr, o.preset->c_str()))
            throw Error("the plug-in loaded no preset " + *o.preset);
    }
    claptest::EventList settings;
    for (const auto& [id, value] : o.settings) settings.addParameter(0, id, value);
    if (settings.size() > 0) plugin.flush(settings);
    if (o.offline) {
        const auto* mode = plugin.extension<mpc::ClapPluginRender>(mpc::kClapExtRender);
        if (mode == nullptr || !mode->set(&plugin.plugin(), mpc::kClapRenderOffline))
            throw Error("the plug-in takes no offline render mode");
    }
    const uint32_t inChannels = plugin.mainChannels(true);
    const uint32_t outChannels = plugin.mainChannels(false);
    if (outChannels == 0) throw Error("the plug-in has no audio output");

    rendersupport::WavOut out(o.output, in.sampleRate(), static_cast<int>(outChannels));
    plugin.activate(rate, 1, static_cast<uint32_t>(o.block));
    plugin.startProcessing();
    const auto block = static_cast<size_t>(o.block);
    std::vector<std::vector<float>> ins(inChannels, std::vector<float>(block));
    std::vector<std::vector<float>> outs(outChannels, std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& c : ins) inPointers.push_back(c.data());
    for (auto& c : outs) outPointers.push_back(c.data());
    double position = 0.0;
    size_t n;
    while ((n = in.read(inPointers.data(), inChannels, block)) > 0) {
        const mpc::ClapEventTransport transport =
            claptest::transportAt(position, rate, o.tempo, o.play);
        const int32_t status =
            plugin.process(inPointers.data(), inChannels, outPointers.data(), outChannels,
                           static_cast<uint32_t>(n), nullptr, &transport);
        if (status == mpc::kClapProcessError) throw Error("the plug-in failed to process a block");
        out.write(outPointers.data(), n);
        if (o.play) position += static_cast<double>(n);
    }
    in.close();
    plugin.stopProcessing();
    plugin.deactivate();
    const bool written = out.close();
    if (o.stateOut) {
        const std::vector<uint8_t> state = plugin.saveState();
        rendersupport::writeFile(*o.stateOut, state.data(), state.size());
    }
    if (!written) throw Error("cannot finish " + o.output);
    if (plugin.host().wrongThreadCalls > 0)
        throw Error("the plug-in called the host on the wrong thread");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        return options.info ? info(options) : render(options);
    } catch (const std::exception& error) {
        std::cerr << "clap-render: " << error.what() << "\n";
        return 1;
    }
}
