// Long runs at the settings that push hardest: every factory program and the
// extremes of each parameter, with full-scale noise, sine sweeps and silence in
// turn, at 48 kHz. Every block is checked: the output stays finite and within
// kPeakBound, and no filter state is subnormal. Flush-to-zero stays off (the
// effect is driven directly, not through the host frame), so it is the
// effect's own denormal guard that keeps the states normal.
//
// Usage: kelvophaser_soak [SECONDS_PER_SETTING]   (default 600: ten minutes)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "framework/processing.h"
#include "tests/effect/effect_rig.h"

using namespace kelvo;  // the effect's names

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr int32_t kSegmentSeconds = 10;  // noise, sweep, silence in turn

// The bound. With a setting held, each chain is an all-pass cascade G with
// |G| = 1 on the unit circle inside a feedback loop with |f| <= 0.99, so a
// sinusoid gains at most |G / (1 + fG)| <= 1 / (1 - 0.99) = 100, and the
// output dry·x + wet·y at most √0.5 + 100·√0.5 < 72 at Mix 50 %, 100 at Mix
// 100 %. Noise can add up the ringing of a sharp resonance beyond the
// sinusoidal gain, and the LFO moves the filter under its states; a factor
// of 10 above the sinusoidal bound covers both (the worst setting peaks at
// about a third of this), and a loop that runs away passes it at once.
constexpr float kPeakBound = 1000.0f;

struct Setting {
    const char* name;
    int32_t program;
    std::vector<std::pair<int32_t, float>> plain;  // parameter, plain value
    bool movingTransport = false;
};

std::vector<Setting> settings() {
    std::vector<Setting> all;
    const char* programs[] = {"default",  "Starlune", "Uni-Vibe", "8-Stager",   "8-Viber",
                              "Wash out", "Comfort",  "Vibrato",  "Feedbacker", "Aliens"};
    for (int32_t p = 0; p < 10; ++p) all.push_back({programs[p], p, {}});
    const std::pair<int32_t, float> eight{kStages, 1.0f};
    all.push_back({"8 stages, feedback -100 %, spread 100 %",
                   0,
                   {eight, {kFeedback, -100.0f}, {kSpread, 100.0f}, {kMix, 100.0f}}});
    all.push_back({"8 stages, feedback +100 %, spread 100 %",
                   0,
                   {eight, {kFeedback, 100.0f}, {kSpread, 100.0f}, {kMix, 100.0f}}});
    all.push_back({"manual 0, depth 0, feedback -100 %",
                   0,
                   {eight, {kManual, 0.0f}, {kLfoDepth, 0.0f}, {kFeedback, -100.0f}}});
    all.push_back({"manual 16000, depth 0, feedback -100 %",
                   0,
                   {eight, {kManual, 16000.0f}, {kLfoDepth, 0.0f}, {kFeedback, -100.0f}}});
    all.push_back({"LFO 25 Hz, depth 100 %, feedback -100 %",
                   0,
                   {eight, {kLfoSpeed, 25.0f}, {kLfoDepth, 100.0f}, {kFeedback, -100.0f}}});
    all.push_back({"LFO 25 Hz sine, stereo -100 %",
                   0,
                   {eight,
                    {kLfoSpeed, 25.0f},
                    {kLfoWaveform, 0.0f},
                    {kStereo, -100.0f},
                    {kFeedback, 100.0f}}});
    all.push_back({"LFO 25 Hz triangle, stereo 100 %",
                   0,
                   {eight,
                    {kLfoSpeed, 25.0f},
                    {kLfoWaveform, 1.0f},
                    {kStereo, 100.0f},
                    {kFeedback, -100.0f}}});
    all.push_back({"sine, stereo 100 %, feedback +100 %",
                   0,
                   {{kLfoWaveform, 0.0f}, {kStereo, 100.0f}, {kFeedback, 100.0f}}});
    all.push_back({"sync on, 1/16, moving transport",
                   0,
                   {eight, {kLfoSync, 1.0f}, {kLfoDivision, 19.0f}, {kFeedback, -100.0f}},
                   true});
    all.push_back(
        {"sync on, 1/2T, moving transport", 9, {{kLfoSync, 1.0f}, {kLfoDivision, 13.0f}}, true});
    return all;
}

