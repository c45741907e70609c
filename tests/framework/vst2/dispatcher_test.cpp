// The dispatcher, setter and getter, driven through the effect record.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "tests/framework/vst2/vst2_rig.h"

namespace {

using namespace mpc_test;

// Every buffer handed to the dispatcher is first filled with this byte, so any byte that still
// holds it afterwards was never written.
constexpr unsigned char kSentinel = 0x5A;

// Distinct characters, so that a copy from the wrong place shows.
std::string pattern(char first, size_t length) {
    // Cycles through 26 consecutive characters starting at `first`, so a copy taken from the wrong
    // offset or the wrong string differs from the expected text.
    std::string s;
    for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char>(first + i % 26));
    return s;
}

// Each text is longer than the limit its request is checked against: 70 against 32 or 64 for
// names, 40 against 31 for labels and display, 30 against 24 for program names.
const std::string kLongEffectName = pattern('A', 70);
const std::string kLongVendor = pattern('a', 70);
const std::string kLongParamName = pattern('B', 70);
const std::string kLongLabel = pattern('b', 40);
const std::string kLongDisplay = pattern('C', 40);
const std::string kLongProgram = pattern('c', 30);

// Parameters 0 to 5 cover one of each kind (long-named float, short float, bool, two ints,
// choice); index 6 is the first index that names no parameter.
class LongNamesEffect : public RecordingEffect {
public:
    LongNamesEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              // The info keeps only pointers, which stay valid because they point into the
              // file-scope strings above.
              i.effectName = kLongEffectName.c_str();
              i.vendorName = kLongVendor.c_str();
              i.version = 1234;
              i.tailSize = 77;
          })) {
        mpc::Parameter longOne = floatParam("long", 0.0f, 1.0f, 0.0f);
        longOne.name = kLongParamName;
        longOne.label = kLongLabel;
        addParameter(longOne);  // 0
        mpc::Parameter shortOne = floatParam("mix", 0.0f, 100.0f, 50.0f);
        shortOne.name = "Mix";
        shortOne.label = "%";
        // Without a formatter for index 1, the core itself formats the default 50 with one
        // decimal, which the text cases expect as "50.0".
        shortOne.precision = 1;
        shortOne.automatable = false;
        addParameter(shortOne);                                        // 1
        addParameter(boolParam("switch"));                             // 2
        addParameter(intParam("count", 1.0f, 8.0f, 1.0f));             // 3
        // Bounds that are not whole numbers; the property cases expect -2 and 5, truncated toward
        // zero.
        addParameter(intParam("odd", -2.7f, 5.9f, 0.0f));              // 4
        addParameter(choiceParam("choice", {"w", "x", "y", "z"}, 1));  // 5
        addPreset(kLongProgram.c_str(), {});
        addPreset("Two", {});
        // Only parameter 0 gets custom text; returning false for every other index leaves their
        // display to the core.
        formatText = [](int32_t index, float, std::string& text) {
            if (index != 0) return false;
            text = kLongDisplay;
            return true;
        };
    }
};

class ThreeInputEffect : public RecordingEffect {
public:
    // An odd number of inputs, so the last input pin has no partner to pair with.
    ThreeInputEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.numInputs = 3; })) {}
};

struct TextCase {
    const char* what;
    int32_t opcode;
    int32_t index;
    std::string source;
    // How many characters of `source` must come before the terminating zero; `result` is what the
    // dispatcher must return.
    size_t limit;
    intptr_t result;
};

