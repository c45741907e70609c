// lv2-ttlgen DIR BASE: writes the Turtle files of the LV2 bundle (manifest.ttl,
// BASE.ttl, presets.ttl) into DIR from the effect's own tables. Run at build
// time, under the emulator for the cross builds, so that the files describe
// the very build whose library goes into the bundle.
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "framework/lv2/turtle.h"
#include "framework/plugin.h"
#include "framework/plugin_factory.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "lv2-ttlgen: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lv2-ttlgen DIR BASE\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string base = argv[2];
    try {
        const std::unique_ptr<mpc::Plugin> plugin(mpc::createPlugin());
        const mpc::Lv2BundleText text = mpc::lv2BundleText(*plugin, base);
        const bool written = writeFile(dir + "/manifest.ttl", text.manifest) &&
                             writeFile(dir + "/" + base + ".ttl", text.plugin) &&
                             writeFile(dir + "/presets.ttl", text.presets);
        return written ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lv2-ttlgen: %s\n", error.what());
        return 1;
    }
}
