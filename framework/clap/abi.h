// Our own description of the CLAP binary interface (version 1.2), written from
// its published layout: the records, identifiers and constants that this
// plug-in and its test host use, nothing more. Plain C records, natural
// alignment; tests/clap/clap_layout_test.cpp pins sizes and offsets for the
// 64-bit and the 32-bit (armhf) builds. Shared by the plug-in side and the
// host side; the effect never sees it.
//
// Each call has a role in CLAP, thread and state together, written on its
// slot below in the framework's predicate form ([main-thread & !active],
// [audio-thread & active & processing], [any-thread]...).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpc {

// ------------------------------------------------------------------ basics

struct ClapVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
// The interface version this plug-in and host are written against.
constexpr ClapVersion kClapVersion{1, 2, 0};
// A host or plug-in speaks our interface when its major version is 1.
constexpr bool clapVersionCompatible(const ClapVersion& v) { return v.major >= 1; }

using ClapId = uint32_t;
constexpr ClapId kClapInvalidId = UINT32_MAX;

constexpr uint32_t kClapNameSize = 256;   // name fields, with the terminating zero
constexpr uint32_t kClapPathSize = 1024;  // module and path fields

// Fixed-point musical and clock time: value * 2^31.
constexpr int64_t kClapBeatTimeFactor = int64_t{1} << 31;
constexpr int64_t kClapSecTimeFactor = int64_t{1} << 31;

// --------------------------------------------------------------- streams

struct ClapIStream {
    void* ctx;
    // [main-thread] Bytes read into buffer (at most size), 0 at the end, -1 on error.
    int64_t (*read)(const ClapIStream* stream, void* buffer, uint64_t size);
};

struct ClapOStream {
    void* ctx;
    // [main-thread] Bytes written (possibly fewer than size), -1 on error.
    int64_t (*write)(const ClapOStream* stream, const void* buffer, uint64_t size);
};

// ---------------------------------------------------------------- events

struct ClapEventHeader {
    uint32_t size;  // of the whole event, header included
    uint32_t time;  // sample offset in the block
    uint16_t spaceId;
    uint16_t type;
    uint32_t flags;
};

constexpr uint16_t kClapCoreEventSpace = 0;

enum ClapEventType : uint16_t {
    kClapEventNoteOn = 0,
    kClapEventNoteOff = 1,
    kClapEventParamValue = 5,
    kClapEventParamMod = 6,
    kClapEventParamGestureBegin = 7,
    kClapEventParamGestureEnd = 8,
    kClapEventTransport = 9,
    kClapEventMidi = 10,
};

struct ClapEventParamValue {
    ClapEventHeader header;
    ClapId paramId;
    void* cookie;
    int32_t noteId;  // -1: any
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double value;  // plain value
};

// A note of the CLAP dialect; -1 in a field is any (a wildcard).
struct ClapEventNote {
    ClapEventHeader header;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;  // 0..15
    int16_t key;      // 0..127
    double velocity;  // 0..1
};

struct ClapEventMidi {
    ClapEventHeader header;
    uint16_t portIndex;
    uint8_t data[3];
};

enum ClapTransportFlags : uint32_t {
    kClapTransportHasTempo = 1u << 0,
    kClapTransportHasBeatsTimeline = 1u << 1,
    kClapTransportHasSecondsTimeline = 1u << 2,
    kClapTransportHasTimeSignature = 1u << 3,
    kClapTransportIsPlaying = 1u << 4,
    kClapTransportIsRecording = 1u << 5,
    kClapTransportIsLoopActive = 1u << 6,
    kClapTransportIsWithinPreRoll = 1u << 7,
};

