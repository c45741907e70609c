#include "effect/kelvophaser.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect/allpass_pair.h"
#include "effect/ring.h"
#include "framework/plugin_factory.h"

namespace kelvo {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Hosts keep the IDs in projects and sessions: never change one.
const mpc::PluginInfo kKelvoInfo{
    "Kelvo Phaser",               // effectName
    "Tandrel",                    // vendorName
    "2.0.2",                      // versionText
    2002,                         // version
    mpc::PluginCategory::Phaser,  // category
    2,                            // numInputs
    2,                            // numOutputs
    false,                        // isSynth
    false,                        // receivesMidi
    false,                        // sendsMidi
    0,                            // initialDelay
    0,                            // tailSize
    {
        mpc::fourCC("kvlo"),                 // VST 2.x unique ID
        "urn:tandrel:kelvo-phaser",          // LV2 URI
        "B11D13B9C92C492D84BF0DAA0C49692A",  // VST3 class ID
        "com.tandrel.kelvo-phaser",          // CLAP ID
    },
};

// --- Parameter table: one row per parameter, in index order.

struct ChoiceList {
    const char* const* names = nullptr;
    int32_t count = 0;
};

template <size_t N>
constexpr ChoiceList choiceList(const char* const (&names)[N]) {
    return ChoiceList{names, static_cast<int32_t>(N)};
}

constexpr const char* kStageChoices[] = {"4", "8"};
constexpr const char* kSyncChoices[] = {"OFF", "ON"};
constexpr const char* kWaveformChoices[] = {"Sine", "Triangle"};
// clang-format off
constexpr const char* kDivisionChoices[] = {
    "16/1", "12/1", "8/1", "6/1", "4/1",  "3/1",  "2/1.", "2/1", "1/1.",  "1/1",
    "1/2.", "1/2",  "1/4.", "1/2T", "1/4", "1/8.", "1/4T", "1/8", "1/16.", "1/16"};
// clang-format on
static_assert(sizeof kDivisionChoices / sizeof kDivisionChoices[0] == kDivisionCount,
              "one division name per kDivisionBeats row");

// Truncation toward zero that stays defined for NaN (0) and out-of-range input.
int32_t truncateToInt(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483520.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

}  // namespace

// What a parameter is, and what applying its plain value does. A row with
// choices becomes a Choice parameter (its range follows from the list,
// defaultValue is the default index); a row without is a Float one.
struct KelvoPhaser::ParameterRow {
    KelvoParameter index;  // must equal the row's position
    const char* key;
    const char* name;
    const char* label;
    float minValue;
    float maxValue;
    float defaultValue;
    bool logarithmic;
    int32_t precision;
    ChoiceList choices;
    // [any-thread] Stores what the audio side derives
    // from the plain value: in double, one rounding to float.
    void (*apply)(KelvoPhaser& effect, float plain);
    // The unit where the label leaves it out, and an off/on switch, for the
    // formats that declare them (mpc::Parameter::unit and toggle).
    const char* unit = "";
    bool toggle = false;
};

// Manual and LFO Speed are flagged logarithmic but start at 0, so they map linearly.
// clang-format off
constexpr KelvoPhaser::ParameterRow KelvoPhaser::parameterTable[] = {
    // index      key          name            label min      max       default  log    prec choices
    {kStages,     "stages",    "Stages",       "",   0.0f,    1.0f,     0.0f,    false, 2, choiceList(kStageChoices),
     [](KelvoPhaser& fx, float plain) { fx.stageCount.store(plain == 1.0f ? 8 : 4, kRelaxed); }},
    {kManual,     "frequency", "Manual",       "",   0.0f,  kSweepTopHz, 1000.0f, true,  0, {},
     [](KelvoPhaser& fx, float plain) {
         fx.manualPosition.store(static_cast<float>(static_cast<double>(plain) / kSweepTopHz), kRelaxed);
     }, "Hz"},
    {kSpread,     "spread",    "Spread",       "%",  0.0f,    100.0f,   0.0f,    false, 0, {},
     [](KelvoPhaser& fx, float plain) {
         fx.spreadFactor.store(static_cast<float>(1.0 - 0.01 * (0.5 * static_cast<double>(plain))), kRelaxed);
     }},
    {kFeedback,   "fb",        "Feedback",     "%",  -100.0f, 100.0f,   0.0f,    false, 0, {},
     [](KelvoPhaser& fx, float plain) {
         fx.feedbackAmount.store(static_cast<float>(0.01 * (0.99 * static_cast<double>(plain))), kRelaxed);
     }},
    {kLfoSpeed,   "speed",     "LFO Speed",    "",   0.0f,    25.0f,    0.15f,   true,  2, {},
     [](KelvoPhaser& fx, float plain) {
         fx.lfoRate.store(plain, kRelaxed);
         fx.writeFreeRunningIncrement();
     }, "Hz"},
    {kLfoDepth,   "amount",    "LFO Depth",    "%",  0.0f,    100.0f,   50.0f,   false, 0, {},
     [](KelvoPhaser& fx, float plain) {
         fx.lfoDepth.store(static_cast<float>(0.01 * static_cast<double>(plain)), kRelaxed);
     }},
    {kMix,        "mix",       "Mix",          "%",  0.0f,    100.0f,   50.0f,   false, 0, {},
     [](KelvoPhaser& fx, float plain) {
         const double wetShare = 0.01 * static_cast<double>(plain);
         fx.mixGains.store(MixGains{static_cast<float>(std::sqrt(std::fabs(1.0 - wetShare))),
                                    static_cast<float>(std::sqrt(std::fabs(wetShare)))},
                           kRelaxed);
     }},
    {kLfoSync,    "sync",      "LFO Sync",     "",   0.0f,    1.0f,     0.0f,    false, 2, choiceList(kSyncChoices),
     [](KelvoPhaser& fx, float plain) {
         const bool on = plain == 1.0f;
         fx.syncEnabled.store(on, kRelaxed);
         if (!on) fx.writeFreeRunningIncrement();
     }, "", true},
    {kStereo,     "stereo",    "Stereo",       "%",  -100.0f, 100.0f,   0.0f,    false, 0, {},
     [](KelvoPhaser& fx, float plain) {
         fx.stereoAmount.store(static_cast<float>(0.01 * static_cast<double>(plain)), kRelaxed);
     }},
    {kLfoWaveform, "waveform", "LFO Waveform", "",   0.0f,    1.0f,     1.0f,    false, 2, choiceList(kWaveformChoices),
     [](KelvoPhaser& fx, float plain) {
         fx.lfoWaveform.store(plain == 1.0f ? LfoWaveform::Triangle : LfoWaveform::Sine, kRelaxed);
     }},
    {kLfoDivision, "div",      "LFO Division", "",   0.0f,    19.0f,    19.0f,   false, 2, choiceList(kDivisionChoices),
     [](KelvoPhaser& fx, float plain) { fx.lfoDivision.store(truncateToInt(plain), kRelaxed); }},
};
// clang-format on

namespace {

mpc::Parameter makeDescriptor(const KelvoPhaser::ParameterRow& row) {
    if (row.choices.count > 0) {
        std::vector<std::string> names(row.choices.names, row.choices.names + row.choices.count);
        mpc::Parameter p = mpc::makeChoiceParameter(row.key, row.name, std::move(names),
                                                    static_cast<int32_t>(row.defaultValue));
        p.toggle = row.toggle;
        return p;
    }
    mpc::Parameter p;
    p.key = row.key;
    p.name = row.name;
    p.label = row.label;
    p.minValue = row.minValue;
    p.maxValue = row.maxValue;
    p.defaultValue = row.defaultValue;
    p.curve = 1.0f;
    p.logarithmic = row.logarithmic;
    p.precision = row.precision;
    p.unit = row.unit;
    return p;
}

// --- Factory programs: plain values in parameter-index order; choices by index.

// clang-format off
constexpr mpc::PresetRow<kKelvoParameterCount> kProgramRows[] = {
    //                                            stages  Hz       spread  fb      speed  depth  mix     sync  stereo   wave  div
    mpc::presetRow<kKelvoParameterCount>("default",    {0.0f, 1000.0f,  0.0f,   50.0f,  0.15f, 50.0f, 50.0f,  0.0f, 0.0f,    1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Starlune",   {0.0f, 1000.0f,  0.0f,   -65.0f, 0.08f, 66.0f, 50.0f,  0.0f, 0.0f,    1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Uni-Vibe",   {0.0f, 4000.0f,  100.0f, 0.0f,   0.3f,  90.0f, 50.0f,  0.0f, 0.0f,    1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("8-Stager",   {1.0f, 9920.0f,  0.0f,   0.0f,   0.15f, 95.0f, 50.0f,  0.0f, 0.0f,    1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("8-Viber",    {1.0f, 16000.0f, 75.0f,  0.0f,   0.44f, 85.0f, 50.0f,  0.0f, 0.0f,    1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Wash out",   {0.0f, 7680.0f,  100.0f, 26.0f,  3.1f,  90.0f, 50.0f,  0.0f, -100.0f, 0.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Comfort",    {1.0f, 2240.0f,  35.0f,  0.0f,   0.4f,  70.0f, 50.0f,  0.0f, 100.0f,  1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Vibrato",    {0.0f, 7200.0f,  100.0f, 0.0f,   5.5f,  75.0f, 100.0f, 0.0f, 0.0f,    0.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Feedbacker", {0.0f, 16000.0f, 66.0f,  -86.0f, 0.1f,  95.0f, 100.0f, 0.0f, 0.0f,    1.0f, 7.0f}),
    mpc::presetRow<kKelvoParameterCount>("Aliens",     {1.0f, 4000.0f,  50.0f,  90.0f,  8.0f,  35.0f, 100.0f, 0.0f, 100.0f,  0.0f, 7.0f}),
};
// clang-format on
static_assert(sizeof kProgramRows / sizeof kProgramRows[0] == kKelvoProgramCount,
              "kKelvoProgramCount names the number of rows");

}  // namespace

// The table's rows stand at their indices, one per index.
constexpr bool KelvoPhaser::parameterTableInOrder() {
    constexpr size_t rows = sizeof parameterTable / sizeof parameterTable[0];
    if (rows != static_cast<size_t>(kKelvoParameterCount)) return false;
    for (size_t i = 0; i < rows; ++i)
        if (parameterTable[i].index != static_cast<int32_t>(i)) return false;
    return true;
}

KelvoPhaser::KelvoPhaser() : mpc::Plugin(kKelvoInfo) {
    static_assert(parameterTableInOrder(), "one parameter row per index, in index order");
    // The processing state and the LFO start from their member initialisers.
    lfoTickRate.store(lfo.tickRate(), kRelaxed);

    for (const ParameterRow& row : parameterTable) addParameter(makeDescriptor(row));

    for (int32_t index = 0; index < numParameters(); ++index)
        parameterChanged(index, parameter(index).defaultValue);

    for (const auto& row : kProgramRows) addPreset(row);
}

void KelvoPhaser::parameterChanged(int32_t index, float plainValue) {
    if (index >= 0 && index < kKelvoParameterCount)
        parameterTable[static_cast<size_t>(index)].apply(*this, plainValue);
}

// The sweep's position lies between manual·(1 - depth) and
// manual + depth·(1 - manual) (updateCoefficients, o² in [0, 1]), stage 0's
// corner; the others follow it down by the spread.
uint32_t KelvoPhaser::tailSamples(double rate) const {
    constexpr double kQuiet = 1.0e-5;  // -100 dBFS
    const double manual = manualPosition.load(kRelaxed);
    const double depth = lfoDepth.load(kRelaxed);
    const double top = kSweepTopAngularFrequency / rate;
    const double lowest = std::min(std::max(manual * (1.0 - depth), 0.0), 1.0);
    const double highest = std::min(std::max(manual + depth * (1.0 - manual), 0.0), 1.0);
    RingSettings ring;
    ring.stages = stageCount.load(kRelaxed);
    ring.feedback = feedbackAmount.load(kRelaxed);
    ring.spread = spreadFactor.load(kRelaxed);
    ring.lowestOmega = top * lowest;
    ring.highestOmega = top * highest;
    const double samples = std::ceil(ringSamples(ring, kQuiet));
    if (!(samples <= kLongestTailSeconds * rate) ||
        samples >= static_cast<double>(mpc::kInfiniteTail))
        return mpc::kInfiniteTail;
    return static_cast<uint32_t>(samples);
}

void KelvoPhaser::prepare(double rate, int32_t /*maxBlockSize*/) {
    // Truncate, to float, /1000 in float, truncate: 44 at 44.1 kHz, 48 at 48 kHz.
    // Below 1000 Hz that gives 0, at which the block loop could not advance, so
    // the interval is at least one sample there (an update before every sample).
    // A rate that is not a finite number of at least 1000 also gets 1, so that
    // the conversions to integer stay defined; such rates give no useful sound.
    int32_t interval = 1;
    if (rate >= 1000.0 && rate < 2147483648.0) {
        const float perMillisecond = static_cast<float>(static_cast<int32_t>(rate)) / 1000.0f;
        interval = static_cast<int32_t>(perMillisecond);
    }
    updateInterval = interval;
    samplesUntilUpdate = 0;
    const float tickRateBefore = lfo.tickRate();
    lfo.setSampleRate(static_cast<float>(rate), static_cast<float>(updateInterval));
    lfoTickRate.store(lfo.tickRate(), kRelaxed);
    // The free-running step was derived at the old tick rate (at first, the
    // construction's 44100/44): derive it again, exactly as a write of LFO
    // Speed would, so the LFO runs at its set speed at every rate and a state
    // reload, which writes the speed, changes nothing. A synchronised block
    // replaces it as ever.
    if (lfo.tickRate() != tickRateBefore) writeFreeRunningIncrement();
    omegaMax = static_cast<float>(kSweepTopAngularFrequency / rate);
    displayed[kDisplaySampleRate].store(static_cast<float>(rate), kRelaxed);
    chains[0].clear();
    chains[1].clear();
}

void KelvoPhaser::reset() {}

// The increment is derived here, on the writer's thread, with the tick rate
// of the moment; prepare calls it again when the tick rate changes. Each
// write gets the next serial, so that the audio side takes it exactly once,
// also when it repeats a value.
void KelvoPhaser::writeFreeRunningIncrement() {
    const float increment =
        PhaserLfo::freeRunningIncrement(lfoRate.load(kRelaxed), lfoTickRate.load(kRelaxed));
    IncrementWrite seen = freeRunningIncrement.load(kRelaxed);
    while (!freeRunningIncrement.compare_exchange_weak(
        seen, IncrementWrite{increment, seen.serial + 1}, kRelaxed, kRelaxed)) {
    }
}

// The settings the control side wrote since the last hand-over reach the LFO
// before its next tick or synchronisation: the last write before a tick wins.
// A free-running increment written after the block's synchronisation
// replaces the synchronised one, as a write to the oscillator itself would.
void KelvoPhaser::handOverLfoSettings() {
    const IncrementWrite written = freeRunningIncrement.load(kRelaxed);
    if (written.serial != takenIncrementSerial) {
        takenIncrementSerial = written.serial;
        lfo.setIncrement(written.radiansPerTick);
    }
    lfo.setStereo(stereoAmount.load(kRelaxed));
    lfo.setWaveform(lfoWaveform.load(kRelaxed));
    lfo.setDivision(lfoDivision.load(kRelaxed));
}

SweepSettings KelvoPhaser::sweepSettings() const {
    const MixGains gains = mixGains.load(kRelaxed);
    return SweepSettings{manualPosition.load(kRelaxed),
                         lfoDepth.load(kRelaxed),
                         spreadFactor.load(kRelaxed),
                         stageCount.load(kRelaxed),
                         feedbackAmount.load(kRelaxed),
                         gains.dry,
                         gains.wet};
}

int32_t KelvoPhaser::displayCount() const { return kKelvoDisplayValueCount; }

int32_t KelvoPhaser::readDisplay(float* values, int32_t capacity) const {
    if (!displayKnown.load(kRelaxed)) return 0;
    const int32_t count = std::min(capacity, static_cast<int32_t>(kKelvoDisplayValueCount));
    for (int32_t i = 0; i < count; ++i) values[i] = displayed[i].load(kRelaxed);
    return count;
}

void KelvoPhaser::updateCoefficients() {
    handOverLfoSettings();
    lfo.tick();
    const SweepSettings settings = sweepSettings();
    const float sweep[2] = {lfo.left(), lfo.right()};
    displayed[kDisplayLeftSweep].store(sweep[0], kRelaxed);
    displayed[kDisplayRightSweep].store(sweep[1], kRelaxed);
    displayed[kDisplayLfoPhase].store(lfo.phase(), kRelaxed);
    displayKnown.store(true, kRelaxed);

    for (int32_t channel = 0; channel < 2; ++channel) {
        AllpassChain& chain = chains[channel];
        chain.recoverNonFiniteStates();
        chain.update(sweepOmega(sweep[channel], settings, omegaMax), settings.spread,
                     settings.stages, settings.feedback);
    }
}

template <int32_t N>
void KelvoPhaser::processRun(const float* inLeft, const float* inRight, float* outLeft,
                             float* outRight, int32_t count) {
    AllpassRun<N> left(chains[0]);
    AllpassRun<N> right(chains[1]);
    const MixGains gains = mixGains.load(kRelaxed);
    float guard = denormalGuard;
    for (int32_t i = 0; i < count; ++i) {
        // Both inputs are read before either output is written: the host may
        // process in place, and with one input both chains read channel 0.
        const float xl = inLeft[i];
        const float xr = inRight[i];
        const float yl = left.process(xl, guard);
        const float yr = right.process(xr, guard);
        outLeft[i] = std::fma(gains.dry, xl, gains.wet * yl);
        outRight[i] = std::fma(gains.dry, xr, gains.wet * yr);
        guard = -guard;
    }
    left.store(chains[0]);
    right.store(chains[1]);
    denormalGuard = guard;
}

bool KelvoPhaser::pairedLoopAvailable() {
#if KELVO_PAIR_SSE
    // Also false where the system has not enabled the registers' extended state.
    return __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

bool KelvoPhaser::usePairedLoop(bool paired) {
    pairedLoop = paired && pairedLoopAvailable();
    return pairedLoop;
}

template <int32_t N>
KELVO_PAIR_TARGET void KelvoPhaser::processRunPaired(const float* inLeft, const float* inRight,
                                                     float* outLeft, float* outRight,
                                                     int32_t count) {
    simd::AllpassPairRun<N> chainsRun(chains[0], chains[1]);
    const MixGains gains = mixGains.load(kRelaxed);
    const simd::Lanes dry = simd::splat(gains.dry);
    const simd::Lanes wet = simd::splat(gains.wet);
    // The guard's sign flips every sample, so two samples per pass use the
    // two signs as constants (negation is exact).
    simd::Lanes guard = simd::splat(denormalGuard);
    const simd::Lanes nextGuard = simd::neg(guard);
    simd::Lanes offset = chainsRun.offset(guard);
    int32_t i = 0;
#if KELVO_PAIR_IN_ORDER
    // Four stages: in the order an in-order core needs (AllpassPairRun::
    // stepInOrder). Each sample's input is loaded and less its guard while the
    // previous sample's chain runs, and each mix and store fills a wait in the
    // chain: such a core does that work only where the program puts it. Inputs
    // are still read before outputs are written (in-place hosts). With eight
    // stages GCC's register allocation adds copies to that order, so eight
    // stages run as asm that chooses its registers (stepEight), the mix
    // included; only the loads and stores are GCC's.
    if constexpr (N == 8) {
        simd::Lanes state0;  // stage 0's state after even samples
        for (; i + 1 < count; i += 2) {
            const simd::Lanes raw0 = simd::make(inLeft[i], inRight[i]);
            const simd::Lanes raw1 = simd::make(inLeft[i + 1], inRight[i + 1]);
            const simd::Lanes out0 =
                chainsRun.stepEight(raw0, guard, false, dry, wet, offset, chainsRun.s[0], state0);
            const simd::Lanes out1 =
                chainsRun.stepEight(raw1, guard, true, dry, wet, offset, state0, chainsRun.s[0]);
            outLeft[i] = simd::left(out0);
            outRight[i] = simd::right(out0);
            outLeft[i + 1] = simd::left(out1);
            outRight[i + 1] = simd::right(out1);
        }
    }
    if constexpr (N == 4) {
        simd::Lanes raw0 = simd::splat(0.0f), x0 = raw0;
        if (count > 1) {
            raw0 = simd::make(inLeft[0], inRight[0]);
            x0 = simd::inorder::sub(raw0, guard);
        }
        for (; i + 1 < count; i += 2) {
            simd::Lanes raw1, x1, out;
            chainsRun.stepInOrder(x0, guard, false, offset, [&](int32_t slot, simd::Lanes y) {
                if (slot == 0) {
                    raw1 = simd::make(inLeft[i + 1], inRight[i + 1]);
                    out = simd::fma(dry, raw0, simd::mul(wet, y));
                } else if (slot == 2) {
                    x1 = simd::inorder::subNegated(raw1, guard);
                    outLeft[i] = simd::left(out);
                    outRight[i] = simd::right(out);
                }
            });
            // The next pair's first input; the last pair reads its own again.
            const int32_t ahead = i + 2 < count ? i + 2 : i + 1;
            chainsRun.stepInOrder(x1, guard, true, offset, [&](int32_t slot, simd::Lanes y) {
                if (slot == 0) {
                    raw0 = simd::make(inLeft[ahead], inRight[ahead]);
                    out = simd::fma(dry, raw1, simd::mul(wet, y));
                } else if (slot == 2) {
                    x0 = simd::inorder::sub(raw0, guard);
                    outLeft[i + 1] = simd::left(out);
                    outRight[i + 1] = simd::right(out);
                }
            });
        }
    }
#endif
    for (; i + 1 < count; i += 2) {
        // Inputs are read before outputs are written (in-place hosts).
        const simd::Lanes x0 = simd::make(inLeft[i], inRight[i]);
        const simd::Lanes x1 = simd::make(inLeft[i + 1], inRight[i + 1]);
        const simd::Lanes y0 = chainsRun.step(x0, guard, nextGuard, offset);
        const simd::Lanes out0 = simd::fma(dry, x0, simd::mul(wet, y0));
        const simd::Lanes y1 = chainsRun.step(x1, nextGuard, guard, offset);
        const simd::Lanes out1 = simd::fma(dry, x1, simd::mul(wet, y1));
        outLeft[i] = simd::left(out0);
        outRight[i] = simd::right(out0);
        outLeft[i + 1] = simd::left(out1);
        outRight[i + 1] = simd::right(out1);
    }
    if (i < count) {
        const simd::Lanes x = simd::make(inLeft[i], inRight[i]);
        const simd::Lanes y = chainsRun.step(x, guard, nextGuard, offset);
        const simd::Lanes out = simd::fma(dry, x, simd::mul(wet, y));
        outLeft[i] = simd::left(out);
        outRight[i] = simd::right(out);
        guard = nextGuard;
    }
    chainsRun.store(chains[0], chains[1]);
    denormalGuard = simd::left(guard);
}

void KelvoPhaser::process(mpc::ProcessContext& context) {
    if (syncEnabled.load(kRelaxed)) {
        handOverLfoSettings();
        const mpc::HostTimeInfo& time = context.time();
        lfo.syncToHost(time.tempo, time.ppqPosition, time.playing);
        if (time.playing != lastPlaying) {
            lastPlaying = time.playing;
            if (lastPlaying) lfo.resetPhase();
        }
    }

    if (context.inputs == nullptr || context.outputs == nullptr || context.numInputs < 1 ||
        context.numOutputs < 1)
        return;
    const float* inLeft = context.inputs[0];
    const float* inRight = context.inputs[context.numInputs < 2 ? 0 : 1];
    float* outLeft = context.outputs[0];
    float* outRight = context.outputs[context.numOutputs < 2 ? 0 : 1];
    if (inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr)
        return;

    int32_t remaining = context.numSamples;
    int32_t position = 0;
    while (remaining > 0) {
        int32_t run;
        if (samplesUntilUpdate >= 1) {
            if (samplesUntilUpdate < remaining) {
                run = samplesUntilUpdate;
                samplesUntilUpdate = 0;
            } else {
                run = remaining;
                samplesUntilUpdate -= remaining;
            }
        } else {
            updateCoefficients();
            if (remaining < updateInterval) {
                run = remaining;
                samplesUntilUpdate = updateInterval - remaining;
            } else {
                run = updateInterval;
            }
        }
        // Stage count and feedback of the last update, which gainProduct and
        // feedbackScale were computed with (the same in both chains).
        const float* l = inLeft + position;
        const float* r = inRight + position;
        float* oL = outLeft + position;
        float* oR = outRight + position;
        const bool eight = chains[0].stageCount() == kMaxStages;
        if (pairedLoop) {
            if (eight)
                processRunPaired<8>(l, r, oL, oR, run);
            else
                processRunPaired<4>(l, r, oL, oR, run);
        } else if (eight) {
            processRun<8>(l, r, oL, oR, run);
        } else {
            processRun<4>(l, r, oL, oR, run);
        }
        position += run;
        remaining -= run;
    }
}

}  // namespace kelvo

const mpc::PluginInfo& mpc::pluginInfo() { return kelvo::kKelvoInfo; }

mpc::Plugin* mpc::createPlugin() { return new kelvo::KelvoPhaser; }
