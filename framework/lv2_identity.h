// How the effect appears in the LV2 world: its plug-in URI, the key of its
// saved state and its port layout, all derived from what the effect gives the
// framework. Shared by the LV2 adapter and the
// Turtle generator, so the two can never disagree.
#pragma once

#include <cstdint>
#include <string>

namespace mpc {

// Lower-case ASCII letters and digits; every other run of characters becomes
// one '-', none at either end ("Kelvo Phaser" -> "kelvo-phaser").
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

// "urn:tandrel:kelvo-phaser": stable for as long as vendor and name are.
inline std::string lv2PluginUri(const char* vendor, const char* name) {
    return "urn:" + lv2Slug(vendor) + ":" + lv2Slug(name);
}

// The one state property: the same binary chunk the VST 2.x build keeps.
inline std::string lv2StateKey(const std::string& pluginUri) { return pluginUri + "#state"; }

// Ports of the LV2 plug-in, in index order: one control input per parameter
// (port index = parameter index), the audio inputs, the audio outputs, then
// the atom input that takes the host's transport (time:Position).
struct Lv2PortLayout {
    int32_t numParameters;
    int32_t numInputs;
    int32_t numOutputs;

    int32_t firstInput() const { return numParameters; }
    int32_t firstOutput() const { return numParameters + numInputs; }
    int32_t control() const { return numParameters + numInputs + numOutputs; }
    int32_t count() const { return control() + 1; }
};

}  // namespace mpc
