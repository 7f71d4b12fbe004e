// denmst2_, denmst3_ -- skew-t log-densities with the conditional
// expectations of the latent weight and truncated variable; denmst3_ adds
// E[U | x] and turns the log-densities into posterior probabilities.
#include "skewt.hpp"
#include "st_density.hpp"
#include "tau.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

// Runs the evaluate template in two modes that also yield latent expectations. The hook writes
// log-densities into the State's tau, and denmst2_ reaches it with its own arrays. denmst3_ calls
// evaluate directly, because it also wants elatent, which State has no field for, and then
// converts tau in place.
int Family::moments(const State &s, Work &w) {
  return evaluate<Mode::Moments>(s.x, s.n, s.p, s.g, s.mu, s.sigma, s.dof,
                                 s.delta, s.tau, s.eweight, s.dofterm,
                                 s.eweightu, s.eweightu2, nullptr, w.dofflag);
}

}  // namespace vk::skewt

extern "C" VK_API void denmst2_(double *x, int *n, int *p, int *g, double *mu,
                                double *sigma, double *dof, double *delta,
                                double *logden, double *eweight,
                                double *dofterm, double *eweightu,
                                double *eweightu2, int *error, int *dofflag) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    vk::skewt::Work w(dofflag);
    // logden takes the tau position, since moments writes its log-densities there.
    return vk::skewt::Family::moments(
        {x, *n, *p, *g, nullptr, mu, sigma, logden, nullptr, nullptr, dof,
         delta, eweight, dofterm, eweightu, eweightu2},
        w);
  });
}

extern "C" VK_API void denmst3_(double *x, int *n, int *p, int *g, double *pro,
                                double *mu, double *sigma, double *dof,
                                double *delta, double *tau, double *eweight,
                                double *dofterm, double *eweightu,
                                double *eweightu2, double *elatent,
                                double *loglik, int *error, int *dofflag) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    int st = vk::skewt::evaluate<vk::skewt::Mode::MomentsLatent>(
        x, *n, *p, *g, mu, sigma, dof, delta, tau, eweight, dofterm, eweightu,
        eweightu2, elatent, dofflag);
    // A density failure leaves before loglik is touched and before tau is converted, so tau must
    // not then be read as probabilities.
    if (st != 0) return st;
    *loglik = 0.0;
    // On entry tau holds log-densities and on return posterior probabilities, so this has to
    // follow evaluate and must run only once.
    vk::gettau(tau, pro, loglik, *n, *g, &st);
    // A failure here is reported as 23, apart from a scratch failure, which relayer passes through
    // unchanged.
    return st != 0 ? vk::relayer(st, 23) : 0;
  });
}
