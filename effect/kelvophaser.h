// KelvoPhaser: the stereo phaser effect. Declares its eleven parameters and ten
// factory programs to the framework and runs two swept all-pass cascades
// (effect/allpass.h) driven by one LFO (effect/lfo.h).
//
// Signal path per channel: y = G(z)/(1 + f·G(z)) · x (four or eight all-pass
// stages G with delay-free feedback f), out = dry·x + wet·y with equal-power
// gains. Coefficients are recomputed on a fixed grid of about one update per
// millisecond that runs on across blocks; nothing is smoothed in between.
//
// Threads: parameterChanged runs on whichever thread commits a value, possibly
// during process; every value it derives is one relaxed atomic word (the two
// mix gains share one 64-bit word, as do the LFO increment and its serial),
// read by the audio thread at its next update or run of samples. The LFO and
// the chains are plain values, touched only by prepare and process: the LFO's
// settings are handed to it before each tick.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "effect/allpass.h"
#include "effect/lfo.h"
#include "framework/plugin.h"

namespace kelvo {

// Parameter indices, in the order of the parameter table (kelvophaser.cpp),
// which says what each one is. Hosts refer to parameters by index (automation,
// the effect record): add new ones at the end, before the count.
enum KelvoParameter : int32_t {
    kStages,
    kManual,
    kSpread,
    kFeedback,
    kLfoSpeed,
    kLfoDepth,
    kMix,
    kLfoSync,
    kStereo,
    kLfoWaveform,
    kLfoDivision,
    kKelvoParameterCount
};

constexpr int32_t kKelvoProgramCount = 10;

// The top of the sweep, Manual at its maximum, in Hz.
constexpr float kSweepTopHz = 16000.0f;
// The same as an angular frequency, 2π·16000 rad/s.
constexpr double kSweepTopAngularFrequency =
    2.0 * 3.141592653589793 * static_cast<double>(kSweepTopHz);

// What readDisplay publishes, by position: the LFO's outputs for the left and
// right chains ([0, 1], as sweepOmega takes them) and its phase (radians,
// [-2π, 2π)), as of the last coefficient update, and the sample rate in Hz
// they apply at.
enum KelvoDisplayValue : int32_t {
    kDisplayLeftSweep,
    kDisplayRightSweep,
    kDisplayLfoPhase,
    kDisplaySampleRate,
    kKelvoDisplayValueCount
};

// What a coefficient update reads of the parameters, derived as the audio
// uses it; an editor draws the response from the same values.
struct SweepSettings {
    float manual;    // Manual / kSweepTopHz, [0, 1]
    float depth;     // [0, 1]
    float spread;    // corner ratio of consecutive stages, [0.5, 1]
    int32_t stages;  // 4 or 8
    float feedback;  // [-0.99, 0.99], positive = negative feedback
    float dry;       // equal-power mix gains
    float wet;
};

class KelvoPhaser : public mpc::Plugin {
public:
    KelvoPhaser();

    // [any-thread] Stage 0's angular frequency in rad/sample for an LFO
    // output in [0, 1]; omegaMax is kSweepTopAngularFrequency / sample rate.
    // The output is squared so that the sweep dwells in the low frequencies.
    static float sweepOmega(float lfoOutput, const SweepSettings& settings, float omegaMax) {
        const float o = lfoOutput;
        const float position =
            std::fma(settings.depth, std::fma(o, o, -settings.manual), settings.manual);
        return position < 0.0f ? 0.0f : (position > 1.0f ? omegaMax : position * omegaMax);
    }
    // [any-thread] The settings of the current parameter values.
    SweepSettings sweepSettings() const;

    // [main-thread & !active] Also on the audio thread before a block that
    // finds the effect unprepared. Update grid, omegaMax, LFO tick rate and,
    // when that changed, the free-running LFO step; clears
    // both chains. maxBlockSize is not needed.
    void prepare(double sampleRate, int32_t maxBlockSize) override;
    // [main-thread & !active] Also on the audio thread before a block after a
    // program change or state load. Nothing to do: states, LFO phase and grid
    // carry on.
    void reset() override;
    // [audio-thread] One block, or one part of a block the host's events split.
    void process(mpc::ProcessContext& context) override;
    // [any-thread] Applies the parameter's table row;
    // indices outside the table are ignored.
    void parameterChanged(int32_t index, float plainValue) override;
    // [any-thread] The editor's own library, installed beside each plug-in binary.
    const char* editorModule() const override { return "kelvophaser-editor.so"; }
    // [any-thread] Until the ring of the feedback loop (effect/ring.h) stays
    // below -100 dBFS over the whole sweep the settings allow; kInfiniteTail
    // past kLongestTailSeconds, or where a stage reaches 0 Hz and holds.
    uint32_t tailSamples(double rate) const override;
    static constexpr double kLongestTailSeconds = 60.0;
    // [any-thread] kKelvoDisplayValueCount.
    int32_t displayCount() const override;
    // [any-thread] The KelvoDisplayValue values, up to `capacity` of them.
    int32_t readDisplay(float* values, int32_t capacity) const override;

