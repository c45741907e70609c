/*
 * Drives a VST3 plug-in library from tests. Vst3Module turns a bundle folder into the shared
 * library for this architecture, opens it, runs ModuleEntry and keeps the factory. Vst3Effect uses
 * that factory to make a component, finds or creates its controller, and feeds it stereo 32-bit
 * blocks. The host-side objects answer queryInterface through answerOwn and return 1 from addRef
 * and release, so each lives as long as the C++ scope that owns it. Calls must come in this order:
 * construct, activate, process, then destruction, which switches off and releases in reverse.
 */
#include "tests/vst3/vst3_host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/vst3/utf16.h"

namespace vst3host {

namespace {

// Shared queryInterface for host objects that implement one interface. It hands back this pointer
// for FUnknown and for Interface without counting a reference. A null interfaceId clears the slot
// and gives kNoInterface. A null slot gives kInvalidArgument before anything is written.
template <typename Interface>
Result answerOwn(Interface* self, const char* interfaceId, void** object) {
    if (object == nullptr) return kInvalidArgument;
    if (interfaceId != nullptr &&
        (sameUid(interfaceId, FUnknown::iid) || sameUid(interfaceId, Interface::iid))) {
        *object = self;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

// Asks a plug-in object for Interface and gives null when the object is null or the answer is not
// kResultOk. The pointer comes from the plug-in's queryInterface, so callers release it:
// audioClasses drops the factory-2 pointer, and the effect's destructor drops units, processor and
// controller.
template <typename Interface>
Interface* query(FUnknown* object) {
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid.bytes, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

// False when stat fails, so a missing path is not treated as a bundle and goes to dlopen
// unchanged.
bool isDirectory(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// One host context for every plug-in: it offers no interfaces.
class HostContext final : public FUnknown {
public:
    // Clears the out slot and refuses every ID, including FUnknown. addRef and release return a
    // constant because the single static context outlives every effect that holds it.
    Result queryInterface(const char*, void** object) override {
        if (object != nullptr) *object = nullptr;
        return kNoInterface;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
};
// Passed to initialize on every component and separate controller.
HostContext theContext;

}  // namespace

// Reads at most `capacity` units, so a String128 without a terminator still stops at 128.
std::string narrow(const TChar* text, size_t capacity) {
    return mpc::vst3::fromUtf16(text, capacity);
}

// Copies bytes one for one into UTF-16 units without decoding UTF-8. ASCII comes out exact, but
// each byte of a multibyte sequence becomes its own unit. One unit is kept for the terminator, so
// a capacity of 128 copies at most 127 bytes.
void widen(const std::string& text, TChar* out, size_t capacity) {
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n + 1 < capacity; ++i)
        out[n++] = static_cast<unsigned char>(text[i]);
    out[n] = u'\0';
}

// ------------------------------------------------------------------ streams

Result MemoryStream::queryInterface(const char* interfaceId, void** object) {
    return answerOwn<IBStream>(this, interfaceId, object);
}

// Reads only what lies between position and the end, and a position past the end reads nothing.
// Example: 10 bytes at position 8, asking for 5, gives n = 2 and leaves position at 10.
Result MemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
    if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
    const int64_t left = std::max<int64_t>(static_cast<int64_t>(bytes.size()) - position, 0);
    const auto n = static_cast<int32_t>(std::min<int64_t>(numBytes, left));
    if (n > 0) std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
    position += n;
    if (numBytesRead != nullptr) *numBytesRead = n;
    return kResultOk;
}

// Grows the buffer to cover the write. resize zero-fills any gap left by seeking past the end.
// Example: 4 bytes, position 6, writing 2 resizes to 8, and bytes 4 and 5 become zero.
Result MemoryStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
    if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
    const auto end = static_cast<size_t>(position) + static_cast<size_t>(numBytes);
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(bytes.data() + position, buffer, static_cast<size_t>(numBytes));
    position = static_cast<int64_t>(end);
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return kResultOk;
}

// The base is picked before the mode is checked, but an unknown mode is refused before position
// changes. A negative target is refused, while one past the end is allowed. Example: 10 bytes,
// kSeekEnd, to = -3 gives position 7.
Result MemoryStream::seek(int64_t to, int32_t mode, int64_t* result) {
    const int64_t base = mode == kSeekSet   ? 0
                         : mode == kSeekCur ? position
                                            : static_cast<int64_t>(bytes.size());
    if (mode < kSeekSet || mode > kSeekEnd || base + to < 0) return kInvalidArgument;
    position = base + to;
    if (result != nullptr) *result = position;
    return kResultOk;
}

Result MemoryStream::tell(int64_t* where) {
    if (where == nullptr) return kInvalidArgument;
    *where = position;
    return kResultOk;
}

// --------------------------------------------------------- parameter changes

Result ParameterQueue::queryInterface(const char* interfaceId, void** object) {
    return answerOwn<IParamValueQueue>(this, interfaceId, object);
}

// Points come back in the order they were added, unsorted, with bounds checked.
Result ParameterQueue::getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    sampleOffset = points[static_cast<size_t>(index)].offset;
    value = points[static_cast<size_t>(index)].value;
    return kResultOk;
}

// Appends without sorting or merging, so two points at the same offset both reach the plug-in.
Result ParameterQueue::addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) {
    points.push_back(Point{sampleOffset, value});
    index = getPointCount() - 1;
    return kResultOk;
}

Result ParameterChanges::queryInterface(const char* interfaceId, void** object) {
    return answerOwn<IParameterChanges>(this, interfaceId, object);
}

// Out-of-range indexes give null instead of throwing.
IParamValueQueue* ParameterChanges::getParameterData(int32_t index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return queues[static_cast<size_t>(index)].get();
}

// A linear search by id keeps each parameter to one queue, and a repeated id returns the existing
// queue with its index. Queues are held through unique_ptr, so growing the vector never moves a
// queue a plug-in already holds.
IParamValueQueue* ParameterChanges::addParameterData(const ParamId& id, int32_t& index) {
    for (size_t k = 0; k < queues.size(); ++k)
        if (queues[k]->id == id) {
            index = static_cast<int32_t>(k);
            return queues[k].get();
        }
    queues.push_back(std::make_unique<ParameterQueue>(id));
    index = getParameterCount() - 1;
    return queues.back().get();
}

// The queue index and point index are out-parameters that this helper discards.
void ParameterChanges::add(ParamId id, int32_t offset, ParamValue value) {
    int32_t index = 0;
    int32_t point = 0;
    addParameterData(id, index)->addPoint(offset, value, point);
}

Result EventList::queryInterface(const char* interfaceId, void** object) {
    return answerOwn<IEventList>(this, interfaceId, object);
}

Result EventList::getEvent(int32_t index, Event& event) {
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    event = events[static_cast<size_t>(index)];
    return kResultOk;
}

Result ComponentHandler::queryInterface(const char* interfaceId, void** object) {
    return answerOwn<IComponentHandler>(this, interfaceId, object);
}

// ------------------------------------------------------------ editor frame

Result EditorFrame::queryInterface(const char* interfaceId, void** object) {
    // IRunLoop is offered only while offersRunLoop is set, so a test can present a frame without
    // one. The static_cast matters: with two bases, the IRunLoop subobject sits at a different
    // address from this. Every other ID goes to answerOwn, where FUnknown yields the IPlugFrame
    // subobject.
    if (offersRunLoop && object != nullptr && interfaceId != nullptr &&
        sameUid(interfaceId, IRunLoop::iid)) {
        *object = static_cast<IRunLoop*>(this);
        return kResultOk;
    }
    return answerOwn<IPlugFrame>(this, interfaceId, object);
}

// Every request is recorded and then granted at once by calling back onSize with the same
// rectangle, inside the view's own resizeView call.
Result EditorFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) return kInvalidArgument;
    resizes.push_back(*newSize);
    view->onSize(newSize);
    return kResultOk;
}

