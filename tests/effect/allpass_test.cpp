/*
 * Checks AllpassChain, whose update turns a corner value, a spread, a stage count and a feedback
 * amount into per-stage coefficients. AllpassRun<N> takes a copy of a chain, filters samples one
 * at a time and can store its states back into the chain. The tests drive a unit impulse through
 * such a run and compare the DFT of the response against response::cascade, built from the
 * coefficients the chain reports. They also check the coefficient bookkeeping, the recovery from
 * non-finite states, and that clear drops all history.
 */
#include "effect/allpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/effect/response.h"

using namespace kelvo;  // the effect's names

namespace {
// Copies the bits so that comparisons tell -0.0f from 0.0f and keep denormal patterns, which ==
// would treat as equal.
uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
}  // namespace

namespace kelvo {
// Sets a chain's states as the input that would lead there could.
struct AllpassChainProbe {
    // Writes all kMaxStages slots, including those beyond the stage count in use.
    static void setStates(AllpassChain& chain, const float (&states)[kMaxStages]) {
        for (int32_t k = 0; k < kMaxStages; ++k) chain.s[k] = states[k];
    }
};
}  // namespace kelvo

namespace {

using response::kPi;

// The chain is taken by value, so the caller's states are untouched; the input is 1 at n = 0 and
// zero after.
template <int32_t N>
std::vector<float> runImpulse(AllpassChain chain, size_t length) {
    AllpassRun<N> run(chain);
    std::vector<float> h(length);
    for (size_t n = 0; n < length; ++n) h[n] = run.process(n == 0 ? 1.0f : 0.0f, 0.0f);
    return h;
}

// Impulse response of the stages the chain's last update computed.
std::vector<float> impulseResponse(const AllpassChain& chain, size_t length) {
    // AllpassRun fixes its stage count at compile time, so only the counts used here (1, 4 and 8)
    // are dispatched. Any other count fails the test and returns an empty response.
    switch (chain.stageCount()) {
        case 1: return runImpulse<1>(chain, length);
        case 4: return runImpulse<4>(chain, length);
        case 8: return runImpulse<8>(chain, length);
        default: ADD_FAILURE() << "no run for " << chain.stageCount() << " stages"; return {};
    }
}

// Only the stages in use, in order, as response::cascade expects.
std::vector<double> usedCoefficients(const AllpassChain& chain) {
    std::vector<double> used;
    for (int32_t k = 0; k < chain.stageCount(); ++k) used.push_back(chain.coefficient(k));
    return used;
}

// The corner maps w to a frequency in radians per sample: w = 2.0 gives 2·atan(1) = π/2. At that
// frequency the phase must be −π/2, and the magnitude must be 1 everywhere.
TEST(AllpassChain, OneStageIsFlatWithMinusNinetyDegreesAtItsCorner) {
    for (double w : {0.01, 0.13, 0.7, 2.0, 6.0}) {
        SCOPED_TRACE(w);
        AllpassChain chain;
        chain.update(static_cast<float>(w), 1.0f, 1, 0.0f);
        const std::vector<float> h = impulseResponse(chain, 16384);
        const double corner = 2.0 * std::atan(w / 2.0);
        EXPECT_NEAR(std::arg(response::dft(h, corner)), -kPi / 2, 1e-5);
        for (double omega : {0.003, 0.05, 0.4, 1.3, 2.9, 3.1})
            EXPECT_NEAR(std::abs(response::dft(h, omega)), 1.0, 1e-5) << omega;
    }
}

// Cases include feedback near ±0.99 and w = 0.
TEST(AllpassChain, CascadeWithFeedbackFollowsItsTransferFunction) {
    struct Case {
        int32_t stages;
        float omega;
        float spread;
        float feedback;
    };
    const Case cases[] = {
        {4, 0.13f, 1.0f, 0.0f}, {8, 0.5f, 0.75f, 0.0f}, {4, 0.13f, 1.0f, 0.495f},
        {4, 0.4f, 0.5f, -0.8f}, {8, 1.2f, 0.8f, 0.9f},  {8, 2.0f, 0.6f, -0.9f},
        {4, 3.0f, 1.0f, 0.99f}, {4, 0.0f, 1.0f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stages << " stages, w " << c.omega << ", spread "
                                        << c.spread << ", feedback " << c.feedback);
        AllpassChain chain;
        chain.update(c.omega, c.spread, c.stages, c.feedback);
        const std::vector<float> h = impulseResponse(chain, 32768);
        for (double omega : {0.001, 0.02, 0.1, 0.3, 0.8, 1.5, 2.5, 3.1}) {
            const response::Complex expected =
                response::cascade(usedCoefficients(chain), c.feedback, omega);
            const response::Complex measured = response::dft(h, omega);
            // The tolerance scales with |expected| (2e-4 of it), plus 1e-5 so that values near
            // zero still compare.
            EXPECT_NEAR(measured.real(), expected.real(), 2e-4 * std::abs(expected) + 1e-5)
                << omega;
            EXPECT_NEAR(measured.imag(), expected.imag(), 2e-4 * std::abs(expected) + 1e-5)
                << omega;
        }
    }
}

TEST(AllpassChain, UpdateComputesTheStagesInUseAndRecordsWhatItUsed) {
    AllpassChain chain;
    // At w = 0 every coefficient is −1, so eight of them multiply to +1. The checks show
    // feedbackScale = 1/(1 + feedback·gainProduct): here 1/(1 + 0.25·1) = 1/1.25.
    chain.update(0.0f, 0.5f, 8, 0.25f);
    for (int32_t k = 0; k < kMaxStages; ++k) EXPECT_EQ(chain.coefficient(k), -1.0f) << k;
    EXPECT_EQ(chain.gainProduct(), 1.0f);  // an even number of sign flips
    EXPECT_EQ(chain.feedbackScale(), 1.0f / 1.25f);

    // Stage k sits lower by spread^k; stages beyond the count keep their old values.
    chain.update(0.8f, 0.5f, 4, -0.6f);
    EXPECT_EQ(chain.stageCount(), 4);
    EXPECT_EQ(chain.feedbackAmount(), -0.6f);
    double product = 1.0;
    for (int k = 0; k < 4; ++k) {
        // Stage corners are 0.8, 0.4, 0.2 and 0.1.
        const double w = 0.8 * std::pow(0.5, k);
        // Stage k is the single stage with w·spread^k, whose corner the test above checks.
        AllpassChain single;
        single.update(static_cast<float>(w), 1.0f, 1, 0.0f);
        EXPECT_FLOAT_EQ(chain.coefficient(k), single.coefficient(0)) << k;
        product *= chain.coefficient(k);
    }
    for (int k = 4; k < kMaxStages; ++k) EXPECT_EQ(chain.coefficient(k), -1.0f) << k;
    EXPECT_NEAR(chain.gainProduct(), product, 1e-6);
    // With feedback −0.6, 1/(1 + feedback·product) becomes 1/(1 − 0.6·product).
    EXPECT_NEAR(chain.feedbackScale(), 1.0 / (1.0 - 0.6 * product), 1e-6);
}

TEST(AllpassChain, NonFiniteStateClearsTheWholeChainFiniteStatesStayBitForBit) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // Every slot, in use or not, is tried with each non-finite value; one bad slot must zero all
    // eight.
    for (int32_t slot = 0; slot < kMaxStages; ++slot) {
        for (float value : bad) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " holds " << value);
            AllpassChain chain;
            chain.update(0.5f, 1.0f, 4, 0.0f);  // slots 4..7 out of use count as well
            float states[kMaxStages];
            for (int k = 0; k < kMaxStages; ++k) states[k] = 0.25f * (k + 1);
            states[slot] = value;
            AllpassChainProbe::setStates(chain, states);
            chain.recoverNonFiniteStates();
            for (int k = 0; k < kMaxStages; ++k) EXPECT_EQ(chain.state(k), 0.0f) << k;
        }
    }

    AllpassChain finite;
    // Includes −0.0f and the denormal 1e-40f. Compared bit for bit, they show that recovery leaves
    // finite values untouched rather than flushing them.
    const float values[kMaxStages] = {1e-30f, -0.0f, 3.5f, -2.0e30f, 1e-40f, 0.0f, 7.0f, -1.0f};
    AllpassChainProbe::setStates(finite, values);
    finite.recoverNonFiniteStates();
    for (int k = 0; k < kMaxStages; ++k) EXPECT_EQ(bitsOf(finite.state(k)), bitsOf(values[k])) << k;
}

// A cleared chain has forgotten what it ran: after the same update it answers
// an impulse exactly as a chain that never ran.
TEST(AllpassChain, ClearForgetsWhatRanBefore) {
    AllpassChain used;
    used.update(0.3f, 0.9f, 8, 0.5f);
    AllpassRun<8> run(used);
    for (int i = 0; i < 100; ++i) run.process(i % 7 == 0 ? 1.0f : -0.25f, 0.0f);
    // Writes the run's states back into used, so clear has real history to drop.
    run.store(used);
    used.clear();

    AllpassChain fresh;
    for (AllpassChain* chain : {&used, &fresh}) chain->update(0.05f, 0.7f, 8, -0.4f);
    const std::vector<float> a = impulseResponse(used, 512);
    const std::vector<float> b = impulseResponse(fresh, 512);
    // Compared bytewise: not even a rounding difference is allowed.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
