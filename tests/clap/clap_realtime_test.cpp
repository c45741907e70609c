// The CLAP build's process() allocates, releases and locks nothing, whatever
// it is handed: parameter events at any offset, transport records and
// transport events, unknown events, any block length.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/clap/clap_host.h"
#include "tests/clap/lock_counter.h"
#include "tests/framework/allocation_counter.h"

namespace {

using namespace mpc;

TEST(ClapRealtime, ProcessAllocatesNothingAndTakesNoLock) {
    claptest::Library library(KELVOPHASER_CLAP);
    claptest::Instance plugin(library);
    plugin.activate(48000.0, 1, 4096);
    plugin.startProcessing();
    std::vector<float> left(4096, 0.25f), right(4096, -0.25f), outLeft(4096), outRight(4096);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};

    claptest::EventList events;
    const uint32_t blocks[] = {1, 64, 4096, 37, 512, 0, 2048};
    long allocations = 0, releases = 0, locks = 0;
    double position = 0.0;
    for (int round = 0; round < 4; ++round) {
        for (const uint32_t n : blocks) {
            events.clear();
            events.addParameter(n / 2, 7, round % 2);             // LFO Sync
            events.addParameter(n / 3, 3, -90.0 + 10.0 * round);  // Feedback
            events.addParameter(n, 10, round + 5.0);              // LFO Division
            events.addParameter(1, 6, 30.0, 3);                   // another space
            events.addTransport(n / 4,
                                claptest::transportAt(position + n / 4, 48000.0, 128.0, true));
            const ClapEventTransport transport =
                claptest::transportAt(position, 48000.0, 128.0, round != 3);
            allocation_counter::start();
            lock_counter::start();
            plugin.process(in, 2, out, 2, n, &events, round == 2 ? nullptr : &transport);
            locks += lock_counter::stop();
            const allocation_counter::Counts counts = allocation_counter::stop();
            allocations += counts.allocations;
            releases += counts.releases;
            position += n;
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(locks, 0);

    // The counters do see what they count: saving the state builds the chunk
    // inside the plug-in, and a mutex taken here is a lock.
    allocation_counter::start();
    const std::vector<uint8_t> state = plugin.saveState();
    EXPECT_GT(allocation_counter::stop().allocations, 0);
    std::mutex mutex;
    lock_counter::start();
    { const std::lock_guard<std::mutex> hold(mutex); }
    EXPECT_EQ(lock_counter::stop(), 1);
}

}  // namespace
