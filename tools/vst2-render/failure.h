// The two ways vst2-render fails: a bad command line (exit 2) or a bad input,
// plug-in or output (exit 1). what() is the message shown to the user.
#pragma once

#include <stdexcept>

namespace vst2render {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vst2render
