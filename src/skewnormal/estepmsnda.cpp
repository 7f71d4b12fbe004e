// estepmsnda_ -- labelled skew-normal E-step: the mixture log-likelihood
// under the entry parameters, then the posterior probabilities replaced by
// the membership indicators of the labels and the proportions by the label
// frequencies.  The latent moments stay those of the density step.
#include "frame.hpp"
#include "tau.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void estepmsnda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *delta, double *tau, double *ew,
                                   double *ew2, double *sumtau, double *sumew2,
                                   double *loglik, int *clust, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    int st = 0;
    denmsn2_(x, n, p, g, mu, sigma, delta, tau, ew, ew2, &st);
    if (st != 0) return vk::relayer(st, 2);
    vk::gettau(tau, pro, loglik, *n, *g, &st);
    if (st != 0) return vk::relayer(st, 3);
    const vk::idx nn = vk::ext(n), gg = vk::ext(g);
    const double dn = static_cast<double>(*n);
    for (vk::idx k = 0; k < gg; ++k) {
      double *tk = tau + k * nn;
      const double *e2k = ew2 + k * nn;
      const int label = static_cast<int>(k + 1);
      double s = 0.0, s2 = 0.0;
      for (vk::idx i = 0; i < nn; ++i) {
        tk[i] = clust[i] == label ? 1.0 : 0.0;
        s = s + tk[i];
        s2 = s2 + tk[i] * e2k[i];
      }
      sumtau[k] = s;
      sumew2[k] = s2;
      pro[k] = s < 2.0 ? 0.0 : s / dn;
    }
    return 0;
  });
}
