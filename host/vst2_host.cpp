/*
 * Implements both sides of the VST 2.x conversation on Linux: the Host that answers the plug-in's
 * callbacks, and the Effect that loads a shared object, creates the plug-in and drives it.
 * Effect::load checks the file's ELF machine against this build, opens it with dlopen and finds
 * the entry function. createFrom calls that function with hostTrampoline while a thread-local
 * points at the new Host, then stores the Host in the record's user field so later callbacks find
 * it from any thread. Effect owns the Host and the library, and tracks the resumed and processing
 * states so close can turn the plug-in off in order before effClose. processBuffers cuts whole
 * signals into blocks, processes each and moves the Host's transport on after every block.
 */
#include "host/vst2_host.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace vsthost {

namespace {

// The plug-in calls the host with a null effect while VSTPluginMain runs, before
// the record (and so its user field) exists.
thread_local Host* hostBeingCreated = nullptr;

// Saves the previous thread-local value and restores it on destruction, so nested creations on one
// thread each see their own Host, and the pointer is reset even when the entry function throws.
struct CreationScope {
    Host* previous;
    explicit CreationScope(Host* host) : previous(hostBeingCreated) { hostBeingCreated = host; }
    ~CreationScope() { hostBeingCreated = previous; }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;
};

// Routes every plug-in callback. A record whose user field is set names its Host; otherwise, as
// during VSTPluginMain, the thread-local Host of the open scope answers. With neither, the call
// gets 0 and is not counted anywhere.
intptr_t hostTrampoline(mpc::EffectRecord* effect, int32_t opcode, int32_t index,
                        intptr_t value, void* ptr, float opt) {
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

// Generous buffers: plug-ins are known to write past the documented limits.
constexpr size_t kTextBufferSize = 256;

constexpr double kSecondsPerMinute = 60.0;
constexpr double kQuarterNotesPerBar = 4.0;  // the transport runs in 4/4
constexpr int32_t kTimeSigNumerator = 4;
constexpr int32_t kTimeSigDenominator = 4;
constexpr int32_t kProgramChunk = 1;  // effGetChunk/effSetChunk index: program, not bank
constexpr double kNanosPerSecond = 1e9;
constexpr double kMidiClocksPerQuarter = 24.0;

// Copies `text` into a host-string buffer of `limit` characters plus the zero.
intptr_t copyHostString(void* ptr, const std::string& text, size_t limit) {
    // Returns 1 when it writes and 0 for a null buffer. The buffer must hold limit + 1 bytes: with
    // limit 63, a 100-character name is cut to 63 characters and the zero lands at index 63.
    if (ptr == nullptr) return 0;
    const size_t length = std::min(text.size(), limit);
    std::memcpy(ptr, text.data(), length);
    static_cast<char*>(ptr)[length] = '\0';
    return 1;
}

}  // namespace

// Built once on first use. audioMasterCanDo compares the asked string against these entries
// exactly, case included.
const std::vector<std::string>& hostCapabilities() {
    static const std::vector<std::string> capabilities = {
        "sendVstTimeInfo", "receiveVstEvents", "receiveVstMidiEvent", "startStopProcess"};
    return capabilities;
}

// ---------------------------------------------------------------- Host

Host::Host(intptr_t initialVersionAnswer) : versionAnswer(initialVersionAnswer) {
    // Defaults for GetSampleRate and the transport arithmetic until setSampleRate or setTransport
    // change them; flags stay 0 and time info stays disabled until setTransport.
    time.sampleRate = 44100.0;
    time.tempo = 120.0;
    time.timeSigNumerator = kTimeSigNumerator;
    time.timeSigDenominator = kTimeSigDenominator;
}

// Starts a fresh record at position 0 but keeps the sample rate, which setSampleRate may already
// have set. kVstTransportChanged stays set until the first advance of a playing transport.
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

// Clearing the changed flag means later time answers no longer report a change. Example: at 48000
// Hz and 120 BPM, samplePos 120000 is 2.5 s, giving ppqPos 5.0 and barStartPos floor(5.0 / 4) * 4
// = 4.0. With a sample rate of 0, only samplePos moves.
void Host::advanceTransport(int32_t frames) {
    if ((time.flags & mpc::kVstTransportPlaying) == 0 || frames <= 0) {
        return;
    }
    time.flags &= ~mpc::kVstTransportChanged;
    time.samplePos += frames;
    if (time.sampleRate > 0.0) {
        // Recomputed from samplePos rather than accumulated, so no drift builds up.
        time.ppqPos = time.samplePos / time.sampleRate * time.tempo / kSecondsPerMinute;
        time.barStartPos = std::floor(time.ppqPos / kQuarterNotesPerBar) * kQuarterNotesPerBar;
    }
}

// Each log accessor takes logMutex, so it may run while the plug-in calls back on another thread;
// an opcode never seen counts 0.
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

// The copy keeps the raw pointers as the plug-in passed them; nothing here keeps what they point
// at alive.
std::optional<HostCall> Host::lastCall(int32_t opcode) const {
    std::lock_guard<std::mutex> lock(logMutex);
    const auto it = lastCalls.find(opcode);
    if (it == lastCalls.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Leaves the MIDI log and the wantsMidi flag alone; clearMidiOut empties the MIDI separately.
void Host::clearCallLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    counts.clear();
    lastCalls.clear();
}

// Returns a copy taken under the lock, so the caller can read it while the plug-in keeps
// appending.
std::vector<MidiOut> Host::midiOut() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return midi;
}

void Host::clearMidiOut() {
    std::lock_guard<std::mutex> lock(logMutex);
    midi.clear();
}

// The lock covers only the log update and is released before the handler and the built-in answer
// run. A handler may therefore call callCount or midiOut, and recordEvents can take the same mutex
// again, without deadlock.
intptr_t Host::answer(const HostCall& call) {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        ++counts[call.opcode];
        lastCalls[call.opcode] = call;
    }
    // A handler that returns a value replaces the built-in answer entirely.
    // audioMasterProcessEvents answered this way records no MIDI, and audioMasterWantMidi answered
    // this way sets no flag.
    if (customHandler) {
        if (const auto custom = customHandler(call)) {
            return *custom;
        }
    }
    return builtInAnswer(call);
}

