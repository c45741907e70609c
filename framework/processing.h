// What the framework hands the effect for one block, the MIDI queue, and the
// events that split a block. Free of any host format's records: adapters
// translate into these. The block frame itself is PluginAccess::processBlock.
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

    // [audio-thread] Or the main thread while no block runs. false, and
    // nothing stored, once the queue is full.
    bool push(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);
    // [audio-thread] Stable insertion sort by offset, then every offset
    // clamped into [0, n - 1].
    void sortAndClamp(int32_t numSamples);
    // [audio-thread] Or the main thread while no block runs.
    void clear() { count = 0; }
};

// [any-thread] Message length implied by a status byte.
uint8_t midiMessageLength(uint8_t status);

// Host transport and tempo at the start of a block (or of a part of one);
// defaults when the host tells nothing.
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

// [audio-thread] Repairs a reading that is no time, as if the host had not
// told that part: a tempo that is not a finite positive number, a position
// that is not finite, a loop with non-finite ends, a meter outside 1..65536.
// false when something needed repair.
bool repairTime(HostTimeInfo& time);

// [audio-thread] Moves a transport reading `frames` samples on: while
// playing, the sample position, and with tempo and position known the
// position in quarter notes and the bar start (with a time signature
// known). What a host would tell for a block starting there.
void advanceTime(HostTimeInfo& time, int32_t frames, double sampleRate);

// A transport reading an adapter puts off until it is needed: most blocks of
// most effects never look at the transport, and working out a host's clock
// (LV2's beats from frames, CLAP's fixed-point times) costs more per small
// block than the rest of the adapter.
class HostTimeSource {
public:
    // [audio-thread] The reading for the start of the block it was given
    // for; the same every time within that block.
    virtual void read(HostTimeInfo& time) = 0;

protected:
    ~HostTimeSource() = default;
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
    // The transport for this part: read it through time(), which works it
    // out first if the adapter put it off.
    HostTimeInfo timeInfo;
    HostTimeSource* timeSource = nullptr;  // set while timeInfo is still to be read
    bool timeRepaired = false;             // the put-off reading needed repair

    // [audio-thread]
    const HostTimeInfo& time() {
        if (timeSource != nullptr) {
            timeSource->read(timeInfo);
            timeSource = nullptr;
            timeRepaired = !repairTime(timeInfo);
        }
        return timeInfo;
    }
};

// The host's channels for one block, as it passed them. The channel counts
// are the effect's (PluginInfo).
struct AudioBlock {
    float** inputs = nullptr;  // possibly null
    float** outputs = nullptr;
    int32_t numSamples = 0;  // at least 1
};

// A change at a sample position inside a block: the block frame runs the
// samples before it, applies it, then runs on, so the samples from
// `offset` on are the first to hear it. Sample-accurate parameter changes
// (VST3 parameter queues, CLAP events) and transport changes (LV2 positions)
// all come this way.
struct BlockEvent {
    enum class Kind : int32_t {
        Normalized,  // parameter `parameter` to `value` in [0, 1] (clamped)
        Plain,       // parameter `parameter` to `value` in its own range (clamped)
        Transport,   // the transport is `*transport` from `offset` on
    };
    Kind kind = Kind::Normalized;
    // Samples from the block's start. An offset before the previous event's
    // counts as that one; below 0 as 0; at or past the block's end as the
    // end (applied after the last sample: a parameter still changes, a
    // transport tells nothing more this block).
    int32_t offset = 0;
    int32_t parameter = 0;  // an index that names no parameter is ignored
    float value = 0.0f;
    const HostTimeInfo* transport = nullptr;  // valid until the next call of next()
};

// The events of one block, in the order they apply, drawn one at a time by
// the block frame: an adapter implements it over its host's lists (merging
// several queues by offset if it has to) and so needs no copy of them.
class BlockEvents {
public:
    // [audio-thread] The next event into `event`; false once there is none.
    virtual bool next(BlockEvent& event) = 0;

protected:
    ~BlockEvents() = default;
};

}  // namespace mpc
