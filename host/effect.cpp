/*
 * Wraps one VST 2.x plug-in instance around its C record. load() opens a shared library and finds
 * its entry function, and create() takes an entry function already in the process; both go through
 * createFrom(), which calls the entry under a CreationScope, checks the record, points its user
 * field at the Host and sends effOpen. Later calls go straight to the record's dispatcher and
 * function pointers. resume/suspend and start/stopProcess keep two flags that close() reads to
 * send the missing shutdown steps before effClose. process() and processBuffers() turn vectors
 * into the ABI's pointer arrays, and processBuffers also advances the Host's transport after each
 * block.
 */
#include "host/effect.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vsthost {

namespace {

// Generous buffers: plug-ins are known to write past the documented limits.
constexpr size_t kTextBufferSize = 256;
constexpr int32_t kProgramChunk = 1;  // effGetChunk/effSetChunk index: program, not bank

}  // namespace

// ---------------------------------------------------------------- Effect

struct Effect::Library {
    // Stays null when dlopen fails, so the destructor of a half-built Library skips dlclose.
    void* handle = nullptr;
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// The record is not checked here; createFrom() has already checked its magic and dispatcher.
Effect::Effect(std::shared_ptr<Library> loaded, mpc::EffectRecord* record,
               std::unique_ptr<Host> host)
    : library(std::move(loaded)), effect(record), hostSide(std::move(host)) {}

// A bare name such as "plugin.so" is opened as "./plugin.so", while "/usr/lib/x.so" or "sub/x.so"
// is passed on unchanged.
Effect Effect::load(const std::string& path, intptr_t versionAnswer) {
    // Without a slash dlopen searches the library path, not the current directory.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    auto loaded = std::make_shared<Library>();
    // Clears any earlier loader error, so the text read after a failed dlopen belongs to this
    // call.
    dlerror();
    loaded->handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded->handle == nullptr) {
        const char* reason = dlerror();
        throw LoadError("cannot load plug-in '" + path +
                        "': " + (reason != nullptr ? reason : "unknown loader error"));
    }
    dlerror();
    void* symbol = dlsym(loaded->handle, "VSTPluginMain");
    if (symbol == nullptr) {
        // Older Linux plug-ins (and frameworks built for older hosts) export
        // the same entry function under its legacy name only.
        dlerror();
        symbol = dlsym(loaded->handle, "main");
    }
    // Neither name was found, so the usual name is looked up once more to get its error text for
    // the message.
    if (symbol == nullptr) {
        dlerror();
        dlsym(loaded->handle, "VSTPluginMain");  // report the usual name's error
        const char* reason = dlerror();
        throw LoadError("'" + path + "' is not a VST 2.x plug-in: it has no VSTPluginMain" +
                        (reason != nullptr ? std::string(" (") + reason + ")" : std::string()));
    }
    // The symbol arrives as a data pointer; it is copied bytewise into a function pointer, and the
    // static_assert stops the build where the two sizes differ.
    EntryProc entry = nullptr;
    static_assert(sizeof(entry) == sizeof(symbol), "function and data pointers differ");
    std::memcpy(&entry, &symbol, sizeof(entry));
    // The shared Library goes with the instance, so the code stays mapped for as long as the
    // Effect lives.
    return createFrom(std::move(loaded), entry, versionAnswer);
}

Effect Effect::create(EntryProc entry, intptr_t versionAnswer) {
    if (entry == nullptr) {
        throw LoadError("no entry function given");
    }
    // No Library here, so closing this instance unloads nothing.
    return createFrom(nullptr, entry, versionAnswer);
}

