// kernels_skew.hpp -- the weighted sums of the skew-normal and skew-t
// M-steps, all components in one pass over the data, bit for bit the
// sequential sums.  The family is chosen by a type, SkewNormalSums or
// SkewTSums, which writes each term once for the vectorised and the plain
// loops alike.
//
// For component k, t = tau, w1, w2, w3 its columns of the family's latent
// moments (skew normal: w1 = ew, w2 = ew2; skew t: w1 = eweight,
// w2 = eweightu, w3 = eweightu2), m, d its entry location and skewness,
// over i = 1..n in order from 0:
//   location_g:  msum_j and dsum_j, the numerators of the new location and
//                skewness vector, from the entry m and d;
//   scatter_g:   s_rc, r <= c, the scatter about m and d, r_j = x_ij - m_j.
// The terms (SkewNormalSums, SkewTSums below):
//   skew normal  dsum_j = dsum_j + ((x_ij - m_j) * w1) * t
//                msum_j = msum_j + (x_ij - w1 * d_j) * t
//                s_rc = s_rc + ((((r_r r_c) - (w1 d_r) r_c) - (w1 d_c) r_r)
//                               + w2 (d_r d_c)) * t
//   skew t       msum_j = msum_j + (w1 * x_ij - d_j * w2) * t
//                dsum_j = dsum_j + (x_ij - m_j) * (t * w2)
//                s_rc = s_rc + ((((r_r r_c) w1 - (r_c d_r) w2)
//                               - (r_r d_c) w2) + w3 (d_r d_c)) * t
// (the skew-normal M-step passes the new location and skewness to
// scatter_g, the skew-t one the entry ones).  Components with which(k)
// false are skipped (nothing written).
#ifndef VELKORA_KERNELS_SKEW_HPP
#define VELKORA_KERNELS_SKEW_HPP

#include "kernels_wsum.hpp"

namespace vk::kern {

// Scratch: the fixed stack buffer of the weighted sums (kernels_wsum.hpp);
// components are taken as many at a time as fit, and plain loops in the
// same order serve a p too large for even one.
using SkewScratch = WsumScratch;

// One observation's weights: t = tau_ik and the latent moments w1, w2, w3.
struct SkewWeights {
  double t, w1, w2, w3;
};

// The two families' terms (defined with the kernels' bodies).
struct SkewNormalSums;
struct SkewTSums;

// msum (p x g) and dsum (p x g), from the entry mu and delta; w3 unused.
// msum may be mu and dsum delta: they are written after all sums are formed.
template <class Sums>
void location_g(idx n, idx p, idx g, const double *x, const double *mu,
                const double *delta, const double *tau, const double *w1,
                const double *w2, Which which, double *msum, double *dsum,
                SkewScratch &s);
// Upper triangles of the scatter sums into out (p x p x g).
template <class Sums>
void scatter_g(idx n, idx p, idx g, const double *x, const double *mu,
               const double *delta, const double *tau, const double *w1,
               const double *w2, const double *w3, Which which, double *out,
               SkewScratch &s);

// What the M-steps make of the sums: mu_k = msum_k / a_k and
// delta_k = dsum_k / b_k for the components with which(k), 0 for the others.
inline void divide_location(idx p, idx g, const Which &which, double *mu,
                            const double *a, double *delta, const double *b) {
  for (idx k = 0; k < g; ++k)
    for (idx j = 0; j < p; ++j) {
      const idx e = j + k * p;
      mu[e] = which(k) ? mu[e] / a[k] : 0.0;
      delta[e] = which(k) ? delta[e] / b[k] : 0.0;
    }
}

// sigma_k = its upper triangle / w_k, both triangles, for the components
// with which(k), 0 for the others.
inline void divide_scatter(idx p, idx g, const Which &which, double *sigma,
                           const double *w) {
  for (idx k = 0; k < g; ++k) {
    double *sk = sigma + k * p * p;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double v = which(k) ? sk[r + c * p] / w[k] : 0.0;
        sk[r + c * p] = v;
        sk[c + r * p] = v;
      }
  }
}

}  // namespace vk::kern

#endif
