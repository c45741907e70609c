/*
 * Acts as a CLAP host for tests: loads a plug-in file, creates an instance and answers its host
 * calls by recording them in a Host object, which each callback reaches through hostData or an
 * output list's ctx. Thread checks compare the caller with the thread that built the Instance and
 * the thread that last started processing, and count mismatches instead of failing. EventList
 * packs input events into 8-byte words, the stream adapters cap each read or write, and
 * discoverPresets walks every preset provider and each location it declares. Instances must be
 * destroyed before their Library, since destroy runs code from the loaded file, which the
 * Library's destructor deinits and unloads.
 */
#include "tests/clap/clap_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace claptest {
namespace {

using namespace mpc;

// hostData is the Host that the Instance constructor stores in ClapHost, so every callback below
// depends on that pointer.
Host& hostOf(const ClapHost* host) { return *static_cast<Host*>(host->hostData); }

// Calls the headers give to the main thread.
void onMainThread(const ClapHost* host) {
    Host& h = hostOf(host);
    // A wrong-thread call is only counted, so a test can run to its end and then assert that
    // wrongThreadCalls is zero.
    if (std::this_thread::get_id() != h.mainThread) ++h.wrongThreadCalls;
}

// --- host extensions

bool isMainThread(const ClapHost* host) {
    return std::this_thread::get_id() == hostOf(host).mainThread;
}
bool isAudioThread(const ClapHost* host) {
    const Host& h = hostOf(host);
    const std::thread::id audio = h.audioThread.load();
    // Before any thread has claimed audio (the id is still default), the main thread also counts
    // as the audio thread, which covers processing run directly on the main thread.
    return audio == std::thread::id{} ? std::this_thread::get_id() == h.mainThread
                                      : std::this_thread::get_id() == audio;
}
const ClapHostThreadCheck kThreadCheck{isMainThread, isAudioThread};

void paramsRescan(const ClapHost* host, uint32_t) {
    onMainThread(host);
    ++hostOf(host).paramRescans;
}
void paramsClear(const ClapHost* host, ClapId, uint32_t) { onMainThread(host); }
void paramsRequestFlush(const ClapHost* host) {
    Host& h = hostOf(host);
    // A flush request is counted from any thread, but one made from the registered audio thread is
    // also counted as a wrong-thread call.
    if (h.audioThread.load() == std::this_thread::get_id()) ++h.wrongThreadCalls;
    ++h.flushRequests;
}
const ClapHostParams kParams{paramsRescan, paramsClear, paramsRequestFlush};

void presetError(const ClapHost* host, uint32_t, const char*, const char*, int32_t, const char*) {
    onMainThread(host);
    ++hostOf(host).presetErrors;
}
void presetLoaded(const ClapHost* host, uint32_t, const char*, const char*) {
    onMainThread(host);
    ++hostOf(host).presetsLoaded;
}
const ClapHostPresetLoad kPresetLoad{presetError, presetLoaded};

void logMessage(const ClapHost* host, int32_t severity, const char* message) {
    // Every message is handed to Host::log; quiet only stops the copy printed to stderr.
    hostOf(host).log(severity, message);
    if (!hostOf(host).quiet)
        std::fprintf(stderr, "clap plug-in log (%d): %s\n", severity, message ? message : "");
}
const ClapHostLog kLog{logMessage};

// A table holding one callback that takes only the host, shared by the state and latency
// extensions and reused for tail with a different function.
struct HostNotify {
    void (*changed)(const ClapHost* host);
};
const HostNotify kNotify{onMainThread};  // state's mark_dirty, latency's changed

// The one host call CLAP gives the audio thread.
void tailChanged(const ClapHost* host) {
    // The only notification that must come from the audio thread; with no audio thread set, the
    // main thread passes.
    if (!isAudioThread(host)) ++hostOf(host).wrongThreadCalls;
    ++hostOf(host).tailChanges;
}
const HostNotify kTailNotify{tailChanged};

// --- editor hosting

bool guiRequestResize(const ClapHost* host, uint32_t width, uint32_t height) {
    onMainThread(host);
    // Every resize is granted and recorded as a (width, height) pair in call order.
    hostOf(host).resizeRequests.emplace_back(width, height);
    return true;
}
bool guiRequestNothing(const ClapHost* host) {
    onMainThread(host);
    // Always refuses, so any request routed here has no effect.
    return false;
}
void guiClosed(const ClapHost* host, bool) { onMainThread(host); }
// The slots follow CLAP's host gui order: resize-hints changed, request resize, request show,
// request hide, closed.
const ClapHostGui kGui{[](const ClapHost* host) { onMainThread(host); }, guiRequestResize,
                       guiRequestNothing, guiRequestNothing, guiClosed};

bool registerTimer(const ClapHost* host, uint32_t periodMs, ClapId* id) {
    onMainThread(host);
    Host& h = hostOf(host);
    // A null id pointer is refused before anything is recorded.
    if (id == nullptr) return false;
    *id = h.timers.empty() ? 1 : h.timers.back().id + 1;
    h.timers.push_back(Host::Timer{*id, periodMs});
    return true;
}
bool unregisterTimer(const ClapHost* host, ClapId id) {
    onMainThread(host);
    auto& timers = hostOf(host).timers;
    const auto t = std::find_if(timers.begin(), timers.end(),
                                [id](const Host::Timer& timer) { return timer.id == id; });
    // An unknown id, or one already removed, is refused.
    if (t == timers.end()) return false;
    timers.erase(t);
    return true;
}
const ClapHostTimerSupport kTimers{registerTimer, unregisterTimer};

bool registerFd(const ClapHost* host, int fd, uint32_t) {
    onMainThread(host);
    // Flags are ignored and a descriptor registered twice appears twice; each unregister removes
    // one entry.
    hostOf(host).fds.push_back(fd);
    return true;
}
bool modifyFd(const ClapHost* host, int, uint32_t) {
    // Accepted without recording, so tests see no change of flags.
    onMainThread(host);
    return true;
}
bool unregisterFd(const ClapHost* host, int fd) {
    onMainThread(host);
    auto& fds = hostOf(host).fds;
    const auto f = std::find(fds.begin(), fds.end(), fd);
    if (f == fds.end()) return false;
    fds.erase(f);
    return true;
}
const ClapHostPosixFdSupport kFds{registerFd, modifyFd, unregisterFd};

// Records what fits in the room made beforehand; takes everything.
bool takeEvent(const ClapOutputEvents* list, const ClapEventHeader* event) {
    // ctx is the Host: both process and flush build their output list with hostSide.get().
    Host& h = *static_cast<Host*>(list->ctx);
    if (event == nullptr) return true;
    // MIDI events whose size covers the whole struct are copied into midiSent without limit.
    if (event->spaceId == kClapCoreEventSpace && event->type == kClapEventMidi &&
        event->size >= sizeof(ClapEventMidi)) {
        h.midiSent.push_back(*reinterpret_cast<const ClapEventMidi*>(event));
        return true;
    }
    // Recording stops once sent reaches its capacity, so push_back never grows the vector; the
    // event is still reported as taken.
    if (h.sent.size() == h.sent.capacity()) return true;
    // Events of other types keep their type with kClapInvalidId and 0.0; gesture events add only
    // the parameter id.
    Host::Sent sent{event->type, kClapInvalidId, 0.0};
    if (event->type == kClapEventParamValue && event->size >= sizeof(ClapEventParamValue)) {
        const auto* value = reinterpret_cast<const ClapEventParamValue*>(event);
        sent.id = value->paramId;
        sent.value = value->value;
    } else if ((event->type == kClapEventParamGestureBegin ||
                event->type == kClapEventParamGestureEnd) &&
               event->size >= sizeof(ClapEventParamGesture)) {
        sent.id = reinterpret_cast<const ClapEventParamGesture*>(event)->paramId;
    }
    h.sent.push_back(sent);
    return true;
}

const void* hostExtension(const ClapHost* host, const char* id) {
    if (id == nullptr) return nullptr;
    if (std::strcmp(id, kClapExtGui) == 0) return &kGui;
    // Timers are offered only while offersTimers is set, which lets a test play a host without
    // timer support.
    if (std::strcmp(id, kClapExtTimerSupport) == 0)
        return hostOf(host).offersTimers ? &kTimers : nullptr;
    if (std::strcmp(id, kClapExtPosixFdSupport) == 0) return &kFds;
    if (std::strcmp(id, kClapExtThreadCheck) == 0) return &kThreadCheck;
    if (std::strcmp(id, kClapExtParams) == 0) return &kParams;
    // Both preset-load ids get the same table.
    if (std::strcmp(id, kClapExtPresetLoad) == 0 || std::strcmp(id, kClapExtPresetLoadCompat) == 0)
        return &kPresetLoad;
    if (std::strcmp(id, kClapExtLog) == 0) return &kLog;
    // State and latency share one notify table; each call is only checked for the main thread.
    if (std::strcmp(id, kClapExtState) == 0 || std::strcmp(id, kClapExtLatency) == 0)
        return &kNotify;
    if (std::strcmp(id, kClapExtTail) == 0) return &kTailNotify;
    return nullptr;
}

// Fills the restart and process request slots; neither is recorded.
void requestNothing(const ClapHost*) {}
// Only counted: this host never calls back into the plug-in's main-thread callback.
void requestCallback(const ClapHost* host) { ++hostOf(host).callbacksRequested; }

// --- events

uint32_t listSize(const ClapInputEvents* list) {
    return static_cast<const EventList*>(list->ctx)->size();
}

// --- streams

struct Reader {
    // Borrowed: the bytes must outlive the stream built on this reader.
    const std::vector<uint8_t>* bytes;
    size_t position;
    // Caps each call. With 10 bytes and a cap of 4, reads return 4, 4, 2, then 0 at the end; a cap
    // of 0 makes every read return 0.
    uint64_t largestRead;
};
int64_t readStream(const ClapIStream* stream, void* buffer, uint64_t size) {
    auto& r = *static_cast<Reader*>(stream->ctx);
    const uint64_t left = r.bytes->size() - r.position;
    // Never passes the end: left is zero once position reaches the size.
    const uint64_t n = std::min({size, left, r.largestRead});
    if (n > 0) std::memcpy(buffer, r.bytes->data() + r.position, n);
    r.position += n;
    return static_cast<int64_t>(n);
}

struct Writer {
    std::vector<uint8_t>* bytes;
    uint64_t largestWrite;
};
int64_t writeStream(const ClapOStream* stream, const void* buffer, uint64_t size) {
    auto& w = *static_cast<Writer*>(stream->ctx);
    // The count written is returned, so the plug-in must call again for the rest; 10 bytes under a
    // cap of 4 take three calls.
    const uint64_t n = std::min(size, w.largestWrite);
    const auto* p = static_cast<const uint8_t*>(buffer);
    w.bytes->insert(w.bytes->end(), p, p + n);
    return static_cast<int64_t>(n);
}

// --- preset discovery

struct Indexer {
    // indexerData is set to the Indexer itself, so the declare callbacks reach these vectors.
    ClapPresetDiscoveryIndexer clap{};
    // Locations are kept in the order they were declared.
    std::vector<std::pair<uint32_t, std::string>> locations;  // kind, location
    // Kept beside locations because a null location is stored there as an empty string; this flag
    // lets getMetadata receive nullptr again rather than "".
    std::vector<bool> locationIsNull;
};
// Filetypes and soundpacks are accepted and dropped.
bool declareFiletype(const ClapPresetDiscoveryIndexer*, const ClapPresetDiscoveryFiletype*) {
    return true;
}
bool declareLocation(const ClapPresetDiscoveryIndexer* indexer,
                     const ClapPresetDiscoveryLocation* location) {
    auto& i = *static_cast<Indexer*>(indexer->indexerData);
    i.locations.emplace_back(location->kind, location->location ? location->location : "");
    i.locationIsNull.push_back(location->location == nullptr);
    return true;
}
bool declareSoundpack(const ClapPresetDiscoveryIndexer*, const ClapPresetDiscoverySoundpack*) {
    return true;
}
const void* indexerExtension(const ClapPresetDiscoveryIndexer*, const char*) { return nullptr; }

std::vector<DiscoveredPreset>& presetsOf(const ClapPresetDiscoveryMetadataReceiver* r) {
    // receiverData is the vector of presets found at one location.
    return *static_cast<std::vector<DiscoveredPreset>*>(r->receiverData);
}
void receiverError(const ClapPresetDiscoveryMetadataReceiver*, int32_t, const char* message) {
    std::fprintf(stderr, "preset discovery: %s\n", message ? message : "");
}
bool beginPreset(const ClapPresetDiscoveryMetadataReceiver* r, const char* name, const char* key) {
    // Starts a new preset; later plug-in ids and flags apply to the last one begun.
    DiscoveredPreset p;
    p.name = name ? name : "";
    p.loadKey = key ? key : "";
    presetsOf(r).push_back(p);
    return true;
}
void addPluginId(const ClapPresetDiscoveryMetadataReceiver* r, const ClapUniversalPluginId* id) {
    // Calls made before any preset was begun, or missing an abi or id, are dropped; kept ones are
    // stored as "abi:id".
    if (!presetsOf(r).empty() && id != nullptr && id->abi && id->id)
        presetsOf(r).back().pluginIds.push_back(std::string(id->abi) + ":" + id->id);
}
void setSoundpack(const ClapPresetDiscoveryMetadataReceiver*, const char*) {}
void setFlags(const ClapPresetDiscoveryMetadataReceiver* r, uint32_t flags) {
    // The last call wins for a preset.
    if (!presetsOf(r).empty()) presetsOf(r).back().flags = flags;
}
void ignoreText(const ClapPresetDiscoveryMetadataReceiver*, const char*) {}
void setTimestamps(const ClapPresetDiscoveryMetadataReceiver*, uint64_t, uint64_t) {}
void addExtra(const ClapPresetDiscoveryMetadataReceiver*, const char*, const char*) {}

}  // namespace