struct ClapEventTransport {
    ClapEventHeader header;
    uint32_t flags;
    int64_t songPosBeats;    // beat time
    int64_t songPosSeconds;  // seconds time
    double tempo;            // bpm
    double tempoInc;         // per sample, until the next transport event
    int64_t loopStartBeats;
    int64_t loopEndBeats;
    int64_t loopStartSeconds;
    int64_t loopEndSeconds;
    int64_t barStart;   // beat time of the current bar's start
    int32_t barNumber;  // 0 at song position 0
    uint16_t timeSigNumerator;
    uint16_t timeSigDenominator;
};

// The host's events for one block, sorted by time.
struct ClapInputEvents {
    void* ctx;
    uint32_t (*size)(const ClapInputEvents* list);
    const ClapEventHeader* (*get)(const ClapInputEvents* list, uint32_t index);
};

struct ClapOutputEvents {
    void* ctx;
    // false when the host could not take the event.
    bool (*tryPush)(const ClapOutputEvents* list, const ClapEventHeader* event);
};

// -------------------------------------------------------------- processing

struct ClapAudioBuffer {
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    uint64_t constantMask;
};

struct ClapProcess {
    int64_t steadyTime;  // sample counter, -1 when unknown
    uint32_t framesCount;
    const ClapEventTransport* transport;  // null while free-running
    const ClapAudioBuffer* audioInputs;
    ClapAudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const ClapInputEvents* inEvents;
    const ClapOutputEvents* outEvents;
};

enum ClapProcessStatus : int32_t {
    kClapProcessError = 0,
    kClapProcessContinue = 1,
    kClapProcessContinueIfNotQuiet = 2,
    kClapProcessTail = 3,
    kClapProcessSleep = 4,
};

// -------------------------------------------------------- host and plug-in

struct ClapHost {
    ClapVersion clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // [any-thread] An extension of the host by its identifier, or null.
    const void* (*getExtension)(const ClapHost* host, const char* extensionId);
    // [any-thread]
    void (*requestRestart)(const ClapHost* host);
    void (*requestProcess)(const ClapHost* host);
    void (*requestCallback)(const ClapHost* host);
};

struct ClapPluginDescriptor {
    ClapVersion clapVersion;
    const char* id;  // reverse-DNS, stable
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features;  // null-terminated
};

struct ClapPlugin {
    const ClapPluginDescriptor* desc;
    void* pluginData;
    // [main-thread] Once, after creation.
    bool (*init)(const ClapPlugin* plugin);
    // [main-thread & !active]
    void (*destroy)(const ClapPlugin* plugin);
    // [main-thread & !active] Frame counts bounded by [1, INT32_MAX].
    bool (*activate)(const ClapPlugin* plugin, double sampleRate, uint32_t minFramesCount,
                     uint32_t maxFramesCount);
    // [main-thread & active]
    void (*deactivate)(const ClapPlugin* plugin);
    // [audio-thread & active & !processing]
    bool (*startProcessing)(const ClapPlugin* plugin);
    // [audio-thread & active & processing]
    void (*stopProcessing)(const ClapPlugin* plugin);
    // [audio-thread & active] Clears the processing state; parameters stay.
    void (*reset)(const ClapPlugin* plugin);
    // [audio-thread & active & processing]
    int32_t (*process)(const ClapPlugin* plugin, const ClapProcess* process);
    // [any-thread] Valid until destroy.
    const void* (*getExtension)(const ClapPlugin* plugin, const char* id);
    // [main-thread] After the host's requestCallback.
    void (*onMainThread)(const ClapPlugin* plugin);
};

// ------------------------------------------------------------ entry, factory

struct ClapPluginEntry {
    ClapVersion clapVersion;
    // Calls pair up; several inits before a deinit may happen. Never two at once.
    bool (*init)(const char* pluginPath);
    void (*deinit)();
    // [any-thread] A factory by its identifier, or null.
    const void* (*getFactory)(const char* factoryId);
};

// The name of the library's one export.
constexpr const char kClapEntrySymbol[] = "clap_entry";

constexpr const char kClapPluginFactoryId[] = "clap.plugin-factory";

