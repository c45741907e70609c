// Our own description of the VST 2.x binary interface, written from its byte
// layouts: records, opcodes, flags and limits. Written once and shared by the
// plug-in side (framework/vst2/) and the host side (host/): it includes
// nothing of the framework (CMake target vst2_abi, header only). The effect
// never sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpc {

// Declared ahead because the callback types below take a pointer to it before its layout is given.
struct EffectRecord;

// effect, opcode, index, value, pointer, option -> answer
using HostCallback = intptr_t (*)(EffectRecord* effect, int32_t opcode, int32_t index,
                                  intptr_t value, void* ptr, float opt);

using DispatcherProc = intptr_t (*)(EffectRecord* effect, int32_t opcode, int32_t index,
                                    intptr_t value, void* ptr, float opt);
using ProcessProc = void (*)(EffectRecord* effect, float** inputs, float** outputs,
                             int32_t sampleFrames);
using ProcessDoubleProc = void (*)(EffectRecord* effect, double** inputs, double** outputs,
                                   int32_t sampleFrames);
using SetParameterProc = void (*)(EffectRecord* effect, int32_t index, float value);
using GetParameterProc = float (*)(EffectRecord* effect, int32_t index);

// Packs four characters with the first in the most significant byte. Each goes through uint8_t
// first, so a character with its high bit set cannot sign-extend over the others.
constexpr int32_t fourCharCode(char a, char b, char c, char d) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// The tag held in EffectRecord::magic, built from four characters by fourCharCode.
constexpr int32_t kEffectMagic = fourCharCode('V', 's', 't', 'P');

// The host-facing effect record (AEffect), natural alignment, little-endian.
struct EffectRecord {
    int32_t magic;
    // Every opcode request arrives through this one entry; mpcDispatcher rejects opcodes outside
    // kFirstDispatchedOpcode to kLastDispatchedOpcode before looking at them.
    DispatcherProc dispatcher;
    ProcessProc process;  // accumulating call: never offered
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    // A bitwise OR of the effFlags constants below.
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    // By the format's convention, object belongs to the plug-in side and user to the host.
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Padding that brings the record to 192 bytes on 64-bit builds and 144 on 32-bit ones.
    char future[56];
};

#if INTPTR_MAX == INT64_MAX
// Pins the 64-bit layout, where pointers and intptr_t take 8 bytes with 8-byte alignment. Any
// change of field order or type then fails the build instead of shifting what the host reads.
static_assert(sizeof(EffectRecord) == 192, "64-bit EffectRecord is 192 bytes");
// magic takes bytes 0 to 3 and 4 bytes of padding follow, so the first pointer lands on 8.
static_assert(offsetof(EffectRecord, dispatcher) == 8);
static_assert(offsetof(EffectRecord, process) == 16);
static_assert(offsetof(EffectRecord, setParameter) == 24);
static_assert(offsetof(EffectRecord, getParameter) == 32);
static_assert(offsetof(EffectRecord, numPrograms) == 40);
static_assert(offsetof(EffectRecord, numParams) == 44);
static_assert(offsetof(EffectRecord, numInputs) == 48);
static_assert(offsetof(EffectRecord, numOutputs) == 52);
static_assert(offsetof(EffectRecord, flags) == 56);
// flags ends at 60 and resvd1 is 8-aligned, so 4 padding bytes put it at 64.
static_assert(offsetof(EffectRecord, resvd1) == 64);
static_assert(offsetof(EffectRecord, resvd2) == 72);
static_assert(offsetof(EffectRecord, initialDelay) == 80);
static_assert(offsetof(EffectRecord, realQualities) == 84);
static_assert(offsetof(EffectRecord, offQualities) == 88);
static_assert(offsetof(EffectRecord, ioRatio) == 92);
static_assert(offsetof(EffectRecord, object) == 96);
static_assert(offsetof(EffectRecord, user) == 104);
static_assert(offsetof(EffectRecord, uniqueID) == 112);
static_assert(offsetof(EffectRecord, version) == 116);
static_assert(offsetof(EffectRecord, processReplacing) == 120);
static_assert(offsetof(EffectRecord, processDoubleReplacing) == 128);
static_assert(offsetof(EffectRecord, future) == 136);
#elif INTPTR_MAX == INT32_MAX
// On 32-bit builds every field is 4 bytes and 4-aligned, so offsets rise by 4 with no padding, up
// to future at 88; 88 + 56 = 144.
static_assert(sizeof(EffectRecord) == 144, "32-bit EffectRecord is 144 bytes");
static_assert(offsetof(EffectRecord, dispatcher) == 4);
static_assert(offsetof(EffectRecord, process) == 8);
static_assert(offsetof(EffectRecord, setParameter) == 12);
static_assert(offsetof(EffectRecord, getParameter) == 16);
static_assert(offsetof(EffectRecord, numPrograms) == 20);
static_assert(offsetof(EffectRecord, numParams) == 24);
static_assert(offsetof(EffectRecord, numInputs) == 28);
static_assert(offsetof(EffectRecord, numOutputs) == 32);
static_assert(offsetof(EffectRecord, flags) == 36);
static_assert(offsetof(EffectRecord, resvd1) == 40);
static_assert(offsetof(EffectRecord, resvd2) == 44);
static_assert(offsetof(EffectRecord, initialDelay) == 48);
static_assert(offsetof(EffectRecord, realQualities) == 52);
static_assert(offsetof(EffectRecord, offQualities) == 56);
static_assert(offsetof(EffectRecord, ioRatio) == 60);
static_assert(offsetof(EffectRecord, object) == 64);
static_assert(offsetof(EffectRecord, user) == 68);
static_assert(offsetof(EffectRecord, uniqueID) == 72);
static_assert(offsetof(EffectRecord, version) == 76);
static_assert(offsetof(EffectRecord, processReplacing) == 80);
static_assert(offsetof(EffectRecord, processDoubleReplacing) == 84);
static_assert(offsetof(EffectRecord, future) == 88);
#else
#error "only 32-bit and 64-bit builds are supported"
#endif