// ------------------------------------------------------------------ EventList

EventList::EventList() {
    list.ctx = this;
    list.size = listSize;
    // get rebuilds the pointer from storage.data() on each call, since adding an event can move
    // the storage; an index past the end yields null.
    list.get = [](const ClapInputEvents* l, uint32_t index) -> const ClapEventHeader* {
        const auto* self = static_cast<const EventList*>(l->ctx);
        if (index >= self->offsets.size()) return nullptr;
        return reinterpret_cast<const ClapEventHeader*>(
            reinterpret_cast<const uint8_t*>(self->storage.data()) + self->offsets[index]);
    };
}

void EventList::add(const void* event, uint32_t size) {
    // storage holds uint64_t words, so each event starts on an 8-byte boundary; at is a byte
    // offset.
    const size_t at = storage.size() * sizeof(uint64_t);
    // Size is rounded up to whole words: 40 bytes take 5 words, 41 take 6.
    storage.resize(storage.size() + (size + 7) / 8);
    std::memcpy(reinterpret_cast<uint8_t*>(storage.data()) + at, event, size);
    offsets.push_back(at);
}

void EventList::addParameter(uint32_t time, ClapId id, double value, uint16_t space) {
    ClapEventParamValue e{};
    // The header carries the struct's own size, the given time and space, and no flags.
    e.header = ClapEventHeader{sizeof e, time, space, kClapEventParamValue, 0};
    e.paramId = id;
    e.noteId = -1;
    // -1 in the note, port, channel and key fields is CLAP's wildcard, so the value applies to the
    // parameter as a whole.
    e.portIndex = e.channel = e.key = -1;
    e.value = value;
    add(&e, sizeof e);
}

