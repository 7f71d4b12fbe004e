// msn_kernels.hpp -- per-observation kernels of the skew-normal family.
//
// They work on the transformed deviations s = A (x_i - mu) left by
// vk::kern::transform_block and keep the summation order of the reference
// ddot (first element on, one running sum), so that results are bit for bit
// those of the per-observation BLAS sequence.
#ifndef VELKORA_SKEWNORMAL_KERNELS_HPP
#define VELKORA_SKEWNORMAL_KERNELS_HPP

#include "kernels.hpp"

namespace vk::msn {

// out[b] = sum_{r=1..p} v[r] * s(b, r), r in order from 0 (ddot(v, s)).
inline void dot_block(idx p, idx nb, const double *v,
                      const kern::MahalScratch &s, double *out) {
  const double *w = s.w.data();
  for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  for (idx r = 0; r < p; ++r) {
    const double vr = v[r];
    const double *wr = w + r * kern::kBlock;
    for (idx b = 0; b < nb; ++b) out[b] = out[b] + vr * wr[b];
  }
}

}  // namespace vk::msn

#endif