// Effect record flags.
constexpr int32_t effFlagsHasEditor = 1 << 0;
constexpr int32_t effFlagsCanReplacing = 1 << 4;
// Announces that state travels as one opaque chunk through effGetChunk and effSetChunk.
constexpr int32_t effFlagsProgramChunks = 1 << 5;
constexpr int32_t effFlagsIsSynth = 1 << 8;
constexpr int32_t effFlagsCanDoubleReplacing = 1 << 12;

// Dispatcher opcodes (host to plug-in).
enum EffectOpcode : int32_t {
    // Only the opcodes named here have values. Numbers between them, such as 9 or 14 to 18, fall
    // to the dispatcher's default case and answer 0.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditIdle = 19,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};
// Bounds checked before any dispatch: effOpen (0) and anything above 79 answer 0 without reaching
// the switch. 79 is effGetNumMidiOutputChannels, the last opcode named above.
constexpr int32_t kFirstDispatchedOpcode = 1;
constexpr int32_t kLastDispatchedOpcode = 79;

// Host opcodes (plug-in to host).
enum HostOpcode : int32_t {
    // Sent through HostCallback. The dispatcher uses audioMasterUpdateDisplay after a program
    // change and audioMasterGetVendorString to choose, once, how integer ranges are described.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
};

// Answered to effGetVstVersion.
constexpr intptr_t kVstVersion = 2400;
// plugCategory answers Synth for any synth, RoomFx for a reverb and Effect for every other kind.
constexpr intptr_t kPlugCategEffect = 1;
constexpr intptr_t kPlugCategSynth = 2;
constexpr intptr_t kPlugCategRoomFx = 6;
// effSetProcessPrecision answers 1 only for this value, so only 32-bit float processing is
// accepted.
constexpr intptr_t kVstProcessPrecision32 = 0;
// Answered to both MIDI channel queries when the plug-in takes or sends MIDI; otherwise they
// answer 0.
constexpr intptr_t kMidiChannelCount = 16;

// Text limits: characters copied before the terminating zero.
constexpr size_t kVstMaxProgNameLen = 24;
// Each buffer must hold one byte more than its limit. copyLimited passes limit + 1 to copyText, so
// a 31-character parameter string needs a 32-byte buffer.
constexpr size_t kVstMaxParamStrLen = 31;
constexpr size_t kVstMaxEffectNameLen = 32;
constexpr size_t kVstMaxVendorStrLen = 64;
constexpr size_t kVstMaxProductStrLen = 64;
// 63 characters plus the zero fill the 64-byte label fields of VstPinProperties and
// VstParameterProperties.
constexpr size_t kVstMaxPropertiesLabelLen = 63;
// 7 characters plus the zero fill the 8-byte shortLabel fields.
constexpr size_t kVstMaxPropertiesShortLabelLen = 7;

// Filled by the plug-in for effGetInputProperties and effGetOutputProperties. It holds only int32
// fields and char arrays, so the layout is the same in both builds.
struct VstPinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);

