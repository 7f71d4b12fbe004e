// estepmvnda -- labelled normal E-step: the mixture log-likelihood under the
// current parameters, then membership indicators, label counts and label
// frequencies in place of the posterior probabilities.
#include "normal.hpp"
#include "velkora_normal.h"

namespace vk::normal {

void Family::label_sums(const State &s, const int *clust) {
  indicators(s.tau, s.n, s.g, clust);
  estep_sums(s);  // the sums of indicators are the label counts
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
