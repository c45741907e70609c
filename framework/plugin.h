// mpc::Plugin: the base of an effect, and everything the host sees of it.
// (mpc: "minimal plug-in core", this project's framework namespace.)
//
// Lifecycle: the entry point constructs the effect, which passes its identity
// to this constructor and adds its parameters and programs. The host sets the
// sample rate and block size and resumes (prepare if needed, then reset);
// blocks then run on the audio thread while parameter, program and chunk
// requests arrive on the control thread, possibly in the middle of a block.
// Closing deletes the object.
//
// An effect sees its virtuals, its identity and read access to parameters and
// programs. Host formats drive the rest through mpc::PluginAccess
// (framework/plugin_access.h), the one friend.
//
// Threads: the only synchronised value is the reset request; parameter cells
// are relaxed atomics, and effects publish derived values as single atomic words.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parameter.h"
#include "processing.h"
#include "vst2_link.h"

namespace mpc {

// What an effect is called and what it connects to. Passed once to the
// Plugin constructor; every field must be given, the framework has no product
// of its own to fall back on.
struct PluginInfo {
    const char* effectName;  // effect and product name
    const char* vendorName;
    int32_t uniqueId;    // fourCC of the effect
    int32_t version;
    int32_t numInputs;   // audio channels
    int32_t numOutputs;
    bool isSynth;        // an instrument rather than an effect
    bool receivesMidi;
    bool sendsMidi;
    int32_t initialDelay;  // latency, samples
    int32_t tailSize;      // samples
    // CLAP plug-in ID: reverse-DNS, never changed once released (hosts
    // store it in every project); null for an effect not offered as CLAP.
    const char* clapId = nullptr;
};

// A preset is a factory program as the effect declares it; the host picks one
// by its program number, its position in the list. Its name and one plain
// value per parameter, in parameter-index order.
struct Preset {
    std::string name;
    std::vector<float> values;
};

// A preset as a row of a constant table, `Count` values in
// parameter-index order. Build rows with presetRow, which counts the values.
template <size_t Count>
struct PresetRow {
    const char* name;
    float values[Count];
};

// [compile time] A preset row whose number of values must be `Count`, the
// effect's parameter count: a row that misses or adds a value does not compile.
template <size_t Count, size_t N>
constexpr PresetRow<Count> presetRow(const char* name, const float (&values)[N]) {
    static_assert(N == Count, "a preset row gives exactly one value per parameter");
    PresetRow<Count> row{name, {}};
    for (size_t i = 0; i < Count; ++i) row.values[i] = values[i];
    return row;
}

// [any thread] Four characters packed into a 32-bit identifier, the first in
// the most significant byte.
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
    // [creating thread]
    explicit Plugin(const PluginInfo& info);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // [control thread, no other call running] Releases the cells, the chunk
    // buffer, the programs and the descriptors.
    virtual ~Plugin();

    // [any thread] Identity as given to the constructor.
    const PluginInfo& info() const { return identity; }

    // --- Parameters, fixed once the constructor has returned. [any thread]
    int32_t numParameters() const { return static_cast<int32_t>(parameters.size()); }
    bool validParameter(int32_t index) const { return index >= 0 && index < numParameters(); }
    // The descriptor of a valid index.
    const Parameter& parameter(int32_t index) const;
    // Current normalised value of a valid index.
    float normalizedValue(int32_t index) const;

    // --- Programs, fixed once the constructor has returned. [any thread]
    // At least 1: an effect that adds no programs has one, "Default".
    int32_t programCount() const;
    // Name of program `index`, or null when the number names no program.
    const char* programName(int32_t index) const;
    // The preset the effect added as program `index`; null for any other number
    // (also for the "Default" of an effect without programs).
    const Preset* preset(int32_t index) const;
    // [control thread] The program last selected, 0 at first.
    int32_t currentProgram() const { return current; }

protected:
    // [construction only] Adds a parameter with its value cell at the default;
    // returns its index.
    int32_t addParameter(const Parameter& descriptor);
    // [construction only] Adds a preset; its program number is its position.
    void addPreset(const char* name, std::vector<float> values);
    template <size_t Count>
    void addPreset(const PresetRow<Count>& row) {
        addPreset(row.name, std::vector<float>(row.values, row.values + Count));
    }

    // [audio thread, inside process] Queues a MIDI message for the host; false
    // once the outgoing queue is full. Delivered only when info().sendsMidi.
    bool sendMidi(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);

    // [control thread, no block running; or audio thread before a block that
    // finds the effect unprepared] Rate-dependent set-up.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // [control thread on resume, no block running; audio thread before a block
    // that follows a program change or chunk load] Clears what must not carry
    // over. No allocation, no locks.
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

private:
    friend class PluginAccess;

    // The one commit step: clamp, store, notify. Caller checks the index.
    void commitNormalized(int32_t index, float normalized);
    void setParameterPlain(int32_t index, float plain);
    std::string getParameterText(int32_t index);
    bool setParameterFromText(int32_t index, const char* text);
    void setProgram(int32_t index);
    const std::vector<uint8_t>& getChunk();
    bool setChunk(const void* data, size_t size);
    intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) const;

    const PluginInfo identity;

    // VST 2.x host link, set by the entry point; null for other formats.
    EffectRecord* record = nullptr;
    HostCallback hostCallback = nullptr;

    std::vector<Parameter> parameters;
    std::vector<std::unique_ptr<ParameterCell>> parameterValues;  // addresses never move
    std::vector<Preset> presets;
    int32_t current = 0;

    // Audio-side lifecycle.
    double sampleRate = 44100.0;
    int32_t maxBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetRequested{false};

    std::vector<uint8_t> chunkBuffer;

    MidiEventQueue midiIn;
    MidiEventQueue midiOut;
};

}  // namespace mpc
