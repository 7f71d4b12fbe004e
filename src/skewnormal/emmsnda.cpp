// emmsnda_ -- skew-normal fit from labelled data: the shared labelled-data
// fit (family.hpp) over the skew-normal family's hooks: starting values from
// the labels (initmsn_, 20 iterations of the unlabelled EM), labelled
// E-steps alternating with the ordinary M-step, and the unnormalised sums at
// the fit.
//
// Unlike emmsn_: the test starts after iteration min(itmax, 20), uses
// |l| eps, status 1 is written at the last iteration even when the test then
// holds, an E-step code is passed on without offset, and any start-up
// failure is 4 (scratch failure excepted, which passes on as it is).
#include "skewnormal.hpp"
#include "velkora_frontends.h"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

int Family::start(const State &s, int covtype, int *clust, double *locsum,
                  double *skewsum, double *scatsum, int niter) {
  int n = s.n, p = s.p, g = s.g, st = 0;
  initmsn_(s.x, &n, &p, &g, &covtype, s.pro, s.mu, s.sigma, s.delta, s.tau,
           s.ew, s.ew2, s.sumtau, s.sumew2, locsum, skewsum, scatsum, s.loglik,
           clust, &st, &niter);
  return st;
}

}  // namespace vk::skewnormal

extern "C" VK_API void emmsnda_(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *delta, double *tau, double *ew, double *ew2, double *sumtau, double *sumew2, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error) {
  vk::run_labelled<vk::skewnormal::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, delta, ew, ew2, sumew2}, *covtype, clust, *itmax, *epsilon, lktrace, locsum, skewsum, scatsum, error, nullptr);
}
