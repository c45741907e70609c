/*
 * Runs the parameter survey in a child process and turns what it printed back into facts for every
 * parameter. The child loads its own instance, probes each parameter with surveyParameter and
 * writes each result at once as one encoded line, so a crash or hang cuts the output short instead
 * of losing it. runSurvey keeps whatever output came back along with how the child ended.
 * surveyedFacts starts from facts read from the rendering instance without changing it, overwrites
 * each parameter that has a complete, valid line, and names the rest in a note. encodeFacts and
 * decodeFacts are the line format the two sides share.
 */
#include "tools/vst2-render/parameter_survey.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tools/vst2-render/child_process.h"
#include "tools/vst2-render/plugin_file.h"

namespace vst2render {

namespace {

// Long enough for a plug-in with hundreds of parameters; a survey that takes
// longer has hung.
constexpr std::chrono::seconds kSurveyLimit{120};

// "%a" prints the double in hexadecimal floating point, which strtod reads back to the same bits,
// so ranges and normalised values cross the pipe without decimal rounding.
std::string exact(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%a", value);
    return text;
}

// The survey as the child runs it: one line per parameter as soon as it is
// known, so that a crash later loses only what was not surveyed yet. After a
// parameter throws, a fresh instance surveys the rest.
int surveyInChild(const std::string& path, int out) {
    // Held in an optional so that, after a throw, the instance can be destroyed and replaced in
    // place; the parameter count is read once, from this first instance.
    std::optional<vsthost::Effect> effect(loadPlugin(path));
    const int32_t count = effect->numParams();
    for (int32_t i = 0; i < count; ++i) {
        std::string line;
        try {
            line = encodeFacts(surveyParameter(*effect, i));
        } catch (...) {
            // The old instance is destroyed before the new one loads. The parameter that threw
            // gets no line, so the parent keeps its unsurveyed facts.
            effect.reset();
            effect.emplace(loadPlugin(path));
            continue;
        }
        // A failed write ends the survey with status 1 and drops the parameters not yet reached.
        if (!writeAll(out, line + '\n')) return 1;
    }
    return 0;
}

}  // namespace

std::string encodeFacts(const ParameterFacts& facts) {
    // The order of these eleven fields must match the indices decodeFacts reads; each choice
    // follows as a text and value pair.
    std::vector<std::string> fields = {std::to_string(facts.index),
                                       std::to_string(static_cast<int>(facts.kind)),
                                       facts.name,
                                       facts.unit,
                                       exact(facts.minimum),
                                       exact(facts.maximum),
                                       facts.rising ? "1" : "0",
                                       exact(facts.resolution),
                                       facts.defaultDisplay,
                                       exact(facts.defaultNormalized),
                                       facts.takesText ? "1" : "0"};
    for (const Choice& choice : facts.choices) {
        fields.push_back(choice.text);
        fields.push_back(exact(choice.normalized));
    }
    return joinFields(fields);
}

std::optional<ParameterFacts> decodeFacts(const std::string& line) {
    const std::vector<std::string> f = splitFields(line);
    constexpr size_t kFixed = 11;
    // A line with fewer than eleven fields, or an unpaired choice field, counts as damaged. For
    // example, 14 fields leaves 3 after the fixed ones and is refused.
    if (f.size() < kFixed || (f.size() - kFixed) % 2 != 0) return std::nullopt;
    const auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    ParameterFacts facts;
    facts.index = static_cast<int32_t>(std::strtol(f[0].c_str(), nullptr, 10));
    const long kind = std::strtol(f[1].c_str(), nullptr, 10);
    // The kind is checked before the cast, so only values of the enum reach `facts.kind`.
    if (kind < 0 || kind > static_cast<long>(ParameterFacts::Kind::Text)) return std::nullopt;
    facts.kind = static_cast<ParameterFacts::Kind>(kind);
    facts.name = f[2];
    facts.unit = f[3];
    facts.minimum = number(f[4]);
    facts.maximum = number(f[5]);
    facts.rising = f[6] == "1";
    facts.resolution = number(f[7]);
    facts.defaultDisplay = f[8];
    facts.defaultNormalized = static_cast<float>(number(f[9]));
    facts.takesText = f[10] == "1";
    for (size_t i = kFixed; i < f.size(); i += 2) {
        facts.choices.push_back({f[i], static_cast<float>(number(f[i + 1]))});
    }
    return facts;
}

SurveyReport runSurvey(const std::string& path) {
    // One job in one child, with the limit given in milliseconds; [0] is that job's outcome.
    const ChildOutcome outcome =
        runInChildren({[&path](int out) { return surveyInChild(path, out); }}, 1,
                      std::chrono::duration_cast<std::chrono::milliseconds>(kSurveyLimit))[0];
    // The output is kept even when the child failed, so lines written before a crash or timeout
    // still count.
    return {outcome.output, outcome.succeeded() ? std::string() : outcome.describe()};
}

std::vector<ParameterFacts> surveyedFacts(const SurveyReport& report, vsthost::Effect& effect,
                                          const std::string& path, std::ostream& notes) {
    const std::string& output = report.output;
    std::vector<ParameterFacts> allFacts;
    // The baseline for every parameter comes from the unchanged instance: name, unit and current
    // value, with no range or choices.
    for (int32_t i = 0; i < effect.numParams(); ++i) allFacts.push_back(unsurveyedFacts(effect, i));
    std::vector<bool> surveyed(allFacts.size(), false);
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        if (end == std::string::npos) break;  // cut off by a crash
        const auto facts = decodeFacts(output.substr(start, end - start));
        start = end + 1;
        // Lines that do not decode, or that carry an index outside the plug-in's count, are
        // skipped. If an index appears twice, the later line wins.
        if (!facts || facts->index < 0 || static_cast<size_t>(facts->index) >= allFacts.size()) {
            continue;
        }
        allFacts[static_cast<size_t>(facts->index)] = *facts;
        surveyed[static_cast<size_t>(facts->index)] = true;
    }
    std::string unknown;
    size_t unknownCount = 0;
    for (size_t i = 0; i < allFacts.size(); ++i) {
        if (surveyed[i]) continue;
        // At most eight names are listed. For example, 11 unknown parameters give eight names
        // followed by " and 3 more".
        if (++unknownCount <= 8)
            unknown += (unknown.empty() ? "'" : ", '") + allFacts[i].name + "'";
    }
    if (unknownCount > 8) unknown += " and " + std::to_string(unknownCount - 8) + " more";
    if (unknownCount > 0) {
        // An empty `how` with parameters still unsurveyed means the child ended well but some
        // parameters threw and were skipped.
        const std::string how = report.how.empty() ? "failed on some parameters" : report.how;
        notes << "vst2-render: note: '" << path << "': the survey of its parameters " << how
              << "; no range or choices known for " << unknown << '\n';
    }
    return allFacts;
}

}  // namespace vst2render