TEST(Vst2Dispatcher, TextsAreCutAtTheirLimitAndNothingPastTheZeroIsWritten) {
    const TextCase cases[] = {
        {"effect name", mpc::effGetEffectName, 0, kLongEffectName, 32, 1},
        {"vendor", mpc::effGetVendorString, 0, kLongVendor, 64, 1},
        {"product", mpc::effGetProductString, 0, kLongEffectName, 64, 1},
        {"parameter name", mpc::effGetParamName, 0, kLongParamName, 31, 0},
        {"parameter label", mpc::effGetParamLabel, 0, kLongLabel, 31, 0},
        {"parameter display", mpc::effGetParamDisplay, 0, kLongDisplay, 31, 0},
        {"program name", mpc::effGetProgramName, 0, kLongProgram, 24, 0},
        {"program name by index", mpc::effGetProgramNameIndexed, 0, kLongProgram, 24, 1},
        {"short parameter name", mpc::effGetParamName, 1, "Mix", 31, 0},
        {"short label", mpc::effGetParamLabel, 1, "%", 31, 0},
        {"short display", mpc::effGetParamDisplay, 1, "50.0", 31, 0},
        {"empty label", mpc::effGetParamLabel, 2, "", 31, 0},
        {"short program name", mpc::effGetProgramNameIndexed, 1, "Two", 24, 1},
    };
    Instance<LongNamesEffect> fx;
    for (const TextCase& c : cases) {
        unsigned char buffer[160];
        std::memset(buffer, kSentinel, sizeof buffer);
        EXPECT_EQ(fx.dispatch(c.opcode, c.index, 0, buffer), c.result) << c.what;
        // For the effect name, 70 source characters against a limit of 32 give 32 characters with
        // a zero at byte 32 and every byte from 33 on untouched; a short source such as "Mix" is
        // copied whole.
        const size_t copied = std::min(c.source.size(), c.limit);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), copied), c.source.substr(0, copied))
            << c.what;
        EXPECT_EQ(buffer[copied], 0) << c.what;
        for (size_t i = copied + 1; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], kSentinel) << c.what << ": byte " << i << " written";
    }
}

TEST(Vst2Dispatcher, ParameterRequestsWithABadIndexWriteNothing) {
    Instance<LongNamesEffect> fx;
    for (int32_t opcode : {mpc::effGetParamName, mpc::effGetParamLabel, mpc::effGetParamDisplay,
                           mpc::effGetParameterProperties, mpc::effCanBeAutomated}) {
        // Index 6 is one past the last parameter; the extremes check that no range test overflows.
        for (int32_t index : {-1, 6, INT32_MAX, INT32_MIN}) {
            // Sized to the properties record, so the properties request has a full record it must
            // leave alone.
            unsigned char buffer[sizeof(mpc::VstParameterProperties)];
            std::memset(buffer, kSentinel, sizeof buffer);
            EXPECT_EQ(fx.dispatch(opcode, index, 0, buffer), 0) << opcode << " " << index;
            for (unsigned char b : buffer) ASSERT_EQ(b, kSentinel) << opcode << " " << index;
        }
    }
}

TEST(Vst2Dispatcher, CanBeAutomatedFollowsTheDescriptor) {
    Instance<LongNamesEffect> fx;
    EXPECT_EQ(fx.dispatch(mpc::effCanBeAutomated, 0), 1);
    EXPECT_EQ(fx.dispatch(mpc::effCanBeAutomated, 1), 0);
}

struct PinCase {
    int32_t opcode;
    int32_t index;
    intptr_t result;
    const char* label;
    const char* shortLabel;
    int32_t flags;
};

TEST(Vst2Dispatcher, PinsAreLabelledAndPairedAsStereo) {
    const PinCase cases[] = {
        {mpc::effGetInputProperties, 0, 1, "In 1", "In1", 3},
        {mpc::effGetInputProperties, 1, 1, "In 2", "In2", 1},
        {mpc::effGetInputProperties, 2, 1, "In 3", "In3", 1},  // even, but no partner
        {mpc::effGetInputProperties, 3, 0, nullptr, nullptr, 0},
        {mpc::effGetInputProperties, -1, 0, nullptr, nullptr, 0},
        {mpc::effGetOutputProperties, 0, 1, "Out 1", "Out1", 3},
        {mpc::effGetOutputProperties, 1, 1, "Out 2", "Out2", 1},
        {mpc::effGetOutputProperties, 2, 0, nullptr, nullptr, 0},
    };
    Instance<ThreeInputEffect> fx;
    for (const PinCase& c : cases) {
        mpc::VstPinProperties pin;
        std::memset(&pin, kSentinel, sizeof pin);
        const std::string where = std::to_string(c.opcode) + " " + std::to_string(c.index);
        // A pin past the last one, or a negative one, answers 0 and must leave the whole record at
        // the sentinel.
        EXPECT_EQ(fx.dispatch(c.opcode, c.index, 0, &pin), c.result) << where;
        if (c.result == 0) {
            for (size_t i = 0; i < sizeof pin; ++i)
                ASSERT_EQ(reinterpret_cast<unsigned char*>(&pin)[i], kSentinel) << where;
            continue;
        }
        mpc::VstPinProperties expected;
        // Zeroing the whole expected record makes the memcmp also require that padding and every
        // label byte after the text come back zero.
        std::memset(&expected, 0, sizeof expected);
        std::strcpy(expected.label, c.label);
        std::strcpy(expected.shortLabel, c.shortLabel);
        expected.flags = c.flags;
        EXPECT_EQ(std::memcmp(&pin, &expected, sizeof pin), 0)
            << where << ": " << pin.label << " / " << pin.shortLabel << " / " << pin.flags;
    }
}

