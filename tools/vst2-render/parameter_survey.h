// The survey of a plug-in's parameters (ranges, defaults, choices), made on an
// instance of its own in a child process. Probing means changing values, and a
// plug-in may run out of memory, throw, crash or hang doing so; none of that
// may stop the plug-in from being described or rendered, nor change the
// instance that renders.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/vst2_host.h"
#include "tools/vst2-render/parameters.h"

namespace vst2render {

// What the survey child reported, not yet matched to the plug-in's parameters.
struct SurveyReport {
    std::string output;  // one line per parameter surveyed
    std::string how;     // empty when the survey ended well, else how it ended
};

// [main-thread] Surveys the plug-in at `path` in a child process. Call it
// before this process loads the plug-in: a child forked from a process in
// which a plug-in already runs threads (JUCE's, for one) may wait forever
// on a lock that one of them held.
SurveyReport runSurvey(const std::string& path);

// [main-thread] The facts of every parameter: the survey's, and for a
// parameter it could not finish, what `effect` (an unchanged instance of the
// plug-in at `path`) tells without being changed: name, unit and value, no
// range, no choices. Such parameters are named in a note on `notes`.
std::vector<ParameterFacts> surveyedFacts(const SurveyReport& report, vsthost::Effect& effect,
                                          const std::string& path, std::ostream& notes);

// The facts as one line of text and back, as the child sends them.
std::string encodeFacts(const ParameterFacts& facts);
std::optional<ParameterFacts> decodeFacts(const std::string& line);

}  // namespace vst2render
