// The host's transport as LV2 tells it (time:Position objects, sent when it
// changes), carried forward between them, and read out per block as the same
// HostTimeInfo the VST 2.x frame builds.
#pragma once

#include <cstdint>

#include "framework/processing.h"

namespace mpc {

// One time:Position object: the fields it carried. Beats are in the meter's
// beat unit (time:beatUnit), bars count from 0.
struct Lv2Position {
    bool hasFrame = false, hasSpeed = false, hasTempo = false, hasBar = false, hasBarBeat = false,
         hasBeat = false, hasBeatsPerBar = false, hasBeatUnit = false;
    double frame = 0.0;
    double speed = 0.0;
    double beatsPerMinute = 0.0;
    double bar = 0.0;
    double barBeat = 0.0;
    double beat = 0.0;
    double beatsPerBar = 0.0;
    double beatUnit = 0.0;
};

// [audio-thread] Plain value; nothing allocates.
class Lv2Transport {
public:
    // Takes what the host said; values that are not finite, and meters that
    // are not positive (or beyond 65536), leave the previous value in place
    // (the transport carries on from them, so a repair of one reading would
    // not do) and make it false.
    bool apply(const Lv2Position& position, double sampleRate);
    // The block's time information, as the VST 2.x frame would build it.
    HostTimeInfo timeInfo(double sampleRate) const;
    // frames of audio have run since the last reading.
    void advance(int32_t frames);

private:
    double beatsNow(double sampleRate) const;

    bool known = false;
    bool tempoKnown = false;
    bool beatKnown = false;
    double speed = 0.0;
    double beatsPerMinute = 120.0;
    double beatsPerBar = 4.0;
    double beatUnit = 4.0;
    // Where the host last placed the transport, and the frames run since
    // (counted while it rolls): positions are always anchor + elapsed, never
    // sums of per-block steps, so they do not drift.
    double anchorBeats = 0.0;
    double anchorFrame = 0.0;
    double elapsed = 0.0;
    // The reading's fields that change only with what the host says.
    HostTimeInfo still;
    double toQuarters = 1.0;  // quarter notes a beat
};

}  // namespace mpc