struct PropertiesCase {
    int32_t index;
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t step;
    float floatStep;
};

// The whole record: the expected fields, the name twice, every other byte zero.
void expectProperties(Instance<LongNamesEffect>& fx, const PropertiesCase& c,
                      const std::string& host) {
    mpc::VstParameterProperties props;
    std::memset(&props, kSentinel, sizeof props);
    EXPECT_EQ(fx.dispatch(mpc::effGetParameterProperties, c.index, 0, &props), 1) << c.index;

    mpc::VstParameterProperties expected;
    std::memset(&expected, 0, sizeof expected);
    const std::string name = fx.effect().parameter(c.index).name;
    // The label holds at most 63 characters and the short label 7; strncpy leaves the rest as the
    // memset's zeros.
    std::strncpy(expected.label, name.c_str(), 63);
    std::strncpy(expected.shortLabel, name.c_str(), 7);
    expected.flags = c.flags;
    expected.minInteger = c.minInteger;
    expected.maxInteger = c.maxInteger;
    expected.stepInteger = c.step;
    expected.largeStepInteger = c.step;
    expected.stepFloat = c.floatStep;
    expected.smallStepFloat = c.floatStep;
    expected.largeStepFloat = c.floatStep;
    EXPECT_EQ(std::memcmp(&props, &expected, sizeof props), 0)
        << host << ", " << c.index << ": flags " << props.flags << ", " << props.minInteger << ".."
        << props.maxInteger << ", step " << props.stepFloat << ", label '" << props.label
        << "', short '" << props.shortLabel << "'";
}

constexpr char kArdourVendor[] = "Linux Audio Systems";

TEST(Vst2Dispatcher, ParameterPropertiesFollowTheKind) {
    // Bool answers flag value 1 and no range; Int and Choice answer 10 with integer bounds and a
    // step of 1; Float answers nothing at all.
    const PropertiesCase cases[] = {
        {1, 0, 0, 0, 0, 0.0f},    // Float
        {2, 1, 0, 0, 0, 0.0f},    // Bool: a switch
        {3, 10, 1, 8, 1, 0.0f},   // Int
        {4, 10, -2, 5, 1, 0.0f},  // Int with bounds truncated toward zero
        {5, 10, 0, 3, 1, 0.0f},   // Choice
    };
    // Only the exact vendor of Ardour's library is told otherwise.
    const char* vendors[] = {nullptr,
                             "",
                             "Tandrel",
                             "Ardour",
                             "Linux Audio Systems ",
                             "linux audio systems",
                             "Linux Audio System"};
    {
        // An instance made without a host callback cannot ask for the vendor and must still answer
        // the ordinary way.
        Instance<LongNamesEffect> fx;  // no host callback at all
        for (const PropertiesCase& c : cases) expectProperties(fx, c, "no callback");
    }
    for (const char* vendor : vendors) {
        FakeHost host;
        host.vendor = vendor;
        Instance<LongNamesEffect> fx(host);
        for (const PropertiesCase& c : cases) expectProperties(fx, c, vendor ? vendor : "null");
    }

    Instance<LongNamesEffect> fx;
    mpc::VstParameterProperties props;
    std::memset(&props, kSentinel, sizeof props);
    EXPECT_EQ(fx.dispatch(mpc::effGetParameterProperties, 0, 0, &props), 1);
    // Checks the truncation directly: the 70-character name comes back as its first 63 characters
    // in the label and its first 7 in the short label.
    EXPECT_EQ(std::string(props.label), kLongParamName.substr(0, 63));
    EXPECT_EQ(std::string(props.shortLabel), kLongParamName.substr(0, 7));
}

