// estepmvn -- normal E-step: posterior probabilities, log-likelihood,
// posterior column sums and the new mixing proportions.
#include "normal.hpp"
#include "tau.hpp"
#include "velkora_normal.h"

namespace vk::normal {
namespace {

// sum_{i=1..n} w_i, in order from 0.
double colsum(idx n, const double *w) {
  double s = 0.0;
  for (idx i = 0; i < n; ++i) s = s + w[i];
  return s;
}

}  // namespace

int estep(int n, int p, int g, const double *x, double *pro, const double *mu,
          const double *sigma, double *tau, double *sumtau, double *loglik,
          DensityWork &w) {
  int st = density(n, p, g, x, mu, sigma, tau, w);
  if (st != 0) return relayer(st, 2);
  st = 0;
  gettau(tau, pro, loglik, n, g, &st);
  if (st != 0) return relayer(st, 3);
  const idx ni = ext(n);
  const double dn = static_cast<double>(n);
  for (idx k = 0; k < ext(g); ++k) {
    const double s = colsum(ni, tau + k * ni);
    sumtau[k] = s;
    pro[k] = s < 2.0 ? 0.0 : s / dn;
  }
  return 0;
}

}  // namespace vk::normal

extern "C" VK_API void estepmvn_(double *x, int *n, int *p, int *g, double *pro,
                                 double *mu, double *sigma, double *tau,
                                 double *sumtau, double *loglik, int *error) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    vk::normal::DensityWork w(*p, *g);
    return vk::normal::estep(*n, *p, *g, x, pro, mu, sigma, tau, sumtau,
                             loglik, w);
  });
}
