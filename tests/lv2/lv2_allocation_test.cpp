// The LV2 build's run() allocates and releases nothing, whatever it is
// handed: changed controls, transport positions, any block length.
#include <gtest/gtest.h>

#include <vector>

#include "tests/framework/allocation_counter.h"
#include "tests/lv2/lv2_host.h"

namespace {

// Only runPlugin sits inside the counting window; port connection and the building of the atom
// sequence in prepareRun are host work and stay outside it.
TEST(Lv2Allocation, RunAllocatesNothing) {
    lv2host::World world(KELVOPHASER_LV2_BUNDLE);
    lv2host::Instance plugin(world, 48000.0, 4096);
    plugin.activate();
    plugin.applyState(world.preset("Comfort").get());
    std::vector<float> left(4096, 0.25f), right(4096, -0.25f), outLeft(4096), outRight(4096);
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};

    lv2host::Transport transport;
    transport.speed = 1.0;
    transport.beatsPerMinute = 128.0;
    // The sizes include a single frame, an empty run (0), an odd length (37) and the full maximum
    // block of 4096.
    const uint32_t blocks[] = {1, 64, 4096, 37, 512, 0, 2048};
    long allocations = 0, releases = 0;
    for (int round = 0; round < 4; ++round) {
        for (uint32_t n : blocks) {
            // Each round changes controls before every block. sync alternates 1, 0, 1, 0; fb steps
            // -90, -80, -70, -60; div steps 5 to 8.
            plugin.set("sync", round % 2 == 0 ? 1.0f : 0.0f);
            plugin.set("fb", -90.0f + 10.0f * static_cast<float>(round));
            plugin.set("div", static_cast<float>(round + 5));
            transport.frame += n;
            transport.barBeat = static_cast<double>(round) * 0.75;
            // The last round passes no transport, so the plug-in also runs on empty atom sequences
            // after having seen positions.
            plugin.prepareRun(in, out, round == 3 ? nullptr : &transport);
            allocation_counter::start();
            plugin.runPlugin(n);
            const allocation_counter::Counts counts = allocation_counter::stop();
            allocations += counts.allocations;
            releases += counts.releases;
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);

    // The counter does see the plug-in's own allocations: saving the state
    // builds the chunk inside it.
    allocation_counter::start();
    // The store callback accepts every property and throws it away, so only the plug-in's own save
    // work gets counted.
    const LV2_State_Status saved = plugin.stateInterface()->save(
        plugin.handle(),
        [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) {
            return LV2_STATE_SUCCESS;
        },
        nullptr, LV2_STATE_IS_POD, nullptr);
    const allocation_counter::Counts saving = allocation_counter::stop();
    EXPECT_EQ(saved, LV2_STATE_SUCCESS);
    EXPECT_GT(saving.allocations, 0);
}

}  // namespace