// Ardour makes an integer range its control's range and passes the control's
// value unnormalised; it is given the normalised range in one step a value.
TEST(Vst2Dispatcher, ArdourGetsIntegerRangesAsNormalisedSteps) {
    const PropertiesCase cases[] = {
        {1, 0, 0, 0, 0, 0.0f},                                    // Float
        {2, 1, 0, 0, 0, 0.0f},                                    // Bool
        {3, mpc::kVstParameterUsesFloatStep, 0, 0, 0, 1.0f / 7},  // Int 1..8
        {5, mpc::kVstParameterUsesFloatStep, 0, 0, 0, 1.0f / 3},  // four choices
    };
    FakeHost host;
    host.vendor = kArdourVendor;
    Instance<LongNamesEffect> fx(host);
    for (const PropertiesCase& c : cases) expectProperties(fx, c, kArdourVendor);
    // Asked once, about this instance.
    const std::vector<FakeHost::Call> asked = host.callsWith(mpc::audioMasterGetVendorString);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].effect, fx.record);
}

class ChoiceCountsEffect : public RecordingEffect {
public:
    // Choice counts on either side of those where a plain 1/(n-1) step fails Ardour's count, plus
    // counts of 2 and 128.
    static constexpr int32_t kCounts[] = {2, 3, 20, 62, 110, 128};
    ChoiceCountsEffect() {
        for (int32_t count : kCounts) {
            std::vector<std::string> names;
            for (int32_t i = 0; i < count; ++i) names.push_back(std::to_string(i));
            addParameter(choiceParam("c" + std::to_string(count), names));
        }
        addParameter(intParam("i", -3.0f, 12.0f, 0.0f));
    }
};

// Ardour counts 1 + ceilf(1 / step) values and steps its control by `step`
// (libs/ardour/vst_plugin.cc): both must land on every value. For 62 and 110
// choices, 1.0f / 61 and 1.0f / 109 are a hair small for that.
TEST(Vst2Dispatcher, ArdoursStepsLandOnEveryValue) {
    FakeHost host;
    host.vendor = kArdourVendor;
    Instance<ChoiceCountsEffect> fx(host);
    for (int32_t index = 0; index < fx.effect().numParameters(); ++index) {
        const mpc::Parameter& p = fx.effect().parameter(index);
        // The int parameter -3..12 gives 16 values; this formula assumes whole-number bounds,
        // which every parameter here has.
        const int32_t values = static_cast<int32_t>(p.maxValue - p.minValue) + 1;
        mpc::VstParameterProperties props;
        ASSERT_EQ(fx.dispatch(mpc::effGetParameterProperties, index, 0, &props), 1);
        // For two values the step is 1.0; Ardour's count 1 + ceil(1/1) would give 2 anyway, but
        // the test only checks the step.
        if (values == 2) {  // one step spans it all: Ardour gives a continuous control
            EXPECT_EQ(props.stepFloat, 1.0f);
            continue;
        }
        // For four values and a step of 1/3, 1/step is 3, ceil gives 3, plus one gives 4; a step a
        // hair under 1/(n-1) would make ceil give n and count one value too many.
        EXPECT_EQ(1 + static_cast<int32_t>(std::ceil(1.0f / props.stepFloat)), values) << p.key;
        for (int32_t k = 0; k < values; ++k) {
            // k times the step can come out slightly above 1 for the last k, so it is capped; each
            // capped value must still turn into exactly the k-th integer.
            fx.setParameter(index, std::min(static_cast<float>(k) * props.stepFloat, 1.0f));
            ASSERT_EQ(fx.effect().changes.back().plain, p.minValue + static_cast<float>(k))
                << p.key << " step " << k;
        }
    }
}

