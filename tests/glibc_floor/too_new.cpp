// Breaks the floor on purpose, the two ways a careless link would: a C
// library function from glibc 2.36 and the C++ runtime as a shared library.
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) size_t too_new(const char* text) {
    return arc4random() + std::string(text).size();
}
