#include "effect/allpass.h"

void AllpassChain::clear() {
    for (int32_t k = 0; k < kMaxStages; ++k) {
        coefficients[k] = 0.0f;
        states[k] = 0.0f;
    }
    gainProduct = 0.0f;
    feedbackScale = 0.0f;
}

void AllpassChain::recoverNonFiniteStates() {
    bool finite = true;
    for (int32_t k = 0; k < kMaxStages; ++k) finite = finite && std::isfinite(states[k]);
    if (finite) return;
    for (int32_t k = 0; k < kMaxStages; ++k) states[k] = 0.0f;
}

void AllpassChain::update(float omega, float spread, int32_t stages, float feedback) {
    float w = omega;
    float product = 1.0f;
    for (int32_t k = 0; k < stages; ++k) {
        coefficients[k] = (w - 2.0f) * (1.0f / (w + 2.0f));
        product = product * coefficients[k];
        w = w * spread;
    }
    gainProduct = product;
    feedbackScale = 1.0f / std::fma(product, feedback, 1.0f);
    stageCount = stages;
    feedbackAmount = feedback;
}