TEST(Vst2Dispatcher, NullPointersAreAnsweredWithoutWriting) {
    // Most requests answer 0 when given no pointer. Events answer 1, names answer 1, and an
    // indexed program name answers 1 for index 1, a program that exists, but 0 for index 2, one
    // that does not.
    const struct {
        int32_t opcode;
        int32_t index;
        intptr_t result;
    } cases[] = {
        {mpc::effGetProgramName, 0, 0},
        {mpc::effGetParamLabel, 0, 0},
        {mpc::effGetParamDisplay, 0, 0},
        {mpc::effGetParamName, 0, 0},
        {mpc::effGetChunk, 0, 0},
        {mpc::effSetChunk, 0, 0},
        {mpc::effString2Parameter, 0, 0},
        {mpc::effGetInputProperties, 0, 0},
        {mpc::effGetOutputProperties, 0, 0},
        {mpc::effCanDo, 0, 0},
        {mpc::effGetParameterProperties, 0, 0},
        {mpc::effProcessEvents, 0, 1},
        {mpc::effGetProgramNameIndexed, 1, 1},
        {mpc::effGetProgramNameIndexed, 2, 0},
        {mpc::effGetEffectName, 0, 1},
        {mpc::effGetVendorString, 0, 1},
        {mpc::effGetProductString, 0, 1},
    };
    Instance<LongNamesEffect> fx;
    fx.effect().clearRecords();
    for (const auto& c : cases)
        EXPECT_EQ(fx.dispatch(c.opcode, c.index, 16, nullptr), c.result) << "opcode " << c.opcode;
    EXPECT_TRUE(fx.effect().changes.empty());
    // Neither the null chunk nor the null text may have changed a parameter or requested a reset.
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
}

TEST(Vst2Dispatcher, OpcodesWithoutAMeaningAnswerZeroAndChangeNothing) {
    Instance<LongNamesEffect> fx;
    fx.effect().clearRecords();
    // Opcodes with no meaning here, plus the extremes; none may reach the effect, which the empty
    // log shows after the loop.
    for (int32_t opcode : {0, -1, 4, 9, 13, 19, 44, 67, 68, 71, 72, 80, INT32_MIN, INT32_MAX}) {
        unsigned char buffer[256];
        std::memset(buffer, kSentinel, sizeof buffer);
        EXPECT_EQ(fx.dispatch(opcode, 0, 1, buffer, 1.0f), 0) << opcode;
        for (unsigned char b : buffer) ASSERT_EQ(b, kSentinel) << opcode;
    }
    EXPECT_TRUE(fx.effect().log.empty());
    EXPECT_TRUE(fx.effect().changes.empty());
    // The program stays at 0 and the second program keeps its name, so none of those opcodes
    // switched or renamed a program.
    EXPECT_EQ(fx.dispatch(mpc::effGetProgram), 0);
    char name[32];
    fx.dispatch(mpc::effGetProgramNameIndexed, 1, 0, name);
    EXPECT_STREQ(name, "Two");
}

TEST(Vst2Dispatcher, FixedAnswers) {
    Instance<LongNamesEffect> fx;
    EXPECT_EQ(fx.dispatch(mpc::effGetVstVersion), 2400);
    // Read from the info: version 1234 and tail size 77. Only precision 0 is accepted; 1 and 2 are
    // refused.
    EXPECT_EQ(fx.dispatch(mpc::effGetVendorVersion), 1234);
    EXPECT_EQ(fx.dispatch(mpc::effGetTailSize), 77);
    EXPECT_EQ(fx.dispatch(mpc::effSetProcessPrecision, 0, 0), 1);
    EXPECT_EQ(fx.dispatch(mpc::effSetProcessPrecision, 0, 1), 0);
    EXPECT_EQ(fx.dispatch(mpc::effSetProcessPrecision, 0, 2), 0);
}

