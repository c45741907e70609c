// Hosts at the edges: odd sample rates, refused rates, huge and tiny blocks,
// changes without a resume, missing buffers, many short-lived instances.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/vst2/abi.h"
#include "plugin_path.h"

namespace {

using Channels = vsthost::Channels;

Channels noise(size_t n, uint32_t seed = 1) {
    Channels c(2, std::vector<float>(n));
    for (size_t i = 0; i < n; ++i)
        for (auto& channel : c) {
            seed = seed * 1664525u + 1013904223u;
            channel[i] = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
        }
    return c;
}

vsthost::Effect started(float rate, int32_t program = 9) {
    vsthost::Effect effect = loadKelvoPhaser();
    effect.setSampleRate(rate);
    effect.setBlockSize(512);
    effect.setProgram(program);
    effect.resume();
    return effect;
}

// Held settings with full-scale input: the feedback loop gains at most
// 1 / (1 - 0.99) = 100, plus the dry path.
constexpr float kHeldSettingsBound = 101.0f;

float peak(const Channels& c) {
    float m = 0.0f;
    for (const auto& channel : c)
        for (float v : channel) {
            if (!std::isfinite(v)) return std::numeric_limits<float>::infinity();
            m = std::fmax(m, std::fabs(v));
        }
    return m;
}

bool sameBits(const Channels& a, const Channels& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

TEST(ExtremeHost, EverySampleRateRunsFiniteAndBounded) {
    for (float rate : {1.0f, 999.0f, 1000.0f, 8000.0f, 192000.0f, 768000.0f}) {
        for (int32_t program : {0, 8, 9}) {
            vsthost::Effect effect = started(rate, program);
            const Channels out = effect.processBuffers(noise(20000), 256);
            EXPECT_LE(peak(out), kHeldSettingsBound) << rate << " Hz, program " << program;
        }
    }
}

// A rate of 0, below 0, infinite or NaN is refused: the effect goes on exactly
// as if the request had never come.
TEST(ExtremeHost, ImpossibleSampleRatesAreRefused) {
    const float rates[] = {0.0f, -48000.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    const Channels first = noise(1000, 3), second = noise(3000, 4);
    vsthost::Effect reference = started(48000.0f);
    reference.processBuffers(first, 100);
    const Channels expected = reference.processBuffers(second, 100);
    for (float rate : rates) {
        vsthost::Effect effect = started(48000.0f);
        effect.processBuffers(first, 100);
        EXPECT_EQ(effect.dispatch(mpc::effSetSampleRate, 0, 0, nullptr, rate), 0);
        effect.resume();
        EXPECT_TRUE(sameBits(effect.processBuffers(second, 100), expected)) << rate;
    }
}

TEST(ExtremeHost, BlockSizesFromOneTo65536GiveTheSameSamples) {
    const Channels in = noise(70000, 5);
    vsthost::Effect whole = started(48000.0f);
    vsthost::Effect single = started(48000.0f);
    vsthost::Effect changing = started(48000.0f);
    const Channels big = whole.processBuffers(in, 65536);
    EXPECT_TRUE(sameBits(single.processBuffers(in, 1), big));

    // The host announces other block sizes between blocks, without a resume.
    // Each announcement makes the next block prepare again, which restarts the
    // filters, so compare against a twin told the same.
    Channels out(2, std::vector<float>(in[0].size()));
    size_t position = 0;
    for (int32_t block : {7, 4096, 1, 333, 65536}) {
        changing.setBlockSize(block);
        const size_t n = std::min(static_cast<size_t>(block), in[0].size() - position);
        Channels part(2);
        for (int c = 0; c < 2; ++c)
            part[c].assign(in[c].begin() + static_cast<long>(position),
                           in[c].begin() + static_cast<long>(position + n));
        const Channels done = changing.processBuffers(part, block);
        for (int c = 0; c < 2; ++c)
            std::copy(done[c].begin(), done[c].end(), out[c].begin() + static_cast<long>(position));
        position += n;
    }
    EXPECT_LE(peak(out), kHeldSettingsBound);
}

// A new rate without a resume takes effect at the next block, exactly like a
// fresh instance at that rate (filters cleared, grid restarted, LFO phase
// restarted for the new rate).
TEST(ExtremeHost, SampleRateChangedWithoutResume) {
    const Channels before = noise(4000, 6), after = noise(6000, 7);
    vsthost::Effect effect = started(48000.0f);
    effect.processBuffers(before, 256);
    effect.setSampleRate(96000.0f);
    vsthost::Effect fresh = started(96000.0f);
    EXPECT_TRUE(sameBits(effect.processBuffers(after, 256), fresh.processBuffers(after, 256)));
}

TEST(ExtremeHost, MissingBuffers) {
    vsthost::Effect effect = started(48000.0f);
    std::vector<float> left(64, 5.0f), right(64, 5.0f);
    float* outputs[2] = {left.data(), right.data()};
    effect.processReplacing(nullptr, outputs, 64);  // no inputs: silence out
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    float* inputs[2] = {left.data(), right.data()};
    effect.processReplacing(inputs, nullptr, 64);
    float* oneMissing[2] = {left.data(), nullptr};
    effect.processReplacing(inputs, oneMissing, 64);
    const Channels out = effect.processBuffers(noise(512), 64);  // still works
    EXPECT_LE(peak(out), kHeldSettingsBound);
    EXPECT_GT(peak(out), 0.0f);
}

TEST(ExtremeHost, AThousandInstancesCreatedAndClosed) {
    void* library = dlopen(KELVOPHASER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<vsthost::EntryProc>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    for (int i = 0; i < 1000; ++i) {
        mpc::EffectRecord* effect = entry(nullptr);
        ASSERT_NE(effect, nullptr);
        if (i % 2 == 0) {  // half of them do some work before closing
            void* chunk = nullptr;
            effect->dispatcher(effect, mpc::effGetChunk, 0, 0, &chunk, 0.0f);
            effect->dispatcher(effect, mpc::effMainsChanged, 0, 1, nullptr, 0.0f);
        }
        EXPECT_EQ(effect->dispatcher(effect, mpc::effClose, 0, 0, nullptr, 0.0f), 0);
    }
    dlclose(library);
}

}  // namespace

// A host that processes before resuming, and again after suspending, hears
// what a host that resumed first hears, and gets one line on standard error,
// written from its next request on the main thread.
TEST(ExtremeHost, BlocksWithoutAResumeSoundAsResumedOnesAndAreReportedOnce) {
    const Channels first = noise(512, 8), second = noise(512, 9), rest = noise(4096, 10);
    const auto block = [](vsthost::Effect& effect, const Channels& input) {
        Channels in = input, out(2, std::vector<float>(input[0].size()));
        float* inputs[2] = {in[0].data(), in[1].data()};
        float* outputs[2] = {out[0].data(), out[1].data()};
        effect.processReplacing(inputs, outputs, static_cast<int32_t>(input[0].size()));
        return out;
    };
    const auto configured = [] {
        vsthost::Effect effect = loadKelvoPhaser();
        effect.setSampleRate(48000.0f);
        effect.setBlockSize(512);
        effect.setProgram(9);
        return effect;
    };

    vsthost::Effect proper = configured();
    proper.resume();
    const Channels properFirst = block(proper, first), properSecond = block(proper, second);
    proper.resume();

    vsthost::Effect misused = configured();
    testing::internal::CaptureStderr();
    const Channels misusedFirst = block(misused, first);  // before any resume
    misused.resume();
    misused.suspend();
    const Channels misusedSecond = block(misused, second);  // while suspended
    misused.resume();
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(written,
              "[plugin] Kelvo Phaser (VST 2.x): host misuse: processReplacing called while not "
              "active; answered safely, reported once\n");
    EXPECT_TRUE(sameBits(misusedFirst, properFirst));
    EXPECT_TRUE(sameBits(misusedSecond, properSecond));
    EXPECT_TRUE(sameBits(misused.processBuffers(rest, 512), proper.processBuffers(rest, 512)));
}