void EventList::addTransport(uint32_t time, const ClapEventTransport& transport) {
    ClapEventTransport e = transport;
    // The transport's own header is replaced, so only its payload fields matter.
    e.header = ClapEventHeader{sizeof e, time, kClapCoreEventSpace, kClapEventTransport, 0};
    add(&e, sizeof e);
}

void EventList::clear() {
    storage.clear();
    offsets.clear();
}

ClapEventTransport transportAt(double samplePosition, double sampleRate, double tempo,
                               bool playing) {
    // Always 4/4, with tempo, beat and second timelines flagged. At 96000 samples, 48000 Hz and
    // 120 BPM: seconds 2, ppq 4, barNumber 1 and barStart at 4 beats; ppq 5.5 gives the same bar.
    ClapEventTransport t{};
    t.header = ClapEventHeader{sizeof t, 0, kClapCoreEventSpace, kClapEventTransport, 0};
    t.flags = kClapTransportHasTempo | kClapTransportHasBeatsTimeline |
              kClapTransportHasSecondsTimeline | kClapTransportHasTimeSignature |
              (playing ? uint32_t{kClapTransportIsPlaying} : 0u);
    const double seconds = samplePosition / sampleRate;
    const double ppq = seconds * tempo / 60.0;
    // Beats and seconds are CLAP fixed-point values: the time multiplied by its factor, then
    // rounded.
    t.songPosBeats = std::llround(ppq * static_cast<double>(kClapBeatTimeFactor));
    t.songPosSeconds = std::llround(seconds * static_cast<double>(kClapSecTimeFactor));
    t.tempo = tempo;
    t.barStart =
        std::llround(std::floor(ppq / 4.0) * 4.0 * static_cast<double>(kClapBeatTimeFactor));
    t.barNumber = static_cast<int32_t>(std::floor(ppq / 4.0));
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    return t;
}

