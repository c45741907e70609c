#include "effect/editor/phaser_picture.h"

#include <cmath>
#include <complex>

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
    using Complex = std::complex<double>;
    const Complex zInv = std::polar(1.0, -2.0 * kPi * hz / rate);
    Complex g = 1.0;
    for (int32_t k = 0; k < cascade.stageCount(); ++k) {
        const double a = cascade.coefficient(k);
        g *= (a + zInv) / (1.0 + a * zInv);
    }
    return std::abs(dry + wet * g / (1.0 + static_cast<double>(cascade.feedbackAmount()) * g));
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
