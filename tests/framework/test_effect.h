// Shared pieces of the core's contract tests: a test effect that records
// what the framework does to it, the effect driven through PluginAccess, and
// builders for parameters, state chunks and buffers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/flush_to_zero.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"

namespace mpc_test {

// ----------------------------------------------------------------- effect

// The identity of the test effects: stereo, no MIDI. Each test effect
// changes what its case needs.
inline mpc::PluginInfo testInfo() {
    return mpc::PluginInfo{
        "Recording Effect",
        "Tests",
        "0.0.1",
        1,
        mpc::PluginCategory::Effect,
        2,
        2,
        false,
        false,
        false,
        0,
        0,
        mpc::FormatIds{mpc::fourCC("rcrd"), "urn:tests:recording-effect", nullptr, nullptr}};
}

// The test identity as `change` leaves it.
template <class Change>
mpc::PluginInfo testInfoWith(Change change) {
    mpc::PluginInfo info = testInfo();
    change(info);
    return info;
}

// Records every call the framework makes into the effect, in order. Its
// virtuals are public so that tests may call them directly.
class RecordingEffect : public mpc::Plugin {
public:
    explicit RecordingEffect(const mpc::PluginInfo& info = testInfo()) : mpc::Plugin(info) {}

    struct Prepare {
        double sampleRate;
        int32_t maxBlockSize;
    };
    struct Change {
        int32_t index;
        float plain;
    };
    // What one process call received.
    struct Block {
        mpc::ProcessContext context;  // pointers valid only during the call
        std::vector<mpc::MidiMessage> midi;
        std::vector<std::vector<float>> outputsAtEntry;  // numSamples per non-null output
        bool flushToZero = false;
    };

    void prepare(double rate, int32_t blockSize) override {
        prepares.push_back({rate, blockSize});
        log.push_back("prepare");
    }
    void reset() override {
        ++resets;
        log.push_back("reset");
    }
    void process(mpc::ProcessContext& context) override {
        log.push_back("process");
        Block b;
        if (readsTime) context.time();
        b.context = context;
        b.context.timeSource = nullptr;  // not to be read after the call
        b.midi.assign(context.midiEvents, context.midiEvents + context.numMidiEvents);
        for (int32_t o = 0; context.outputs != nullptr && o < context.numOutputs; ++o) {
            const float* channel = context.outputs[o];
            b.outputsAtEntry.emplace_back();
            if (channel != nullptr)
                b.outputsAtEntry.back().assign(channel, channel + context.numSamples);
        }
        b.flushToZero = mpc::FlushToZeroGuard::flushToZeroEnabled();
        blocks.push_back(std::move(b));
        if (onProcess) onProcess(*this, context);
    }
    void parameterChanged(int32_t index, float plain) override {
        changes.push_back({index, plain});
    }
    void saveExtraState(std::vector<uint8_t>& data) override {
        ++extraSaves;
        data.insert(data.end(), extraToSave.begin(), extraToSave.end());
    }
    void loadExtraState(const uint8_t* data, uint32_t size) override {
        extraLoaded.emplace_back(data, data + size);
    }
    bool formatParameterText(int32_t index, float plain, std::string& text) override {
        return formatText ? formatText(index, plain, text) : false;
    }

    // Forgets what was recorded so far (construction, set-up steps).
    void clearRecords() {
        prepares.clear();
        resets = 0;
        blocks.clear();
        changes.clear();
        log.clear();
        extraLoaded.clear();
        extraSaves = 0;
    }

