#include "parameter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace mpc {
namespace {

// Halves away from zero, as lroundf; NaN and values beyond int32 are pinned
// so that the conversion is always defined.
int32_t roundToInt(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483520.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(std::lroundf(x));
}

float choiceSteps(const Parameter& p) { return static_cast<float>(p.choices.size() - 1); }

}  // namespace

float Parameter::toPlain(float normalized) const {
    const float v = clampUnit(normalized);
    switch (type) {
        case ParamType::Int:
            return static_cast<float>(roundToInt(std::fma(v, maxValue - minValue, minValue)));
        case ParamType::Choice: {
            if (choices.size() < 2) return 0.0f;
            const int32_t last = static_cast<int32_t>(choices.size()) - 1;
            int32_t r = roundToInt(v * choiceSteps(*this));
            if (r < 0) r = 0;
            if (r > last) r = last;
            return static_cast<float>(r);
        }
        case ParamType::Bool: return v >= 0.5f ? 1.0f : 0.0f;
        case ParamType::Float:
        default:
            if (logarithmic && minValue > 0.0f && maxValue > 0.0f)
                return minValue * std::pow(maxValue / minValue, v);
            if (curve == 1.0f) return std::fma(v, maxValue - minValue, minValue);
            return std::fma(maxValue - minValue, std::pow(v, 1.0f / curve), minValue);
    }
}

float Parameter::toNormalized(float plain) const {
    switch (type) {
        case ParamType::Choice:
            if (choices.size() < 2) return 0.0f;
            return clampUnit(plain / choiceSteps(*this));
        case ParamType::Bool: return plain >= 0.5f ? 1.0f : 0.0f;
        case ParamType::Int:
        case ParamType::Float:
        default: {
            if (maxValue == minValue) return 0.0f;
            // NaN names no point of the range: take its start, like clampUnit.
            float x = std::isnan(plain) ? minValue : plain;
            const float lo = minValue < maxValue ? minValue : maxValue;
            const float hi = minValue < maxValue ? maxValue : minValue;
            x = x < lo ? lo : (x > hi ? hi : x);
            if (type == ParamType::Int) return clampUnit((x - minValue) / (maxValue - minValue));
            if (logarithmic && maxValue > 0.0f && minValue > 0.0f)
                return clampUnit(std::log(x / minValue) / std::log(maxValue / minValue));
            const float t = (x - minValue) / (maxValue - minValue);
            return clampUnit(curve == 1.0f ? t : std::pow(t, curve));
        }
    }
}

std::string Parameter::formatValue(float plain) const {
    char text[64];
    text[0] = '\0';
    switch (type) {
        case ParamType::Int:
            std::snprintf(text, sizeof text, "%d", static_cast<int>(roundToInt(plain)));
            break;
        case ParamType::Choice: {
            if (choices.empty()) return std::string();
            const int32_t last = static_cast<int32_t>(choices.size()) - 1;
            int32_t i = roundToInt(plain);
            if (i < 0) i = 0;
            if (i > last) i = last;
            return choices[static_cast<size_t>(i)];
        }
        case ParamType::Bool: return plain >= 0.5f ? "On" : "Off";
        case ParamType::Float:
        default: {
            std::snprintf(text, sizeof text, "%.*f", static_cast<int>(precision),
                          static_cast<double>(plain));
            // A value that prints as zero shows no minus sign.
            if (text[0] == '-' && text[1] != '\0' &&
                std::strspn(text + 1, "0.") == std::strlen(text + 1))
                std::memmove(text, text + 1, std::strlen(text));
            break;
        }
    }
    return std::string(text);
}

Parameter makeChoiceParameter(std::string key, std::string name, std::vector<std::string> choices,
                              int32_t defaultIndex) {
    Parameter p;
    p.type = ParamType::Choice;
    p.key = std::move(key);
    p.name = std::move(name);
    p.minValue = 0.0f;
    p.maxValue = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    p.defaultValue = static_cast<float>(defaultIndex);
    p.choices = std::move(choices);
    return p;
}

}  // namespace mpc