intptr_t Host::builtInAnswer(const HostCall& call) {
    // Answers a fixed set of opcodes from the Host's fields. The sample rate is truncated to an
    // integer, so 44100.9 answers 44100.
    switch (call.opcode) {
        case mpc::audioMasterVersion:
            return versionAnswer;
        case mpc::audioMasterGetTime:
            return timeAnswer(call.value);
        case mpc::audioMasterProcessEvents:
            recordEvents(call);
            return 1;
        case mpc::audioMasterUpdateDisplay:
            return 1;
        case audioMasterWantMidi:
            wantsMidi = true;
            return 1;
        case audioMasterGetSampleRate:
            return static_cast<intptr_t>(time.sampleRate);
        case audioMasterGetBlockSize:
            return blockSize;
        case audioMasterGetVendorString:
            return copyHostString(call.ptr, vendor, mpc::kVstMaxVendorStrLen - 1);
        case audioMasterGetProductString:
            return copyHostString(call.ptr, product, mpc::kVstMaxProductStrLen - 1);
        case audioMasterGetVendorVersion:
            return vendorVersion;
        // A null question gets 0. Otherwise the string is read up to its zero and must equal one
        // entry of hostCapabilities exactly.
        case audioMasterCanDo: {
            if (call.ptr == nullptr) return 0;
            const std::string asked = static_cast<const char*>(call.ptr);
            const auto& known = hostCapabilities();
            return std::find(known.begin(), known.end(), asked) != known.end() ? 1 : 0;
        }
        default:  // audioMasterIdle, audioMasterAutomate and the rest: nothing to do
            return 0;
    }
}

