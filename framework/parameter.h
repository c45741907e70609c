// Parameter descriptors and the mappings between the host's normalised values
// in [0, 1] and the effect's plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpc {

enum class ParamType : int32_t { Float = 0, Int = 1, Bool = 2, Choice = 3 };

// [any-thread] Limits a normalised value to [0, 1]. NaN maps to 0, the lower end: a NaN
// carries no value to keep, and 0 is the one answer every caller can rely on.
inline float clampUnit(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

// A value type: copying it copies every string and the choice list.
struct Parameter {
    ParamType type = ParamType::Float;
    std::string key;    // written to the state chunk, matched byte for byte
    std::string name;   // host's parameter name and both property labels
    std::string label;  // unit shown after the value, may be empty
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    float curve = 1.0f;        // Float: exponent of the mapping, 1 is linear
    bool logarithmic = false;  // Float: geometric, only when both bounds > 0
    int32_t precision = 2;     // Float: digits after the point
    bool automatable = true;
    std::vector<std::string> choices;
    // For formats that declare units and switches (LV2): the quantity's unit
    // where the label leaves it out ("Hz"), and a two-choice parameter that is
    // an off/on switch. Neither changes the VST 2.x view.
    std::string unit;
    bool toggle = false;

    // [any-thread] The unit a value shows with: the label, else `unit`.
    const std::string& shownUnit() const { return label.empty() ? unit : label; }

    // [any-thread] Allocation-free and constant-time.
    float toPlain(float normalized) const;
    float toNormalized(float plain) const;
    // [any-thread] The same mappings in double precision, for hosts that keep
    // normalised values as doubles (VST3): a plain float taken to a normalised
    // value and back comes out as the same float, where the single-precision
    // pair is a step off (Mix 30 % as 30.000002).
    double toNormalizedPrecise(double plain) const;
    float toPlainPrecise(double normalized) const;
    // [main-thread] Display text of a plain value, at most 63 characters.
    // Allocates.
    std::string formatValue(float plain) const;
};

// [main-thread] A Choice parameter: range 0 to the last choice, the default
// given as a choice index.
Parameter makeChoiceParameter(std::string key, std::string name, std::vector<std::string> choices,
                              int32_t defaultIndex);

}  // namespace mpc
