/*
 * Works out once what every plug-in instance of a render shares, then applies it to each instance.
 * prepareSession reads the state file and, only when some setting or automation is typed as text,
 * surveys the plug-in and resolves every typed value on a probe instance. The results go into
 * Session.resolved, which has one slot per setting, and Session.tracks. applySettings then puts
 * state, program and settings into a fresh instance, while applyAutomation runs during processing
 * with a time in seconds and a per-track record of the last value sent. printParameters lists
 * every parameter for --verbose.
 */
#include "tools/vst2-render/session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/parameter_survey.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/preset_file.h"

namespace vst2render {

namespace {

// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr uint64_t kMaxStateBytes = uint64_t{64} << 20;  // far beyond any effect's chunk

// Builds a list such as "0 'Init', 1 'Hall'"; a program without a name shows as '', and a plug-in
// with no programs gives "(none)".
std::string programList(vsthost::Effect& effect) {
    std::string list;
    for (int32_t i = 0; i < effect.numPrograms(); ++i) {
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " '" +
                effect.programNameIndexed(i).value_or("") + "'";
    }
    return list.empty() ? "(none)" : list;
}

// Only digits are accepted, so "-1" and "+3" are refused. At most 9 of them keep the value within
// int32_t, since 999,999,999 is below 2^31.
std::optional<int32_t> parseIndex(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Matching goes from exact name, to a caseless name that matches exactly one program, to a number.
// So a program named "3" wins over index 3, and "HALL" with both "Hall" and "hall" present falls
// through to the number test and fails.
void selectProgram(vsthost::Effect& effect, const std::string& program) {
    std::optional<int32_t> number;
    int caselessMatches = 0;
    std::optional<int32_t> caseless;
    for (int32_t i = 0; i < effect.numPrograms() && !number; ++i) {
        const std::string name = effect.programNameIndexed(i).value_or("");
        if (name == program) number = i;
        if (sameIgnoringCase(name, program)) {
            caseless = i;
            ++caselessMatches;
        }
    }
    if (!number && caselessMatches == 1) number = caseless;
    if (!number) {
        number = parseIndex(program);
        if (number && *number >= effect.numPrograms()) number.reset();
    }
    if (!number) {
        throw Failure("unknown program '" + program +
                      "'; the plug-in's programs are: " + programList(effect));
    }
    effect.setProgram(*number);
    // The program is read back after setting it, because a plug-in may ignore the request.
    if (effect.program() != *number) {
        throw Failure("the plug-in did not switch to program " + std::to_string(*number));
    }
}

std::vector<uint8_t> readState(const std::string& path) {
    std::error_code unknown;
    const std::filesystem::file_status status = std::filesystem::status(path, unknown);
    // A folder is refused before opening, since an ifstream can open a directory on some systems
    // and fail only when reading.
    if (std::filesystem::is_directory(status)) {
        throw Failure("cannot read state file '" + path + "': " + std::strerror(EISDIR));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Failure("cannot read state file '" + path + "': " + std::strerror(errno));
    }
    // Refused before reading, so memory never follows what a file holds.
    const uintmax_t size =
        std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, unknown) : 0;
    if (!unknown && size > kMaxStateBytes) {
        throw Failure("state file '" + path + "' holds " + std::to_string(size) +
                      " bytes; plug-in states larger than " + std::to_string(kMaxStateBytes >> 20) +
                      " MiB are refused");
    }
    std::vector<uint8_t> bytes;
    char buffer[1 << 14];
    // The last, short read fails but still has a gcount above 0, so its bytes are kept; the read
    // after it returns 0 and ends the loop.
    while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        // The limit is checked after each 16 KiB chunk, so at most one chunk beyond 64 MiB is ever
        // held.
        if (bytes.size() > kMaxStateBytes) {  // a pipe or a device has no size to check first
            throw Failure("state file '" + path + "' holds more than " +
                          std::to_string(kMaxStateBytes >> 20) +
                          " MiB; larger plug-in states are refused");
        }
    }
    if (file.bad()) {
        throw Failure("cannot read state file '" + path + "': " + std::strerror(errno));
    }
    return bytes;
}

// Returns a reference into allFacts. Tracks keep a pointer to it, so allFacts must not change size
// after the tracks are built.
const ParameterFacts& factsNamed(const Session& session, const std::string& name) {
    const auto index = findParameter(session.allFacts, name);
    if (!index) {
        throw Failure("unknown parameter '" + name +
                      "'; the plug-in's parameters are: " + parameterList(session.allFacts));
    }
    return session.allFacts[static_cast<size_t>(*index)];
}

}  // namespace