constexpr int32_t kVstPinIsActive = 1 << 0;
// getPinProperties sets this on each even index that has a following pin, marking the two as a
// stereo pair.
constexpr int32_t kVstPinIsStereo = 1 << 1;

// Zeroed and then filled for effGetParameterProperties; which fields count depends on the bits set
// in flags.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[8];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};
// The three floats end at 12 and label at 76; flags and four int32 end at 96, shortLabel at 104,
// the four int16 at 112, categoryLabel at 136 and future at 152, with no padding anywhere.
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, minInteger) == 80);
static_assert(offsetof(VstParameterProperties, maxInteger) == 84);
static_assert(offsetof(VstParameterProperties, stepInteger) == 88);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, category) == 106);
static_assert(offsetof(VstParameterProperties, numParametersInCategory) == 108);
static_assert(offsetof(VstParameterProperties, reserved) == 110);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);

// The dispatcher sets IsSwitch for Bool parameters, IntegerMinMax with IntStep for Int and Choice
// ones, and FloatStep alone where the host passes plain integers.
constexpr int32_t kVstParameterIsSwitch = 1 << 0;
constexpr int32_t kVstParameterUsesIntegerMinMax = 1 << 1;
constexpr int32_t kVstParameterUsesFloatStep = 1 << 2;
constexpr int32_t kVstParameterUsesIntStep = 1 << 3;

// Host transport record; the same layout in both builds.
struct VstTimeInfo {
    // Eight doubles fill bytes 0 to 63, then six int32 fill 64 to 87. With no pointers, the 88
    // bytes are the same on 32-bit and 64-bit builds.
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, barStartPos) == 40);
static_assert(offsetof(VstTimeInfo, cycleStartPos) == 48);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, timeSigDenominator) == 68);
static_assert(offsetof(VstTimeInfo, flags) == 84);

// The low bits describe the transport's state; bits 8 and up mark which fields of VstTimeInfo hold
// valid values.
constexpr int32_t kVstTransportChanged = 1 << 0;
constexpr int32_t kVstTransportPlaying = 1 << 1;
constexpr int32_t kVstTransportCycleActive = 1 << 2;
constexpr int32_t kVstTransportRecording = 1 << 3;
constexpr int32_t kVstNanosValid = 1 << 8;
constexpr int32_t kVstPpqPosValid = 1 << 9;
constexpr int32_t kVstTempoValid = 1 << 10;
constexpr int32_t kVstBarsValid = 1 << 11;
constexpr int32_t kVstCyclePosValid = 1 << 12;
constexpr int32_t kVstTimeSigValid = 1 << 13;
constexpr int32_t kVstClockValid = 1 << 15;
// Position, tempo, bars, cycle and time signature.
constexpr intptr_t kTimeInfoRequest =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;
// Bits 9 to 13 give 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000 = 0x3E00; nanoseconds (bit 8) and
// clock (bit 15) are not asked for.
static_assert(kTimeInfoRequest == 0x3E00);

// Values of VstEvent::type: a short MIDI message or a system-exclusive one.
constexpr int32_t kVstMidiType = 1;
constexpr int32_t kVstSysExType = 6;

// The common header of every event: four int32 fields and then 16 bytes, 32 in all. type tells
// which record the bytes really are.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32);

// Shares its first four fields with VstEvent at the same offsets, so an event whose type is
// kVstMidiType can be read through this layout.
struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);

// Event list header; hosts allocate room for as many pointers as they send.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};
#if INTPTR_MAX == INT64_MAX
// numEvents, 4 bytes of padding and the 8-byte reserved put the pointers at 16; on 32-bit builds,
// 4 + 4 gives 8.
static_assert(offsetof(VstEvents, events) == 16);
#else
static_assert(offsetof(VstEvents, events) == 8);
#endif

}  // namespace mpc
