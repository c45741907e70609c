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
#if defined(__aarch64__)
// The same instructions one by one, each a volatile asm: GCC moves neither
// these nor anything else across them, so the program order is the source's.
// For in-order cores (the Cortex-A53 of many small boards), which stall at the
// first instruction whose operands are not ready: GCC's own order, made for
// cores that reorder, leaves the sample loop a fifth above its dependency bound.
#define KELVO_PAIR_IN_ORDER 1
namespace inorder {
inline Lanes sub(Lanes a, Lanes b) {
    Lanes d;
    asm volatile("fsub %0.2s, %1.2s, %2.2s" : "=w"(d.v) : "w"(a.v), "w"(b.v));
    return d;
}
// a - (-b), which is a + b exactly: subtracting the guard's negation needs no
// register of its own.
inline Lanes subNegated(Lanes a, Lanes b) {
    Lanes d;
    asm volatile("fadd %0.2s, %1.2s, %2.2s" : "=w"(d.v) : "w"(a.v), "w"(b.v));
    return d;
}
inline Lanes mul(Lanes a, Lanes b) {
    Lanes d;
    asm volatile("fmul %0.2s, %1.2s, %2.2s" : "=w"(d.v) : "w"(a.v), "w"(b.v));
    return d;
}
// acc + a·b and acc - a·b, one rounding each: fma(a, b, acc) and fnma(a, b, acc).
inline void fmaInto(Lanes& acc, Lanes a, Lanes b) {
    asm volatile("fmla %0.2s, %1.2s, %2.2s" : "+w"(acc.v) : "w"(a.v), "w"(b.v));
}
inline void fnmaInto(Lanes& acc, Lanes a, Lanes b) {
    asm volatile("fmls %0.2s, %1.2s, %2.2s" : "+w"(acc.v) : "w"(a.v), "w"(b.v));
}
}  // namespace inorder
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