Effect Effect::createFrom(std::shared_ptr<Library> loaded, EntryProc entry,
                          intptr_t versionAnswer) {
    // The Host lives on the heap, so its address stays the same when the Effect is moved and the
    // record's user field keeps pointing at it.
    auto host = std::make_unique<Host>(versionAnswer);
    mpc::EffectRecord* record = nullptr;
    {
        // While this scope lives, host calls that arrive with a null effect during the entry
        // function reach this Host; the previous value returns at the end of the block.
        CreationScope scope(host.get());
        record = entry(hostCallback());
    }
    // On each throw below, `host` and `loaded` are released, so the library is unloaded if no
    // other instance holds it.
    if (record == nullptr) {
        throw LoadError("plug-in refused creation");
    }
    if (record->magic != mpc::kEffectMagic) {
        // Not an effect record we can trust, so its dispatcher is not called to close it.
        char found[16];
        // "0x" plus eight hex digits and the terminator take 11 of the 16 bytes.
        std::snprintf(found, sizeof(found), "0x%08X", static_cast<uint32_t>(record->magic));
        throw LoadError(std::string("plug-in returned a record with the wrong magic (") + found +
                        ", expected 'VstP')");
    }
    if (record->dispatcher == nullptr) {
        throw LoadError("plug-in returned a record without a dispatcher");
    }
    // Set before effOpen, so callbacks made during effOpen and afterwards find this Host through
    // the record rather than through the creation scope, which has already ended.
    record->user = host.get();
    Effect created(std::move(loaded), record, std::move(host));
    // effOpen is sent only once the Effect owns the record, so its destructor will send effClose.
    created.dispatch(mpc::effOpen);
    return created;
}

// The source is left with a null record and both flags false, so its destructor sends nothing to
// the plug-in.
Effect::Effect(Effect&& other) noexcept
    : library(std::move(other.library)),
      effect(std::exchange(other.effect, nullptr)),
      hostSide(std::move(other.hostSide)),
      resumed(std::exchange(other.resumed, false)),
      processing(std::exchange(other.processing, false)),
      inScratch(std::move(other.inScratch)),
      outScratch(std::move(other.outScratch)) {}

// close() shuts down this object's current instance and releases its host and library before
// taking over the other's. The scratch vectors stay as they are; process() refills them on each
// call.
Effect& Effect::operator=(Effect&& other) noexcept {
    if (this != &other) {
        close();
        library = std::move(other.library);
        effect = std::exchange(other.effect, nullptr);
        hostSide = std::move(other.hostSide);
        resumed = std::exchange(other.resumed, false);
        processing = std::exchange(other.processing, false);
    }
    return *this;
}

Effect::~Effect() { close(); }

// Runs in this order: effStopProcess if processing, effMainsChanged 0 if resumed, then effClose,
// then the Host, then the library. The Host must outlive effClose because the plug-in may still
// call back through its user field, and the library must outlive every dispatcher call because the
// code lives there.
void Effect::close() noexcept {
    if (effect != nullptr) {
        // Clearing the member first makes a second close() do nothing. The dispatcher is then
        // called through the local pointer, because dispatch() reads the member, which is now
        // null.
        mpc::EffectRecord* closing = std::exchange(effect, nullptr);
        if (std::exchange(processing, false)) {
            closing->dispatcher(closing, mpc::effStopProcess, 0, 0, nullptr, 0.0f);
        }
        if (std::exchange(resumed, false)) {
            closing->dispatcher(closing, mpc::effMainsChanged, 0, 0, nullptr, 0.0f);
        }
        closing->dispatcher(closing, mpc::effClose, 0, 0, nullptr, 0.0f);
    }
    hostSide.reset();
    library.reset();
}

// There is no null check: calling this on a moved-from Effect is not allowed.
intptr_t Effect::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// A plug-in without a setParameter pointer ignores the call, and getParameter below answers 0 for
// one without a getParameter pointer.
void Effect::setParameter(int32_t index, float normalized) {
    if (effect->setParameter != nullptr) {
        effect->setParameter(effect, index, normalized);
    }
}

float Effect::getParameter(int32_t index) {
    return effect->getParameter != nullptr ? effect->getParameter(effect, index) : 0.0f;
}

bool Effect::canProcess() const {
    return effect->processReplacing != nullptr || effect->process != nullptr;
}

void Effect::processReplacing(float** inputs, float** outputs, int32_t frames) {
    if (effect->processReplacing == nullptr) {
        throw std::logic_error("plug-in offers no processReplacing");
    }
    effect->processReplacing(effect, inputs, outputs, frames);
}

