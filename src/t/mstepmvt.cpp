// mstepmvt_ -- M-step of a t mixture: weighted locations and scale
// matrices, the degrees-of-freedom update, then the scale-matrix structure.
#include "dof.hpp"
#include "frame.hpp"
#include "getcov.hpp"
#include "t_kernels.hpp"
#include "steps.hpp"
#include "velkora_t.h"

namespace vk::t {

namespace {
// Upper end of the degrees-of-freedom search.
constexpr double kDofUpper = 200.0;
}

void mstep(double *x, int *n, int *p, int *g, int *covtype, double *tau,
           double *tweight, double *sumtau, double *sumtauw, double *dofconst,
           double *mu, double *sigma, double *dof) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  for (idx k = 0; k < gg; ++k) {
    const double *tk = tau + k * nn, *uk = tweight + k * nn;
    double *mk = mu + k * pp, *sk = sigma + k * pp * pp;
    // A component with too little weight is emptied; its sums would be
    // discarded, so they are not formed.
    const bool dropped = sumtau[k] < 2.0;
    for (idx j = 0; j < pp; ++j)
      mk[j] = dropped ? 0.0 : weighted_sum(nn, x + j * nn, tk, uk) / sumtauw[k];
    // The scatter is divided by sumtau_k, not sumtauw_k.
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double v =
            dropped ? 0.0
                    : weighted_scatter(nn, x + r * nn, mk[r], x + c * nn,
                                       mk[c], tk, uk) /
                          sumtau[k];
        sk[r + c * pp] = v;
        sk[c + r * pp] = v;
      }
  }
  getdof(*n, *g, sumtau, dofconst, dof, kDofUpper);
  if (*covtype != 3) getcov(sigma, sumtau, *n, *p, *g, *covtype);
}

}  // namespace vk::t

extern "C" VK_API void mstepmvt_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *tweight,
                                 double *sumtau, double *sumtauw,
                                 double *dofconst, double *mu, double *sigma,
                                 double *dof) {
  vk::guard(nullptr, [&] {
    vk::t::mstep(x, n, p, g, covtype, tau, tweight, sumtau, sumtauw, dofconst,
                 mu, sigma, dof);
  });
}
