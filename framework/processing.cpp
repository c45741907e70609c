#include "processing.h"

#include <cmath>
#include <cstring>

#include "flush_to_zero.h"
#include "plugin.h"
#include "plugin_access.h"

namespace mpc {

// ---------------------------------------------------------------- MIDI queue

uint8_t midiMessageLength(uint8_t status) {
    if (status == 0xF1 || status == 0xF3) return 2;
    if (status == 0xF2) return 3;
    if (status >= 0xF0) return 1;
    if (status >= 0xC0 && status <= 0xDF) return 2;
    return 3;
}

bool MidiEventQueue::push(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    if (count >= kMidiQueueCapacity) return false;
    MidiMessage& m = events[count++];
    m.deltaFrames = deltaFrames < 0 ? 0 : deltaFrames;
    m.data[0] = status;
    m.data[1] = data1;
    m.data[2] = data2;
    m.length = midiMessageLength(status);
    return true;
}

void MidiEventQueue::sortAndClamp(int32_t numSamples) {
    for (int32_t i = 1; i < count; ++i) {
        const MidiMessage m = events[i];
        int32_t j = i;
        for (; j > 0 && events[j - 1].deltaFrames > m.deltaFrames; --j) events[j] = events[j - 1];
        events[j] = m;
    }
    for (int32_t i = 0; i < count; ++i)
        if (events[i].deltaFrames >= numSamples) events[i].deltaFrames = numSamples - 1;
}

// ------------------------------------------------------------- block frame

namespace {

void clearSeparateOutputs(const PluginInfo& info, float** inputs, float** outputs, int32_t n) {
    if (outputs == nullptr) return;
    for (int32_t o = 0; o < info.numOutputs; ++o) {
        float* channel = outputs[o];
        if (channel == nullptr) continue;
        bool inPlace = false;
        if (inputs != nullptr)
            for (int32_t i = 0; i < info.numInputs && !inPlace; ++i) inPlace = inputs[i] == channel;
        if (!inPlace) std::memset(channel, 0, sizeof(float) * static_cast<size_t>(n));
    }
}

}  // namespace

void PluginAccess::processBlock(Plugin& plugin, const AudioBlock& audio,
                                const HostTimeInfo& timeInfo) {
    FlushToZeroGuard flushToZero;
    const int32_t n = audio.numSamples;

    if (!plugin.prepared) {
        plugin.prepare(plugin.sampleRate, plugin.maxBlockSize > 0 ? plugin.maxBlockSize : n);
        plugin.prepared = true;
    }
    // The plain load spares the locked exchange in the usual block without a
    // request; a request raised after it is taken by the next block.
    if (plugin.resetRequested.load(std::memory_order_acquire) &&
        plugin.resetRequested.exchange(false, std::memory_order_acq_rel))
        plugin.reset();
    if (n > plugin.maxBlockSize) plugin.maxBlockSize = n;

    plugin.midiIn.sortAndClamp(n);

    const PluginInfo& info = plugin.identity;
    ProcessContext context{audio.inputs,
                           audio.outputs,
                           info.numInputs,
                           info.numOutputs,
                           n,
                           plugin.midiIn.events,
                           plugin.midiIn.count,
                           plugin.sampleRate,
                           timeInfo};

    clearSeparateOutputs(info, audio.inputs, audio.outputs, n);

    plugin.midiOut.clear();
    plugin.process(context);

    plugin.midiIn.clear();
    // An effect that does not declare MIDI output has nothing delivered.
    if (!info.sendsMidi) plugin.midiOut.clear();
}

const MidiEventQueue& PluginAccess::outgoingMidi(const Plugin& plugin) { return plugin.midiOut; }

bool PluginAccess::queueMidi(Plugin& plugin, int32_t deltaFrames, uint8_t status, uint8_t data1,
                             uint8_t data2) {
    return plugin.midiIn.push(deltaFrames, status, data1, data2);
}

void PluginAccess::prepareAndReset(Plugin& plugin) {
    if (!plugin.prepared) {
        plugin.prepare(plugin.sampleRate, plugin.maxBlockSize);
        plugin.prepared = true;
    }
    plugin.reset();
    plugin.midiIn.clear();
}

// A rate below one sample a second (zero, negative, a tiny positive one),
// infinite or NaN would leave an effect's rate-derived constants non-finite
// for good: per-second quantities divided by such a rate overflow (an LFO
// step per tick, with at most one tick per sample, becomes infinite).
bool PluginAccess::setSampleRate(Plugin& plugin, double rate) {
    if (!(rate >= kLowestSampleRate) || !std::isfinite(rate)) return false;
    plugin.sampleRate = rate;
    plugin.prepared = false;
    return true;
}

void PluginAccess::setMaxBlockSize(Plugin& plugin, int32_t frames) {
    plugin.maxBlockSize = frames;
    plugin.prepared = false;
}

void PluginAccess::requestReset(Plugin& plugin) {
    plugin.resetRequested.store(true, std::memory_order_release);
}

bool PluginAccess::resetPending(const Plugin& plugin) {
    return plugin.resetRequested.load(std::memory_order_acquire);
}

double PluginAccess::sampleRate(const Plugin& plugin) { return plugin.sampleRate; }

int32_t PluginAccess::maxBlockSize(const Plugin& plugin) { return plugin.maxBlockSize; }

}  // namespace mpc
