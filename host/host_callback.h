// The host side of the VST 2.x host library: what a plug-in sees when it calls
// back. Host answers the version question, a transport record the caller
// controls (or no transport at all), sample rate, block size, identity and
// capabilities, counts every call per opcode and keeps the MIDI the plug-in
// sends. Its counters and MIDI log are guarded, so the plug-in may call back
// from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/vst2/abi.h"

namespace vsthost {

constexpr intptr_t kDefaultVersionAnswer = 2400;

// The transport-state bits (changed, playing, cycle, recording, automation),
// reported whatever the plug-in asks for.
constexpr int32_t kTransportStateMask = 0xFF;

// Capabilities the host answers yes to through audioMasterCanDo; every other
// question gets 0, since many plug-ins treat any non-zero answer as yes.
const std::vector<std::string>& hostCapabilities();

// One call from the plug-in to the host, as received.
struct HostCall {
    mpc::EffectRecord* effect = nullptr;  // null during VSTPluginMain (version probe)
    int32_t opcode = 0;
    int32_t index = 0;
    intptr_t value = 0;
    void* ptr = nullptr;
    float opt = 0.0f;
};

// One short MIDI message delivered by audioMasterProcessEvents.
struct MidiOut {
    int32_t deltaFrames = 0;
    uint8_t data[3] = {0, 0, 0};
};

// The host side of one instance: everything the plug-in sees when it calls back.
class Host {
public:
    // Runs before the built-in answers; return a value to answer the call yourself,
    // std::nullopt to let the built-in answer stand. The call is counted either way.
    using Handler = std::function<std::optional<intptr_t>(const HostCall&)>;

    explicit Host(intptr_t initialVersionAnswer = kDefaultVersionAnswer);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Answer to audioMasterVersion; 0 makes a conforming plug-in refuse creation.
    void setVersionAnswer(intptr_t answer) { versionAnswer = answer; }

    // Answer audioMasterGetTime with the host's own record (enabled), or with null.
    // The plug-in gets a copy whose validity flags are those of the record that it
    // asked for (all of them when it asks for none), with nanoseconds and the
    // samples to the next MIDI clock filled in on request.
    void setTimeInfoEnabled(bool enabled) { timeInfoEnabled = enabled; }
    bool isTimeInfoEnabled() const { return timeInfoEnabled; }
    // The record the answers are made from; change it between blocks.
    mpc::VstTimeInfo& timeInfo() { return time; }
    const mpc::VstTimeInfo& timeInfo() const { return time; }

    // Answers to audioMasterGetSampleRate and audioMasterGetBlockSize; Effect's
    // setSampleRate and setBlockSize keep them in step.
    void setBlockSize(int32_t frames) { blockSize = frames; }
    int32_t currentBlockSize() const { return blockSize; }

    // Answers to audioMasterGetVendorString, GetProductString, GetVendorVersion.
    void setIdentity(std::string vendor, std::string product, intptr_t version);

    // True once the plug-in has asked for MIDI (audioMasterWantMidi).
    bool midiWanted() const { return wantsMidi; }

    // Enables time info for a transport at `tempo` BPM, 4/4, at sample position 0,
    // running when `playing`.
    void setTransport(double tempo, bool playing);
    // Moves a running transport on by `frames` samples at the record's sample rate
    // (ppqPos and barStartPos follow samplePos). A stopped transport stays.
    void advanceTransport(int32_t frames);

    void setHandler(Handler handler) { customHandler = std::move(handler); }

    // Calls received so far with this opcode, and over all opcodes.
    uint64_t callCount(int32_t opcode) const;
    uint64_t totalCalls() const;
    std::optional<HostCall> lastCall(int32_t opcode) const;
    void clearCallLog();

    // MIDI messages received through audioMasterProcessEvents, in arrival order.
    std::vector<MidiOut> midiOut() const;
    void clearMidiOut();

    // The callback body; the trampoline that the plug-in calls lands here.
    intptr_t answer(const HostCall& call);

private:
    intptr_t builtInAnswer(const HostCall& call);
    intptr_t timeAnswer(intptr_t request);
    void recordEvents(const HostCall& call);

    intptr_t versionAnswer;
    bool timeInfoEnabled = false;
    mpc::VstTimeInfo time{};
    mpc::VstTimeInfo answered{};  // what the plug-in last got; stays valid until the next ask
    int32_t blockSize = 0;
    std::string vendor = "Kelvo";
    std::string product = "vsthost";
    intptr_t vendorVersion = 1;
    bool wantsMidi = false;
    Handler customHandler;

    mutable std::mutex logMutex;
    std::map<int32_t, uint64_t> counts;
    std::map<int32_t, HostCall> lastCalls;
    std::vector<MidiOut> midi;
};

// [any-thread] The callback handed to VSTPluginMain. It finds the Host through
// the record's user field, or, while VSTPluginMain runs and the record does not
// exist yet, the Host of the CreationScope open on this thread.
mpc::HostCallback hostCallback();

// [main-thread] Marks `host` as the one being created on this thread for as
// long as it lives.
class CreationScope {
public:
    explicit CreationScope(Host* host);
    ~CreationScope();
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;

private:
    Host* previous;
};

}  // namespace vsthost