    // [main-thread & !active] Read-only views of the processing state, for tests
    // and diagnostics. channel: 0 left, 1 right.
    const AllpassChain& chain(int32_t channel) const { return chains[channel == 0 ? 0 : 1]; }
    const PhaserLfo& oscillator() const { return lfo; }
    int32_t updateIntervalSamples() const { return updateInterval; }
    int32_t samplesToNextUpdate() const { return samplesUntilUpdate; }

    // The sample loop runs both chains side by side in SIMD lanes where the
    // processor allows (always on ARM; on x86-64 with FMA instructions), else
    // one after the other. Both forms give the same bits. Chosen at
    // construction; tests and benchmarks may switch. Returns the form in use.
    // [any-thread]
    static bool pairedLoopAvailable();
    // [main-thread & !active]
    bool usePairedLoop(bool paired);
    // [main-thread & !active]
    bool pairedLoopInUse() const { return pairedLoop; }

    // One row of the parameter table (kelvophaser.cpp): what a parameter is
    // and what applying its value does. Adding a parameter means an index
    // above, a row there, a value in each program row, and the code that reads
    // what the row stores.
    struct ParameterRow;

private:
    static const ParameterRow parameterTable[];
    static constexpr bool parameterTableInOrder();

    // Both gains in one word, so a Mix change lands whole between two runs.
    struct MixGains {
        float dry;
        float wet;
    };
    static_assert(std::atomic<MixGains>::is_always_lock_free,
                  "mix gains must be one lock-free word");
    static_assert(std::atomic<float>::is_always_lock_free &&
                      std::atomic<int32_t>::is_always_lock_free &&
                      std::atomic<bool>::is_always_lock_free &&
                      std::atomic<LfoWaveform>::is_always_lock_free,
                  "derived values must be lock-free words");

    // [any-thread] Publishes the free-running LFO increment of lfoRate.
    void writeFreeRunningIncrement();
    // [audio-thread] The LFO settings written since, handed to the oscillator.
    void handOverLfoSettings();
    void updateCoefficients();
    // A run: the samples between two coefficient updates. The scalar
    // reference form and the paired form.
    template <int32_t N>
    void processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                    int32_t count);
    template <int32_t N>
    void processRunPaired(const float* inLeft, const float* inRight, float* outLeft,
                          float* outRight, int32_t count);

    // --- Derived from parameters (written by parameterChanged, any thread).
    std::atomic<int32_t> stageCount{4};  // 4 or 8
    std::atomic<bool> syncEnabled{false};
    std::atomic<float> manualPosition{0.0f};  // Manual / kSweepTopHz, [0, 1]
    std::atomic<float> feedbackAmount{0.0f};  // [-0.99, 0.99], positive = negative feedback
    std::atomic<float> spreadFactor{1.0f};    // corner ratio of consecutive stages, [0.5, 1]
    std::atomic<float> lfoDepth{0.0f};        // [0, 1]
    std::atomic<MixGains> mixGains{MixGains{1.0f, 0.0f}};
    // LFO settings, handed to the oscillator on the audio thread.
    std::atomic<float> lfoRate{0.0f};       // Hz
    std::atomic<float> stereoAmount{0.0f};  // [-1, 1]
    std::atomic<LfoWaveform> lfoWaveform{LfoWaveform::Sine};
    std::atomic<int32_t> lfoDivision{10};  // row of kDivisionBeats
    // Free-running increment, radians per tick, and the serial of its write.
    struct IncrementWrite {
        float radiansPerTick;
        uint32_t serial;
    };
    std::atomic<IncrementWrite> freeRunningIncrement{IncrementWrite{0.0f, 0}};
    static_assert(std::atomic<IncrementWrite>::is_always_lock_free,
                  "the increment and its serial must be one lock-free word");
    // The LFO's tick rate, for increments derived on the control side; written
    // by prepare.
    std::atomic<float> lfoTickRate{0.0f};

    // --- Published for an editor by each coefficient update (audio thread).
    std::atomic<float> displayed[kKelvoDisplayValueCount] = {};
    std::atomic<bool> displayKnown{false};

    // --- Audio side (prepare and process only).
    bool lastPlaying = false;        // transport state at the last synchronised block
    int32_t updateInterval = 44;     // samples between coefficient updates, >= 1
    int32_t samplesUntilUpdate = 0;  // 0: an update comes before the next sample
    // kSweepTopAngularFrequency / sample rate, rad/sample; set for 44.1 kHz until prepare.
    float omegaMax = static_cast<float>(kSweepTopAngularFrequency / 44100.0);
    AllpassChain chains[2];  // 0 left, 1 right
    PhaserLfo lfo;
    uint32_t takenIncrementSerial = 0;  // serial of the last increment handed over
    float denormalGuard = 1.0e-13f;     // sign flips every sample
    bool pairedLoop = pairedLoopAvailable();
};

}  // namespace kelvo
