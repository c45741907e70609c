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

double ChannelResponse::magnitude(double hz) const {
    const double w = 2.0 * kPi * hz / rate;
    return std::sqrt(squaredMagnitude(std::cos(w), std::sin(w)));
}

// Complex arithmetic written out, with G as the product of the stages'
// numerators over the product of their denominators, so that a point costs
// one division: the editor evaluates hundreds of them a frame.
double ChannelResponse::squaredMagnitude(double cosOmega, double sinOmega) const {
    const double c = cosOmega;
    const double s = -sinOmega;  // z^-1 = c + j·s
    double nRe = 1.0, nIm = 0.0, dRe = 1.0, dIm = 0.0;
    for (int32_t k = 0; k < cascade.stageCount(); ++k) {
        const double a = cascade.coefficient(k);
        // (a + z^-1) and (1 + a·z^-1)
        const double re = nRe * (a + c) - nIm * s;
        nIm = nRe * s + nIm * (a + c);
        nRe = re;
        const double dr = dRe * (1.0 + a * c) - dIm * (a * s);
        dIm = dRe * (a * s) + dIm * (1.0 + a * c);
        dRe = dr;
    }
    // H = dry + wet·G / (1 + f·G) = (dry·(D + f·N) + wet·N) / (D + f·N), G = N / D
    const double f = cascade.feedbackAmount();
    const double lRe = dRe + f * nRe, lIm = dIm + f * nIm;
    const double topRe = dry * lRe + wet * nRe, topIm = dry * lIm + wet * nIm;
    return (topRe * topRe + topIm * topIm) / (lRe * lRe + lIm * lIm);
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
