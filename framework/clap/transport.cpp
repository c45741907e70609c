/*
 * Turns one CLAP transport record into the HostTimeInfo the core reads. Each flag bit decides
 * whether its group of fields is copied, so a field whose flag is clear keeps the HostTimeInfo
 * default. Beat positions arrive as fixed-point beat time and become quarter notes through
 * beats(). The seconds position becomes a sample position through the given sample rate.
 */
#include "framework/clap/transport.h"

namespace mpc {
namespace {

// Fixed-point beat time to quarter notes: a value of 3 * kClapBeatTimeFactor gives 3.0.
double beats(int64_t beatTime) {
    return static_cast<double>(beatTime) / static_cast<double>(kClapBeatTimeFactor);
}

}  // namespace

HostTimeInfo hostTimeFromClap(const ClapEventTransport& t, double sampleRate) {
    HostTimeInfo info;
    // Set with no flag check, because a transport record is present whenever this is called.
    info.valid = true;
    info.playing = (t.flags & kClapTransportIsPlaying) != 0;
    info.recording = (t.flags & kClapTransportIsRecording) != 0;
    info.cycleActive = (t.flags & kClapTransportIsLoopActive) != 0;
    // A tempo that is no number or a meter of 0 is repaired, and reported,
    // where host time enters the core.
    info.tempoValid = (t.flags & kClapTransportHasTempo) != 0;
    if (info.tempoValid) info.tempo = t.tempo;
    info.ppqPositionValid = (t.flags & kClapTransportHasBeatsTimeline) != 0;
    if (info.ppqPositionValid) {
        info.ppqPosition = beats(t.songPosBeats);
        info.barStartPosition = beats(t.barStart);
        info.cycleStartPosition = beats(t.loopStartBeats);
        info.cycleEndPosition = beats(t.loopEndBeats);
    }
    // Fixed-point seconds are turned into seconds and then into samples: 1.5 seconds at 48000 Hz
    // gives 72000.
    if ((t.flags & kClapTransportHasSecondsTimeline) != 0)
        info.samplePosition = static_cast<double>(t.songPosSeconds) /
                              static_cast<double>(kClapSecTimeFactor) * sampleRate;
    if ((t.flags & kClapTransportHasTimeSignature) != 0) {
        info.timeSigNumerator = t.timeSigNumerator;
        info.timeSigDenominator = t.timeSigDenominator;
    }
    return info;
}

}  // namespace mpc
