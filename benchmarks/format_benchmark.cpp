// What each host format adds per block: the same phaser as the four built
// plug-in modules (VST 2.x, LV2, VST3, CLAP), each driven the way a host
// drives it with a rolling transport and no parameter changes, measured
// side by side in one run. Every round times a batch of blocks per format,
// in an order that rotates from round to round, so load and clock drift fall
// on all four alike. The figures are each format's fastest batch, per block,
// and its ratio to VST 2.x's fastest: on a shared machine a batch is only
// ever slowed down, by whatever else runs, so the fastest is the cleanest. At the end the four
// outputs must be the same bits, or the figures are not comparing like with like.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/noise.h"
#include "framework/clap/abi.h"
#include "framework/vst2/abi.h"
#include "framework/vst3/abi.h"
#include "tests/clap/clap_host.h"
#include "tests/lv2/lv2_host.h"
#include "tests/vst3/vst3_host.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr int32_t kMaxBlock = 512;
constexpr int32_t kFramesPerBatch = 1024;  // per format and round

const std::vector<float>& input(int channel) {
    static const std::vector<float> left = bench::noise(1, kMaxBlock),
                                    right = bench::noise(2, kMaxBlock);
    return channel == 0 ? left : right;
}

// One format's instance: its own output, the shared input, each block over
// the same buffers (hosts keep theirs), so that no format pays for a host
// moving its buffers between blocks.
class Driver {
public:
    virtual ~Driver() = default;
    void run(int32_t frames) {
        block(frames);
        samplePosition += frames;
    }
    bool sameOutput(const Driver& other) const {
        return std::memcmp(outLeft.data(), other.outLeft.data(), sizeof(float) * kMaxBlock) == 0 &&
               std::memcmp(outRight.data(), other.outRight.data(), sizeof(float) * kMaxBlock) == 0;
    }

private:
    std::vector<float> outLeft = std::vector<float>(kMaxBlock);
    std::vector<float> outRight = std::vector<float>(kMaxBlock);

protected:
    // [audio thread] The host's side of one block: what a host does anyway
    // (its transport record, the call) and nothing of its own bookkeeping.
    virtual void block(int32_t frames) = 0;
    float* in[2] = {const_cast<float*>(input(0).data()), const_cast<float*>(input(1).data())};
    float* out[2] = {outLeft.data(), outRight.data()};
    int64_t samplePosition = 0;  // of the block about to run
};

// ---------------------------------------------------------------- VST 2.x

mpc::VstTimeInfo vst2Time{};

intptr_t vst2Host(mpc::EffectRecord*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == mpc::audioMasterVersion) return 2400;
    if (opcode == mpc::audioMasterGetTime) return reinterpret_cast<intptr_t>(&vst2Time);
    return 0;
}

class Vst2Driver final : public Driver {
public:
    explicit Vst2Driver(const char* path) : library(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        using Entry = mpc::EffectRecord* (*)(mpc::HostCallback);
        auto entry =
            library != nullptr ? reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain")) : nullptr;
        effect = entry != nullptr ? entry(vst2Host) : nullptr;
        if (effect == nullptr) throw std::runtime_error(std::string("cannot load ") + path);
        effect->dispatcher(effect, mpc::effSetSampleRate, 0, 0, nullptr,
                           static_cast<float>(kSampleRate));
        effect->dispatcher(effect, mpc::effSetBlockSize, 0, kMaxBlock, nullptr, 0.0f);
        effect->dispatcher(effect, mpc::effMainsChanged, 0, 1, nullptr, 0.0f);
        mpc::VstTimeInfo& t = vst2Time;
        t.sampleRate = kSampleRate;
        t.tempo = kTempo;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
        t.flags = mpc::kVstTransportPlaying | mpc::kVstTempoValid | mpc::kVstPpqPosValid |
                  mpc::kVstBarsValid | mpc::kVstTimeSigValid;
    }
    ~Vst2Driver() override {
        effect->dispatcher(effect, mpc::effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, mpc::effClose, 0, 0, nullptr, 0.0f);
        dlclose(library);
    }

private:
    void block(int32_t frames) override {
        mpc::VstTimeInfo& t = vst2Time;
        t.samplePos = static_cast<double>(samplePosition);
        t.ppqPos = t.samplePos / kSampleRate * kTempo / 60.0;
        t.barStartPos = std::floor(t.ppqPos / 4.0) * 4.0;
        effect->processReplacing(effect, in, out, frames);
    }
    void* library;
    mpc::EffectRecord* effect = nullptr;
};

// -------------------------------------------------------------------- LV2

// Ports connected once, as hosts with fixed buffers do. The transport goes
// to the atom input with the first run, as hosts send it when it starts;
// then the sequence is empty while it rolls on unchanged.
class Lv2Driver final : public Driver {
public:
    explicit Lv2Driver(const char* bundle)
        : world(bundle), instance(world, kSampleRate, kMaxBlock) {
        instance.activate();
        lv2host::Transport start;
        start.speed = 1.0;
        start.beatsPerMinute = kTempo;
        instance.prepareRun(in, out, &start);
    }

private:
    void block(int32_t frames) override {
        instance.runPlugin(static_cast<uint32_t>(frames));
        if (samplePosition == 0) instance.prepareRun(in, out, nullptr);
    }
    lv2host::World world;
    lv2host::Instance instance;
};

