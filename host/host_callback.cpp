/*
 * Answers a VST 2.x plug-in's calls to its host. hostCallback() hands out one trampoline, which
 * finds the Host through the record's user field, or through a thread-local pointer that
 * CreationScope sets while the entry function runs, and forwards the call to Host::answer.
 * answer() logs each call under a mutex and lets a custom handler answer first. When the handler
 * gives nothing, it falls back to built-in answers from the Host's time record, identity, block
 * size and capability list. setTransport and advanceTransport keep a 4/4 transport that timeAnswer
 * reports.
 */
#include "host/host_callback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vsthost {

namespace {

// The plug-in calls the host with a null effect while VSTPluginMain runs, before
// the record (and so its user field) exists.
thread_local Host* hostBeingCreated = nullptr;

// A record's user field takes precedence over the creation-scope pointer; when neither names a
// host, the call gets 0.
intptr_t hostTrampoline(mpc::EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                        void* ptr, float opt) {
    Host* host = hostBeingCreated;
    if (effect != nullptr && effect->user != nullptr) {
        host = static_cast<Host*>(effect->user);
    }
    if (host == nullptr) {
        return 0;
    }
    try {
        return host->answer(HostCall{effect, opcode, index, value, ptr, opt});
    } catch (...) {
        // Nothing may unwind through the plug-in's C frames.
        return 0;
    }
}

constexpr double kSecondsPerMinute = 60.0;
constexpr double kQuarterNotesPerBar = 4.0;  // the transport runs in 4/4
constexpr int32_t kTimeSigNumerator = 4;
constexpr int32_t kTimeSigDenominator = 4;
constexpr double kNanosPerSecond = 1e9;
constexpr double kMidiClocksPerQuarter = 24.0;

// Copies `text` into a host-string buffer of `limit` characters plus the zero.
intptr_t copyHostString(void* ptr, const std::string& text, size_t limit) {
    // Returns 0 when there is no buffer; longer text is cut to `limit` characters. Example: with a
    // limit of 63, an 80-character name becomes 63 characters plus the terminator, so the buffer
    // must hold limit + 1 bytes.
    if (ptr == nullptr) return 0;
    const size_t length = std::min(text.size(), limit);
    std::memcpy(ptr, text.data(), length);
    static_cast<char*>(ptr)[length] = '\0';
    return 1;
}

}  // namespace

mpc::HostCallback hostCallback() { return &hostTrampoline; }

// Saving the previous value lets nested creations on one thread restore the outer host when they
// end.
CreationScope::CreationScope(Host* host) : previous(hostBeingCreated) { hostBeingCreated = host; }

CreationScope::~CreationScope() { hostBeingCreated = previous; }

const std::vector<std::string>& hostCapabilities() {
    static const std::vector<std::string> capabilities = {
        "sendVstTimeInfo", "receiveVstEvents", "receiveVstMidiEvent", "startStopProcess"};
    return capabilities;
}

// ---------------------------------------------------------------- Host

Host::Host(intptr_t initialVersionAnswer) : versionAnswer(initialVersionAnswer) {
    time.sampleRate = 44100.0;
    time.tempo = 120.0;
    time.timeSigNumerator = kTimeSigNumerator;
    time.timeSigDenominator = kTimeSigDenominator;
}

// Resets position and every other field to zero but keeps the sample rate, and marks the transport
// as changed.
void Host::setTransport(double tempo, bool playing) {
    const double rate = time.sampleRate;
    time = mpc::VstTimeInfo{};
    time.sampleRate = rate;
    time.tempo = tempo;
    time.timeSigNumerator = kTimeSigNumerator;
    time.timeSigDenominator = kTimeSigDenominator;
    time.flags = mpc::kVstPpqPosValid | mpc::kVstTempoValid | mpc::kVstBarsValid |
                 mpc::kVstTimeSigValid | mpc::kVstTransportChanged;
    if (playing) {
        time.flags |= mpc::kVstTransportPlaying;
    }
    timeInfoEnabled = true;
}

void Host::setIdentity(std::string vendorName, std::string productName, intptr_t version) {
    vendor = std::move(vendorName);
    product = std::move(productName);
    vendorVersion = version;
}

// Example: at 44100 Hz and 120 bpm, samplePos 44100 gives ppqPos 2.0 and barStartPos 0; at 88200
// it gives ppqPos 4.0 and barStartPos 4.0.
void Host::advanceTransport(int32_t frames) {
    if ((time.flags & mpc::kVstTransportPlaying) == 0 || frames <= 0) {
        return;
    }
    // The changed flag is reported only until the transport first moves.
    time.flags &= ~mpc::kVstTransportChanged;
    time.samplePos += frames;
    if (time.sampleRate > 0.0) {
        // Recomputed from samplePos rather than accumulated, so no drift builds up.
        time.ppqPos = time.samplePos / time.sampleRate * time.tempo / kSecondsPerMinute;
        time.barStartPos = std::floor(time.ppqPos / kQuarterNotesPerBar) * kQuarterNotesPerBar;
    }
}

uint64_t Host::callCount(int32_t opcode) const {
    std::lock_guard<std::mutex> lock(logMutex);
    const auto it = counts.find(opcode);
    return it == counts.end() ? 0 : it->second;
}

