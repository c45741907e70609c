// Cost of the processing frame itself (flush-to-zero guard, prepare check,
// reset hand-over, MIDI sort, time request, output clearing) per block, with
// an effect that only copies its input, against that copy alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/flush_to_zero.h"
#include "framework/plugin.h"
#include "framework/vst2/entry.h"
#include "framework/vst2/instance.h"

namespace {

struct PassThrough final : mpc::Plugin {
    PassThrough()
        : mpc::Plugin(mpc::PluginInfo{
              "Pass Through", "Benchmarks", "0.0.1", 1, mpc::PluginCategory::Effect, 2, 2, false,
              false, false, 0, 0, mpc::FormatIds{mpc::fourCC("pass"), nullptr, nullptr, nullptr}}) {
    }
    void process(mpc::ProcessContext& context) override {
        for (int32_t c = 0; c < context.numOutputs; ++c)
            std::memcpy(context.outputs[c], context.inputs[c],
                        sizeof(float) * static_cast<size_t>(context.numSamples));
    }
};

mpc::VstTimeInfo timeInfo{};

intptr_t host(mpc::EffectRecord*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == mpc::audioMasterVersion) return 2400;
    if (opcode == mpc::audioMasterGetTime) return reinterpret_cast<intptr_t>(&timeInfo);
    return 0;
}

struct Buffers {
    explicit Buffers(int32_t n) : storage(4, std::vector<float>(static_cast<size_t>(n), 0.25f)) {
        for (int c = 0; c < 2; ++c) {
            in[c] = storage[static_cast<size_t>(c)].data();
            out[c] = storage[static_cast<size_t>(c) + 2].data();
        }
    }
    std::vector<std::vector<float>> storage;
    float* in[2];
    float* out[2];
};

// Arg 1: whether the host's audio thread already runs with flush-to-zero on.
void BM_Frame(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const uintptr_t hostControl = mpc::FlushToZeroGuard::readControl();
    if (state.range(1) != 0)
        mpc::FlushToZeroGuard::writeControl(hostControl | mpc::FlushToZeroGuard::flushToZeroBits());
    timeInfo.tempo = 120.0;
    timeInfo.flags = mpc::kVstTransportPlaying | mpc::kVstTempoValid | mpc::kVstPpqPosValid;
    mpc::EffectRecord* effect =
        mpc::openEffect(host, []() -> mpc::Plugin* { return new PassThrough; });
    effect->dispatcher(effect, mpc::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, mpc::effMainsChanged, 0, 1, nullptr, 0.0f);
    Buffers b(n);
    for (auto _ : state) {
        effect->processReplacing(effect, b.in, b.out, n);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    effect->dispatcher(effect, mpc::effClose, 0, 0, nullptr, 0.0f);
    mpc::FlushToZeroGuard::writeControl(hostControl);
    state.SetItemsProcessed(state.iterations());
}

// The same copy without the frame: the difference is the frame's own cost.
void BM_CopyOnly(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    auto effect = std::make_unique<PassThrough>();  // too large for a small stack
    Buffers b(n);
    mpc::ProcessContext context;
    context.inputs = b.in;
    context.outputs = b.out;
    context.numInputs = 2;
    context.numOutputs = 2;
    context.numSamples = n;
    for (auto _ : state) {
        effect->process(context);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Frame)->ArgNames({"block", "hostFlushToZero"})->ArgsProduct({{1, 32, 256}, {0, 1}});
BENCHMARK(BM_CopyOnly)->Arg(1)->Arg(32)->Arg(256);
BENCHMARK_MAIN();