// ------------------------------------------------------------------- VST3

class Vst3Driver final : public Driver {
public:
    explicit Vst3Driver(const char* bundle) : module(bundle), effect(module) {
        effect.activate(kSampleRate, kMaxBlock);
        vst3host::Transport transport;
        transport.tempo = kTempo;
        transport.playing = true;
        context = transport.context(kSampleRate);
        inBus.numChannels = 2;
        outBus.numChannels = 2;
        data.processMode = mpc::vst3::kRealtime;
        data.symbolicSampleSize = mpc::vst3::kSample32;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &changes;  // hosts pass an empty list
        data.outputParameterChanges = &reported;
        data.processContext = &context;
    }

private:
    void block(int32_t frames) override {
        // The fields that move while the transport rolls, as the VST 2.x host works them out.
        context.projectTimeSamples = samplePosition;
        context.projectTimeMusic =
            static_cast<double>(samplePosition) / kSampleRate * kTempo / 60.0;
        context.barPositionMusic = std::floor(context.projectTimeMusic / 4.0) * 4.0;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
        data.numSamples = frames;
        effect.processor->process(data);
    }
    vst3host::Vst3Module module;
    vst3host::Vst3Effect effect;
    vst3host::ParameterChanges changes, reported;
    mpc::vst3::ProcessContext context{};
    mpc::vst3::AudioBusBuffers inBus{}, outBus{};
    mpc::vst3::ProcessData data{};
};

// ------------------------------------------------------------------- CLAP

class ClapDriver final : public Driver {
public:
    explicit ClapDriver(const char* path) : library(path), instance(library) {
        instance.activate(kSampleRate, 1, kMaxBlock);
        instance.startProcessing();
    }

private:
    void block(int32_t frames) override {
        transport =
            claptest::transportAt(static_cast<double>(samplePosition), kSampleRate, kTempo, true);
        inBus.data32 = in;
        inBus.channelCount = 2;
        outBus.data32 = out;
        outBus.channelCount = 2;
        process.steadyTime = samplePosition;
        process.framesCount = static_cast<uint32_t>(frames);
        process.transport = &transport;
        process.audioInputs = &inBus;
        process.audioOutputs = &outBus;
        process.audioInputsCount = 1;
        process.audioOutputsCount = 1;
        process.inEvents = noEvents.input();
        process.outEvents = &outEvents;
        instance.plugin().process(&instance.plugin(), &process);
    }
    claptest::Library library;
    claptest::Instance instance;
    claptest::EventList noEvents;
    mpc::ClapEventTransport transport{};
    mpc::ClapAudioBuffer inBus{}, outBus{};
    const mpc::ClapOutputEvents outEvents{
        nullptr, [](const mpc::ClapOutputEvents*, const mpc::ClapEventHeader*) { return true; }};
    mpc::ClapProcess process{};
};

// ------------------------------------------------------------------ timing

constexpr std::array<const char*, 4> kFormats = {"VST2", "LV2", "VST3", "CLAP"};

// Arg: block size. Each iteration is one round of four batches.
void BM_Formats(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const int32_t batch = std::max(1, kFramesPerBatch / block);
    std::array<std::unique_ptr<Driver>, 4> drivers;
    try {
        drivers = {std::make_unique<Vst2Driver>(KELVOPHASER_VST2),
                   std::make_unique<Lv2Driver>(KELVOPHASER_LV2),
                   std::make_unique<Vst3Driver>(KELVOPHASER_VST3),
                   std::make_unique<ClapDriver>(KELVOPHASER_CLAP)};
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::array<double, 4> fastest;
    fastest.fill(1e9);
    size_t round = 0;
    for (auto _ : state) {
        std::array<double, 4> seconds{};
        for (size_t k = 0; k < drivers.size(); ++k) {
            const size_t f = (k + round) % drivers.size();
            const auto start = std::chrono::steady_clock::now();
            for (int32_t b = 0; b < batch; ++b) drivers[f]->run(block);
            seconds[f] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        for (size_t f = 0; f < drivers.size(); ++f) fastest[f] = std::min(fastest[f], seconds[f]);
        ++round;
    }
    for (size_t f = 1; f < drivers.size(); ++f)
        if (!drivers[f]->sameOutput(*drivers[0])) {
            state.SkipWithError((std::string(kFormats[f]) + " output differs from VST2's").c_str());
            return;
        }
    for (size_t f = 0; f < drivers.size(); ++f) {
        state.counters[std::string(kFormats[f]) + "_ns"] = fastest[f] / batch * 1e9;
        if (f != 0) state.counters[std::string(kFormats[f]) + "_x"] = fastest[f] / fastest[0];
    }
}

}  // namespace

BENCHMARK(BM_Formats)->ArgName("block")->Arg(1)->Arg(32)->Arg(64)->Arg(512);
BENCHMARK_MAIN();
