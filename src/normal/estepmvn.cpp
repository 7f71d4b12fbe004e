// estepmvn -- normal E-step: posterior probabilities, log-likelihood,
// posterior column sums and the new mixing proportions.
#include "normal.hpp"
#include "parallel.hpp"
#include "velkora_normal.h"

namespace vk::normal {

void tau_colsums(const double *tau, idx n, idx g, idx lo, idx hi, double *dst) {
  for (idx k = 0; k < g; ++k) dst[k] = 0.0;
  for (idx c0 = lo; c0 < hi; c0 += par::kChunk) {
    const idx c1 = hi - c0 < par::kChunk ? hi : c0 + par::kChunk;
    // up to 8 columns side by side: independent sums in flight
    for (idx k0 = 0; k0 < g; k0 += 8) {
      const idx m = g - k0 < 8 ? g - k0 : 8;
      const double *t0 = tau + k0 * n;
      double part[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      for (idx i = c0; i < c1; ++i)
        for (idx j = 0; j < m; ++j) part[j] = part[j] + t0[i + j * n];
      for (idx j = 0; j < m; ++j) dst[k0 + j] = part[j] + dst[k0 + j];
    }
  }
}

void Family::estep_sums(const State &s) {
  const idx ni = ext(s.n), gg = ext(s.g);
  // Every column's sum in one pass over the threads.
  par::NoScratch own;
  par::chunk_sums(ni, gg, s.sumtau, own, [&](idx lo, idx hi, double *dst, par::NoScratch &) {
    tau_colsums(s.tau, ni, gg, lo, hi, dst);
  });
  for (idx k = 0; k < gg; ++k) {
    const double sum = s.sumtau[k];
    s.pro[k] = proportion(sum, s.n);
  }
}

}  // namespace vk::normal

extern "C" VK_API void estepmvn_(double *x, int *n, int *p, int *g, double *pro,
                                 double *mu, double *sigma, double *tau,
                                 double *sumtau, double *loglik, int *error) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    vk::normal::Work w(*p, *g);
    return vk::estep<vk::normal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik}, w);
  });
}
