// The VST3 build as a host sees it, through our VST3 host, checked against
// the VST 2.x build of the same architecture where the two must agree:
// identity, buses and sample sizes, parameters and their text, programs,
// sample-accurate changes, bypass, state.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/vst2_host.h"
#include "tests/vst3/vst3_host.h"

namespace {

using namespace vst3host;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr ParamId kBypass = 0x10000;
constexpr ParamId kProgram = 0x10001;
constexpr int32_t kFeedback = 3;  // VST 2.x indices
constexpr int32_t kManual = 1;
constexpr int32_t kLfoSync = 7;

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames = 0) : left(frames), right(frames) {}
    size_t frames() const { return left.size(); }
    bool operator==(const Stereo& other) const {
        return left == other.left && right == other.right;
    }
};

// Two sines per channel and a fixed noise, `gain` loud.
Stereo signal(size_t frames, float gain = 0.5f) {
    Stereo s(frames);
    uint32_t state = 0x2545F491u;
    for (size_t n = 0; n < frames; ++n) {
        state = state * 1103515245u + 12345u;
        const float noise = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.1f;
        const double t = static_cast<double>(n) / kRate;
        s.left[n] = gain * static_cast<float>(0.6 * std::sin(2 * M_PI * 220.0 * t) +
                                              0.3 * std::sin(2 * M_PI * 662.2 * t)) +
                    noise;
        s.right[n] = gain * static_cast<float>(0.6 * std::sin(2 * M_PI * 277.2 * t) +
                                               0.3 * std::sin(2 * M_PI * 834.4 * t)) -
                     noise;
    }
    return s;
}

// Changes for the block starting at `start` of length `frames`.
using Schedule = std::function<void(int64_t start, int32_t frames, ParameterChanges& changes)>;

struct Vst3Rig {
    Vst3Module module{KELVOPHASER_VST3_BUNDLE};
    Vst3Effect effect{module};
    // A fresh instance, given `state` before it is switched on, as a host
    // opens a project.
    explicit Vst3Rig(int32_t maxBlock = kBlock, const std::vector<uint8_t>& state = {}) {
        if (!state.empty()) {
            EXPECT_TRUE(effect.setState(state));
        }
        effect.activate(kRate, maxBlock);
    }

    Stereo render(const Stereo& in, const Schedule& schedule = {}, int32_t block = kBlock) {
        Stereo out(in.frames());
        ParameterChanges changes;
        for (size_t at = 0; at < in.frames(); at += static_cast<size_t>(block)) {
            const auto n = static_cast<int32_t>(
                std::min<size_t>(static_cast<size_t>(block), in.frames() - at));
            float* i[2] = {const_cast<float*>(in.left.data()) + at,
                           const_cast<float*>(in.right.data()) + at};
            float* o[2] = {out.left.data() + at, out.right.data() + at};
            changes.clear();
            if (schedule) schedule(static_cast<int64_t>(at), n, changes);
            EXPECT_EQ(effect.process(i, o, n, &changes, nullptr), kResultOk);
        }
        return out;
    }
    double normalized(ParamId id) { return effect.controller->getParamNormalized(id); }
};

struct Vst2Rig {
    vsthost::Effect effect = vsthost::Effect::load(KELVOPHASER_PATH);
    Vst2Rig() {
        effect.setSampleRate(static_cast<float>(kRate));
        effect.setBlockSize(kBlock);
        effect.resume();
    }
    // Runs `in` from `from` to `to` in blocks of at most kBlock.
    void run(const Stereo& in, Stereo& out, size_t from, size_t to) {
        for (size_t at = from; at < to; at += kBlock) {
            const auto n = static_cast<int32_t>(std::min<size_t>(kBlock, to - at));
            float* i[2] = {const_cast<float*>(in.left.data()) + at,
                           const_cast<float*>(in.right.data()) + at};
            float* o[2] = {out.left.data() + at, out.right.data() + at};
            effect.processReplacing(i, o, n);
        }
    }
};