#if defined(__aarch64__)
// One sample of eight stages and its mix in asm (AllpassPairRun::stepEight),
// cut in blocks only because an asm statement takes at most 30 operands. LESS
// and NEXT subtract the guard and the next sample's guard: "fsub" or "fadd"
// (a - (-g) is a + g exactly). fmla and fmls overwrite their addend, so the
// registers are chosen for each new state to land in its own: the addends
// s_k - guard are made first, from the top stage down, each into the register
// of the state above it, where v_k then grows and becomes the new state k+1.
// Stage 0's state moves between two registers, S0IN and S0OUT, so that the
// sample less its guard can be made first, while the previous sample's chain
// still runs.
// clang-format off
#define KELVO_PAIR_EIGHT_STAGES(LESS, NEXT, S0IN, S0OUT) \
    asm volatile(                                                         \
        LESS " %[x].2s, %[raw].2s, %[g].2s\n\t"                           \
        LESS " %[T0].2s, %[s7].2s, %[g].2s\n\t"                           \
        LESS " %[s7].2s, %[s6].2s, %[g].2s\n\t"                           \
        LESS " %[s6].2s, %[s5].2s, %[g].2s\n\t"                           \
        LESS " %[s5].2s, %[s4].2s, %[g].2s\n\t"                           \
        LESS " %[s4].2s, %[s3].2s, %[g].2s\n\t"                           \
        LESS " %[s3].2s, %[s2].2s, %[g].2s\n\t"                           \
        LESS " %[s2].2s, %[s1].2s, %[g].2s\n\t"                           \
        LESS " %[s1].2s, %[p0].2s, %[g].2s\n\t"                           \
        "fmla %[o].2s, %[gain].2s, %[x].2s\n\t"                           \
        "fmul %[y].2s, %[o].2s, %[scale].2s\n\t"                          \
        "fmls %[x].2s, %[fb].2s, %[y].2s\n\t"                             \
        "fmla %[s1].2s, %[c0].2s, %[x].2s\n\t"                            \
        "fmla %[s2].2s, %[c1].2s, %[s1].2s\n\t"                           \
        "fmls %[x].2s, %[c0].2s, %[s1].2s\n\t"                            \
        NEXT " %[t1].2s, %[x].2s, %[g].2s\n\t"                            \
        "fmla %[s3].2s, %[c2].2s, %[s2].2s\n\t"                           \
        "fmls %[s1].2s, %[c1].2s, %[s2].2s\n\t"                           \
        : [x] "=&w"(S0OUT.v), [s7] "+w"(s[7].v), [T0] "=&w"(top.v),       \
          [s6] "+w"(s[6].v), [s5] "+w"(s[5].v), [s4] "+w"(s[4].v),        \
          [s3] "+w"(s[3].v), [s2] "+w"(s[2].v), [s1] "+w"(s[1].v),        \
          [o] "+w"(offsetInOut.v), [y] "=&w"(y.v), [t1] "=&w"(t1.v)       \
        : [raw] "w"(raw.v), [g] "w"(g.v), [p0] "w"(S0IN.v),               \
          [gain] "w"(gain.v), [scale] "w"(scale.v), [fb] "w"(feedback.v), \
          [c0] "w"(c[0].v), [c1] "w"(c[1].v), [c2] "w"(c[2].v));          \
    asm volatile(                                                         \
        "fmul %[out].2s, %[wet].2s, %[y].2s\n\t"                          \
        NEXT " %[t2].2s, %[s1].2s, %[g].2s\n\t"                           \
        "fmla %[s4].2s, %[c3].2s, %[s3].2s\n\t"                           \
        "fmls %[s2].2s, %[c2].2s, %[s3].2s\n\t"                           \
        "fmla %[t2].2s, %[t1].2s, %[c1].2s\n\t"                           \
        NEXT " %[t3].2s, %[s2].2s, %[g].2s\n\t"                           \
        "fmla %[s5].2s, %[c4].2s, %[s4].2s\n\t"                           \
        "fmls %[s3].2s, %[c3].2s, %[s4].2s\n\t"                           \
        "fmla %[t3].2s, %[t2].2s, %[c2].2s\n\t"                           \
        "fmla %[out].2s, %[dry].2s, %[raw].2s\n\t"                        \
        NEXT " %[t1].2s, %[s3].2s, %[g].2s\n\t"                           \
        "fmla %[s6].2s, %[c5].2s, %[s5].2s\n\t"                           \
        "fmls %[s4].2s, %[c4].2s, %[s5].2s\n\t"                           \
        "fmla %[t1].2s, %[t3].2s, %[c3].2s\n\t"                           \
        NEXT " %[t2].2s, %[s4].2s, %[g].2s\n\t"                           \
        "fmla %[s7].2s, %[c6].2s, %[s6].2s\n\t"                           \
        "fmls %[s5].2s, %[c5].2s, %[s6].2s\n\t"                           \
        "fmla %[t2].2s, %[t1].2s, %[c4].2s\n\t"                           \
        NEXT " %[t3].2s, %[s5].2s, %[g].2s\n\t"                           \
        : [out] "=&w"(out.v), [t2] "=&w"(t2.v), [s3] "+w"(s[3].v),        \
          [s4] "+w"(s[4].v), [s2] "+w"(s[2].v), [t1] "+w"(t1.v),          \
          [t3] "=&w"(t3.v), [s5] "+w"(s[5].v), [s6] "+w"(s[6].v),         \
          [s7] "+w"(s[7].v)                                               \
        : [wet] "w"(wet.v), [y] "w"(y.v), [s1] "w"(s[1].v),               \
          [g] "w"(g.v), [c3] "w"(c[3].v), [c2] "w"(c[2].v),               \
          [c1] "w"(c[1].v), [c4] "w"(c[4].v), [dry] "w"(dry.v),           \
          [raw] "w"(raw.v), [c5] "w"(c[5].v), [c6] "w"(c[6].v));          \
    asm volatile(                                                         \
        "fmla %[T0].2s, %[c7].2s, %[s7].2s\n\t"                           \
        "fmls %[s6].2s, %[c6].2s, %[s7].2s\n\t"                           \
        "fmla %[t3].2s, %[t2].2s, %[c5].2s\n\t"                           \
        NEXT " %[t1].2s, %[s6].2s, %[g].2s\n\t"                           \
        "fmls %[s7].2s, %[c7].2s, %[T0].2s\n\t"                           \
        "fmla %[t1].2s, %[t3].2s, %[c6].2s\n\t"                           \
        NEXT " %[o].2s, %[s7].2s, %[g].2s\n\t"                            \
        "fmla %[o].2s, %[t1].2s, %[c7].2s\n\t"                            \
        : [s7] "+w"(s[7].v), [T0] "+w"(top.v), [s6] "+w"(s[6].v),         \
          [t3] "+w"(t3.v), [t1] "=&w"(t1.v), [o] "+w"(offsetInOut.v)      \
        : [c7] "w"(c[7].v), [c6] "w"(c[6].v), [t2] "w"(t2.v),             \
          [c5] "w"(c[5].v), [g] "w"(g.v));
