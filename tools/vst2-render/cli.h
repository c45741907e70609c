// The vst2-render command line: `info` and `render`, with their options.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vst2render {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // a bad input, plug-in or output
constexpr int kExitUsage = 2;    // a bad command line

// Runs one command (`args` without the program name) and returns the exit status.
// Results go to `out`, messages to `err`; a progress bar is drawn on `err` only
// when `errIsTerminal`.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool errIsTerminal);
// The same with `in` for an input of "-" (the other form reads std::cin).
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool errIsTerminal);

const char* helpText();

}  // namespace vst2render
