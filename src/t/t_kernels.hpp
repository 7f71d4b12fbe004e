// t_kernels.hpp -- per-observation sums of the t family's E-, M- and
// classification steps.  Each sum runs over the observations in order from
// 0.0, every term formed in the order written next to it; none needs scratch.
#ifndef VELKORA_T_KERNELS_HPP
#define VELKORA_T_KERNELS_HPP

#include <cmath>

#include "frame.hpp"

namespace vk::t {

// Sums of one component over the observations:
//   s = sum tau_i,  sw = sum tau_i * u_i,  sl = sum (log u_i - u_i) * tau_i.
struct WeightSums {
  double s = 0.0, sw = 0.0, sl = 0.0;
};

inline WeightSums weight_sums(idx n, const double *tau, const double *u) {
  WeightSums r;
  for (idx i = 0; i < n; ++i) {
    const double t = tau[i], w = u[i];
    r.s = r.s + t;
    r.sw = r.sw + t * w;
    r.sl = r.sl + (std::log(w) - w) * t;
  }
  return r;
}

// sum_i (x_i * tau_i) * u_i
inline double weighted_sum(idx n, const double *x, const double *tau,
                           const double *u) {
  double s = 0.0;
  for (idx i = 0; i < n; ++i) s = s + x[i] * tau[i] * u[i];
  return s;
}

// sum_i ((xr_i - mr) * (xc_i - mc)) * tau_i * u_i
inline double weighted_scatter(idx n, const double *xr, double mr,
                               const double *xc, double mc, const double *tau,
                               const double *u) {
  double s = 0.0;
  for (idx i = 0; i < n; ++i)
    s = s + (xr[i] - mr) * (xc[i] - mc) * tau[i] * u[i];
  return s;
}

}  // namespace vk::t

#endif
