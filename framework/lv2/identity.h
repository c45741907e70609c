// How the effect appears in the LV2 world: the key of its saved state, its
// class, its preset URIs and its port layout, all from what the effect
// declares (PluginInfo: the plug-in URI, category, channels, MIDI, latency). Shared by the LV2
// adapter and the Turtle generator, so the two can never disagree.
#pragma once

#include <cstdint>
#include <string>

#include "framework/plugin.h"
#include "framework/plugin_access.h"

namespace mpc {

// Lower-case ASCII letters and digits; every other run of characters becomes
// one '-', none at either end ("Wash out" -> "wash-out"). Preset URIs take
// their last part from the program name this way.
inline std::string lv2Slug(const std::string& text) {
    std::string slug;
    bool dash = false;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool upper = c >= 'A' && c <= 'Z';
        if (letter || upper) {
            if (dash && !slug.empty()) slug += '-';
            dash = false;
            slug += upper ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            dash = true;
        }
    }
    return slug;
}

// The LV2 class beside lv2:Plugin that says what kind of effect it is
// (without prefix, in the lv2: namespace); null for a plain effect. An
// instrument is an instrument whatever its category.
inline const char* lv2Class(const PluginInfo& info) {
    if (info.isSynth) return "InstrumentPlugin";
    switch (info.category) {
        case PluginCategory::Effect: return nullptr;
        case PluginCategory::Phaser: return "PhaserPlugin";
        case PluginCategory::Flanger: return "FlangerPlugin";
        case PluginCategory::Chorus: return "ChorusPlugin";
        case PluginCategory::Delay: return "DelayPlugin";
        case PluginCategory::Reverb: return "ReverbPlugin";
        case PluginCategory::Filter: return "FilterPlugin";
        case PluginCategory::Equaliser: return "EQPlugin";
        case PluginCategory::Dynamics: return "DynamicsPlugin";
        case PluginCategory::Distortion: return "DistortionPlugin";
    }
    return nullptr;
}

// The one state property: the same binary chunk the VST 2.x build keeps.
inline std::string lv2StateKey(const std::string& pluginUri) { return pluginUri + "#state"; }

// Ports of the LV2 plug-in, in index order: one control input per parameter
// (port index = parameter index), the audio inputs, the audio outputs, the
// atom input that takes the host's transport (time:Position) and, for an
// effect that receives MIDI, its MIDI events; then, only where the effect
// declares them, an atom output of the MIDI it sends, a control output
// that reports its latency, and one control output per value the effect
// publishes for its editor (Plugin::displayCount). An effect that declares
// none of these keeps the ports it always had.
struct Lv2PortLayout {
    int32_t numParameters;
    int32_t numInputs;
    int32_t numOutputs;
    bool midiOutput = false;     // the effect sends MIDI
    bool latencyOutput = false;  // the effect has a latency
    int32_t numDisplay = 0;      // values the effect publishes for its editor

    int32_t firstInput() const { return numParameters; }
    int32_t firstOutput() const { return numParameters + numInputs; }
    int32_t control() const { return numParameters + numInputs + numOutputs; }
    int32_t midiOut() const { return control() + 1; }                     // when midiOutput
    int32_t latency() const { return midiOut() + (midiOutput ? 1 : 0); }  // when latencyOutput
    int32_t firstDisplay() const { return latency() + (latencyOutput ? 1 : 0); }
    int32_t count() const { return firstDisplay() + numDisplay; }
};

// The ports of an instance of the effect.
inline Lv2PortLayout lv2PortLayout(const Plugin& plugin) {
    const PluginInfo& info = plugin.info();
    return Lv2PortLayout{plugin.numParameters(), info.numInputs,
                         info.numOutputs,        info.sendsMidi,
                         info.initialDelay > 0,  PluginAccess::displayCount(plugin)};
}

// The editor of an effect that has one (Plugin::editorModule): its URI, and
// the file of the bundle's UI library, which loads the editor module.
inline std::string lv2UiUri(const std::string& pluginUri) { return pluginUri + "#ui"; }
inline std::string lv2UiBinary(const std::string& base) { return base + "_ui.so"; }

}  // namespace mpc
