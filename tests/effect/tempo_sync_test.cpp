// The tempo-synced oscillator over whole renders through the effect, as a host
// drives it: transport playing from the start, position moving block by block.
// Whatever the block size, the oscillator must run at the tempo (complete the
// tempo's number of cycles) and the alignment to the host's position must never
// push it far ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
#include "tests/effect/effect_rig.h"

using namespace kelvo;  // the effect's names

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

struct SyncedRun {
    double largestMove = 0.0;     // sixteenths, largest forward move by an alignment
    double smallestMove = 0.0;    // sixteenths, most negative (only rounding may show)
    double largestMoveAt = 0.0;   // seconds
    double cycles = 0.0;          // completed since the transport start, wraps included
    double expectedCycles = 0.0;  // at the tempo, up to the time the phase stands for
};

// Renders `seconds` of silence at `block` samples a call and follows the
// oscillator's phase from block start to block start: what the ticks of a
// block do not account for is the alignment's move.
SyncedRun renderSynced(double sampleRate, double tempo, int32_t division, int32_t block,
                       double seconds) {
    KelvoPhaser effect;
    mpc::PluginAccess::setParameterPlain(effect, kLfoSync, 1.0f);
    mpc::PluginAccess::setParameterPlain(effect, kLfoDivision, static_cast<float>(division));
    effect.prepare(sampleRate, block);
    const PhaserLfo& lfo = effect.oscillator();
    const double sixteenth = kTwoPi / (4.0 * kDivisionBeats[division]);  // radians

    const rig::Stereo in(static_cast<size_t>(block));
    rig::Stereo out(static_cast<size_t>(block));
    const auto total = static_cast<int64_t>(seconds * sampleRate);
    SyncedRun run;
    double advance = 0.0;  // radians since the transport start
    int64_t ticks = 0;
    for (int64_t start = 0; start < total; start += block) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(block, total - start));
        mpc::HostTimeInfo time;
        time.valid = time.tempoValid = time.ppqPositionValid = true;
        time.tempo = tempo;
        time.playing = true;
        time.ppqPosition = static_cast<double>(start) / sampleRate * tempo / 60.0;

        const float phaseBefore = lfo.phase();
        const int32_t wrapsBefore = lfo.wraps();
        const int32_t untilUpdate = effect.samplesToNextUpdate();
        const int32_t interval = effect.updateIntervalSamples();
        const int32_t blockTicks =
            n > untilUpdate ? (n - untilUpdate + interval - 1) / interval : 0;
        rig::processBlock(effect, in, out, 0, n, time);

        // The first block restarts the phase after aligning it, both at -2π.
        const double step = static_cast<double>(lfo.phase()) - phaseBefore +
                            kFourPi * ((lfo.wraps() - wrapsBefore + 3) % 3);
        const double move =
            (step - blockTicks * static_cast<double>(lfo.phaseIncrement())) / sixteenth;
        if (move > run.largestMove) {
            run.largestMove = move;
            run.largestMoveAt = static_cast<double>(start) / sampleRate;
        }
        run.smallestMove = std::min(run.smallestMove, move);
        advance += step;
        ticks += blockTicks;
    }
    run.cycles = advance / kTwoPi;
    const double reached = static_cast<double>(ticks * effect.updateIntervalSamples()) / sampleRate;
    run.expectedCycles = reached * tempo / 60.0 / kDivisionBeats[division];
    return run;
}

TEST(TempoSync, OscillatorKeepsTheTempoAndIsNeverPushedFarAheadAtAnyBlockSize) {
    // "1/4", "1/1", "1/2T", "1/4T", "1/16.": whole, triplet and dotted cycles.
    const int32_t divisions[] = {14, 9, 13, 16, 18};
    const double tempos[] = {120.0, 97.3};
    const double sampleRates[] = {44100.0, 96000.0};
    const int32_t blocks[] = {1, 37, 64, 512, 4096};
    // Long enough for the sixteenth-boundary pushes to show at every block size
    // (at blocks of 512 the first came after 2.1 s), short enough under qemu.
    const double seconds = 4.0;
    for (double sampleRate : sampleRates) {
        for (double tempo : tempos) {
            for (int32_t division : divisions) {
                for (int32_t block : blocks) {
                    SCOPED_TRACE(testing::Message()
                                 << sampleRate << " Hz, " << tempo << " bpm, division " << division
                                 << ", blocks of " << block);
                    const SyncedRun run = renderSynced(sampleRate, tempo, division, block, seconds);
                    EXPECT_LT(run.largestMove, 0.5) << "at " << run.largestMoveAt << " s";
                    EXPECT_GT(run.smallestMove, -1e-3);
                    EXPECT_NEAR(run.cycles, run.expectedCycles, 0.01);
                }
            }
        }
    }
}

}  // namespace
