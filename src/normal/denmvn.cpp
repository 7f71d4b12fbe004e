// denmvn -- log-densities of every observation under every normal component:
// one factorisation (with repair) of each scale matrix, then the squared
// Mahalanobis distances of all observations and components through the
// shared kernel, in one pass over the data.
#include <cmath>

#include "normal.hpp"
#include "velkora_normal.h"

namespace vk::normal {

int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, double *logden, Work &w) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  // Inverse factors of every component first, then the distances of all
  // components in one pass over the data.  A failing factorisation stops
  // the factorising; the components before it are still evaluated.
  Buffer<double> own_linv, own_ck;
  double *linv = w.linv.data(), *ck = w.ck.data();
  if (gg > w.gcap) {
    own_linv.reset(pp * pp * gg);
    own_ck.reset(gg);
    linv = own_linv.data();
    ck = own_ck.data();
  }
  double *smat = w.smat.data();
  int status = 0;
  idx done = 0;
  for (idx k = 0; k < gg; ++k) {
    const double *sk = sigma + k * pp * pp;
    // Upper triangle only: the lower one of the copy is never filled.
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) smat[r + c * pp] = sk[r + c * pp];
    double sdet = 0.0;
    int cholinfo = 0, nrep = 0;
    inverse3(smat, linv + k * pp * pp, &sdet, p, &cholinfo, &nrep, w.rep.data(),
             w.inv);
    if (cholinfo != 0) {
      status = 5;
      break;
    }
    ck[k] = (static_cast<double>(p) * kLog2Pi + std::log(sdet)) * 0.5;
    done = k + 1;
  }
  kern::mahalanobis_g(nn, pp, done, x, mu, linv, logden, nn, w.ms);
  for (idx k = 0; k < done; ++k) {
    double *lk = logden + k * nn;
    const double c = ck[k];
    for (idx i = 0; i < nn; ++i) lk[i] = -(lk[i] * 0.5 + c);
  }
  return status;
}

}  // namespace vk::normal

extern "C" VK_API void denmvn_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *logden, int *error) {
  // Success leaves error as it came in.
  vk::entry({error, vk::Status::failures, vk::bad_counts(n, p, g)}, [&] {
    vk::normal::Work w(*p, *g);
    return vk::normal::density(*n, *p, *g, x, mu, sigma, logden, w);
  });
}