// Duplicate registrations are kept as separate entries, and the fd is not checked.
Result EditorFrame::registerEventHandler(IEventHandler* handler, int fd) {
    if (handler == nullptr) return kInvalidArgument;
    watches.push_back(Watch{handler, fd});
    return kResultOk;
}

// The entry of `handler` taken out of `list`; false when it has none.
template <typename List, typename Handler>
bool forget(List& list, Handler* handler) {
    // Returns right after erase, so the invalidated iterator is never advanced. Only the first
    // matching entry goes, so a handler registered twice needs two unregister calls.
    for (auto entry = list.begin(); entry != list.end(); ++entry)
        if (entry->handler == handler) {
            list.erase(entry);
            return true;
        }
    return false;
}

Result EditorFrame::unregisterEventHandler(IEventHandler* handler) {
    return forget(watches, handler) ? kResultOk : kInvalidArgument;
}

// The interval is stored, but runOnce calls every timer on each tick whatever its interval.
Result EditorFrame::registerTimer(ITimerHandler* handler, uint64_t milliseconds) {
    if (handler == nullptr) return kInvalidArgument;
    timers.push_back(Timer{handler, milliseconds});
    return kResultOk;
}

Result EditorFrame::unregisterTimer(ITimerHandler* handler) {
    return forget(timers, handler) ? kResultOk : kInvalidArgument;
}

