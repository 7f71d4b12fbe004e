// emmstda_ -- skew-t fit from labelled data: the shared labelled-data fit
// (family.hpp) over the skew-t family's hooks: a start from the labels
// (initmst_, 20 iterations), labelled E-steps, M-steps and
// degrees-of-freedom updates (upper end 50) until the labelled-data
// stopping rule holds, then the classification sums at the fit.
#include "skewt.hpp"
#include "velkora_frontends.h"
#include "velkora_skewt.h"

namespace vk::skewt {

int Family::start(const State &s, int covtype, int *clust, double *locsum,
                  double *skewsum, double *scatsum, int niter) {
  int n = s.n, p = s.p, g = s.g, st = 0;
  initmst_(s.x, &n, &p, &g, &covtype, s.pro, s.mu, s.sigma, s.dof, s.delta,
           s.tau, s.eweight, s.dofterm, s.eweightu, s.eweightu2, s.sumtau,
           s.sumeweight, s.sumeweightu2, s.dofconst, locsum, skewsum, scatsum,
           s.loglik, clust, &st, &niter);
  return st;
}

}  // namespace vk::skewt

extern "C" VK_API void emmstda_(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *eweight, double *dofterm, double *eweightu, double *eweightu2, double *sumtau, double *sumeweight, double *sumeweightu2, double *dofconst, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error) {
  vk::run_labelled<vk::skewt::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, delta, eweight, dofterm, eweightu, eweightu2, sumeweight, sumeweightu2, dofconst}, *covtype, clust, *itmax, *epsilon, lktrace, locsum, skewsum, scatsum, error, nullptr);
}
