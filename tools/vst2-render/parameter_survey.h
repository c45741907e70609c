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

// [main thread] The facts of every parameter of the plug-in at `path`.
// `effect`, an unchanged instance of it, only answers names and values.
// Parameters the survey could not finish are known by name, unit and value
// only (no range, no choices), with a note on `notes` naming the file.
std::vector<ParameterFacts> surveyPlugin(const std::string& path, vsthost::Effect& effect,
                                         std::ostream& notes);

// The facts as one line of text and back, as the child sends them.
std::string encodeFacts(const ParameterFacts& facts);
std::optional<ParameterFacts> decodeFacts(const std::string& line);

}  // namespace vst2render