TEST(Vst2Dispatcher, SetterClampsAndGetterAnswersTheStoredValue) {
    Instance<LongNamesEffect> fx;
    fx.effect().clearRecords();
    // The normalised value is clamped to 0..1 before it is stored. For Mix, 0..100, 1.5 becomes
    // 1.0, which is plain 100, and -0.2 becomes 0, which is plain 0.
    fx.setParameter(1, 1.5f);
    EXPECT_EQ(fx.getParameter(1), 1.0f);
    fx.setParameter(1, -0.2f);
    EXPECT_EQ(fx.getParameter(1), 0.0f);
    ASSERT_EQ(fx.effect().changes.size(), 2u);
    EXPECT_EQ(fx.effect().changes[0].plain, 100.0f);
    EXPECT_EQ(fx.effect().changes[1].plain, 0.0f);

    // Indices that name no parameter change nothing, read 0 and request no reset.
    for (int32_t index : {-1, 6, INT32_MIN}) {
        fx.setParameter(index, 0.5f);
        EXPECT_EQ(fx.getParameter(index), 0.0f) << index;
    }
    EXPECT_EQ(fx.effect().changes.size(), 2u);
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
}

TEST(Vst2Dispatcher, ARecordWithoutAnObjectIsIgnored) {
    // A record whose dispatcher is set but that carries no object behind it: every entry point
    // returns 0 and writes nothing, effClose included.
    mpc::EffectRecord record{};
    record.dispatcher = mpcDispatcher;
    char buffer[8] = "keep";
    EXPECT_EQ(mpcDispatcher(&record, mpc::effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(mpcDispatcher(&record, mpc::effGetEffectName, 0, 0, buffer, 0.0f), 0);
    EXPECT_EQ(mpcDispatcher(&record, mpc::effClose, 0, 0, nullptr, 0.0f), 0);
    EXPECT_STREQ(buffer, "keep");
    mpcSetParameter(&record, 0, 0.5f);
    EXPECT_EQ(mpcGetParameter(&record, 0), 0.0f);
    float sample = 7.0f;
    float* channels[2] = {&sample, &sample};
    mpcProcessReplacing(&record, channels, channels, 1);
    EXPECT_EQ(sample, 7.0f);
}

// ------------------------------------------------------------ capabilities

class SynthEffect : public RecordingEffect {
public:
    SynthEffect() : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.isSynth = true; })) {}
};
class MidiInEffect : public RecordingEffect {
public:
    MidiInEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.receivesMidi = true; })) {}
};
class MidiOutEffect : public RecordingEffect {
public:
    MidiOutEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.sendsMidi = true; })) {}
};

struct Capabilities {
    intptr_t receive;  // receiveVstEvents, receiveVstMidiEvent
    intptr_t send;     // sendVstEvents, sendVstMidiEvent
    intptr_t category;
    intptr_t midiInputs;
    intptr_t midiOutputs;
    int32_t flags;
};

template <class Effect>
void expectCapabilities(const char* what, const Capabilities& expected) {
    Instance<Effect> fx;
    // The text is copied because the dispatcher takes a pointer to mutable characters.
    const auto canDo = [&](const char* text) {
        std::string copy(text);
        return fx.dispatch(mpc::effCanDo, 0, 0, copy.data());
    };
    EXPECT_EQ(canDo("receiveVstEvents"), expected.receive) << what;
    EXPECT_EQ(canDo("receiveVstMidiEvent"), expected.receive) << what;
    EXPECT_EQ(canDo("sendVstEvents"), expected.send) << what;
    EXPECT_EQ(canDo("sendVstMidiEvent"), expected.send) << what;
    // Three answers are possible: 1 for yes, -1 for a known no, and 0 for a text that is not
    // recognised. Time info is always a yes; bypass and offline are always a no.
    EXPECT_EQ(canDo("receiveVstTimeInfo"), 1) << what;
    EXPECT_EQ(canDo("bypass"), -1) << what;
    EXPECT_EQ(canDo("offline"), -1) << what;
    EXPECT_EQ(fx.dispatch(mpc::effGetPlugCategory), expected.category) << what;
    EXPECT_EQ(fx.dispatch(mpc::effGetNumMidiInputChannels), expected.midiInputs) << what;
    EXPECT_EQ(fx.dispatch(mpc::effGetNumMidiOutputChannels), expected.midiOutputs) << what;
    EXPECT_EQ(fx.record->flags, expected.flags) << what;
}

