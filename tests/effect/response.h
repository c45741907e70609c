// Frequency-response helpers for the effect tests: the DFT of a measured
// impulse response, and the analytic response of an all-pass cascade with
// delay-free feedback, both in double precision.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace response {

using Complex = std::complex<double>;

constexpr double kPi = 3.141592653589793;

// Σ h[n]·e^{-jωn}, ω in rad/sample. Exact for an impulse response that has
// died away within h.
inline Complex dft(const std::vector<float>& h, double omega) {
    Complex sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -omega * n);
    return sum;
}

// One first-order stage (a + z^-1) / (1 + a z^-1) at z = e^{jω}.
inline Complex allpassStage(double a, double omega) {
    const Complex zInv = std::polar(1.0, -omega);
    return (a + zInv) / (1.0 + a * zInv);
}

// G = Π stages; with feedback f (input x - f·y): G / (1 + f·G).
inline Complex cascade(const std::vector<double>& coefficients, double feedback, double omega) {
    Complex g = 1.0;
    for (double a : coefficients) g *= allpassStage(a, omega);
    return g / (1.0 + feedback * g);
}

// Phase of one stage whose corner parameter is w (rad/sample before warping):
// the bilinear image of an analog first-order all-pass, -2·atan(tan(ω/2) / (w/2)),
// -90 degrees at ω = 2·atan(w/2). Returns the ω at which it reaches `phase` (in (-π, 0)).
inline double stageFrequencyForPhase(double w, double phase) {
    return 2.0 * std::atan(std::tan(-phase / 2.0) * (w / 2.0));
}

}  // namespace response