void prepareSession(Session& session, std::ostream& err) {
    const RenderOptions& options = session.options;
    if (options.stateIn) session.state = readState(*options.stateIn);
    const bool typed = !options.automations.empty() ||
                       std::any_of(options.settings.begin(), options.settings.end(),
                                   [](const ParameterSetting& s) {
                                       return s.kind == ParameterSetting::Kind::Text;
                                   });
    // Sized for every setting even when none is typed, so applySettings can index any setting;
    // only text settings get a value.
    session.resolved.resize(options.settings.size());
    // With no typed values, no survey runs and the main process loads no plug-in.
    if (!typed) return;
    const SurveyReport survey = runSurvey(options.plugin);
    std::optional<vsthost::Effect> probe(loadPlugin(options.plugin));
    session.allFacts = surveyedFacts(survey, *probe, options.plugin, err);
    // Finding a value changes the probe many times; a plug-in that gives out
    // (ZynReverb's memory pool) gets one fresh instance to try again on.
    const auto onProbe = [&](const std::string& what, const auto& work) {
        for (int attempt = 0;; ++attempt) {
            try {
                return work(*probe);
            } catch (const Failure&) {
                throw;
            } catch (const std::exception& error) {
                if (attempt > 0) {
                    throw Failure("'" + options.plugin + "' failed while " + what + ": " +
                                  error.what());
                }
            }
            // The old instance is destroyed before the new one is loaded.
            probe.reset();
            probe.emplace(loadPlugin(options.plugin));
        }
    };
    const auto resolve = [&](const ParameterFacts& facts, const std::string& entry) {
        return onProbe("finding the value '" + entry + "' of '" + facts.name + "'",
                       [&](vsthost::Effect& effect) {
                           return resolveValue(effect, facts, entry, options.clamp, err);
                       });
    };
    for (size_t i = 0; i < options.settings.size(); ++i) {
        const ParameterSetting& setting = options.settings[i];
        if (setting.kind != ParameterSetting::Kind::Text) continue;
        session.resolved[i] = resolve(factsNamed(session, setting.name), setting.text);
    }
    for (const Automation& automation : options.automations) {
        Track track;
        track.facts = &factsNamed(session, automation.name);
        if (track.facts->kind == ParameterFacts::Kind::Text) {
            throw Failure("'" + track.facts->name + "' shows no numbers or choices to automate");
        }
        for (const auto& [seconds, typedValue] : automation.points) {
            track.points.push_back({seconds, resolve(*track.facts, typedValue)});
        }
        // ValueMap is built only for numbers on a plug-in that takes no text; applyAutomation uses
        // it to turn a plain value into a normalised one.
        if (track.facts->kind == ParameterFacts::Kind::Number && !track.facts->takesText) {
            track.map =
                onProbe("mapping the values of '" + track.facts->name + "'",
                        [&](vsthost::Effect& effect) { return ValueMap(effect, *track.facts); });
        }
        session.tracks.push_back(std::move(track));
    }
}

// State goes first, then the program, then the settings in command-line order, so a setting
// overrides the program and the program overrides the state. Must run after prepareSession, which
// fills resolved for every text setting.
void applySettings(const Session& session, vsthost::Effect& effect) {
    const RenderOptions& options = session.options;
    if (options.stateIn) loadState(effect, session.state, *options.stateIn, options.plugin);
    if (options.program) selectProgram(effect, *options.program);
    for (size_t i = 0; i < options.settings.size(); ++i) {
        const ParameterSetting& setting = options.settings[i];
        if (setting.kind == ParameterSetting::Kind::Text) {
            const ResolvedValue& value = *session.resolved[i];
            applyValue(effect, session.allFacts[static_cast<size_t>(value.index)], value);
            continue;
        }
        // Normalised settings are checked against this instance, since no survey resolved them.
        if (setting.index < 0 || setting.index >= effect.numParams()) {
            std::string list;
            for (int32_t k = 0; k < effect.numParams(); ++k) {
                list += (k == 0 ? "" : ", ") + std::to_string(k) + " '" + effect.paramName(k) + "'";
            }
            throw Failure("no parameter with index " + std::to_string(setting.index) +
                          "; the plug-in's parameters are: " + (list.empty() ? "(none)" : list));
        }
        effect.setParameter(setting.index, setting.normalized);
    }
}

void applyAutomation(const Session& session, vsthost::Effect& effect, double seconds,
                     std::vector<double>& applied) {
    // resize keeps the values already recorded and fills new slots with NaN. NaN never equals
    // anything, so the first call applies every track.
    applied.resize(session.tracks.size(), std::nan(""));
    for (size_t t = 0; t < session.tracks.size(); ++t) {
        const Track& track = session.tracks[t];
        const auto& points = track.points;
        size_t next = 0;
        while (next < points.size() && points[next].seconds <= seconds) ++next;
        const TrackPoint& before = points[next == 0 ? 0 : next - 1];
        ResolvedValue value = before.value;
        // A value holds for a choice, before the first point (which then uses the first point's
        // value) and after the last point.
        const bool holds =
            track.facts->kind == ParameterFacts::Kind::Choice || next == 0 || next == points.size();
        if (!holds) {
            const TrackPoint& after = points[next];
            // after.seconds is later than seconds, which is at or after before.seconds, so the
            // divisor is positive; at 3 s between 2 s and 4 s, fraction is 0.5.
            const double fraction = (seconds - before.seconds) / (after.seconds - before.seconds);
            value.plain = before.value.plain + (after.value.plain - before.value.plain) * fraction;
            // A plug-in that takes text gets the number written with 9 significant digits, for
            // example "0.5".
            if (value.asText) {
                char text[32];
                std::snprintf(text, sizeof(text), "%.9g", value.plain);
                value.text = text;
            } else {
                value.normalized = track.map.normalizedFor(value.plain);
            }
        }
        // A choice is compared by its normalised value and a number by its plain value, so an
        // unchanged value is never sent again.
        const double key = track.facts->kind == ParameterFacts::Kind::Choice
                               ? static_cast<double>(value.normalized)
                               : value.plain;
        if (key == applied[t]) continue;
        applied[t] = key;
        applyValue(effect, *track.facts, value);
    }
}

// Each normalised value is printed with 6 decimals, beside the display text and its unit.
void printParameters(vsthost::Effect& effect, std::ostream& err) {
    err << "vst2-render: parameters as processing starts:\n";
    for (int32_t i = 0; i < effect.numParams(); ++i) {
        char normalized[32];
        std::snprintf(normalized, sizeof(normalized), "%.6f",
                      static_cast<double>(effect.getParameter(i)));
        err << "  " << i << ' ' << effect.paramName(i) << " = "
            << withUnit(effect.paramDisplay(i), effect.paramLabel(i)) << " (normalised "
            << normalized << ")\n";
    }
}

}  // namespace vst2render
