// mstepmvt_ -- M-step of a t mixture: weighted locations and scale
// matrices, the degrees-of-freedom update, then the scale-matrix structure.
#include "dof.hpp"
#include "frame.hpp"
#include "structure.hpp"
#include "kernels_wsum.hpp"
#include "mstep_finish.hpp"
#include "t.hpp"
#include "velkora_t.h"

namespace vk::t {

namespace {
// Upper end of the degrees-of-freedom search.
constexpr double kDofUpper = 200.0;
}

// (sumtau_k the divisor, not sumtauw_k)
void finish(int n, int p, int g, const Structure &st, const double *sumtau,
            const double *sumtauw, const double *dofconst, const double *scatter,
            const double *dm, double *sigma, double *dof, double *tmp) {
  const kern::Which keep{sumtau, kern::Which::kNotBelow2};
  kern::scale_matrices(ext(p), ext(g), keep, scatter, dm, sumtauw, sumtau, st.diagonal,
                       sigma, tmp);
  getdof(n, g, sumtau, dofconst, dof, kDofUpper);
  st.apply(sigma, sumtau, n, p, g);
}

void Family::mstep(const State &s, int covtype, Fitting) {
  const int n = s.n, p = s.p, g = s.g;
  const double *x = s.x, *tau = s.tau, *tweight = s.tweight, *sumtau = s.sumtau;
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  kern::WsumScratch ws;
  // A component with too little weight is emptied; its sums would be
  // discarded, so they are not formed.
  const kern::Which keep{sumtau, kern::Which::kNotBelow2};
  const Structure st = structure(covtype);
  // Locations of all components in one pass over the data:
  //   sum_i (x_ij * tau_ik) * u_ik / sumtauw_k.
  kern::wcolsums_g(nn, pp, gg, x, tau, tweight, keep, s.mu, ws);
  kern::locations(pp, gg, keep, s.mu, s.sumtauw, s.mu, nullptr);
  // Scatter sums ((x_ir - mu_r)(x_ic - mu_c) * tau_ik) * u_ik; the diagonal
  // structures keep only the diagonal (their step reads nothing else), so
  // only its sums are formed, on the diagonal of sigma.
  if (st.diagonal)
    kern::wdiagsums_g(nn, pp, gg, x, s.mu, tau, tweight, keep, s.sigma, pp * pp, pp + 1, ws);
  else
    kern::wscatter_upper_g(nn, pp, gg, x, s.mu, tau, tweight, keep, s.sigma, ws);
  finish(n, p, g, st, sumtau, s.sumtauw, s.dofconst, s.sigma, nullptr, s.sigma, s.dof,
         nullptr);
}

void Family::shard_msums(const State &s, double *m) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  kern::WsumScratch ws;
  kern::wcolsums_g(n, p, g, s.x, s.tau, s.tweight, kern::Which{}, m, ws);
  kern::wscatter_upper_g(n, p, g, s.x, s.mu, s.tau, s.tweight, kern::Which{}, m + p * g, ws);
}

void Family::shard_finish(int n, int p, int g, int covtype, const double *sums,
                          const Params &a) {
  const idx pp = ext(p), gg = ext(g);
  const double *sumtau = sums + 1, *sumtauw = sumtau + gg, *dofconst = sumtauw + gg;
  const double *loc = dofconst + gg, *scat = loc + pp * gg;
  for (idx k = 0; k < gg; ++k) a.pro[k] = proportion(sumtau[k], n);
  Buffer<double> dm(pp * gg), tmp(pp * pp);
  kern::locations(pp, gg, kern::Which{sumtau, kern::Which::kNotBelow2}, loc, sumtauw, a.mu,
                  dm.data());
  finish(n, p, g, structure(covtype), sumtau, sumtauw, dofconst, scat, dm.data(), a.sigma,
         a.dof, tmp.data());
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
