// Shared pieces of the VST 2.x translation tests: a scriptable host, an
// instance opened through the real entry steps, and host event lists; the
// test effects and chunk builders come from the core's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "framework/vst2/abi.h"
#include "framework/vst2/entry.h"
#include "framework/vst2/instance.h"
#include "tests/framework/test_effect.h"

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
    const char* vendor = nullptr;          // answer to audioMasterGetVendorString; null: none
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
            case mpc::audioMasterGetVendorString:
                if (vendor == nullptr) return 0;
                std::strcpy(static_cast<char*>(ptr), vendor);
                return 1;
            case mpc::audioMasterProcessEvents:
                record(static_cast<const mpc::VstEvents*>(ptr));
                return 1;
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

    Effect& effect() const {
        return *static_cast<Effect*>(static_cast<mpc::Plugin*>(record->object));
    }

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

}  // namespace mpc_test
