#include "processing.h"

#include <cstring>

#include "plugin.h"
#include "host_entries.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace mpc {

// ------------------------------------------------------- flush-to-zero guard

namespace {
#if defined(__aarch64__) || defined(__arm__)
constexpr uintptr_t kFlushToZeroBits = uintptr_t{1} << 24;  // FZ
#elif defined(__x86_64__) || defined(__i386__)
constexpr uintptr_t kFlushToZeroBits = 0x8000 | 0x0040;  // FTZ | DAZ
#else
#error "flush-to-zero is not defined for this processor"
#endif
}  // namespace

uintptr_t FlushToZeroGuard::readControl() {
#if defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return static_cast<uintptr_t>(fpcr);
#elif defined(__arm__)
    uint32_t fpscr;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    return fpscr;
#else
    return _mm_getcsr();
#endif
}

void FlushToZeroGuard::writeControl(uintptr_t value) {
#if defined(__aarch64__)
    const uint64_t fpcr = value;
    asm volatile("msr fpcr, %0" : : "r"(fpcr) : "memory");
#elif defined(__arm__)
    const uint32_t fpscr = static_cast<uint32_t>(value);
    asm volatile("vmsr fpscr, %0" : : "r"(fpscr) : "memory");
#else
    _mm_setcsr(static_cast<unsigned int>(value));
#endif
}

uintptr_t FlushToZeroGuard::flushToZeroBits() { return kFlushToZeroBits; }

bool FlushToZeroGuard::flushToZeroEnabled() {
    return (readControl() & kFlushToZeroBits) == kFlushToZeroBits;
}

// Writing the control register costs more than the rest of a small block's
// frame, so each write happens only when it changes something (many hosts
// already run their audio thread with flushing on).
FlushToZeroGuard::FlushToZeroGuard() : saved(readControl()) {
    if ((saved & kFlushToZeroBits) != kFlushToZeroBits) writeControl(saved | kFlushToZeroBits);
}

FlushToZeroGuard::~FlushToZeroGuard() {
    if (readControl() != saved) writeControl(saved);
}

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

// Copied from a constant rather than built field by field: on x86-64 the
// compiler turns the latter into a string store that alone costs more than
// the rest of a small block's frame.
constexpr HostTimeInfo kNoTimeInfo{};

HostTimeInfo readTimeInfo(const Plugin& plugin) {
    HostTimeInfo info = kNoTimeInfo;
    const intptr_t answer = plugin.callHost(audioMasterGetTime, 0, kTimeInfoRequest, nullptr, 0.0f);
    if (answer == 0) return info;
    const auto* t = reinterpret_cast<const VstTimeInfo*>(answer);
    const int32_t flags = t->flags;
    info.valid = true;
    info.playing = (flags & kVstTransportPlaying) != 0;
    info.recording = (flags & kVstTransportRecording) != 0;
    info.cycleActive = (flags & kVstTransportCycleActive) != 0;
    info.tempoValid = (flags & kVstTempoValid) != 0;
    info.ppqPositionValid = (flags & kVstPpqPosValid) != 0;
    if (info.tempoValid) info.tempo = t->tempo;
    if (info.ppqPositionValid) info.ppqPosition = t->ppqPos;
    if ((flags & kVstBarsValid) != 0) info.barStartPosition = t->barStartPos;
    if ((flags & kVstCyclePosValid) != 0) {
        info.cycleStartPosition = t->cycleStartPos;
        info.cycleEndPosition = t->cycleEndPos;
    }
    if ((flags & kVstTimeSigValid) != 0) {
        info.timeSigNumerator = t->timeSigNumerator;
        info.timeSigDenominator = t->timeSigDenominator;
    }
    info.samplePosition = t->samplePos;
    return info;
}

