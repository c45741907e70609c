/*
 * Checks a plug-in's ELF header against the processor this program was built for before loading
 * it, and formats plug-in IDs for display. loadPlugin throws its own LoadError when
 * elfArchitecture names a different processor. When the header cannot be read, it leaves the
 * message to vsthost::Effect::load.
 */
#include "tools/vst2-render/plugin_file.h"

#include <elf.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vst2render {

vsthost::Effect loadPlugin(const std::string& path) {
    if (const auto built = elfArchitecture(path); built && *built != ownArchitecture()) {
        throw vsthost::LoadError("cannot load plug-in '" + path + "': it is built for " + *built +
                                 ", this machine runs " + ownArchitecture());
    }
    return vsthost::Effect::load(path);
}

const char* ownArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    return "armhf";
#elif defined(__arm__)
    return "armel";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

std::optional<std::string> elfArchitecture(const std::string& path) {
    // Only the 32-bit header's size is read; e_machine sits at byte 18 in both classes and a
    // 64-bit header is longer, so this read succeeds for either.
    unsigned char header[sizeof(Elf32_Ehdr)] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header), sizeof(header)) ||
        std::memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;  // the loader's own message says enough
    }
    const bool wide = header[EI_CLASS] == ELFCLASS64;
    const auto machine = static_cast<uint16_t>(header[18] | (header[19] << 8));
    // e_flags of a 32-bit header: the float ABI tells armhf from armel.
    const uint32_t flags = static_cast<uint32_t>(header[36]) | (header[37] << 8) |
                           (header[38] << 16) | (static_cast<uint32_t>(header[39]) << 24);
    switch (machine) {
        case EM_X86_64: return std::string(wide ? "x86_64" : "x32");
        case EM_386: return std::string("i386");
        case EM_AARCH64: return std::string(wide ? "aarch64" : "arm64 (32-bit)");
        // Bytes 36 to 39 hold e_flags only in the 32-bit layout, which is the one EM_ARM files
        // carry.
        case EM_ARM: return std::string((flags & EF_ARM_ABI_FLOAT_HARD) != 0 ? "armhf" : "armel");
        case EM_RISCV: return std::string(wide ? "riscv64" : "riscv32");
        case EM_PPC64: return std::string("ppc64el");
        case EM_S390: return std::string("s390x");
        default: return "machine " + std::to_string(machine) + (wide ? " (64-bit)" : " (32-bit)");
    }
}

std::string formatUniqueId(int32_t id) {
    const auto bits = static_cast<uint32_t>(id);
    std::string text;
    // Bytes are taken highest first, so 0x4D794678 gives "MyFx"; any unprintable byte, such as the
    // zero bytes of ID 1, turns the whole result into "0x00000001".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((bits >> shift) & 0xFFu);
        if (!std::isprint(c)) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", bits);
            return hex;
        }
        text.push_back(static_cast<char>(c));
    }
    return text;
}

}  // namespace vst2render
