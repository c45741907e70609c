/*
 * Tells which plug-in format a file or folder that is not VST 2.x belongs to. exportedEntries
 * reads the whole ELF file into memory, and entriesOf walks its section headers to the dynamic
 * symbol table. It reports which names from kEntries the file defines, as one space-separated
 * string in kEntries order. otherPluginFormat judges folders by their suffix first, then reads
 * those entries, and returns nothing when the file looks like VST 2.x or matches no format.
 */
#include "tools/vst2-render/plugin_format.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vst2render {

namespace {

constexpr size_t kMaxLibraryBytes = size_t{1} << 30;  // read no more than this

// The entries that tell the formats apart, in the order they are listed.
const char* const kEntries[] = {"VSTPluginMain",  "main",       "GetPluginFactory",
                                "lv2_descriptor", "clap_entry", "ladspa_descriptor",
                                "dssi_descriptor"};

template <typename Header, typename Section, typename Symbol>
std::optional<std::string> entriesOf(const std::vector<char>& file) {
    const auto fits = [&file](uint64_t offset, uint64_t size) {
        // Compares size against what remains after offset, so an offset and size whose sum would
        // overflow cannot pass.
        return offset <= file.size() && size <= file.size() - offset;
    };
    if (!fits(0, sizeof(Header))) return std::nullopt;
    Header header;
    std::memcpy(&header, file.data(), sizeof(header));
    // A different entry size means the table cannot be copied as Section records; e_shnum is 16
    // bits, so the product cannot overflow.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Section) ||
        !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Section))) {
        return std::nullopt;
    }
    std::vector<Section> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Section));
    std::string found;
    for (const Section& section : sections) {
        // sh_link names the string table that holds the symbol names; a link past the table is
        // skipped.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Section& strings = sections[section.sh_link];
        if (!fits(section.sh_offset, section.sh_size) ||
            !fits(strings.sh_offset, strings.sh_size)) {
            return std::nullopt;
        }
        const size_t count = section.sh_size / sizeof(Symbol);
        for (const char* entry : kEntries) {
            for (size_t i = 0; i < count; ++i) {
                Symbol symbol;
                std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof(Symbol),
                            sizeof(symbol));
                // Undefined symbols are imports, not entries the file provides.
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
                const char* name = file.data() + strings.sh_offset + symbol.st_name;
                const size_t room = strings.sh_size - symbol.st_name;
                // strnlen below room shows that the name ends inside the string table before
                // strcmp reads it.
                if (strnlen(name, room) < room && std::strcmp(name, entry) == 0) {
                    found += (found.empty() ? "" : " ") + std::string(entry);
                    break;
                }
            }
        }
        // Only the first dynamic symbol table is searched; a table holding none of the names gives
        // an empty string, not nothing.
        return found;
    }
    return std::nullopt;
}

bool exports(const std::string& entries, const char* entry) {
    // Padding both sides with spaces matches whole names only, so "main" is not found inside a
    // longer entry.
    const std::string padded = " " + entries + " ";
    return padded.find(" " + std::string(entry) + " ") != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::optional<std::string> exportedEntries(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::vector<char> file;
    char chunk[1 << 16];
    while (stream.read(chunk, sizeof(chunk)) || stream.gcount() > 0) {
        file.insert(file.end(), chunk, chunk + stream.gcount());
        // The limit is checked after each 64 KiB chunk, so at most one chunk beyond it is ever
        // held.
        if (file.size() > kMaxLibraryBytes) return std::nullopt;
    }
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    if (file[EI_CLASS] == ELFCLASS64) return entriesOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file);
    if (file[EI_CLASS] == ELFCLASS32) return entriesOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
    return std::nullopt;
}

std::optional<std::string> otherPluginFormat(const std::string& path) {
    struct stat status {};
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        if (endsWith(trimmed, ".vst3")) return std::string("a VST3 bundle");
        if (endsWith(trimmed, ".lv2")) return std::string("an LV2 bundle");
        if (endsWith(trimmed, ".clap")) return std::string("a CLAP bundle");
        return std::nullopt;
    }
    const auto entries = exportedEntries(path);
    // A file that exports a VST 2.x entry, or that cannot be read as ELF, is not called another
    // format.
    if (!entries || exports(*entries, "VSTPluginMain") || exports(*entries, "main")) {
        return std::nullopt;
    }
    if (exports(*entries, "GetPluginFactory")) return std::string("a VST3 plug-in");
    if (exports(*entries, "lv2_descriptor")) return std::string("an LV2 plug-in");
    if (exports(*entries, "clap_entry")) return std::string("a CLAP plug-in");
    // DSSI is tested before LADSPA, so a file that exports both is named DSSI.
    if (exports(*entries, "dssi_descriptor")) return std::string("a DSSI plug-in");
    if (exports(*entries, "ladspa_descriptor")) return std::string("a LADSPA plug-in");
    return std::nullopt;
}

}  // namespace vst2render
