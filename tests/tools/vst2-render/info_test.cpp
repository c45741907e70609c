/*
 * Tests vst2-render's info and help output by running the tool in its own process and comparing
 * what it prints with a plug-in loaded directly through vsthost::Effect, and with fixed values of
 * the effect. The text output is taken apart with three helpers: section cuts out the block under
 * a heading up to the next blank line, rowStartingWith picks a row by its first word, and
 * expectCellsInOrder checks that table cells appear, separated by two spaces, in order. JSON
 * output is parsed with nlohmann::json. jsonString is also called directly to test how it repairs
 * the bytes a plug-in hands out.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "effect/kelvophaser.h"
#include "render_fixture.h"
#include "tools/vst2-render/plugin_info.h"

using namespace kelvo;  // the effect's names

namespace {

// The heading carries the effect's parameter count, so a change in that count changes the text
// being searched for.
std::string parametersHeading() {
    return "Parameters (" + std::to_string(kKelvoParameterCount) + "):";
}

using rendertest::runTool;

// The row of `table` whose first word is `index`.
std::string rowStartingWith(const std::string& table, const std::string& index) {
    // Reading the first word with >> skips leading spaces. The comparison is exact, so "1" does
    // not pick the row "10".
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        if ((words >> first) && first == index) return line;
    }
    // An empty row makes the callers' find return npos, so a missing row fails an expectation
    // instead of crashing.
    return {};
}

// Returns the text from the heading to the first blank line after it, or to the end when there is
// none, or an empty string when the heading is absent.
std::string section(const std::string& text, const std::string& heading) {
    const size_t start = text.find(heading);
    if (start == std::string::npos) return {};
    const size_t end = text.find("\n\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Each cell stands alone (two spaces or the line's end around it), in this order.
void expectCellsInOrder(const std::string& line, const std::vector<std::string>& cells) {
    // Each search starts after the previous match, which is what enforces the order of the cells.
    size_t at = 0;
    for (const std::string& cell : cells) {
        size_t found = line.find("  " + cell, at);
        while (found != std::string::npos) {
            const size_t end = found + 2 + cell.size();
            // Rejects a partial match. Looking for "1000" in "  10000  " finds "  1000" followed
            // by "0", so the search moves on.
            if (end == line.size() || line.compare(end, 2, "  ") == 0) break;
            found = line.find("  " + cell, found + 1);
        }
        EXPECT_NE(found, std::string::npos) << "'" << cell << "' in order in: " << line;
        // Stops at the first missing cell, since later positions would no longer mean anything.
        if (found == std::string::npos) return;
        at = found + 2 + cell.size();
    }
}

// Checks the plain-text identity block and the capability answers of the effect's plug-in.
TEST(Info, TextNamesIdentityChannelsAndCapabilities) {
    const auto result = runTool({"info", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    // A successful info run writes nothing to stderr.
    EXPECT_EQ(result.err, "");
    const char* const expectedLines[] = {
        "Name:         Kelvo Phaser",
        "Vendor:       Tandrel",
        "Product:      Kelvo Phaser",
        "Version:      2002",
        "Unique ID:    kvlo (0x6B766C6F)",
        "Category:     effect",
        "Inputs:       2",
        "Outputs:      2",
        "Flags:        48 (replacing, program chunks)",
    };
    for (const char* line : expectedLines) {
        EXPECT_NE(result.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    const std::string capabilities = section(result.out, "Capabilities:");
    // Each answer shows a word together with the plug-in's raw reply in parentheses: yes (1), no
    // (-1), unknown (0).
    const std::pair<const char*, const char*> answers[] = {
        {"receiveVstTimeInfo", "yes (1)"},
        {"receiveVstEvents", "no (-1)"},
        {"bypass", "no (-1)"},
        {"midiProgramNames", "unknown (0)"},
    };
    for (const auto& [capability, answer] : answers) {
        const std::string row = rowStartingWith(capabilities, capability);
        EXPECT_NE(row.find(answer), std::string::npos) << capability << ": " << row;
    }
}

TEST(Info, ParametersShowWhatThePluginAnswersAndProgramsAreListed) {
    // Loaded in this process to compare against the tool, which loads the same library in its own
    // process.
    vsthost::Effect fresh = vsthost::Effect::load(KELVOPHASER_PLUGIN);

    const auto result = runTool({"info", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string parameters = section(result.out, parametersHeading());
    ASSERT_FALSE(parameters.empty()) << result.out;
    for (int32_t i = 0; i < fresh.numParams(); ++i) {
        SCOPED_TRACE(i);
        const std::string row = rowStartingWith(parameters, std::to_string(i));
        // Formatted with six decimals, the same way the table is expected to print normalised
        // values.
        char normalized[32];
        std::snprintf(normalized, sizeof(normalized), "%.6f",
                      static_cast<double>(fresh.getParameter(i)));
        for (const std::string& part : {fresh.paramName(i), fresh.paramLabel(i),
                                        fresh.paramDisplay(i), std::string(normalized)}) {
            EXPECT_NE(row.find(part), std::string::npos) << "'" << part << "' in: " << row;
        }
    }
    // Anchors that do not come from the plug-in under test.
    EXPECT_NE(rowStartingWith(parameters, "10").find("LFO Division"), std::string::npos);
    EXPECT_NE(rowStartingWith(parameters, "10").find("1/16"), std::string::npos);
    EXPECT_NE(rowStartingWith(parameters, "7").find("OFF"), std::string::npos);

    // The heading carries the program count and the current program, which is 0 right after
    // loading.
    const std::string programs =
        section(result.out, "Programs (" + std::to_string(kKelvoProgramCount) + ", current 0):");
    ASSERT_FALSE(programs.empty()) << result.out;
    for (int32_t i = 0; i < kKelvoProgramCount; ++i) {
        EXPECT_NE(rowStartingWith(programs, std::to_string(i)).find(*fresh.programNameIndexed(i)),
                  std::string::npos)
            << i;
    }
    EXPECT_NE(rowStartingWith(programs, "9").find("Aliens"), std::string::npos);
}

// The JSON output must carry the same identity, parameter, program and capability facts as the
// text output.
TEST(Info, JsonCarriesTheSameFacts) {
    const auto result = runTool({"info", "--json", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json["name"], "Kelvo Phaser");
    EXPECT_EQ(json["vendor"], "Tandrel");
    EXPECT_EQ(json["uniqueId"], "kvlo");
    EXPECT_EQ(json["version"], 2002);
    EXPECT_EQ(json["inputs"], 2);
    // Parameter 1 is compared as a whole object, so any added, missing or changed field fails this
    // check.
    EXPECT_EQ(json["parameters"][1], nlohmann::json::parse(R"({"index": 1, "name": "Manual",
        "unit": "", "display": "1000", "normalized": 0.0625, "automatable": true,
        "kind": "number", "min": 0, "max": 16000, "default": "1000",
        "defaultNormalized": 0.0625, "takesText": true})"));
    // kLfoWaveform is the effect's index for this parameter, taken from its header.
    const auto& waveform = json["parameters"][kLfoWaveform];
    EXPECT_EQ(waveform["choices"], nlohmann::json::parse(R"(["Sine", "Triangle"])"));
    EXPECT_EQ(waveform["default"], "Triangle");
    EXPECT_EQ(json["parameters"][10]["name"], "LFO Division");
    EXPECT_EQ(json["programs"][9]["name"], "Aliens");
    // Every program lists one value per parameter.
    EXPECT_EQ(json["programs"][9]["values"].size(), static_cast<size_t>(kKelvoParameterCount));
    EXPECT_EQ(json["currentProgram"], 0);
    EXPECT_EQ(json["capabilities"]["receiveVstTimeInfo"], 1);
}

// jsonString must quote and escape the bytes and turn invalid UTF-8 into replacement characters,
// so the result always parses.
TEST(Info, JsonStringsAreValidUtf8WhateverThePluginHandsOut) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "Mix", R"("Mix")"},
        {"quote, backslash, newline", "a\"b\\c\nd", R"("a\"b\\c\nd")"},
        // Literals split where a letter follows a hex escape, which would take it in.
        {"valid UTF-8 kept",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC",
         "\"Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC\""},
        {"Latin-1 byte",
         "Gr\xF6\xDF"
         "e",
         "\"Gr\xEF\xBF\xBD\xEF\xBF\xBD"
         "e\""},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\""},
        {"UTF-16 surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut at the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\""},
    };
    // Each case is checked against the exact expected string, not merely for validity.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = vst2render::jsonString(c.bytes);
        EXPECT_EQ(json, c.json);
        // nlohmann::json throws on invalid UTF-8, so parsing also checks that every replacement
        // produced well-formed output.
        EXPECT_NO_THROW(nlohmann::json::parse(json));
    }
}

// Range, default and choice cells are derived from what the plug-in displays, not from its own
// description.
TEST(Info, RangesDefaultsAndChoicesComeFromWhatThePluginShows) {
    const auto result = runTool({"info", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string parameters = section(result.out, parametersHeading());
    struct Row {
        const char* index;
        std::vector<std::string> cells;  // value, range, default, in order
    };
    // Row 0 is a choice parameter, so its range cell gives a count of choices instead of a span.
    const Row rows[] = {
        {"1", {"1000", "0 .. 16000", "1000"}},  {"3", {"0 %", "-100 .. 100 %", "0 %"}},
        {"4", {"0.15", "0 .. 25", "0.15"}},     {"0", {"4", "2 choices", "4"}},
        {"10", {"1/16", "20 choices", "1/16"}},
    };
    for (const Row& row : rows) {
        expectCellsInOrder(rowStartingWith(parameters, row.index), row.cells);
    }
    const std::string choices = section(result.out, "Choices:");
    EXPECT_NE(rowStartingWith(choices, "Stages").find("4 | 8"), std::string::npos) << choices;
    EXPECT_NE(choices.find("LFO Waveform  Sine | Triangle"), std::string::npos) << choices;
    EXPECT_NE(choices.find("16/1 | 12/1 | 8/1"), std::string::npos) << choices;
    // The last 14 characters are "| 1/16. | 1/16", which pins down the last two of the 20
    // divisions in this order.
    EXPECT_EQ(choices.substr(choices.size() - 14), "| 1/16. | 1/16") << choices;

    // The default is what the plug-in shows when created, whatever a program changes.
    const auto fixture = runTool({"info", FIXTURE_PLUGIN});
    ASSERT_EQ(fixture.status, 0) << fixture.err;
    // For the fixture, the default comes from the value shown at creation, so the range and
    // default cells follow its display with the unit.
    expectCellsInOrder(rowStartingWith(fixture.out, "0"), {"Gain", "1.00 x", "0 .. 2 x", "1.00 x"});
}

// The program can be given by exact name, in any letter case, or by number, and all three select
// program 9.
TEST(Info, ProgramValuesAreShownPerProgram) {
    vsthost::Effect fresh = vsthost::Effect::load(KELVOPHASER_PLUGIN);
    for (const std::string& asked :
         {std::string("Aliens"), std::string("aliens"), std::string("9")}) {
        SCOPED_TRACE(asked);
        const auto result = runTool({"info", KELVOPHASER_PLUGIN, "--program", asked});
        ASSERT_EQ(result.status, 0) << result.err;
        // rfind at position 0 requires the output to begin with the program heading.
        EXPECT_EQ(result.out.rfind("Program 9: Aliens\n", 0), 0u) << result.out;
        // Setting it again on each pass is harmless, and it lets fresh display program 9's values
        // for comparison.
        fresh.setProgram(9);
        for (int32_t i = 0; i < fresh.numParams(); ++i) {
            const std::string row = rowStartingWith(result.out, std::to_string(i));
            // The expected cell is the display followed by a space and the label when there is a
            // label. For example, "0" with "%" gives "0 %".
            const std::string shown = fresh.paramLabel(i).empty()
                                          ? fresh.paramDisplay(i)
                                          : fresh.paramDisplay(i) + " " + fresh.paramLabel(i);
            EXPECT_NE(row.find(fresh.paramName(i) + "  "), std::string::npos) << row;
            EXPECT_NE(row.find("  " + shown + "  "), std::string::npos) << shown << " in: " << row;
        }
    }
    // An unknown program fails with 1 and lists the known programs, so "9 'Aliens'" must appear.
    const auto unknown = runTool({"info", KELVOPHASER_PLUGIN, "--program", "Sunrise"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown program 'Sunrise'"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("9 'Aliens'"), std::string::npos) << unknown.err;
}

TEST(Info, OtherPluginsAreOpenedBeforeTheyAreAsked) {
    // The fixture shows its parameters only once opened, as DPF plug-ins do.
    const auto result = runTool({"info", "--json", FIXTURE_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    // Parameter 0 of the fixture only shows its name, unit and display once the plug-in has been
    // opened.
    const auto gain = nlohmann::json::parse(result.out)["parameters"][0];
    EXPECT_EQ(gain["name"], "Gain");
    EXPECT_EQ(gain["unit"], "x");
    EXPECT_EQ(gain["display"], "1.00");
}

// A missing library fails with status 1. An option of render passed to info is a usage error with
// status 2 and prints nothing to stdout.
TEST(Info, ProblemsLoadingThePluginAreReported) {
    const auto missing = runTool({"info", "/nonexistent/plugin.so"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot load plug-in '/nonexistent/plugin.so'"), std::string::npos)
        << missing.err;
    const auto extra = runTool({"info", KELVOPHASER_PLUGIN, "--block", "64"});
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("--block is not an option of info"), std::string::npos);
    EXPECT_EQ(extra.out, "");
}

// The help text must name both commands and every option, and --version, render --help and an
// empty command line must each behave as checked below.
TEST(Help, HelpNamesBothCommandsAndEveryOption) {
    const auto result = runTool({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* text : {"info PLUGIN [--json] [--program NUMBER|NAME]",
                             "render PLUGIN IN OUT [options]",
                             "render PLUGIN IN... -o FOLDER [-j N]",
                             "list [FOLDER...] [--json] [-j N] [--timeout SECONDS]",
                             "--program NUMBER|NAME",
                             "--set NAME=VALUE",
                             "--set-normalized INDEX=VALUE",
                             "--clamp",
                             "--automate NAME=S:V",
                             "--state-in FILE",
                             "--state-out FILE",
                             "--block N",
                             "--tempo BPM",
                             "--play",
                             "--tail SECONDS",
                             "--gain DB",
                             "--normalize[=DBFS]",
                             "--no-dither",
                             "--sample-format",
                             "--type",
                             "-o, --output-dir",
                             "-j, --jobs",
                             "--verbose",
                             "-q, --quiet",
                             "--version",
                             "--no-latency-compensation",
                             "--no-split",
                             "--sidechain FILE",
                             "--all-outputs",
                             "--raw-input RATE:CHANNELS:FORMAT"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
    const auto version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    // VST2_RENDER_VERSION is a string literal joined at compile time with the text around it.
    EXPECT_EQ(version.out, "vst2-render " VST2_RENDER_VERSION "\n");
    // render --help prints the same text as --help.
    EXPECT_EQ(runTool({"render", "--help"}).out, result.out);
    // With no arguments the tool exits with 2 and points to --help.
    const auto none = runTool({});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--help"), std::string::npos);
}

}  // namespace