// clang-format on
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

#if KELVO_PAIR_IN_ORDER
    // step() with the same operations in the order their operands become
    // ready: stage k+1 starts beside the state update of stage k, and the
    // next sample's offset follows the state updates two stages behind.
    // x: the sample less guard; guard and the next sample's are g and -g, or
    // -g and g when negated. between(slot) places the caller's own work
    // (the mix, loads and stores) where the chain leaves the core waiting:
    // slot 0 after the loop input, slot k after stage k's group.
    template <typename Between>
    Lanes stepInOrder(Lanes x, Lanes g, bool negated, Lanes& offsetInOut, Between&& between) {
        // s - guard and s - nextGuard
        auto lessGuard = [&](Lanes a) {
            return negated ? inorder::subNegated(a, g) : inorder::sub(a, g);
        };
        auto lessNextGuard = [&](Lanes a) {
            return negated ? inorder::sub(a, g) : inorder::subNegated(a, g);
        };
        Lanes addend[N];  // s_k - guard
        Lanes v[N];
        addend[0] = lessGuard(s[0]);
        Lanes sum = offsetInOut;
        inorder::fmaInto(sum, gain, x);
        const Lanes y = inorder::mul(sum, scale);
        Lanes u = x;
        inorder::fnmaInto(u, feedback, y);
        if (N > 1) addend[1] = lessGuard(s[1]);
        between(0, y);
        v[0] = addend[0];
        inorder::fmaInto(v[0], c[0], u);
        Lanes next = u;
#pragma GCC unroll kMaxStages
        for (int32_t k = 1; k <= N + 1; ++k) {
            Lanes t;
            if (k + 1 < N) addend[k + 1] = lessGuard(s[k + 1]);
            if (k >= 2) t = lessNextGuard(s[k - 2]);
            if (k < N) {
                v[k] = addend[k];
                inorder::fmaInto(v[k], c[k], v[k - 1]);
            }
            if (k - 1 < N) {
                Lanes state = k - 1 == 0 ? u : v[k - 2];
                inorder::fnmaInto(state, c[k - 1], v[k - 1]);
                s[k - 1] = state;
            }
            if (k > 2) inorder::fmaInto(t, next, c[k - 2]);
            if (k >= 2) next = t;
            between(k, y);
        }
        offsetInOut = next;
        return y;
    }
    // stepInOrder for eight stages, with the mix: the returned sample is
    // dry·raw + wet·y. The asm chooses the registers itself: split into one asm
    // per instruction, GCC's register allocation adds copies inside the chain.
    // raw: the sample as read; the guard and the next sample's are g and -g,
    // or -g and g when negated. Stage 0's state is read from state0In and
    // written to state0Out.
    Lanes stepEight(Lanes raw, Lanes g, bool negated, Lanes dry, Lanes wet, Lanes& offsetInOut,
                    const Lanes& state0In, Lanes& state0Out) {
        static_assert(N == 8, "the asm is written for eight stages");
        Lanes y, out, top, t1, t2, t3;
        if (negated) {
            KELVO_PAIR_EIGHT_STAGES("fadd", "fsub", state0In, state0Out)
        } else {
            KELVO_PAIR_EIGHT_STAGES("fsub", "fadd", state0In, state0Out)
        }
        return out;
    }
#endif
};

}  // namespace simd

}  // namespace kelvo
