// What the framework hands the effect for one block, the MIDI queue, and the
// flush-to-zero guard. Free of VST 2.x records, so the effect may include it.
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

// Fixed queue: appended at the count, emptied by setting the count to 0.
struct MidiEventQueue {
    MidiMessage events[kMidiQueueCapacity];
    int32_t count = 0;

    // false, and nothing stored, once the queue is full.
    bool push(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);
    // Stable insertion sort by offset, then every offset clamped into [0, n - 1].
    void sortAndClamp(int32_t numSamples);
    void clear() { count = 0; }
};

// Message length implied by a status byte.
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

// Switches denormal flushing on for its lifetime and restores the caller's
// floating-point control state on every way out, exceptions included.
// aarch64: FPCR.FZ (bit 24); armhf: FPSCR.FZ (bit 24); x86-64: MXCSR FTZ|DAZ.
class FlushToZeroGuard {
public:
    FlushToZeroGuard();
    ~FlushToZeroGuard();
    FlushToZeroGuard(const FlushToZeroGuard&) = delete;
    FlushToZeroGuard& operator=(const FlushToZeroGuard&) = delete;

    // The raw control register, for tests and diagnostics.
    static uintptr_t readControl();
    static void writeControl(uintptr_t value);
    static bool flushToZeroEnabled();
    // The bits of the control register that the guard switches on.
    static uintptr_t flushToZeroBits();

private:
    uintptr_t saved;
};

class Plugin;

// [audio thread] The block frame around Plugin::process: prepare, reset hand-over,
// MIDI order, time information, output clearing, outgoing MIDI. n >= 1.
// Exceptions from the effect pass through (the host entry stops them).
void runBlock(Plugin& plugin, float** inputs, float** outputs, int32_t numSamples);

// [audio thread, no block running] Resume: prepare if needed, reset, empty the queue.
void resume(Plugin& plugin);

}  // namespace mpc