// Returns 0 while time info is disabled; otherwise the address of answered, which is overwritten
// on the next request. Bits inside kTransportStateMask always pass, and validity bits above it
// pass only when asked. Example: a request naming only kVstTempoValid gets the state bits, plus
// the tempo bit if the record has it, but not the ppq or bars bits. A request of 0 acts as ~0.
intptr_t Host::timeAnswer(intptr_t request) {
    if (!timeInfoEnabled) return 0;
    answered = time;
    const auto asked = static_cast<int32_t>(request);
    const int32_t validity = asked != 0 ? asked : ~0;
    answered.flags = (time.flags & kTransportStateMask) |
                     (time.flags & ~kTransportStateMask & validity);
    // Nanoseconds come from samplePos: 48000 samples at 48000 Hz give 1e9.
    if ((asked & kVstNanosValid) != 0 && time.sampleRate > 0.0) {
        answered.nanoSeconds = time.samplePos / time.sampleRate * kNanosPerSecond;
        answered.flags |= kVstNanosValid;
    }
    // Example: at 48000 Hz and 120 BPM a clock lasts 48000 * 60 / 120 / 24 = 1000 samples. ppqPos
    // 0.51 is 12.24 clocks, so the next clock is 0.76 * 1000 = 760 samples away; a ppqPos exactly
    // on a clock gives 0.
    if ((asked & kVstClockValid) != 0 && (time.flags & mpc::kVstPpqPosValid) != 0 &&
        time.tempo > 0.0 && time.sampleRate > 0.0) {
        const double clocks = time.ppqPos * kMidiClocksPerQuarter;
        const double samplesPerClock =
            time.sampleRate * kSecondsPerMinute / time.tempo / kMidiClocksPerQuarter;
        answered.samplesToNextClock =
            static_cast<int32_t>(std::lround((std::ceil(clocks) - clocks) * samplesPerClock));
        answered.flags |= kVstClockValid;
    }
    return reinterpret_cast<intptr_t>(&answered);
}

