// fitmvt -- the iteration of the t EM fit in two passes over the data
// (fit_passes.hpp; t.hpp: fit_estep, fit_mstep).
#include <cmath>

#include "mstep_finish.hpp"
#include "rmath.hpp"
#include "t.hpp"
#include "t_kernels.hpp"

namespace vk::t {

int fit_estep(const State &s, FitWork &w) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  const int st = passes::estep_pass(
      n, p, g, s.x, s.mu, s.sigma, s.pro, s.tau, s.tweight, w,
      [&](idx k, double sdet) { return log_constant(s.p, s.dof[k], sdet); },
      [&](idx k, double *ld, double ck, idx i0, idx i1) {
        log_density(s.p, s.dof[k], ld, ck, s.tweight + k * n, i0, i1);
      },
      [&](idx i0, idx i1, double *dst) {
        // Component k fills dst[3k] to dst[3k + 2] with its sums of tau, tau u and (log u - u)
        // tau, so k = 2 starts at dst[6].
        for (idx k = 0; k < g; ++k)
          weight_sums_range(s.tau + k * n, s.tweight + k * n, i0, i1, dst + 3 * k);
      });
  // The ordinary E-step starts over, and its status is returned instead of st.
  if (st != 0) return estep<Family>(s, w.dens);
  *s.loglik = w.loglik();
  // as estep_sums
  const double pd = static_cast<double>(p);
  for (idx k = 0; k < g; ++k) {
    const double *sums = w.sums() + 3 * k;
    // With p = 3 and dof 5, h is 4; dof is still the value the weights were formed with.
    const double h = (pd + s.dof[k]) * 0.5;
    s.sumtau[k] = sums[0];
    s.sumtauw[k] = sums[1];
    s.dofconst[k] = sums[2] - (std::log(h) - rmath::digamma(h)) * sums[0];
    s.pro[k] = Family::proportion(sums[0], s.n);
  }
  return 0;
}

// as Family::mstep
void fit_mstep(const State &s, int covtype, FitWork &w) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  // Reads the sumtau that fit_estep stored: components below 2 are left out.
  const kern::Which keep{s.sumtau, kern::Which::kNotBelow2};
  // Must precede the scatter pass, which takes its deviations from the new mu.
  kern::locations(p, g, keep, w.locsums(), s.sumtauw, s.mu, nullptr);
  const double *scatter = passes::scatter_pass(n, p, g, s.x, s.mu, s.tau, s.tweight, keep, w);
  // The null dm means no shift, as the scatter is already about the new locations.
  finish(s.n, s.p, s.g, structure(covtype), s.sumtau, s.sumtauw, s.dofconst, scatter, nullptr,
         s.sigma, s.dof, nullptr);
}

}  // namespace vk::t
