// estepmvt_ -- E-step of a t mixture: posterior probabilities, t weights,
// the per-component sums the M-step and the degrees-of-freedom equation
// need, and the new mixing proportions.
#include <cmath>

#include "frame.hpp"
#include "t_kernels.hpp"
#include "tau.hpp"
#include "rmath.hpp"
#include "steps.hpp"
#include "velkora_t.h"

namespace vk::t {

int estep(double *x, int *n, int *p, int *g, double *pro, double *mu,
          double *sigma, double *dof, double *tau, double *tweight,
          double *sumtau, double *sumtauw, double *dofconst, double *loglik,
          DensityWork &w) {
  int st = density(n, p, g, x, mu, sigma, dof, tau, tweight, w);
  if (st != 0) return relayer(st, 2);
  st = 0;
  gettau(tau, pro, loglik, *n, *g, &st);
  if (st != 0) return relayer(st, 3);

  const idx nn = ext(n), gg = ext(g);
  const double pd = static_cast<double>(ext(p)), nd = static_cast<double>(*n);
  for (idx k = 0; k < gg; ++k) {
    const WeightSums sums = weight_sums(nn, tau + k * nn, tweight + k * nn);
    const double h = (pd + dof[k]) * 0.5;
    sumtau[k] = sums.s;
    sumtauw[k] = sums.sw;
    dofconst[k] = sums.sl - (std::log(h) - rmath::digamma(h)) * sums.s;
    pro[k] = sums.s < 2.0 ? 0.0 : sums.s / nd;
  }
  return 0;
}

}  // namespace vk::t

extern "C" VK_API void estepmvt_(double *x, int *n, int *p, int *g,
                                 double *pro, double *mu, double *sigma,
                                 double *dof, double *tau, double *tweight,
                                 double *sumtau, double *sumtauw,
                                 double *dofconst, double *loglik,
                                 int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g)}, [&] {
    vk::t::DensityWork w(vk::ext(p), vk::ext(g));
    return vk::t::estep(x, n, p, g, pro, mu, sigma, dof, tau, tweight, sumtau,
                        sumtauw, dofconst, loglik, w);
  });
}
