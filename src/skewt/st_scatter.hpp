// st_scatter.hpp -- the weighted sums of the skew-t M-step, shared with the
// classification sums of the labelled-data fit.
#ifndef VELKORA_SKEWT_SCATTER_HPP
#define VELKORA_SKEWT_SCATTER_HPP

#include "frame.hpp"

namespace vk::skewt {

// Entry (a, b) of the weighted scatter of one component, r_i = x_i - mu:
//   sum_i ((r_ia r_ib) ew - (r_ib d_a) ewu - (r_ia d_b) ewu + ewu2 (d_a d_b)) tau,
// over i in order from 0.0.  tau, ew, ewu, ewu2 are the component's columns.
inline double scatter_sum(idx n, const double *x, idx a, idx b,
                          const double *mu, const double *del,
                          const double *tau, const double *ew,
                          const double *ewu, const double *ewu2) {
  const double *xa = x + a * n, *xb = x + b * n;
  const double ma = mu[a], mb = mu[b], da = del[a], db = del[b];
  const double dab = da * db;
  double s = 0.0;
  for (idx i = 0; i < n; ++i) {
    const double ra = xa[i] - ma, rb = xb[i] - mb;
    const double t = ((ra * rb) * ew[i] - (rb * da) * ewu[i] -
                      (ra * db) * ewu[i] + ewu2[i] * dab) *
                     tau[i];
    s = s + t;
  }
  return s;
}

// For variable j of one component (xj its column, m and d the entry
// location and skewness entries):
//   msum = sum_i (ew x_ij - d ewu) tau,  dsum = sum_i (x_ij - m) (tau ewu).
inline void location_sums(idx n, const double *xj, double m, double d,
                          const double *tau, const double *ew,
                          const double *ewu, double &msum, double &dsum) {
  double ms = 0.0, ds = 0.0;
  for (idx i = 0; i < n; ++i) {
    ms = ms + (ew[i] * xj[i] - d * ewu[i]) * tau[i];
    ds = ds + (xj[i] - m) * (tau[i] * ewu[i]);
  }
  msum = ms;
  dsum = ds;
}

}  // namespace vk::skewt

#endif
