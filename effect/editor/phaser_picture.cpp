#include "effect/editor/phaser_picture.h"

#include <cmath>

namespace kelvo::editor {

namespace {
constexpr double kPi = 3.141592653589793;
}

double frequencyPosition(double hz) {
    return std::log(hz / kLowestHz) / std::log(kHighestHz / kLowestHz);
}

double frequencyAt(double position) {
    return kLowestHz * std::pow(kHighestHz / kLowestHz, position);
}

ChannelResponse::ChannelResponse(const SweepSettings& settings, float lfoOutput, double sampleRate)
    : rate(sampleRate), dry(settings.dry), wet(settings.wet) {
    const float omegaMax = static_cast<float>(kSweepTopAngularFrequency / sampleRate);
    cascade.update(KelvoPhaser::sweepOmega(lfoOutput, settings, omegaMax), settings.spread,
                   settings.stages, settings.feedback);
}

// Complex arithmetic written out: the library's division checks for
// infinities at every call, which the sweep's hundreds of points a frame do
// not need (no denominator here comes near 0).
double ChannelResponse::magnitude(double hz) const {
    const double w = 2.0 * kPi * hz / rate;
    return std::sqrt(squaredMagnitude(std::cos(w), std::sin(w)));
}

double ChannelResponse::squaredMagnitude(double cosOmega, double sinOmega) const {
    const double c = cosOmega;
    const double s = -sinOmega;  // z^-1 = c + j·s
    double gRe = 1.0, gIm = 0.0;
    for (int32_t k = 0; k < cascade.stageCount(); ++k) {
        const double a = cascade.coefficient(k);
        // (a + z^-1) / (1 + a·z^-1)
        const double nRe = a + c, nIm = s;
        const double dRe = 1.0 + a * c, dIm = a * s;
        const double d = dRe * dRe + dIm * dIm;
        const double qRe = (nRe * dRe + nIm * dIm) / d;
        const double qIm = (nIm * dRe - nRe * dIm) / d;
        const double re = gRe * qRe - gIm * qIm;
        gIm = gRe * qIm + gIm * qRe;
        gRe = re;
    }
    // dry + wet·G / (1 + f·G)
    const double f = cascade.feedbackAmount();
    const double dRe = 1.0 + f * gRe, dIm = f * gIm;
    const double d = dRe * dRe + dIm * dIm;
    const double hRe = dry + wet * (gRe * dRe + gIm * dIm) / d;
    const double hIm = wet * (gIm * dRe - gRe * dIm) / d;
    return hRe * hRe + hIm * hIm;
}

double lfoShape(LfoWaveform waveform, double phase) {
    if (waveform == LfoWaveform::Sine) return 0.5 * (std::cos(phase) + 1.0);
    // T(t) = |t + 1| for t < 0, else |t - 1|, t = φ/π wrapped into [-1, 1).
    double t = std::fmod(phase / kPi + 1.0, 2.0);
    if (t < 0.0) t += 2.0;
    t -= 1.0;
    return t < 0.0 ? std::fabs(t + 1.0) : std::fabs(t - 1.0);
}

}  // namespace kelvo::editor
