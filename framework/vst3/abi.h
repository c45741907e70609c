// The VST3 interfaces this plug-in and its test host use, as they are laid
// out on Linux: written from the published interface layout, declaring only
// what is used. Shared by the plug-in side (framework/vst3) and the test host
// (tests/vst3); tests/vst3/vst3_layout_test.cpp pins every size and offset.
//
// Linux facts everything here rests on:
// - An interface is a C++ class of pure virtual functions: one vtable pointer,
//   the methods in declaration order after the base's, the Itanium C++ ABI
//   (no __stdcall); the three FUnknown methods come first.
// - Results are small integers (not Windows' HRESULTs), see Result.
// - A 16-byte interface or class ID is four 32-bit words, each stored with
//   its most significant byte first (Windows swaps the first eight bytes).
// - Records use natural alignment (a 64-bit double is 8-aligned on armhf too).
// - Strings for people are UTF-16 (char16_t) in fixed arrays of 128, ASCII
//   strings char arrays; both always NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpc::vst3 {

using Result = int32_t;
// The result codes of a non-COM platform.
enum : Result {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

using TBool = uint8_t;
using TChar = char16_t;
using String128 = TChar[128];
using ParamId = uint32_t;
using ParamValue = double;
using UnitId = int32_t;
using ProgramListId = int32_t;
using SpeakerArrangement = uint64_t;

// A 16-byte ID in its Linux byte order.
struct Uid {
    char bytes[16];
};
static_assert(sizeof(Uid) == 16);

// [any-thread] The ID written as four 32-bit words (the usual notation).
constexpr Uid makeUid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Uid id{};
    const uint32_t words[4] = {a, b, c, d};
    for (int w = 0; w < 4; ++w)
        for (int k = 0; k < 4; ++k)
            id.bytes[w * 4 + k] = static_cast<char>((words[w] >> (24 - 8 * k)) & 0xFFu);
    return id;
}

// [any-thread] Whether the 16 bytes at `id` (never null) are `uid`.
constexpr bool sameUid(const char* id, const Uid& uid) {
    for (int k = 0; k < 16; ++k)
        if (id[k] != uid.bytes[k]) return false;
    return true;
}

// ------------------------------------------------------------ base interfaces

class FUnknown {
public:
    static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
    // [any-thread]
    virtual Result queryInterface(const char* interfaceId, void** object) = 0;
    // [any-thread]
    virtual uint32_t addRef() = 0;
    // [any-thread]
    virtual uint32_t release() = 0;
};

class IBStream : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
    enum : int32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };
    // [main-thread]
    virtual Result read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
    // [main-thread]
    virtual Result write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
    // [main-thread]
    virtual Result seek(int64_t position, int32_t mode, int64_t* result) = 0;
    // [main-thread]
    virtual Result tell(int64_t* position) = 0;
};

class IPluginBase : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
    // [main-thread & !active]
    virtual Result initialize(FUnknown* context) = 0;
    // [main-thread & !active]
    virtual Result terminate() = 0;
};

// ------------------------------------------------------------------- factory

