// AllpassChain: one channel's cascade of first-order all-pass stages with
// delay-free feedback around it.
//
// Stage k:  H_k(z) = (a_k + z^-1) / (1 + a_k z^-1), transposed direct form:
//             v = a_k·u + s_k,   s_k' = u - a_k·v
//   a_k = (w_k - 2) / (w_k + 2), the bilinear all-pass coefficient with
//   tan(w/2) replaced by w/2 (no pre-warping); a_k in [-1, 1) for w_k >= 0,
//   corner at 2·atan(w_k/2) rad/sample, w_{k+1} = w_k·spread.
//
// The cascade is affine in its input: out = G·in + S, where G = Π a_k (gainProduct)
// and S = (((s_0·a_1 + s_1)·a_2 + s_2)·…)·a_{N-1} + s_{N-1} depends only on the
// states. With the loop input u = x - f·y and y = G·u + S the feedback is solved
// without delay:
//   y = (G·x + S) / (1 + f·G) = (G·x + S)·feedbackScale
// and then u is run through the stages to advance the states (their last output
// equals y up to rounding). As a transfer function: Y/X = G(z) / (1 + f·G(z)),
// so positive f is negative feedback. |f| <= 0.99 and |a_k| <= 1 keep
// 1 + f·G away from 0.
//
// Coefficients change only at control-rate updates; stageCount() and
// feedbackAmount() are those the update used, so the closed form and the
// cascade always agree. Per sample, the work is fused multiply-adds only.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvo {

constexpr int32_t kMaxStages = 8;

namespace simd {
template <int32_t N>
struct AllpassPairRun;
}

class AllpassChain {
public:
    // A plain value: whoever owns it calls these on the one thread that
    // processes it (the effect: the audio thread, or prepare while no block runs).

    // Coefficients, states, products and scale to 0.
    void clear();
    // A state that is infinite or NaN (input that was) would stay so for good:
    // clears all eight states then, and leaves finite ones bit for bit alone.
    void recoverNonFiniteStates();
    // Control-rate update. omega: normalised angular frequency of stage 0 (rad/
    // sample, >= 0); spread: ratio of consecutive corners, (0, 1]; stages: 1..8;
    // feedback: [-0.99, 0.99].
    void update(float omega, float spread, int32_t stages, float feedback);

    // What the last update computed and used, and the states.
    int32_t stageCount() const { return stagesInUse; }
    float coefficient(int32_t k) const { return a[k]; }
    float gainProduct() const { return gain; }
    float feedbackScale() const { return scale; }
    float feedbackAmount() const { return feedback; }
    float state(int32_t k) const { return s[k]; }

private:
    // The runs work on copies of these and write the states back.
    template <int32_t N>
    friend struct AllpassRun;
    template <int32_t N>
    friend struct simd::AllpassPairRun;
    friend struct AllpassChainProbe;  // tests only: sets states directly

    float a[kMaxStages] = {};  // a_k; only the first stagesInUse are current
    float gain = 0.0f;         // Π a_k over the stages in use
    float scale = 0.0f;        // 1 / (1 + feedback·gain)
    float s[kMaxStages] = {};  // s_k; stages out of use keep theirs
    int32_t stagesInUse = 4;   // stages the last update computed, 4 or 8
    float feedback = 0.0f;     // f the last update used, [-0.99, 0.99]
};

// A working copy of N stages of one chain for a run of samples (the samples
// between two coefficient updates), so the state stays in registers; store()
// writes it back once. Every operation is element-wise per chain, so two
// chains may run side by side in SIMD lanes with the same results.
template <int32_t N>
struct AllpassRun {
    static_assert(N >= 1 && N <= kMaxStages, "stage count out of range");

    float c[N];
    float s[N];
    float gain;
    float scale;
    float feedback;

    explicit AllpassRun(const AllpassChain& chain)
        : gain(chain.gain), scale(chain.scale), feedback(chain.feedback) {
        for (int32_t k = 0; k < N; ++k) {
            c[k] = chain.a[k];
            s[k] = chain.s[k];
        }
    }

    void store(AllpassChain& chain) const {
        for (int32_t k = 0; k < N; ++k) chain.s[k] = s[k];
    }

    // One sample. guard: the denormal offset of this sample (±1e-13), taken from
    // the input and from every state so that silence never decays into
    // subnormals; its sign is flipped by the caller every sample.
    float process(float in, float guard) {
        for (int32_t k = 0; k < N; ++k) s[k] = s[k] - guard;
        float offset = s[0];
        for (int32_t k = 1; k < N; ++k) offset = std::fma(offset, c[k], s[k]);
        const float x = in - guard;
        const float y = std::fma(gain, x, offset) * scale;
        float u = std::fma(-feedback, y, x);
        for (int32_t k = 0; k < N; ++k) {
            const float v = std::fma(c[k], u, s[k]);
            s[k] = std::fma(-c[k], v, u);
            u = v;
        }
        return y;
    }
};

}  // namespace kelvo
