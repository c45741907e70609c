// What a person can know about a plug-in's parameters and how a typed value
// reaches one. VST 2.x gives a host only normalised values, display texts and a
// unit label, so ranges, defaults and choices are found by asking the plug-in
// what it displays at chosen normalised values (on an instance kept for that,
// or with every value put back). Values are typed in the plug-in's own units,
// with a unit that converts to it ("0.5 kHz" for a parameter in Hz).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/vst2_host.h"

namespace vst2render {

struct Choice {
    std::string text;
    float normalized = 0.0f;  // a value that displays `text`
};

struct ParameterFacts {
    enum class Kind {
        Number,  // the display reads as a number at both ends of the range
        Choice,  // a list of texts (switches, lists, integer steps)
        Text,    // anything else: typed text goes to the plug-in as it is
    };
    int32_t index = 0;
    std::string name;
    std::string unit;  // the plug-in's label, may be empty
    Kind kind = Kind::Text;
    double minimum = 0.0;  // Number: display values at the ends, in order
    double maximum = 0.0;
    bool rising = true;     // Number: the display grows with the normalised value
    double resolution = 0;  // Number: half a step of the display's last digit
    std::string defaultDisplay;
    float defaultNormalized = 0.0f;
    std::vector<Choice> choices;
    bool takesText = false;  // the plug-in reads its own display text back
};

// [main-thread] Probes parameter `index` of `effect` (a few dozen changes at
// most) and puts its value back; may throw whatever the plug-in throws.
ParameterFacts surveyParameter(vsthost::Effect& effect, int32_t index);
// [main-thread] What a parameter tells without being changed: name, unit and
// current value; no range and no choices known (Kind::Text, takes no text).
ParameterFacts unsurveyedFacts(vsthost::Effect& effect, int32_t index);

// "0 .. 16000 Hz", "Sine | Triangle" or "text".
std::string rangeText(const ParameterFacts& facts);
// The display text followed by the unit, as a person reads it ("30 %").
std::string withUnit(const std::string& display, const std::string& unit);

// An index by exact name, else by a name that differs only in case if just one does.
std::optional<int32_t> findParameter(const std::vector<ParameterFacts>& allFacts,
                                     const std::string& name);
std::string parameterList(const std::vector<ParameterFacts>& allFacts);

// How one typed value is put into an instance: as text the plug-in reads, or
// as a normalised value found on the survey instance.
struct ResolvedValue {
    int32_t index = 0;
    bool asText = false;
    std::string text;
    float normalized = 0.0f;
    double plain = 0.0;  // Number parameters: the value in the plug-in's unit
};

// Reads `typed` for `facts` (a number with an optional unit, or a choice) and
// finds how to set it. Throws Failure naming the range, the valid choices or
// the unknown unit; with `clamp`, a value outside the range is brought inside
// and reported on `warnings` instead. `probe` is an instance that may be changed.
ResolvedValue resolveValue(vsthost::Effect& probe, const ParameterFacts& facts,
                           const std::string& typed, bool clamp, std::ostream& warnings);

// Sets a resolved value; throws Failure when the plug-in refuses the text.
void applyValue(vsthost::Effect& effect, const ParameterFacts& facts, const ResolvedValue& value);

// Maps values of one Number parameter to normalised values without asking the
// plug-in each time, for automation of plug-ins that take no text: a table of
// displayed values over the normalised range, read backwards.
class ValueMap {
public:
    ValueMap() = default;
    ValueMap(vsthost::Effect& probe, const ParameterFacts& facts);
    float normalizedFor(double plain) const;

private:
    std::vector<double> shown;  // displayed value at k / (size - 1)
};

}  // namespace vst2render
