/*
 * Gathers what a loaded VST 2.x effect reports about itself into a PluginInfo and prints it as an
 * aligned text report or as JSON. describe reads the header facts, each parameter, the capability
 * answers and the surveyed facts. It then switches to each program in turn to record its values,
 * so an effect with programs is left on its last one. findProgram and printProgram work on the
 * gathered PluginInfo alone and never touch the effect again. Text output goes through printTable
 * and padded; JSON goes through an ordered_json whose invalid UTF-8 is replaced.
 */
#include "tools/vst2-render/plugin_info.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/latency.h"
#include "tools/vst2-render/parameter_survey.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/plugin_scan.h"

namespace vst2render {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order written

// Maps a canDo answer to a word by its sign alone: 1 gives "yes", -1 "no" and 0 "unknown".
// printText prints the raw number beside the word.
std::string canDoWord(intptr_t answer) {
    if (answer > 0) return "yes";
    if (answer < 0) return "no";
    return "unknown";
}

// Names the set bits in table order, joined by ", ". Bits outside the table are left out, and no
// known bit set gives an empty string; the editor and instrument bits, for example, give "editor,
// instrument".
std::string flagNames(int32_t flags) {
    struct Named {
        int32_t bit;
        const char* name;
    };
    const Named names[] = {
        {mpc::effFlagsHasEditor, "editor"},
        {mpc::effFlagsCanReplacing, "replacing"},
        {mpc::effFlagsProgramChunks, "program chunks"},
        {mpc::effFlagsIsSynth, "instrument"},
        {mpc::effFlagsCanDoubleReplacing, "double replacing"},
    };
    std::string text;
    for (const Named& named : names) {
        if ((flags & named.bit) != 0) {
            text += (text.empty() ? "" : ", ") + std::string(named.name);
        }
    }
    return text;
}

std::string hex32(int32_t value) {
    char text[16];
    // The cast to unsigned shows a negative ID as its 32-bit pattern, e.g. -1 as 0xFFFFFFFF, which
    // is eleven bytes with the terminator and fits the buffer.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(value));
    return text;
}

std::string normalizedText(float value) {
    char text[32];
    // Always six decimals, so 0.5f prints as 0.500000 and the Normalised column lines up.
    std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(value));
    return text;
}

// Nine significant digits, as much as a float holds, so that 0.3f shows as
// 0.3 and not as the double nearest to it; null when not a number.
Json jsonNumber(double value) {
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    // Reading the nine-digit text back gives a double that the JSON dump then writes in its short
    // form.
    return std::strtod(text, nullptr);
}

const char* kindName(ParameterFacts::Kind kind) {
    switch (kind) {
        case ParameterFacts::Kind::Number: return "number";
        case ParameterFacts::Kind::Choice: return "choice";
        // Text, and any value outside the enum, falls through to "text".
        case ParameterFacts::Kind::Text: break;
    }
    return "text";
}

Json parameterJson(const ParameterInfo& p) {
    Json json = {{"index", p.index},
                 {"name", p.name},
                 {"unit", p.unit},
                 {"display", p.display},
                 {"normalized", jsonNumber(p.normalized)},
                 {"automatable", p.automatable},
                 {"kind", kindName(p.facts.kind)}};
    // Only numbers carry min and max, and only choices carry the choices list. The default fields
    // and takesText are written for every kind, in this key order, since Json is ordered_json.
    if (p.facts.kind == ParameterFacts::Kind::Number) {
        json["min"] = jsonNumber(p.facts.minimum);
        json["max"] = jsonNumber(p.facts.maximum);
    }
    if (p.facts.kind == ParameterFacts::Kind::Choice) {
        Json& choices = json["choices"] = Json::array();
        for (const auto& choice : p.facts.choices) choices.push_back(choice.text);
    }
    json["default"] = p.facts.defaultDisplay;
    json["defaultNormalized"] = jsonNumber(p.facts.defaultNormalized);
    json["takesText"] = p.facts.takesText;
    return json;
}

std::string defaultText(const ParameterFacts& facts) {
    const bool number = facts.kind == ParameterFacts::Kind::Number;
    // Only a numeric default gets the unit; a choice or text default is shown as its display text
    // alone.
    return withUnit(facts.defaultDisplay, number ? facts.unit : "");
}

}  // namespace

std::string padded(const std::string& text, size_t width) {
    // Never cuts: text at or past the width comes back unchanged, so a long cell pushes the rest
    // of its line to the right.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A JSON string; bytes that are not UTF-8 (plug-ins hand out Latin-1 and
// garbage alike) become U+FFFD, so the output always parses.
std::string jsonString(const std::string& text) {
    // dump(-1) writes the string compact on one line, and ensure_ascii false keeps valid UTF-8 as
    // it is.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Rows of cells, each column as wide as its widest cell.
void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: widths grows to the longest row, and each column takes the
        // size of its largest cell.
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            // Every cell but the last is padded to its column width plus two. A first column 4
            // wide therefore puts the second cell 6 characters after the indent. The last cell is
            // left bare, so lines carry no trailing spaces.
            line += c + 1 < row.size() ? padded(row[c], widths[c] + 2) : row[c];
        }
        out << line << '\n';
    }
}

