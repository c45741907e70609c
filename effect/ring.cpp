/*
 * Estimates how long the phaser's feedback loop rings: the largest pole radius over the sweep's
 * two ends goes into the decay envelope, which is then solved for the sample count by fixed-point
 * iteration.
 */
#include "effect/ring.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace kelvo {

double slowestPoleRadius(int32_t stages, double feedback, double omega) {
    // At omega = 2 the coefficient is 0; at omega = 0 it is -1, which puts a pole on the unit
    // circle.
    const double a = (omega - 2.0) / (omega + 2.0);
    if (feedback == 0.0) return std::fabs(a);
    const double n = static_cast<double>(stages);
    const double magnitude = std::pow(std::fabs(feedback), 1.0 / n);
    const double angle0 = feedback < 0.0 ? 0.0 : 3.141592653589793;  // arg(-f)
    double radius = 0.0;
    for (int32_t j = 0; j < stages; ++j) {
        const std::complex<double> c =
            std::polar(magnitude, (angle0 + 2.0 * 3.141592653589793 * j) / n);
        radius = std::max(radius, std::abs((c - a) / (1.0 - a * c)));
    }
    return radius;
}

namespace {

double sweepPointRadius(const RingSettings& s, double omega) {
    const double lowest = omega * std::pow(s.spread, s.stages - 1);
    const double mean = omega * std::pow(s.spread, 0.5 * (s.stages - 1));
    return std::max(slowestPoleRadius(s.stages, s.feedback, mean),
                    slowestPoleRadius(1, 0.0, lowest));
}

}  // namespace

double ringSamples(const RingSettings& s, double level) {
    const double r =
        std::max(sweepPointRadius(s, s.lowestOmega), sweepPointRadius(s, s.highestOmega));
    // The negated test also sends a NaN radius to infinity.
    if (!(r < 1.0)) return std::numeric_limits<double>::infinity();
    if (r == 0.0) return static_cast<double>(s.stages);
    // Capping |f| at 0.999 keeps the gain finite, at most 2000.
    const double gain = 2.0 / (1.0 - std::min(std::fabs(s.feedback), 0.999));
    const double target = std::log(level / gain);
    // A level at or above the envelope's starting value needs no samples.
    if (target >= 0.0) return 0.0;
    const double logR = std::log(r);
    const int32_t order = std::max(s.stages - 1, 0);
    double factorial = 1.0;
    for (int32_t k = 2; k <= order; ++k) factorial *= k;
    // n = (target - ln P(n)) / ln r grows with n and P grows only as a power:
    // from the bound without P the iteration rises to the fixed point.
    double n = target / logR;
    for (int32_t i = 0; i < 30; ++i) {
        const double growth = 1.0 + std::pow(2.0 * (1.0 - r) * n, order) / factorial;
        const double next = (target - std::log(growth)) / logR;
        // Also stops on a runaway or NaN estimate.
        if (!(next < 1e15)) return std::numeric_limits<double>::infinity();
        if (std::fabs(next - n) < 0.5) return next;
        n = next;
    }
    // After 30 rounds without a step under half a sample, the last estimate stands.
    return n;
}

}  // namespace kelvo