// The zeroed buffer yields "" when the plug-in writes nothing. Forcing the last byte to zero caps
// the result at 255 characters even if a plug-in fills the whole buffer without a terminator.
std::string Effect::text(int32_t opcode, int32_t index) {
    char buffer[kTextBufferSize] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[kTextBufferSize - 1] = '\0';
    return buffer;
}

std::string Effect::effectName() { return text(mpc::effGetEffectName); }
std::string Effect::vendorString() { return text(mpc::effGetVendorString); }
std::string Effect::productString() { return text(mpc::effGetProductString); }
intptr_t Effect::vendorVersion() { return dispatch(mpc::effGetVendorVersion); }
intptr_t Effect::vstVersion() { return dispatch(mpc::effGetVstVersion); }
intptr_t Effect::category() { return dispatch(mpc::effGetPlugCategory); }
intptr_t Effect::tailSize() { return dispatch(mpc::effGetTailSize); }

std::string Effect::paramName(int32_t index) { return text(mpc::effGetParamName, index); }
std::string Effect::paramLabel(int32_t index) { return text(mpc::effGetParamLabel, index); }
std::string Effect::paramDisplay(int32_t index) { return text(mpc::effGetParamDisplay, index); }

bool Effect::setParamFromText(int32_t index, const std::string& entry) {
    std::string copy = entry;  // the pointer argument is not const in the ABI
    return dispatch(mpc::effString2Parameter, index, 0, copy.data()) != 0;
}

bool Effect::canBeAutomated(int32_t index) { return dispatch(mpc::effCanBeAutomated, index) != 0; }

void Effect::setProgram(int32_t program) { dispatch(mpc::effSetProgram, 0, program); }

int32_t Effect::program() { return static_cast<int32_t>(dispatch(mpc::effGetProgram)); }

std::string Effect::programName() { return text(mpc::effGetProgramName); }

// A zero return from the dispatcher means no such program, whatever the buffer holds.
std::optional<std::string> Effect::programNameIndexed(int32_t index) {
    char buffer[kTextBufferSize] = {};
    if (dispatch(mpc::effGetProgramNameIndexed, index, 0, buffer) == 0) {
        return std::nullopt;
    }
    buffer[kTextBufferSize - 1] = '\0';
    return std::string(buffer);
}

