// The two ways vst2-render fails: a bad command line (exit 2) or a bad input,
// plug-in or output (exit 1). what() is the message shown to the user.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace vst2render {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message for anything thrown: a sentence for the user's mistakes and the
// world's (every runtime_error here carries one), never a bare exception name.
inline std::string errorText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr) return error.what();
    return std::string("internal error (") + error.what() + ")";
}

}  // namespace vst2render
