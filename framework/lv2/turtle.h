// The Turtle files of the LV2 bundle, written from the effect's own parameter
// and program tables at build time (lv2-ttlgen, ttlgen.cpp), so the bundle's
// data can never drift from the code.
#pragma once

#include <cstdint>
#include <string>

namespace mpc {

class Plugin;

struct Lv2BundleText {
    std::string manifest;  // manifest.ttl
    std::string plugin;    // <base>.ttl: identity and ports
    std::string presets;   // presets.ttl: the factory programs
};

// What LV2 platforms show beside the plug-in's name and ports; each is left
// out of the Turtle when empty.
struct Lv2About {
    std::string licenseUri;      // doap:license
    std::string comment;         // rdfs:comment, one sentence
    std::string maintainerMail;  // the maintainer's foaf:mbox, without "mailto:"
};

// base: the bundle's file stem; the library is <base>.so and the plug-in's
// description <base>.ttl. Throws std::invalid_argument when the effect
// declares no LV2 URI or a parameter key is no valid LV2 symbol.
Lv2BundleText lv2BundleText(const Plugin& plugin, const std::string& base,
                            const Lv2About& about = {});

// The LV2 minor and micro version of a VST 2.x-style version number
// (major·1000 + minor·100 + patch, 2002 for 2.0.2). LV2 hosts take a minor
// version of 0, or an odd one, for a development build, so a release's minor
// version is 2 × (10 × major + minor): even and above 0 from 0.1 on, and
// growing with every release (2.0 -> 40, 2.1 -> 42, 3.0 -> 60). The micro
// version is the patch number.
struct Lv2Version {
    int32_t minor;
    int32_t micro;
};
Lv2Version lv2Version(int32_t version);

}  // namespace mpc
