// The ring bound of the feedback loop (effect/ring.h) and the tail the effect
// derives from it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "effect/kelvophaser.h"
#include "effect/ring.h"
#include "framework/plugin_access.h"

namespace {

using namespace kelvo;
using Complex = std::complex<double>;

// The roots of (z + a)^N + f·(1 + a z)^N by Durand–Kerner, from its
// expanded coefficients: fine where the roots are apart (|f| well above 0,
// corners well above 0, where they crowd toward z = 1 and the expanded form
// loses them; hence the closed form).
std::vector<Complex> loopPoles(int32_t stages, double f, double omega) {
    const double a = (omega - 2.0) / (omega + 2.0);
    std::vector<double> c(static_cast<size_t>(stages) + 1, 0.0);  // c[k]: z^k
    double binomial = 1.0;
    for (int32_t k = 0; k <= stages; ++k) {
        c[static_cast<size_t>(k)] = binomial * (std::pow(a, stages - k) + f * std::pow(a, k));
        binomial = binomial * (stages - k) / (k + 1);
    }
    auto value = [&](Complex z) {
        Complex sum = 0.0;
        for (int32_t k = stages; k >= 0; --k) sum = sum * z + c[static_cast<size_t>(k)];
        return sum / c[static_cast<size_t>(stages)];
    };
    std::vector<Complex> z(static_cast<size_t>(stages));
    for (size_t j = 0; j < z.size(); ++j)
        z[j] = std::pow(Complex(0.4, 0.9), static_cast<double>(j));
    for (int iteration = 0; iteration < 500; ++iteration)
        for (size_t j = 0; j < z.size(); ++j) {
            Complex others = 1.0;
            for (size_t k = 0; k < z.size(); ++k)
                if (k != j) others *= z[j] - z[k];
            z[j] -= value(z[j]) / others;
        }
    return z;
}

TEST(Ring, SlowestPoleIsTheLargestRootOfTheLoop) {
    for (const int32_t stages : {4, 8})
        for (const double f : {-0.99, -0.5, 0.3, 0.99})
            for (const double omega : {0.2, 0.6, 1.5, 6.0}) {
                double largest = 0.0;
                for (const Complex& z : loopPoles(stages, f, omega))
                    largest = std::max(largest, std::abs(z));
                EXPECT_NEAR(slowestPoleRadius(stages, f, omega), largest, 1e-7)
                    << stages << " stages, f " << f << ", w " << omega;
            }
    // Without feedback each stage keeps its own pole, -a.
    EXPECT_DOUBLE_EQ(slowestPoleRadius(8, 0.0, 0.5), 1.5 / 2.5);
}

TEST(Ring, LowerCornersAndStrongerFeedbackRingLongerAndAHeldStageForEver) {
    RingSettings s;
    s.lowestOmega = s.highestOmega = 0.05;
    const double base = ringSamples(s, 1e-5);
    s.lowestOmega = 0.01;
    const double lower = ringSamples(s, 1e-5);
    s.feedback = -0.9;
    const double fed = ringSamples(s, 1e-5);
    EXPECT_LT(base, lower);
    EXPECT_LT(lower, fed);
    s.lowestOmega = 0.0;
    EXPECT_EQ(ringSamples(s, 1e-5), std::numeric_limits<double>::infinity());
}

// The ring lasts as long in seconds at every rate: twice the samples at
// twice the rate.
TEST(Ring, TheEffectsTailIsTheSameTimeAtEveryRate) {
    KelvoPhaser fx;
    mpc::PluginAccess::setParameterPlain(fx, kFeedback, 60.0f);
    ASSERT_TRUE(mpc::PluginAccess::setSampleRate(fx, 48000.0));
    const double at48 = mpc::PluginAccess::tailSamples(fx);
    ASSERT_TRUE(mpc::PluginAccess::setSampleRate(fx, 96000.0));
    const double at96 = mpc::PluginAccess::tailSamples(fx);
    EXPECT_NEAR(at96 / at48, 2.0, 0.02);
}

}  // namespace
