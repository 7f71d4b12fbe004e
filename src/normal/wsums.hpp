// wsums.hpp -- weighted sums over observations for E-, M- and classification
// steps of every family: column sums of a weight column, weighted column sums
// of the data and weighted scatter sums about a location.
//
// Each sum runs over the observations i = 1..n in order, from 0.0, one
// accumulator per output entry, with the term formed in a fixed order:
//   colsum:        s = s + w_i
//   wcolsums:      s_j = W(i, x_ij) + s_j
//   wscatter_upper s_rc = W(i, (x_ir - mu_r) * (x_ic - mu_c)) + s_rc   (r <= c)
// where the weighting policy W applies the per-observation weights to the
// term in the family's order (normal: v * tau_i; t: (v * tau_i) * u_i).
// Several outputs are accumulated side by side so that the independent
// chains overlap; no sum is split or reassociated, so every result is bit
// for bit the sequential sum.  No scratch is needed.
#ifndef VELKORA_NORMAL_WSUMS_HPP
#define VELKORA_NORMAL_WSUMS_HPP

#include "frame.hpp"

namespace vk::wsum {

// v * t_i
struct Weight1 {
  const double *t;
  double operator()(idx i, double v) const { return v * t[i]; }
};

// (v * t_i) * u_i
struct Weight2 {
  const double *t;
  const double *u;
  double operator()(idx i, double v) const { return (v * t[i]) * u[i]; }
};

// sum_{i=1..n} w_i, in order from 0.
inline double colsum(idx n, const double *w) {
  double s = 0.0;
  for (idx i = 0; i < n; ++i) s = s + w[i];
  return s;
}

// out[j] = sum_i W(i, x(i, j)) for j = 0..p-1; x is n x p, column-major.
template <class W>
inline void wcolsums(idx n, idx p, const double *x, const W &w, double *out) {
  idx j = 0;
  for (; j + 4 <= p; j += 4) {
    const double *x0 = x + j * n, *x1 = x0 + n, *x2 = x1 + n, *x3 = x2 + n;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (idx i = 0; i < n; ++i) {
      s0 = w(i, x0[i]) + s0;
      s1 = w(i, x1[i]) + s1;
      s2 = w(i, x2[i]) + s2;
      s3 = w(i, x3[i]) + s3;
    }
    out[j] = s0;
    out[j + 1] = s1;
    out[j + 2] = s2;
    out[j + 3] = s3;
  }
  for (; j < p; ++j) {
    const double *xj = x + j * n;
    double s = 0.0;
    for (idx i = 0; i < n; ++i) s = w(i, xj[i]) + s;
    out[j] = s;
  }
}

// Upper triangle (r <= c) of the weighted scatter about mu:
//   out[r + c * ldo] = sum_i W(i, (x(i, r) - mu[r]) * (x(i, c) - mu[c])).
// The lower triangle of out is not touched.
template <class W>
inline void wscatter_upper(idx n, idx p, const double *x, const double *mu,
                           const W &w, double *out, idx ldo) {
  for (idx c = 0; c < p; ++c) {
    const double *xc = x + c * n;
    const double mc = mu[c];
    double *oc = out + c * ldo;
    idx r = 0;
    for (; r + 4 <= c + 1; r += 4) {
      const double *x0 = x + r * n, *x1 = x0 + n, *x2 = x1 + n, *x3 = x2 + n;
      const double m0 = mu[r], m1 = mu[r + 1], m2 = mu[r + 2], m3 = mu[r + 3];
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (idx i = 0; i < n; ++i) {
        const double dc = xc[i] - mc;
        s0 = w(i, (x0[i] - m0) * dc) + s0;
        s1 = w(i, (x1[i] - m1) * dc) + s1;
        s2 = w(i, (x2[i] - m2) * dc) + s2;
        s3 = w(i, (x3[i] - m3) * dc) + s3;
      }
      oc[r] = s0;
      oc[r + 1] = s1;
      oc[r + 2] = s2;
      oc[r + 3] = s3;
    }
    for (; r <= c; ++r) {
      const double *xr = x + r * n;
      const double mr = mu[r];
      double s = 0.0;
      for (idx i = 0; i < n; ++i) s = w(i, (xr[i] - mr) * (xc[i] - mc)) + s;
      oc[r] = s;
    }
  }
}

// Copy the upper triangle of the p x p matrix a into its lower triangle.
inline void mirror_upper(idx p, double *a) {
  for (idx c = 0; c < p; ++c)
    for (idx r = 0; r < c; ++r) a[c + r * p] = a[r + c * p];
}

}  // namespace vk::wsum

#endif
