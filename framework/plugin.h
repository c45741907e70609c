// mpc::Plugin: the base of an effect, and everything a host format sees of it.
// (mpc: "minimal plug-in core", this project's framework namespace.) The core
// knows no host format: each format is an adapter in a folder of its own
// (framework/vst2/, framework/lv2/) that drives a Plugin through
// mpc::PluginAccess (plugin_access.h), the one friend.
//
// Lifecycle: a format's entry file makes the effect with createPlugin
// (plugin_factory.h); the effect passes its identity to this constructor and
// adds its parameters and programs. The host sets the sample rate and block
// size and activates (prepare if needed, then reset); blocks then run on the
// audio thread while parameter, program and state requests arrive on the main
// thread, possibly in the middle of a block. The adapter deactivates (and
// starts and stops processing, where its format has that switch) through
// PluginAccess, which keeps the stage (created, active, processing) for every
// format; deleting the object ends it.
//
// Roles. Every declaration of the framework and the effect that a host
// reaches starts its comment with its role, a predicate of thread and
// lifecycle stage ([main-thread & !active], [audio-thread], [any-thread]...),
// as host_contract.h defines them; every format's entry points carry the same
// predicates, and its adapter checks them through HostContract. The only
// synchronised value is the reset request; parameter cells are relaxed
// atomics, and effects publish derived values as single atomic words.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_contract.h"
#include "parameter.h"
#include "processing.h"

namespace mpc {

// What kind of effect it is; each format maps it to its own term (LV2 class,
// VST 2.x category, CLAP feature, VST3 subcategory).
enum class PluginCategory : int32_t {
    Effect,  // no more specific kind
    Phaser,
    Flanger,
    Chorus,
    Delay,
    Reverb,
    Filter,
    Equaliser,
    Dynamics,
    Distortion,
};

// How each host format names the effect. Projects and sessions store these:
// once published, never change one. A format whose field is unset (0 or null)
// offers no plug-in of this effect.
struct FormatIds {
    int32_t vst2UniqueId;     // VST 2.x unique ID, a fourCC
    const char* lv2Uri;       // LV2 plug-in URI; state and preset URIs derive from it
    const char* vst3ClassId;  // VST3 class ID, 32 hexadecimal digits
    const char* clapId;       // CLAP plug-in ID, reverse-domain text
};

// What an effect is called and what it connects to, declared as a constant by
// the effect and passed to the Plugin constructor; every field must be given,
// the framework has no product of its own to fall back on. Formats read it
// without making an instance (pluginInfo() in plugin_factory.h).
struct PluginInfo {
    const char* effectName;  // effect and product name
    const char* vendorName;
    const char* versionText;  // "2.0.2": the same version as `version`
    int32_t version;          // major·1000 + minor·100 + micro: 2002 is 2.0.2
    PluginCategory category;
    int32_t numInputs;  // audio channels
    int32_t numOutputs;
    bool isSynth;  // an instrument rather than an effect
    bool receivesMidi;
    bool sendsMidi;
    int32_t initialDelay;  // latency, samples
    int32_t tailSize;      // samples, as VST 2.x asks for it; see Plugin::tailSamples
    FormatIds ids;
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

// [any-thread] Evaluated at compile time: a preset row whose number of
// values must be `Count`, the effect's parameter count: a row that misses or
// adds a value does not compile.
template <size_t Count, size_t N>
constexpr PresetRow<Count> presetRow(const char* name, const float (&values)[N]) {
    static_assert(N == Count, "a preset row gives exactly one value per parameter");
    PresetRow<Count> row{name, {}};
    for (size_t i = 0; i < Count; ++i) row.values[i] = values[i];
    return row;
}

// [any-thread] Four characters packed into a 32-bit identifier, the first in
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

// Plugin::tailSamples: the output never dies away in a time worth waiting for.
constexpr uint32_t kInfiniteTail = UINT32_MAX;

class Plugin {
public:
    // [main-thread]
    explicit Plugin(const PluginInfo& info);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // [main-thread & !active] Releases the cells, the chunk buffer, the
    // programs and the descriptors.
    virtual ~Plugin();

    // [any-thread] Identity as given to the constructor.
    const PluginInfo& info() const { return identity; }

    // --- Parameters, fixed once the constructor has returned.
    // [any-thread]
    int32_t numParameters() const { return static_cast<int32_t>(parameters.size()); }
    // [any-thread]
    bool validParameter(int32_t index) const { return index >= 0 && index < numParameters(); }
    // [any-thread] The descriptor of a valid index.
    const Parameter& parameter(int32_t index) const;
    // [any-thread] Current normalised value of a valid index.
    float normalizedValue(int32_t index) const;
    // [any-thread] Current plain value of a valid index: the number a host
    // set in the parameter's own units (clamped; a stepped kind's step), or
    // the plain value of a normalised one. The effect hears the plain value
    // of the normalised one either way, so formats that keep only normalised
    // values sound the same.
    float plainValue(int32_t index) const;

