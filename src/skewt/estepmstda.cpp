// estepmstda_ -- skew-t E-step for labelled data: the unlabelled E-step's
// log-likelihood, then the known labels in place of the posterior
// probabilities, with the sums and proportions they give.
#include "skewt.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

void Family::label_sums(const State &s, const int *clust) {
  indicators(s.tau, s.n, s.g, clust);
  estep_sums(s);
}

}  // namespace vk::skewt

extern "C" VK_API void estepmstda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *dof, double *delta, double *tau,
                                   double *eweight, double *dofterm,
                                   double *eweightu, double *eweightu2,
                                   double *sumtau, double *sumeweight,
                                   double *sumeweightu2, double *dofconst,
                                   double *loglik, int *clust, int *error,
                                   int *dofflag) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    vk::skewt::Work w(dofflag);
    return vk::estep_labelled<vk::skewt::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, delta,
         eweight, dofterm, eweightu, eweightu2, sumeweight, sumeweightu2,
         dofconst},
        clust, w);
  });
}
