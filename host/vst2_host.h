// vsthost: a small VST 2.x host for black-box tests and tools.
//
// Effect::load() dlopens a plug-in, calls its VSTPluginMain with a scriptable host
// callback, wraps the returned record and opens it (effOpen), as real hosts do:
// many plug-ins set themselves up only there. The host side (class Host) answers
// the plug-in's calls: the version answer, a transport record the caller controls
// (or no transport at all), sample rate, block size, identity and capabilities,
// a per-opcode count of every call, and the MIDI the plug-in sends.
//
// Life cycle, as hosts drive it: load (effOpen), setSampleRate and setBlockSize,
// resume (effMainsChanged 1), process (effStartProcess before the first block),
// suspend (effStopProcess, effMainsChanged 0), destruction (effClose). Closing an
// instance that is still resumed or processing sends the missing steps first.
//
// Threads: an Effect is driven from one thread at a time, as a VST 2.x host would
// drive it; Host's counters and MIDI log are guarded so the plug-in may call back
// from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/vst2/abi.h"

namespace vsthost {

// Loading or creating the plug-in failed; what() says why, with the loader's text.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using EntryProc = mpc::EffectRecord* (*)(mpc::HostCallback callback);

constexpr intptr_t kDefaultVersionAnswer = 2400;

// Host opcodes answered here beyond those the framework itself sends.
constexpr int32_t audioMasterAutomate = 0;
constexpr int32_t audioMasterCurrentId = 2;
constexpr int32_t audioMasterIdle = 3;
constexpr int32_t audioMasterWantMidi = 6;
constexpr int32_t audioMasterIOChanged = 13;
constexpr int32_t audioMasterGetSampleRate = 16;
constexpr int32_t audioMasterGetBlockSize = 17;
constexpr int32_t audioMasterGetVendorString = 32;
constexpr int32_t audioMasterGetProductString = 33;
constexpr int32_t audioMasterGetVendorVersion = 34;
constexpr int32_t audioMasterCanDo = 37;

// Time-info fields beyond the framework's request: nanoseconds and MIDI clock.
constexpr int32_t kVstNanosValid = 1 << 8;
constexpr int32_t kVstClockValid = 1 << 15;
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

// Planar audio: one vector of samples per channel, all of the same length.
using Channels = std::vector<std::vector<float>>;

// One plug-in instance. Closing (effClose) happens on destruction; the library
// stays loaded as long as an instance made from it lives. A moved-from Effect may
// only be destroyed or assigned to.
class Effect {
public:
    // Loads the library at `path` and creates one instance. Throws LoadError.
    static Effect load(const std::string& path, intptr_t versionAnswer = kDefaultVersionAnswer);
    // Creates an instance from an entry function already in the process (opened too).
    static Effect create(EntryProc entry, intptr_t versionAnswer = kDefaultVersionAnswer);

    Effect(Effect&& other) noexcept;
    Effect& operator=(Effect&& other) noexcept;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    ~Effect();

    mpc::EffectRecord& record() { return *effect; }
    const mpc::EffectRecord& record() const { return *effect; }
    Host& host() { return *hostSide; }

    // Raw entry points.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0,
                      void* ptr = nullptr, float opt = 0.0f);
    void setParameter(int32_t index, float normalized);
    float getParameter(int32_t index);
    // processReplacing with arrays of numInputs and numOutputs channel pointers.
    void processReplacing(float** inputs, float** outputs, int32_t frames);
    // True when the plug-in offers processReplacing or at least the accumulating process.
    bool canProcess() const;

    int32_t numParams() const { return effect->numParams; }
    int32_t numPrograms() const { return effect->numPrograms; }
    int32_t numInputs() const { return effect->numInputs; }
    int32_t numOutputs() const { return effect->numOutputs; }
    int32_t uniqueId() const { return effect->uniqueID; }
    int32_t version() const { return effect->version; }
    int32_t flags() const { return effect->flags; }

    std::string effectName();
    std::string vendorString();
    std::string productString();
    intptr_t vendorVersion();
    intptr_t vstVersion();
    intptr_t category();
    intptr_t tailSize();

    std::string paramName(int32_t index);
    std::string paramLabel(int32_t index);
    std::string paramDisplay(int32_t index);
    // effString2Parameter: true when the plug-in took the text.
    bool setParamFromText(int32_t index, const std::string& entry);
    bool canBeAutomated(int32_t index);

    void setProgram(int32_t program);
    int32_t program();
    std::string programName();
    // Name of program `index`, or nothing when the plug-in says it has no such program.
    std::optional<std::string> programNameIndexed(int32_t index);

    // The plug-in's state chunk, copied out; `program` asks for a program chunk
    // rather than a bank chunk.
    std::vector<uint8_t> getChunk(bool program = false);
    bool setChunk(const std::vector<uint8_t>& chunk, bool program = false);

    // 1 yes, -1 no, 0 don't know.
    intptr_t canDo(const std::string& capability);

    // Also keep the host's answers (time record, sample rate, block size) in step.
    void setSampleRate(float rate);
    void setBlockSize(int32_t frames);
    // effMainsChanged 1 and 0; suspend stops processing first if it was started.
    void resume();
    void suspend();
    // effStartProcess and effStopProcess; process() starts by itself when resumed.
    void startProcess();
    void stopProcess();
    bool isResumed() const { return resumed; }
    bool isProcessing() const { return processing; }

    // One processing call over caller-owned channels (numInputs and numOutputs
    // pointers, each `frames` long): processReplacing when the plug-in has it,
    // else the accumulating process into cleared outputs. Throws
    // std::invalid_argument on a channel-count mismatch, std::logic_error when
    // the plug-in offers neither call.
    void process(const std::vector<float*>& inputs, const std::vector<float*>& outputs,
                 int32_t frames);
    // Runs `input` (numInputs channels of equal length) through the plug-in in
    // blocks of at most `blockSize`, advancing the host transport after each block,
    // and returns numOutputs channels of the same length.
    Channels processBuffers(const Channels& input, int32_t blockSize);

private:
    struct Library;
    Effect(std::shared_ptr<Library> loaded, mpc::EffectRecord* record,
           std::unique_ptr<Host> host);
    static Effect createFrom(std::shared_ptr<Library> loaded, EntryProc entry,
                             intptr_t versionAnswer);
    void close() noexcept;
    std::string text(int32_t opcode, int32_t index = 0);

    std::shared_ptr<Library> library;  // declared first: unloaded after effClose
    mpc::EffectRecord* effect = nullptr;
    std::unique_ptr<Host> hostSide;    // fixed address: the record's user field
    bool resumed = false;
    bool processing = false;
    std::vector<float*> inScratch;  // process()'s copies of the channel pointers
    std::vector<float*> outScratch;
};

// The processor a shared library was built for, from its ELF header ("aarch64",
// "armhf", "x86_64", ...), or nothing when the file is not a readable ELF file.
std::optional<std::string> elfArchitecture(const std::string& path);
// The processor this program was built for, in the same words.
const char* ownArchitecture();

// The uniqueID as four characters when all are printable, else as hex.
std::string formatUniqueId(int32_t id);

}  // namespace vsthost
