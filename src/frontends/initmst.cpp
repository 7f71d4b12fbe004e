// initmst.cpp -- skew-t start from a partition: membership indicators and
// label frequencies, 4 degrees of freedom, the normal M-step on the
// indicators, sample-skewness starting vectors, then niter skew-t EM
// iterations.  The E-steps run with dofflag 3 (no degrees-of-freedom terms)
// and no degrees-of-freedom update follows the M-steps, so dof stays 4.
#include "../normal/normal.hpp"
#include "../skewt/skewt.hpp"
#include "frame.hpp"
#include "start.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"

namespace {
constexpr int kNoDofTerms = 3;
}

namespace vk::skewt {

int Family::startup(const State &s, int covtype, const int *clust, int niter,
                    double *trace, int *ran, em::Stop *stop) {
  int n = s.n, p = s.p, g = s.g;
  const vk::idx gg = vk::ext(g);
  vk::Buffer<int> dofflag(gg);  // before anything is written
  vk::front::indicator_start(&n, &g, clust, s.tau, s.sumtau, s.pro);
  for (vk::idx k = 0; k < gg; ++k) {
    s.dof[k] = 4.0;
    dofflag[k] = kNoDofTerms;
  }
  // The internal step, so that a scratch failure reaches the entry frame.
  vk::normal::mstep(n, p, g, covtype, s.x, s.tau, s.sumtau, s.mu, s.sigma);
  skew_(s.x, &n, &p, &g, s.tau, s.sumtau, s.mu, s.sigma, s.delta);
  *ran = 0;
  int st = 0;
  for (int it = 0; it < niter; ++it) {
    ++*ran;
    estepmst_(s.x, &n, &p, &g, s.pro, s.mu, s.sigma, s.dof, s.delta, s.tau, s.eweight,
              s.dofterm, s.eweightu, s.eweightu2, s.sumtau, s.sumeweight, s.sumeweightu2,
              s.dofconst, s.loglik, &st, dofflag.data());
    if (st != 0) return st;
    if (trace) trace[it] = *s.loglik;
    mstepmst_(s.x, &n, &p, &g, &covtype, s.tau, s.eweight, s.eweightu, s.eweightu2,
              s.sumtau, s.sumeweight, s.sumeweightu2, s.mu, s.sigma, s.delta);
    if (it + 1 < niter && stop && stop->now()) break;
  }
  return 0;
}

}  // namespace vk::skewt

extern "C" VK_API void initmst_(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *eweight, double *dofterm, double *eweightu, double *eweightu2, double *sumtau, double *sumeweight, double *sumeweightu2, double *dofconst, double *, double *, double *, double *loglik, int *clust, int *error, int *niter) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    int ran = 0;
    return vk::skewt::Family::startup({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, delta, eweight, dofterm, eweightu, eweightu2, sumeweight, sumeweightu2, dofconst}, *covtype, clust, *niter, nullptr, &ran, nullptr);
  });
}
