// The effect wrapper of the VST 2.x host library: one plug-in instance.
//
// Effect::load() dlopens a plug-in, calls its VSTPluginMain with the host
// callback (host_callback.h), wraps the returned record and opens it (effOpen),
// as real hosts do: many plug-ins set themselves up only there.
//
// Life cycle, as hosts drive it: load (effOpen), setSampleRate and setBlockSize,
// resume (effMainsChanged 1), process (effStartProcess before the first block),
// suspend (effStopProcess, effMainsChanged 0), destruction (effClose). Closing an
// instance that is still resumed or processing sends the missing steps first.
//
// Threads: an Effect is driven from one thread at a time, as a VST 2.x host would
// drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/vst2/abi.h"
#include "host/host_callback.h"

namespace vsthost {

// Loading or creating the plug-in failed; what() says why, with the loader's text.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using EntryProc = mpc::EffectRecord* (*)(mpc::HostCallback callback);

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
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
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
    Effect(std::shared_ptr<Library> loaded, mpc::EffectRecord* record, std::unique_ptr<Host> host);
    static Effect createFrom(std::shared_ptr<Library> loaded, EntryProc entry,
                             intptr_t versionAnswer);
    void close() noexcept;
    std::string text(int32_t opcode, int32_t index = 0);

    std::shared_ptr<Library> library;  // declared first: unloaded after effClose
    mpc::EffectRecord* effect = nullptr;
    std::unique_ptr<Host> hostSide;  // fixed address: the record's user field
    bool resumed = false;
    bool processing = false;
    std::vector<float*> inScratch;  // process()'s copies of the channel pointers
    std::vector<float*> outScratch;
};

}  // namespace vsthost