const std::vector<std::string>& knownCapabilities() {
    // Built once on first call. This order is the order of the capability lines in both text and
    // JSON output.
    static const std::vector<std::string> capabilities = {
        "sendVstEvents",      "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
        "receiveVstTimeInfo", "offline",          "bypass",           "midiProgramNames",
    };
    return capabilities;
}

PluginInfo describe(vsthost::Effect& effect, const std::string& path, const SurveyReport& survey,
                    std::ostream& notes) {
    PluginInfo info;
    info.path = path;
    info.name = effect.effectName();
    info.vendor = effect.vendorString();
    info.product = effect.productString();
    info.vendorVersion = effect.vendorVersion();
    info.recordVersion = effect.version();
    info.vstVersion = effect.vstVersion();
    info.uniqueId = effect.uniqueId();
    info.category = effect.category();
    info.inputs = effect.numInputs();
    info.outputs = effect.numOutputs();
    info.flags = effect.flags();
    info.initialDelay = static_cast<int32_t>(runningLatency(effect));
    info.tailSize = effect.tailSize();
    // Parameter values are read here, before the program visits below call setProgram and change
    // them.
    for (int32_t i = 0; i < effect.numParams(); ++i) {
        ParameterInfo parameter;
        parameter.index = i;
        parameter.name = effect.paramName(i);
        parameter.unit = effect.paramLabel(i);
        parameter.display = effect.paramDisplay(i);
        parameter.normalized = effect.getParameter(i);
        parameter.automatable = effect.canBeAutomated(i);
        info.parameters.push_back(parameter);
    }
    // Read before the loop below calls setProgram; read afterwards, it would report the last
    // program visited.
    info.currentProgram = effect.program();
    for (const std::string& capability : knownCapabilities()) {
        info.capabilities.emplace_back(capability, effect.canDo(capability));
    }
    // Facts are matched to parameters by position. The survey must return no more entries than
    // numParams, and any parameters past its end keep default facts.
    const std::vector<ParameterFacts> allFacts = surveyedFacts(survey, effect, path, notes);
    for (size_t i = 0; i < allFacts.size(); ++i) info.parameters[i].facts = allFacts[i];
    // Each program is switched to in turn and every parameter is read back. A program that gives
    // no name gets an empty one, and afterwards the effect stays on the last program.
    for (int32_t i = 0; i < effect.numPrograms(); ++i) {
        ProgramInfo program{i, effect.programNameIndexed(i).value_or(""), {}};
        effect.setProgram(i);
        for (int32_t k = 0; k < effect.numParams(); ++k) {
            program.values.emplace_back(effect.paramDisplay(k), effect.getParameter(k));
        }
        info.programs.push_back(std::move(program));
    }
    return info;
}

// Order of preference: an exact name match (the first found), then a case-insensitive match only
// when exactly one program has it, then a plain number taken as a position.
const ProgramInfo& findProgram(const PluginInfo& info, const std::string& wanted) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const ProgramInfo* caseless = nullptr;
    int caselessMatches = 0;
    for (const ProgramInfo& program : info.programs) {
        if (program.name == wanted) return program;
        if (lower(program.name) == lower(wanted)) {
            caseless = &program;
            ++caselessMatches;
        }
    }
    // Two caseless matches, e.g. "Lead" and "LEAD" for "lead", are ambiguous and fall through to
    // the number test and then the error.
    if (caselessMatches == 1) return *caseless;
    const bool digits =
        !wanted.empty() && wanted.size() < 10 &&
        std::all_of(wanted.begin(), wanted.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits) {
        const auto index = static_cast<size_t>(std::stoul(wanted));
        if (index < info.programs.size()) return info.programs[index];
    }
    std::string list;
    for (const ProgramInfo& program : info.programs) {
        list +=
            (list.empty() ? "" : ", ") + std::to_string(program.index) + " '" + program.name + "'";
    }
    // The message lists each program as its index and quoted name, e.g. "0 'Init', 1 'Pad'", or
    // "(none)" when there are none.
    throw Failure("unknown program '" + wanted +
                  "'; the plug-in's programs are: " + (list.empty() ? "(none)" : list));
}

void printProgram(const PluginInfo& info, const ProgramInfo& program, std::ostream& out) {
    out << "Program " << program.index << ": " << program.name << "\n";
    std::vector<std::vector<std::string>> rows = {{"#", "Name", "Value", "Normalised"}};
    // Stops at the shorter of the program's values and the parameter list, so neither is indexed
    // past its end.
    for (size_t k = 0; k < program.values.size() && k < info.parameters.size(); ++k) {
        const ParameterInfo& p = info.parameters[k];
        rows.push_back({std::to_string(p.index), p.name, withUnit(program.values[k].first, p.unit),
                        normalizedText(program.values[k].second)});
    }
    printTable(rows, out);
}