uint64_t Host::totalCalls() const {
    std::lock_guard<std::mutex> lock(logMutex);
    uint64_t total = 0;
    for (const auto& entry : counts) {
        total += entry.second;
    }
    return total;
}

std::optional<HostCall> Host::lastCall(int32_t opcode) const {
    std::lock_guard<std::mutex> lock(logMutex);
    const auto it = lastCalls.find(opcode);
    if (it == lastCalls.end()) {
        return std::nullopt;
    }
    return it->second;
}

void Host::clearCallLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    counts.clear();
    lastCalls.clear();
}

std::vector<MidiOut> Host::midiOut() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return midi;
}

void Host::clearMidiOut() {
    std::lock_guard<std::mutex> lock(logMutex);
    midi.clear();
}

// Logging comes before the handler, so calls the handler answers are counted too.
intptr_t Host::answer(const HostCall& call) {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        ++counts[call.opcode];
        lastCalls[call.opcode] = call;
    }
    // A handler that returns an empty optional hands the call to the built-in answers.
    if (customHandler) {
        if (const auto custom = customHandler(call)) {
            return *custom;
        }
    }
    return builtInAnswer(call);
}

intptr_t Host::builtInAnswer(const HostCall& call) {
    switch (call.opcode) {
        case mpc::audioMasterVersion: return versionAnswer;
        case mpc::audioMasterGetTime: return timeAnswer(call.value);
        case mpc::audioMasterProcessEvents: recordEvents(call); return 1;
        case mpc::audioMasterUpdateDisplay: return 1;
        case mpc::audioMasterWantMidi: wantsMidi = true; return 1;
        // The sample rate is truncated to a whole number.
        case mpc::audioMasterGetSampleRate: return static_cast<intptr_t>(time.sampleRate);
        case mpc::audioMasterGetBlockSize: return blockSize;
        case mpc::audioMasterGetVendorString:
            return copyHostString(call.ptr, vendor, mpc::kVstMaxVendorStrLen - 1);
        case mpc::audioMasterGetProductString:
            return copyHostString(call.ptr, product, mpc::kVstMaxProductStrLen - 1);
        case mpc::audioMasterGetVendorVersion: return vendorVersion;
        case mpc::audioMasterCanDo: {
            if (call.ptr == nullptr) return 0;
            const std::string asked = static_cast<const char*>(call.ptr);
            const auto& known = hostCapabilities();
            return std::find(known.begin(), known.end(), asked) != known.end() ? 1 : 0;
        }
        default:  // audioMasterIdle, audioMasterAutomate and the rest: nothing to do
            return 0;
    }
}

// Returns the address of the member `answered`, which stays valid until the next time request, or
// 0 before setTransport has been called. A request of 0 passes every flag; otherwise the flags in
// kTransportStateMask are always kept, and the others only where the request asks for them.
intptr_t Host::timeAnswer(intptr_t request) {
    if (!timeInfoEnabled) return 0;
    answered = time;
    const auto asked = static_cast<int32_t>(request);
    const int32_t validity = asked != 0 ? asked : ~0;
    answered.flags =
        (time.flags & kTransportStateMask) | (time.flags & ~kTransportStateMask & validity);
    // Nanoseconds are computed only when asked for, from the sample position.
    if ((asked & mpc::kVstNanosValid) != 0 && time.sampleRate > 0.0) {
        answered.nanoSeconds = time.samplePos / time.sampleRate * kNanosPerSecond;
        answered.flags |= mpc::kVstNanosValid;
    }
    // Example: at 44100 Hz and 120 bpm a MIDI clock lasts 918.75 samples. At ppqPos 0.51, clocks
    // is 12.24, so 0.76 * 918.75 rounds to 698; at ppqPos 0.5 the result is 0.
    if ((asked & mpc::kVstClockValid) != 0 && (time.flags & mpc::kVstPpqPosValid) != 0 &&
        time.tempo > 0.0 && time.sampleRate > 0.0) {
        const double clocks = time.ppqPos * kMidiClocksPerQuarter;
        const double samplesPerClock =
            time.sampleRate * kSecondsPerMinute / time.tempo / kMidiClocksPerQuarter;
        answered.samplesToNextClock =
            static_cast<int32_t>(std::lround((std::ceil(clocks) - clocks) * samplesPerClock));
        answered.flags |= mpc::kVstClockValid;
    }
    return reinterpret_cast<intptr_t>(&answered);
}

// A null list is ignored, and the lock is held for the whole loop.
void Host::recordEvents(const HostCall& call) {
    const auto* list = static_cast<const mpc::VstEvents*>(call.ptr);
    if (list == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(logMutex);
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const mpc::VstEvent* event = list->events[i];
        // Null entries and events that are not MIDI are skipped.
        if (event == nullptr || event->type != mpc::kVstMidiType) {
            continue;
        }
        const auto* midiEvent = reinterpret_cast<const mpc::VstMidiEvent*>(event);
        MidiOut message;
        message.deltaFrames = midiEvent->deltaFrames;
        for (size_t b = 0; b < sizeof(message.data); ++b) {
            message.data[b] = static_cast<uint8_t>(midiEvent->midiData[b]);
        }
        midi.push_back(message);
    }
}

}  // namespace vsthost
