// mstepmvn -- normal M-step: posterior-weighted locations and scatter
// matrices, dropped components (sumtau_k < 2) set to zero, then the
// scale-matrix structure.
#include "normal.hpp"
#include "structure.hpp"
#include "velkora_normal.h"
#include "kernels_wsum.hpp"
#include "mstep_finish.hpp"

namespace vk::normal {

void mstep(int n, int p, int g, int covtype, const double *x,
           const double *tau, const double *sumtau, double *mu, double *sigma) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  kern::WsumScratch ws;
  const kern::Which keep{sumtau, kern::Which::kNotBelow2};
  const Structure st = structure(covtype);
  // Locations of all components in one pass over the data, then their
  // scatter sums about them in another; a diagonal structure keeps only the
  // diagonal of each matrix (its step reads nothing else), so only its sums
  // are formed.
  kern::wcolsums_g(nn, pp, gg, x, tau, nullptr, keep, mu, ws);
  kern::locations(pp, gg, keep, mu, sumtau, mu, nullptr);
  if (st.diagonal)
    kern::wdiagsums_g(nn, pp, gg, x, mu, tau, nullptr, keep, sigma, pp * pp, pp + 1, ws);
  else
    kern::wscatter_upper_g(nn, pp, gg, x, mu, tau, nullptr, keep, sigma, ws);
  finish(n, p, g, st, sumtau, sigma, nullptr, sumtau, sigma, nullptr);
}

void finish(int n, int p, int g, const Structure &st, const double *sumtau,
            const double *scatter, const double *dm, const double *w, double *sigma,
            double *tmp) {
  const kern::Which keep{sumtau, kern::Which::kNotBelow2};
  kern::scale_matrices(ext(p), ext(g), keep, scatter, dm, w, sumtau, st.diagonal, sigma, tmp);
  st.apply(sigma, sumtau, n, p, g);
}

void Family::shard_msums(const State &s, double *m) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  kern::WsumScratch ws;
  kern::wcolsums_g(n, p, g, s.x, s.tau, nullptr, kern::Which{}, m, ws);
  kern::wscatter_upper_g(n, p, g, s.x, s.mu, s.tau, nullptr, kern::Which{}, m + p * g, ws);
}

void Family::shard_finish(int n, int p, int g, int covtype, const double *sums,
                          const Params &a) {
  const idx pp = ext(p), gg = ext(g);
  const double *sumtau = sums + 1, *loc = sumtau + gg, *scat = loc + pp * gg;
  for (idx k = 0; k < gg; ++k) a.pro[k] = proportion(sumtau[k], n);
  Buffer<double> dm(pp * gg), tmp(pp * pp);
  kern::locations(pp, gg, kern::Which{sumtau, kern::Which::kNotBelow2}, loc, sumtau, a.mu,
                  dm.data());
  finish(n, p, g, structure(covtype), sumtau, scat, dm.data(), sumtau, a.sigma, tmp.data());
}

}  // namespace vk::normal

extern "C" VK_API void mstepmvn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *sumtau,
                                 double *mu, double *sigma) {
  vk::entry(vk::bad_counts(n, p, g), [&] {
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
  });
}