void printText(const PluginInfo& info, std::ostream& out) {
    // Labels are padded to 14 so that all the values start in one column.
    const size_t w = 14;
    out << padded("Plug-in:", w) << info.path << '\n'
        << padded("Name:", w) << info.name << '\n'
        << padded("Vendor:", w) << info.vendor << '\n'
        << padded("Product:", w) << info.product << '\n'
        << padded("Version:", w) << info.vendorVersion << '\n'
        << padded("Unique ID:", w) << formatUniqueId(info.uniqueId) << " (" << hex32(info.uniqueId)
        << ")\n"
        << padded("VST version:", w) << info.vstVersion << '\n'
        << padded("Category:", w) << categoryName(info.category) << '\n'
        << padded("Inputs:", w) << info.inputs << '\n'
        << padded("Outputs:", w) << info.outputs << '\n'
        << padded("Flags:", w) << info.flags << " (" << flagNames(info.flags) << ")\n"
        << padded("Latency:", w) << info.initialDelay << " samples\n"
        << padded("Tail:", w) << info.tailSize << " samples\n";

    out << "\nParameters (" << info.parameters.size() << "):\n";
    std::vector<std::vector<std::string>> rows = {
        {"#", "Name", "Value", "Range", "Default", "Normalised"}};
    std::vector<std::vector<std::string>> choices;
    for (const ParameterInfo& p : info.parameters) {
        // A choice parameter shows only its choice count in the Range column. Its full rangeText
        // goes to a separate Choices table, which keeps the main table narrow.
        const bool listed = p.facts.kind == ParameterFacts::Kind::Choice;
        rows.push_back(
            {std::to_string(p.index), p.name, withUnit(p.display, p.unit),
             listed ? std::to_string(p.facts.choices.size()) + " choices" : rangeText(p.facts),
             defaultText(p.facts), normalizedText(p.normalized)});
        if (listed) choices.push_back({p.name, rangeText(p.facts)});
    }
    printTable(rows, out);
    if (!choices.empty()) {
        out << "\nChoices:\n";
        printTable(choices, out);
    }

    out << "\nPrograms (" << info.programs.size() << ", current " << info.currentProgram << "):\n";
    for (const ProgramInfo& program : info.programs) {
        // Program indexes are padded to 4 so the names line up.
        out << "  " << padded(std::to_string(program.index), 4) << program.name << '\n';
    }
    if (!info.programs.empty()) {
        out << "  (vst2-render info PLUGIN --program NAME shows a program's values)\n";
    }

    // Capability names are padded to the longest plus two. Each line shows canDoWord's word and
    // the raw answer, e.g. "offline  no (-1)".
    size_t capabilityWidth = 0;
    for (const auto& capability : info.capabilities) {
        capabilityWidth = std::max(capabilityWidth, capability.first.size());
    }
    out << "\nCapabilities:\n";
    for (const auto& capability : info.capabilities) {
        out << "  " << padded(capability.first, capabilityWidth + 2) << canDoWord(capability.second)
            << " (" << capability.second << ")\n";
    }
}

void printJson(const PluginInfo& info, std::ostream& out) {
    // The unique ID is written both as formatted text and as its raw number; the version fields
    // are written as the plug-in returned them.
    Json json = {{"path", info.path},
                 {"name", info.name},
                 {"vendor", info.vendor},
                 {"product", info.product},
                 {"version", info.vendorVersion},
                 {"recordVersion", info.recordVersion},
                 {"vstVersion", info.vstVersion},
                 {"uniqueId", formatUniqueId(info.uniqueId)},
                 {"uniqueIdValue", info.uniqueId},
                 {"category", categoryName(info.category)},
                 {"inputs", info.inputs},
                 {"outputs", info.outputs},
                 {"flags", info.flags},
                 {"initialDelay", info.initialDelay},
                 {"tailSize", info.tailSize}};
    Json& parameters = json["parameters"] = Json::array();
    for (const ParameterInfo& p : info.parameters) parameters.push_back(parameterJson(p));
    Json& programs = json["programs"] = Json::array();
    for (const ProgramInfo& program : info.programs) {
        Json values = Json::array();
        for (const auto& value : program.values) {
            values.push_back({{"display", value.first}, {"normalized", jsonNumber(value.second)}});
        }
        programs.push_back({{"index", program.index}, {"name", program.name}, {"values", values}});
    }
    json["currentProgram"] = info.currentProgram;
    // Capabilities become an object keyed by canDo text, holding the raw answer, in
    // knownCapabilities order.
    Json& capabilities = json["capabilities"] = Json::object();
    for (const auto& capability : info.capabilities)
        capabilities[capability.first] = capability.second;
    // Indented by two. Invalid UTF-8 left in names or displays is replaced, where it would
    // otherwise make dump throw.
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace vst2render
