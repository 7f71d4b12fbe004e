// kernels.hpp -- the per-observation hot loops shared by the density routines.
//
// Each kernel reproduces, for every observation, the arithmetic of the
// reference BLAS sequence it replaces, operation for operation:
//   dcopy (row i of x), daxpy(-1, mu), dgemv('N', linv, beta 0) accumulated
//   column by column, ddot from the first element on.
// Observations are processed in blocks so that the inner loops run over
// contiguous observations (x is column-major) and vectorise, without a BLAS
// call or an allocation per observation.  Sums keep their order, so the
// result is bit for bit that of the per-observation BLAS evaluation.
#ifndef VELKORA_KERNELS_HPP
#define VELKORA_KERNELS_HPP

#include "frame.hpp"

namespace vk::kern {

constexpr idx kBlock = 256;

// Scratch for the block kernels: 2 * kBlock * p doubles.
struct MahalScratch {
  Buffer<double> dev, w;
  explicit MahalScratch(idx p) : dev(kBlock * (p > 0 ? p : 0)), w(kBlock * (p > 0 ? p : 0)) {}
};

// For observations r in [i0, i0 + nb) of x (n x p, column-major) and a
// location mu (p) and a p x p matrix linv (column-major, all p*p entries
// used as dgemv does):
//   dev(b, j) = x(i0 + b, j) + (-1.0 * mu(j))
//   w(b, r)   = sum_{j=1..p} linv(r, j) * dev(b, j)   (j in order, from 0)
// leaving dev and w (nb x p, leading dimension kBlock) in the scratch.
inline void transform_block(idx n, idx p, const double *x, idx i0, idx nb,
                            const double *mu, const double *linv,
                            MahalScratch &s) {
  double *dev = s.dev.data(), *w = s.w.data();
  for (idx j = 0; j < p; ++j) {
    const double m = -1.0 * mu[j];
    const double *xj = x + j * n + i0;
    double *dj = dev + j * kBlock;
    for (idx b = 0; b < nb; ++b) dj[b] = xj[b] + m;
  }
  for (idx r = 0; r < p; ++r) {
    double *wr = w + r * kBlock;
    for (idx b = 0; b < nb; ++b) wr[b] = 0.0;
  }
  for (idx j = 0; j < p; ++j) {
    const double *dj = dev + j * kBlock;
    for (idx r = 0; r < p; ++r) {
      const double a = linv[r + j * p];
      double *wr = w + r * kBlock;
      for (idx b = 0; b < nb; ++b) wr[b] = wr[b] + dj[b] * a;
    }
  }
}

// out[b] = sum_{r=1..p} w(b, r) * w(b, r), r in order from 0.
inline void sumsq_block(idx p, idx nb, const MahalScratch &s, double *out) {
  const double *w = s.w.data();
  for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  for (idx r = 0; r < p; ++r) {
    const double *wr = w + r * kBlock;
    for (idx b = 0; b < nb; ++b) out[b] = out[b] + wr[b] * wr[b];
  }
}

// Squared Mahalanobis distances of all n observations:
//   mahal[i] = || linv (x_i - mu) ||^2.
inline void mahalanobis(idx n, idx p, const double *x, const double *mu,
                        const double *linv, double *mahal, MahalScratch &s) {
  for (idx i0 = 0; i0 < n; i0 += kBlock) {
    const idx nb = n - i0 < kBlock ? n - i0 : kBlock;
    transform_block(n, p, x, i0, nb, mu, linv, s);
    sumsq_block(p, nb, s, mahal + i0);
  }
}

}  // namespace vk::kern

#endif