// -------------------------------------------------------------------- Library

Library::Library(const std::string& path) : file(path) {
    // A name without a slash would be searched for on the library path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
    // plug-in's symbols out of the global scope.
    handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw Error("cannot load " + path + ": " + dlerror());
    entryPoint = static_cast<const ClapPluginEntry*>(dlsym(handle, kClapEntrySymbol));
    if (entryPoint == nullptr) {
        // The handle is closed before throwing because a constructor that throws never reaches its
        // destructor.
        dlclose(handle);
        throw Error(path + " has no clap_entry");
    }
    // The version is checked before init is called; init receives the path as given.
    if (!clapVersionCompatible(entryPoint->clapVersion) || !entryPoint->init(path.c_str())) {
        dlclose(handle);
        throw Error(path + ": clap_entry.init refused");
    }
}

// Built around an entry linked into the test, so there is no library handle to close.
Library::Library(const ClapPluginEntry& entry, const std::string& name)
    : file(name), entryPoint(&entry) {
    if (!entry.init(name.c_str())) throw Error(name + ": clap_entry.init refused");
}

Library::~Library() {
    // Pairs with the successful init in either constructor.
    entryPoint->deinit();
    if (handle != nullptr) dlclose(handle);
}

const ClapPluginFactory* Library::pluginFactory() const {
    return static_cast<const ClapPluginFactory*>(entryPoint->getFactory(kClapPluginFactoryId));
}

