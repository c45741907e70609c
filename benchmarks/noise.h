// The benchmarks' input: the same white noise in every run, at -6 dBFS peak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline std::vector<float> noise(uint32_t seed, size_t length) {
    std::vector<float> v(length);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed)) * (0.5f / 2147483648.0f);
    }
    return v;
}

}  // namespace bench
