// emmvnda -- normal fit from labelled data: the shared labelled-data fit
// (family.hpp) over the normal family's hooks: start-up from the label
// partition (initmvn_, 10 iterations), labelled E-steps and normal M-steps,
// then the classification sums.
#include "normal.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"

namespace vk::normal {

int Family::start(const State &s, int covtype, int *clust, double *locsum,
                  double *skewsum, double *scatsum, int niter) {
  int n = s.n, p = s.p, g = s.g, st = 0;
  initmvn_(s.x, &n, &p, &g, &covtype, s.pro, s.mu, s.sigma, s.tau, s.sumtau,
           locsum, skewsum, scatsum, s.loglik, clust, &st, &niter);
  return st;
}

}  // namespace vk::normal

extern "C" VK_API void emmvnda_(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *locsum, double *spare, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error) {
  vk::run_labelled<vk::normal::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik}, *covtype, clust, *itmax, *epsilon, lktrace, locsum, spare, scatsum, error, nullptr);
}
