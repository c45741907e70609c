// What the formats must agree on, each driven through its own export by the
// project's host of that format: the tail each reports for the same settings
// (and that a host which stops after it cuts nothing audible), values that
// read back as the host set them, and one value text with its unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/vst2_host.h"
#include "tests/clap/clap_host.h"
#include "tests/vst3/vst3_host.h"

namespace {

using namespace mpc;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr uint32_t kStages = 0, kManual = 1, kSpread = 2, kFeedback = 3, kLfoSpeed = 4,
                   kLfoDepth = 5, kMix = 6, kLfoSync = 7, kStereo = 8, kWaveform = 9,
                   kDivision = 10;
constexpr float kQuiet = 1.0e-5f;  // -100 dBFS

// Plain values by parameter ID, on top of the defaults.
using Settings = std::vector<std::pair<uint32_t, double>>;

claptest::Library& clapLibrary() {
    static claptest::Library library(KELVOPHASER_CLAP);
    return library;
}

vst3host::Vst3Module& vst3Module() {
    static vst3host::Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    return module;
}

// One stereo block: the input, and the output the plug-in writes.
struct Block {
    std::vector<float> in[2], out[2];
    float* inputs[2];
    float* outputs[2];
    Block() {
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kBlock, 0.0f);
            out[c].assign(kBlock, 0.0f);
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }
    }
    float loudest() const {
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (const float y : out[c]) peak = std::max(peak, std::fabs(y));
        return peak;
    }
};

// Full-scale white noise, then silence.
void fill(Block& b, bool noise, uint32_t& seed) {
    for (int c = 0; c < 2; ++c)
        for (float& x : b.in[c]) {
            seed = seed * 1664525u + 1013904223u;
            x = noise ? static_cast<float>(seed >> 8) / 8388608.0f - 1.0f : 0.0f;
        }
}

// The CLAP build at 48 kHz with `settings` applied as a host flushes them.
struct Clap {
    claptest::Instance plugin{clapLibrary()};
    explicit Clap(const Settings& settings) {
        set(settings);
        plugin.activate(kRate, 1, kBlock);
        plugin.startProcessing();
        Block silence;  // as the VST3 instance gets its settings
        process(silence);
    }
    void set(const Settings& settings) {
        claptest::EventList events;
        for (const auto& [id, value] : settings) events.addParameter(0, id, value);
        plugin.flush(events);
    }
    uint32_t tail() {
        const auto* ext = plugin.extension<ClapPluginTail>(kClapExtTail);
        return ext->get(&plugin.plugin());
    }
    void process(Block& b) { plugin.process(b.inputs, 2, b.outputs, 2, kBlock); }
};

// The VST3 build at 48 kHz, `settings` sent with its first block as a host's
// automation, normalised by the plug-in's own conversion.
struct Vst3 {
    vst3host::Vst3Effect effect{vst3Module()};
    explicit Vst3(const Settings& settings) {
        effect.activate(kRate, kBlock);
        vst3host::ParameterChanges changes;
        for (const auto& [id, value] : settings)
            changes.add(id, 0, effect.controller->plainParamToNormalized(id, value));
        Block silence;
        EXPECT_EQ(effect.process(silence.inputs, silence.outputs, kBlock, &changes, nullptr),
                  vst3::kResultOk);
    }
    uint32_t tail() { return effect.processor->getTailSamples(); }
    void process(Block& b) { effect.process(b.inputs, b.outputs, kBlock, nullptr, nullptr); }
};

struct TailCase {
    const char* name;
    Settings settings;
    // For a standing sweep, where the bound's frozen poles are the real ones:
    // how many times the time the output took to fall quiet the tail may be.
    double tightness = 0.0;
};

// The defaults: Manual 1000 Hz swept down to 500 Hz (Depth 50 %), four stages.
const TailCase kFeedbackCases[] = {
    {"Feedback 0 %", {{kFeedback, 0.0}}},
    {"Feedback 50 %", {{kFeedback, 50.0}}},
    {"Feedback 100 %", {{kFeedback, 100.0}}},
};

// ------------------------------------------------------------------- tail

// VST 2.x answers the fixed tail it is specified with; VST3 and CLAP the
// effect's, for the values they were given, in their own terms. More feedback
// rings longer.
TEST(FormatTail, EachFormatReportsTheEffectsTailForItsValues) {
    vsthost::Effect vst2 = vsthost::Effect::load(KELVOPHASER_PATH);
    EXPECT_EQ(vst2.tailSize(), 0);
    uint32_t previous = 0;
    for (const TailCase& c : kFeedbackCases) {
        SCOPED_TRACE(c.name);
        Clap clap(c.settings);
        Vst3 vst3(c.settings);
        const uint32_t tail = clap.tail();
        EXPECT_EQ(vst3.tail(), tail);
        EXPECT_GT(tail, previous);
        previous = tail;
        std::printf("[ tail     ] %s: %u samples at 48 kHz\n", c.name, tail);
    }
}