    bool readsTime = true;  // false: the transport is left unread, as most effects leave it
    std::vector<Prepare> prepares;
    int resets = 0;
    std::vector<Block> blocks;
    std::vector<Change> changes;
    std::vector<std::string> log;
    std::vector<uint8_t> extraToSave;
    std::vector<std::vector<uint8_t>> extraLoaded;
    int extraSaves = 0;
    std::function<void(RecordingEffect&, mpc::ProcessContext&)> onProcess;
    std::function<bool(int32_t, float, std::string&)> formatText;
};

// ------------------------------------------------------------ descriptors

inline mpc::Parameter floatParam(std::string key, float minValue, float maxValue,
                                 float defaultValue) {
    mpc::Parameter p;
    p.type = mpc::ParamType::Float;
    p.key = key;
    p.name = std::move(key);
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = defaultValue;
    return p;
}

inline mpc::Parameter intParam(std::string key, float minValue, float maxValue,
                               float defaultValue) {
    mpc::Parameter p = floatParam(std::move(key), minValue, maxValue, defaultValue);
    p.type = mpc::ParamType::Int;
    return p;
}

inline mpc::Parameter boolParam(std::string key, float defaultValue = 0.0f) {
    mpc::Parameter p = floatParam(std::move(key), 0.0f, 1.0f, defaultValue);
    p.type = mpc::ParamType::Bool;
    return p;
}

inline mpc::Parameter choiceParam(std::string key, std::vector<std::string> choices,
                                  int32_t defaultIndex = 0) {
    std::string name = key;
    return mpc::makeChoiceParameter(std::move(key), std::move(name), std::move(choices),
                                    defaultIndex);
}

// ----------------------------------------------------- shared test effects

// One parameter and one program.
class PlainEffect : public RecordingEffect {
public:
    PlainEffect() {
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
        addPreset("one", {0.5f});
    }
};

inline const char kThirtyChars[] = "Program name of thirty chars!!";
static_assert(sizeof kThirtyChars == 31);

class ProgramEffect : public RecordingEffect {
public:
    ProgramEffect() {
        addParameter(floatParam("a", 0.0f, 100.0f, 10.0f));
        addParameter(intParam("b", 1.0f, 8.0f, 1.0f));
        addParameter(boolParam("c"));
        addPreset("Full", {20.0f, 3.0f, 1.0f});
        addPreset("Short", {70.0f});
        addPreset("Long", {30.0f, 5.0f, 0.0f, 99.0f, 42.0f});
        addPreset("Clamp", {150.0f, -4.0f, 0.5f});
        addPreset(kThirtyChars, {});
    }
};

class NoProgramEffect : public RecordingEffect {
public:
    NoProgramEffect() { addParameter(floatParam("a", 0.0f, 100.0f, 10.0f)); }
};

class MidiSender : public RecordingEffect {
public:
    explicit MidiSender(const mpc::PluginInfo& info = testInfoWith([](mpc::PluginInfo& i) {
                            i.sendsMidi = true;
                        }))
        : RecordingEffect(info) {
        onProcess = [this](RecordingEffect&, mpc::ProcessContext&) {
            accepted.clear();
            for (int i = 0; i < toSend; ++i)
                accepted.push_back(sendMidi(i % 64, static_cast<uint8_t>(0x90 + (i & 0x0F)),
                                            static_cast<uint8_t>(i & 0x7F), 0x65));
        };
    }
    int toSend = 0;
    std::vector<bool> accepted;
};

class UndeclaredSender : public MidiSender {
public:
    UndeclaredSender() : MidiSender(testInfo()) {}
};

// --------------------------------------------------------------- instance

// One effect driven through PluginAccess, as every format's adapter drives it.
template <class Effect>
class Core {
public:
    Core() : owned(new Effect()) {}

    Effect& effect() const { return *owned; }

    // Normalised values; an index that names no parameter changes or reads nothing.
    void setParameter(int32_t index, float value) {
        if (owned->validParameter(index)) mpc::PluginAccess::commitNormalized(*owned, index, value);
    }
    float getParameter(int32_t index) const {
        return owned->validParameter(index) ? owned->normalizedValue(index) : 0.0f;
    }
    void process(float** inputs, float** outputs, int32_t n) {
        mpc::PluginAccess::processBlock(*owned, mpc::AudioBlock{inputs, outputs, n},
                                        mpc::HostTimeInfo{});
    }

private:
    std::unique_ptr<Effect> owned;
};

// ------------------------------------------------------------------ audio

// Two inputs and two outputs of `size` samples, inputs at 1 and outputs at 7
// so that clearing and untouched samples are told apart.
struct StereoBuffers {
    explicit StereoBuffers(size_t size)
        : in{std::vector<float>(size, 1.0f), std::vector<float>(size, 1.0f)},
          out{std::vector<float>(size, 7.0f), std::vector<float>(size, 7.0f)},
          inputs{in[0].data(), in[1].data()},
          outputs{out[0].data(), out[1].data()} {}

    std::vector<float> in[2];
    std::vector<float> out[2];
    float* inputs[2];
    float* outputs[2];
};

// ------------------------------------------------------------------ chunk

// Builds state chunks byte by byte, little-endian.
class ChunkBytes {
public:
    ChunkBytes& magic(const char* m = "MPCP") {
        bytes.insert(bytes.end(), m, m + 4);
        return *this;
    }
    ChunkBytes& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    ChunkBytes& u32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    ChunkBytes& f32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return u32(bits);
    }
    ChunkBytes& text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    ChunkBytes& header(uint32_t version, uint32_t count) { return magic().u32(version).u32(count); }
    // A version 2 entry.
    ChunkBytes& entry(const std::string& key, float plain, float stored) {
        return u8(static_cast<uint8_t>(key.size())).text(key).f32(plain).f32(stored);
    }
    // A version 0 or 1 entry.
    ChunkBytes& entryV1(const std::string& key, float plain) {
        return u8(static_cast<uint8_t>(key.size())).text(key).f32(plain);
    }

    std::vector<uint8_t> bytes;
};

// Hands the bytes over in a heap block of exactly their size, so that the
// address sanitizer reports any read past the end.
template <class Effect>
bool loadChunk(Core<Effect>& fx, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    return mpc::PluginAccess::setChunk(fx.effect(), exact.get(), bytes.size());
}

template <class Effect>
std::vector<uint8_t> saveChunk(Core<Effect>& fx) {
    return mpc::PluginAccess::getChunk(fx.effect());
}

inline uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace mpc_test
