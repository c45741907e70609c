// Shared pieces of the framework tests: a scriptable host, a test effect that
// records what the framework does to it, an instance opened through the real
// entry steps, and builders for host event lists, state chunks and buffers.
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

#include "framework/vst2/entry.h"
#include "framework/flush_to_zero.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/vst2/abi.h"
#include "framework/vst2/instance.h"

namespace mpc_test {

// ------------------------------------------------------------------- host

// The host callback is a plain function pointer, so the one live FakeHost is
// reached through a static; tests run one at a time.
class FakeHost {
public:
    struct Call {
        mpc::EffectRecord* effect;
        int32_t opcode;
        int32_t index;
        intptr_t value;
        void* ptr;
        float opt;
    };
    // One audioMasterProcessEvents call, copied while the list is valid.
    struct Delivery {
        int32_t numEvents;
        intptr_t reserved;
        std::vector<mpc::VstMidiEvent> events;
    };

    FakeHost() { active = this; }
    ~FakeHost() { active = nullptr; }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    static intptr_t callback(mpc::EffectRecord* effect, int32_t opcode, int32_t index,
                             intptr_t value, void* ptr, float opt) {
        return active != nullptr ? active->answer(effect, opcode, index, value, ptr, opt) : 0;
    }

    std::vector<Call> callsWith(int32_t opcode) const {
        std::vector<Call> found;
        for (const Call& c : calls)
            if (c.opcode == opcode) found.push_back(c);
        return found;
    }

    intptr_t versionAnswer = 2400;
    mpc::VstTimeInfo* timeInfo = nullptr;  // answer to audioMasterGetTime
    std::vector<Call> calls;
    std::vector<Delivery> deliveries;

private:
    intptr_t answer(mpc::EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                    void* ptr, float opt) {
        calls.push_back({effect, opcode, index, value, ptr, opt});
        switch (opcode) {
            case mpc::audioMasterVersion: return versionAnswer;
            case mpc::audioMasterGetTime: return reinterpret_cast<intptr_t>(timeInfo);
            case mpc::audioMasterProcessEvents: record(static_cast<const mpc::VstEvents*>(ptr)); return 1;
            default: return 0;
        }
    }

    void record(const mpc::VstEvents* list) {
        Delivery d{list->numEvents, list->reserved, {}};
        const auto* pointers = reinterpret_cast<mpc::VstEvent* const*>(
            reinterpret_cast<const unsigned char*>(list) + offsetof(mpc::VstEvents, events));
        for (int32_t i = 0; i < list->numEvents; ++i) {
            mpc::VstMidiEvent e;
            std::memcpy(&e, pointers[i], sizeof e);
            d.events.push_back(e);
        }
        deliveries.push_back(std::move(d));
    }

    static inline FakeHost* active = nullptr;
};

// ----------------------------------------------------------------- effect

// The identity of the test effects: stereo, no MIDI. Each test effect
// changes what its case needs.
inline mpc::PluginInfo testInfo() {
    return mpc::PluginInfo{"Recording Effect", "Tests", "0.0.1", 1, mpc::PluginCategory::Effect,
                           2, 2, false, false, false, 0, 0,
                           mpc::FormatIds{mpc::fourCC("rcrd"), "urn:tests:recording-effect",
                                          nullptr, nullptr}};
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
        b.context = context;
        b.midi.assign(context.midiEvents, context.midiEvents + context.numMidiEvents);
        for (int32_t o = 0; context.outputs != nullptr && o < context.numOutputs; ++o) {
            const float* channel = context.outputs[o];
            b.outputsAtEntry.emplace_back();
            if (channel != nullptr) b.outputsAtEntry.back().assign(channel, channel + context.numSamples);
        }
        b.flushToZero = mpc::FlushToZeroGuard::flushToZeroEnabled();
        blocks.push_back(std::move(b));
        if (onProcess) onProcess(*this, context);
    }
    void parameterChanged(int32_t index, float plain) override { changes.push_back({index, plain}); }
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

inline mpc::Parameter intParam(std::string key, float minValue, float maxValue, float defaultValue) {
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

// --------------------------------------------------------------- instance

template <class Effect>
mpc::Plugin* create() {
    return new Effect();
}

// One effect opened through the real entry steps and closed with effClose.
template <class Effect>
class Instance {
public:
    Instance() : record(mpc::openEffect(nullptr, &create<Effect>)) {}
    explicit Instance(FakeHost&) : record(mpc::openEffect(&FakeHost::callback, &create<Effect>)) {}
    ~Instance() { close(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Effect& effect() const { return *static_cast<Effect*>(static_cast<mpc::Plugin*>(record->object)); }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return record->dispatcher(record, opcode, index, value, ptr, opt);
    }
    void setParameter(int32_t index, float value) { record->setParameter(record, index, value); }
    float getParameter(int32_t index) { return record->getParameter(record, index); }
    void process(float** inputs, float** outputs, int32_t n) {
        record->processReplacing(record, inputs, outputs, n);
    }
    void close() {
        if (record != nullptr) dispatch(mpc::effClose);
        record = nullptr;
    }

    mpc::EffectRecord* record;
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

// ------------------------------------------------------------------- MIDI

// A host event list as hosts build it: count, reserved, then the pointers.
class HostEvents {
public:
    HostEvents& midi(int32_t deltaFrames, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
        mpc::VstMidiEvent e{};
        e.type = mpc::kVstMidiType;
        e.byteSize = sizeof e;
        e.deltaFrames = deltaFrames;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        storage.push_back(e);
        pointers.push_back(reinterpret_cast<mpc::VstEvent*>(&storage.back()));
        return *this;
    }
    HostEvents& sysex(int32_t deltaFrames) {
        mpc::VstMidiEvent e{};
        e.type = mpc::kVstSysExType;
        e.byteSize = sizeof e;
        e.deltaFrames = deltaFrames;
        e.midiData[0] = static_cast<char>(0x90);  // would be a note if it were read
        storage.push_back(e);
        pointers.push_back(reinterpret_cast<mpc::VstEvent*>(&storage.back()));
        return *this;
    }
    HostEvents& null() {
        pointers.push_back(nullptr);
        return *this;
    }

    // Valid until the next change of this object.
    mpc::VstEvents* list() {
        static_assert(offsetof(mpc::VstEvents, events) == 2 * sizeof(intptr_t));
        words.assign(2 + pointers.size(), 0);
        const int32_t count = static_cast<int32_t>(pointers.size());
        std::memcpy(words.data(), &count, sizeof count);
        std::memcpy(words.data() + 2, pointers.data(), pointers.size() * sizeof(void*));
        return reinterpret_cast<mpc::VstEvents*>(words.data());
    }

private:
    std::deque<mpc::VstMidiEvent> storage;  // addresses stay put
    std::vector<mpc::VstEvent*> pointers;
    std::vector<intptr_t> words;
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
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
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
intptr_t loadChunk(Instance<Effect>& fx, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    return fx.dispatch(mpc::effSetChunk, 0, static_cast<intptr_t>(bytes.size()), exact.get());
}

template <class Effect>
std::vector<uint8_t> saveChunk(Instance<Effect>& fx) {
    void* data = nullptr;
    const intptr_t size = fx.dispatch(mpc::effGetChunk, 0, 0, &data);
    const auto* first = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(first, first + size);
}

inline uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace mpc_test
