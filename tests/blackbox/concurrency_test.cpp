// A host's threads at full speed on one instance: the audio thread processes
// without pause while an automation thread moves parameters and the user
// interface thread enters texts, switches programs and saves and loads state.
// Run under the tsan preset this proves the hand-over race-free; everywhere it
// proves the output stays finite and bounded and the state consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "framework/vst2/abi.h"
#include "plugin_path.h"

namespace {

using Clock = std::chrono::steady_clock;

// With settings held, full-scale input gives at most about 100 (the feedback
// loop's gain 1 / (1 - 0.99)). Settings that jump at random every update swap
// the filter under states built by another one; peaks of about 2.5e3 were seen
// over 200000 such blocks. A loop that grows without bound passes 1e5 within
// a few blocks, so this bound tells "bounded" from "diverging".
constexpr float kOutputBound = 1.0e5f;

TEST(Concurrency, AudioAutomationAndInterfaceThreadsTogether) {
    vsthost::Effect effect = loadKelvoPhaser();
    effect.host().setTransport(120.0, true);
    effect.setSampleRate(48000.0f);
    effect.setBlockSize(256);
    effect.resume();
    const int32_t numParams = effect.numParams();
    mpc::EffectRecord* record = &effect.record();

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> outputBad{false};
    std::atomic<bool> valueBad{false};
    std::atomic<float> worst{0.0f};
    const auto duration = std::chrono::milliseconds(1500);

    std::thread audio([&] {
        std::minstd_rand noise(1);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        std::vector<float> l(256), r(256);
        float* io[2] = {l.data(), r.data()};
        while (!stop.load()) {
            for (size_t i = 0; i < l.size(); ++i) {
                l[i] = sample(noise);
                r[i] = sample(noise);
            }
            const int32_t n = 1 + static_cast<int32_t>(blocks.load() % 256);
            record->processReplacing(record, io, io, n);
            for (int32_t i = 0; i < n; ++i)
                for (float y : {l[i], r[i]})
                    if (!(std::fabs(y) <= kOutputBound)) {
                        outputBad.store(true);
                        worst.store(y);
                    }
            blocks.fetch_add(1);
        }
    });

    std::thread automation([&] {
        std::minstd_rand random(2);
        std::uniform_real_distribution<float> value(-0.1f, 1.1f);
        while (!stop.load()) {
            const auto index = static_cast<int32_t>(random() % static_cast<unsigned>(numParams));
            record->setParameter(record, index, value(random));
            const float back = record->getParameter(record, index);
            if (!(back >= 0.0f && back <= 1.0f)) valueBad.store(true);
        }
    });

    std::thread interface([&] {
        std::minstd_rand random(3);
        const char* texts[] = {"8", "4", "12000", "-100", "100", "25", "ON", "OFF", "Sine", "1/4T"};
        const int32_t textIndex[] = {0, 0, 1, 3, 3, 4, 7, 7, 9, 10};
        std::vector<uint8_t> saved = effect.getChunk();
        while (!stop.load()) {
            switch (random() % 4) {
                case 0: {
                    const auto t = random() % 10;
                    char text[16];
                    std::snprintf(text, sizeof text, "%s", texts[t]);
                    record->dispatcher(record, mpc::effString2Parameter, textIndex[t], 0, text,
                                       0.0f);
                    break;
                }
                case 1:
                    record->dispatcher(record, mpc::effSetProgram, 0,
                                       static_cast<intptr_t>(random() % 10), nullptr, 0.0f);
                    break;
                case 2: {
                    void* data = nullptr;
                    const intptr_t size =
                        record->dispatcher(record, mpc::effGetChunk, 0, 0, &data, 0.0f);
                    const auto* bytes = static_cast<const uint8_t*>(data);
                    saved.assign(bytes, bytes + size);
                    break;
                }
                default:
                    record->dispatcher(record, mpc::effSetChunk, 0,
                                       static_cast<intptr_t>(saved.size()), saved.data(), 0.0f);
                    break;
            }
            char display[64];
            record->dispatcher(record, mpc::effGetParamDisplay,
                               static_cast<int32_t>(random() % static_cast<unsigned>(numParams)), 0,
                               display, 0.0f);
        }
    });

    const auto start = Clock::now();
    while (Clock::now() - start < duration)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    audio.join();
    automation.join();
    interface.join();

    EXPECT_FALSE(outputBad.load()) << "an output sample was " << worst.load();
    EXPECT_FALSE(valueBad.load());
    EXPECT_GT(blocks.load(), 10);

    // The last state written is the state read back, and it still processes.
    effect.setProgram(9);
    effect.setParameter(2, 0.3f);
    const std::vector<uint8_t> last = effect.getChunk();
    std::vector<float> expected;
    for (int32_t i = 0; i < numParams; ++i) expected.push_back(effect.getParameter(i));
    effect.setProgram(3);
    ASSERT_TRUE(effect.setChunk(last));
    for (int32_t i = 0; i < numParams; ++i)
        EXPECT_EQ(effect.getParameter(i), expected[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(effect.getChunk(), last);
}

}  // namespace
