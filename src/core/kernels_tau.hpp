// kernels_tau.hpp -- passes over the posterior matrix alone (n x g,
// column-major): the hard partition, four rows per vector.
//
// The body lives in kernels_tau.cpp (baseline and AVX2 versions).
#ifndef VELKORA_KERNELS_TAU_HPP
#define VELKORA_KERNELS_TAU_HPP

#include "frame.hpp"

namespace vk::kern {

// For i in [lo, hi): clust[i] = k + 1 for the last k of largest tau(i, k),
// found as the loop best = tau(i, 0), then for k = 1 .. g-1 in order
// "tau(i, k) >= best: take k" finds it (a NaN never taken, a NaN in the
// first column never left).  g >= 1.
void argmax_last(const double *tau, idx n, idx g, idx lo, idx hi, int *clust);

}  // namespace vk::kern

#endif
