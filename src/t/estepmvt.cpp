// estepmvt_ -- E-step of a t mixture: posterior probabilities, t weights,
// the per-component sums the M-step and the degrees-of-freedom equation
// need, and the new mixing proportions.
#include <cmath>

#include "rmath.hpp"
#include "t.hpp"
#include "t_kernels.hpp"
#include "velkora_t.h"

namespace vk::t {

void Family::estep_sums(const State &s) {
  const idx nn = ext(s.n), gg = ext(s.g);
  const double pd = static_cast<double>(ext(s.p));
  for (idx k = 0; k < gg; ++k) {
    const WeightSums sums = weight_sums(nn, s.tau + k * nn, s.tweight + k * nn);
    const double h = (pd + s.dof[k]) * 0.5;
    s.sumtau[k] = sums.s;
    s.sumtauw[k] = sums.sw;
    s.dofconst[k] = sums.sl - (std::log(h) - rmath::digamma(h)) * sums.s;
    s.pro[k] = proportion(sums.s, s.n);
  }
}

}  // namespace vk::t

extern "C" VK_API void estepmvt_(double *x, int *n, int *p, int *g,
                                 double *pro, double *mu, double *sigma,
                                 double *dof, double *tau, double *tweight,
                                 double *sumtau, double *sumtauw,
                                 double *dofconst, double *loglik,
                                 int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g)}, [&] {
    vk::t::Work w(vk::ext(p), vk::ext(g));
    return vk::estep<vk::t::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau,
                                     loglik, dof, tweight, sumtauw, dofconst},
                                    w);
  });
}
