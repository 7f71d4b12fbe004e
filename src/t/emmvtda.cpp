// emmvtda_ -- fit of t components to labelled observations: the shared
// labelled-data fit (family.hpp) over the t family's hooks: start-up from
// the labels (initmvt_, 20 iterations), labelled E-steps and t M-steps, then
// the classification sums at the fit.
#include "t.hpp"
#include "velkora_frontends.h"  // initmvt_
#include "velkora_t.h"

namespace vk::t {

int Family::start(const State &s, int covtype, int *clust, double *locsum,
                  double *skewsum, double *scatsum, int niter) {
  int n = s.n, p = s.p, g = s.g, st = 0;
  initmvt_(s.x, &n, &p, &g, &covtype, s.pro, s.mu, s.sigma, s.dof, s.tau,
           s.tweight, s.sumtau, s.sumtauw, s.dofconst, locsum, skewsum,
           scatsum, s.loglik, clust, &st, &niter);
  return st;
}

}  // namespace vk::t

extern "C" VK_API void emmvtda_(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *tau, double *tweight, double *sumtau, double *sumtauw, double *dofconst, double *locsum, double *spare, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error) {
  vk::run_labelled<vk::t::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, tweight, sumtauw, dofconst}, *covtype, clust, *itmax, *epsilon, lktrace, locsum, spare, scatsum, error, nullptr);
}
