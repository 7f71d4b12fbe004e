// estepmsnda_ -- labelled skew-normal E-step: the mixture log-likelihood
// under the entry parameters, then the posterior probabilities replaced by
// the membership indicators of the labels and the proportions by the label
// frequencies.  The latent moments stay those of the density step.
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::label_sums(const State &s, const int *clust) {
  const idx nn = ext(s.n), gg = ext(s.g);
  const double dn = static_cast<double>(s.n);
  for (idx k = 0; k < gg; ++k) {
    double *tk = s.tau + k * nn;
    const double *e2k = s.ew2 + k * nn;
    const int label = static_cast<int>(k + 1);
    double st = 0.0, s2 = 0.0;
    for (idx i = 0; i < nn; ++i) {
      tk[i] = clust[i] == label ? 1.0 : 0.0;
      st = st + tk[i];
      s2 = s2 + tk[i] * e2k[i];
    }
    s.sumtau[k] = st;
    s.sumew2[k] = s2;
    s.pro[k] = st < 2.0 ? 0.0 : st / dn;
  }
}

}  // namespace vk::skewnormal

extern "C" VK_API void estepmsnda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *delta, double *tau, double *ew,
                                   double *ew2, double *sumtau, double *sumew2,
                                   double *loglik, int *clust, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    vk::skewnormal::Family::Work w(*p, *g);
    return vk::estep_labelled<vk::skewnormal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, delta, ew, ew2,
         sumew2},
        clust, w);
  });
}
