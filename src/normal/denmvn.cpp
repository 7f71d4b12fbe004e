// denmvn -- log-densities of every observation under every normal component:
// one factorisation (with repair) of each scale matrix, then the squared
// Mahalanobis distances of all observations through the shared kernel.
#include <cmath>

#include "normal.hpp"
#include "velkora_normal.h"

namespace vk::normal {

int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, double *logden, DensityWork &w) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  double *smat = w.smat.data();
  for (idx k = 0; k < gg; ++k) {
    const double *sk = sigma + k * pp * pp;
    // Upper triangle only: the lower one of the copy is never filled.
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) smat[r + c * pp] = sk[r + c * pp];
    double sdet = 0.0;
    int cholinfo = 0, nrep = 0;
    inverse3(smat, w.linv.data(), &sdet, p, &cholinfo, &nrep, w.rep.data(),
             w.inv);
    if (cholinfo != 0) return 5;
    const double ck = (static_cast<double>(p) * kLog2Pi + std::log(sdet)) * 0.5;
    double *lk = logden + k * nn;
    kern::mahalanobis(nn, pp, x, mu + k * pp, w.linv.data(), lk, w.ms);
    for (idx i = 0; i < nn; ++i) lk[i] = -(lk[i] * 0.5 + ck);
  }
  return 0;
}

}  // namespace vk::normal

extern "C" VK_API void denmvn_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *logden, int *error) {
  vk::guard(error, [&] {
    if (*n <= 0 || *p <= 0 || *g <= 0) return;
    vk::normal::DensityWork w(*p);
    const int st = vk::normal::density(*n, *p, *g, x, mu, sigma, logden, w);
    if (st != 0) *error = st;  // success leaves error as it came in
  });
}
