// estepmvtda_ -- labelled E-step of a t mixture: the mixture log-likelihood
// under the current parameters, then membership indicators from the labels
// in place of the posterior probabilities, with the t sums formed from them.
#include <cmath>

#include "special.hpp"
#include "t.hpp"
#include "t_kernels.hpp"
#include "velkora_t.h"

namespace vk::t {

void Family::label_sums(const State &s, const int *clust) {
  const idx nn = ext(s.n), gg = ext(s.g);
  const double pd = static_cast<double>(ext(s.p)), nd = static_cast<double>(s.n);
  for (idx k = 0; k < gg; ++k) {
    if (nn == 0) {
      s.sumtau[k] = s.sumtauw[k] = s.dofconst[k] = s.pro[k] = 0.0;
      continue;
    }
    const WeightSums sums = label_weight_sums(
        nn, clust, static_cast<int>(k + 1), s.tau + k * nn, s.tweight + k * nn);
    const double h = (pd + s.dof[k]) * 0.5;
    s.sumtau[k] = sums.s;
    s.sumtauw[k] = sums.sw;
    s.dofconst[k] = sums.sl - (std::log(h) - special::digamma(h)) * sums.s;
    s.pro[k] = sums.s < 2.0 ? 0.0 : sums.s / nd;
  }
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
