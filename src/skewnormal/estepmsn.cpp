// estepmsn_ -- skew-normal E-step: log-densities and latent moments,
// posterior probabilities and log-likelihood, then the per-component sums
// and the new proportions (0 for a component with weight below 2, NaN
// included).
#include "frame.hpp"
#include "tau.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void estepmsn_(double *x, int *n, int *p, int *g, double *pro,
                                 double *mu, double *sigma, double *delta,
                                 double *tau, double *ew, double *ew2,
                                 double *sumtau, double *sumew2, double *loglik,
                                 int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    int st = 0;
    denmsn2_(x, n, p, g, mu, sigma, delta, tau, ew, ew2, &st);
    if (st != 0) return vk::relayer(st, 2);
    vk::gettau(tau, pro, loglik, *n, *g, &st);
    if (st != 0) return vk::relayer(st, 3);
    const vk::idx nn = vk::ext(n), gg = vk::ext(g);
    const double dn = static_cast<double>(*n);
    for (vk::idx k = 0; k < gg; ++k) {
      const double *tk = tau + k * nn, *e2k = ew2 + k * nn;
      double s = 0.0, s2 = 0.0;
      for (vk::idx i = 0; i < nn; ++i) {
        s = s + tk[i];
        s2 = s2 + tk[i] * e2k[i];
      }
      sumtau[k] = s;
      sumew2[k] = s2;
      pro[k] = s >= 2.0 ? s / dn : 0.0;
    }
    return 0;
  });
}