TEST(Vst2Dispatcher, CapabilitiesFollowTheEffectsMidiDeclarations) {
    // The instrument differs from the plain effect by category 2, 16 MIDI input channels and 256
    // more in the flags. Declaring MIDI in or out alone changes only the receive or send answers
    // and the matching channel count.
    expectCapabilities<RecordingEffect>("plain effect", {-1, -1, 1, 0, 0, 48});
    expectCapabilities<SynthEffect>("instrument", {1, -1, 2, 16, 0, 48 + 256});
    expectCapabilities<MidiInEffect>("MIDI input", {1, -1, 1, 16, 0, 48});
    expectCapabilities<MidiOutEffect>("MIDI output", {-1, 1, 1, 0, 16, 48});
}

TEST(Vst2Dispatcher, CapabilityTextsMustMatchExactly) {
    Instance<RecordingEffect> fx;
    // Texts differing by case, by a space or by one letter, and the empty text, are all unknown
    // and answer 0, not -1.
    for (const char* text : {"Bypass", "bypass ", " bypass", "bypas", "", "receiveVstTimeInfoX",
                             "RECEIVEVSTTIMEINFO", "unknown"}) {
        std::string copy(text);
        EXPECT_EQ(fx.dispatch(mpc::effCanDo, 0, 0, copy.data()), 0) << "'" << text << "'";
    }
    EXPECT_EQ(fx.dispatch(mpc::effCanDo, 0, 0, nullptr), 0);
}

// ------------------------------------------------------------------ state

class ChunkEffect : public RecordingEffect {
public:
    ChunkEffect() {
        addParameter(floatParam("fb", -100.0f, 100.0f, 0.0f));
        addPreset("one", {50.0f});
    }
};

TEST(Vst2Dispatcher, TheChunkGoesOutByAddressAndComesInBySize) {
    Instance<ChunkEffect> fx;
    // Program 0 sets fb to 50 within -100..100, which is 0.75 normalised; that is the value the
    // reload at the end must bring back.
    fx.dispatch(mpc::effSetProgram, 0, 0);
    void* first = nullptr;
    // The chunk's address is written into `first` and its size is returned; the address is the one
    // the core holds, and asking again gives the same block.
    const intptr_t size = fx.dispatch(mpc::effGetChunk, 0, 0, &first);
    const std::vector<uint8_t>& held = mpc::PluginAccess::getChunk(fx.effect());
    EXPECT_EQ(first, held.data());
    EXPECT_EQ(size, static_cast<intptr_t>(held.size()));
    void* second = nullptr;  // the bank/program index is not read
    EXPECT_EQ(fx.dispatch(mpc::effGetChunk, 1, 0, &second), size);
    EXPECT_EQ(second, first);

    const std::vector<uint8_t> saved = saveChunk(fx);
    fx.setParameter(0, 0.0f);
    EXPECT_EQ(loadChunk(fx, saved), 1);
    EXPECT_EQ(fx.getParameter(0), 0.75f);
}

TEST(Vst2Dispatcher, NoPlaceForTheAddressMeansNoChunkIsBuilt) {
    Instance<ChunkEffect> fx;
    fx.effect().extraToSave = {1};
    // Without a place to write the address the request answers 0, and the effect's extra state is
    // never asked for.
    EXPECT_EQ(fx.dispatch(mpc::effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(fx.effect().extraSaves, 0);
}

TEST(Vst2Dispatcher, AChunkWithoutBytesOrWithANegativeSizeIsRefused) {
    Instance<ChunkEffect> fx;
    fx.effect().clearRecords();
    EXPECT_EQ(fx.dispatch(mpc::effSetChunk, 0, 100, nullptr), 0);
    // A negative size names no bytes, even in front of a valid chunk.
    ChunkBytes empty;
    // A valid 12-byte chunk (magic, version, count) with no entries, copied into a heap block of
    // exactly its size so that any read past the end is reported.
    empty.header(2, 0);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[empty.bytes.size()]);
    std::memcpy(exact.get(), empty.bytes.data(), empty.bytes.size());
    // The size -1 must be refused before any byte is read, so no parameter changes and no reset is
    // requested.
    EXPECT_EQ(fx.dispatch(mpc::effSetChunk, 0, -1, exact.get()), 0);
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
}

}  // namespace
