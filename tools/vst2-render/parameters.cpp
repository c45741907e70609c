/*
 * Works out what each plug-in parameter takes and turns typed text into a value the plug-in is set
 * to. surveyParameter probes one parameter by setting it and reading its display back. Declared
 * switch or integer steps, and displays that are not numbers, give a list of choices; numeric
 * displays that differ at the two ends give a number range; a display with too many distinct texts
 * is free text. resolveValue takes typed text through unit conversion and a range check, then
 * either passes it as text or bisects on a probe instance for the normalised value; applyValue
 * sets the result on the rendering instance. ValueMap samples a display once so that plain values
 * can later map to normalised ones by interpolation. Every function here that probes sets the
 * default back before returning, except displayAt and valueAt themselves.
 */
#include "tools/vst2-render/parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tools/vst2-render/failure.h"

namespace vst2render {

namespace {

// Each probe is a parameter change, and some plug-ins allocate from a pool that
// does not refill on every change (ZynReverb's "Room size"), so the survey
// makes few: a list is read at kMaxChoices + 1 points, where more distinct
// texts than kMaxChoices mean the display is free text.
constexpr size_t kMaxChoices = 64;
// A declared integer range wider than this is not taken as steps. For example, 0..127 gives 127
// steps and is kept, while 0..255 is not.
constexpr int32_t kMaxIntegerSteps = 128;
// Integer steps beyond this many, shown as numbers, are a number range.
constexpr int32_t kMaxListedSteps = 32;
// Forty halvings go below a float's spacing near 1, so there boundary stops on its own split check
// first; near 0, where floats are denser, the count ends it.
constexpr int kSearchSteps = 40;  // bisection steps over [0, 1]
// 1025 points give 1024 equal intervals, so each point k/1024 is exact in a float.
constexpr int kValueMapSize = 1025;

// Units a value can be typed in: a dimension and the factor to its base unit.
struct Unit {
    // Matched whole against the lower-cased typed or plug-in unit. The factor converts to the
    // dimension's base unit: "khz" has 1e3, so 2 kHz is 2000 Hz.
    const char* name;  // lower case
    const char* dimension;
    double factor;
};
constexpr Unit kUnits[] = {
    {"hz", "Hz", 1.0},       {"khz", "Hz", 1e3},       {"s", "s", 1.0},
    {"sec", "s", 1.0},       {"ms", "s", 1e-3},        {"db", "dB", 1.0},
    {"%", "%", 1.0},         {"ct", "cents", 1.0},     {"cent", "cents", 1.0},
    {"cents", "cents", 1.0}, {"st", "semitones", 1.0}, {"semitones", "semitones", 1.0},
    {"bpm", "BPM", 1.0},
};

// Words in a parameter's name that tell its kind when the plug-in names no
// unit ("Manual" is a phaser's sweep frequency, "LFO Speed" a rate).
struct NamedDimension {
    const char* word;  // lower case
    const char* dimension;
};
// Each word is searched as a substring in this order, and the first hit wins: "Delay Level"
// matches "delay" before "level" and counts as seconds.
constexpr NamedDimension kNamedDimensions[] = {
    {"freq", "Hz"}, {"cutoff", "Hz"}, {"manual", "Hz"},    {"speed", "Hz"},  {"rate", "Hz"},
    {"time", "s"},  {"delay", "s"},   {"attack", "s"},     {"release", "s"}, {"decay", "s"},
    {"gain", "dB"}, {"level", "dB"},  {"threshold", "dB"}, {"volume", "dB"},
};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only spaces and tabs are trimmed; an all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return lowerCase(a) == lowerCase(b);
}

const char* dimensionNamed(const std::string& name) {
    const std::string lower = lowerCase(name);
    for (const NamedDimension& named : kNamedDimensions) {
        if (lower.find(named.word) != std::string::npos) return named.dimension;
    }
    return nullptr;
}

const Unit* findUnit(const std::string& name) {
    const std::string wanted = lowerCase(name);
    for (const Unit& unit : kUnits) {
        if (wanted == unit.name) return &unit;
    }
    return nullptr;
}

// Six significant digits, for messages only; values sent to the plug-in use "%.9g".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// A display text that is a number, perhaps followed by a unit ("-inf", "12.5 dB"),
// but not a fraction or a name ("1/16", "Sine").
std::optional<double> displayedNumber(const std::string& display, int* decimals = nullptr) {
    const std::string text = trimmed(display);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Refused when strtod consumed nothing or read a NaN. "-inf" passes as an infinity, which lets
    // a range end at it.
    if (end == text.c_str() || std::isnan(value)) return std::nullopt;
    // A digit, '/' or ':' after the number means the text is not a plain number: "1/16" leaves
    // "/16" and "1:30" leaves ":30", while "12.5 dB" leaves " dB".
    for (const char* c = end; *c != '\0'; ++c) {
        if (std::isdigit(static_cast<unsigned char>(*c)) || *c == '/' || *c == ':') {
            return std::nullopt;
        }
    }
    // Only digits between the point and the number's end are counted: "12.50 dB" gives 2, while
    // "12" and "-inf" give 0.
    if (decimals != nullptr) {
        const char* dot = std::strchr(text.c_str(), '.');
        *decimals = dot != nullptr && dot < end ? static_cast<int>(end - dot - 1) : 0;
    }
    return value;
}

// Leaves the parameter at `normalized`; callers restore the default when they are done.
std::string displayAt(vsthost::Effect& effect, int32_t index, float normalized) {
    effect.setParameter(index, normalized);
    return effect.paramDisplay(index);
}

// The value the plug-in shows at `normalized`, or NaN when it shows no number.
double valueAt(vsthost::Effect& effect, int32_t index, float normalized) {
    return displayedNumber(displayAt(effect, index, normalized)).value_or(std::nan(""));
}

// Reads steps + 1 evenly spaced points and groups consecutive equal texts into runs.
void findChoices(vsthost::Effect& effect, ParameterFacts& facts, int32_t steps) {
    std::vector<std::pair<std::string, std::vector<float>>> runs;
    for (int32_t k = 0; k <= steps; ++k) {
        const float normalized = static_cast<float>(k) / static_cast<float>(steps);
        const std::string text = displayAt(effect, facts.index, normalized);
        if (runs.empty() || runs.back().first != text) runs.push_back({text, {}});
        runs.back().second.push_back(normalized);
    }
    // Each text is added once, at the middle point of its first run. For example, steps 2 reading
    // "Off", "Off", "On" gives Off at 0.5 (points[1] of {0, 0.5}) and On at 1.0. A text that comes
    // back after another keeps its first run's point.
    for (const auto& [text, points] : runs) {
        const bool known = std::any_of(facts.choices.begin(), facts.choices.end(),
                                       [&text](const Choice& c) { return c.text == text; });
        if (!known) facts.choices.push_back({text, points[points.size() / 2]});
    }
}

// Integer or switch steps, when the plug-in describes them.
std::optional<int32_t> declaredSteps(vsthost::Effect& effect, int32_t index) {
    // Zero-initialised, so flags the plug-in does not fill read as unset; a dispatch result of 0
    // means it gave no properties.
    mpc::VstParameterProperties properties{};
    if (effect.dispatch(mpc::effGetParameterProperties, index, 0, &properties) == 0) {
        return std::nullopt;
    }
    // A switch counts as one step, read at the two points 0 and 1.
    if ((properties.flags & mpc::kVstParameterIsSwitch) != 0) return 1;
    if ((properties.flags & mpc::kVstParameterUsesIntegerMinMax) != 0) {
        // Subtracted in 64 bits so that extreme 32-bit bounds cannot overflow.
        const int64_t steps = static_cast<int64_t>(properties.maxInteger) - properties.minInteger;
        if (steps >= 1 && steps <= kMaxIntegerSteps) return static_cast<int32_t>(steps);
    }
    return std::nullopt;
}

}  // namespace