std::vector<const ClapPluginDescriptor*> Library::descriptors() const {
    std::vector<const ClapPluginDescriptor*> all;
    const ClapPluginFactory* factory = pluginFactory();
    // A library without a plug-in factory yields an empty list; descriptors may be null.
    if (factory == nullptr) return all;
    for (uint32_t i = 0; i < factory->getPluginCount(factory); ++i)
        all.push_back(factory->getPluginDescriptor(factory, i));
    return all;
}

std::vector<DiscoveredPreset> discoverPresets(const Library& library) {
    std::vector<DiscoveredPreset> all;
    const auto* factory = static_cast<const ClapPresetDiscoveryFactory*>(
        library.entry().getFactory(kClapPresetDiscoveryFactoryId));
    if (factory == nullptr) return all;
    for (uint32_t p = 0; p < factory->count(factory); ++p) {
        const ClapPresetDiscoveryProviderDescriptor* d = factory->getDescriptor(factory, p);
        // A new Indexer for each provider, so locations are never carried over between providers.
        Indexer indexer;
        indexer.clap = ClapPresetDiscoveryIndexer{kClapVersion,
                                                  "kelvo clap test host",
                                                  "Tandrel",
                                                  "",
                                                  "1",
                                                  &indexer,
                                                  declareFiletype,
                                                  declareLocation,
                                                  declareSoundpack,
                                                  indexerExtension};
        const ClapPresetDiscoveryProvider* provider =
            factory->create(factory, &indexer.clap, d->id);
        if (provider == nullptr)
            throw Error(std::string("preset provider ") + d->id + " was not created");
        // init is where the provider declares its locations through declareLocation; a provider
        // that fails init is destroyed before the throw.
        if (!provider->init(provider)) {
            provider->destroy(provider);
            throw Error(std::string("preset provider ") + d->id + " failed to start");
        }
        for (size_t l = 0; l < indexer.locations.size(); ++l) {
            std::vector<DiscoveredPreset> found;
            ClapPresetDiscoveryMetadataReceiver receiver{
                &found,     receiverError, beginPreset,   addPluginId, setSoundpack, setFlags,
                ignoreText, ignoreText,    setTimestamps, ignoreText,  addExtra};
            const auto& [kind, location] = indexer.locations[l];
            // Metadata is asked for each declared location in turn, and each preset found there is
            // tagged with its kind and location.
            provider->getMetadata(
                provider, kind, indexer.locationIsNull[l] ? nullptr : location.c_str(), &receiver);
            for (DiscoveredPreset& preset : found) {
                preset.locationKind = kind;
                preset.location = location;
                all.push_back(preset);
            }
        }
        provider->destroy(provider);
    }
    return all;
}

