/*
 * Checks the tool's info and help commands by running them through runTool and reading their exit
 * status, standard output and standard error. The text output is cut up by two helpers: section
 * takes one block from its heading to the next blank line, and rowStartingWith picks a line in
 * that block by its first word. Expected values come partly from fixed strings and partly from the
 * plug-in loaded directly in the test, so the printed parameters and program names must match what
 * the plug-in itself answers. Failures are checked by status: 1 when the plug-in cannot be loaded,
 * 2 for a wrong command line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "render_fixture.h"

namespace {

using rendertest::runTool;

// The row of `table` whose first word is `index`.
std::string rowStartingWith(const std::string& table, const std::string& index) {
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        // Only the first whitespace-separated word is compared, so index "1" does not match a row
        // starting with "10".
        if ((words >> first) && first == index) return line;
    }
    // No match gives an empty string, so the callers' find() fails the expectation instead of
    // reading past anything.
    return {};
}

std::string section(const std::string& text, const std::string& heading) {
    const size_t start = text.find(heading);
    if (start == std::string::npos) return {};
    // The block ends at the first blank line after the heading, or runs to the end of the text
    // when there is none.
    const size_t end = text.find("\n\n", start);
    // The heading is kept: with start 100 and end 160 the section is the 60 characters from the
    // heading up to the blank line.
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(InfoTest, TextNamesIdentityChannelsAndCapabilities) {
    const auto result = runTool({"info", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const char* const expectedLines[] = {
        "Name:         Kelvo Phaser", "Vendor:       Tandrel",    "Product:      Kelvo Phaser",
        "Version:      2002",         "Unique ID:    kvlo (0x6B766C6F)",
        "Category:     effect",       "Inputs:       2",          "Outputs:      2",
        "Flags:        48 (replacing, program chunks)",
    };
    for (const char* line : expectedLines) {
        // The newline is appended, so the value must end the line: "Inputs:       2" does not
        // match a line reading "Inputs:       20".
        EXPECT_NE(result.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    // Capability rows are searched only inside their own section, so the same word elsewhere in
    // the output cannot satisfy them.
    const std::string capabilities = section(result.out, "Capabilities:");
    const std::pair<const char*, const char*> answers[] = {
        {"receiveVstTimeInfo", "yes (1)"}, {"receiveVstEvents", "no (-1)"},
        {"bypass", "no (-1)"},             {"midiProgramNames", "unknown (0)"},
    };
    for (const auto& [capability, answer] : answers) {
        const std::string row = rowStartingWith(capabilities, capability);
        EXPECT_NE(row.find(answer), std::string::npos) << capability << ": " << row;
    }
}

TEST(InfoTest, ParametersShowWhatThePluginAnswersAndProgramsAreListed) {
    // A fresh instance, so its parameter values are the defaults the tool also sees when it loads
    // the plug-in on its own.
    vsthost::Effect fresh = vsthost::Effect::load(KELVOPHASER_PLUGIN);

    const auto result = runTool({"info", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string parameters = section(result.out, "Parameters (11):");
    ASSERT_FALSE(parameters.empty()) << result.out;
    for (int32_t i = 0; i < fresh.numParams(); ++i) {
        SCOPED_TRACE(i);
        const std::string row = rowStartingWith(parameters, std::to_string(i));
        char normalized[32];
        // The row must show the normalized value with six decimals, e.g. 0.0625 as "0.062500".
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

    // The heading carries the count and the current program, so a wrong count or current index
    // also fails here.
    const std::string programs = section(result.out, "Programs (10, current 0):");
    ASSERT_FALSE(programs.empty()) << result.out;
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_NE(rowStartingWith(programs, std::to_string(i))
                      .find(*fresh.programNameIndexed(i)),
                  std::string::npos)
            << i;
    }
    EXPECT_NE(rowStartingWith(programs, "9").find("Aliens"), std::string::npos);
}

TEST(InfoTest, JsonCarriesTheSameFacts) {
    const auto result = runTool({"info", "--json", KELVOPHASER_PLUGIN});
    ASSERT_EQ(result.status, 0) << result.err;
    const char* const fragments[] = {
        "\"name\": \"Kelvo Phaser\"",
        "\"vendor\": \"Tandrel\"",
        "\"uniqueId\": \"kvlo\"",
        "\"version\": 2002",
        "\"inputs\": 2",
        "{\"index\": 1, \"name\": \"Manual\", \"unit\": \"\", \"display\": \"1000\", "
        "\"normalized\": 0.0625, \"automatable\": true}",
        "{\"index\": 10, \"name\": \"LFO Division\"",
        "{\"index\": 9, \"name\": \"Aliens\"}",
        "\"currentProgram\": 0",
        "\"receiveVstTimeInfo\": 1",
    };
    for (const char* fragment : fragments) {
        EXPECT_NE(result.out.find(fragment), std::string::npos) << fragment;
    }
    // The JSON must be the whole output: a '{' first and a closing brace with a newline last.
    EXPECT_EQ(result.out.front(), '{');
    EXPECT_EQ(result.out.substr(result.out.size() - 2), "}\n");
}

TEST(InfoTest, ProblemsLoadingThePluginAreReported) {
    // A path that cannot be loaded gives status 1 and names the path in the message.
    const auto missing = runTool({"info", "/nonexistent/plugin.so"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot load plug-in '/nonexistent/plugin.so'"),
              std::string::npos)
        << missing.err;
    // A render option given to info is a command-line error: status 2 and nothing on standard
    // output.
    const auto extra = runTool({"info", KELVOPHASER_PLUGIN, "--block", "64"});
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("--block is not an option of info"), std::string::npos);
    EXPECT_EQ(extra.out, "");
}

TEST(HelpTest, HelpNamesBothCommandsAndEveryOption) {
    const auto result = runTool({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* text :
         {"info PLUGIN.so [--json]", "render PLUGIN.so IN OUT [options]", "--program NUMBER|NAME",
          "--set NAME=TEXT", "--set-normalized INDEX=VALUE", "--state-in FILE",
          "--state-out FILE", "--block N", "--tempo BPM", "--play", "--sample-format"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
    // render --help prints exactly the same text as --help alone.
    EXPECT_EQ(runTool({"render", "--help"}).out, result.out);
    const auto none = runTool({});
    // With no arguments the tool exits with status 2 and points to --help on standard error.
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--help"), std::string::npos);
}

}  // namespace
