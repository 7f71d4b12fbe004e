// estepmvnda -- labelled normal E-step: the mixture log-likelihood under the
// current parameters, then membership indicators, label counts and label
// frequencies in place of the posterior probabilities.
#include "normal.hpp"
#include "velkora_normal.h"

namespace vk::normal {

void Family::label_sums(const State &s, const int *clust) {
  const idx ni = ext(s.n);
  const double dn = static_cast<double>(s.n);
  for (idx k = 0; k < ext(s.g); ++k) {
    const int label = static_cast<int>(k + 1);
    double *tk = s.tau + k * ni;
    idx count = 0;
    for (idx i = 0; i < ni; ++i) {
      const bool member = clust[i] == label;
      tk[i] = member ? 1.0 : 0.0;
      count += member;
    }
    const double c = static_cast<double>(count);
    s.sumtau[k] = c;
    s.pro[k] = c < 2.0 ? 0.0 : c / dn;
  }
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
    vk::normal::Work w(*p, *g);
    return vk::estep_labelled<vk::normal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik}, clust, w);
  });
}