void EditorFrame::runOnce() {
    // Iterates copies so handlers can register or unregister during their callbacks. A handler
    // removed mid-tick is still called once in that tick. Descriptors run before timers.
    for (const Watch& w : std::vector<Watch>(watches)) w.handler->onFDIsSet(w.fd);
    for (const Timer& t : std::vector<Timer>(timers)) t.handler->onTimer();
}

// ---------------------------------------------------------------- transport

ProcessContext Transport::context(double sampleRate) const {
    ProcessContext c{};
    // Tempo, musical time, bar position and time signature are always marked valid. kPlaying is
    // added only while playing.
    c.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid |
              ProcessContext::kBarPositionValid | ProcessContext::kTimeSigValid |
              (playing ? ProcessContext::kPlaying : 0u);
    c.sampleRate = sampleRate;
    c.tempo = tempo;
    c.projectTimeSamples = frame;
    // As vst2-render works it out: from the frame count, so no drift builds up.
    c.projectTimeMusic = static_cast<double>(frame) / sampleRate * tempo / 60.0;
    // Start of the current 4/4 bar in quarters. Example: 3.0 gives floor(0.75) × 4 = 0, and 4.0
    // gives 4.
    c.barPositionMusic = std::floor(c.projectTimeMusic / 4.0) * 4.0;
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
    return c;
}

// ------------------------------------------------------------------- module

std::vector<std::string> Vst3Module::architectureFolders() {
#if defined(__x86_64__)
    return {"x86_64-linux"};
#elif defined(__aarch64__)
    return {"aarch64-linux"};
#elif defined(__arm__)
    return {"armv7l-linux", "arm-linux"};
#else
#error "no VST3 architecture folder for this processor"
#endif
}

// `library` starts as the given path, so a plain library file is opened unchanged.
Vst3Module::Vst3Module(const std::string& path) : library(path) {
    if (isDirectory(path)) {
        std::string bundle = path;
        while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
        // With no '/', npos + 1 wraps to 0 and the whole string is the stem. Example:
        // "/x/Foo.vst3/" gives "Foo.vst3", then "Foo", then
        // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so".
        std::string stem = bundle.substr(bundle.find_last_of('/') + 1);
        // The length test keeps a bare ".vst3" name as it is.
        if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".vst3") == 0)
            stem.resize(stem.size() - 5);
        // Stops at the first candidate that exists. If none exists, `library` keeps the last one
        // tried, and dlopen's error names that path.
        for (const std::string& folder : architectureFolders()) {
            library = bundle + "/Contents/" + folder + "/" + stem + ".so";
            struct stat s {};
            if (stat(library.c_str(), &s) == 0) break;
        }
    }
    // RTLD_NOW makes missing symbols fail here rather than mid-test. RTLD_LOCAL keeps the
    // plug-in's symbols from binding libraries loaded later.
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw Vst3Error("cannot load " + library + ": " + dlerror());
    auto entry = reinterpret_cast<ModuleEntryFunction>(dlsym(handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(handle, "GetPluginFactory"));
    // Short-circuiting sets the order: GetPluginFactory is required, then ModuleEntry runs if
    // present, and a false result refuses the load before the factory is asked for.
    if (getFactory == nullptr || (entry != nullptr && !entry(handle)) ||
        (factoryObject = getFactory()) == nullptr) {
        dlclose(handle);
        throw Vst3Error(library + " offers no VST3 factory");
    }
}

