// estepmvtda_ -- labelled E-step of a t mixture: the mixture log-likelihood
// under the current parameters, then membership indicators from the labels
// in place of the posterior probabilities, with the t sums formed from them.
#include <cmath>

#include "frame.hpp"
#include "special.hpp"
#include "t_kernels.hpp"
#include "tau.hpp"
#include "steps.hpp"
#include "velkora_t.h"

namespace vk::t {

int estep_labelled(double *x, int *n, int *p, int *g, double *pro, double *mu,
                   double *sigma, double *dof, double *tau, double *tweight,
                   double *sumtau, double *sumtauw, double *dofconst,
                   double *loglik, int *clust, DensityWork &w) {
  *loglik = 0.0;
  int st = density(n, p, g, x, mu, sigma, dof, tau, tweight, w);
  if (st != 0) return relayer(st, 2);
  st = 0;
  gettau(tau, pro, loglik, *n, *g, &st);
  if (st != 0) return relayer(st, 3);

  const idx nn = ext(n), gg = ext(g);
  const double pd = static_cast<double>(ext(p)), nd = static_cast<double>(*n);
  for (idx k = 0; k < gg; ++k) {
    if (nn == 0) {
      sumtau[k] = sumtauw[k] = dofconst[k] = pro[k] = 0.0;
      continue;
    }
    const WeightSums sums = label_sums(nn, clust, static_cast<int>(k + 1),
                                    tau + k * nn, tweight + k * nn);
    const double h = (pd + dof[k]) * 0.5;
    sumtau[k] = sums.s;
    sumtauw[k] = sums.sw;
    dofconst[k] = sums.sl - (std::log(h) - special::digamma(h)) * sums.s;
    pro[k] = sums.s < 2.0 ? 0.0 : sums.s / nd;
  }
  return 0;
}

}  // namespace vk::t

extern "C" VK_API void estepmvtda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *dof, double *tau, double *tweight,
                                   double *sumtau, double *sumtauw,
                                   double *dofconst, double *loglik,
                                   int *clust, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    vk::t::DensityWork w(vk::ext(p), vk::ext(g));
    return vk::t::estep_labelled(x, n, p, g, pro, mu, sigma, dof, tau, tweight,
                                 sumtau, sumtauw, dofconst, loglik, clust, w);
  });
}