struct PFactoryInfo {
    enum : int32_t { kUnicode = 1 << 4 };
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

constexpr int32_t kManyInstances = 0x7FFFFFFF;
constexpr const char* kAudioEffectClass = "Audio Module Class";

struct PClassInfo {
    Uid cid;
    int32_t cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    Uid cid;
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

struct PClassInfoW {
    Uid cid;
    int32_t cardinality;
    char category[32];
    TChar name[64];
    uint32_t classFlags;
    char subCategories[128];
    TChar vendor[64];
    TChar version[64];
    TChar sdkVersion[64];
};

class IPluginFactory : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
    // [main-thread]
    virtual Result getFactoryInfo(PFactoryInfo* info) = 0;
    // [main-thread]
    virtual int32_t countClasses() = 0;
    // [main-thread]
    virtual Result getClassInfo(int32_t index, PClassInfo* info) = 0;
    // [main-thread]
    virtual Result createInstance(const char* cid, const char* interfaceId, void** object) = 0;
};

class IPluginFactory2 : public IPluginFactory {
public:
    static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    // [main-thread]
    virtual Result getClassInfo2(int32_t index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
    // [main-thread]
    virtual Result getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
    // [main-thread]
    virtual Result setHostContext(FUnknown* context) = 0;
};

// ----------------------------------------------------------------- component

enum : int32_t { kAudio = 0, kEvent = 1 };     // media types
enum : int32_t { kInput = 0, kOutput = 1 };    // bus directions
enum : int32_t { kMainBus = 0, kAuxBus = 1 };  // bus types
constexpr uint32_t kBusDefaultActive = 1;
// Speakers, one bit each; an arrangement's channels are its bits, lowest first.
constexpr SpeakerArrangement kSpeakerL = 1u << 0;
constexpr SpeakerArrangement kSpeakerR = 1u << 1;
constexpr SpeakerArrangement kSpeakerM = 1u << 19;  // mono
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = kSpeakerM;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

struct BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

class IComponent : public IPluginBase {
public:
    static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    // [main-thread]
    virtual Result getControllerClassId(char* classId) = 0;
    // [main-thread & !active]
    virtual Result setIoMode(int32_t mode) = 0;
    // [main-thread]
    virtual int32_t getBusCount(int32_t type, int32_t direction) = 0;
    // [main-thread]
    virtual Result getBusInfo(int32_t type, int32_t direction, int32_t index, BusInfo& bus) = 0;
    // [main-thread]
    virtual Result getRoutingInfo(RoutingInfo& in, RoutingInfo& out) = 0;
    // [main-thread & !active]
    virtual Result activateBus(int32_t type, int32_t direction, int32_t index, TBool state) = 0;
    // [main-thread]
    virtual Result setActive(TBool state) = 0;
    // [main-thread]
    virtual Result setState(IBStream* state) = 0;
    // [main-thread]
    virtual Result getState(IBStream* state) = 0;
};

// ------------------------------------------------------------ audio processor

enum : int32_t { kSample32 = 0, kSample64 = 1 };
enum : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

class IParamValueQueue : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
    // [audio-thread]
    virtual ParamId getParameterId() = 0;
    // [audio-thread]
    virtual int32_t getPointCount() = 0;
    // [audio-thread]
    virtual Result getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
    // [audio-thread]
    virtual Result addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
    // [audio-thread]
    virtual int32_t getParameterCount() = 0;
    // [audio-thread]
    virtual IParamValueQueue* getParameterData(int32_t index) = 0;
    // [audio-thread]
    virtual IParamValueQueue* addParameterData(const ParamId& id, int32_t& index) = 0;
};

struct Chord {
    uint8_t keyNote;
    uint8_t rootNote;
    int16_t chordMask;
};

struct FrameRate {
    uint32_t framesPerSecond;
    uint32_t flags;
};

struct ProcessContext {
    enum : uint32_t {
        kPlaying = 1u << 1,
        kCycleActive = 1u << 2,
        kRecording = 1u << 3,
        kProjectTimeMusicValid = 1u << 9,
        kTempoValid = 1u << 10,
        kBarPositionValid = 1u << 11,
        kCycleValid = 1u << 12,
        kTimeSigValid = 1u << 13,
    };
    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continuousTimeSamples;
    double projectTimeMusic;  // quarter notes
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;  // quarter notes a minute
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    Chord chord;
    int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    int32_t samplesToNextClock;
};

// Note events of an event bus (velocities and pressures in [0, 1]).
struct NoteOnEvent {
    int16_t channel;
    int16_t pitch;
    float tuning;  // cents
    float velocity;
    int32_t length;
    int32_t noteId;
};

struct NoteOffEvent {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

struct PolyPressureEvent {
    int16_t channel;
    int16_t pitch;
    float pressure;
    int32_t noteId;
};

// A MIDI message that has no event of its own, as the bytes MIDI sends:
// controlNumber 0..127 a controller, or one of the numbers below.
struct LegacyMidiCcOutEvent {
    uint8_t controlNumber;
    int8_t channel;
    int8_t value;
    int8_t value2;
};
enum : uint8_t {
    kCtrlAfterTouch = 128,     // channel pressure: value
    kCtrlPitchBend = 129,      // value the low 7 bits, value2 the high 7
    kCtrlProgramChange = 130,  // value
    kCtrlPolyPressure = 131,   // value the key, value2 the pressure
    kCtrlQuarterFrame = 132,   // value
};

// The largest member of the event union on both word sizes: two ints and a
// length before a pointer (a note expression's text).
struct EventPayloadSpace {
    uint32_t type;
    int32_t id;
    uint32_t length;
    const TChar* text;
};

struct Event {
    enum : uint16_t {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kLegacyMidiCcOutEvent = 65535,
    };
    int32_t busIndex;
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;
    uint16_t type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        PolyPressureEvent polyPressure;
        LegacyMidiCcOutEvent midiCcOut;
        EventPayloadSpace space;
        double alignment;
    };
};

class IEventList : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
    // [audio-thread]
    virtual int32_t getEventCount() = 0;
    // [audio-thread]
    virtual Result getEvent(int32_t index, Event& event) = 0;
    // [audio-thread]
    virtual Result addEvent(Event& event) = 0;
};

struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
    // [main-thread & !active]
    virtual Result setBusArrangements(SpeakerArrangement* inputs, int32_t numInputs,
                                      SpeakerArrangement* outputs, int32_t numOutputs) = 0;
    // [main-thread]
    virtual Result getBusArrangement(int32_t direction, int32_t index,
                                     SpeakerArrangement& arrangement) = 0;
    // [main-thread]
    virtual Result canProcessSampleSize(int32_t symbolicSampleSize) = 0;
    // [main-thread]
    virtual uint32_t getLatencySamples() = 0;
    // [main-thread & !active]
    virtual Result setupProcessing(ProcessSetup& setup) = 0;
    // [audio-thread & active]
    virtual Result setProcessing(TBool state) = 0;
    // [audio-thread & active & processing]
    virtual Result process(ProcessData& data) = 0;
    // [any-thread]
    virtual uint32_t getTailSamples() = 0;
};

class IProcessContextRequirements : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
    enum : uint32_t {
        kNeedProjectTimeMusic = 1u << 2,
        kNeedBarPositionMusic = 1u << 3,
        kNeedCycleMusic = 1u << 4,
        kNeedTempo = 1u << 6,
        kNeedTimeSignature = 1u << 7,
        kNeedTransportState = 1u << 10,
    };
    // [main-thread]
    virtual uint32_t getProcessContextRequirements() = 0;
};

// ---------------------------------------------------------------- controller

struct ParameterInfo {
    enum : int32_t {
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamId id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32_t stepCount;  // 0 continuous, 1 a switch, n: n + 1 values
    ParamValue defaultNormalizedValue;
    UnitId unitId;
    int32_t flags;
};

// restartComponent flags
enum : int32_t { kParamValuesChanged = 1 << 2 };

class IComponentHandler : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
    // [main-thread]
    virtual Result beginEdit(ParamId id) = 0;
    // [main-thread]
    virtual Result performEdit(ParamId id, ParamValue normalized) = 0;
    // [main-thread]
    virtual Result endEdit(ParamId id) = 0;
    // [main-thread]
    virtual Result restartComponent(int32_t flags) = 0;
};

// ------------------------------------------------------------------ editor

// The platform type of a Linux editor: `parent` is an X11 window ID.
constexpr const char* kPlatformTypeX11EmbedWindowId = "X11EmbedWindowID";
// The name of the editor view createView is asked for.
constexpr const char* kEditorViewType = "editor";