Vst3Module::~Vst3Module() {
    // The factory is released while the library is still mapped, since its code lives there.
    factoryObject->release();
    if (auto exit = reinterpret_cast<ModuleExitFunction>(dlsym(handle, "ModuleExit"))) exit();
    dlclose(handle);
}

std::vector<PClassInfo2> Vst3Module::audioClasses() const {
    std::vector<PClassInfo2> found;
    // The version-2 interface is optional. Each class tries getClassInfo2 first and falls back to
    // getClassInfo.
    IPluginFactory2* second = query<IPluginFactory2>(factoryObject);
    for (int32_t i = 0; i < factoryObject->countClasses(); ++i) {
        PClassInfo2 info{};
        if (second == nullptr || second->getClassInfo2(i, &info) != kResultOk) {
            PClassInfo first{};
            if (factoryObject->getClassInfo(i, &first) != kResultOk) continue;
            // The version-1 record is copied over the front of the zeroed version-2 record. This
            // works because PClassInfo2 begins with PClassInfo's fields. Classes neither call
            // describes are skipped.
            std::memcpy(&info, &first, sizeof first);
        }
        // Only classes whose category equals kAudioEffectClass are kept, in factory order.
        if (std::strcmp(info.category, kAudioEffectClass) == 0) found.push_back(info);
    }
    if (second != nullptr) second->release();
    return found;
}

// ------------------------------------------------------------------- effect

Vst3Effect::Vst3Effect(Vst3Module& module)
    : Vst3Effect(module, [&module] {
          // The lambda runs before delegation, so a module with no audio effect class throws
          // before any instance is made.
          const auto classes = module.audioClasses();
          if (classes.empty()) throw Vst3Error(module.libraryPath() + " has no audio effect class");
          return classes.front().cid;
      }()) {}

Vst3Effect::Vst3Effect(IPluginFactory& factory, const Uid& classId) {
    void* made = nullptr;
    if (factory.createInstance(classId.bytes, IComponent::iid.bytes, &made) != kResultOk ||
        made == nullptr)
        throw Vst3Error("the factory makes no component");
    component = static_cast<IComponent*>(made);
    if (component->initialize(&theContext) != kResultOk)
        throw Vst3Error("the component refuses to start");
    // Both interfaces are asked of the component first, since a single-object plug-in implements
    // processor and controller together.
    processor = query<IAudioProcessor>(component);
    controller = query<IEditController>(component);
    if (controller == nullptr) {
        char controllerId[16];
        void* other = nullptr;
        // Only when the component names a controller class that the factory can make. That
        // controller is initialised with the same context, and its initialize result is not
        // checked.
        if (component->getControllerClassId(controllerId) == kResultOk &&
            factory.createInstance(controllerId, IEditController::iid.bytes, &other) == kResultOk) {
            controller = static_cast<IEditController*>(other);
            separateController = true;
            controller->initialize(&theContext);
        }
    }
    if (processor == nullptr || controller == nullptr)
        throw Vst3Error("no audio processor or no controller");
    // The handler is a member, so it lives exactly as long as this effect.
    controller->setComponentHandler(&handler);
    units = query<IUnitInfo>(controller);
    // The controller starts from the component's state.
    MemoryStream stream;
    // getState leaves position at the end of what it wrote. Rewinding lets the controller read the
    // same bytes from the start.
    if (component->getState(&stream) == kResultOk) {
        stream.position = 0;
        controller->setComponentState(&stream);
    }
}

Vst3Effect::~Vst3Effect() {
    // Deactivation comes first and is a no-op when inactive. Clearing the handler stops the
    // controller from calling into a member that is about to go.
    deactivate();
    controller->setComponentHandler(nullptr);
    if (units != nullptr) units->release();
    // Only a separate controller is terminated here. A combined one is the component, which is
    // terminated below. In the combined case the three releases balance the reference from
    // createInstance and the two from query.
    if (separateController) controller->terminate();
    controller->release();
    processor->release();
    component->terminate();
    component->release();
}