// ------------------------------------------------------------------- Instance

Instance::Instance(const Library& library, const std::string& id)
    : hostSide(std::make_unique<Host>()) {
    Host& h = *hostSide;
    // The constructing thread is taken as the main thread, so an Instance must be built on the
    // thread that makes gui and timer calls.
    h.mainThread = std::this_thread::get_id();
    // Host lives behind a unique_ptr, so &h, stored as hostData, stays valid if the Instance
    // moves.
    h.clap = ClapHost{kClapVersion,
                      &h,
                      "kelvo clap test host",
                      "Tandrel",
                      "",
                      "1",
                      hostExtension,
                      requestNothing,
                      requestNothing,
                      requestCallback};
    const ClapPluginFactory* factory = library.pluginFactory();
    if (factory == nullptr) throw Error(library.path() + " has no plug-in factory");
    std::string chosen = id;
    // An empty id picks the library's first descriptor.
    if (chosen.empty()) {
        const auto all = library.descriptors();
        if (all.empty() || all[0] == nullptr || all[0]->id == nullptr)
            throw Error(library.path() + " offers no plug-in");
        chosen = all[0]->id;
    }
    instance = factory->createPlugin(factory, &h.clap, chosen.c_str());
    if (instance == nullptr) throw Error("no plug-in " + chosen + " in " + library.path());
    if (!instance->init(instance)) {
        // Destroyed before throwing, since the destructor will not run.
        instance->destroy(instance);
        throw Error(chosen + ": init failed");
    }
}

Instance::~Instance() {
    // Tears down in reverse of the lifecycle: stop processing, deactivate, then destroy.
    if (isProcessing) stopProcessing();
    if (isActive) deactivate();
    instance->destroy(instance);
}

void Instance::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
    if (!instance->activate(instance, sampleRate, minFrames, maxFrames))
        throw Error("activate failed");
    isActive = true;
}

void Instance::deactivate() {
    instance->deactivate(instance);
    isActive = false;
}

void Instance::startProcessing() {
    // The thread that starts processing becomes the audio thread, set before the call so checks
    // made during start_processing already see it.
    hostSide->audioThread = std::this_thread::get_id();
    if (!instance->startProcessing(instance)) throw Error("start_processing failed");
    isProcessing = true;
}

void Instance::stopProcessing() {
    instance->stopProcessing(instance);
    isProcessing = false;
}

int32_t Instance::process(float** inputs, uint32_t numInputs, float** outputs, uint32_t numOutputs,
                          uint32_t frames, const EventList* events,
                          const ClapEventTransport* transport) {
    // Used when no events are given, so the plug-in always gets a valid input list.
    static const EventList kNoEvents;
    ClapAudioBuffer in{inputs, nullptr, numInputs, 0, 0};
    ClapAudioBuffer out{outputs, nullptr, numOutputs, 0, 0};
    // midiSent is cleared each block, but sent keeps accumulating over blocks and flushes until a
    // test clears it.
    hostSide->midiSent.clear();
    const ClapOutputEvents outEvents{hostSide.get(), takeEvent};
    // One buffer each way, or none when the channel count is zero; steadyTime rises by frames each
    // block, so successive 256-frame blocks differ by 256.
    ClapProcess p{steadyTime,
                  frames,
                  transport,
                  numInputs > 0 ? &in : nullptr,
                  numOutputs > 0 ? &out : nullptr,
                  numInputs > 0 ? 1u : 0u,
                  numOutputs > 0 ? 1u : 0u,
                  (events != nullptr ? events : &kNoEvents)->input(),
                  &outEvents};
    steadyTime += frames;
    return instance->process(instance, &p);
}

