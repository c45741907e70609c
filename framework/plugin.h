// mpc::Plugin: everything the host sees of an effect.
//
// Lifecycle: VSTPluginMain constructs the effect (which adds its parameters and
// presets), fills the EffectRecord and hands it to the host. The host sets the
// sample rate and block size and resumes (prepare + reset); blocks then run on
// the audio thread while parameter, program and chunk requests arrive on the
// control thread, possibly in the middle of a block. effClose deletes the object.
// Threads: the only synchronised value is resetRequested; parameter cells are
// relaxed atomics, and effects publish derived values as single atomic words.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_types.h"
#include "parameter.h"
#include "processing.h"

namespace mpc {

struct Preset {
    std::string name;
    std::vector<float> values;  // plain values in parameter-index order
};

constexpr int32_t fourCC(const char (&code)[5]) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[3])));
}

// A parameter's normalised value, shared by the host's threads and the audio thread.
using ParameterCell = std::atomic<float>;
static_assert(ParameterCell::is_always_lock_free, "parameter cells must be lock-free");

class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Releases the cells, the chunk buffer, the presets and the descriptors.
    virtual ~Plugin();

    // [control or audio thread, no block running] Rate-dependent set-up.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // [audio thread] After resume and before a block that follows a program
    // change or chunk load. No allocation, no locks.
    virtual void reset();
    // [audio thread] Once per block. No allocation, no locks.
    virtual void process(ProcessContext& context) = 0;
    // [any thread, including during process] A parameter's new plain value.
    virtual void parameterChanged(int32_t index, float plainValue);
    // [control thread] Bytes of the effect's own appended to the state chunk.
    virtual void saveExtraState(std::vector<uint8_t>& data);
    // [control thread] The effect's own bytes from a loaded state chunk.
    virtual void loadExtraState(const uint8_t* data, uint32_t size);
    // [control thread] A display text of the effect's own; false to use the descriptor's.
    virtual bool formatParameterText(int32_t index, float plainValue, std::string& text);

    // --- Parameters. The constructor adds them; afterwards they never change.
    int32_t addParameter(const Parameter& descriptor);
    int32_t numParameters() const { return static_cast<int32_t>(parameters.size()); }
    bool validParameter(int32_t index) const { return index >= 0 && index < numParameters(); }
    float normalizedValue(int32_t index) const;  // caller checks the index
    // The one commit step: clamp, store, notify. Caller checks the index.
    void commitNormalized(int32_t index, float normalized);
    void setParameterPlain(int32_t index, float plain);
    std::string getParameterText(int32_t index);  // caller checks the index
    bool setParameterFromText(int32_t index, const char* text);

    // --- Programs.
    void addPreset(const char* name, std::vector<float> values);
    int32_t programCount() const;  // at least 1
    void setProgram(int32_t index);
    // Name of program `index` ("Default" for program 0 of an effect without
    // presets), or null when the number names no program.
    const char* programName(int32_t index) const;

    // --- State chunk.
    const std::vector<uint8_t>& getChunk();
    bool setChunk(const void* data, size_t size);

    // [audio thread, inside process] Queues a MIDI message for the host; false
    // once the outgoing queue is full.
    bool sendMidi(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);

    // Host link, set by the entry point.
    EffectRecord* record = nullptr;
    HostCallback hostCallback = nullptr;

    // Identity, set by the effect's constructor.
    const char* effectName = "Kelvo Phaser";
    const char* vendorName = "Tandrel";
    int32_t uniqueId = fourCC("kvlo");
    int32_t version = 2002;
    bool isSynth = false;
    int32_t numInputs = 2;
    int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;

    std::vector<Parameter> parameters;
    std::vector<std::unique_ptr<ParameterCell>> parameterValues;  // addresses never move
    std::vector<Preset> presets;
    int32_t currentProgram = 0;

    // Audio-side lifecycle.
    double sampleRate = 44100.0;
    int32_t maxBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetRequested{false};

    std::vector<uint8_t> chunkBuffer;

    MidiEventQueue midiIn;
    // Outgoing MIDI and its staging in the host's formats (records, event list),
    // kept as raw storage so that this header stays free of host records.
    MidiEventQueue midiOut;
    alignas(8) unsigned char midiOutHostEvents[kMidiQueueCapacity * 32];
    alignas(8) unsigned char midiOutHostList[2 * sizeof(intptr_t) + kMidiQueueCapacity * sizeof(void*)];

    // Calls the host if both the callback and the record are known; else 0.
    intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) const;
};

}  // namespace mpc