// Every slot [any-thread].
struct ClapPluginFactory {
    uint32_t (*getPluginCount)(const ClapPluginFactory* factory);
    const ClapPluginDescriptor* (*getPluginDescriptor)(const ClapPluginFactory* factory,
                                                       uint32_t index);
    // Null when plugin_id names no plug-in of this library.
    const ClapPlugin* (*createPlugin)(const ClapPluginFactory* factory, const ClapHost* host,
                                      const char* pluginId);
};

// Features of a descriptor.
constexpr const char kClapFeatureAudioEffect[] = "audio-effect";
constexpr const char kClapFeaturePhaser[] = "phaser";
constexpr const char kClapFeatureStereo[] = "stereo";
constexpr const char kClapFeatureMono[] = "mono";
constexpr const char kClapFeatureInstrument[] = "instrument";

// ------------------------------------------------------- plug-in extensions

constexpr const char kClapExtAudioPorts[] = "clap.audio-ports";
constexpr const char kClapPortMono[] = "mono";
constexpr const char kClapPortStereo[] = "stereo";

enum ClapAudioPortFlags : uint32_t {
    kClapAudioPortIsMain = 1u << 0,
    kClapAudioPortSupports64Bits = 1u << 1,
    kClapAudioPortPrefers64Bits = 1u << 2,
    kClapAudioPortRequiresCommonSampleSize = 1u << 3,
};