// Bypass switched on at frame `on` and off at `off`, counted from the start
// (SIZE_MAX: never).
Schedule bypassBetween(size_t on, size_t off) {
    return [on, off](int64_t start, int32_t n, ParameterChanges& changes) {
        for (const size_t at : {on, off})
            if (static_cast<int64_t>(at) >= start && static_cast<int64_t>(at) < start + n)
                changes.add(kBypass, static_cast<int32_t>(static_cast<int64_t>(at) - start),
                            at == on ? 1.0 : 0.0);
    };
}

// The VST3 build's state: the VST 2.x chunk, then "MPCV" and the bypass flag.
std::vector<uint8_t> withBypass(std::vector<uint8_t> chunk, bool bypassed) {
    const uint8_t trailer[8] = {'M', 'P', 'C', 'V', static_cast<uint8_t>(bypassed ? 1 : 0),
                                0,   0,   0};
    chunk.insert(chunk.end(), trailer, trailer + 8);
    return chunk;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ----------------------------------------------------------------- identity

TEST(Vst3Adapter, DeclaresOneAudioEffectClassWithItsIdentity) {
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    const std::vector<PClassInfo2> classes = module.audioClasses();
    ASSERT_EQ(classes.size(), 1u);
    const PClassInfo2& info = classes[0];
    EXPECT_STREQ(info.name, "Kelvo Phaser");
    EXPECT_STREQ(info.vendor, "Tandrel");
    EXPECT_STREQ(info.subCategories, "Fx|Modulation");
    EXPECT_STREQ(info.version, "2.0.2");
    EXPECT_EQ(info.cardinality, kManyInstances);

    // The Unicode description says the same.
    void* third = nullptr;
    ASSERT_EQ(module.factory().queryInterface(IPluginFactory3::iid.bytes, &third), kResultOk);
    PClassInfoW wide{};
    ASSERT_EQ(static_cast<IPluginFactory3*>(third)->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(narrow(wide.name, 64), "Kelvo Phaser");
    EXPECT_EQ(narrow(wide.version, 64), "2.0.2");
    EXPECT_EQ(std::memcmp(wide.cid.bytes, info.cid.bytes, 16), 0);

    // moduleinfo.json names the same class ID, in the Linux byte order.
    char hex[33];
    for (int k = 0; k < 16; ++k)
        std::snprintf(hex + 2 * k, 3, "%02X", static_cast<unsigned char>(info.cid.bytes[k]));
    const std::vector<uint8_t> json =
        readAll(std::string(KELVOPHASER_VST3_BUNDLE) + "/Contents/Resources/moduleinfo.json");
    const std::string text(json.begin(), json.end());
    EXPECT_NE(text.find(std::string("\"CID\": \"") + hex + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Sub Categories\": [\"Fx\", \"Modulation\"]"), std::string::npos) << text;

    // Another class ID or interface gets nothing, and a null back.
    Uid other = info.cid;
    other.bytes[15] ^= 1;
    void* made = &module;
    EXPECT_EQ(module.factory().createInstance(other.bytes, IComponent::iid.bytes, &made),
              kNoInterface);
    EXPECT_EQ(made, nullptr);
    Vst3Effect effect(module);
    EXPECT_FALSE(effect.separateController);  // the component is its own controller
    void* none = &module;
    EXPECT_EQ(effect.component->queryInterface(IPluginFactory::iid.bytes, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
}

// ------------------------------------------------------------------- audio

TEST(Vst3Adapter, OnlyStereoFloatIsTakenAndARefusalChangesNothing) {
    const Stereo in = signal(4096);
    Vst3Rig fresh;
    const Stereo expected = fresh.render(in);

    Vst3Rig rig;
    IAudioProcessor& p = *rig.effect.processor;
    struct Offer {
        const char* what;
        std::vector<SpeakerArrangement> inputs, outputs;
    };
    const Offer refused[] = {
        {"mono in and out", {0x1}, {0x1}},
        {"mono in, stereo out", {0x1}, {kStereo}},
        {"5.1", {0x3F}, {0x3F}},
        {"a side-chain bus", {kStereo, kStereo}, {kStereo}},
        {"no buses", {}, {}},
    };
    rig.effect.deactivate();
    for (const Offer& offer : refused) {
        auto ins = offer.inputs;
        auto outs = offer.outputs;
        EXPECT_EQ(p.setBusArrangements(ins.data(), static_cast<int32_t>(ins.size()), outs.data(),
                                       static_cast<int32_t>(outs.size())),
                  kResultFalse)
            << offer.what;
        SpeakerArrangement now = 0;
        EXPECT_EQ(p.getBusArrangement(kInput, 0, now), kResultOk);
        EXPECT_EQ(now, kStereo) << offer.what;
    }
    EXPECT_EQ(p.canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(p.canProcessSampleSize(kSample32), kResultTrue);
    ProcessSetup doubles{kRealtime, kSample64, kBlock, kRate};
    EXPECT_EQ(p.setupProcessing(doubles), kResultFalse);
    BusInfo bus{};
    ASSERT_EQ(rig.effect.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(rig.effect.component->getBusCount(kEvent, kInput), 0);

    rig.effect.activate(kRate, kBlock);
    EXPECT_TRUE(rig.render(in) == expected);
}

// --------------------------------------------------------------- parameters

TEST(Vst3Adapter, ParametersAreTheVst2OnesWithTheirText) {
    Vst3Rig rig;
    Vst2Rig vst2;
    const int32_t count = vst2.effect.numParams();
    ASSERT_EQ(rig.effect.parameterCount(), count + 2);
    for (int32_t i = 0; i < count; ++i) {
        const ParameterInfo info = rig.effect.parameterInfo(i);
        SCOPED_TRACE(vst2.effect.paramName(i));
        EXPECT_EQ(info.id, static_cast<ParamId>(i));
        EXPECT_EQ(narrow(info.title, 128), vst2.effect.paramName(i));
        // The unit where the VST 2.x label leaves it out (Manual's Hz), and the
        // text with it; normalised values as doubles, the VST 2.x float's.
        const std::string units = narrow(info.units, 128);
        if (!vst2.effect.paramLabel(i).empty()) {
            EXPECT_EQ(units, vst2.effect.paramLabel(i));
        }
        EXPECT_EQ(static_cast<float>(info.defaultNormalizedValue), vst2.effect.getParameter(i));
        EXPECT_EQ(static_cast<float>(rig.normalized(info.id)), vst2.effect.getParameter(i));
        EXPECT_NE(info.flags & ParameterInfo::kCanAutomate, 0);
        for (const float v : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f}) {
            vst2.effect.setParameter(i, v);
            const std::string shown = vst2.effect.paramDisplay(i);
            EXPECT_EQ(rig.effect.valueText(info.id, v), units.empty() ? shown : shown + " " + units)
                << v;
            // Text entry: what the VST 2.x build takes from the same text.
            ASSERT_TRUE(vst2.effect.setParamFromText(i, shown));
            const auto read = rig.effect.valueFromText(info.id, shown);
            ASSERT_TRUE(read.has_value()) << shown;
            EXPECT_EQ(static_cast<float>(*read), vst2.effect.getParameter(i)) << shown;
        }
        EXPECT_FALSE(rig.effect.valueFromText(info.id, "no such value").has_value());
    }

    // Choices are stepped lists; Stages has two, LFO Division twenty.
    const ParameterInfo stages = rig.effect.parameterInfo(0);
    EXPECT_EQ(stages.stepCount, 1);
    EXPECT_NE(stages.flags & ParameterInfo::kIsList, 0);
    EXPECT_EQ(rig.effect.parameterInfo(10).stepCount, 19);
    EXPECT_EQ(rig.effect.valueText(10, 1.0), "1/16");
    EXPECT_EQ(rig.effect.parameterInfo(kFeedback).stepCount, 0);

    const ParameterInfo bypass = rig.effect.parameterInfo(count);
    EXPECT_EQ(bypass.id, kBypass);
    EXPECT_EQ(bypass.stepCount, 1);
    EXPECT_NE(bypass.flags & ParameterInfo::kIsBypass, 0);
    EXPECT_EQ(rig.effect.valueText(kBypass, 1.0), "On");
    const ParameterInfo program = rig.effect.parameterInfo(count + 1);
    EXPECT_EQ(program.id, kProgram);
    EXPECT_EQ(program.stepCount, 9);
    EXPECT_NE(program.flags & ParameterInfo::kIsProgramChange, 0);
    EXPECT_EQ(program.flags & ParameterInfo::kCanAutomate, 0);
    EXPECT_EQ(rig.effect.valueFromText(kProgram, "Aliens"), std::optional<double>(1.0));
    EXPECT_EQ(rig.effect.valueText(kProgram, 1.0 / 9.0), "Starlune");
    ParameterInfo none{};
    EXPECT_EQ(rig.effect.controller->getParameterInfo(count + 2, none), kInvalidArgument);
    EXPECT_EQ(rig.effect.controller->setParamNormalized(12345, 0.5), kInvalidArgument);
}

TEST(Vst3Adapter, ProgramsAreListedAndSelectTheVst2Values) {
    Vst3Rig rig;
    Vst2Rig vst2;
    std::vector<std::string> names;
    for (int32_t k = 0; k < vst2.effect.numPrograms(); ++k)
        names.push_back(*vst2.effect.programNameIndexed(k));
    EXPECT_EQ(rig.effect.programNames(), names);
    UnitInfo unit{};
    ASSERT_EQ(rig.effect.units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_NE(unit.programListId, kNoProgramListId);

    const Stereo in = signal(8192);
    for (int32_t k = 0; k < vst2.effect.numPrograms(); ++k) {
        SCOPED_TRACE(names[static_cast<size_t>(k)]);
        const double value = k / 9.0;
        ASSERT_EQ(rig.effect.controller->setParamNormalized(kProgram, value), kResultOk);
        EXPECT_EQ(rig.normalized(kProgram), value);
        vst2.effect.setProgram(k);
        for (int32_t i = 0; i < vst2.effect.numParams(); ++i)
            EXPECT_EQ(static_cast<float>(rig.normalized(static_cast<ParamId>(i))),
                      vst2.effect.getParameter(i))
                << i;
    }

    // The sound takes the program from process(): the same as the VST 2.x
    // build's, with a setting after it in the same block.
    Vst3Rig sound;
    Vst2Rig reference;
    reference.effect.setProgram(5);
    reference.effect.setParameter(kFeedback, 0.25f);
    Stereo expected(in.frames());
    reference.run(in, expected, 0, in.frames());
    const Stereo got = sound.render(in, [](int64_t start, int32_t, ParameterChanges& c) {
        if (start != 0) return;
        c.add(kProgram, 0, 5.0 / 9.0);
        c.add(kFeedback, 0, 0.25);
    });
    EXPECT_TRUE(got == expected);

    // And tells the host every value the block left, once.
    ParameterChanges changes, reported;
    changes.add(kProgram, 0, 2.0 / 9.0);
    changes.add(kFeedback, 100, 0.75);
    Stereo buffer = signal(kBlock);
    float* io[2] = {buffer.left.data(), buffer.right.data()};
    ASSERT_EQ(sound.effect.process(io, io, kBlock, &changes, nullptr, &reported), kResultOk);
    reference.effect.setProgram(2);
    reference.effect.setParameter(kFeedback, 0.75f);
    ASSERT_EQ(reported.getParameterCount(), vst2.effect.numParams());
    for (const auto& queue : reported.queues) {
        ASSERT_EQ(queue->points.size(), 1u);
        EXPECT_EQ(
            queue->points[0].value,
            static_cast<double>(reference.effect.getParameter(static_cast<int32_t>(queue->id))))
            << queue->id;
    }
    reported.clear();
    ASSERT_EQ(sound.effect.process(io, io, kBlock, nullptr, nullptr, &reported), kResultOk);
    EXPECT_EQ(reported.getParameterCount(), 0) << "only after a program";
}

// ------------------------------------------------ sample-accurate changes

// How a host's queue points map onto the VST 2.x build: process up to the
// frame, set the value, go on. Offsets before the previous point count as
// at it, outside the block as its ends; NaN is what VST 2.x makes of it.
TEST(Vst3Adapter, ChangesTakeEffectAtTheirOffset) {
    struct Point {
        int32_t offset;
        float value;
    };
    struct Case {
        const char* what;
        std::vector<Point> points;  // Feedback, in queue order, in block 4
        std::vector<Point> asVst2;  // frame in block 4 at which VST 2.x sets the value
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"offset 0", {{0, 0.9f}}, {{0, 0.9f}}},
        {"offset 1", {{1, 0.9f}}, {{1, 0.9f}}},
        {"mid-block", {{200, 0.1f}}, {{200, 0.1f}}},
        {"last frame", {{kBlock - 1, 0.95f}}, {{kBlock - 1, 0.95f}}},
        {"a ramp",
         {{0, 0.2f}, {128, 0.4f}, {256, 0.6f}, {384, 0.8f}},
         {{0, 0.2f}, {128, 0.4f}, {256, 0.6f}, {384, 0.8f}}},
        {"unsorted", {{300, 0.7f}, {100, 0.2f}}, {{300, 0.7f}, {300, 0.2f}}},
        {"before the block", {{-40, 0.8f}}, {{0, 0.8f}}},
        {"after the block", {{kBlock + 7, 0.8f}}, {{kBlock, 0.8f}}},
        {"NaN", {{50, nan}}, {{50, nan}}},
    };
    const Stereo in = signal(8 * kBlock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vst3Rig rig;
        const Stereo got = rig.render(in, [&c](int64_t start, int32_t, ParameterChanges& changes) {
            if (start == 0) changes.add(kManual, 0, 0.3);  // at once, in the first block
            if (start != 4 * kBlock) return;
            for (const Point& p : c.points) changes.add(kFeedback, p.offset, p.value);
        });
        Vst2Rig vst2;
        vst2.effect.setParameter(kManual, 0.3f);
        Stereo expected(in.frames());
        size_t done = 0;
        for (const Point& p : c.asVst2) {
            const size_t at = 4 * kBlock + static_cast<size_t>(p.offset);
            vst2.run(in, expected, done, at);
            vst2.effect.setParameter(kFeedback, p.value);
            done = at;
        }
        vst2.run(in, expected, done, in.frames());
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(rig.normalized(kFeedback), 0.5)
            << "the controller shows what the host set, not process()";
    }
}

// ------------------------------------------------------------------- bypass

// Bypass: a linear crossfade of 10 ms (480 frames here) between the effect
// and the input; fully bypassed the output is the input, bit for bit.
TEST(Vst3Adapter, BypassCrossfadesWithoutAStepAndThenPassesTheInputExactly) {
    constexpr size_t kFade = 480;
    const Stereo in = signal(16 * kBlock, 0.9f);
    const size_t on = 3 * kBlock + 100, off = 9 * kBlock + 300;
    Vst3Rig rig;
    const Stereo out = rig.render(in, bypassBetween(on, off));
    Vst3Rig plain;
    const Stereo wet = plain.render(in);

    // Before the switch: the effect; from the end of the fade to the switch
    // back: the input, exactly; after the fade back: the effect again.
    for (size_t n = 0; n < in.frames(); ++n) {
        const bool effect = n < on || n >= off + kFade;
        const bool input = n >= on + kFade - 1 && n < off;
        if (effect) {
            ASSERT_EQ(out.left[n], wet.left[n]) << n;
        } else if (input) {
            ASSERT_EQ(out.left[n], in.left[n]) << n;
            ASSERT_EQ(out.right[n], in.right[n]) << n;
        } else {
            EXPECT_NE(out.left[n], in.left[n]) << "fading at " << n;
        }
    }
    // No step: across each switch the output moves no more from one frame to
    // the next than the two signals it fades between do, plus their distance
    // spread over the fade.
    const auto largestStep = [](const std::vector<float>& x, size_t from, size_t to) {
        float largest = 0.0f;
        for (size_t n = from + 1; n < to; ++n)
            largest = std::max(largest, std::fabs(x[n] - x[n - 1]));
        return largest;
    };
    for (const size_t at : {on, off}) {
        const size_t from = at - 64, to = at + kFade + 64;
        float distance = 0.0f;
        for (size_t n = from; n < to; ++n)
            distance = std::max(distance, std::fabs(wet.left[n] - in.left[n]));
        ASSERT_GT(distance, 0.3f) << "loud material: an instant switch would step";
        const float allowed =
            std::max(largestStep(in.left, from, to), largestStep(wet.left, from, to)) +
            distance / static_cast<float>(kFade) + 1e-6f;
        EXPECT_LE(largestStep(out.left, from, to), allowed) << "switch at " << at;
    }
    EXPECT_EQ(rig.normalized(kBypass), 0.0);
}

TEST(Vst3Adapter, BypassedInPlaceTheBufferIsLeftAsItWas) {
    Vst3Rig rig;
    Stereo buffer = signal(4 * kBlock, 0.9f);
    const Stereo original = buffer;
    ParameterChanges changes;
    changes.add(kBypass, 0, 1.0);
    float* io[2] = {buffer.left.data(), buffer.right.data()};
    ASSERT_EQ(rig.effect.process(io, io, kBlock, &changes, nullptr), kResultOk);  // fades
    for (int b = 1; b < 4; ++b) {
        float* part[2] = {buffer.left.data() + b * kBlock, buffer.right.data() + b * kBlock};
        ASSERT_EQ(rig.effect.process(part, part, kBlock, nullptr, nullptr), kResultOk);
    }
    for (size_t n = kBlock; n < buffer.frames(); ++n)
        ASSERT_EQ(buffer.left[n], original.left[n]) << n;
}

// A block longer than the plug-in keeps of the input (1024 frames) runs in
// pieces while bypass fades or holds: the same samples as short blocks.
TEST(Vst3Adapter, LongBlocksBypassAsShortBlocksDo) {
    const Stereo in = signal(12 * kBlock, 0.9f);
    const Schedule switches = bypassBetween(1500, 4700);
    Vst3Rig shortBlocks;
    Vst3Rig longBlocks(8192);
    EXPECT_TRUE(longBlocks.render(in, switches, 8192) == shortBlocks.render(in, switches));
    EXPECT_TRUE(longBlocks.render(in, switches, 3000) == shortBlocks.render(in, switches));
}

// The output's silence flags are the input's while the output is the input
// exactly, and none otherwise: silence in does not make the effect's ring,
// or its denormal guard, exact zeros.
TEST(Vst3Adapter, SilenceFlagsAreTheInputsOnlyWhileTheInputPassesExactly) {
    struct Step {
        const char* what;
        int32_t bypassAt;  // -1: no switch in the block
        double bypass;
        uint64_t in, out;
    };
    const Step steps[] = {
        {"active, silent input", -1, 0.0, 3, 0},
        {"bypass on: fading", 0, 1.0, 3, 0},
        {"bypassed", -1, 0.0, 3, 3},
        {"bypassed, left silent", -1, 0.0, 1, 1},
        {"bypassed, nothing silent", -1, 0.0, 0, 0},
        {"bypass off at 100", 100, 0.0, 3, 0},
        {"active again", -1, 0.0, 3, 0},
    };
    Vst3Rig rig;
    Stereo buffer(kBlock);
    float* io[2] = {buffer.left.data(), buffer.right.data()};
    ParameterChanges changes;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        changes.clear();
        if (step.bypassAt >= 0) changes.add(kBypass, step.bypassAt, step.bypass);
        rig.effect.inputSilence = step.in;
        ASSERT_EQ(rig.effect.process(io, io, kBlock, &changes, nullptr), kResultOk);
        EXPECT_EQ(rig.effect.outputSilence, step.out);
    }
}

// ------------------------------------------------------------------- state

TEST(Vst3Adapter, StateIsTheVst2ChunkAndTheControllerFollowsIt) {
    Vst3Rig rig;
    Vst2Rig vst2;
    vst2.effect.setProgram(7);
    vst2.effect.setParameter(kFeedback, 0.125f);
    vst2.effect.setParameter(kLfoSync, 1.0f);
    const std::vector<uint8_t> chunk = vst2.effect.getChunk();

    ASSERT_TRUE(rig.effect.setState(chunk));
    EXPECT_EQ(rig.effect.state(), withBypass(chunk, false));
    for (int32_t i = 0; i < vst2.effect.numParams(); ++i)
        EXPECT_EQ(rig.normalized(static_cast<ParamId>(i)),
                  static_cast<double>(vst2.effect.getParameter(i)))
            << i;

    // A second instance told only through its controller, as a host with
    // separate objects would: it follows too.
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    Vst3Effect other(module);
    MemoryStream stream(chunk);
    ASSERT_EQ(other.controller->setComponentState(&stream), kResultOk);
    EXPECT_EQ(other.controller->getParamNormalized(kFeedback), 0.125);
}

// Bypass is saved with the rest: a project saved bypassed reopens bypassed,
// the controller showing it and the sound passing the input from the first
// frame; saved active, it reopens active, even in an instance bypassed
// before. The bytes are still a chunk the VST 2.x build takes as they are.
TEST(Vst3Adapter, BypassIsSavedAndReopensAsSaved) {
    const Stereo in = signal(2 * kBlock, 0.9f);
    Vst2Rig vst2;
    vst2.effect.setProgram(6);
    const std::vector<uint8_t> chunk = vst2.effect.getChunk();
    Vst3Rig active(kBlock, chunk);
    const Stereo effect = active.render(in);
    for (const bool bypassed : {true, false}) {
        SCOPED_TRACE(bypassed ? "saved bypassed" : "saved active");
        Vst3Rig saving(kBlock, chunk);
        saving.render(in, bypassBetween(0, bypassed ? SIZE_MAX : kBlock + 100));
        const std::vector<uint8_t> state = saving.effect.state();
        EXPECT_EQ(state, withBypass(chunk, bypassed));

        Vst3Rig reopened(kBlock, state);
        EXPECT_EQ(reopened.normalized(kBypass), bypassed ? 1.0 : 0.0);
        EXPECT_TRUE(reopened.render(in) == (bypassed ? in : effect));
        EXPECT_EQ(reopened.effect.state(), state);

        // Loaded over the other setting: the controller and the processor follow.
        Vst3Rig other(kBlock, withBypass(chunk, !bypassed));
        ASSERT_TRUE(other.effect.setState(state));
        EXPECT_EQ(other.normalized(kBypass), bypassed ? 1.0 : 0.0);
        EXPECT_EQ(other.effect.state(), state);

        // A host with a separate controller tells it through setComponentState.
        Vst3Module module(KELVOPHASER_VST3_BUNDLE);
        Vst3Effect controllerOnly(module);
        controllerOnly.controller->setParamNormalized(kBypass, bypassed ? 0.0 : 1.0);
        MemoryStream stream(state);
        ASSERT_EQ(controllerOnly.controller->setComponentState(&stream), kResultOk);
        EXPECT_EQ(controllerOnly.controller->getParamNormalized(kBypass), bypassed ? 1.0 : 0.0);

        Vst2Rig loading;
        ASSERT_TRUE(loading.effect.setChunk(state));
        EXPECT_EQ(loading.effect.getChunk(), chunk);
    }
    // The other formats' chunk has no bypass: it reopens active.
    Vst3Rig bypassedBefore(kBlock, withBypass(chunk, true));
    ASSERT_TRUE(bypassedBefore.effect.setState(chunk));
    EXPECT_EQ(bypassedBefore.normalized(kBypass), 0.0);
    EXPECT_EQ(bypassedBefore.effect.state(), withBypass(chunk, false));
}

// Hostile state streams get what the VST 2.x build gives the same bytes:
// refused or taken, and the same values afterwards.
TEST(Vst3Adapter, HostileStatesAreTreatedAsTheVst2BuildTreatsThem) {
    Vst2Rig source;
    source.effect.setProgram(3);
    const std::vector<uint8_t> good = source.effect.getChunk();
    std::vector<uint8_t> damaged = good;
    damaged[1] = 'X';
    std::vector<uint8_t> nanValues = good;
    const uint32_t nanBits = 0x7FC00000u;
    const size_t firstValue = 12 + 1 + nanValues[12];  // header, key length, key
    std::memcpy(&nanValues[firstValue], &nanBits, 4);
    std::memcpy(&nanValues[firstValue + 4], &nanBits, 4);
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + (3u << 20), 0xA5);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"cut in a value",
         std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(firstValue) + 2)},
        {"damaged magic", damaged},
        {"NaN values", nanValues},
        {"megabytes after the chunk", longer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vst3Rig rig;
        Vst2Rig vst2;
        rig.effect.setState(source.effect.getChunk());  // something to keep or replace
        vst2.effect.setChunk(source.effect.getChunk());
        rig.effect.controller->setParamNormalized(kFeedback, 0.875);  // differs from the program
        const bool taken2 = vst2.effect.setChunk(c.bytes);
        const bool taken3 = rig.effect.setState(c.bytes);
        EXPECT_EQ(taken3, taken2);
        const std::vector<uint8_t> after = rig.effect.state();
        EXPECT_EQ(after, withBypass(vst2.effect.getChunk(), false));
        // Taken, refused or taken in part, the controller shows what the
        // processor holds, its own edit replaced.
        for (int32_t i = 0; i < vst2.effect.numParams(); ++i) {
            const double shown = rig.normalized(static_cast<ParamId>(i));
            EXPECT_EQ(shown, static_cast<double>(vst2.effect.getParameter(i))) << i;
        }
    }
    Vst3Rig rig;
    EXPECT_EQ(rig.effect.component->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(rig.effect.component->getState(nullptr), kInvalidArgument);
}

// ---------------------------------------------------------------- threads

// The host's control thread talks to the controller and the component while
// the audio thread processes with parameter changes (run under
// ThreadSanitizer by scripts/test.sh). The last values each side set win.
TEST(Vst3Concurrency, ControllerAndStateCallsWhileProcessing) {
    Vst3Rig rig;
    const Stereo in = signal(kBlock);
    Stereo out(kBlock);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        ParameterChanges changes;
        float* i[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
        float* o[2] = {out.left.data(), out.right.data()};
        for (int round = 0; !stop.load(); ++round) {
            changes.clear();
            changes.add(kFeedback, round % kBlock, (round % 10) / 10.0);
            changes.add(kBypass, kBlock / 2, round % 3 == 0 ? 1.0 : 0.0);
            rig.effect.process(i, o, kBlock, &changes, nullptr);
        }
        changes.clear();
        changes.add(kFeedback, 0, 0.25);
        rig.effect.process(i, o, kBlock, &changes, nullptr);
    });
    IEditController& controller = *rig.effect.controller;
    for (int k = 0; k < 300; ++k) {
        controller.setParamNormalized(kManual, k / 300.0);
        controller.setParamNormalized(kProgram, (k % 10) / 9.0);
        EXPECT_FALSE(
            rig.effect.valueText(kFeedback, controller.getParamNormalized(kFeedback)).empty());
        const std::vector<uint8_t> state = rig.effect.state();
        MemoryStream stream(state);
        controller.setComponentState(&stream);
    }
    stop = true;
    audio.join();
    Vst2Rig vst2;
    vst2.effect.setChunk(rig.effect.state());
    EXPECT_EQ(vst2.effect.getParameter(kFeedback), 0.25f);
}

}  // namespace