// A stage whose corner reaches 0 Hz holds its state: no tail is long enough.
// So is one that takes longer than a minute (20 Hz, full feedback, no sweep).
TEST(FormatTail, RingingWithoutEndIsInfinite) {
    const Settings held[] = {
        {{kManual, 0.0}, {kLfoDepth, 0.0}},
        {{kManual, 20.0}, {kLfoDepth, 0.0}, {kFeedback, -100.0}},
    };
    for (const Settings& settings : held) {
        Clap clap(settings);
        Vst3 vst3(settings);
        EXPECT_EQ(clap.tail(), uint32_t{INT32_MAX});
        EXPECT_EQ(vst3.tail(), UINT32_MAX);  // VST3's kInfiniteTail
    }
}

// A host that honours the tail: full-scale noise, then silence for the tail
// the plug-in reports; from there on the output stays below -100 dBFS. The
// bound assumes the sweep could stand at its slowest point; where it does,
// the tail is also no wild overestimate of when the output fell quiet.
TEST(FormatTail, AHostThatStopsAfterTheTailCutsNothingAudible) {
    std::vector<TailCase> cases(std::begin(kFeedbackCases), std::end(kFeedbackCases));
    cases.push_back({"Feedback -100 %", {{kFeedback, -100.0}}});
    cases.push_back({"8 stages, Spread 50 %, Feedback -60 %",
                     {{kStages, 1.0}, {kSpread, 50.0}, {kFeedback, -60.0}}});
    cases.push_back({"8 stages, Spread 100 %, Manual 4000 Hz, Feedback 0 %",
                     {{kStages, 1.0}, {kSpread, 100.0}, {kManual, 4000.0}}});
    cases.push_back({"Manual 150 Hz, no sweep, Feedback -70 %",
                     {{kManual, 150.0}, {kLfoDepth, 0.0}, {kFeedback, -70.0}},
                     4.0});
    cases.push_back({"Manual 300 Hz, no sweep, Feedback 95 %",
                     {{kManual, 300.0}, {kLfoDepth, 0.0}, {kFeedback, 95.0}},
                     4.0});
    cases.push_back({"8 stages, Manual 2000 Hz, no sweep",
                     {{kStages, 1.0}, {kManual, 2000.0}, {kLfoDepth, 0.0}},
                     4.0});
    cases.push_back({"LFO at 25 Hz, Depth 80 %, Feedback 90 %",
                     {{kLfoSpeed, 25.0}, {kLfoDepth, 80.0}, {kFeedback, 90.0}}});
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clap clap(c.settings);
        Vst3 vst3(c.settings);
        const uint32_t tail = clap.tail();
        ASSERT_LT(tail, uint32_t{INT32_MAX});
        const int64_t noiseBlocks = static_cast<int64_t>(kRate) / 4 / kBlock;
        const int64_t tailBlocks = (tail + kBlock - 1) / kBlock;
        const int64_t afterBlocks = std::max<int64_t>(tailBlocks / 4, 40);
        uint32_t seed = 7;
        int64_t lastLoud = 0;  // blocks after the noise up to the last loud one
        Block clapBlock, vst3Block;
        for (int64_t n = 0; n < noiseBlocks + tailBlocks + afterBlocks; ++n) {
            fill(clapBlock, n < noiseBlocks, seed);
            vst3Block.in[0] = clapBlock.in[0];
            vst3Block.in[1] = clapBlock.in[1];
            clap.process(clapBlock);
            vst3.process(vst3Block);
            ASSERT_EQ(clapBlock.out[0], vst3Block.out[0]) << "block " << n;
            const float peak = clapBlock.loudest();
            if (n >= noiseBlocks && peak >= kQuiet) lastLoud = n - noiseBlocks + 1;
            if (n >= noiseBlocks + tailBlocks) {
                ASSERT_LT(peak, kQuiet) << "block " << n - noiseBlocks - tailBlocks
                                        << " after the tail of " << tail << " samples";
            }
        }
        const int64_t quietAfter = lastLoud * kBlock;
        if (c.tightness > 0.0) {
            EXPECT_LE(tail, c.tightness * static_cast<double>(quietAfter));
        }
        std::printf("[ tail     ] %s: reported %u, quiet after %lld samples\n", c.name, tail,
                    static_cast<long long>(quietAfter));
    }
}