void clearSeparateOutputs(const Plugin& plugin, float** inputs, float** outputs, int32_t n) {
    if (outputs == nullptr) return;
    for (int32_t o = 0; o < plugin.numOutputs; ++o) {
        float* channel = outputs[o];
        if (channel == nullptr) continue;
        bool inPlace = false;
        if (inputs != nullptr)
            for (int32_t i = 0; i < plugin.numInputs && !inPlace; ++i) inPlace = inputs[i] == channel;
        if (!inPlace) std::memset(channel, 0, sizeof(float) * static_cast<size_t>(n));
    }
}

using HostEventList = VstEvents;
static_assert(sizeof(Plugin::midiOutHostEvents) == kMidiQueueCapacity * sizeof(VstMidiEvent));
static_assert(sizeof(Plugin::midiOutHostList) >=
              offsetof(VstEvents, events) + kMidiQueueCapacity * sizeof(VstEvent*));

void deliverMidiOut(Plugin& plugin, int32_t count) {
    auto* events = reinterpret_cast<VstMidiEvent*>(plugin.midiOutHostEvents);
    auto* list = reinterpret_cast<HostEventList*>(plugin.midiOutHostList);
    list->numEvents = count;
    list->reserved = 0;
    // The list holds up to 1024 pointers in its storage, beyond the two the
    // header type declares.
    auto** pointers = reinterpret_cast<VstEvent**>(plugin.midiOutHostList + offsetof(VstEvents, events));
    for (int32_t i = 0; i < count; ++i) {
        VstMidiEvent& e = events[i];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
        e.deltaFrames = plugin.midiOut.events[i].deltaFrames;
        for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(plugin.midiOut.events[i].data[b]);
        pointers[i] = reinterpret_cast<VstEvent*>(&e);
    }
    plugin.callHost(audioMasterProcessEvents, 0, 0, list, 0.0f);
}

}  // namespace

void runBlock(Plugin& plugin, float** inputs, float** outputs, int32_t n) {
    FlushToZeroGuard flushToZero;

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

    ProcessContext context{inputs,
                           outputs,
                           plugin.numInputs,
                           plugin.numOutputs,
                           n,
                           plugin.midiIn.events,
                           plugin.midiIn.count,
                           plugin.sampleRate,
                           readTimeInfo(plugin)};

    clearSeparateOutputs(plugin, inputs, outputs, n);

    plugin.midiOut.clear();
    plugin.process(context);

    const int32_t sent = plugin.midiOut.count;
    plugin.midiIn.clear();
    if (sent != 0 && plugin.sendsMidi && plugin.hostCallback != nullptr && plugin.record != nullptr)
        deliverMidiOut(plugin, sent);
    plugin.midiOut.clear();
}

void resume(Plugin& plugin) {
    if (!plugin.prepared) {
        plugin.prepare(plugin.sampleRate, plugin.maxBlockSize);
        plugin.prepared = true;
    }
    plugin.reset();
    plugin.midiIn.clear();
}

}  // namespace mpc

namespace mpc {

intptr_t queueHostEvents(Plugin& plugin, const VstEvents* list) {
    if (list == nullptr || list->numEvents < 1) return 1;
    // The host allocates the pointer array beyond the two the header declares.
    const auto* pointers = reinterpret_cast<VstEvent* const*>(
        reinterpret_cast<const unsigned char*>(list) + offsetof(VstEvents, events));
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const VstEvent* event = pointers[i];
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        if (!plugin.midiIn.push(midi->deltaFrames, static_cast<uint8_t>(midi->midiData[0]),
                                static_cast<uint8_t>(midi->midiData[1]),
                                static_cast<uint8_t>(midi->midiData[2])))
            break;
    }
    return 1;
}

}  // namespace mpc

extern "C" void mpcProcessReplacing(mpc::EffectRecord* effect, float** inputs, float** outputs,
                                    int32_t sampleFrames) {
    if (effect == nullptr || effect->object == nullptr || sampleFrames < 1) return;
    try {
        mpc::runBlock(*static_cast<mpc::Plugin*>(effect->object), inputs, outputs, sampleFrames);
    } catch (...) {
        // Nothing crosses into the host; the block's outputs stay as the effect left them.
    }
}
