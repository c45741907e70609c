// An LV2 host of a few lines around the adapter's own descriptor, for the
// translation tests: urid:map, a log:log that keeps its lines, port buffers
// and atom sequences written and read as a host does. The plug-in is the
// core's recording test effect, in the shape each test declares.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/lv2/adapter.h"
#include "framework/lv2/identity.h"
#include "tests/framework/test_effect.h"
#include "tests/lv2/lv2_host.h"

namespace mpc_test {

// The recording effect with the identity and parameter count the next
// instantiate asks for; the last one made stays reachable for the test.
class Lv2TestEffect : public RecordingEffect {
public:
    Lv2TestEffect() : RecordingEffect(nextInfo) {
        for (int32_t i = 0; i < nextParameters; ++i)
            addParameter(floatParam("p" + std::to_string(i), 0.0f, 10.0f, 1.0f));
        last = this;
    }
    static mpc::Plugin* make() { return new Lv2TestEffect(); }
    using mpc::Plugin::sendMidi;  // for a test's onProcess

    static inline mpc::PluginInfo nextInfo = testInfo();
    static inline int32_t nextParameters = 1;
    static inline Lv2TestEffect* last = nullptr;
};

// One short MIDI message at a frame, as it crosses an atom port.
struct Lv2Midi {
    int64_t frame;
    std::vector<uint8_t> bytes;
    bool operator==(const Lv2Midi& o) const { return frame == o.frame && bytes == o.bytes; }
};

class Lv2Rig {
public:
    enum class Log { Offered, None };

    Lv2Rig(const mpc::PluginInfo& info, int32_t parameters = 1, Log offered = Log::Offered,
           double rate = 48000.0) {
        Lv2TestEffect::nextInfo = info;
        Lv2TestEffect::nextParameters = parameters;
        if (!mpc::lv2Describe(entry, info, &Lv2TestEffect::make)) return;
        logFeature.handle = this;
        logFeature.printf = &Lv2Rig::logPrintf;
        logFeature.vprintf = &Lv2Rig::logVprintf;
        const LV2_Feature mapOffer{LV2_URID__map, urids.mapFeature()};
        const LV2_Feature logOffer{LV2_LOG__log, &logFeature};
        const LV2_Feature* features[] = {&mapOffer, offered == Log::Offered ? &logOffer : nullptr,
                                         nullptr};
        handle = entry.instantiate(&entry, rate, "", features);
        if (handle == nullptr) return;
        effect = Lv2TestEffect::last;
        layout = mpc::lv2PortLayout(*effect);
        controls.assign(static_cast<size_t>(parameters), 1.0f);
        for (int32_t c = 0; c < info.numInputs + info.numOutputs; ++c)
            audio.emplace_back(kFrames, c < info.numInputs ? 0.5f : 7.0f);
        connectAll();
    }
    ~Lv2Rig() {
        if (handle != nullptr) entry.cleanup(handle);
    }
    Lv2Rig(const Lv2Rig&) = delete;
    Lv2Rig& operator=(const Lv2Rig&) = delete;

    static constexpr uint32_t kFrames = 512;

    void connect(int32_t port, void* data) {
        entry.connect_port(handle, static_cast<uint32_t>(port), data);
    }
    void connectAll() {
        for (int32_t i = 0; i < layout.numParameters; ++i)
            connect(i, &controls[static_cast<size_t>(i)]);
        for (size_t c = 0; c < audio.size(); ++c)
            connect(layout.firstInput() + static_cast<int32_t>(c), audio[c].data());
        connect(layout.control(), atomIn.data());
        if (layout.midiOutput) connect(layout.midiOut(), atomOut.data());
        if (layout.latencyOutput) connect(layout.latency(), &latency);
        clearInput();
    }
    float* channel(int32_t c) { return audio[static_cast<size_t>(c)].data(); }
    float* output(int32_t c) { return channel(effect->info().numInputs + c); }