struct ClapAudioPortInfo {
    ClapId id;
    char name[kClapNameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    ClapId inPlacePair;
};

struct ClapPluginAudioPorts {
    // [main-thread]
    uint32_t (*count)(const ClapPlugin* plugin, bool isInput);
    // [main-thread]
    bool (*get)(const ClapPlugin* plugin, uint32_t index, bool isInput, ClapAudioPortInfo* info);
};

constexpr const char kClapExtParams[] = "clap.params";

enum ClapParamFlags : uint32_t {
    kClapParamIsStepped = 1u << 0,
    kClapParamIsPeriodic = 1u << 1,
    kClapParamIsHidden = 1u << 2,
    kClapParamIsReadonly = 1u << 3,
    kClapParamIsBypass = 1u << 4,
    kClapParamIsAutomatable = 1u << 5,
    kClapParamIsModulatable = 1u << 10,
    kClapParamRequiresProcess = 1u << 15,
    kClapParamIsEnum = 1u << 16,
};

struct ClapParamInfo {
    ClapId id;
    uint32_t flags;
    void* cookie;
    char name[kClapNameSize];
    char module[kClapPathSize];
    double minValue;  // plain values
    double maxValue;
    double defaultValue;
};

struct ClapPluginParams {
    // [main-thread]
    uint32_t (*count)(const ClapPlugin* plugin);
    // [main-thread]
    bool (*getInfo)(const ClapPlugin* plugin, uint32_t paramIndex, ClapParamInfo* info);
    // [main-thread]
    bool (*getValue)(const ClapPlugin* plugin, ClapId paramId, double* value);
    // [main-thread]
    bool (*valueToText)(const ClapPlugin* plugin, ClapId paramId, double value, char* buffer,
                        uint32_t capacity);
    // [main-thread]
    bool (*textToValue)(const ClapPlugin* plugin, ClapId paramId, const char* text, double* value);
    // [audio-thread & active], or [main-thread & !active]; never during process.
    void (*flush)(const ClapPlugin* plugin, const ClapInputEvents* in, const ClapOutputEvents* out);
};

constexpr const char kClapExtNotePorts[] = "clap.note-ports";

enum ClapNoteDialect : uint32_t {
    kClapNoteDialectClap = 1u << 0,  // ClapEventNote
    kClapNoteDialectMidi = 1u << 1,  // ClapEventMidi
    kClapNoteDialectMidiMpe = 1u << 2,
    kClapNoteDialectMidi2 = 1u << 3,
};

struct ClapNotePortInfo {
    ClapId id;
    uint32_t supportedDialects;
    uint32_t preferredDialect;
    char name[kClapNameSize];
};

struct ClapPluginNotePorts {
    // [main-thread]
    uint32_t (*count)(const ClapPlugin* plugin, bool isInput);
    // [main-thread]
    bool (*get)(const ClapPlugin* plugin, uint32_t index, bool isInput, ClapNotePortInfo* info);
};

constexpr const char kClapExtState[] = "clap.state";

struct ClapPluginState {
    // [main-thread]
    bool (*save)(const ClapPlugin* plugin, const ClapOStream* stream);
    // [main-thread]
    bool (*load)(const ClapPlugin* plugin, const ClapIStream* stream);
};

constexpr const char kClapExtLatency[] = "clap.latency";

struct ClapPluginLatency {
    // [main-thread & active], also while activating. Samples.
    uint32_t (*get)(const ClapPlugin* plugin);
};

constexpr const char kClapExtTail[] = "clap.tail";

struct ClapPluginTail {
    // [main-thread] or [audio-thread]. Samples; INT32_MAX and above: infinite.
    uint32_t (*get)(const ClapPlugin* plugin);
};

constexpr const char kClapExtRender[] = "clap.render";

enum ClapRenderMode : int32_t {
    kClapRenderRealtime = 0,
    kClapRenderOffline = 1,
};

struct ClapPluginRender {
    // [main-thread]
    bool (*hasHardRealtimeRequirement)(const ClapPlugin* plugin);
    // [main-thread]
    bool (*set)(const ClapPlugin* plugin, int32_t mode);
};

// The stable identifier, and the draft's that older hosts ask for.
constexpr const char kClapExtPresetLoad[] = "clap.preset-load/2";
constexpr const char kClapExtPresetLoadCompat[] = "clap.preset-load.draft/2";

struct ClapPluginPresetLoad {
    // [main-thread] location is null for presets inside the plug-in.
    bool (*fromLocation)(const ClapPlugin* plugin, uint32_t locationKind, const char* location,
                         const char* loadKey);
};

// ---------------------------------------------------------- host extensions

struct ClapHostPresetLoad {
    // [main-thread]
    void (*onError)(const ClapHost* host, uint32_t locationKind, const char* location,
                    const char* loadKey, int32_t osError, const char* message);
    // [main-thread]
    void (*loaded)(const ClapHost* host, uint32_t locationKind, const char* location,
                   const char* loadKey);
};

constexpr const char kClapExtThreadCheck[] = "clap.thread-check";

struct ClapHostThreadCheck {
    // [any-thread]
    bool (*isMainThread)(const ClapHost* host);
    // [any-thread]
    bool (*isAudioThread)(const ClapHost* host);
};

constexpr const char kClapExtLog[] = "clap.log";

enum ClapLogSeverity : int32_t {
    kClapLogDebug = 0,
    kClapLogInfo = 1,
    kClapLogWarning = 2,
    kClapLogError = 3,
    kClapLogFatal = 4,
    kClapLogHostMisbehaving = 5,
    kClapLogPluginMisbehaving = 6,
};

struct ClapHostLog {
    // [any-thread]
    void (*log)(const ClapHost* host, int32_t severity, const char* message);
};

struct ClapHostParams {
    // [main-thread]
    void (*rescan)(const ClapHost* host, uint32_t flags);
    // [main-thread]
    void (*clear)(const ClapHost* host, ClapId paramId, uint32_t flags);
    // [any-thread] Not the audio thread.
    void (*requestFlush)(const ClapHost* host);
};

constexpr uint32_t kClapParamRescanValues = 1u << 0;

struct ClapHostState {
    // [main-thread]
    void (*markDirty)(const ClapHost* host);
};

struct ClapHostTail {
    // [audio-thread] The plug-in's tail (ClapPluginTail::get) changed.
    void (*changed)(const ClapHost* host);
};

// -------------------------------------------------------------------- gui

struct ClapEventParamGesture {
    ClapEventHeader header;
    ClapId paramId;
};

constexpr const char kClapExtGui[] = "clap.gui";
constexpr const char kClapWindowApiX11[] = "x11";

struct ClapWindow {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;  // an X11 window ID
        void* win32;
        void* ptr;
    };
};

