// Which plug-in format a file is, read from the entry functions its ELF
// dynamic symbol table exports, without loading it: a VST3, LV2 or CLAP
// library handed to a VST 2.x host is named as what it is.
#pragma once

#include <optional>
#include <string>

namespace vst2render {

// The names of the entry functions that `path` exports, from the list that
// tells the formats apart (VSTPluginMain, main, GetPluginFactory,
// lv2_descriptor, clap_entry, ladspa_descriptor, dssi_descriptor), or nothing
// when the file is no ELF library or its symbols cannot be read.
std::optional<std::string> exportedEntries(const std::string& path);

// "a VST3 plug-in", "an LV2 plug-in", ... for a file or bundle folder that is
// a plug-in of another format and no VST 2.x plug-in, else nothing.
std::optional<std::string> otherPluginFormat(const std::string& path);

}  // namespace vst2render
