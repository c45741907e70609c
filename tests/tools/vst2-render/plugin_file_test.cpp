// The one place vst2-render loads a plug-in: a library for another processor is
// named as such, and IDs print as people read them.
#include "tools/vst2-render/plugin_file.h"

#include <gtest/gtest.h>

#include <string>

#include "render_fixture.h"

namespace {

std::string loadErrorOf(const std::string& path) {
    try {
        vsthost::Effect effect = vst2render::loadPlugin(path);
    } catch (const vsthost::LoadError& error) {
        return error.what();
    }
    return "(loaded)";
}

// A 64-byte ELF header for `machine`, enough for the check that runs before dlopen.
std::string elfHeader(uint16_t machine, unsigned char elfClass, uint32_t flags) {
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    header[4] = static_cast<char>(elfClass);
    header[5] = 1;  // little-endian
    header[6] = 1;
    header[16] = 3;  // shared object
    header[18] = static_cast<char>(machine & 0xFF);
    header[19] = static_cast<char>(machine >> 8);
    for (int i = 0; i < 4; ++i) header[36 + i] = static_cast<char>((flags >> (8 * i)) & 0xFF);
    return header;
}

TEST(PluginFile, ALibraryForAnotherProcessorIsNamedAsSuch) {
    struct Case {
        std::string header;
        std::string built;
    };
    rendertest::ScratchDir dir;
    const Case cases[] = {
        {elfHeader(183, 2, 0), "aarch64"},       {elfHeader(62, 2, 0), "x86_64"},
        {elfHeader(40, 1, 0x05000400), "armhf"}, {elfHeader(40, 1, 0x05000200), "armel"},
        {elfHeader(243, 2, 0), "riscv64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.built);
        const std::string library = dir.path(c.built + ".so");
        rendertest::writeFile(library, c.header);
        EXPECT_EQ(vst2render::elfArchitecture(library), c.built);
        if (c.built == vst2render::ownArchitecture()) continue;
        EXPECT_EQ(loadErrorOf(library), "cannot load plug-in '" + library + "': it is built for " +
                                            c.built + ", this machine runs " +
                                            vst2render::ownArchitecture());
    }
    // Our own build passes the check and reaches the loader.
    EXPECT_EQ(vst2render::elfArchitecture(FIXTURE_PLUGIN),
              std::string(vst2render::ownArchitecture()));
}

TEST(PluginFile, UniqueIdsPrintAsFourCharactersOrHex) {
    EXPECT_EQ(vst2render::formatUniqueId(0x4B50687A), "KPhz");
    EXPECT_EQ(vst2render::formatUniqueId(0x00000001), "0x00000001");
    EXPECT_EQ(vst2render::formatUniqueId(-1), "0xFFFFFFFF");
}

}  // namespace