// CLAP hosts hear of a new tail on the audio thread: a block whose automation
// changed it asks for the main-thread callback, which works the tail out, and
// the next block tells the host; a change that leaves the tail alone, and a
// second callback, tell nothing. State and preset loads are told by the next
// block too.
TEST(FormatTail, ClapTellsTheHostWhenTheTailChanges) {
    Clap clap({});
    claptest::Host& host = clap.plugin.host();
    const uint32_t before = clap.tail();
    const int requestsBefore = host.callbacksRequested.load();
    const int told = host.tailChanges.load();  // activation at 48 kHz may have
    Block b;
    auto automate = [&](uint32_t id, double value) {
        claptest::EventList events;
        events.addParameter(3, id, value);
        clap.plugin.process(b.inputs, 2, b.outputs, 2, kBlock, &events);
        clap.plugin.plugin().onMainThread(&clap.plugin.plugin());
        clap.process(b);
    };
    automate(kFeedback, 100.0);
    EXPECT_GT(host.callbacksRequested.load(), requestsBefore);
    EXPECT_EQ(host.tailChanges.load(), told + 1);
    EXPECT_GT(clap.tail(), before);
    automate(kMix, 30.0);
    clap.plugin.plugin().onMainThread(&clap.plugin.plugin());
    EXPECT_EQ(host.tailChanges.load(), told + 1);

    Clap fresh({});
    ASSERT_TRUE(clap.plugin.loadState(fresh.plugin.saveState()));
    EXPECT_EQ(host.tailChanges.load(), told + 1);
    clap.process(b);
    EXPECT_EQ(host.tailChanges.load(), told + 2);
    EXPECT_EQ(clap.tail(), before);
    EXPECT_EQ(host.wrongThreadCalls.load(), 0);
}

// ------------------------------------------------------------ exact values

struct ValueCase {
    uint32_t id;
    double plain;
};

// Plain values as a host sets them (float numbers, which is what the
// parameters hold) and reads them back: the same number in CLAP (through the
// main thread and through a block's events) and VST3 (through the plug-in's
// own conversions, as hosts show values).
TEST(FormatValues, APlainValueReadsBackAsSet) {
    const ValueCase cases[] = {
        {kMix, 30.0},
        {kFeedback, -40.0},
        {kManual, 1234.5},
        {kSpread, static_cast<float>(33.3)},
        {kLfoSpeed, static_cast<float>(0.15)},
        {kLfoDepth, static_cast<float>(12.34)},
        {kStereo, static_cast<float>(-77.7)},
        {kDivision, 17.0},
        {kStages, 1.0},
    };
    Clap flushed({});
    Clap automated({});
    Vst3 vst3({});
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.plain);
        flushed.set({{c.id, c.plain}});
        EXPECT_EQ(flushed.plugin.value(c.id), c.plain);

        claptest::EventList events;
        events.addParameter(5, c.id, c.plain);
        Block b;
        automated.plugin.process(b.inputs, 2, b.outputs, 2, kBlock, &events);
        EXPECT_EQ(automated.plugin.value(c.id), c.plain);

        mpc::vst3::IEditController& controller = *vst3.effect.controller;
        ASSERT_EQ(
            controller.setParamNormalized(c.id, controller.plainParamToNormalized(c.id, c.plain)),
            vst3::kResultOk);
        EXPECT_EQ(controller.normalizedParamToPlain(c.id, controller.getParamNormalized(c.id)),
                  c.plain);
    }
}

// ------------------------------------------------------------- value text

// One text per value in every format that shows one, with its unit, as the
// README shows it; the VST 2.x display is its number, its label apart.
TEST(FormatText, EveryFormatShowsTheSameTextWithItsUnit) {
    struct TextCase {
        uint32_t id;
        double plain;
        const char* text;
    };
    const TextCase cases[] = {
        {kManual, 500.0, "500 Hz"},    {kManual, 16000.0, "16000 Hz"}, {kLfoSpeed, 0.15, "0.15 Hz"},
        {kLfoSpeed, 25.0, "25.00 Hz"}, {kMix, 30.0, "30 %"},           {kFeedback, -40.0, "-40 %"},
        {kSpread, 0.0, "0 %"},         {kStereo, -100.0, "-100 %"},    {kLfoDepth, 50.0, "50 %"},
        {kStages, 1.0, "8"},           {kLfoSync, 1.0, "ON"},          {kWaveform, 0.0, "Sine"},
        {kDivision, 17.0, "1/8"},      {kDivision, 13.0, "1/2T"},
    };
    claptest::Instance clap(clapLibrary());
    Vst3 vst3({});
    vsthost::Effect vst2 = vsthost::Effect::load(KELVOPHASER_PATH);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clap.valueToText(c.id, c.plain), c.text);
        const double normalized = vst3.effect.controller->plainParamToNormalized(c.id, c.plain);
        EXPECT_EQ(vst3.effect.valueText(c.id, normalized), c.text);
        // The text of the value in use, once set, is the same.
        vst3.effect.controller->setParamNormalized(c.id, normalized);
        EXPECT_EQ(vst3.effect.valueText(c.id, vst3.effect.controller->getParamNormalized(c.id)),
                  c.text);
        vst2.setParameter(static_cast<int32_t>(c.id), static_cast<float>(normalized));
        const std::string display = vst2.paramDisplay(static_cast<int32_t>(c.id));
        EXPECT_EQ(std::string(c.text).substr(0, display.size()), display);
        // Typed back, each format takes its own text.
        double typed = -1.0;
        ASSERT_TRUE(clap.textToValue(c.id, c.text, typed));
        EXPECT_EQ(typed, c.plain);
        const auto read = vst3.effect.valueFromText(c.id, c.text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(vst3.effect.controller->normalizedParamToPlain(c.id, *read),
                  static_cast<float>(c.plain));
    }
}

}  // namespace
