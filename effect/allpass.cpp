/*
 * Sets and resets the chain's coefficients and states at control rate; the per-sample runs then
 * copy what update leaves in a, gain, scale and feedback.
 */
#include "effect/allpass.h"

namespace kelvo {

void AllpassChain::clear() {
    for (int32_t k = 0; k < kMaxStages; ++k) {
        a[k] = 0.0f;
        s[k] = 0.0f;
    }
    gain = 0.0f;
    scale = 0.0f;
}

void AllpassChain::recoverNonFiniteStates() {
    bool finite = true;
    for (int32_t k = 0; k < kMaxStages; ++k) finite = finite && std::isfinite(s[k]);
    if (finite) return;
    for (int32_t k = 0; k < kMaxStages; ++k) s[k] = 0.0f;
}

void AllpassChain::update(float omega, float spread, int32_t stages, float feedbackAmount) {
    float w = omega;
    float product = 1.0f;
    for (int32_t k = 0; k < stages; ++k) {
        // Example: w = 0.3 gives a = -1.7 / 2.3 ≈ -0.739; the next stage uses w·spread.
        a[k] = (w - 2.0f) * (1.0f / (w + 2.0f));
        product = product * a[k];
        w = w * spread;
    }
    gain = product;
    scale = 1.0f / std::fma(product, feedbackAmount, 1.0f);
    stagesInUse = stages;
    feedback = feedbackAmount;
}

}  // namespace kelvo
