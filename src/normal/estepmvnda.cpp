// estepmvnda -- labelled normal E-step: the mixture log-likelihood under the
// current parameters, then membership indicators, label counts and label
// frequencies in place of the posterior probabilities.
#include "normal.hpp"
#include "tau.hpp"
#include "velkora_normal.h"

namespace vk::normal {

int estep_labelled(int n, int p, int g, const double *x, double *pro,
                   const double *mu, const double *sigma, double *tau,
                   double *sumtau, double *loglik, const int *clust,
                   DensityWork &w) {
  *loglik = 0.0;
  int st = density(n, p, g, x, mu, sigma, tau, w);
  if (st != 0) return relayer(st, 2);
  st = 0;
  gettau(tau, pro, loglik, n, g, &st);
  if (st != 0) return relayer(st, 3);
  const idx ni = ext(n);
  const double dn = static_cast<double>(n);
  for (idx k = 0; k < ext(g); ++k) {
    const int label = static_cast<int>(k + 1);
    double *tk = tau + k * ni;
    idx count = 0;
    for (idx i = 0; i < ni; ++i) {
      const bool member = clust[i] == label;
      tk[i] = member ? 1.0 : 0.0;
      count += member;
    }
    const double c = static_cast<double>(count);
    sumtau[k] = c;
    pro[k] = c < 2.0 ? 0.0 : c / dn;
  }
  return 0;
}

}  // namespace vk::normal

extern "C" VK_API void estepmvnda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *tau, double *sumtau, double *loglik,
                                   int *clust, int *error) {
  vk::entry({error, vk::Status::clear, false, loglik}, [&] {
    if (vk::bad_counts(n, p, g)) {
      // No observations: every count, and so every proportion, is 0.
      if (*n <= 0)
        for (vk::idx k = 0; k < vk::ext(g); ++k) sumtau[k] = pro[k] = 0.0;
      return 0;
    }
    vk::normal::DensityWork w(*p, *g);
    return vk::normal::estep_labelled(*n, *p, *g, x, pro, mu, sigma, tau,
                                      sumtau, loglik, clust, w);
  });
}
