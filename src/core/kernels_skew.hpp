// kernels_skew.hpp -- the weighted sums of the skew-normal and skew-t
// M-steps, all components in one pass over the data, bit for bit the
// sequential sums.
//
// For component k (t = tau, e = ew, e2 = ew2 its columns; m, d its entry
// location and skewness, m', d' the new ones), over i = 1..n in order from 0:
//   msn_location_g:  dsum_j = dsum_j + ((x_ij - m_j) * e_i) * t_i
//                    msum_j = msum_j + (x_ij - e_i * d_j) * t_i
//   msn_scatter_g:   s_rc = s_rc + b_rc * t_i,  r <= c, with
//     b_rc = (((r_r * r_c) - (e_i * d'_r) * r_c) - (e_i * d'_c) * r_r)
//            + e2_i * (d'_r * d'_c),   r_j = x_ij - m'_j.
// Skew-t (w = eweight, wu = eweightu, wu2 = eweightu2), r_j = x_ij - m_j:
//   mst_location_g:  msum_j = msum_j + (w_i * x_ij - d_j * wu_i) * t_i
//                    dsum_j = dsum_j + (x_ij - m_j) * (t_i * wu_i)
//   mst_scatter_g:   s_rc = s_rc + ((((r_r r_c) w_i - (r_c d_r) wu_i)
//                      - (r_r d_c) wu_i) + wu2_i (d_r d_c)) * t_i
// Components with active[k] == 0 are skipped (nothing written).
#ifndef VELKORA_KERNELS_SKEW_HPP
#define VELKORA_KERNELS_SKEW_HPP

#include "kernels_wsum.hpp"

namespace vk::kern {

// Scratch: the fixed stack buffer of the weighted sums (kernels_wsum.hpp);
// components are taken as many at a time as fit, and plain loops in the
// same order serve a p too large for even one.
using SkewScratch = WsumScratch;

// msum (p x g) and dsum (p x g) as above, from the entry mu and delta.
// msum may be mu and dsum delta: they are written after all sums are formed.
void msn_location_g(idx n, idx p, idx g, const double *x, const double *mu,
                    const double *delta, const double *tau, const double *ew,
                    Which which, double *msum, double *dsum,
                    SkewScratch &s);
// Upper triangles of the scatter sums into out (p x p x g).
void msn_scatter_g(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *delta, const double *tau, const double *ew,
                   const double *ew2, Which which, double *out,
                   SkewScratch &s);

void mst_location_g(idx n, idx p, idx g, const double *x, const double *mu,
                    const double *delta, const double *tau, const double *ew,
                    const double *ewu, Which which, double *msum,
                    double *dsum, SkewScratch &s);
void mst_scatter_g(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *delta, const double *tau, const double *ew,
                   const double *ewu, const double *ewu2, Which which,
                   double *out, SkewScratch &s);

}  // namespace vk::kern

#endif