    // The atom input: emptied after every run, as a host does.
    void clearInput() {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomIn.data());
        sequence->atom.type = urids.map(LV2_ATOM__Sequence);
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }
    // One event of `type` with `body` at `frame`, appended to the atom input.
    void send(int64_t frame, LV2_URID type, const void* body, uint32_t size) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomIn.data());
        auto* event = reinterpret_cast<LV2_Atom_Event*>(
            reinterpret_cast<uint8_t*>(&sequence->body) + sequence->atom.size);
        event->time.frames = frame;
        event->body.type = type;
        event->body.size = size;
        std::memcpy(&event->body + 1, body, size);
        sequence->atom.size +=
            lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + size);
    }
    void sendMidi(const Lv2Midi& message) {
        send(message.frame, urids.map(LV2_MIDI__MidiEvent), message.bytes.data(),
             static_cast<uint32_t>(message.bytes.size()));
    }
    // A time:Position that sets the tempo alone.
    void sendTempo(int64_t frame, double beatsPerMinute) {
        struct {
            LV2_Atom_Object_Body object;
            LV2_Atom_Property_Body key;
            double value;
        } body{
            {0, urids.map(LV2_TIME__Position)},
            {urids.map(LV2_TIME__beatsPerMinute), 0, {sizeof(double), urids.map(LV2_ATOM__Double)}},
            beatsPerMinute};
        send(frame, urids.map(LV2_ATOM__Object), &body, sizeof body);
    }

    // The output sequence gets `room` bytes of body, as a host's atom size says.
    void offerOutputRoom(uint32_t room) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
        sequence->atom.type = 0;
        sequence->atom.size = room;
    }
    std::vector<Lv2Midi> midiOut() const {
        std::vector<Lv2Midi> found;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(atomOut.data());
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&event->body + 1);
            found.push_back({event->time.frames, {bytes, bytes + event->body.size}});
        }
        return found;
    }

    void activate() { entry.activate(handle); }
    void deactivate() { entry.deactivate(handle); }
    void run(uint32_t frames = kFrames) {
        offerOutputRoom(static_cast<uint32_t>(atomOut.size() * 8 - sizeof(LV2_Atom)));
        entry.run(handle, frames);
        clearInput();
    }

    const LV2_State_Interface& state() const {
        return *static_cast<const LV2_State_Interface*>(entry.extension_data(LV2_STATE__interface));
    }
    // A state holding `chunk` as the plug-in's property.
    LV2_State_Status restore(const std::vector<uint8_t>& chunk) {
        restoring = &chunk;
        return state().restore(handle, &Lv2Rig::retrieve, this, 0, nullptr);
    }

    mpc::Lv2Entry entry;
    lv2host::UridMap urids;
    LV2_Log_Log logFeature{};
    std::vector<std::string> logged;  // the log's lines, in order
    LV2_Handle handle = nullptr;
    Lv2TestEffect* effect = nullptr;
    mpc::Lv2PortLayout layout{0, 0, 0};
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;                         // inputs, then outputs
    std::vector<uint64_t> atomIn = std::vector<uint64_t>(512, 0);  // 8-byte aligned atoms
    std::vector<uint64_t> atomOut = std::vector<uint64_t>(512, 0);
    float latency = -1.0f;

private:
    static int logVprintf(LV2_Log_Handle self, LV2_URID, const char* format, va_list args) {
        char line[1024];
        const int length = std::vsnprintf(line, sizeof line, format, args);
        static_cast<Lv2Rig*>(self)->logged.emplace_back(line);
        return length;
    }
    static int logPrintf(LV2_Log_Handle self, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int length = logVprintf(self, type, format, args);
        va_end(args);
        return length;
    }
    static const void* retrieve(LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        auto& rig = *static_cast<Lv2Rig*>(self);
        if (key != rig.urids.map(std::string(rig.entry.stateKey))) return nullptr;
        *size = rig.restoring->size();
        *type = rig.urids.map(LV2_ATOM__Chunk);
        *flags = LV2_STATE_IS_POD;
        return rig.restoring->data();
    }

    const std::vector<uint8_t>* restoring = nullptr;
};

}  // namespace mpc_test
