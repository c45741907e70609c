// Bit-identity across x86-64, aarch64 and armhf: the same renders hash to the
// same values on every build of this test. The input is made without libm
// (effect_rig.h); the effect's own arithmetic is IEEE single and double
// precision with explicit fused multiply-adds only, plus cosf in the LFO.
// A changed hash on one architecture means that its arithmetic differs; a
// changed hash everywhere means that the effect's output changed, which must
// be deliberate (then the table is regenerated from the failure messages).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/effect_rig.h"

using namespace kelvo;  // the effect's names

namespace {

// FNV-1a, 64 bits, over each float's bits as four little-endian bytes,
// left and right interleaved.
class Fnv1a {
public:
    void add(float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFFu;
            hash *= 0x100000001B3ull;
        }
    }
    void add(const rig::Stereo& s) {
        for (size_t i = 0; i < s.size(); ++i) {
            add(s.left[i]);
            add(s.right[i]);
        }
    }
    uint64_t value() const { return hash; }

private:
    uint64_t hash = 0xCBF29CE484222325ull;
};

std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64 "ull", v);
    return text;
}

constexpr int32_t kBlock = 512;
constexpr double kSeconds = 3.0;

uint64_t renderProgram(int32_t program, double sampleRate) {
    KelvoPhaser effect;
    mpc::PluginAccess::setProgram(effect, program);
    effect.prepare(sampleRate, kBlock);
    const rig::Stereo in =
        rig::testSignal(static_cast<size_t>(kSeconds * sampleRate), 1000u + program);
    Fnv1a hash;
    hash.add(rig::render(effect, in, kBlock));
    return hash.value();
}

TEST(RenderHash, FactoryProgramsRenderTheSameBitsOnEveryArchitecture) {
    struct Case {
        double sampleRate;
        uint64_t expected[kKelvoProgramCount];
    };
    const Case cases[] = {
        {44100.0,
         {0xD5103D0963CCF5EDull, 0x81E15AD09FA1DA6Eull, 0x0E94B47720F8F9ABull,
          0x2DE3F56C9C62BD4Dull, 0xEF341611D845D4EEull, 0xB98E15355A2FF262ull,
          0xBB4E5F3571D0DCF3ull, 0x2047D2E0AAA40D0Cull, 0x4106C0855C464E5Eull,
          0x0E9F1BB80773C2FCull}},
        // The program is selected before prepare: the LFO step follows the new rate.
        {96000.0,
         {0x71DD3D0607A5E373ull, 0xB034458D3C39C42Full, 0x386267AE38943CFEull,
          0xBF48C236DDC88260ull, 0x411AB55DD704DFE4ull, 0xE0A961E358AF0BF2ull,
          0x2F320B063B2B5BB3ull, 0x798CCE0EEA4E6072ull, 0x54B06C8403A73CA3ull,
          0xAD7376C87736B4CDull}},
    };
    for (const Case& c : cases) {
        for (int32_t program = 0; program < kKelvoProgramCount; ++program) {
            const uint64_t actual = renderProgram(program, c.sampleRate);
            EXPECT_EQ(actual, c.expected[program])
                << "program " << program << " at " << c.sampleRate << " Hz renders " << hex(actual);
        }
    }
}

// LFO Sync on, the transport stopped for the first 0.1 s, then playing from
// bar 3 with the position moving block by block; sine waveform and width-mode
// stereo. Small blocks align the oscillator to the host at nearly every tick,
// and a triplet division runs its grid across wraps.
TEST(RenderHash, TempoSyncedRenderTheSameBitsOnEveryArchitecture) {
    struct Case {
        double tempo;
        int32_t division;
        int32_t block;
        uint64_t expected;
    };
    const Case cases[] = {
        {128.0, 15, kBlock, 0x0B6349A2AA3301ACull},  // "1/8."
        {97.3, 13, 64, 0xB31A97E4D28A8CAEull},       // "1/2T"
    };
    const double sampleRate = 48000.0;
    for (const Case& c : cases) {
        KelvoPhaser effect;
        mpc::PluginAccess::setProgram(effect, 6);
        mpc::PluginAccess::setParameterPlain(effect, kLfoSync, 1.0f);
        mpc::PluginAccess::setParameterPlain(effect, kLfoDivision, static_cast<float>(c.division));
        mpc::PluginAccess::setParameterPlain(effect, kLfoWaveform, 0.0f);
        effect.prepare(sampleRate, c.block);
        const rig::Stereo in = rig::testSignal(static_cast<size_t>(kSeconds * sampleRate), 77u);
        rig::Stereo out(in.size());
        double ppq = 8.0;
        for (size_t start = 0; start < in.size(); start += static_cast<size_t>(c.block)) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(c.block, in.size() - start));
            mpc::HostTimeInfo time;
            time.valid = true;
            time.tempoValid = true;
            time.ppqPositionValid = true;
            time.tempo = c.tempo;
            time.playing = start >= 5120;
            time.ppqPosition = ppq;
            rig::processBlock(effect, in, out, start, n, time);
            if (time.playing) ppq += n / sampleRate * c.tempo / 60.0;
        }
        Fnv1a hash;
        hash.add(out);
        EXPECT_EQ(hash.value(), c.expected)
            << c.tempo << " bpm, division " << c.division << ", blocks of " << c.block
            << " renders " << hex(hash.value());
    }
}

}  // namespace
