// estepmvn -- normal E-step: posterior probabilities, log-likelihood,
// posterior column sums and the new mixing proportions.
#include "normal.hpp"
#include "parallel.hpp"
#include "velkora_normal.h"

namespace vk::normal {

namespace {

// dst[j] = part_j + dst[j], part_j the sum of column j of t over [c0, c1)
// in order from 0.0, for M columns side by side (independent sums in
// flight, held in registers: M is a constant).
template <int M>
void colsums_side(const double *t, idx n, idx c0, idx c1, double *dst) {
  double part[M];
  for (int j = 0; j < M; ++j) part[j] = 0.0;
  for (idx i = c0; i < c1; ++i)
#pragma GCC unroll 8
    for (int j = 0; j < M; ++j) part[j] = part[j] + t[i + j * n];
  for (int j = 0; j < M; ++j) dst[j] = part[j] + dst[j];
}

}  // namespace

void tau_colsums(const double *tau, idx n, idx g, idx lo, idx hi, double *dst) {
  for (idx k = 0; k < g; ++k) dst[k] = 0.0;
  for (idx c0 = lo; c0 < hi; c0 += par::kChunk) {
    const idx c1 = hi - c0 < par::kChunk ? hi : c0 + par::kChunk;
    // up to 8 columns side by side
    for (idx k0 = 0; k0 < g; k0 += 8) {
      const double *t0 = tau + k0 * n;
      double *d = dst + k0;
      switch (g - k0 < 8 ? g - k0 : 8) {
        case 8: colsums_side<8>(t0, n, c0, c1, d); break;
        case 7: colsums_side<7>(t0, n, c0, c1, d); break;
        case 6: colsums_side<6>(t0, n, c0, c1, d); break;
        case 5: colsums_side<5>(t0, n, c0, c1, d); break;
        case 4: colsums_side<4>(t0, n, c0, c1, d); break;
        case 3: colsums_side<3>(t0, n, c0, c1, d); break;
        case 2: colsums_side<2>(t0, n, c0, c1, d); break;
        default: colsums_side<1>(t0, n, c0, c1, d); break;
      }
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
