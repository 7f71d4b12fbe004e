// t_kernels.hpp -- per-observation sums of the t family's E-, M- and
// classification steps.  Each sum runs over the observations in chunk order
// (par::ChunkSum: each chunk in order from 0.0, the chunks' sums added in
// order), every term formed in the order written next to it; none needs
// scratch.
#ifndef VELKORA_T_KERNELS_HPP
#define VELKORA_T_KERNELS_HPP

#include <cmath>

#include "frame.hpp"
#include "parallel.hpp"

namespace vk::t {

// Sums of one component over the observations:
//   s = sum tau_i,  sw = sum tau_i * u_i,  sl = sum (log u_i - u_i) * tau_i.
struct WeightSums {
  double s = 0.0, sw = 0.0, sl = 0.0;
};

// The terms of observation i.
inline void weight_terms(idx i, const double *tau, const double *u, double (&t)[3]) {
  t[0] = tau[i];
  t[1] = tau[i] * u[i];
  t[2] = (std::log(u[i]) - u[i]) * tau[i];
}

// (over the threads)
inline WeightSums weight_sums(idx n, const double *tau, const double *u) {
  double r[3];
  par::sums(n, r, [&](idx i, double (&t)[3]) { weight_terms(i, tau, u, t); });
  return WeightSums{r[0], r[1], r[2]};
}

// The same over the observations [lo, hi) (lo at a chunk boundary) into
// dst[0..2], on the calling thread, as par::sums forms them.
inline void weight_sums_range(const double *tau, const double *u, idx lo, idx hi,
                              double *dst) {
  par::sums_range<3>(lo, hi, dst, [&](idx i, double (&t)[3]) { weight_terms(i, tau, u, t); });
}

// sum_i (x_i * tau_i) * u_i
inline double weighted_sum(idx n, const double *x, const double *tau,
                           const double *u) {
  par::ChunkSum s;
  for (idx i = 0; i < n; ++i) {
    s.s = s.s + x[i] * tau[i] * u[i];
    if (par::chunk_end(i, n)) s.flush();
  }
  return s.total;
}

// sum_i ((xr_i - mr) * (xc_i - mc)) * tau_i * u_i
inline double weighted_scatter(idx n, const double *xr, double mr,
                               const double *xc, double mc, const double *tau,
                               const double *u) {
  par::ChunkSum s;
  for (idx i = 0; i < n; ++i) {
    s.s = s.s + (xr[i] - mr) * (xc[i] - mc) * tau[i] * u[i];
    if (par::chunk_end(i, n)) s.flush();
  }
  return s.total;
}

}  // namespace vk::t

#endif