class Signal {
public:
    float next(int64_t sample) {
        const int64_t segment = sample / (kSegmentSeconds * static_cast<int64_t>(kSampleRate));
        switch (segment % 3) {
            case 0: {  // full-scale noise
                seed = seed * 1664525u + 1013904223u;
                return static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
            }
            case 1: {  // logarithmic sweep 20 Hz to 20 kHz over the segment, full scale
                const double t =
                    static_cast<double>(sample % (kSegmentSeconds * 48000)) / kSampleRate;
                const double frequency = 20.0 * std::pow(1000.0, t / kSegmentSeconds);
                phase += 2.0 * M_PI * frequency / kSampleRate;
                if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
                return static_cast<float>(std::sin(phase));
            }
            default: return 0.0f;
        }
    }

private:
    uint32_t seed = 12345;
    double phase = 0.0;
};

bool statesNormal(const KelvoPhaser& effect) {
    for (int32_t channel = 0; channel < 2; ++channel)
        for (int32_t k = 0; k < kMaxStages; ++k) {
            const float s = effect.chain(channel).state(k);
            if (std::fpclassify(s) == FP_SUBNORMAL || !std::isfinite(s)) return false;
        }
    return true;
}

bool soak(const Setting& setting, double seconds) {
    auto effect = std::make_unique<KelvoPhaser>();
    mpc::PluginAccess::setProgram(*effect, setting.program);
    for (const auto& [index, value] : setting.plain)
        mpc::PluginAccess::setParameterPlain(*effect, index, value);
    effect->prepare(kSampleRate, kBlock);

    Signal left, right;
    rig::Stereo in(kBlock), out(kBlock);
    mpc::HostTimeInfo time;
    time.valid = time.tempoValid = time.ppqPositionValid = true;
    const double tempos[] = {60.0, 174.0, 97.3, 240.0, 120.0};

    const auto total = static_cast<int64_t>(seconds * kSampleRate);
    float peak = 0.0f;
    for (int64_t done = 0; done < total; done += kBlock) {
        if (setting.movingTransport) {
            const int64_t second = done / static_cast<int64_t>(kSampleRate);
            time.playing = (second / 5) % 2 == 0;   // starts and stops every 5 s
            time.tempo = tempos[(second / 7) % 5];  // jumps every 7 s
        }
        for (size_t i = 0; i < in.size(); ++i) {
            in.left[i] = left.next(done + static_cast<int64_t>(i));
            in.right[i] = right.next(done + static_cast<int64_t>(i)) * -0.5f;
        }
        rig::processBlock(*effect, in, out, 0, kBlock, time);
        if (time.playing) time.ppqPosition += kBlock * time.tempo / 60.0 / kSampleRate;

        for (int32_t i = 0; i < kBlock; ++i) {
            const auto k = static_cast<size_t>(i);
            const float m = std::fmax(std::fabs(out.left[k]), std::fabs(out.right[k]));
            if (!(m <= kPeakBound)) {
                std::printf("FAIL %-45s sample %lld: output %g beyond %g\n", setting.name,
                            static_cast<long long>(done + i), static_cast<double>(m),
                            static_cast<double>(kPeakBound));
                return false;
            }
            peak = std::fmax(peak, m);
        }
        if (!statesNormal(*effect)) {
            std::printf("FAIL %-45s block at %lld: a filter state is subnormal or not finite\n",
                        setting.name, static_cast<long long>(done));
            return false;
        }
    }
    std::printf("ok   %-45s %6.0f s, peak %8.3f\n", setting.name, seconds,
                static_cast<double>(peak));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "usage: %s [SECONDS_PER_SETTING]\n", argv[0]);
        return 2;
    }
    bool ok = true;
    for (const Setting& setting : settings()) ok = soak(setting, seconds) && ok;
    std::printf("%s (bound %g)\n", ok ? "soak passed" : "soak FAILED",
                static_cast<double>(kPeakBound));
    return ok ? 0 : 1;
}
