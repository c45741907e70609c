/*
 * Keeps each parameter as two relaxed atomic words, the clamped normalised value and the plain
 * value hosts read back, and sends every change through commitValue, which stores both, counts the
 * commit and tells the effect through parameterChanged. Plain values, text and programs are each
 * turned into a normalised value and committed. setProgram also raises the reset request for the
 * audio thread. The virtual hooks do nothing or report nothing by default, so an effect overrides
 * only what it uses.
 */
#include "plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace mpc {

Plugin::Plugin(const PluginInfo& info)
    : identity(info),
      partChannels(static_cast<size_t>(info.numInputs > 0 ? info.numInputs : 0) +
                       static_cast<size_t>(info.numOutputs > 0 ? info.numOutputs : 0),
                   nullptr) {
    contract.configure(info.effectName, nullptr);
}

Plugin::~Plugin() = default;

void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, uint32_t) {}
bool Plugin::formatParameterText(int32_t, float, std::string&) { return false; }
int32_t Plugin::displayCount() const { return 0; }

int32_t Plugin::readDisplay(float*, int32_t) const { return 0; }

const char* Plugin::editorModule() const { return nullptr; }

uint32_t Plugin::tailSamples(double) const {
    // A tailSize of zero or below reports no tail.
    return identity.tailSize > 0 ? static_cast<uint32_t>(identity.tailSize) : 0;
}

// ---------------------------------------------------------------- parameters

int32_t Plugin::addParameter(const Parameter& descriptor) {
    parameters.push_back(descriptor);
    // The plain word is the default mapped there and back, so a default between steps reads back
    // as its step: Int 0..10 with default 3.4 gives 0.34, read back as 3.
    const float normalized = descriptor.toNormalized(descriptor.defaultValue);
    parameterValues.push_back(std::make_unique<ParameterCell>(normalized));
    plainValues.push_back(std::make_unique<std::atomic<float>>(descriptor.toPlain(normalized)));
    return numParameters() - 1;
}

const Parameter& Plugin::parameter(int32_t index) const {
    return parameters[static_cast<size_t>(index)];
}