// Reads only: nothing is set, so the instance is left as it was.
ParameterFacts unsurveyedFacts(vsthost::Effect& effect, int32_t index) {
    ParameterFacts facts;
    facts.index = index;
    facts.name = effect.paramName(index);
    facts.unit = trimmed(effect.paramLabel(index));
    facts.defaultNormalized = effect.getParameter(index);
    facts.defaultDisplay = effect.paramDisplay(index);
    return facts;
}

namespace {

ParameterFacts probeParameter(vsthost::Effect& effect, int32_t index) {
    ParameterFacts facts = unsurveyedFacts(effect, index);
    // Support for text is tested by typing the current display back. That may move the value, so
    // the default normalised value is set again next.
    facts.takesText = effect.setParamFromText(index, facts.defaultDisplay);
    effect.setParameter(index, facts.defaultNormalized);

    const auto steps = declaredSteps(effect, index);
    if (steps && *steps <= kMaxListedSteps) {
        facts.kind = ParameterFacts::Kind::Choice;
        findChoices(effect, facts, *steps);
        return facts;
    }
    int lowDecimals = 0, highDecimals = 0;
    const auto low = displayedNumber(displayAt(effect, index, 0.0f), &lowDecimals);
    const auto high = displayedNumber(displayAt(effect, index, 1.0f), &highDecimals);
    const auto middle = displayedNumber(displayAt(effect, index, 0.5f));
    // Declared steps above 32 (up to 128) still give a list when the two ends and the middle are
    // not all numbers with different ends.
    if (steps && !(low && high && middle && *low != *high)) {
        facts.kind = ParameterFacts::Kind::Choice;
        findChoices(effect, facts, *steps);
        return facts;
    }
    // The middle must read as a number too, though only the ends set the range.
    if (low && high && middle && *low != *high) {
        facts.kind = ParameterFacts::Kind::Number;
        facts.minimum = std::min(*low, *high);
        facts.maximum = std::max(*low, *high);
        facts.rising = *high > *low;
        // Half a unit of the last digit shown by the coarser end. For example, "0.0" and "100"
        // give min(1, 0) = 0 and so 0.5; "0.00" and "1.00" give 0.005.
        facts.resolution = 0.5 * std::pow(10.0, -std::min(lowDecimals, highDecimals));
        return facts;
    }
    // Reads 65 points. More than 64 distinct texts happens only when all 65 differ, and then the
    // display is treated as free text with no list.
    findChoices(effect, facts, static_cast<int32_t>(kMaxChoices));
    facts.kind = facts.choices.size() <= kMaxChoices ? ParameterFacts::Kind::Choice
                                                     : ParameterFacts::Kind::Text;
    if (facts.kind == ParameterFacts::Kind::Text) facts.choices.clear();
    return facts;
}

}  // namespace

