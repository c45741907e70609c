// A call that fails for want of memory changes nothing. Each set-up,
// activation, state and controller call of the VST3 build runs with its
// allocations failing from the first on, then from the second on, and so on
// until it needs no more: it either succeeds, and then does what it does
// with memory to spare, or fails and leaves the plug-in as it was, and
// usable. A host's announced block size, however large, costs no memory.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/framework/allocation_counter.h"
#include "tests/vst3/vst3_host.h"

namespace {

using namespace vst3host;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr ParamId kFeedback = 3;
constexpr ParamId kBypass = 0x10000;
constexpr ParamId kProgram = 0x10001;
constexpr int32_t kHugeBlock = 1 << 28;

std::vector<float> tone(size_t frames, double hz) {
    std::vector<float> x(frames);
    for (size_t n = 0; n < frames; ++n)
        x[n] = static_cast<float>(0.7 * std::sin(2 * M_PI * hz * static_cast<double>(n) / kRate));
    return x;
}

// What a host gets from an instance from now on: eight blocks with a
// Feedback change, bypass switched on and off again (both fades), then the
// state and every value the controller shows.
struct Seen {
    std::vector<float> left, right;
    std::vector<uint8_t> state;
    std::vector<double> values;
    bool operator==(const Seen& o) const {
        return left == o.left && right == o.right && state == o.state && values == o.values;
    }
};

Seen look(Vst3Effect& effect) {
    Seen seen;
    const std::vector<float> inLeft = tone(8 * kBlock, 330.0), inRight = tone(8 * kBlock, 440.0);
    seen.left.resize(inLeft.size());
    seen.right.resize(inRight.size());
    ParameterChanges changes;
    for (int32_t b = 0; b < 8; ++b) {
        changes.clear();
        if (b == 1) changes.add(kFeedback, 200, 0.9);
        if (b == 2) changes.add(kBypass, 100, 1.0);
        if (b == 5) changes.add(kBypass, 300, 0.0);
        const size_t at = static_cast<size_t>(b) * kBlock;
        float* in[2] = {const_cast<float*>(inLeft.data()) + at,
                        const_cast<float*>(inRight.data()) + at};
        float* out[2] = {seen.left.data() + at, seen.right.data() + at};
        EXPECT_EQ(effect.process(in, out, kBlock, &changes, nullptr), kResultOk);
    }
    seen.state = effect.state();
    for (ParamId id = 0; id < 11; ++id)
        seen.values.push_back(effect.controller->getParamNormalized(id));
    seen.values.push_back(effect.controller->getParamNormalized(kBypass));
    seen.values.push_back(effect.controller->getParamNormalized(kProgram));
    return seen;
}

// An instance in the middle of its life: a state loaded, switched on,
// blocks processed.
void bringUp(Vst3Effect& effect, const std::vector<uint8_t>& state) {
    ASSERT_TRUE(effect.setState(state));
    effect.activate(kRate, kBlock);
    look(effect);
}

void switchOff(Vst3Effect& effect) {
    effect.processor->setProcessing(0);
    ASSERT_EQ(effect.component->setActive(0), kResultOk);
}

struct Call {
    const char* what;
    bool inactive;   // made while switched off, as hosts must; switched on after
    bool allocates;  // false: allocates nothing at all
    std::function<Result(Vst3Effect&)> make;
};

TEST(Vst3Failure, AFailedCallLeavesThePluginAsItWasAndUsable) {
    ASSERT_TRUE(allocation_counter::canFail());
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    // The scene before the call, and a state with other values, bypassed.
    std::vector<uint8_t> scene, other;
    {
        Vst3Effect source(module);
        source.controller->setParamNormalized(kProgram, 3.0 / 9.0);
        ParameterChanges changes;
        changes.add(kProgram, 0, 3.0 / 9.0);
        float silence[2][64] = {};
        float* io[2] = {silence[0], silence[1]};
        source.activate(kRate, kBlock);
        ASSERT_EQ(source.process(io, io, 64, &changes, nullptr), kResultOk);
        scene = source.state();
        changes.clear();
        changes.add(kProgram, 0, 7.0 / 9.0);
        changes.add(kBypass, 0, 1.0);
        ASSERT_EQ(source.process(io, io, 64, &changes, nullptr), kResultOk);
        other = source.state();
    }
    ASSERT_NE(scene, other);

    // The host's streams, made before any allocation fails: only the
    // plug-in's own may.
    MemoryStream source(other), sink;
    sink.bytes.reserve(1 << 16);
    const auto setup = [](int32_t maxBlock, double rate, int32_t sampleSize) {
        return [=](Vst3Effect& e) {
            ProcessSetup s{kRealtime, sampleSize, maxBlock, rate};
            return e.processor->setupProcessing(s);
        };
    };
    const Call calls[] = {
        {"setupProcessing: 96 kHz, blocks of 4096", true, false, setup(4096, 96000.0, kSample32)},
        {"setupProcessing: blocks of 2^28 frames", true, false,
         setup(kHugeBlock, kRate, kSample32)},
        {"setupProcessing: 64-bit samples, refused", true, false,
         setup(kBlock, 96000.0, kSample64)},
        {"setActive", true, false, [](Vst3Effect& e) { return e.component->setActive(1); }},
        {"setState", false, true,
         [&](Vst3Effect& e) {
             source.position = 0;
             return e.component->setState(&source);
         }},
        {"setComponentState", false, true,
         [&](Vst3Effect& e) {
             source.position = 0;
             return e.controller->setComponentState(&source);
         }},
        {"getState", false, false,  // its buffer has grown already
         [&](Vst3Effect& e) {
             sink.bytes.clear();
             sink.position = 0;
             return e.component->getState(&sink);
         }},
        {"a program selected in the controller", false, false,
         [](Vst3Effect& e) { return e.controller->setParamNormalized(kProgram, 1.0); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        long failedSomewhere = 0;
        for (long allowed = 0;; ++allowed) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
            Vst3Effect failing(module), reference(module);
            bringUp(failing, scene);
            bringUp(reference, scene);
            if (call.inactive) {
                switchOff(failing);
                switchOff(reference);
            }
            allocation_counter::startFailingAfter(allowed);
            const Result result = call.make(failing);
            const allocation_counter::Counts counts = allocation_counter::stop();
            failedSomewhere += counts.failed;
            // Failed for want of memory: nothing happened. Otherwise it
            // did what it does with memory to spare.
            const bool refusedForMemory = counts.failed > 0 && result != kResultOk;
            if (!refusedForMemory) {
                EXPECT_EQ(call.make(reference), result);
            }
            for (Vst3Effect* e : {&failing, &reference})
                if (call.inactive) {
                    if (e->component->setActive(1) != kResultOk) {
                        ADD_FAILURE() << "switching on again refused";
                    }
                    e->processor->setProcessing(1);
                }
            EXPECT_TRUE(look(failing) == look(reference));
            if (counts.failed == 0) break;
        }
        // Where memory is needed, its failure was met (the injection works).
        EXPECT_EQ(failedSomewhere > 0, call.allocates);
    }
}

// The announced largest block costs nothing: set up for 2^28 frames, the
// plug-in allocates nothing and then runs blocks of 512 and of 65536, with
// bypass fades, exactly as an instance set up for those blocks does.
TEST(Vst3Failure, AHugeAnnouncedBlockCostsNoMemory) {
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    Vst3Effect huge(module), sized(module);
    allocation_counter::start();
    huge.activate(kRate, kHugeBlock);
    const allocation_counter::Counts counts = allocation_counter::stop();
    EXPECT_LT(counts.largest, 4096u) << "nothing sized by the announced block";
    sized.activate(kRate, 65536);
    EXPECT_TRUE(look(huge) == look(sized));

    const std::vector<float> inLeft = tone(65536, 220.0), inRight = tone(65536, 660.0);
    std::vector<float> outs[2][2];
    Vst3Effect* effects[2] = {&huge, &sized};
    for (int k = 0; k < 2; ++k) {
        outs[k][0].resize(inLeft.size());
        outs[k][1].resize(inRight.size());
        ParameterChanges changes;
        changes.add(kBypass, 1000, 1.0);
        changes.add(kBypass, 40000, 0.0);
        float* in[2] = {const_cast<float*>(inLeft.data()), const_cast<float*>(inRight.data())};
        float* out[2] = {outs[k][0].data(), outs[k][1].data()};
        ASSERT_EQ(effects[k]->process(in, out, 65536, &changes, nullptr), kResultOk);
    }
    EXPECT_TRUE(outs[0][0] == outs[1][0] && outs[0][1] == outs[1][1]);
    EXPECT_EQ(outs[0][0][20000], inLeft[20000]) << "bypassed in the middle";
}

// A factory asked for an instance without memory answers so, and the next
// request, with memory, gets a working instance.
TEST(Vst3Failure, AnInstanceMadeWithoutMemoryIsRefusedCleanly) {
    ASSERT_TRUE(allocation_counter::canFail());
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    const PClassInfo2 info = module.audioClasses().at(0);
    Vst3Effect fresh(module);
    fresh.activate(kRate, kBlock);
    const Seen expected = look(fresh);
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        void* object = &module;
        allocation_counter::startFailingAfter(allowed);
        const Result result =
            module.factory().createInstance(info.cid.bytes, IComponent::iid.bytes, &object);
        const allocation_counter::Counts counts = allocation_counter::stop();
        if (result != kResultOk) {
            EXPECT_EQ(result, kOutOfMemory);
            EXPECT_EQ(object, nullptr);
            EXPECT_GT(counts.failed, 0);
        } else {
            ASSERT_NE(object, nullptr);
            static_cast<IComponent*>(object)->release();
        }
        Vst3Effect after(module);
        after.activate(kRate, kBlock);
        EXPECT_TRUE(look(after) == expected);
        if (counts.failed == 0) break;
    }
}

}  // namespace