struct ViewRect {
    int32_t left, top, right, bottom;
};

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
    // [main-thread]
    virtual Result isPlatformTypeSupported(const char* type) = 0;
    // [main-thread]
    virtual Result attached(void* parent, const char* type) = 0;
    // [main-thread]
    virtual Result removed() = 0;
    // [main-thread]
    virtual Result onWheel(float distance) = 0;
    // [main-thread]
    virtual Result onKeyDown(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
    // [main-thread]
    virtual Result onKeyUp(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
    // [main-thread]
    virtual Result getSize(ViewRect* size) = 0;
    // [main-thread]
    virtual Result onSize(ViewRect* newSize) = 0;
    // [main-thread]
    virtual Result onFocus(TBool state) = 0;
    // [main-thread]
    virtual Result setFrame(IPlugFrame* frame) = 0;
    // [main-thread]
    virtual Result canResize() = 0;
    // [main-thread]
    virtual Result checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
    // [main-thread]
    virtual Result resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
    // [main-thread]
    virtual Result setContentScaleFactor(float factor) = 0;
};

// The host's run loop on Linux, asked of the IPlugFrame: the editor's
// timers and its display connection's descriptor are served from it.
class IEventHandler : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
    // [main-thread]
    virtual void onFDIsSet(int fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
    // [main-thread]
    virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
    // [main-thread]
    virtual Result registerEventHandler(IEventHandler* handler, int fd) = 0;
    // [main-thread]
    virtual Result unregisterEventHandler(IEventHandler* handler) = 0;
    // [main-thread]
    virtual Result registerTimer(ITimerHandler* handler, uint64_t milliseconds) = 0;
    // [main-thread]
    virtual Result unregisterTimer(ITimerHandler* handler) = 0;
};

class IEditController : public IPluginBase {
public:
    static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
    // [main-thread]
    virtual Result setComponentState(IBStream* state) = 0;
    // [main-thread]
    virtual Result setState(IBStream* state) = 0;
    // [main-thread]
    virtual Result getState(IBStream* state) = 0;
    // [main-thread]
    virtual int32_t getParameterCount() = 0;
    // [main-thread]
    virtual Result getParameterInfo(int32_t index, ParameterInfo& info) = 0;
    // [main-thread]
    virtual Result getParamStringByValue(ParamId id, ParamValue normalized, TChar* string) = 0;
    // [main-thread]
    virtual Result getParamValueByString(ParamId id, TChar* string, ParamValue& normalized) = 0;
    // [any-thread]
    virtual ParamValue normalizedParamToPlain(ParamId id, ParamValue normalized) = 0;
    // [any-thread]
    virtual ParamValue plainParamToNormalized(ParamId id, ParamValue plain) = 0;
    // [main-thread]
    virtual ParamValue getParamNormalized(ParamId id) = 0;
    // [main-thread]
    virtual Result setParamNormalized(ParamId id, ParamValue normalized) = 0;
    // [main-thread]
    virtual Result setComponentHandler(IComponentHandler* handler) = 0;
    // [main-thread]
    virtual IPlugView* createView(const char* name) = 0;
};

// Where a host sends MIDI controllers, channel pressure (kCtrlAfterTouch)
// and pitch bend (kCtrlPitchBend) of an event input bus: as changes of the
// parameter this names.
class IMidiMapping : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
    // [main-thread]
    virtual Result getMidiControllerAssignment(int32_t busIndex, int16_t channel,
                                               int16_t controller, ParamId& id) = 0;
};

// --------------------------------------------------------- units and programs

constexpr UnitId kRootUnitId = 0;
constexpr UnitId kNoParentUnitId = -1;
constexpr ProgramListId kNoProgramListId = -1;

struct UnitInfo {
    UnitId id;
    UnitId parentUnitId;
    String128 name;
    ProgramListId programListId;
};

struct ProgramListInfo {
    ProgramListId id;
    String128 name;
    int32_t programCount;
};

class IUnitInfo : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
    // [main-thread]
    virtual int32_t getUnitCount() = 0;
    // [main-thread]
    virtual Result getUnitInfo(int32_t unitIndex, UnitInfo& info) = 0;
    // [main-thread]
    virtual int32_t getProgramListCount() = 0;
    // [main-thread]
    virtual Result getProgramListInfo(int32_t listIndex, ProgramListInfo& info) = 0;
    // [main-thread]
    virtual Result getProgramName(ProgramListId list, int32_t program, TChar* name) = 0;
    // [main-thread]
    virtual Result getProgramInfo(ProgramListId list, int32_t program, const char* attribute,
                                  TChar* value) = 0;
    // [main-thread]
    virtual Result hasProgramPitchNames(ProgramListId list, int32_t program) = 0;
    // [main-thread]
    virtual Result getProgramPitchName(ProgramListId list, int32_t program, int16_t pitch,
                                       TChar* name) = 0;
    // [main-thread]
    virtual UnitId getSelectedUnit() = 0;
    // [main-thread]
    virtual Result selectUnit(UnitId unit) = 0;
    // [main-thread]
    virtual Result getUnitByBus(int32_t type, int32_t direction, int32_t busIndex, int32_t channel,
                                UnitId& unit) = 0;
    // [main-thread]
    virtual Result setUnitProgramData(int32_t listOrUnitId, int32_t program, IBStream* data) = 0;
};

// --------------------------------------------------------------- the module

// The library's entry points (C linkage): ModuleEntry(dlopen handle) before
// anything else, GetPluginFactory, ModuleExit before dlclose.
using ModuleEntryFunction = bool (*)(void* libraryHandle);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = IPluginFactory* (*)();

// The SDK version a class reports having been built against (the interface
// set above is that version's).
constexpr const char* kSdkVersionText = "VST 3.7.14";

}  // namespace mpc::vst3
