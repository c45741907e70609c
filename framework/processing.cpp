/*
 * Builds the block frame around the effect's process, along with the MIDI queue and the transport
 * helpers it uses. Plugin::processBlock prepares and resets when needed, sorts the incoming MIDI,
 * clears the outputs that are not also inputs and repairs the transport. It then calls processPart
 * for each stretch between event offsets, with applyEvent applied at each split. processPart
 * shifts channel pointers and MIDI offsets to the part's start and maps the MIDI the effect sends
 * back to block frames. A put-off HostTimeSource is read at most once per block and then dropped;
 * a block with no samples goes through applyEventsOnly instead.
 */
#include "processing.h"

#include <cmath>
#include <cstring>

#include "flush_to_zero.h"
#include "plugin.h"

namespace mpc {

// ---------------------------------------------------------------- MIDI queue

uint8_t midiMessageLength(uint8_t status) {
    // 0xF1 and 0xF3 carry one data byte and 0xF2 carries two; every other status from 0xF0 up
    // counts as one byte.
    if (status == 0xF1 || status == 0xF3) return 2;
    if (status == 0xF2) return 3;
    if (status >= 0xF0) return 1;
    // Program change and channel pressure carry one data byte; every other status, including a
    // byte below 0x80, counts as three.
    if (status >= 0xC0 && status <= 0xDF) return 2;
    return 3;
}

bool MidiEventQueue::push(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    // A full queue refuses the message and keeps what it holds; offsets past the block are clamped
    // later, in sortAndClamp.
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
    // Only strictly later offsets are shifted, so equal offsets keep their push order: 5, 2, 5
    // becomes 2, 5, 5, with the two 5s in arrival order.
    for (int32_t i = 1; i < count; ++i) {
        const MidiMessage m = events[i];
        int32_t j = i;
        for (; j > 0 && events[j - 1].deltaFrames > m.deltaFrames; --j) events[j] = events[j - 1];
        events[j] = m;
    }
    // An offset past the block lands on its last sample, so 600 in a 512-sample block becomes 511.
    for (int32_t i = 0; i < count; ++i)
        if (events[i].deltaFrames >= numSamples) events[i].deltaFrames = numSamples - 1;
}

// ---------------------------------------------------------------- transport

bool repairTime(HostTimeInfo& time) {
    bool sane = true;
    // Clears `flag` when what it vouches for is broken; true when it did.
    const auto repair = [&sane](bool& flag, bool broken) {
        // Only a set flag can be cleared: a field the host did not vouch for is left as it is,
        // however broken.
        if (!flag || !broken) return false;
        flag = false;
        sane = false;
        return true;
    };
    // A tempo of 0 with tempoValid set clears tempoValid and restores the default tempo of 120.
    if (repair(time.tempoValid, !(std::isfinite(time.tempo) && time.tempo > 0.0)))
        time.tempo = HostTimeInfo{}.tempo;
    if (repair(time.ppqPositionValid,
               !(std::isfinite(time.ppqPosition) && std::isfinite(time.barStartPosition)))) {
        time.ppqPosition = 0.0;
        time.barStartPosition = 0.0;
    }
    // The loop ends themselves are kept; only cycleActive is cleared.
    repair(time.cycleActive,
           !(std::isfinite(time.cycleStartPosition) && std::isfinite(time.cycleEndPosition)));
    // The sample position has no flag, so it is repaired whenever it is not finite.
    if (!std::isfinite(time.samplePosition)) {
        time.samplePosition = 0.0;
        sane = false;
    }
    constexpr int32_t kLargestMeter = 65536;
    // A meter outside 1..65536 in either part resets both parts to the default 4/4.
    if (time.timeSigNumerator < 1 || time.timeSigNumerator > kLargestMeter ||
        time.timeSigDenominator < 1 || time.timeSigDenominator > kLargestMeter) {
        time.timeSigNumerator = HostTimeInfo{}.timeSigNumerator;
        time.timeSigDenominator = HostTimeInfo{}.timeSigDenominator;
        sane = false;
    }
    return sane;
}

void advanceTime(HostTimeInfo& time, int32_t frames, double sampleRate) {
    // Only a playing transport moves; a stopped one keeps its reading.
    if (!time.playing || frames <= 0) return;
    time.samplePosition += frames;
    if (!time.tempoValid || !time.ppqPositionValid || !(sampleRate > 0.0)) return;
    constexpr double kSecondsPerMinute = 60.0;
    // At 120 bpm and 48000 Hz, 512 frames add 512 / 48000 × 120 / 60 ≈ 0.0213 quarter notes.
    time.ppqPosition += frames / sampleRate * time.tempo / kSecondsPerMinute;
    if (time.timeSigNumerator < 1 || time.timeSigDenominator < 1) return;
    // In quarter notes, 4 × numerator / denominator, so 6/8 gives 3 and 4/4 gives 4.
    const double barLength = 4.0 * time.timeSigNumerator / time.timeSigDenominator;
    // Moves only by whole bars: with a bar start of 0, a bar length of 4 and a position of 9.5,
    // floor(9.5 / 4) = 2 bars puts the bar start at 8.
    if (time.ppqPosition >= time.barStartPosition + barLength)
        time.barStartPosition +=
            std::floor((time.ppqPosition - time.barStartPosition) / barLength) * barLength;
}

// ------------------------------------------------------------- block frame

namespace {

void clearSeparateOutputs(const PluginInfo& info, float** inputs, float** outputs, int32_t n) {
    if (outputs == nullptr) return;
    for (int32_t o = 0; o < info.numOutputs; ++o) {
        float* channel = outputs[o];
        if (channel == nullptr) continue;
        // An output that shares its buffer with any input is not zeroed, so that input's samples
        // survive until process reads them.
        bool inPlace = false;
        if (inputs != nullptr)
            for (int32_t i = 0; i < info.numInputs && !inPlace; ++i) inPlace = inputs[i] == channel;
        if (!inPlace) std::memset(channel, 0, sizeof(float) * static_cast<size_t>(n));
    }
}

}  // namespace

void Plugin::processBlock(const AudioBlock& audio, const HostTimeInfo& timeInfo,
                          BlockEvents* events, HostTimeSource* timeSource) {
    FlushToZeroGuard flushToZero;
    const int32_t n = audio.numSamples;
    // An empty block skips prepare, reset and MIDI ordering, so a pending reset waits for the next
    // block with samples.
    if (n < 1) {
        applyEventsOnly(events);
        return;
    }

    if (!prepared) {
        // A size not yet set (below 1) prepares with this block's length.
        prepare(sampleRate, maxBlockSize > 0 ? maxBlockSize : n);
        prepared = true;
    }
    // The plain load spares the locked exchange in the usual block without a
    // request; a request raised after it is taken by the next block.
    if (resetRequested.load(std::memory_order_acquire) &&
        resetRequested.exchange(false, std::memory_order_acq_rel))
        reset();
    if (n > maxBlockSize) maxBlockSize = n;

    midiIn.sortAndClamp(n);
    clearSeparateOutputs(identity, audio.inputs, audio.outputs, n);
    midiOut.clear();

    int32_t midiTaken = 0;
    // A copy, so repair and advancing never touch the adapter's reading.
    HostTimeInfo time = timeInfo;
    if (!repairTime(time)) contract.report(Misuse::BadTransport, "process", true);
    if (events == nullptr) {
        processPart(audio, 0, n, time, timeSource, midiTaken);
    } else {
        int32_t start = 0;
        BlockEvent event;
        while (events->next(event)) {
            // Offsets are clamped to [start, n]: with start at 100, an event at 40 applies at 100,
            // and one at 900 in a 512-sample block applies at 512, after the last part.
            const int32_t at = event.offset < start ? start : (event.offset > n ? n : event.offset);
            // Events at the same offset apply back to back, with no part between them.
            if (at > start) {
                processPart(audio, start, at, time, timeSource, midiTaken);
                // Moved on from the block's start reading, as it would have been
                // had it been read at once (the same bits), unless replaced.
                const bool replaced =
                    event.kind == BlockEvent::Kind::Transport && event.transport != nullptr;
                if (!replaced) {
                    // The put-off source is read before advancing, because only a block-start
                    // reading can be moved on; it is then dropped so no later part reads a
                    // block-start time.
                    if (timeSource != nullptr) {
                        timeSource->read(time);
                        timeSource = nullptr;
                        if (!repairTime(time))
                            contract.report(Misuse::BadTransport, "process", true);
                    }
                    advanceTime(time, at - start, sampleRate);
                }
                start = at;
            }
            applyEvent(event, time, timeSource);
        }
        // The stretch after the last event, skipped when an event sat at or past the end.
        if (start < n) processPart(audio, start, n, time, timeSource, midiTaken);
    }

    // Queued MIDI is used up by this block and does not carry over to the next.
    midiIn.clear();
    // An effect that does not declare MIDI output has nothing delivered.
    if (!identity.sendsMidi) midiOut.clear();
}

// Samples [start, end) of the block, with the MIDI messages that fall into
// them (sorted, so they follow those taken before) moved to the part's start;
// the messages the effect sends are moved back to the block's frames.
void Plugin::processPart(const AudioBlock& audio, int32_t start, int32_t end, HostTimeInfo& time,
                         HostTimeSource*& timeSource, int32_t& midiTaken) {
    float** inputs = audio.inputs;
    float** outputs = audio.outputs;
    // For a part after the first, each channel pointer is moved on by start inside partChannels,
    // inputs first and then outputs; a null side stays null.
    if (start > 0) {
        const int32_t numInputs = identity.numInputs;
        for (int32_t c = 0; c < numInputs + identity.numOutputs; ++c) {
            float** side = c < numInputs ? inputs : outputs;
            float* channel = side != nullptr ? side[c < numInputs ? c : c - numInputs] : nullptr;
            partChannels[static_cast<size_t>(c)] = channel != nullptr ? channel + start : nullptr;
        }
        if (inputs != nullptr) inputs = partChannels.data();
        if (outputs != nullptr) outputs = partChannels.data() + numInputs;
    }
    const int32_t firstMidi = midiTaken;
    // Because the MIDI is sorted, one forward pass takes the messages before end, and midiTaken
    // carries on into the next part. Offsets become part-relative: 300 in a part starting at 256
    // becomes 44.
    while (midiTaken < midiIn.count && midiIn.events[midiTaken].deltaFrames < end)
        midiIn.events[midiTaken++].deltaFrames -= start;

    ProcessContext context{inputs,
                           outputs,
                           identity.numInputs,
                           identity.numOutputs,
                           end - start,
                           midiIn.events + firstMidi,
                           midiTaken - firstMidi,
                           sampleRate,
                           time,
                           timeSource};
    const int32_t firstSent = midiOut.count;
    process(context);
    // What the effect sent falls inside its part, counted from the block's start.
    for (int32_t m = firstSent; m < midiOut.count; ++m) {
        int32_t& at = midiOut.events[m].deltaFrames;
        // Sent offsets are clamped into the part and made block-relative: in the part [256, 512),
        // a sent 300 becomes 256 + 255 = 511.
        at = start + (at < 0 ? 0 : (at >= end - start ? end - start - 1 : at));
    }
    // Reported after process, because the flag is set only when the effect reads the put-off
    // source.
    if (context.timeRepaired) contract.report(Misuse::BadTransport, "process", true);
    // Read by the effect: kept, so that it is not worked out again.
    if (timeSource != nullptr && context.timeSource == nullptr) {
        time = context.timeInfo;
        timeSource = nullptr;
    }
}

void Plugin::applyEvent(const BlockEvent& event, HostTimeInfo& time, HostTimeSource*& timeSource) {
    switch (event.kind) {
        case BlockEvent::Kind::Normalized:
            // Normalised events check the index here; Plain events leave an invalid index to
            // setParameterPlain.
            if (validParameter(event.parameter)) commitNormalized(event.parameter, event.value);
            break;
        case BlockEvent::Kind::Plain: setParameterPlain(event.parameter, event.value); break;
        case BlockEvent::Kind::Transport:
            if (event.transport != nullptr) {
                time = *event.transport;
                timeSource = nullptr;  // never to be read now
                // A replacing reading is repaired like any other.
                if (!repairTime(time)) contract.report(Misuse::BadTransport, "process", true);
            }
            break;
    }
}

// A block without samples still carries the host's parameter changes; its
// transport tells nothing and its MIDI has no sample to fall on.
void Plugin::applyEventsOnly(BlockEvents* events) {
    if (events != nullptr) {
        BlockEvent event;
        while (events->next(event))
            if (event.kind != BlockEvent::Kind::Transport) {
                HostTimeInfo unused;
                HostTimeSource* none = nullptr;
                applyEvent(event, unused, none);
            }
    }
    // Both queues are emptied, so outgoingMidi holds nothing from an earlier block.
    midiIn.clear();
    midiOut.clear();
}

void Plugin::activate() {
    if (!prepared) {
        // Unlike processBlock, this passes maxBlockSize as set, even when it is below 1.
        prepare(sampleRate, maxBlockSize);
        prepared = true;
    }
    // Runs on every activate, whether prepared or not; a pending reset request stays set for the
    // next block.
    reset();
    midiIn.clear();
}

}  // namespace mpc