ParameterFacts surveyParameter(vsthost::Effect& effect, int32_t index) {
    ParameterFacts facts = probeParameter(effect, index);
    // Probing leaves the parameter at the last point read, so the default is set back.
    effect.setParameter(index, facts.defaultNormalized);
    return facts;
}

namespace {

struct Quantity {
    double value = 0.0;
    std::string unit;
};

Quantity parseQuantity(const ParameterFacts& facts, const std::string& typed) {
    const std::string text = trimmed(typed);
    char* end = nullptr;
    Quantity quantity;
    quantity.value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str()) {
        throw Failure("'" + typed + "' is not a number; '" + facts.name + "' takes a number in " +
                      rangeText(facts));
    }
    // An infinity is a value only where the range itself reaches it ("-inf dB").
    const bool rangeReaches = (quantity.value < 0 && facts.minimum == -HUGE_VAL) ||
                              (quantity.value > 0 && facts.maximum == HUGE_VAL);
    // For example, with a range of -inf .. 0 dB, "-inf" is taken but "inf" is refused; "nan" is
    // always refused.
    if (!std::isfinite(quantity.value) && !(std::isinf(quantity.value) && rangeReaches)) {
        throw Failure("'" + typed + "' is not a finite number; '" + facts.name +
                      "' takes a number in " + rangeText(facts));
    }
    // Whatever follows the number, trimmed, is the unit: "250ms" gives "ms".
    quantity.unit = trimmed(end);
    return quantity;
}

