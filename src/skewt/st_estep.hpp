// st_estep.hpp -- the skew-t E-step shared by estepmst_ and estepmstda_.
#ifndef VELKORA_SKEWT_ESTEP_HPP
#define VELKORA_SKEWT_ESTEP_HPP

#include "frame.hpp"
#include "st_density.hpp"
#include "st_sums.hpp"
#include "tau.hpp"

namespace vk::skewt {

// Log-densities and latent expectations (denmst2_), posterior probabilities
// and log-likelihood (gettau_); with labels, tau is then replaced by the
// membership indicators of clust.  Then the four sums and the proportions.
// Returns 0, 2 (density step) or 3 (posterior step), VELKORA_ENOMEM passed
// on; throws std::bad_alloc when its own scratch cannot be obtained.
inline int estep(const double *x, int n, int p, int g, double *pro,
                 const double *mu, const double *sigma, const double *dof,
                 const double *delta, double *tau, double *eweight,
                 double *dofterm, double *eweightu, double *eweightu2,
                 double *sumtau, double *sumeweight, double *sumeweightu2,
                 double *dofconst, double *loglik, const int *dofflag,
                 const int *clust) {
  *loglik = 0.0;
  int st = evaluate<Mode::Moments>(x, n, p, g, mu, sigma, dof, delta, tau,
                                   eweight, dofterm, eweightu, eweightu2,
                                   nullptr, dofflag);
  if (st != 0) return relayer(st, 2);
  gettau(tau, pro, loglik, n, g, &st);
  if (st != 0) return relayer(st, 3);
  const idx nn = ext(n), gg = ext(g);
  if (clust)
    for (idx k = 0; k < gg; ++k)
      for (idx i = 0; i < nn; ++i)
        tau[i + k * nn] = clust[i] == k + 1 ? 1.0 : 0.0;
  component_sums(n, g, tau, eweight, eweightu2, dofterm, sumtau, sumeweight,
                 sumeweightu2, dofconst, pro);
  return 0;
}

}  // namespace vk::skewt

#endif
