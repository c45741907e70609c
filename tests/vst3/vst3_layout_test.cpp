// The VST3 declarations against the published Linux layout: record sizes and
// offsets (64-bit and 32-bit ARM), the position of every method in its
// interface's table, ID byte order and result codes. Runs on every
// architecture the project builds for.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "framework/vst3/abi.h"

namespace {

using namespace mpc::vst3;

// Pointer width picks the ProcessData expectations, and every other record here has one size on
// both widths.
constexpr bool k64 = sizeof(void*) == 8;

// Used for sizes and result codes too, where `offset` holds the measured value.
struct Field {
    const char* name;
    size_t offset;
    size_t expected;
};

// Stringizes Record and member into "Record::member" for the failure message.
#define FIELD(Record, member, expected) \
    Field { #Record "::" #member, offsetof(Record, member), expected }

TEST(Vst3Layout, RecordSizes) {
    // ProcessData starts with five int32 fields, 20 bytes, padded to 24 on 64-bit ahead of seven
    // 8-byte pointers: 24 + 56 = 80. On 32-bit it is 20 + 7 × 4 = 48.
    const Field sizes[] = {
        {"PFactoryInfo", sizeof(PFactoryInfo), 452},
        {"PClassInfo", sizeof(PClassInfo), 116},
        {"PClassInfo2", sizeof(PClassInfo2), 440},
        {"PClassInfoW", sizeof(PClassInfoW), 696},
        {"BusInfo", sizeof(BusInfo), 276},
        {"RoutingInfo", sizeof(RoutingInfo), 12},
        {"ProcessSetup", sizeof(ProcessSetup), 24},
        {"AudioBusBuffers", sizeof(AudioBusBuffers), 24},
        {"ProcessData", sizeof(ProcessData), k64 ? 80u : 48u},
        {"Chord", sizeof(Chord), 4},
        {"FrameRate", sizeof(FrameRate), 8},
        {"ProcessContext", sizeof(ProcessContext), 112},
        {"ParameterInfo", sizeof(ParameterInfo), 792},
        {"UnitInfo", sizeof(UnitInfo), 268},
        {"ProgramListInfo", sizeof(ProgramListInfo), 264},
        {"Event", sizeof(Event), 48},
        {"NoteOnEvent", sizeof(NoteOnEvent), 20},
        {"NoteOffEvent", sizeof(NoteOffEvent), 16},
        {"PolyPressureEvent", sizeof(PolyPressureEvent), 12},
        {"LegacyMidiCcOutEvent", sizeof(LegacyMidiCcOutEvent), 4},
        {"ViewRect", sizeof(ViewRect), 16},
        {"Uid", sizeof(Uid), 16},
        {"TChar", sizeof(TChar), 2},
    };
    // `offset` carries sizeof here, so a failure prints the record's name with both sizes.
    for (const Field& f : sizes) EXPECT_EQ(f.offset, f.expected) << "sizeof " << f.name;
}

TEST(Vst3Layout, RecordOffsets) {
    // ProcessData's pointer offsets follow from the same arithmetic. inputs sits at 24 or 20, and
    // each later pointer adds 8 or 4.
    const Field fields[] = {
        FIELD(PFactoryInfo, url, 64),
        FIELD(PFactoryInfo, email, 320),
        FIELD(PFactoryInfo, flags, 448),
        FIELD(PClassInfo, cardinality, 16),
        FIELD(PClassInfo, category, 20),
        FIELD(PClassInfo, name, 52),
        FIELD(PClassInfo2, classFlags, 116),
        FIELD(PClassInfo2, subCategories, 120),
        FIELD(PClassInfo2, vendor, 248),
        FIELD(PClassInfo2, version, 312),
        FIELD(PClassInfo2, sdkVersion, 376),
        FIELD(PClassInfoW, name, 52),
        FIELD(PClassInfoW, classFlags, 180),
        FIELD(PClassInfoW, subCategories, 184),
        FIELD(PClassInfoW, vendor, 312),
        FIELD(PClassInfoW, version, 440),
        FIELD(PClassInfoW, sdkVersion, 568),
        FIELD(BusInfo, channelCount, 8),
        FIELD(BusInfo, name, 12),
        FIELD(BusInfo, busType, 268),
        FIELD(BusInfo, flags, 272),
        FIELD(ProcessSetup, maxSamplesPerBlock, 8),
        FIELD(ProcessSetup, sampleRate, 16),
        FIELD(AudioBusBuffers, silenceFlags, 8),
        FIELD(AudioBusBuffers, channelBuffers32, 16),
        FIELD(ProcessData, numOutputs, 16),
        FIELD(ProcessData, inputs, k64 ? 24u : 20u),
        FIELD(ProcessData, outputs, k64 ? 32u : 24u),
        FIELD(ProcessData, inputParameterChanges, k64 ? 40u : 28u),
        FIELD(ProcessData, outputParameterChanges, k64 ? 48u : 32u),
        FIELD(ProcessData, inputEvents, k64 ? 56u : 36u),
        FIELD(ProcessData, outputEvents, k64 ? 64u : 40u),
        FIELD(ProcessData, processContext, k64 ? 72u : 44u),
        FIELD(ProcessContext, sampleRate, 8),
        FIELD(ProcessContext, projectTimeSamples, 16),
        FIELD(ProcessContext, systemTime, 24),
        FIELD(ProcessContext, continuousTimeSamples, 32),
        FIELD(ProcessContext, projectTimeMusic, 40),
        FIELD(ProcessContext, barPositionMusic, 48),
        FIELD(ProcessContext, cycleStartMusic, 56),
        FIELD(ProcessContext, cycleEndMusic, 64),
        FIELD(ProcessContext, tempo, 72),
        FIELD(ProcessContext, timeSigNumerator, 80),
        FIELD(ProcessContext, timeSigDenominator, 84),
        FIELD(ProcessContext, chord, 88),
        FIELD(ProcessContext, smpteOffsetSubframes, 92),
        FIELD(ProcessContext, frameRate, 96),
        FIELD(ProcessContext, samplesToNextClock, 104),
        FIELD(ParameterInfo, title, 4),
        FIELD(ParameterInfo, shortTitle, 260),
        FIELD(ParameterInfo, units, 516),
        FIELD(ParameterInfo, stepCount, 772),
        FIELD(ParameterInfo, defaultNormalizedValue, 776),
        FIELD(ParameterInfo, unitId, 784),
        FIELD(ParameterInfo, flags, 788),
        FIELD(UnitInfo, parentUnitId, 4),
        FIELD(UnitInfo, name, 8),
        FIELD(UnitInfo, programListId, 264),
        FIELD(ProgramListInfo, name, 4),
        FIELD(ProgramListInfo, programCount, 260),
        FIELD(Event, sampleOffset, 4),
        FIELD(Event, ppqPosition, 8),
        FIELD(Event, flags, 16),
        FIELD(Event, type, 18),
        FIELD(Event, noteOn, 24),
        FIELD(NoteOnEvent, pitch, 2),
        FIELD(NoteOnEvent, velocity, 8),
        FIELD(NoteOnEvent, noteId, 16),
        FIELD(NoteOffEvent, velocity, 4),
        FIELD(NoteOffEvent, tuning, 12),
        FIELD(PolyPressureEvent, pressure, 4),
        FIELD(LegacyMidiCcOutEvent, value2, 3),
    };
    // Every field is checked, not just the first mismatch, so one run lists all layout
    // differences.
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
}

// The table slot a pointer to a virtual member names. Itanium ABI: the first
// word is 1 + the slot's byte offset; its ARM variant keeps the offset in the
// first word and marks "virtual" in the low bit of the second.
template <typename Method>
int slot(Method method) {
    // The Itanium member-function pointer is two ptrdiff_t words. A compiler with another
    // representation fails here at compile time.
    static_assert(sizeof method == 2 * sizeof(ptrdiff_t));
    ptrdiff_t words[2];
    // Copies the representation out with memcpy instead of reading it through a cast pointer.
    std::memcpy(words, &method, sizeof method);
#if defined(__arm__) || defined(__aarch64__)
    // A non-virtual member gives -1, so it fails the comparison instead of looking like slot 0.
    // Example on 64-bit: slot 3 is byte offset 24. On ARM the first word is 24 with the second
    // word odd, and on x86 the first word is 25, so (25 − 1) / 8 = 3.
    if ((words[1] & 1) == 0) return -1;
    return static_cast<int>(words[0] / static_cast<ptrdiff_t>(sizeof(void*)));
#else
    if ((words[0] & 1) == 0) return -1;
    return static_cast<int>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
#endif
}

TEST(Vst3Layout, MethodOrder) {
    // Slots count the whole table, inherited methods included. FUnknown holds 0 to 2. IPluginBase
    // adds 3 and 4, which is why IComponent and IEditController start at 5, and getClassInfo2
    // follows IPluginFactory's 3 to 6 at 7.
    struct Slot {
        const char* name;
        int actual;
        int expected;
    };
// Same stringizing as FIELD, giving each slot its "Interface::method" name.
#define SLOT(Interface, method, expected) \
    Slot { #Interface "::" #method, slot(&Interface::method), expected }
    const Slot slots[] = {
        SLOT(FUnknown, queryInterface, 0),
        SLOT(FUnknown, addRef, 1),
        SLOT(FUnknown, release, 2),
        SLOT(IBStream, read, 3),
        SLOT(IBStream, write, 4),
        SLOT(IBStream, seek, 5),
        SLOT(IBStream, tell, 6),
        SLOT(IPluginBase, initialize, 3),
        SLOT(IPluginBase, terminate, 4),
        SLOT(IPluginFactory, getFactoryInfo, 3),
        SLOT(IPluginFactory, countClasses, 4),
        SLOT(IPluginFactory, getClassInfo, 5),
        SLOT(IPluginFactory, createInstance, 6),
        SLOT(IPluginFactory2, getClassInfo2, 7),
        SLOT(IPluginFactory3, getClassInfoUnicode, 8),
        SLOT(IPluginFactory3, setHostContext, 9),
        SLOT(IComponent, getControllerClassId, 5),
        SLOT(IComponent, setIoMode, 6),
        SLOT(IComponent, getBusCount, 7),
        SLOT(IComponent, getBusInfo, 8),
        SLOT(IComponent, getRoutingInfo, 9),
        SLOT(IComponent, activateBus, 10),
        SLOT(IComponent, setActive, 11),
        SLOT(IComponent, setState, 12),
        SLOT(IComponent, getState, 13),
        SLOT(IAudioProcessor, setBusArrangements, 3),
        SLOT(IAudioProcessor, getBusArrangement, 4),
        SLOT(IAudioProcessor, canProcessSampleSize, 5),
        SLOT(IAudioProcessor, getLatencySamples, 6),
        SLOT(IAudioProcessor, setupProcessing, 7),
        SLOT(IAudioProcessor, setProcessing, 8),
        SLOT(IAudioProcessor, process, 9),
        SLOT(IAudioProcessor, getTailSamples, 10),
        SLOT(IParamValueQueue, getParameterId, 3),
        SLOT(IParamValueQueue, getPointCount, 4),
        SLOT(IParamValueQueue, getPoint, 5),
        SLOT(IParamValueQueue, addPoint, 6),
        SLOT(IParameterChanges, getParameterCount, 3),
        SLOT(IParameterChanges, getParameterData, 4),
        SLOT(IParameterChanges, addParameterData, 5),
        SLOT(IProcessContextRequirements, getProcessContextRequirements, 3),
        SLOT(IComponentHandler, beginEdit, 3),
        SLOT(IComponentHandler, performEdit, 4),
        SLOT(IComponentHandler, endEdit, 5),
        SLOT(IComponentHandler, restartComponent, 6),
        SLOT(IEditController, setComponentState, 5),
        SLOT(IEditController, setState, 6),
        SLOT(IEditController, getState, 7),
        SLOT(IEditController, getParameterCount, 8),
        SLOT(IEditController, getParameterInfo, 9),
        SLOT(IEditController, getParamStringByValue, 10),
        SLOT(IEditController, getParamValueByString, 11),
        SLOT(IEditController, normalizedParamToPlain, 12),
        SLOT(IEditController, plainParamToNormalized, 13),
        SLOT(IEditController, getParamNormalized, 14),
        SLOT(IEditController, setParamNormalized, 15),
        SLOT(IEditController, setComponentHandler, 16),
        SLOT(IEditController, createView, 17),
        SLOT(IUnitInfo, getUnitCount, 3),
        SLOT(IUnitInfo, getUnitInfo, 4),
        SLOT(IUnitInfo, getProgramListCount, 5),
        SLOT(IUnitInfo, getProgramListInfo, 6),
        SLOT(IUnitInfo, getProgramName, 7),
        SLOT(IUnitInfo, getProgramInfo, 8),
        SLOT(IUnitInfo, hasProgramPitchNames, 9),
        SLOT(IUnitInfo, getProgramPitchName, 10),
        SLOT(IUnitInfo, getSelectedUnit, 11),
        SLOT(IUnitInfo, selectUnit, 12),
        SLOT(IUnitInfo, getUnitByBus, 13),
        SLOT(IUnitInfo, setUnitProgramData, 14),
        SLOT(IEventList, getEventCount, 3),
        SLOT(IEventList, getEvent, 4),
        SLOT(IEventList, addEvent, 5),
        SLOT(IMidiMapping, getMidiControllerAssignment, 3),
        SLOT(IPlugView, isPlatformTypeSupported, 3),
        SLOT(IPlugView, attached, 4),
        SLOT(IPlugView, removed, 5),
        SLOT(IPlugView, onWheel, 6),
        SLOT(IPlugView, onKeyDown, 7),
        SLOT(IPlugView, onKeyUp, 8),
        SLOT(IPlugView, getSize, 9),
        SLOT(IPlugView, onSize, 10),
        SLOT(IPlugView, onFocus, 11),
        SLOT(IPlugView, setFrame, 12),
        SLOT(IPlugView, canResize, 13),
        SLOT(IPlugView, checkSizeConstraint, 14),
        SLOT(IPlugFrame, resizeView, 3),
        SLOT(IPlugViewContentScaleSupport, setContentScaleFactor, 3),
        SLOT(IEventHandler, onFDIsSet, 3),
        SLOT(ITimerHandler, onTimer, 3),
        SLOT(IRunLoop, registerEventHandler, 3),
        SLOT(IRunLoop, unregisterEventHandler, 4),
        SLOT(IRunLoop, registerTimer, 5),
        SLOT(IRunLoop, unregisterTimer, 6),
    };
#undef SLOT
    // Compares every slot so one run shows every misplaced method.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

TEST(Vst3Layout, IdsAreStoredWordByWordMostSignificantByteFirst) {
    // Compared byte for byte against the stored ID tables, not against any textual form.
    const unsigned char unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(std::memcmp(FUnknown::iid.bytes, unknown, 16), 0);
    const unsigned char component[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                         0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    EXPECT_EQ(std::memcmp(IComponent::iid.bytes, component, 16), 0);
    // sameUid takes raw bytes on one side and a Uid on the other, the same mix answerOwn receives
    // from queryInterface.
    EXPECT_TRUE(sameUid(IComponent::iid.bytes, IComponent::iid));
    EXPECT_FALSE(sameUid(IComponent::iid.bytes, IEditController::iid));
}

TEST(Vst3Layout, ResultCodesAreTheNonComOnes) {
    const Field codes[] = {
        {"kNoInterface", static_cast<size_t>(kNoInterface + 1), 0},
        {"kResultOk", kResultOk, 0},
        {"kResultFalse", kResultFalse, 1},
        {"kInvalidArgument", kInvalidArgument, 2},
        {"kNotImplemented", kNotImplemented, 3},
        {"kInternalError", kInternalError, 4},
        {"kNotInitialized", kNotInitialized, 5},
        {"kOutOfMemory", kOutOfMemory, 6},
    };
    // Each code is checked on its own, so one run reports every code that is off.
    for (const Field& f : codes) EXPECT_EQ(f.offset, f.expected) << f.name;
}

}  // namespace