struct ClapGuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

// Every call [main-thread]. Sizes in physical pixels for the x11 API.
struct ClapPluginGui {
    bool (*isApiSupported)(const ClapPlugin* plugin, const char* api, bool isFloating);
    bool (*getPreferredApi)(const ClapPlugin* plugin, const char** api, bool* isFloating);
    bool (*create)(const ClapPlugin* plugin, const char* api, bool isFloating);
    void (*destroy)(const ClapPlugin* plugin);
    bool (*setScale)(const ClapPlugin* plugin, double scale);
    bool (*getSize)(const ClapPlugin* plugin, uint32_t* width, uint32_t* height);
    bool (*canResize)(const ClapPlugin* plugin);
    bool (*getResizeHints)(const ClapPlugin* plugin, ClapGuiResizeHints* hints);
    bool (*adjustSize)(const ClapPlugin* plugin, uint32_t* width, uint32_t* height);
    bool (*setSize)(const ClapPlugin* plugin, uint32_t width, uint32_t height);
    bool (*setParent)(const ClapPlugin* plugin, const ClapWindow* window);
    bool (*setTransient)(const ClapPlugin* plugin, const ClapWindow* window);
    void (*suggestTitle)(const ClapPlugin* plugin, const char* title);
    bool (*show)(const ClapPlugin* plugin);
    bool (*hide)(const ClapPlugin* plugin);
};

struct ClapHostGui {
    // [main-thread]
    void (*resizeHintsChanged)(const ClapHost* host);
    // [main-thread] true when the host resized the window (then set_size follows).
    bool (*requestResize)(const ClapHost* host, uint32_t width, uint32_t height);
    bool (*requestShow)(const ClapHost* host);
    bool (*requestHide)(const ClapHost* host);
    void (*closed)(const ClapHost* host, bool wasDestroyed);
};

constexpr const char kClapExtTimerSupport[] = "clap.timer-support";

struct ClapPluginTimerSupport {
    // [main-thread]
    void (*onTimer)(const ClapPlugin* plugin, ClapId timerId);
};

struct ClapHostTimerSupport {
    // [main-thread]
    bool (*registerTimer)(const ClapHost* host, uint32_t periodMs, ClapId* timerId);
    bool (*unregisterTimer)(const ClapHost* host, ClapId timerId);
};

constexpr const char kClapExtPosixFdSupport[] = "clap.posix-fd-support";
constexpr uint32_t kClapPosixFdRead = 1u << 0;

struct ClapPluginPosixFdSupport {
    // [main-thread]
    void (*onFd)(const ClapPlugin* plugin, int fd, uint32_t flags);
};

struct ClapHostPosixFdSupport {
    // [main-thread]
    bool (*registerFd)(const ClapHost* host, int fd, uint32_t flags);
    bool (*modifyFd)(const ClapHost* host, int fd, uint32_t flags);
    bool (*unregisterFd)(const ClapHost* host, int fd);
};

// -------------------------------------------------------- preset discovery

constexpr const char kClapPresetDiscoveryFactoryId[] = "clap.preset-discovery-factory/2";
constexpr const char kClapPresetDiscoveryFactoryIdCompat[] =
    "clap.preset-discovery-factory/draft-2";

enum ClapPresetLocationKind : uint32_t {
    kClapPresetLocationFile = 0,
    kClapPresetLocationPlugin = 1,  // presets inside the library; location is null
};

enum ClapPresetFlags : uint32_t {
    kClapPresetIsFactoryContent = 1u << 0,
    kClapPresetIsUserContent = 1u << 1,
    kClapPresetIsDemoContent = 1u << 2,
    kClapPresetIsFavorite = 1u << 3,
};