    // --- Programs, fixed once the constructor has returned.
    // [any-thread] At least 1: an effect that adds no programs has one, "Default".
    int32_t programCount() const;
    // [any-thread] Name of program `index`, or null when the number names no program.
    const char* programName(int32_t index) const;
    // [any-thread] The preset the effect added as program `index`; null for
    // any other number (also for the "Default" of an effect without programs).
    const Preset* preset(int32_t index) const;
    // [main-thread] The program last selected, 0 at first.
    int32_t currentProgram() const { return current; }

protected:
    // [main-thread] Construction only. Adds a parameter with its value cell
    // at the default; returns its index.
    int32_t addParameter(const Parameter& descriptor);
    // [main-thread] Construction only. Adds a preset; its program number is
    // its position.
    void addPreset(const char* name, std::vector<float> values);
    template <size_t Count>
    void addPreset(const PresetRow<Count>& row) {
        addPreset(row.name, std::vector<float>(row.values, row.values + Count));
    }

    // [audio-thread] Inside process only. Queues a MIDI message for the host;
    // false once the outgoing queue is full. Delivered only when info().sendsMidi.
    bool sendMidi(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);

    // [main-thread & !active] Also on the audio thread before a block that
    // finds the effect unprepared. Rate-dependent set-up.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // [main-thread & !active] On activation; also on the audio thread before
    // a block that follows a program change or state load. Clears what must
    // not carry over.
    virtual void reset();
    // [audio-thread] Once per block, or per part of a block that the host's
    // events split.
    virtual void process(ProcessContext& context) = 0;
    // [any-thread] A parameter's new plain value.
    virtual void parameterChanged(int32_t index, float plainValue);
    // [main-thread] Bytes of the effect's own appended to the state chunk.
    virtual void saveExtraState(std::vector<uint8_t>& data);
    // [main-thread] The effect's own bytes from a loaded state chunk.
    virtual void loadExtraState(const uint8_t* data, uint32_t size);
    // [main-thread] A display text of the effect's own; false to use the descriptor's.
    virtual bool formatParameterText(int32_t index, float plainValue, std::string& text);
    // [any-thread] How long the output can go on after the input stops, in
    // samples at `sampleRate`, from the current values; kInfiniteTail when it
    // does not die away in a time worth waiting for. Allocates nothing, takes
    // no lock. By default info().tailSize.
    virtual uint32_t tailSamples(double sampleRate) const;
    // [any-thread] What the audio thread last published for the editor; the number written, at most
    // capacity; 0 when none.
    virtual int32_t readDisplay(float* values, int32_t capacity) const;  // default: 0
    // [any-thread] How many values readDisplay can write at most; 0: the effect publishes no
    // display.
    virtual int32_t displayCount() const;  // default: 0
    // [any-thread] File name of the editor module next to the plug-in binary; null: no editor.
    virtual const char* editorModule() const;  // default: nullptr

private:
    friend class PluginAccess;

    // The one commit step: clamp, store, notify. Caller checks the index.
    void commitNormalized(int32_t index, float normalized);
    // The commit step, keeping `shownPlain` as the plain value hosts read back.
    void commitValue(int32_t index, float normalized, float shownPlain);
    void setParameterPlain(int32_t index, float plain);
    std::string getParameterText(int32_t index);
    std::string valueText(int32_t index, float plain);
    bool setParameterFromText(int32_t index, const char* text);
    std::string parameterText(int32_t index, float normalized);
    bool parseParameterText(int32_t index, const char* text, float& normalized) const;
    bool parsePlainText(int32_t index, const char* text, float& plain) const;
    void setProgram(int32_t index);
    // The state chunk codec (state_chunk.cpp).
    const std::vector<uint8_t>& getChunk();
    bool setChunk(const void* data, size_t size);
    // The block frame and its parts (processing.cpp).
    void activate();
    void processBlock(const AudioBlock& audio, const HostTimeInfo& timeInfo, BlockEvents* events,
                      HostTimeSource* timeSource = nullptr);
    void processPart(const AudioBlock& audio, int32_t start, int32_t end, HostTimeInfo& time,
                     HostTimeSource*& timeSource, int32_t& midiTaken);
    void applyEvent(const BlockEvent& event, HostTimeInfo& time, HostTimeSource*& timeSource);
    void applyEventsOnly(BlockEvents* events);

    const PluginInfo identity;

    std::vector<Parameter> parameters;
    std::vector<std::unique_ptr<ParameterCell>> parameterValues;  // addresses never move
    // The plain value each commit gave, as hosts read it back (plainValue).
    std::vector<std::unique_ptr<std::atomic<float>>> plainValues;
    // Commits so far, for adapters that look for changed values (wraps).
    std::atomic<uint32_t> commits{0};
    std::vector<Preset> presets;
    int32_t current = 0;

    // Audio-side lifecycle.
    double sampleRate = 44100.0;
    int32_t maxBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetRequested{false};

    std::vector<uint8_t> chunkBuffer;

    // Lifecycle stage and misuse reports (host_contract.h).
    HostContract contract;

    MidiEventQueue midiIn;
    MidiEventQueue midiOut;
    // The channels of a part of a split block: inputs, then outputs.
    std::vector<float*> partChannels;
};

}  // namespace mpc
