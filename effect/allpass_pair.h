// Both chains of the stereo pair side by side, one SIMD lane each (lane 0
// left, lane 1 right): NEON on ARM, SSE with FMA on x86-64. Every lane does
// exactly the operations of AllpassRun in the same order, each fused multiply-
// add fused and each product rounded alike, so the results are the scalar
// form's bit for bit; only the instruction count and the registers differ.
// (a - b·c fused equals a + (-b)·c fused: negation is exact.)
#pragma once

#include "effect/allpass.h"

#if defined(__aarch64__) || (defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA))
#include <arm_neon.h>
#define KELVO_PAIR_NEON 1
#define KELVO_PAIR_TARGET
#elif defined(__x86_64__)
#include <immintrin.h>
#define KELVO_PAIR_SSE 1
// Compiled for FMA processors only; KelvoPhaser checks the processor first.
#define KELVO_PAIR_TARGET __attribute__((target("fma")))
#else
#error "no paired form for this processor"
#endif

namespace kelvo {

// simd: a value of each chain in one register, lane 0 left and lane 1 right,
// and the operations on such pairs of lanes.
namespace simd {

#if KELVO_PAIR_NEON
struct Lanes {
    float32x2_t v;
};
inline Lanes make(float left, float right) { return {vset_lane_f32(right, vdup_n_f32(left), 1)}; }
inline Lanes splat(float x) { return {vdup_n_f32(x)}; }
inline Lanes add(Lanes a, Lanes b) { return {vadd_f32(a.v, b.v)}; }
inline Lanes sub(Lanes a, Lanes b) { return {vsub_f32(a.v, b.v)}; }
inline Lanes mul(Lanes a, Lanes b) { return {vmul_f32(a.v, b.v)}; }
inline Lanes neg(Lanes a) { return {vneg_f32(a.v)}; }
// a·b + c and c - a·b, one rounding each.
inline Lanes fma(Lanes a, Lanes b, Lanes c) { return {vfma_f32(c.v, a.v, b.v)}; }
inline Lanes fnma(Lanes a, Lanes b, Lanes c) { return {vfms_f32(c.v, a.v, b.v)}; }
inline float left(Lanes a) { return vget_lane_f32(a.v, 0); }
inline float right(Lanes a) { return vget_lane_f32(a.v, 1); }
// Claims to change a value without an instruction, so that GCC treats it as
// new in every sample. GCC for aarch64 spells vfms as fma(-a, b, c) and moves
// the -a of a coefficient out of the sample loop, after which each negated
// coefficient needs a register of its own: with eight stages more than the 32
// there are, so some are reloaded from the stack every sample. Kept in the
// loop, the negation folds into fmls. (armhf has vfms as one builtin.)
#if defined(__aarch64__)
inline void keepInLoop(Lanes& a) { asm("" : "+w"(a.v)); }
#else
inline void keepInLoop(Lanes&) {}
#endif
#else
struct Lanes {
    __m128 v;  // lanes 2 and 3 carry zeros along
};
// Interleaved from two scalar loads: valgrind 3.19 cannot decode the
// register form of VEX vmovq that _mm_setr_ps compiles to here.
KELVO_PAIR_TARGET inline Lanes make(float left, float right) {
    return {_mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right))};
}
KELVO_PAIR_TARGET inline Lanes splat(float x) { return {_mm_set1_ps(x)}; }
KELVO_PAIR_TARGET inline Lanes add(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
KELVO_PAIR_TARGET inline Lanes sub(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
KELVO_PAIR_TARGET inline Lanes mul(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }
KELVO_PAIR_TARGET inline Lanes neg(Lanes a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
KELVO_PAIR_TARGET inline Lanes fma(Lanes a, Lanes b, Lanes c) {
    return {_mm_fmadd_ps(a.v, b.v, c.v)};
}
KELVO_PAIR_TARGET inline Lanes fnma(Lanes a, Lanes b, Lanes c) {
    return {_mm_fnmadd_ps(a.v, b.v, c.v)};
}
KELVO_PAIR_TARGET inline float left(Lanes a) { return _mm_cvtss_f32(a.v); }
KELVO_PAIR_TARGET inline float right(Lanes a) {
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1)));
}
KELVO_PAIR_TARGET inline void keepInLoop(Lanes&) {}
#endif

// The two chains' working copy for a run of samples (the samples between two
// coefficient updates); store() writes the states back once. Every loop over the stages is unrolled
// by the front end
// (#pragma GCC unroll): left to the later passes, GCC keeps the states in
// this object on the stack and stores all of them in every sample.
template <int32_t N>
struct AllpassPairRun {
    static_assert(N >= 1 && N <= kMaxStages, "stage count out of range");

    Lanes c[N];
    Lanes s[N];
    Lanes gain;
    Lanes scale;
    Lanes feedback;

    KELVO_PAIR_TARGET AllpassPairRun(const AllpassChain& l, const AllpassChain& r)
        : gain(make(l.gain, r.gain)),
          scale(make(l.scale, r.scale)),
          feedback(make(l.feedback, r.feedback)) {
#pragma GCC unroll kMaxStages
        for (int32_t k = 0; k < N; ++k) {
            c[k] = make(l.a[k], r.a[k]);
            s[k] = make(l.s[k], r.s[k]);
        }
    }

    KELVO_PAIR_TARGET void store(AllpassChain& l, AllpassChain& r) const {
#pragma GCC unroll kMaxStages
        for (int32_t k = 0; k < N; ++k) {
            l.s[k] = left(s[k]);
            r.s[k] = right(s[k]);
        }
    }

    // One sample of both chains: the steps of AllpassRun::process, split
    // across samples for in-order processors such as the Cortex-A53. The offset S of a sample needs
    // only the states and that sample's guard, so step() computes the next sample's S stage by
    // stage as the states advance. The two dependent chains, states to S and S through the stages,
    // then overlap in program order; an in-order core cannot overlap them by itself, and one after
    // the other they take half as long again. The operations and their operands are those of
    // AllpassRun::process, so the bits are too.
    KELVO_PAIR_TARGET Lanes offset(Lanes guard) const {
        Lanes o = sub(s[0], guard);
#pragma GCC unroll kMaxStages
        for (int32_t k = 1; k < N; ++k) o = fma(o, c[k], sub(s[k], guard));
        return o;
    }

    // One sample. offsetInOut: offset(guard) on entry, offset(nextGuard) of the
    // advanced states on return.
    KELVO_PAIR_TARGET Lanes step(Lanes in, Lanes guard, Lanes nextGuard, Lanes& offsetInOut) {
#pragma GCC unroll kMaxStages
        for (int32_t k = 0; k < N; ++k) keepInLoop(c[k]);
        const Lanes x = sub(in, guard);
        const Lanes y = mul(fma(gain, x, offsetInOut), scale);
        Lanes u = fnma(feedback, y, x);
        Lanes next = splat(0.0f);
#pragma GCC unroll kMaxStages
        for (int32_t k = 0; k < N; ++k) {
            const Lanes v = fma(c[k], u, sub(s[k], guard));
            s[k] = fnma(c[k], v, u);
            u = v;
            const Lanes t = sub(s[k], nextGuard);
            next = k == 0 ? t : fma(next, c[k], t);
        }
        offsetInOut = next;
        return y;
    }
};

}  // namespace simd

}  // namespace kelvo
