// mstepmvt_ -- M-step of a t mixture: weighted locations and scale
// matrices, the degrees-of-freedom update, then the scale-matrix structure.
#include "dof.hpp"
#include "frame.hpp"
#include "structure.hpp"
#include "kernels_wsum.hpp"
#include "t.hpp"
#include "velkora_t.h"

namespace vk::t {

namespace {
// Upper end of the degrees-of-freedom search.
constexpr double kDofUpper = 200.0;
}

void Family::mstep(const State &s, int covtype, Fitting) {
  const int n = s.n, p = s.p, g = s.g;
  const double *x = s.x, *tau = s.tau, *tweight = s.tweight,
               *sumtau = s.sumtau, *sumtauw = s.sumtauw, *dofconst = s.dofconst;
  double *mu = s.mu, *sigma = s.sigma, *dof = s.dof;
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  kern::WsumScratch ws;
  // A component with too little weight is emptied; its sums would be
  // discarded, so they are not formed.
  const kern::Which keep{sumtau, kern::Which::kNotBelow2};
  // Locations of all components in one pass over the data:
  //   sum_i (x_ij * tau_ik) * u_ik / sumtauw_k.
  kern::wcolsums_g(nn, pp, gg, x, tau, tweight, keep, mu, ws);
  for (idx k = 0; k < gg; ++k) {
    double *mk = mu + k * pp;
    for (idx j = 0; j < pp; ++j) mk[j] = keep(k) ? mk[j] / sumtauw[k] : 0.0;
  }
  // Scatter sums ((x_ir - mu_r)(x_ic - mu_c) * tau_ik) * u_ik, divided by
  // sumtau_k (not sumtauw_k).  The diagonal structures keep only the
  // diagonal (getcov_ reads nothing else and zeroes the rest), so only its
  // sums are formed.
  const Structure st = structure(covtype);
  const bool diagonal = st.diagonal;
  // The diagonal sums land on the diagonal of sigma.
  if (diagonal)
    kern::wdiagsums_g(nn, pp, gg, x, mu, tau, tweight, keep, sigma, pp * pp, pp + 1, ws);
  else
    kern::wscatter_upper_g(nn, pp, gg, x, mu, tau, tweight, keep, sigma, ws);
  for (idx k = 0; k < gg; ++k) {
    double *sk = sigma + k * pp * pp;
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) {
        double v = 0.0;
        if (keep(k) && (!diagonal || r == c)) v = sk[r + c * pp] / sumtau[k];
        sk[r + c * pp] = v;
        sk[c + r * pp] = v;
      }
  }
  getdof(n, g, sumtau, dofconst, dof, kDofUpper);
  st.apply(sigma, sumtau, n, p, g);
}

}  // namespace vk::t

extern "C" VK_API void mstepmvt_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *tweight,
                                 double *sumtau, double *sumtauw,
                                 double *dofconst, double *mu, double *sigma,
                                 double *dof) {
  vk::entry(false, [&] {
    vk::t::Family::mstep({x, *n, *p, *g, nullptr, mu, sigma, tau, sumtau,
                          nullptr, dof, tweight, sumtauw, dofconst},
                         *covtype, vk::Fitting::unlabelled);
  });
}
