// What the framework hands the effect for one block, and the MIDI queue. Free
// of any host format's records: adapters translate into these. The block frame
// itself is PluginAccess::processBlock, defined in processing.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpc {

// One short MIDI message (8 bytes).
struct MidiMessage {
    int32_t deltaFrames = 0;  // offset inside the coming block, never negative
    uint8_t data[3] = {0, 0, 0};
    uint8_t length = 0;  // 1, 2 or 3
};
static_assert(sizeof(MidiMessage) == 8);

constexpr int32_t kMidiQueueCapacity = 1024;

// Fixed queue: appended at the count, emptied by setting the count to 0. Used
// by one thread at a time: the audio thread, or a control thread while no
// block runs.
struct MidiEventQueue {
    MidiMessage events[kMidiQueueCapacity];
    int32_t count = 0;

    // [owner's thread] false, and nothing stored, once the queue is full.
    bool push(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);
    // [owner's thread] Stable insertion sort by offset, then every offset
    // clamped into [0, n - 1].
    void sortAndClamp(int32_t numSamples);
    // [owner's thread]
    void clear() { count = 0; }
};

// [any thread] Message length implied by a status byte.
uint8_t midiMessageLength(uint8_t status);

// Host transport and tempo at the start of a block; defaults when the host
// tells nothing.
struct HostTimeInfo {
    bool valid = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqPositionValid = false;
    double tempo = 120.0;
    double ppqPosition = 0.0;
    double barStartPosition = 0.0;
    double cycleStartPosition = 0.0;
    double cycleEndPosition = 0.0;
    double samplePosition = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
};

// Valid only during one call of Plugin::process.
struct ProcessContext {
    float** inputs = nullptr;  // as the host passed it, possibly null
    float** outputs = nullptr;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t numSamples = 0;  // at least 1 when called by the frame
    const MidiMessage* midiEvents = nullptr;
    int32_t numMidiEvents = 0;
    double sampleRate = 44100.0;
    HostTimeInfo timeInfo;
};

// The host's channels for one block, as it passed them. The channel counts
// are the effect's (PluginInfo).
struct AudioBlock {
    float** inputs = nullptr;  // possibly null
    float** outputs = nullptr;
    int32_t numSamples = 0;  // at least 1
};

}  // namespace mpc
