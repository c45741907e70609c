#include "plugin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vst2.h"

namespace mpc {

Plugin::~Plugin() = default;

void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, uint32_t) {}
bool Plugin::formatParameterText(int32_t, float, std::string&) { return false; }

intptr_t Plugin::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                          float opt) const {
    if (hostCallback == nullptr || record == nullptr) return 0;
    return hostCallback(record, opcode, index, value, ptr, opt);
}

// ---------------------------------------------------------------- parameters

int32_t Plugin::addParameter(const Parameter& descriptor) {
    parameters.push_back(descriptor);
    parameterValues.push_back(
        std::make_unique<ParameterCell>(descriptor.toNormalized(descriptor.defaultValue)));
    return numParameters() - 1;
}

float Plugin::normalizedValue(int32_t index) const {
    return parameterValues[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
}

void Plugin::commitNormalized(int32_t index, float normalized) {
    const float stored = clampUnit(normalized);
    parameterValues[static_cast<size_t>(index)]->store(stored, std::memory_order_relaxed);
    parameterChanged(index, parameters[static_cast<size_t>(index)].toPlain(stored));
}

void Plugin::setParameterPlain(int32_t index, float plain) {
    if (!validParameter(index)) return;
    commitNormalized(index, parameters[static_cast<size_t>(index)].toNormalized(plain));
}

std::string Plugin::getParameterText(int32_t index) {
    const Parameter& p = parameters[static_cast<size_t>(index)];
    const float plain = p.toPlain(normalizedValue(index));
    std::string text;
    if (formatParameterText(index, plain, text)) return text;
    return p.formatValue(plain);
}

bool Plugin::setParameterFromText(int32_t index, const char* text) {
    if (text == nullptr || !validParameter(index)) return false;
    const Parameter& p = parameters[static_cast<size_t>(index)];
    float plain = 0.0f;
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
        const double number = std::strtod(text, &end);
        if (end == text) return false;
        plain = static_cast<float>(number);
    }
    setParameterPlain(index, plain);
    return true;
}

// ------------------------------------------------------------------ programs

void Plugin::addPreset(const char* name, std::vector<float> values) {
    presets.push_back(Preset{name != nullptr ? name : "", std::move(values)});
}

int32_t Plugin::programCount() const {
    return presets.empty() ? 1 : static_cast<int32_t>(presets.size());
}

void Plugin::setProgram(int32_t index) {
    if (index < 0 || presets.empty() || index >= static_cast<int32_t>(presets.size())) return;
    currentProgram = index;
    const Preset& program = presets[static_cast<size_t>(index)];
    for (size_t k = 0; k < program.values.size() && k < parameters.size(); ++k)
        commitNormalized(static_cast<int32_t>(k), parameters[k].toNormalized(program.values[k]));
    resetRequested.store(true, std::memory_order_release);
}

const char* Plugin::programName(int32_t index) const {
    if (index < 0) return nullptr;
    if (presets.empty()) return index == 0 ? "Default" : nullptr;
    if (index >= static_cast<int32_t>(presets.size())) return nullptr;
    return presets[static_cast<size_t>(index)].name.c_str();
}

// --------------------------------------------------------------- state chunk

namespace {

constexpr uint8_t kChunkMagic[4] = {'M', 'P', 'C', 'P'};
constexpr uint32_t kChunkVersion = 2;
constexpr size_t kChunkHeaderSize = 12;
constexpr size_t kMaxKeyLength = 255;

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    appendU32(out, bits);
}

// Unaligned little-endian reads; the caller has checked the bounds.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float readF32(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

const std::vector<uint8_t>& Plugin::getChunk() {
    chunkBuffer.clear();
    for (uint8_t b : kChunkMagic) chunkBuffer.push_back(b);
    appendU32(chunkBuffer, kChunkVersion);
    appendU32(chunkBuffer, static_cast<uint32_t>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const std::string& key = parameters[i].key;
        const size_t length = key.size() < kMaxKeyLength ? key.size() : kMaxKeyLength;
        chunkBuffer.push_back(static_cast<uint8_t>(length));
        chunkBuffer.insert(chunkBuffer.end(), key.begin(), key.begin() + static_cast<ptrdiff_t>(length));
        const float normalized = normalizedValue(static_cast<int32_t>(i));
        appendF32(chunkBuffer, parameters[i].toPlain(normalized));
        appendF32(chunkBuffer, normalized);
    }
    std::vector<uint8_t> extra;
    saveExtraState(extra);
    appendU32(chunkBuffer, static_cast<uint32_t>(extra.size()));
    chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
    return chunkBuffer;
}

// The bytes come from a project file that may be damaged or hostile: every
// bound is checked as "bytes left >= bytes needed", which cannot overflow,
// and nothing at or past `size` is read.
bool Plugin::setChunk(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || size < kChunkHeaderSize || std::memcmp(bytes, kChunkMagic, 4) != 0)
        return false;
    const uint32_t chunkVersion = readU32(bytes + 4);
    const uint32_t count = readU32(bytes + 8);
    const size_t valueBytes = chunkVersion >= 2 ? 8 : 4;
    size_t pos = kChunkHeaderSize;
    for (uint32_t entry = 0; entry < count; ++entry) {
        if (pos >= size) return false;
        const size_t keyLength = bytes[pos];
        const size_t left = size - pos - 1;
        if (left < keyLength + 4) return false;
        const uint8_t* key = bytes + pos + 1;
        const float plain = readF32(key + keyLength);
        if (left < keyLength + valueBytes) return false;
        const bool hasStored = valueBytes == 8;
        const float stored = hasStored ? readF32(key + keyLength + 4) : 0.0f;
        pos += 1 + keyLength + valueBytes;

        size_t index = 0;
        while (index < parameters.size() &&
               !(parameters[index].key.size() == keyLength &&
                 std::memcmp(parameters[index].key.data(), key, keyLength) == 0))
            ++index;
        if (index == parameters.size()) continue;

        // The plain value decides; the stored normalised value is taken only
        // while it still maps to it, so a changed range cannot misplace a value.
        const Parameter& p = parameters[index];
        constexpr float kTolerance = 0.0001f;
        float n = p.toNormalized(plain);
        if (hasStored && stored >= 0.0f && stored <= 1.0f &&
            std::abs(p.toPlain(stored) - plain) <= (std::abs(plain) + 1.0f) * kTolerance)
            n = stored;
        commitNormalized(static_cast<int32_t>(index), n);
    }
    if (size - pos >= 4) {
        const uint32_t extraLength = readU32(bytes + pos);
        if (extraLength > 0 && size - pos - 4 >= extraLength)
            loadExtraState(bytes + pos + 4, extraLength);
    }
    resetRequested.store(true, std::memory_order_release);
    return true;
}

// ----------------------------------------------------------------- MIDI out

bool Plugin::sendMidi(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    return midiOut.push(deltaFrames, status, data1, data2);
}

}  // namespace mpc