double inParameterUnit(const ParameterFacts& facts, const Quantity& quantity, std::ostream& notes) {
    // No unit, or the plug-in's own unit in any case, means the number is already in the
    // parameter's unit.
    if (quantity.unit.empty() || sameIgnoringCase(quantity.unit, facts.unit)) {
        return quantity.value;
    }
    const Unit* given = findUnit(quantity.unit);
    if (given == nullptr) {
        throw Failure("unknown unit '" + quantity.unit + "' for '" + facts.name + "'" +
                      (facts.unit.empty() ? std::string() : " (in " + facts.unit + ")"));
    }
    if (facts.unit.empty()) {
        // The plug-in names no unit, so the kind of value comes from the
        // parameter's name where that says it; a unit of another kind, or any
        // unit for a name that says nothing, is refused rather than guessed.
        const char* kind = dimensionNamed(facts.name);
        if (kind == nullptr || std::strcmp(kind, given->dimension) != 0) {
            throw Failure(
                "'" + facts.name + "' names no unit" +
                (kind != nullptr ? std::string(" but is a value in ") + kind : std::string()) +
                ", so '" + quantity.unit + "' does not convert to it; type " +
                (kind != nullptr ? std::string("a value in ") + kind
                                 : "the number alone (" + rangeText(facts) + ")"));
        }
        // For example, "250 ms" for "Delay": the name gives s, ms is in s, so the value is 0.25,
        // with a note because the factor is not 1.
        const double value = quantity.value * given->factor;
        if (given->factor != 1.0) {
            notes << "vst2-render: note: '" << facts.name << "' names no unit; reading "
                  << number(quantity.value) << ' ' << quantity.unit << " as " << number(value)
                  << ' ' << given->dimension << '\n';
        }
        return value;
    }
    const Unit* own = findUnit(facts.unit);
    // The plug-in's unit must be in the table and share the typed unit's dimension.
    if (own == nullptr || std::strcmp(own->dimension, given->dimension) != 0) {
        throw Failure("'" + facts.name + "' is in " + facts.unit + "; '" + quantity.unit +
                      "' does not convert to it");
    }
    // For example, a parameter in ms typed as "0.3 s" gives 0.3 * 1 / 1e-3 = 300.
    return quantity.value * given->factor / own->factor;
}

// The first normalised value (by bisection over a display that moves one way
// only) at which `past` holds.
float boundary(vsthost::Effect& probe, const ParameterFacts& facts,
               const std::function<bool(double)>& past) {
    // Throughout the loop `past` is taken as false at `low` and true at `high`; if it never holds,
    // 1.0 is returned.
    float low = 0.0f, high = 1.0f;
    for (int step = 0; step < kSearchSteps; ++step) {
        // A display that is no number reads as NaN, which makes `past` false, so the search moves
        // upward past it.
        const float middle = low + (high - low) / 2.0f;
        // Stops once the floats between low and high can no longer be split.
        if (middle <= low || middle >= high) break;
        (past(valueAt(probe, facts.index, middle)) ? high : low) = middle;
    }
    return high;
}

// The middle of the normalised values that display `target`: a display that
// rounds shows one text over a stretch, whose middle is the value meant.
float searchNormalized(vsthost::Effect& probe, const ParameterFacts& facts, double target) {
    // `reached` holds at or beyond the target in the display's direction, `passed` only strictly
    // beyond it; their two boundaries bracket the stretch that shows the target.
    const auto reached = [&facts, target](double shown) {
        return facts.rising ? shown >= target : shown <= target;
    };
    const auto passed = [&facts, target](double shown) {
        return facts.rising ? shown > target : shown < target;
    };
    const float first = boundary(probe, facts, reached);
    const float beyond = boundary(probe, facts, passed);
    // For example, a one-decimal display showing "2.0" from about 0.40 to 0.42, with target 2,
    // gives first ≈ 0.40, beyond ≈ 0.42 and middle ≈ 0.41.
    const float middle = first + (beyond - first) / 2.0f;
    const double atMiddle = valueAt(probe, facts.index, middle);
    const double atFirst = valueAt(probe, facts.index, first);
    // The middle is used only when its display is at least as close to the target as the first
    // point's.
    return std::abs(atMiddle - target) <= std::abs(atFirst - target) ? middle : first;
}

