// What every file of a render shares, worked out once before the first file:
// the state file's bytes, the parameters' facts and every typed value resolved
// on a survey instance, and the automation tracks. Applied to each instance
// the same way, so that every file and every channel's instance starts alike.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "host/vst2_host.h"
#include "tools/vst2-render/parameters.h"
#include "tools/vst2-render/render.h"

namespace vst2render {

// One point of an automation track, resolved on the survey instance.
struct TrackPoint {
    double seconds = 0.0;
    ResolvedValue value;
};

struct Track {
    const ParameterFacts* facts = nullptr;
    std::vector<TrackPoint> points;
    ValueMap map;  // numbers for a plug-in that takes no text
};

// Everything worked out once before any file is rendered; read-only afterwards,
// so batch workers share it.
struct Session {
    const RenderOptions& options;
    std::vector<uint8_t> state;
    std::vector<ParameterFacts> allFacts;
    // Per setting in command-line order: the resolved value of a --set.
    std::vector<std::optional<ResolvedValue>> resolved;
    std::vector<Track> tracks;
};

// [main-thread] Reads the state file and resolves every typed value and
// automation point; throws Failure naming what is wrong.
void prepareSession(Session& session, std::ostream& err);

// [main-thread & !active] State, program and settings, in the order a host
// applies them.
void applySettings(const Session& session, vsthost::Effect& effect);

// [main-thread] Puts every automated parameter at its value for `seconds`.
// `applied` holds what each track last set (NaN at first), so an unchanged
// value is not sent again: some plug-ins reset state on every change of a switch.
void applyAutomation(const Session& session, vsthost::Effect& effect, double seconds,
                     std::vector<double>& applied);

// [main-thread] Every parameter's value, as processing starts (--verbose).
void printParameters(vsthost::Effect& effect, std::ostream& err);

}  // namespace vst2render