// Keeps only kVstMidiType events, in list order, with their first three bytes; null entries and
// other types are skipped. The lock is held over the whole list so a reader never sees half of one
// delivery.
void Host::recordEvents(const HostCall& call) {
    const auto* list = static_cast<const mpc::VstEvents*>(call.ptr);
    if (list == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(logMutex);
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const mpc::VstEvent* event = list->events[i];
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

// ---------------------------------------------------------------- Effect

struct Effect::Library {
    // Shared through shared_ptr so the code stays mapped until the last owner drops it; the
    // destructor unloads it, so the record must be closed before.
    void* handle = nullptr;
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// Takes ownership of the Host whose address the record's user field already holds. The Host lives
// on the heap, so moving the Effect leaves that address valid.
Effect::Effect(std::shared_ptr<Library> loaded, mpc::EffectRecord* record,
               std::unique_ptr<Host> host)
    : library(std::move(loaded)), effect(record), hostSide(std::move(host)) {}

// A bare file name gets ./ so it opens from the current directory. The architecture check comes
// first; dlopen then uses RTLD_NOW, so unresolved symbols fail here rather than during processing.
Effect Effect::load(const std::string& path, intptr_t versionAnswer) {
    // Without a slash dlopen searches the library path, not the current directory.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // The loader's own words for a foreign library ("cannot open shared object
    // file: No such file or directory" for an existing aarch64 file) mislead.
    if (const auto built = elfArchitecture(openPath); built && *built != ownArchitecture()) {
        throw LoadError("cannot load plug-in '" + path + "': it is built for " + *built +
                        ", this machine runs " + ownArchitecture());
    }
    auto loaded = std::make_shared<Library>();
    // dlerror is cleared before each loader call so the message read afterwards belongs to that
    // call.
    dlerror();
    loaded->handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded->handle == nullptr) {
        const char* reason = dlerror();
        throw LoadError("cannot load plug-in '" + path + "': " +
                        (reason != nullptr ? reason : "unknown loader error"));
    }
    dlerror();
    void* symbol = dlsym(loaded->handle, "VSTPluginMain");
    if (symbol == nullptr) {
        // Older Linux plug-ins (and frameworks built for older hosts) export
        // the same entry function under its legacy name only.
        dlerror();
        symbol = dlsym(loaded->handle, "main");
    }
    if (symbol == nullptr) {
        dlerror();
        // The failed lookup is repeated only so dlerror describes the usual name rather than main.
        dlsym(loaded->handle, "VSTPluginMain");  // report the usual name's error
        const char* reason = dlerror();
        throw LoadError("'" + path + "' is not a VST 2.x plug-in: it has no VSTPluginMain" +
                        (reason != nullptr ? std::string(" (") + reason + ")" : std::string()));
    }
    // memcpy turns the data pointer from dlsym into a function pointer without a direct cast
    // between the two kinds; the static_assert checks that their sizes match.
    EntryProc entry = nullptr;
    static_assert(sizeof(entry) == sizeof(symbol), "function and data pointers differ");
    std::memcpy(&entry, &symbol, sizeof(entry));
    return createFrom(std::move(loaded), entry, versionAnswer);
}

// For an entry function already linked into this process; no library is held, so nothing is
// unloaded on close.
Effect Effect::create(EntryProc entry, intptr_t versionAnswer) {
    if (entry == nullptr) {
        throw LoadError("no entry function given");
    }
    return createFrom(nullptr, entry, versionAnswer);
}

// The scope lasts only across the entry call, so callbacks inside it, such as the version
// question, find the new Host through the thread-local. After the checks the user field takes
// over. effOpen is sent only once the Effect owns everything, so a throw from then on closes the
// plug-in through the destructor.
Effect Effect::createFrom(std::shared_ptr<Library> loaded, EntryProc entry,
                          intptr_t versionAnswer) {
    auto host = std::make_unique<Host>(versionAnswer);
    mpc::EffectRecord* record = nullptr;
    {
        CreationScope scope(host.get());
        record = entry(&hostTrampoline);
    }
    // A null record ends the load; the Host and the library are released as the exception leaves.
    if (record == nullptr) {
        throw LoadError("plug-in refused creation");
    }
    if (record->magic != mpc::kEffectMagic) {
        // Not an effect record we can trust, so its dispatcher is not called to close it.
        char found[16];
        std::snprintf(found, sizeof(found), "0x%08X", static_cast<uint32_t>(record->magic));
        throw LoadError(std::string("plug-in returned a record with the wrong magic (") + found +
                        ", expected 'VstP')");
    }
    if (record->dispatcher == nullptr) {
        throw LoadError("plug-in returned a record without a dispatcher");
    }
    record->user = host.get();
    Effect created(std::move(loaded), record, std::move(host));
    created.dispatch(mpc::effOpen);
    return created;
}

// The source is left with a null record and cleared flags, so its destructor sends nothing to the
// plug-in.
Effect::Effect(Effect&& other) noexcept
    : library(std::move(other.library)),
      effect(std::exchange(other.effect, nullptr)),
      hostSide(std::move(other.hostSide)),
      resumed(std::exchange(other.resumed, false)),
      processing(std::exchange(other.processing, false)),
      inScratch(std::move(other.inScratch)),
      outScratch(std::move(other.outScratch)) {}

// Closes and unloads the plug-in this instance held before taking over the other's record, Host
// and library.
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

// Reverses start-up: effStopProcess if processing, effMainsChanged 0 if resumed, then effClose.
// The Host is released after effClose because the plug-in may still call back during it, and the
// library is released last because dlclose removes the dispatcher's code.
void Effect::close() noexcept {
    if (effect != nullptr) {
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

// Needs a live record: after close or a move this Effect holds null and must not dispatch.
intptr_t Effect::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// Missing function pointers are tolerated: setParameter then does nothing, and getParameter
// answers 0.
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

// Unlike process, this calls straight through, with no channel-count check and no automatic
// startProcess.
void Effect::processReplacing(float** inputs, float** outputs, int32_t frames) {
    if (effect->processReplacing == nullptr) {
        throw std::logic_error("plug-in offers no processReplacing");
    }
    effect->processReplacing(effect, inputs, outputs, frames);
}

// The zeroed buffer turns a plug-in that writes nothing into an empty string, and the forced final
// zero bounds the read even if the plug-in fills the buffer without one.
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

bool Effect::canBeAutomated(int32_t index) {
    return dispatch(mpc::effCanBeAutomated, index) != 0;
}

void Effect::setProgram(int32_t program) { dispatch(mpc::effSetProgram, 0, program); }

int32_t Effect::program() { return static_cast<int32_t>(dispatch(mpc::effGetProgram)); }

std::string Effect::programName() { return text(mpc::effGetProgramName); }

// A zero answer means the index has no name and gives nullopt rather than an empty string.
std::optional<std::string> Effect::programNameIndexed(int32_t index) {
    char buffer[kTextBufferSize] = {};
    if (dispatch(mpc::effGetProgramNameIndexed, index, 0, buffer) == 0) {
        return std::nullopt;
    }
    buffer[kTextBufferSize - 1] = '\0';
    return std::string(buffer);
}

// The bytes belong to the plug-in and are copied at once. A size of 0 or less, or a null pointer,
// gives an empty vector; index 0 asks for the bank.
std::vector<uint8_t> Effect::getChunk(bool program) {
    void* data = nullptr;
    const intptr_t size = dispatch(mpc::effGetChunk, program ? kProgramChunk : 0, 0, &data);
    if (size <= 0 || data == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// An empty chunk is passed as a null pointer with size 0.
bool Effect::setChunk(const std::vector<uint8_t>& chunk, bool program) {
    std::vector<uint8_t> copy = chunk;  // a plug-in may keep or alter what it is handed
    return dispatch(mpc::effSetChunk, program ? kProgramChunk : 0,
                    static_cast<intptr_t>(copy.size()), copy.empty() ? nullptr : copy.data()) != 0;
}

// Returns the plug-in's raw answer, which by the VST convention is negative for no, 0 for unknown
// and positive for yes.
intptr_t Effect::canDo(const std::string& capability) {
    std::string copy = capability;
    return dispatch(mpc::effCanDo, 0, 0, copy.data());
}

// The Host's record is updated before the dispatch, so a plug-in that asks for the rate or the
// time while handling effSetSampleRate already gets the new value; setBlockSize keeps the same
// order.
void Effect::setSampleRate(float rate) {
    hostSide->timeInfo().sampleRate = rate;
    dispatch(mpc::effSetSampleRate, 0, 0, nullptr, rate);
}

void Effect::setBlockSize(int32_t frames) {
    hostSide->setBlockSize(frames);
    dispatch(mpc::effSetBlockSize, 0, frames);
}

// process and close consult resumed: process starts processing on its own only after resume.
void Effect::resume() {
    dispatch(mpc::effMainsChanged, 0, 1);
    resumed = true;
}

// Processing is stopped first so the plug-in never sees mains off while still started.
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

// Pointer counts must equal the plug-in's channel counts, with a negative count treated as 0, and
// empty lists pass as null arrays. The first call after resume sends effStartProcess. With
// processReplacing the outputs are overwritten; otherwise they are zeroed for frames samples so
// the accumulating process adds to silence.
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
    if (resumed && !processing) startProcess();
    // Copies, since the ABI's arrays are not const; kept to spare an allocation a block.
    inScratch.assign(inputs.begin(), inputs.end());
    outScratch.assign(outputs.begin(), outputs.end());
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

// Example: 600 frames with blockSize 256 run as blocks of 256, 256 and 88, and every output
// channel is 600 long. With no input channels the length is 0, so nothing is processed and the
// outputs are empty.
Channels Effect::processBuffers(const Channels& input, int32_t blockSize) {
    if (blockSize < 1) {
        throw std::invalid_argument("block size must be at least 1");
    }
    if (input.size() != static_cast<size_t>(std::max(numInputs(), 0))) {
        throw std::invalid_argument("expected " + std::to_string(numInputs()) +
                                    " input channels, got " + std::to_string(input.size()));
    }
    const size_t length = input.empty() ? 0 : input.front().size();
    for (const auto& channel : input) {
        if (channel.size() != length) {
            throw std::invalid_argument("input channels differ in length");
        }
    }
    // The plug-in gets its own copy of each block, as from a host's buffers.
    Channels inBlock(input.size(), std::vector<float>(static_cast<size_t>(blockSize)));
    Channels output(static_cast<size_t>(std::max(numOutputs(), 0)), std::vector<float>(length));
    // Block buffers are allocated and their pointers taken once; they are never resized inside the
    // loop, so the pointers stay valid.
    Channels outBlock(output.size(), std::vector<float>(static_cast<size_t>(blockSize)));
    std::vector<float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& channel : inBlock) inPointers.push_back(channel.data());
    for (auto& channel : outBlock) outPointers.push_back(channel.data());

    for (size_t start = 0; start < length; start += static_cast<size_t>(blockSize)) {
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
        // The transport moves after each block so the next block's time answers start where this
        // one ended.
        hostSide->advanceTransport(static_cast<int32_t>(frames));
    }
    return output;
}

// Names the architecture this binary was compiled for, spelled as elfArchitecture spells it, so
// load can compare the two as strings.
const char* ownArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    return "armhf";
#elif defined(__arm__)
    return "armel";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

// Reads only as many bytes as a 32-bit ELF header. e_machine sits at bytes 18 and 19 in both
// classes and is read little-endian, which the EI_DATA check ensures. Short, non-ELF and
// big-endian files give nullopt.
std::optional<std::string> elfArchitecture(const std::string& path) {
    unsigned char header[sizeof(Elf32_Ehdr)] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header), sizeof(header)) ||
        std::memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;  // the loader's own message says enough
    }
    const bool wide = header[EI_CLASS] == ELFCLASS64;
    const auto machine = static_cast<uint16_t>(header[18] | (header[19] << 8));
    // e_flags of a 32-bit header: the float ABI tells armhf from armel.
    const uint32_t flags = static_cast<uint32_t>(header[36]) | (header[37] << 8) |
                           (header[38] << 16) | (static_cast<uint32_t>(header[39]) << 24);
    // Unlisted machines are named by number and class, which never equals an ownArchitecture
    // answer, so load refuses them.
    switch (machine) {
        case EM_X86_64: return std::string(wide ? "x86_64" : "x32");
        case EM_386: return std::string("i386");
        case EM_AARCH64: return std::string(wide ? "aarch64" : "arm64 (32-bit)");
        case EM_ARM: return std::string((flags & EF_ARM_ABI_FLOAT_HARD) != 0 ? "armhf" : "armel");
        case EM_RISCV: return std::string(wide ? "riscv64" : "riscv32");
        case EM_PPC64: return std::string("ppc64el");
        case EM_S390: return std::string("s390x");
        default: return "machine " + std::to_string(machine) + (wide ? " (64-bit)" : " (32-bit)");
    }
}

// Shows the four bytes, high to low, as characters when each one is printable; otherwise it shows
// the whole id as eight hex digits. For example, id 1 gives "0x00000001" because its top byte is
// 0.
std::string formatUniqueId(int32_t id) {
    const auto bits = static_cast<uint32_t>(id);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((bits >> shift) & 0xFFu);
        if (!std::isprint(c)) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", bits);
            return hex;
        }
        text.push_back(static_cast<char>(c));
    }
    return text;
}

}  // namespace vsthost
