// Parameter mappings, display texts, text entry, and non-finite values
// through every writer of a parameter value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "test_effect.h"

namespace {

using mpc::Parameter;
using mpc::ParamType;
using namespace mpc_test;

// NaN and the infinities are fed to every writer further down.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each helper changes a copy and returns it, so the shared constants below are never altered.
Parameter withCurve(Parameter p, float curve) {
    p.curve = curve;
    return p;
}
Parameter logarithmic(Parameter p) {
    p.logarithmic = true;
    return p;
}
Parameter withPrecision(Parameter p, int32_t precision) {
    p.precision = precision;
    return p;
}

// Choice plain values are indices: with two choices, normalised values below 0.5 give index 0 and
// values from 0.5 up give index 1.
const Parameter kTwoChoices = choiceParam("stages", {"4", "8"});
const Parameter kFourChoices = choiceParam("four", {"a", "b", "c", "d"});
const Parameter kInt1To8 = intParam("int", 1.0f, 8.0f, 1.0f);
const Parameter kIntNegative = intParam("neg", -8.0f, -1.0f, -1.0f);
const Parameter kLog20To20k = logarithmic(floatParam("freq", 20.0f, 20000.0f, 1000.0f));
// A logarithmic range that starts at 0 has no log scale; the cases expect it to map linearly.
const Parameter kLogFrom0 = logarithmic(floatParam("manual", 0.0f, 16000.0f, 1000.0f));
const Parameter kCurve2 = withCurve(floatParam("curve", 0.0f, 100.0f, 0.0f), 2.0f);
// min above max: the mapping runs downward, so 0 gives 10 and 1 gives -10.
const Parameter kFalling = floatParam("fall", 10.0f, -10.0f, 0.0f);
const Parameter kBool = boolParam("bool");
// min equal to max: every normalised value gives the one plain value, and every plain value gives
// 0.
const Parameter kFlatFloat = floatParam("flat", 5.0f, 5.0f, 5.0f);
// An integer range of 2.4 to 2.4 still rounds, so its plain value is 2.
const Parameter kFlatInt = intParam("flatint", 2.4f, 2.4f, 2.4f);

enum class Direction { ToPlain, ToNormalized };

// A tolerance of 0 makes EXPECT_NEAR demand an exact result.
struct MappingCase {
    const char* what;
    Parameter parameter;
    Direction direction;
    float input;
    float expected;
    float tolerance;
};

// Worked values: the log midpoint is sqrt(20*20000) ≈ 632.456; curve 2 maps 0.25 to 50, as 0.25 to
// the power 1/2 would; four choices map 0.5 to index 1.5, rounded away to 2; int 1..8 maps 0.5 to
// 4.5, rounded to 5; the falling range maps 0.25 to 10 - 20*0.25 = 5. Going in, values are clamped
// but not rounded.
TEST(ParameterMapping, MapsEachKindAsDescribed) {
    const MappingCase cases[] = {
        {"two choices, just below half", kTwoChoices, Direction::ToPlain, 0.49f, 0.0f, 0.0f},
        {"two choices, half", kTwoChoices, Direction::ToPlain, 0.5f, 1.0f, 0.0f},
        {"two choices, index 1", kTwoChoices, Direction::ToNormalized, 1.0f, 1.0f, 0.0f},
        {"four choices, 1.5 rounds away", kFourChoices, Direction::ToPlain, 0.5f, 2.0f, 0.0f},
        {"four choices, index 1", kFourChoices, Direction::ToNormalized, 1.0f, 1.0f / 3.0f, 1e-7f},
        {"four choices, no rounding in", kFourChoices, Direction::ToNormalized, 1.5f, 0.5f, 0.0f},
        {"four choices, beyond the list", kFourChoices, Direction::ToNormalized, 7.0f, 1.0f, 0.0f},
        {"four choices, below the list", kFourChoices, Direction::ToNormalized, -1.0f, 0.0f, 0.0f},
        {"one choice", choiceParam("one", {"x"}), Direction::ToPlain, 1.0f, 0.0f, 0.0f},
        {"one choice, in", choiceParam("one", {"x"}), Direction::ToNormalized, 0.0f, 0.0f, 0.0f},
        {"no choices", choiceParam("none", {}), Direction::ToPlain, 0.7f, 0.0f, 0.0f},
        {"int, 4.5 rounds away", kInt1To8, Direction::ToPlain, 0.5f, 5.0f, 0.0f},
        {"int, lower end", kInt1To8, Direction::ToPlain, 0.0f, 1.0f, 0.0f},
        {"int, upper end", kInt1To8, Direction::ToPlain, 1.0f, 8.0f, 0.0f},
        {"int, -4.5 rounds away", kIntNegative, Direction::ToPlain, 0.5f, -5.0f, 0.0f},
        {"int, fraction kept", kInt1To8, Direction::ToNormalized, 3.7f, 2.7f / 7.0f, 1e-7f},
        {"int, beyond the range", kInt1To8, Direction::ToNormalized, 100.0f, 1.0f, 0.0f},
        {"int, below the range", kInt1To8, Direction::ToNormalized, 0.0f, 0.0f, 0.0f},
        {"log, middle", kLog20To20k, Direction::ToPlain, 0.5f, 632.456f, 0.01f},
        {"log, lower end", kLog20To20k, Direction::ToPlain, 0.0f, 20.0f, 0.0f},
        {"log, upper end", kLog20To20k, Direction::ToPlain, 1.0f, 20000.0f, 0.01f},
        {"log, middle in", kLog20To20k, Direction::ToNormalized, 632.456f, 0.5f, 1e-5f},
        {"log, below the range", kLog20To20k, Direction::ToNormalized, 10.0f, 0.0f, 0.0f},
        {"log from 0 is linear", kLogFrom0, Direction::ToPlain, 0.5f, 8000.0f, 0.0f},
        {"log from 0 is linear, in", kLogFrom0, Direction::ToNormalized, 8000.0f, 0.5f, 0.0f},
        {"curve 2", kCurve2, Direction::ToPlain, 0.25f, 50.0f, 1e-4f},
        {"curve 2, in", kCurve2, Direction::ToNormalized, 50.0f, 0.25f, 1e-7f},
        {"falling range", kFalling, Direction::ToPlain, 0.25f, 5.0f, 0.0f},
        {"falling range, above", kFalling, Direction::ToNormalized, 20.0f, 0.0f, 0.0f},
        {"falling range, below", kFalling, Direction::ToNormalized, -20.0f, 1.0f, 0.0f},
        {"bool, half is on", kBool, Direction::ToPlain, 0.5f, 1.0f, 0.0f},
        {"bool, below half is off", kBool, Direction::ToPlain, 0.49f, 0.0f, 0.0f},
        {"bool, half in", kBool, Direction::ToNormalized, 0.5f, 1.0f, 0.0f},
        {"bool, below half in", kBool, Direction::ToNormalized, 0.49f, 0.0f, 0.0f},
        {"bool, large in", kBool, Direction::ToNormalized, 7.0f, 1.0f, 0.0f},
        {"min == max, in", kFlatFloat, Direction::ToNormalized, 5.0f, 0.0f, 0.0f},
        {"min == max, far in", kFlatFloat, Direction::ToNormalized, 100.0f, 0.0f, 0.0f},
        {"min == max, out", kFlatFloat, Direction::ToPlain, 0.7f, 5.0f, 0.0f},
        {"int min == max rounds", kFlatInt, Direction::ToPlain, 1.0f, 2.0f, 0.0f},
    };
    // Each case tests one direction only; the round trip is checked by a later test.
    for (const MappingCase& c : cases) {
        const float got = c.direction == Direction::ToPlain ? c.parameter.toPlain(c.input)
                                                            : c.parameter.toNormalized(c.input);
        EXPECT_NEAR(got, c.expected, c.tolerance) << c.what << ", input " << c.input;
    }
}

// One parameter of every kind above, plus a plain linear range, shared by the clamping, round-trip
// and precise-mapping tests.
const Parameter kEveryKind[] = {kTwoChoices, kFourChoices, kInt1To8, kIntNegative,
                                kLog20To20k, kLogFrom0,    kCurve2,  kFalling,
                                kBool,       kFlatFloat,   kFlatInt, floatParam("lin", -3, 9, 0)};

TEST(ParameterMapping, NormalisedValuesOutsideTheUnitRangeAreClampedFirst) {
    for (const Parameter& p : kEveryKind) {
        // Above 1 must behave as 1, and below 0 as 0, for every kind.
        EXPECT_EQ(p.toPlain(1.7f), p.toPlain(1.0f)) << p.key;
        EXPECT_EQ(p.toPlain(-3.0f), p.toPlain(0.0f)) << p.key;
    }
}

TEST(ParameterMapping, ToNormalizedInvertsToPlain) {
    for (const Parameter& p : kEveryKind) {
        // Only floats with distinct ends can be inverted to within 1e-5; stepped kinds and flat
        // ranges lose the in-between values.
        const bool continuous = p.type == ParamType::Float && p.minValue != p.maxValue;
        // 65 evenly spaced normalised values, both ends included.
        for (int step = 0; step <= 64; ++step) {
            const float v = static_cast<float>(step) / 64.0f;
            const float plain = p.toPlain(v);
            const float back = p.toNormalized(plain);
            if (continuous)
                EXPECT_NEAR(back, v, 1e-5f) << p.key << " at " << v;
            else  // discrete kinds come back to the same step
                EXPECT_EQ(p.toPlain(back), plain) << p.key << " at " << v;
        }
    }
}

struct TextCase {
    const char* what;
    Parameter parameter;
    float plain;
    const char* text;
};

// Two decimals is the default, as kCurve2's cases show. A value that rounds to zero prints without
// a minus sign, choices round their plain index and clamp it to the list, and an empty list prints
// empty text.
TEST(ParameterText, FormatsEachKind) {
    const TextCase cases[] = {
        {"tiny negative prints as zero", kCurve2, -0.004f, "0.00"},
        {"precision 0 negative zero", withPrecision(kCurve2, 0), -0.4f, "0"},
        {"minus zero", kCurve2, -0.0f, "0.00"},
        {"a real negative keeps its sign", kCurve2, -0.01f, "-0.01"},
        {"precision 3", withPrecision(kCurve2, 3), 3.14159f, "3.142"},
        {"int rounds halves away", kInt1To8, 4.5f, "5"},
        {"negative int rounds halves away", kIntNegative, -2.5f, "-3"},
        {"choice below half", kTwoChoices, 0.4f, "4"},
        {"choice at half", kTwoChoices, 0.5f, "8"},
        {"choice beyond the list", kTwoChoices, 9.0f, "8"},
        {"choice below the list", kTwoChoices, -3.0f, "4"},
        {"no choices", choiceParam("none", {}), 0.0f, ""},
        {"bool at half", kBool, 0.5f, "On"},
        {"bool below half", kBool, 0.49f, "Off"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.parameter.formatValue(c.plain), c.text) << c.what;
}

// --------------------------------------------------------- through the host

class TextEntryEffect : public RecordingEffect {
public:
    // The indices follow the order of addParameter; the entry cases refer to parameters by these
    // numbers.
    TextEntryEffect() {
        addParameter(kTwoChoices);   // 0
        addParameter(kFourChoices);  // 1
        addParameter(kInt1To8);      // 2
        addParameter(kBool);         // 3
        Parameter percent = floatParam("pct", 0.0f, 100.0f, 0.0f);
        percent.label = "%";
        addParameter(percent);                  // 4
        addParameter(choiceParam("none", {}));  // 5
    }
};

// plain is what the effect receives and normalized is what the host reads back; for integers they
// differ, because only the plain value is rounded.
struct EntryCase {
    int32_t index;
    const char* text;
    bool accepted;
    float plain;       // handed to parameterChanged
    float normalized;  // stored
};

// Choices accept only the exact listed text, with case and spaces counted, and never a number.
// Numbers are read from the start of the text, so leading spaces and trailing junk pass, and
// out-of-range numbers are clamped. An integer entry of 3.7 stores (3.7-1)/7, but the effect hears
// 4.
TEST(ParameterText, EntryFromTheHostSetsOrRefuses) {
    const EntryCase cases[] = {
        {0, "8", true, 1.0f, 1.0f},
        {0, "8 ", false, 0, 0},
        {0, "1", false, 0, 0},
        {1, "c", true, 2.0f, 2.0f / 3.0f},
        {1, "C", false, 0, 0},
        {2, "3.7", true, 4.0f, 2.7f / 7.0f},
        {2, "  5xyz", true, 5.0f, 4.0f / 7.0f},
        {2, "abc", false, 0, 0},
        {2, "", false, 0, 0},
        {3, "On", false, 0, 0},
        {3, "1", true, 1.0f, 1.0f},
        {3, "0.2", true, 0.0f, 0.0f},
        {4, "12.5 %", true, 12.5f, 0.125f},
        {4, "150", true, 100.0f, 1.0f},
        {4, "-5", true, 0.0f, 0.0f},
        {5, "", false, 0, 0},
        {-1, "1", false, 0, 0},
        {6, "1", false, 0, 0},
    };
    for (const EntryCase& c : cases) {
        Core<TextEntryEffect> fx;
        // Indices -1 and 6 lie outside the six parameters, so they skip the setup write and the
        // read-back.
        const bool inRange = fx.effect().validParameter(c.index);
        // A value of 0.5 first, so that a refusal visibly leaves it alone.
        if (inRange) fx.setParameter(c.index, 0.5f);
        const float before = inRange ? fx.getParameter(c.index) : 0.0f;
        // Drops the change recorded by the setup write, so only the text entry's changes remain.
        fx.effect().clearRecords();

        char text[32];
        // The text is passed as a char buffer, so the literal is copied into one large enough for
        // every case.
        std::strcpy(text, c.text);
        const bool result = mpc::PluginAccess::setParameterFromText(fx.effect(), c.index, text);

        EXPECT_EQ(result, c.accepted) << c.index << " '" << c.text << "'";
        if (c.accepted) {
            // An accepted entry must reach the effect exactly once.
            ASSERT_EQ(fx.effect().changes.size(), 1u) << c.text;
            EXPECT_EQ(fx.effect().changes[0].index, c.index);
            EXPECT_EQ(fx.effect().changes[0].plain, c.plain) << c.text;
            EXPECT_NEAR(fx.getParameter(c.index), c.normalized, 1e-7f) << c.text;
        } else {
            EXPECT_TRUE(fx.effect().changes.empty()) << c.text;
            if (inRange) {
                EXPECT_EQ(fx.getParameter(c.index), before) << c.text;
            }
        }
    }
    Core<TextEntryEffect> fx;
    // A null text is refused without touching the effect.
    EXPECT_FALSE(mpc::PluginAccess::setParameterFromText(fx.effect(), 2, nullptr));
    EXPECT_TRUE(fx.effect().changes.empty());
}

class CustomTextEffect : public RecordingEffect {
public:
    CustomTextEffect() {
        addParameter(kInt1To8);
        addParameter(kInt1To8);
        addParameter(kInt1To8);
        // Index 0 supplies empty text and still wins, index 1 supplies its own text, and index 2
        // returns false and falls back to the default formatting.
        formatText = [this](int32_t index, float plain, std::string& text) {
            plainsSeen.push_back(plain);
            if (index == 0) return true;  // supplied, and empty
            if (index == 1) {
                text = "custom";
                return true;
            }
            return false;
        };
    }
    std::vector<float> plainsSeen;
};

TEST(ParameterText, TheEffectsOwnTextWinsEvenWhenEmpty) {
    Core<CustomTextEffect> fx;
    const char* expected[] = {"", "custom", "5"};
    for (int32_t index = 0; index < 3; ++index) {
        // 0.5 on the 1..8 range is 4.5, rounded to 5, which is what index 2's default text shows.
        fx.setParameter(index, 0.5f);
        EXPECT_EQ(mpc::PluginAccess::getParameterText(fx.effect(), index), expected[index])
            << index;
    }
    // The effect is asked with the plain value of the stored normalised value.
    EXPECT_EQ(fx.effect().plainsSeen, (std::vector<float>{5.0f, 5.0f, 5.0f}));
}

// ---------------------------------------------------- non-finite values

const Parameter kNonFiniteSubjects[] = {
    floatParam("lin", 0.0f, 100.0f, 0.0f),
    kLog20To20k,
    kCurve2,
    kFalling,
    kInt1To8,
    kBool,
    kFourChoices,
};

// Three presets hold all-NaN, all-infinity and all-minus-infinity values; write selects them by
// program index 0, 1 and 2.
class NonFiniteEffect : public RecordingEffect {
public:
    NonFiniteEffect() {
        for (const Parameter& p : kNonFiniteSubjects) addParameter(p);
        const size_t n = std::size(kNonFiniteSubjects);
        addPreset("nan", std::vector<float>(n, kNaN));
        addPreset("inf", std::vector<float>(n, kInf));
        addPreset("-inf", std::vector<float>(n, -kInf));
    }
};

enum class Writer { Setter, Text, Program, Plain, ChunkPlainOnly, ChunkPlain, ChunkStored };
// Indexed by the Writer value, so its order must follow the enum.
const char* const kWriterNames[] = {
    "setter",          "text",        "program",     "setParameterPlain",
    "version 1 chunk", "chunk plain", "chunk stored"};

// Drives one writer with one non-finite value across every parameter.
void write(Core<NonFiniteEffect>& fx, Writer writer, float value) {
    const int32_t count = fx.effect().numParameters();
    switch (writer) {
        case Writer::Setter:
            for (int32_t i = 0; i < count; ++i) fx.setParameter(i, value);
            break;
        case Writer::Text: {
            char text[8];
            // The text is the spelling of the value, and each spelling fits in the 8-byte buffer.
            std::strcpy(text, std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf");
            for (int32_t i = 0; i < count; ++i)
                mpc::PluginAccess::setParameterFromText(fx.effect(), i, text);
            break;
        }
        case Writer::Program:
            mpc::PluginAccess::setProgram(fx.effect(), std::isnan(value) ? 0 : value > 0 ? 1 : 2);
            break;
        case Writer::Plain:
            for (int32_t i = 0; i < count; ++i)
                mpc::PluginAccess::setParameterPlain(fx.effect(), i, value);
            break;
        case Writer::ChunkPlainOnly:
        case Writer::ChunkPlain:
        case Writer::ChunkStored: {
            ChunkBytes chunk;
            // Version 1 entries carry one plain value; version 2 entries carry two values. The
            // non-finite number goes in the first for ChunkPlain and in the second for
            // ChunkStored, and the other slot holds a finite value.
            chunk.header(writer == Writer::ChunkPlainOnly ? 1 : 2, static_cast<uint32_t>(count));
            for (const Parameter& p : kNonFiniteSubjects) {
                if (writer == Writer::ChunkPlainOnly)
                    chunk.entryV1(p.key, value);
                else if (writer == Writer::ChunkPlain)
                    chunk.entry(p.key, value, 0.3f);
                else
                    chunk.entry(p.key, p.toPlain(0.7f), value);
            }
            chunk.u32(0);
            // The test requires the load to succeed despite the non-finite values.
            EXPECT_TRUE(loadChunk(fx, chunk.bytes));
            break;
        }
    }
}

// Normalised values stay in [0, 1] and the effect gets plain values inside
// each parameter's range, whatever non-finite number a writer brings.
TEST(ParameterValues, NonFiniteNumbersNeverReachTheCellsOrTheEffect) {
    const Writer writers[] = {Writer::Setter,     Writer::Text,           Writer::Program,
                              Writer::Plain,      Writer::ChunkPlainOnly, Writer::ChunkPlain,
                              Writer::ChunkStored};
    for (Writer writer : writers) {
        for (float value : {kNaN, kInf, -kInf}) {
            Core<NonFiniteEffect> fx;
            // Starts from 0.5 and clears that write's records, so only the writer's own changes
            // are counted.
            for (int32_t i = 0; i < fx.effect().numParameters(); ++i) fx.setParameter(i, 0.5f);
            fx.effect().clearRecords();
            write(fx, writer, value);
            const std::string where = std::string(kWriterNames[static_cast<int>(writer)]) +
                                      " with " + std::to_string(value);

            for (int32_t i = 0; i < fx.effect().numParameters(); ++i) {
                // Every stored normalised value must lie in [0, 1].
                const float n = fx.getParameter(i);
                EXPECT_TRUE(n >= 0.0f && n <= 1.0f) << where << ", parameter " << i << ": " << n;
            }
            // Choice texts "nan" and "inf" name no choice; every other write lands.
            const size_t expectedChanges =
                std::size(kNonFiniteSubjects) - (writer == Writer::Text ? 1 : 0);
            EXPECT_EQ(fx.effect().changes.size(), expectedChanges) << where;
            for (const RecordingEffect::Change& c : fx.effect().changes) {
                const Parameter& p = kNonFiniteSubjects[c.index];
                // fmin and fmax cover the falling range, whose minValue exceeds maxValue.
                const float lo = std::fmin(p.minValue, p.maxValue);
                const float hi = std::fmax(p.minValue, p.maxValue);
                EXPECT_TRUE(c.plain >= lo && c.plain <= hi)
                    << where << ", parameter " << c.index << " got " << c.plain;
            }
            // A NaN carries no value: wherever it is used, the value becomes 0.
            if (std::isnan(value) && writer != Writer::ChunkStored) {
                // ChunkStored is left out, since its entries also carried a finite value; on every
                // other path each changed parameter must store exactly 0.
                for (const RecordingEffect::Change& c : fx.effect().changes)
                    EXPECT_EQ(fx.getParameter(c.index), 0.0f) << where << ", parameter " << c.index;
            }
        }
    }
}

TEST(ParameterValues, SetterClampsToTheUnitRange) {
    struct {
        float value;
        float stored;
    } const cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f},
                       {kNaN, 0.0f}, {kInf, 1.0f},  {-kInf, 0.0f}};
    for (const auto& c : cases) {
        Core<NonFiniteEffect> fx;
        fx.setParameter(0, c.value);
        EXPECT_EQ(fx.getParameter(0), c.stored) << c.value;
        // Even a NaN write produces exactly one change.
        ASSERT_EQ(fx.effect().changes.size(), 1u);
        EXPECT_EQ(fx.effect().changes[0].plain, 100.0f * c.stored) << c.value;
    }
}

}  // namespace