// The plug-in keeps ownership of `data`, so the bytes are copied out at once. A size of zero or
// less, or a null pointer, gives an empty vector. Index 1 asks for a program chunk and 0 for a
// bank chunk.
std::vector<uint8_t> Effect::getChunk(bool program) {
    void* data = nullptr;
    const intptr_t size = dispatch(mpc::effGetChunk, program ? kProgramChunk : 0, 0, &data);
    if (size <= 0 || data == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// An empty chunk is sent as a null pointer with size 0.
bool Effect::setChunk(const std::vector<uint8_t>& chunk, bool program) {
    std::vector<uint8_t> copy = chunk;  // a plug-in may keep or alter what it is handed
    return dispatch(mpc::effSetChunk, program ? kProgramChunk : 0,
                    static_cast<intptr_t>(copy.size()), copy.empty() ? nullptr : copy.data()) != 0;
}

intptr_t Effect::canDo(const std::string& capability) {
    std::string copy = capability;
    return dispatch(mpc::effCanDo, 0, 0, copy.data());
}

// The Host's time record gets the new rate first, so audioMasterGetTime and
// audioMasterGetSampleRate calls made during the dispatch already see it; setBlockSize does the
// same for audioMasterGetBlockSize.
void Effect::setSampleRate(float rate) {
    hostSide->timeInfo().sampleRate = rate;
    dispatch(mpc::effSetSampleRate, 0, 0, nullptr, rate);
}

void Effect::setBlockSize(int32_t frames) {
    hostSide->setBlockSize(frames);
    dispatch(mpc::effSetBlockSize, 0, frames);
}

void Effect::resume() {
    dispatch(mpc::effMainsChanged, 0, 1);
    resumed = true;
}

// Stopping first keeps the order hosts use: effStopProcess, then effMainsChanged 0.
void Effect::suspend() {
    if (processing) stopProcess();
    dispatch(mpc::effMainsChanged, 0, 0);
    resumed = false;
}

void Effect::startProcess() {
    dispatch(mpc::effStartProcess);
    processing = true;
}

void Effect::stopProcess() {
    dispatch(mpc::effStopProcess);
    processing = false;
}

// The expected counts clamp negative channel numbers to zero, so such a plug-in takes empty
// vectors.
void Effect::process(const std::vector<float*>& inputs, const std::vector<float*>& outputs,
                     int32_t frames) {
    if (inputs.size() != static_cast<size_t>(std::max(numInputs(), 0)) ||
        outputs.size() != static_cast<size_t>(std::max(numOutputs(), 0))) {
        throw std::invalid_argument("channel count does not match the plug-in's " +
                                    std::to_string(numInputs()) + " inputs and " +
                                    std::to_string(numOutputs()) + " outputs");
    }
    if (!canProcess()) {
        throw std::logic_error("plug-in offers neither processReplacing nor process");
    }
    // An instance that was never resumed is processed without effStartProcess.
    if (resumed && !processing) startProcess();
    // Copies, since the ABI's arrays are not const; kept to spare an allocation a block.
    inScratch.assign(inputs.begin(), inputs.end());
    outScratch.assign(outputs.begin(), outputs.end());
    // Empty vectors become null arrays, for example for a plug-in with no inputs.
    float** inArray = inScratch.empty() ? nullptr : inScratch.data();
    float** outArray = outScratch.empty() ? nullptr : outScratch.data();
    if (effect->processReplacing != nullptr) {
        effect->processReplacing(effect, inArray, outArray, frames);
        return;
    }
    // The accumulating call adds to what the outputs hold.
    for (float* channel : outScratch) std::fill_n(channel, std::max(frames, 0), 0.0f);
    effect->process(effect, inArray, outArray, frames);
}

// Example: 1000 frames with blockSize 256 run as blocks of 256, 256, 256 and 232, and the
// transport advances by each block's size.
Channels Effect::processBuffers(const Channels& input, int32_t blockSize) {
    if (blockSize < 1) {
        throw std::invalid_argument("block size must be at least 1");
    }
    if (input.size() != static_cast<size_t>(std::max(numInputs(), 0))) {
        throw std::invalid_argument("expected " + std::to_string(numInputs()) +
                                    " input channels, got " + std::to_string(input.size()));
    }
    // With no input channels the length is 0, so nothing is processed and the result is numOutputs
    // empty channels.
    const size_t length = input.empty() ? 0 : input.front().size();
    for (const auto& channel : input) {
        if (channel.size() != length) {
            throw std::invalid_argument("input channels differ in length");
        }
    }
    // The plug-in gets its own copy of each block, as from a host's buffers.
    Channels inBlock(input.size(), std::vector<float>(static_cast<size_t>(blockSize)));
    Channels output(static_cast<size_t>(std::max(numOutputs(), 0)), std::vector<float>(length));
    Channels outBlock(output.size(), std::vector<float>(static_cast<size_t>(blockSize)));
    std::vector<float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& channel : inBlock) inPointers.push_back(channel.data());
    for (auto& channel : outBlock) outPointers.push_back(channel.data());

    for (size_t start = 0; start < length; start += static_cast<size_t>(blockSize)) {
        // The last block may be shorter; only `frames` samples are copied in and out, and the
        // plug-in is told that count.
        const size_t frames = std::min(length - start, static_cast<size_t>(blockSize));
        for (size_t c = 0; c < input.size(); ++c) {
            std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(start), frames,
                        inBlock[c].begin());
        }
        process(inPointers, outPointers, static_cast<int32_t>(frames));
        for (size_t c = 0; c < output.size(); ++c) {
            std::copy_n(outBlock[c].begin(), frames,
                        output[c].begin() + static_cast<std::ptrdiff_t>(start));
        }
        // Advanced after the call, so during process the plug-in reads the position of the block's
        // first frame.
        hostSide->advanceTransport(static_cast<int32_t>(frames));
    }
    return output;
}

}  // namespace vsthost
