// lv2-ttlgen DIR BASE [--license URI] [--comment TEXT] [--maintainer-mail
// ADDRESS]: writes the Turtle files of the LV2 bundle (manifest.ttl, BASE.ttl,
// presets.ttl) into DIR from the effect's own tables and what the build says
// of the product. Run at build time, under the emulator for the cross builds,
// so that the files describe the very build whose library goes into the bundle.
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
    const char* const usage =
        "usage: lv2-ttlgen DIR BASE [--license URI] [--comment TEXT] [--maintainer-mail ADDRESS]\n";
    if (argc < 3 || argc % 2 == 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string base = argv[2];
    mpc::Lv2About about;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        std::string* field = option == "--license"           ? &about.licenseUri
                             : option == "--comment"         ? &about.comment
                             : option == "--maintainer-mail" ? &about.maintainerMail
                                                             : nullptr;
        if (field == nullptr) {
            std::fputs(usage, stderr);
            return 2;
        }
        *field = argv[i + 1];
    }
    try {
        const std::unique_ptr<mpc::Plugin> plugin(mpc::createPlugin());
        const mpc::Lv2BundleText text = mpc::lv2BundleText(*plugin, base, about);
        const bool written = writeFile(dir + "/manifest.ttl", text.manifest) &&
                             writeFile(dir + "/" + base + ".ttl", text.plugin) &&
                             writeFile(dir + "/presets.ttl", text.presets);
        return written ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lv2-ttlgen: %s\n", error.what());
        return 1;
    }
}