void Instance::runTimers() {
    const auto* timers = extension<ClapPluginTimerSupport>(kClapExtTimerSupport);
    if (timers == nullptr) return;
    // Iterates over a copy, since onTimer may register or unregister timers and change the vector
    // during the loop.
    for (const Host::Timer& t : std::vector<Host::Timer>(hostSide->timers))
        timers->onTimer(instance, t.id);
}

void Instance::runFds() {
    const auto* fds = extension<ClapPluginPosixFdSupport>(kClapExtPosixFdSupport);
    if (fds == nullptr) return;
    // Iterates over a copy for the same reason; each descriptor is reported as readable.
    for (const int fd : std::vector<int>(hostSide->fds)) fds->onFd(instance, fd, kClapPosixFdRead);
}

uint32_t Instance::parameterCount() const {
    const auto* params = extension<ClapPluginParams>(kClapExtParams);
    // Zero when the plug-in has no params extension.
    return params != nullptr ? params->count(instance) : 0;
}

ClapParamInfo Instance::parameterInfo(uint32_t index) const {
    ClapParamInfo info{};
    const auto* params = extension<ClapPluginParams>(kClapExtParams);
    // A missing extension or refused index throws instead of returning an empty info.
    if (params == nullptr || !params->getInfo(instance, index, &info))
        throw Error("no parameter info");
    return info;
}

double Instance::value(ClapId id) const {
    double v = 0.0;
    const auto* params = extension<ClapPluginParams>(kClapExtParams);
    if (params == nullptr || !params->getValue(instance, id, &v))
        throw Error("no value for parameter " + std::to_string(id));
    return v;
}

std::string Instance::valueToText(ClapId id, double v) const {
    char text[256] = {};
    const auto* params = extension<ClapPluginParams>(kClapExtParams);
    // A failed conversion yields an empty string rather than an error.
    if (params == nullptr || !params->valueToText(instance, id, v, text, sizeof text))
        return std::string();
    return text;
}

bool Instance::textToValue(ClapId id, const std::string& text, double& v) const {
    const auto* params = extension<ClapPluginParams>(kClapExtParams);
    return params != nullptr && params->textToValue(instance, id, text.c_str(), &v);
}

void Instance::flush(const EventList& events) {
    // Output events from the flush pass through takeEvent, so they show up in host().sent just as
    // output from process does.
    const ClapOutputEvents outEvents{hostSide.get(), takeEvent};
    const auto* params = extension<ClapPluginParams>(kClapExtParams);
    if (params == nullptr) throw Error("no params extension");
    params->flush(instance, events.input(), &outEvents);
}

std::vector<uint8_t> Instance::saveState(uint64_t largestWrite) const {
    std::vector<uint8_t> bytes;
    // Writes are capped at largestWrite bytes per call.
    Writer writer{&bytes, largestWrite};
    const ClapOStream stream{&writer, writeStream};
    const auto* state = extension<ClapPluginState>(kClapExtState);
    if (state == nullptr || !state->save(instance, &stream)) throw Error("state save failed");
    return bytes;
}

bool Instance::loadState(const std::vector<uint8_t>& bytes, uint64_t largestRead) {
    Reader reader{&bytes, 0, largestRead};
    const ClapIStream stream{&reader, readStream};
    const auto* state = extension<ClapPluginState>(kClapExtState);
    // Returns false on a missing extension or a refused load, where saveState would throw.
    return state != nullptr && state->load(instance, &stream);
}

uint32_t Instance::mainChannels(bool isInput) const {
    const auto* ports = extension<ClapPluginAudioPorts>(kClapExtAudioPorts);
    // Only the first port counts; no ports, or a failed query, gives 0 channels.
    if (ports == nullptr || ports->count(instance, isInput) == 0) return 0;
    ClapAudioPortInfo info{};
    if (!ports->get(instance, 0, isInput, &info)) return 0;
    return info.channelCount;
}

}  // namespace claptest
