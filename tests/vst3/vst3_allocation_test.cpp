// The VST3 build's process() allocates and releases nothing, whatever it is
// handed: parameter changes at any offset, a program change, bypass fades,
// a moving transport, any block length up to the set-up's largest.
#include <gtest/gtest.h>

#include <vector>

#include "tests/framework/allocation_counter.h"
#include "tests/vst3/vst3_host.h"

namespace {

using namespace vst3host;

TEST(Vst3Allocation, ProcessAllocatesNothing) {
    Vst3Module module(KELVOPHASER_VST3_BUNDLE);
    Vst3Effect effect(module);
    effect.activate(48000.0, 4096);
    std::vector<float> left(4096, 0.25f), right(4096, -0.25f), outLeft(4096), outRight(4096);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    Transport transport{128.0, true, 0};
    ParameterChanges changes;
    changes.queues.reserve(8);
    const int32_t blocks[] = {1, 64, 4096, 37, 512, 0, 2048};
    long allocations = 0, releases = 0;
    for (int round = 0; round < 4; ++round) {
        for (const int32_t n : blocks) {
            changes.clear();
            changes.add(7, 0, round % 2);                         // LFO Sync
            changes.add(3, n / 2, 0.1 * round);                   // Feedback mid-block
            changes.add(3, n / 3, 0.9);                           // out of order
            changes.add(0x10000, n / 4, round == 1 ? 1.0 : 0.0);  // Bypass
            if (round == 2) changes.add(0x10001, 0, 4.0 / 9.0);   // a program
            ProcessContext context = transport.context(48000.0);
            allocation_counter::start();
            const Result result =
                effect.process(in, out, n, &changes, round == 3 ? nullptr : &context);
            const allocation_counter::Counts counts = allocation_counter::stop();
            ASSERT_EQ(result, kResultOk);
            allocations += counts.allocations;
            releases += counts.releases;
            transport.advance(n);
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);

    // The counter does see the plug-in's own allocations: loading a state
    // reads the stream into a buffer inside it.
    MemoryStream stream(effect.state());
    allocation_counter::start();
    ASSERT_EQ(effect.component->setState(&stream), kResultOk);
    EXPECT_GT(allocation_counter::stop().allocations, 0);
}

}  // namespace