// A choice typed as its text in any case, or as the number it shows: DPF's
// switches show "1.000000", and "1" means that.
bool namesChoice(const std::string& choice, const std::string& typed) {
    if (sameIgnoringCase(choice, typed)) return true;
    char* choiceEnd = nullptr;
    char* typedEnd = nullptr;
    const double shown = std::strtod(choice.c_str(), &choiceEnd);
    const double wanted = std::strtod(typed.c_str(), &typedEnd);
    // strtod on an empty text consumes nothing, yet its end points at '\0' and the value is 0.
    // Without the emptiness check, "" would name a choice shown as "0".
    return !choice.empty() && !typed.empty() && *choiceEnd == '\0' && *typedEnd == '\0' &&
           shown == wanted;
}

std::string choiceList(const ParameterFacts& facts) {
    std::string list;
    for (const Choice& choice : facts.choices) list += (list.empty() ? "" : ", ") + choice.text;
    return list;
}

}  // namespace

std::string withUnit(const std::string& display, const std::string& unit) {
    return unit.empty() ? display : display + " " + unit;
}

std::string rangeText(const ParameterFacts& facts) {
    switch (facts.kind) {
        case ParameterFacts::Kind::Number:
            return withUnit(number(facts.minimum) + " .. " + number(facts.maximum), facts.unit);
        case ParameterFacts::Kind::Choice: {
            std::string list;
            for (const Choice& choice : facts.choices) {
                list += (list.empty() ? "" : " | ") + choice.text;
            }
            return list;
        }
        case ParameterFacts::Kind::Text: break;
    }
    return "text";
}

std::optional<int32_t> findParameter(const std::vector<ParameterFacts>& allFacts,
                                     const std::string& name) {
    std::optional<int32_t> caseless;
    int caselessMatches = 0;
    for (const ParameterFacts& facts : allFacts) {
        // An exact match returns at once, even after caseless hits. A caseless match counts only
        // when it is unique: parameters "Gain" and "GAIN" make "gain" unresolved.
        if (facts.name == name) return facts.index;
        if (sameIgnoringCase(facts.name, name)) {
            caseless = facts.index;
            ++caselessMatches;
        }
    }
    return caselessMatches == 1 ? caseless : std::nullopt;
}

std::string parameterList(const std::vector<ParameterFacts>& allFacts) {
    std::string list;
    for (const ParameterFacts& facts : allFacts) {
        list += (list.empty() ? "" : ", ") + std::to_string(facts.index) + " '" + facts.name + "'";
    }
    return list.empty() ? "(none)" : list;
}

