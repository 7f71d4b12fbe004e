// initmst.cpp -- skew-t start from a partition: membership indicators and
// label frequencies, 4 degrees of freedom, the normal M-step on the
// indicators, sample-skewness starting vectors, then niter skew-t EM
// iterations.  The E-steps run with dofflag 3 (no degrees-of-freedom terms)
// and no degrees-of-freedom update follows the M-steps, so dof stays 4.
#include "../normal/normal.hpp"
#include "frame.hpp"
#include "start.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"

namespace {
constexpr int kNoDofTerms = 3;
}

extern "C" VK_API void initmst_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *dof, double *delta,
                                double *tau, double *eweight, double *dofterm,
                                double *eweightu, double *eweightu2,
                                double *sumtau, double *sumeweight,
                                double *sumeweightu2, double *dofconst,
                                double *, double *, double *, double *loglik,
                                int *clust, int *error, int *niter) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    const vk::idx gg = vk::ext(g);
    vk::Buffer<int> dofflag(gg);  // before anything is written
    vk::front::indicator_start(n, g, clust, tau, sumtau, pro);
    for (vk::idx k = 0; k < gg; ++k) {
      dof[k] = 4.0;
      dofflag[k] = kNoDofTerms;
    }
    // The internal step, so that a scratch failure reaches the entry frame.
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
    skew_(x, n, p, g, tau, sumtau, mu, sigma, delta);
    int st = 0;
    for (int it = 0; it < *niter; ++it) {
      estepmst_(x, n, p, g, pro, mu, sigma, dof, delta, tau, eweight, dofterm,
                eweightu, eweightu2, sumtau, sumeweight, sumeweightu2,
                dofconst, loglik, &st, dofflag.data());
      if (st != 0) return st;
      mstepmst_(x, n, p, g, covtype, tau, eweight, eweightu, eweightu2,
                sumtau, sumeweight, sumeweightu2, mu, sigma, delta);
    }
    return 0;
  });
}
