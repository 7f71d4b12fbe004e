// estepmsnda_ -- labelled skew-normal E-step: the mixture log-likelihood
// under the entry parameters, then the posterior probabilities replaced by
// the membership indicators of the labels and the proportions by the label
// frequencies.  The latent moments stay those of the density step.
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::label_sums(const State &s, const int *clust) {
  indicators(s.tau, s.n, s.g, clust);
  estep_sums(s);  // sumtau a label count: never NaN, so never below 2 by NaN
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