// The double-precision mappings that VST3 hosts go through take every plain
// float of a range to a normalised double and back to the same float; stepped
// kinds step as the single-precision mapping does.
TEST(ParameterMapping, PreciseMappingsTakeAPlainFloatBackToItself) {
    for (const Parameter& p : kEveryKind) {
        // Stepped kinds and flat ranges have no float-exact inverse, so at 65 steps their precise
        // mapping must give the same plain value as the single-precision one.
        if (p.type != ParamType::Float || p.minValue == p.maxValue) {
            for (int step = 0; step <= 64; ++step) {
                const double v = step / 64.0;
                EXPECT_EQ(p.toPlainPrecise(v), p.toPlain(static_cast<float>(v))) << p.key;
            }
            continue;
        }
        // 4001 evenly spaced plain floats across the range must come back bit for bit through the
        // double-precision mapping.
        for (int step = 0; step <= 4000; ++step) {
            const float plain = p.minValue + (p.maxValue - p.minValue) * (step / 4000.0f);
            EXPECT_EQ(p.toPlainPrecise(p.toNormalizedPrecise(plain)), plain) << p.key;
        }
    }
}

// A plain value a host sets reads back as that number; the effect hears the
// plain value of the stored normalised one, as from every other writer, and
// a later normalised write is read back as its own plain value.
TEST(ParameterValues, APlainValueReadsBackAsSetWhileTheEffectHearsTheNormalisedOne) {
    struct Case {
        int32_t index;  // ProgramEffect: a 0..100, b integer 1..8, c switch
        float plain;
        float readBack;
    };
    // 33.3 reads back exactly as written. Out-of-range and NaN plains read back as 100 and 0, the
    // integer rounds 3.4 to 3, and the switch turns 0.7 into 1.
    const Case cases[] = {{0, 30.0f, 30.0f}, {0, 33.3f, 33.3f}, {0, 150.0f, 100.0f},
                          {0, kNaN, 0.0f},   {1, 3.4f, 3.0f},   {2, 0.7f, 1.0f}};
    for (const Case& c : cases) {
        Core<ProgramEffect> fx;
        const Parameter& p = fx.effect().parameter(c.index);
        mpc::PluginAccess::setParameterPlain(fx.effect(), c.index, c.plain);
        EXPECT_EQ(mpc::PluginAccess::plainValue(fx.effect(), c.index), c.readBack) << c.plain;
        ASSERT_FALSE(fx.effect().changes.empty());
        // The effect hears toPlain of the stored normalised value, not the number the host set.
        EXPECT_EQ(fx.effect().changes.back().plain, p.toPlain(fx.getParameter(c.index))) << c.plain;
    }
    Core<ProgramEffect> fx;
    mpc::PluginAccess::setParameterPlain(fx.effect(), 0, 30.0f);
    // A later normalised write replaces the remembered plain value: 0.25 of 0..100 reads back as
    // 25.
    fx.setParameter(0, 0.25f);
    EXPECT_EQ(mpc::PluginAccess::plainValue(fx.effect(), 0), 25.0f);
}