ResolvedValue resolveValue(vsthost::Effect& probe, const ParameterFacts& facts,
                           const std::string& typed, bool clamp, std::ostream& warnings) {
    ResolvedValue resolved;
    resolved.index = facts.index;
    switch (facts.kind) {
        // The first choice named by the trimmed text wins. It is set by text when the plug-in
        // takes text, otherwise by its surveyed normalised point.
        case ParameterFacts::Kind::Choice: {
            const std::string wanted = trimmed(typed);
            for (const Choice& choice : facts.choices) {
                if (!namesChoice(choice.text, wanted)) continue;
                resolved.asText = facts.takesText;
                resolved.text = choice.text;
                resolved.normalized = choice.normalized;
                return resolved;
            }
            throw Failure("unknown choice '" + typed + "' for '" + facts.name +
                          "'; choose one of: " + choiceList(facts));
        }
        case ParameterFacts::Kind::Text:
            if (!facts.takesText) {
                throw Failure("'" + facts.name + "' takes no typed values (it shows '" +
                              facts.defaultDisplay + "'); use --set-normalized " +
                              std::to_string(facts.index) + "=VALUE");
            }
            resolved.asText = true;
            resolved.text = typed;
            return resolved;
        case ParameterFacts::Kind::Number: break;
    }
    double value = inParameterUnit(facts, parseQuantity(facts, typed), warnings);
    // The slack is half a display digit. For example, with range 0 .. 100 and resolution 0.5,
    // 100.4 passes and is clamped silently to 100, while 101 fails, or with `clamp` warns and uses
    // 100.
    const double slack = facts.resolution;
    if (value < facts.minimum - slack || value > facts.maximum + slack) {
        const std::string message = "'" + facts.name + "' = " + trimmed(typed) +
                                    " is outside its range " + rangeText(facts);
        if (!clamp) throw Failure(message);
        value = std::clamp(value, facts.minimum, facts.maximum);
        warnings << "vst2-render: warning: " << message << "; using " << number(value) << '\n';
    }
    value = std::clamp(value, facts.minimum, facts.maximum);
    resolved.plain = value;
    // A plug-in that takes text gets the number as text with nine significant digits, and no
    // search is run.
    if (facts.takesText) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.9g", value);
        resolved.asText = true;
        resolved.text = text;
        return resolved;
    }
    // Searched and read back on the probe, which is then restored to its default.
    resolved.normalized = searchNormalized(probe, facts, value);
    const double shown = valueAt(probe, facts.index, resolved.normalized);
    probe.setParameter(facts.index, facts.defaultNormalized);
    // One step of a 32-bit normalised value, or of the display's last digit.
    const double step =
        std::max(2.0 * facts.resolution, (facts.maximum - facts.minimum) * std::ldexp(1.0, -22));
    // The equality test comes first because two infinite values differ by NaN, which fails the
    // tolerance test. For example, range 0 .. 100 with resolution 0.05 gives step max(0.1, 100 *
    // 2^-22 ≈ 2.4e-5) = 0.1.
    if (shown != value && !(std::abs(shown - value) <= step)) {
        throw Failure("'" + facts.name + "' cannot be set to " + trimmed(typed) +
                      "; the nearest value it takes is " + number(shown));
    }
    return resolved;
}

void applyValue(vsthost::Effect& effect, const ParameterFacts& facts, const ResolvedValue& value) {
    if (!value.asText) {
        effect.setParameter(value.index, value.normalized);
        return;
    }
    // On refusal, the message shows what the plug-in displays now.
    if (!effect.setParamFromText(value.index, value.text)) {
        throw Failure("the plug-in refused '" + value.text + "' for parameter '" + facts.name +
                      "' (now " + withUnit(effect.paramDisplay(value.index), facts.unit) + ")");
    }
}

// Reads the display at each k/1024, with NaN where it shows no number, then restores the probe's
// default.
ValueMap::ValueMap(vsthost::Effect& probe, const ParameterFacts& facts) {
    shown.reserve(kValueMapSize);
    for (int k = 0; k < kValueMapSize; ++k) {
        shown.push_back(valueAt(probe, facts.index,
                                static_cast<float>(k) / static_cast<float>(kValueMapSize - 1)));
    }
    probe.setParameter(facts.index, facts.defaultNormalized);
}

float ValueMap::normalizedFor(double plain) const {
    if (shown.size() < 2) return 0.0f;
    // The direction comes only from the two ends.
    const bool rising = shown.back() >= shown.front();
    const auto last = shown.size() - 1;
    for (size_t k = 0; k < last; ++k) {
        const double a = shown[k], b = shown[k + 1];
        // Takes the first segment whose end reaches `plain`. The last segment is taken regardless,
        // so values past either end fall into the first or last segment.
        const bool inside = rising ? plain <= b : plain >= b;
        if (!inside && k + 1 < last) continue;
        // The fraction is clamped to [0, 1], so values outside the range map to the ends, and a
        // flat segment gives its start. For example, shown[10] = 5 and shown[11] = 7 with plain 6
        // give (10 + 0.5) / 1024.
        const double fraction = a == b ? 0.0 : std::clamp((plain - a) / (b - a), 0.0, 1.0);
        return static_cast<float>((static_cast<double>(k) + fraction) / static_cast<double>(last));
    }
    return rising ? 1.0f : 0.0f;
}

}  // namespace vst2render
