// Parameter writes from a control thread while the audio thread processes.
// Every value crosses as one atomic word; under ThreadSanitizer (the tsan
// preset) this run shows any that does not.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/effect_rig.h"

using namespace kelvo;  // the effect's names

namespace {

using rig::Stereo;

TEST(KelvoPhaserThreads, ParameterWritesFromAnotherThreadDuringProcessing) {
    KelvoPhaser effect;
    effect.prepare(48000.0, 64);
    const Stereo in = rig::testSignal(64, 47);
    Stereo out(64);
    // Both sides do bounded work: the writer a fixed number of changes, the
    // audio side blocks until the writer is through (at least a few hundred).
    std::atomic<bool> done{false};
    std::thread control([&] {
        rig::Noise dice(5);
        for (int i = 0; i < 20000; ++i) {
            if (i % 500 == 0)
                mpc::PluginAccess::setProgram(
                    effect, static_cast<int32_t>(dice.nextInt(kKelvoProgramCount)));
            else
                mpc::PluginAccess::commitNormalized(
                    effect, static_cast<int32_t>(dice.nextInt(kKelvoParameterCount)),
                    0.5f + dice.next(0.5f));
        }
        done.store(true);
    });
    float worst = 0.0f;
    for (int block = 0; block < 300 || !done.load(); ++block) {
        // Through the frame, which also takes the reset requests.
        float* inputs[2] = {const_cast<float*>(in.left.data()),
                            const_cast<float*>(in.right.data())};
        float* outputs[2] = {out.left.data(), out.right.data()};
        mpc::PluginAccess::processBlock(effect, mpc::AudioBlock{inputs, outputs, 64},
                                        mpc::HostTimeInfo{});
        worst = std::fmax(worst, rig::peak(out));
    }
    control.join();
    EXPECT_LT(worst, rig::kStableBound);
}

}  // namespace
