// The phaser's processing function at 48 kHz stereo, in nanoseconds per stereo
// frame, against a limit kernel measured in the same run: the bare recursion
// of both chains (the same operations in the same order, nothing else), which
// runs at the bound set by the chain of dependent operations from one sample
// to the next. The ratio of the two is the figure to watch.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "benchmarks/noise.h"
#include "effect/allpass_pair.h"
#include "effect/kelvophaser.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/vst2/abi.h"
#include "framework/vst2/entry.h"

using namespace kelvo;  // the effect's names

namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int32_t kSignalLength = 4096;

mpc::VstTimeInfo timeInfo{};

intptr_t host(mpc::EffectRecord*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == mpc::audioMasterVersion) return 2400;
    if (opcode == mpc::audioMasterGetTime) return reinterpret_cast<intptr_t>(&timeInfo);
    return 0;
}

// Stereo noise in, room for the output, handed out block by block in a cycle.
struct Buffers {
    std::vector<float> inLeft = bench::noise(1, kSignalLength),
                       inRight = bench::noise(2, kSignalLength);
    std::vector<float> outLeft = std::vector<float>(kSignalLength);
    std::vector<float> outRight = std::vector<float>(kSignalLength);
    int32_t position = 0;
    float* in[2] = {};
    float* out[2] = {};

    void next(int32_t block) {
        position += block;
        if (position + block > kSignalLength) position = 0;
        const auto p = static_cast<size_t>(position);
        in[0] = inLeft.data() + p;
        in[1] = inRight.data() + p;
        out[0] = outLeft.data() + p;
        out[1] = outRight.data() + p;
    }
};

void setCounters(benchmark::State& state, int64_t framesPerIteration) {
    // kIsRate | kInvert gives seconds per unit: count frames in units of 1e-9.
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * framesPerIteration) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Whole processing function through the effect record: frame, LFO ticks and
// coefficient updates (LFO Depth 50 %, about one update per millisecond),
// cascade and mix. Args: block size, stages (4 or 8), paired loop (0 or 1).
void BM_Process(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const bool eight = state.range(1) == 8;
    const bool paired = state.range(2) != 0;
    mpc::EffectRecord* effect = mpc::openEffect(host, &mpc::createPlugin);
    auto* phaser = static_cast<KelvoPhaser*>(effect->object);
    if (phaser->usePairedLoop(paired) != paired) {
        state.SkipWithError("no paired loop on this processor");
        effect->dispatcher(effect, mpc::effClose, 0, 0, nullptr, 0.0f);
        return;
    }
    effect->setParameter(effect, 0, eight ? 1.0f : 0.0f);
    effect->setParameter(effect, 3, 0.8f);  // some feedback
    effect->dispatcher(effect, mpc::effSetSampleRate, 0, 0, nullptr, kSampleRate);
    effect->dispatcher(effect, mpc::effSetBlockSize, 0, block, nullptr, 0.0f);
    effect->dispatcher(effect, mpc::effMainsChanged, 0, 1, nullptr, 0.0f);

    Buffers b;
    for (auto _ : state) {
        b.next(block);
        effect->processReplacing(effect, b.in, b.out, block);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    setCounters(state, block);
    effect->dispatcher(effect, mpc::effClose, 0, 0, nullptr, 0.0f);
}

// The effect's process alone, without the host frame around it, for the
// frame's share at small blocks (compare with BM_Process at the same block).
void BM_EffectOnly(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    auto phaser = std::make_unique<KelvoPhaser>();
    mpc::PluginAccess::commitNormalized(*phaser, 0, state.range(1) == 8 ? 1.0f : 0.0f);
    mpc::PluginAccess::commitNormalized(*phaser, 3, 0.8f);
    phaser->prepare(kSampleRate, block);
    Buffers b;
    mpc::ProcessContext context;
    context.numInputs = 2;
    context.numOutputs = 2;
    context.numSamples = block;
    context.sampleRate = kSampleRate;
    for (auto _ : state) {
        b.next(block);
        context.inputs = b.in;
        context.outputs = b.out;
        phaser->process(context);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    setCounters(state, block);
}

// Both chains' recursion in the paired form and nothing else: no frame, no
// updates, no mix. Arg: stages.
template <int32_t N>
KELVO_PAIR_TARGET void limitKernel(const float* inLeft, const float* inRight, float* outLeft,
                                   float* outRight, int32_t count, AllpassChain& left,
                                   AllpassChain& right) {
    simd::AllpassPairRun<N> run(left, right);
    simd::Lanes guard = simd::splat(1.0e-13f);
    simd::Lanes nextGuard = simd::neg(guard);
    simd::Lanes offset = run.offset(guard);
    for (int32_t i = 0; i < count; ++i) {
        const simd::Lanes y = run.step(simd::make(inLeft[i], inRight[i]), guard, nextGuard, offset);
        outLeft[i] = simd::left(y);
        outRight[i] = simd::right(y);
        std::swap(guard, nextGuard);
    }
    run.store(left, right);
}

void BM_LimitKernel(benchmark::State& state) {
    if (!KelvoPhaser::pairedLoopAvailable()) {
        state.SkipWithError("no paired form on this processor");
        return;
    }
    const bool eight = state.range(0) == 8;
    constexpr int32_t kBlock = 256;
    AllpassChain left, right;
    left.update(0.3f, 0.8f, eight ? 8 : 4, 0.5f);
    right.update(0.2f, 0.8f, eight ? 8 : 4, 0.5f);
    Buffers b;
    for (auto _ : state) {
        b.next(kBlock);
        if (eight)
            limitKernel<8>(b.in[0], b.in[1], b.out[0], b.out[1], kBlock, left, right);
        else
            limitKernel<4>(b.in[0], b.in[1], b.out[0], b.out[1], kBlock, left, right);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    setCounters(state, kBlock);
}

}  // namespace

BENCHMARK(BM_LimitKernel)->ArgName("stages")->Arg(4)->Arg(8);
BENCHMARK(BM_Process)
    ->ArgNames({"block", "stages", "paired"})
    ->ArgsProduct({{64, 256, 1024}, {4, 8}, {1}})
    ->Args({256, 8, 0})
    ->Args({256, 4, 0});
BENCHMARK(BM_EffectOnly)->ArgNames({"block", "stages"})->ArgsProduct({{64}, {4, 8}});
BENCHMARK_MAIN();
