/*
 * Converts between the host's normalised values in [0, 1] and a parameter's plain values, and
 * prints plain values as text. Both normalising members share the template normalizedOf, and the
 * Float path of toPlain and toPlainPrecise shares continuousPlain, so the float and double
 * versions use one formula each. Int, Choice and Bool snap to whole steps, while Float follows a
 * linear, power-curve or geometric mapping. makeChoiceParameter builds a descriptor whose range is
 * the choice indices.
 */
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
    // x == x is false only for NaN, which gives 0. 2147483520 is the largest float below 2^31,
    // because INT32_MAX itself cannot be held as a float; -2^31 is exact.
    if (!(x == x)) return 0;
    if (x >= 2147483520.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(std::lroundf(x));
}

// The steps between the first and last choice: 3 choices give 2.
float choiceSteps(const Parameter& p) { return static_cast<float>(p.choices.size() - 1); }

// [any-thread] The Float mapping of a clamped normalised value, and the
// continuous mapping back, in the precision of T: float for the effect's
// own values, double for hosts that keep doubles.
template <typename T>
T continuousPlain(const Parameter& p, T v) {
    const T lo = p.minValue;
    const T hi = p.maxValue;
    // Geometric mapping, only when both bounds are positive: 20..20000 at v = 0.5 gives
    // 20·1000^0.5 ≈ 632.5.
    if (p.logarithmic && lo > T(0) && hi > T(0)) return lo * std::pow(hi / lo, v);
    if (p.curve == 1.0f) return std::fma(v, hi - lo, lo);
    // The inverse of the t^curve in normalizedOf: curve 2 on 0..100 maps v = 0.25 to 100·0.25^0.5
    // = 50.
    return std::fma(hi - lo, std::pow(v, T(1) / T(p.curve)), lo);
}

template <typename T>
T clampUnitOf(T v) {
    // NaN fails both comparisons and lands on 0, as clampUnit does.
    return v > T(1) ? T(1) : (v >= T(0) ? v : T(0));
}

template <typename T>
T normalizedOf(const Parameter& p, T plain) {
    switch (p.type) {
        case ParamType::Choice:
            // With fewer than two choices there is no step to move between, so the result is 0;
            // plain 1 of 3 choices gives 1/2 = 0.5.
            if (p.choices.size() < 2) return T(0);
            return clampUnitOf(plain / static_cast<T>(p.choices.size() - 1));
        case ParamType::Bool: return plain >= T(0.5) ? T(1) : T(0);
        case ParamType::Int:
        case ParamType::Float:
        default: {
            const T minValue = p.minValue;
            const T maxValue = p.maxValue;
            // An empty range would divide by zero below.
            if (maxValue == minValue) return T(0);
            // NaN names no point of the range: take its start, like clampUnit.
            T x = std::isnan(plain) ? minValue : plain;
            // Ordering the bounds lets a reversed range (min above max) still clamp; the division
            // below then still runs from 0 at min to 1 at max.
            const T lo = minValue < maxValue ? minValue : maxValue;
            const T hi = minValue < maxValue ? maxValue : minValue;
            x = x < lo ? lo : (x > hi ? hi : x);
            if (p.type == ParamType::Int)
                return clampUnitOf((x - minValue) / (maxValue - minValue));
            if (p.logarithmic && maxValue > T(0) && minValue > T(0))
                return clampUnitOf(std::log(x / minValue) / std::log(maxValue / minValue));
            const T t = (x - minValue) / (maxValue - minValue);
            return clampUnitOf(p.curve == 1.0f ? t : std::pow(t, T(p.curve)));
        }
    }
}

}  // namespace

float Parameter::toPlain(float normalized) const {
    const float v = clampUnit(normalized);
    switch (type) {
        case ParamType::Int:
            // Int 0..10 at 0.33 gives 3.3, which rounds to 3.
            return static_cast<float>(roundToInt(std::fma(v, maxValue - minValue, minValue)));
        case ParamType::Choice: {
            if (choices.size() < 2) return 0.0f;
            const int32_t last = static_cast<int32_t>(choices.size()) - 1;
            // 3 choices at 0.7 give 1.4, which rounds to index 1; the clamps keep r on a real
            // choice.
            int32_t r = roundToInt(v * choiceSteps(*this));
            if (r < 0) r = 0;
            if (r > last) r = last;
            return static_cast<float>(r);
        }
        case ParamType::Bool: return v >= 0.5f ? 1.0f : 0.0f;
        case ParamType::Float:
        default: return continuousPlain(*this, v);
    }
}

float Parameter::toNormalized(float plain) const { return normalizedOf(*this, plain); }

double Parameter::toNormalizedPrecise(double plain) const { return normalizedOf(*this, plain); }

float Parameter::toPlainPrecise(double normalized) const {
    const double v = clampUnitOf(normalized);
    // Stepped kinds lose nothing in float, so they reuse toPlain; only the continuous mapping runs
    // in double, rounded to float once at the end.
    if (type != ParamType::Float) return toPlain(static_cast<float>(v));
    return static_cast<float>(continuousPlain(*this, v));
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
            // With precision 2, -0.004 prints as "-0.00", which the step below turns into "0.00".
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
    // 3 choices give the range 0..2; the default index is kept as the plain value.
    p.maxValue = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    p.defaultValue = static_cast<float>(defaultIndex);
    p.choices = std::move(choices);
    return p;
}

}  // namespace mpc
