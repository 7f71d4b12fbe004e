// fitmvn -- the iteration of the normal EM fit in two passes over the data
// (fit_passes.hpp; normal.hpp: fit_estep, fit_mstep).
#include "mstep_finish.hpp"
#include "normal.hpp"

namespace vk::normal {

int fit_estep(const State &s, FitWork &w) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  const int st = passes::estep_pass(
      n, p, g, s.x, s.mu, s.sigma, s.pro, s.tau, nullptr, w,
      [&](idx, double sdet) { return log_constant(p, sdet); },
      [](idx, double *lk, double c, idx i0, idx i1) { log_density(lk, c, i0, i1); },
      [&](idx i0, idx i1, double *dst) { tau_colsums(s.tau, n, g, i0, i1, dst); });
  // A nonzero status sends the same state through the ordinary E-step, whose own code, success or
  // failure, becomes the result.
  if (st != 0) return estep<Family>(s, w.dens);
  *s.loglik = w.loglik();
  // With n = 100 a posterior sum of 25 gives proportion 0.25, while 1.5 is below the cut-off of 2
  // and gives 0.
  for (idx k = 0; k < g; ++k) {
    s.sumtau[k] = w.sums()[k];
    s.pro[k] = Family::proportion(s.sumtau[k], s.n);
  }
  return 0;
}

void fit_mstep(const State &s, int covtype, FitWork &w) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  const kern::Which keep{s.sumtau, kern::Which::kNotBelow2};
  // The new locations must be in s.mu before the scatter pass centres the rows on them; finish
  // therefore gets null for the moves.
  kern::locations(p, g, keep, w.locsums(), s.sumtau, s.mu, nullptr);
  const double *scatter = passes::scatter_pass(n, p, g, s.x, s.mu, s.tau, nullptr, keep, w);
  finish(s.n, s.p, s.g, structure(covtype), s.sumtau, scatter, nullptr, s.sumtau, s.sigma,
         nullptr);
}

}  // namespace vk::normal