float Plugin::normalizedValue(int32_t index) const {
    return parameterValues[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
}

// Every commit writes both words; while one runs, this may be a commit ahead
// of or behind normalizedValue, but always one commit's value.
float Plugin::plainValue(int32_t index) const {
    return plainValues[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
}

void Plugin::commitNormalized(int32_t index, float normalized) {
    const float stored = clampUnit(normalized);
    // The plain value hosts read back is the clamped normalised value mapped to plain.
    commitValue(index, stored, parameters[static_cast<size_t>(index)].toPlain(stored));
}

// The effect always hears the plain value of the stored normalised one, which
// is what every format can give it; the host's own number is only kept to be
// read back.
void Plugin::commitValue(int32_t index, float normalized, float shownPlain) {
    const size_t i = static_cast<size_t>(index);
    const float stored = clampUnit(normalized);
    plainValues[i]->store(shownPlain, std::memory_order_relaxed);
    parameterValues[i]->store(stored, std::memory_order_relaxed);
    // Adapters compare this count with one they saved to learn whether any value changed since; it
    // wraps at 2^32.
    commits.fetch_add(1, std::memory_order_relaxed);
    parameterChanged(index, parameters[i].toPlain(stored));
}

void Plugin::setParameterPlain(int32_t index, float plain) {
    if (!validParameter(index)) return;
    const Parameter& p = parameters[static_cast<size_t>(index)];
    const float normalized = p.toNormalized(plain);
    // A stepped value reads back as the step it takes; NaN as the range's start.
    const bool continuous = p.type == ParamType::Float && !std::isnan(plain);
    const float lo = std::min(p.minValue, p.maxValue);
    const float hi = std::max(p.minValue, p.maxValue);
    commitValue(index, normalized,
                continuous ? std::min(std::max(plain, lo), hi) : p.toPlain(normalized));
}

std::string Plugin::getParameterText(int32_t index) {
    return parameterText(index, normalizedValue(index));
}

std::string Plugin::parameterText(int32_t index, float normalized) {
    const Parameter& p = parameters[static_cast<size_t>(index)];
    const float plain = p.toPlain(normalized);
    std::string text;
    // The effect's own formatter comes first; neither path adds the unit.
    if (formatParameterText(index, plain, text)) return text;
    return p.formatValue(plain);
}

std::string Plugin::valueText(int32_t index, float plain) {
    const Parameter& p = parameters[static_cast<size_t>(index)];
    std::string text;
    if (!formatParameterText(index, plain, text)) text = p.formatValue(plain);
    // Float precision 1, value 440, label "Hz" gives "440.0 Hz".
    if (!p.shownUnit().empty()) text += " " + p.shownUnit();
    return text;
}

bool Plugin::setParameterFromText(int32_t index, const char* text) {
    float normalized = 0.0f;
    if (!parseParameterText(index, text, normalized)) return false;
    // On a parse failure the value stays as it was.
    commitNormalized(index, normalized);
    return true;
}

bool Plugin::parseParameterText(int32_t index, const char* text, float& normalized) const {
    float plain = 0.0f;
    if (!parsePlainText(index, text, plain)) return false;
    normalized = parameters[static_cast<size_t>(index)].toNormalized(plain);
    return true;
}

bool Plugin::parsePlainText(int32_t index, const char* text, float& plain) const {
    if (text == nullptr || !validParameter(index)) return false;
    const Parameter& p = parameters[static_cast<size_t>(index)];
    // Choice text must match one choice byte for byte, case included, and gives its index.
    if (p.type == ParamType::Choice) {
        if (p.choices.empty()) return false;
        const size_t length = std::strlen(text);
        size_t match = 0;
        while (match < p.choices.size() &&
               !(p.choices[match].size() == length &&
                 std::memcmp(p.choices[match].data(), text, length) == 0))
            ++match;
        if (match == p.choices.size()) return false;
        plain = static_cast<float>(match);
    } else {
        char* end = nullptr;
        // strtod reads a leading number and ignores what follows, so "440 Hz" gives 440; it fails
        // only when no number starts the text. The range clamp comes later, in toNormalized.
        const double number = std::strtod(text, &end);
        if (end == text) return false;
        plain = static_cast<float>(number);
    }
    return true;
}

// ------------------------------------------------------------------ programs

void Plugin::addPreset(const char* name, std::vector<float> values) {
    presets.push_back(Preset{name != nullptr ? name : "", std::move(values)});
}

int32_t Plugin::programCount() const {
    return presets.empty() ? 1 : static_cast<int32_t>(presets.size());
}

const Preset* Plugin::preset(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(presets.size())) return nullptr;
    return &presets[static_cast<size_t>(index)];
}

void Plugin::setProgram(int32_t index) {
    const Preset* selected = preset(index);
    // A number that names no preset changes nothing, not even current.
    if (selected == nullptr) return;
    current = index;
    const std::vector<float>& values = selected->values;
    // Preset values are plain; a short row leaves later parameters as they are, and extra values
    // are ignored.
    for (size_t k = 0; k < values.size() && k < parameters.size(); ++k)
        commitNormalized(static_cast<int32_t>(k), parameters[k].toNormalized(values[k]));
    // Stored with release after all the commits, so the audio thread resets before its next block.
    resetRequested.store(true, std::memory_order_release);
}

const char* Plugin::programName(int32_t index) const {
    // Without presets, only program 0 has a name.
    if (presets.empty()) return index == 0 ? "Default" : nullptr;
    const Preset* named = preset(index);
    return named != nullptr ? named->name.c_str() : nullptr;
}

// ----------------------------------------------------------------- MIDI out

bool Plugin::sendMidi(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    return midiOut.push(deltaFrames, status, data1, data2);
}

}  // namespace mpc
