// How long the phaser's feedback loop rings after its input stops.
//
// The loop's poles are the roots of Π(1 + a_k z^-1) + f·Π(a_k + z^-1) = 0
// (allpass.h: Y/X = G/(1 + f·G)). With every stage at one coefficient a they
// have a closed form: B(z)^N = -f with B(z) = (z + a)/(1 + a z), so for the N
// complex N-th roots c_j of -f
//   z_j = (c_j - a) / (1 - a·c_j),
// well conditioned also where the poles coincide (f = 0: an N-fold pole at -a),
// where a polynomial's roots are not. Stages whose corners are spread apart
// (w_k = w·spread^k) are taken at one coefficient, that of their geometric
// mean corner, for the loop; the lowest stage alone still rings with its own
// pole -a_N-1, whatever the loop does. A coefficient's magnitude grows toward
// either end of w's range, so the slowest ring of a sweep comes from its
// lowest or its highest position: both are looked at.
//
// After the input stops the output is a sum of pole terms; its envelope is
// taken as K·(1 + (2(1 - r)·n)^(N-1)/(N-1)!)·r^n for the largest radius r:
// K = 2/(1 - |f|) covers the loop's peak gain 1/(1 - |f|) (|G| = 1 on the
// unit circle) and the all-pass stages' own step of up to 2; the polynomial
// covers coinciding poles, whose terms grow as n^(N-1) before they decay.
#pragma once

#include <cstdint>

namespace kelvo {

struct RingSettings {
    int32_t stages = 4;         // N, 1..8
    double feedback = 0.0;      // f, [-0.99, 0.99]
    double spread = 1.0;        // ratio of consecutive corners, (0, 1]
    double lowestOmega = 0.0;   // corner w of stage 0 at the sweep's lowest, rad/sample
    double highestOmega = 0.0;  // and at its highest
};

// [any-thread] Largest pole radius with all stages at corner `omega` (>= 0).
double slowestPoleRadius(int32_t stages, double feedback, double omega);

// [any-thread] Samples after which the ring of a full-scale input stays below
// `level` (1e-5 is -100 dBFS); infinity when it never decays (a pole on the
// unit circle, as at w = 0, where the stages hold their states).
double ringSamples(const RingSettings& settings, double level);

}  // namespace kelvo