void Vst3Effect::activate(double rate, int32_t maxBlock) {
    SpeakerArrangement in = kStereo;
    SpeakerArrangement out = kStereo;
    // Arrangements come before setupProcessing, setupProcessing before setActive, and
    // setProcessing comes last. The results of activateBus and setProcessing are not checked.
    if (processor->setBusArrangements(&in, 1, &out, 1) != kResultOk)
        throw Vst3Error("stereo in and out refused");
    component->activateBus(kAudio, kInput, 0, 1);
    component->activateBus(kAudio, kOutput, 0, 1);
    // Fields in declaration order: processMode, symbolicSampleSize, maxSamplesPerBlock,
    // sampleRate.
    ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
    if (processor->setupProcessing(setup) != kResultOk)
        throw Vst3Error("processing set-up refused");
    if (component->setActive(1) != kResultOk) throw Vst3Error("activation refused");
    processor->setProcessing(1);
    active = true;
}

void Vst3Effect::deactivate() {
    // Guarded so a second call, or the destructor after an explicit deactivate, does nothing.
    if (!active) return;
    processor->setProcessing(0);
    component->setActive(0);
    active = false;
}

Result Vst3Effect::process(float** inputs, float** outputs, int32_t frames,
                           ParameterChanges* changes, ProcessContext* context,
                           ParameterChanges* reported) {
    // The buses live on this stack frame and are valid only during the call. Event lists stay null
    // because ProcessData{} zero-fills them.
    AudioBusBuffers in{};
    in.numChannels = 2;
    in.channelBuffers32 = inputs;
    in.silenceFlags = inputSilence;
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = outputs;
    // Preset to all ones. Whatever the plug-in leaves is copied to outputSilence, so an untouched
    // field reports every channel as silent.
    out.silenceFlags = ~uint64_t{0};
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = reported;
    data.processContext = context;
    const Result result = processor->process(data);
    outputSilence = out.silenceFlags;
    return result;
}

std::vector<uint8_t> Vst3Effect::state() {
    MemoryStream stream;
    // A refusal throws rather than giving empty bytes, which could be a real state.
    if (component->getState(&stream) != kResultOk) throw Vst3Error("the component gives no state");
    return stream.bytes;
}

bool Vst3Effect::setState(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    const bool loaded = component->setState(&stream) == kResultOk;
    // The controller is told of the bytes even when the component refused them. The return value
    // reflects only the component.
    stream.position = 0;
    controller->setComponentState(&stream);
    return loaded;
}

int32_t Vst3Effect::parameterCount() { return controller->getParameterCount(); }

ParameterInfo Vst3Effect::parameterInfo(int32_t index) {
    ParameterInfo info{};
    if (controller->getParameterInfo(index, info) != kResultOk)
        throw Vst3Error("no parameter " + std::to_string(index));
    return info;
}

std::optional<ParameterInfo> Vst3Effect::findParameter(const std::string& title) {
    // Linear search, returning the first exact title match. An index in range whose info the
    // controller refuses makes parameterInfo throw.
    for (int32_t i = 0; i < parameterCount(); ++i) {
        const ParameterInfo info = parameterInfo(i);
        if (narrow(info.title, 128) == title) return info;
    }
    return std::nullopt;
}

std::string Vst3Effect::valueText(ParamId id, ParamValue normalized) {
    String128 text{};
    // A refusal gives "", which looks the same as an empty display text.
    if (controller->getParamStringByValue(id, normalized, text) != kResultOk) return "";
    return narrow(text, 128);
}

std::optional<ParamValue> Vst3Effect::valueFromText(ParamId id, const std::string& text) {
    String128 wide{};
    widen(text, wide, 128);
    ParamValue value = 0.0;
    if (controller->getParamValueByString(id, wide, value) != kResultOk) return std::nullopt;
    return value;
}

// Reads only the program list at index 0. A name the plug-in refuses is skipped, so list positions
// after it shift down by one.
std::vector<std::string> Vst3Effect::programNames() {
    std::vector<std::string> names;
    if (units == nullptr || units->getProgramListCount() < 1) return names;
    ProgramListInfo list{};
    if (units->getProgramListInfo(0, list) != kResultOk) return names;
    for (int32_t k = 0; k < list.programCount; ++k) {
        String128 name{};
        if (units->getProgramName(list.id, k, name) == kResultOk)
            names.push_back(narrow(name, 128));
    }
    return names;
}

}  // namespace vst3host
