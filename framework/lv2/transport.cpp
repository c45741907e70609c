#include "framework/lv2/transport.h"

#include <cmath>

namespace mpc {
namespace {

constexpr double kSecondsPerMinute = 60.0;
constexpr double kQuarterNote = 4.0;  // beat unit of a quarter note

bool finite(double v) { return std::isfinite(v); }
// A meter the arithmetic can take: positive and of a size any score has.
bool saneMeter(double v) { return finite(v) && v > 0.0 && v <= 65536.0; }

}  // namespace

double Lv2Transport::beatsNow(double sampleRate) const {
    // The VST 2.x hosts' own formula, position / rate * tempo / 60: a render
    // anchored at 0 gives the same ppq bits in both formats.
    if (elapsed == 0.0) return anchorBeats;
    return anchorBeats + elapsed / sampleRate * beatsPerMinute / kSecondsPerMinute * speed;
}

bool Lv2Transport::apply(const Lv2Position& p, double sampleRate) {
    // Carry the running position over first, so that an object that only
    // changes the speed or tempo continues from where the transport is.
    anchorBeats = beatsNow(sampleRate);
    anchorFrame += elapsed * speed;
    elapsed = 0.0;
    known = true;

    bool sane = true;
    // Whether a field may be taken; one the host gave that may not is counted.
    const auto usable = [&sane](bool given, bool ok) {
        if (given && !ok) sane = false;
        return given && ok;
    };
    if (usable(p.hasSpeed, finite(p.speed))) speed = p.speed;
    if (usable(p.hasTempo, finite(p.beatsPerMinute))) {
        beatsPerMinute = p.beatsPerMinute;
        tempoKnown = true;
    }
    if (usable(p.hasBeatsPerBar, saneMeter(p.beatsPerBar))) beatsPerBar = p.beatsPerBar;
    if (usable(p.hasBeatUnit, saneMeter(p.beatUnit))) beatUnit = p.beatUnit;
    if (usable(p.hasFrame, finite(p.frame))) anchorFrame = p.frame;
    if (usable(p.hasBar && p.hasBarBeat, finite(p.bar) && finite(p.barBeat))) {
        anchorBeats = p.bar * beatsPerBar + p.barBeat;
        beatKnown = true;
    } else if (usable(p.hasBeat, finite(p.beat))) {
        anchorBeats = p.beat;
        beatKnown = true;
    }

    // What stays the same until the host says more, worked out once.
    still = HostTimeInfo{};
    still.valid = true;
    still.playing = speed != 0.0;
    still.tempoValid = tempoKnown;
    still.tempo = beatsPerMinute;
    still.timeSigNumerator = static_cast<int32_t>(std::lround(beatsPerBar));
    still.timeSigDenominator = static_cast<int32_t>(std::lround(beatUnit));
    still.ppqPositionValid = beatKnown;
    toQuarters = kQuarterNote / beatUnit;
    return sane;
}

HostTimeInfo Lv2Transport::timeInfo(double sampleRate) const {
    HostTimeInfo info = still;
    if (!known) return info;
    info.samplePosition = anchorFrame + elapsed * speed;
    if (beatKnown) {
        const double beats = beatsNow(sampleRate);
        info.ppqPosition = beats * toQuarters;
        info.barStartPosition = std::floor(beats / beatsPerBar) * beatsPerBar * toQuarters;
    }
    return info;
}

void Lv2Transport::advance(int32_t frames) {
    if (speed != 0.0 && frames > 0) elapsed += frames;
}

}  // namespace mpc
