// PhaserLfo: the sweep oscillator of the phaser, ticked once per coefficient
// update (about 1000 ticks a second) by the audio thread.
//
// One cycle is 2π of phase; the phase runs in [-2π, 2π), so the range holds two
// cycles, which the slow envelope of width mode spans (period 4π). Outputs
// `left` and `right` lie in [0, 1]:
//   Sine      a(φ) = (cos φ + 1) / 2
//   Triangle  a(φ) = T(φ/π), T(t) = |t + 1| for t < 0, else |t - 1|
// Stereo is either a phase lead of the right output (offset mode) or one shared
// phase whose depth a 4π-periodic envelope b(φ) splits between the sides
// (width mode): left = a·E(b), right = a·E(1 - b), E(x) = 1 + widthAmount·(x - 1).
//
// A plain value: it keeps no cross-thread state, so whoever owns it calls it
// from one thread at a time (KelvoPhaser: the audio thread, or prepare while
// no block runs; it hands parameter changes over before each tick).
#pragma once

#include <cstdint>

namespace kelvo {

enum class LfoWaveform : int32_t { Sine = 0, Triangle = 1 };

constexpr int32_t kDivisionCount = 20;

// Length of one LFO cycle in quarter-note beats, per LFO Division choice
// (index 0 "16/1" ... index 19 "1/16"). Row 6, the dotted double whole, is 10.
inline constexpr float kDivisionBeats[kDivisionCount] = {
    64.0f, 48.0f, 32.0f, 24.0f,       16.0f, 12.0f, 10.0f,       8.0f, 6.0f,   4.0f,
    3.0f,  2.0f,  1.5f,  4.0f / 3.0f, 1.0f,  0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 0.25f};

class PhaserLfo {
public:
    // [main-thread & !active] In prepare. Sample rate in Hz and the update interval
    // in samples. A new rate restarts the phase and sets tickRate; the same
    // rate changes nothing. The increment is left to the owner, who knows
    // whether it is free-running: KelvoPhaser::prepare derives it again.
    void setSampleRate(float sampleRate, float interval);
    // [audio-thread] Phase back to -2π, wrap count to 0.
    void resetPhase();
    // [audio-thread] Outputs from the current phase, then the phase advances.
    void tick();
    // [audio-thread] Once per block while synchronised. Tempo-based
    // increment (tempo in bpm as the host gives it); while playing, nudges the
    // phase forward to the nearest point of the host's sixteenth grid
    // (position in quarter notes), by less than half a sixteenth.
    void syncToHost(double tempo, double ppqPosition, bool playing);

    // --- Settings. [audio-thread] Between ticks: KelvoPhaser hands them
    // over before each tick.
    // Free-running frequency in Hz (0 to 25); rewrites the increment.
    void setRate(float frequency);
    // Off rewrites the free-running increment; on waits for syncToHost.
    void setSync(bool on);
    // Stereo amount in [-1, 1]: above 0.5 width mode, else phase offset.
    void setStereo(float amount);
    void setWaveform(LfoWaveform waveformShape) { shape = waveformShape; }
    // Row of kDivisionBeats; stored as given, see divisionBeats().
    void setDivision(int32_t index) { divisionIndex = index; }
    // The increment in radians per tick, derived elsewhere (the owner's
    // free-running step, handed over); the next syncToHost or setRate
    // replaces it.
    void setIncrement(float radiansPerTick) { increment = radiansPerTick; }

    // [audio-thread] Cycle length in beats of the stored division. An index
    // outside the table reads its nearer end (below 0: row 0, above 19: row
    // 19), so a stray value from a direct caller can never read past the
    // table; the stored index stays what the setter was given.
    float divisionBeats() const;

    // [any-thread] The increment, radians per tick, of a free-running rate in
    // Hz at tickRate ticks per second.
    static float freeRunningIncrement(float frequency, float ticks);

    // --- Read-outs. [audio-thread] Or whoever owns the value.
    float left() const { return leftOut; }       // output for the left chain, [0, 1]
    float right() const { return rightOut; }     // output for the right chain, [0, 1]
    float phase() const { return phaseAngle; }   // radians, [-2π, 2π)
    int32_t wraps() const { return wrapCount; }  // since the last restart, modulo 3
    float tickRate() const { return ticksPerSecond; }
    float phaseIncrement() const { return increment; }  // radians per tick
    bool widthMode() const { return inWidthMode; }
    float widthAmount() const { return widthShare; }
    float phaseOffset() const { return offsetAngle; }
    float rate() const { return frequencyHz; }
    LfoWaveform waveform() const { return shape; }
    int32_t division() const { return divisionIndex; }
    float lastSampleRate() const { return currentSampleRate; }

private:
    friend struct PhaserLfoProbe;  // tests only: places the phase directly

    // --- State.
    float leftOut = 0.0f;
    float rightOut = 0.0f;
    float currentSampleRate = 44100.0f;  // Hz
    float phaseAngle = -6.2831855f;      // radians, [-2π, 2π)
    int32_t wrapCount = 0;               // wraps of the phase since its last restart, modulo 3

    // --- Settings.
    float ticksPerSecond = 44100.0f / 44.0f;
    bool inWidthMode = false;
    LfoWaveform shape = LfoWaveform::Sine;
    int32_t divisionIndex = 10;
    float increment = 0.0f;    // radians per tick
    float offsetAngle = 0.0f;  // radians, right ahead of left (offset mode)
    float frequencyHz = 0.0f;
    float widthShare = 0.0f;  // [0, 1], width mode only

    // Phase = next, less 4π (counted in wraps) when next is 2π or more; a
    // next of 6π or more is reduced modulo 4π, an infinite one restarts.
    void moveForwardTo(float next);
};

}  // namespace kelvo
