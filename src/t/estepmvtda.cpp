// estepmvtda_ -- labelled E-step of a t mixture: the mixture log-likelihood
// under the current parameters, then membership indicators from the labels
// in place of the posterior probabilities, with the t sums formed from them.
#include "t.hpp"
#include "velkora_t.h"

namespace vk::t {

void Family::label_sums(const State &s, const int *clust) {
  // No observation: every sum 0 (the degrees-of-freedom constant too,
  // whatever log h - psi(h) is).
  if (s.n <= 0) {
    for (idx k = 0; k < ext(s.g); ++k)
      s.sumtau[k] = s.sumtauw[k] = s.dofconst[k] = s.pro[k] = 0.0;
    return;
  }
  indicators(s.tau, s.n, s.g, clust);
  estep_sums(s);  // the logarithm is taken for every observation, member or not
}

}  // namespace vk::t

extern "C" VK_API void estepmvtda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *dof, double *tau, double *tweight,
                                   double *sumtau, double *sumtauw,
                                   double *dofconst, double *loglik,
                                   int *clust, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    vk::t::Work w(vk::ext(p), vk::ext(g));
    return vk::estep_labelled<vk::t::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, tweight,
         sumtauw, dofconst},
        clust, w);
  });
}
