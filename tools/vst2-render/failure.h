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

// A file name for a message, with control characters written as escapes: a
// name with a newline must not break the line.
inline std::string escaped(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += digits[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// The same in single quotes.
inline std::string quoted(const std::string& name) { return "'" + escaped(name) + "'"; }

// The message for anything thrown: a sentence for the user's mistakes and the
// world's (every runtime_error here carries one), never a bare exception name.
inline std::string errorText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr) return error.what();
    return std::string("internal error (") + error.what() + ")";
}

}  // namespace vst2render
