// The Turtle files of the LV2 bundle, written from the effect's own parameter
// and program tables at build time (lv2-ttlgen, ttlgen.cpp), so the bundle's
// data can never drift from the code.
#pragma once

#include <string>

namespace mpc {

class Plugin;

struct Lv2BundleText {
    std::string manifest;  // manifest.ttl
    std::string plugin;    // <base>.ttl: identity and ports
    std::string presets;   // presets.ttl: the factory programs
};

// base: the bundle's file stem; the library is <base>.so and the plug-in's
// description <base>.ttl. Throws std::invalid_argument when the effect
// declares no LV2 URI or a parameter key is no valid LV2 symbol.
Lv2BundleText lv2BundleText(const Plugin& plugin, const std::string& base);

}  // namespace mpc
