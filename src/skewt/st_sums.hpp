// st_sums.hpp -- per-component sums of the skew-t E-steps and the new
// proportions, shared by the unlabelled and the labelled E-step.
#ifndef VELKORA_SKEWT_SUMS_HPP
#define VELKORA_SKEWT_SUMS_HPP

#include "frame.hpp"

namespace vk::skewt {

// For component k, over i in order from 0.0:
//   sumtau_k = sum tau, sumeweight_k = sum tau*eweight,
//   sumeweightu2_k = sum tau*eweightu2, dofconst_k = sum tau*dofterm;
// pro_k = sumtau_k / n, 0.0 when sumtau_k < 2.0 (a NaN sum keeps its quotient).
inline void component_sums(int n, int g, const double *tau,
                           const double *eweight, const double *eweightu2,
                           const double *dofterm, double *sumtau,
                           double *sumeweight, double *sumeweightu2,
                           double *dofconst, double *pro) {
  const idx nn = ext(n), gg = ext(g);
  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    double st = 0.0, sw = 0.0, su2 = 0.0, sd = 0.0;
    for (idx i = 0; i < nn; ++i) {
      const double t = tau[off + i];
      st = st + t;
      sw = sw + t * eweight[off + i];
      su2 = su2 + t * eweightu2[off + i];
      sd = sd + t * dofterm[off + i];
    }
    sumtau[k] = st;
    sumeweight[k] = sw;
    sumeweightu2[k] = su2;
    dofconst[k] = sd;
    pro[k] = nn > 0 ? st / static_cast<double>(n) : 0.0;
    if (st < 2.0) pro[k] = 0.0;
  }
}

}  // namespace vk::skewt

#endif