struct ClapUniversalPluginId {
    const char* abi;  // "clap" for a CLAP plug-in
    const char* id;
};

// Every slot: the thread the provider's get_metadata runs on.
struct ClapPresetDiscoveryMetadataReceiver {
    void* receiverData;
    void (*onError)(const ClapPresetDiscoveryMetadataReceiver* receiver, int32_t osError,
                    const char* message);
    // false: the host wants no more presets from this location.
    bool (*beginPreset)(const ClapPresetDiscoveryMetadataReceiver* receiver, const char* name,
                        const char* loadKey);
    void (*addPluginId)(const ClapPresetDiscoveryMetadataReceiver* receiver,
                        const ClapUniversalPluginId* pluginId);
    void (*setSoundpackId)(const ClapPresetDiscoveryMetadataReceiver* receiver, const char* id);
    void (*setFlags)(const ClapPresetDiscoveryMetadataReceiver* receiver, uint32_t flags);
    void (*addCreator)(const ClapPresetDiscoveryMetadataReceiver* receiver, const char* creator);
    void (*setDescription)(const ClapPresetDiscoveryMetadataReceiver* receiver,
                           const char* description);
    void (*setTimestamps)(const ClapPresetDiscoveryMetadataReceiver* receiver, uint64_t creation,
                          uint64_t modification);
    void (*addFeature)(const ClapPresetDiscoveryMetadataReceiver* receiver, const char* feature);
    void (*addExtraInfo)(const ClapPresetDiscoveryMetadataReceiver* receiver, const char* key,
                         const char* value);
};

struct ClapPresetDiscoveryFiletype {
    const char* name;
    const char* description;
    const char* fileExtension;
};

struct ClapPresetDiscoveryLocation {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};

struct ClapPresetDiscoverySoundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepageUrl;
    const char* vendor;
    const char* imagePath;
    uint64_t releaseTimestamp;
};

struct ClapPresetDiscoveryProviderDescriptor {
    ClapVersion clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
};

struct ClapPresetDiscoveryProvider {
    const ClapPresetDiscoveryProviderDescriptor* desc;
    void* providerData;
    // Declares the provider's locations to the indexer.
    bool (*init)(const ClapPresetDiscoveryProvider* provider);
    void (*destroy)(const ClapPresetDiscoveryProvider* provider);
    bool (*getMetadata)(const ClapPresetDiscoveryProvider* provider, uint32_t locationKind,
                        const char* location, const ClapPresetDiscoveryMetadataReceiver* receiver);
    const void* (*getExtension)(const ClapPresetDiscoveryProvider* provider, const char* id);
};

struct ClapPresetDiscoveryIndexer {
    ClapVersion clapVersion;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexerData;
    bool (*declareFiletype)(const ClapPresetDiscoveryIndexer* indexer,
                            const ClapPresetDiscoveryFiletype* filetype);
    bool (*declareLocation)(const ClapPresetDiscoveryIndexer* indexer,
                            const ClapPresetDiscoveryLocation* location);
    bool (*declareSoundpack)(const ClapPresetDiscoveryIndexer* indexer,
                             const ClapPresetDiscoverySoundpack* soundpack);
    const void* (*getExtension)(const ClapPresetDiscoveryIndexer* indexer, const char* id);
};

// Every slot [any-thread].
struct ClapPresetDiscoveryFactory {
    uint32_t (*count)(const ClapPresetDiscoveryFactory* factory);
    const ClapPresetDiscoveryProviderDescriptor* (*getDescriptor)(
        const ClapPresetDiscoveryFactory* factory, uint32_t index);
    const ClapPresetDiscoveryProvider* (*create)(const ClapPresetDiscoveryFactory* factory,
                                                 const ClapPresetDiscoveryIndexer* indexer,
                                                 const char* providerId);
};

}  // namespace mpc
