// kernels.hpp -- the per-observation hot loops shared by the density routines.
//
// Each kernel reproduces, for every observation, the arithmetic of the
// reference BLAS sequence it replaces, operation for operation:
//   dcopy (row i of x), daxpy(-1, mu), dgemv('N', linv, beta 0) accumulated
//   column by column, ddot from the first element on.
// Observations are processed in blocks so that the inner loops run over
// contiguous observations (x is column-major) and vectorise, without a BLAS
// call or an allocation per observation.  The sums within an observation
// keep their order, so the result is bit for bit that of the
// per-observation BLAS evaluation.
//
// The bodies live in kernels_block.cpp, compiled once for the x86-64
// baseline and once for AVX2 (chosen at load time), never with FMA.
#ifndef VELKORA_KERNELS_HPP
#define VELKORA_KERNELS_HPP

#include "frame.hpp"

namespace vk::kern {

// Observations per block; a multiple of 8 (the kernels work on groups of 8).
constexpr idx kBlock = 256;

// Scratch for the block kernels: the deviations and the transformed
// deviations of a block, kBlock * p doubles each; its own, or a part of an
// Arena the caller owns.
struct MahalScratch {
  Buffer<double> own;
  double *dev, *w;
  explicit MahalScratch(idx p)
      : own(2 * kBlock * (p > 0 ? p : 0)), dev(own.data()),
        w(dev + kBlock * (p > 0 ? p : 0)) {}
  MahalScratch(Arena &a, idx p)
      : dev(a.take<double>(2 * kBlock * (p > 0 ? p : 0))),
        w(dev + kBlock * (p > 0 ? p : 0)) {}
  static std::size_t parts(idx p) {
    return Arena::part<double>(2 * kBlock * (p > 0 ? p : 0));
  }
};

// What the squared norms need to know of each component's inverse factor
// before they read the data: whether it is exactly diagonal, and each row's
// range of columns with non-zero entries (rows of up to kRangeRows
// variables; a diagonal factor's too, since rows whose squares overflow on
// its short path take the general product).  describe() finds them once per factorisation, so
// that passes over parts of the data do not search the factors again.
constexpr idx kRangeRows = 512;
struct FactorShape {
  idx p = 0, g = 0;
  Buffer<unsigned char> diag;
  Buffer<idx> lo, hi;  // p x g (empty beyond kRangeRows variables)
  FactorShape() = default;
  FactorShape(idx p_, idx g_)
      : p(p_), g(g_), diag(g_), lo(p_ <= kRangeRows ? p_ * g_ : 0),
        hi(p_ <= kRangeRows ? p_ * g_ : 0) {}
  // linv: p x p x done factors, done <= g.
  void describe(const double *linv, idx done);
  bool ranged() const { return p <= kRangeRows; }
};

namespace detail {
void describe(idx p, idx g, const double *linv, unsigned char *diag, idx *lo, idx *hi);
void transform_block(idx n, idx p, const double *x, idx i0, idx nb,
                     const double *mu, const double *linv, double *dev,
                     double *w);
void sumsq_block(idx p, idx nb, const double *w, double *out);
void mahal_block(idx n, idx p, const double *x, idx i0, idx nb,
                 const double *mu, const double *linv, double *dev,
                 double *out);
void mahal_g(idx n, idx p, idx g, const double *x, const double *mu,
             const double *linv, double *dev, double *xs, double *out, idx ldo,
             idx lo, idx hi, const FactorShape *shape);
}  // namespace detail

inline void FactorShape::describe(const double *linv, idx done) {
  detail::describe(p, done, linv, diag.data(), ranged() ? lo.data() : nullptr,
                   ranged() ? hi.data() : nullptr);
}

// For observations r in [i0, i0 + nb) of x (n x p, column-major), nb <= kBlock,
// a location mu (p) and a p x p matrix linv (column-major, all p*p entries
// used as dgemv does):
//   dev(b, j) = x(i0 + b, j) + (-1.0 * mu(j))
//   w(b, r)   = sum_{j=1..p} linv(r, j) * dev(b, j)   (j in order, from 0)
// leaving dev and w (nb x p, leading dimension kBlock) in the scratch.
// Entries of w beyond row nb-1 of the block are unspecified.
inline void transform_block(idx n, idx p, const double *x, idx i0, idx nb,
                            const double *mu, const double *linv,
                            MahalScratch &s) {
  detail::transform_block(n, p, x, i0, nb, mu, linv, s.dev, s.w);
}

// out[b] = sum_{r=1..p} w(b, r) * w(b, r), r in order from 0 (ddot of
// row b), for a block w (nb x p, leading dimension kBlock).
inline void sumsq_block(idx p, idx nb, const double *w, double *out) {
  detail::sumsq_block(p, nb, w, out);
}
inline void sumsq_block(idx p, idx nb, const MahalScratch &s, double *out) {
  detail::sumsq_block(p, nb, s.w, out);
}

// out[b] = sum_{r=1..p} v[r] * m(b, r), r in order from 0 (ddot of v and row
// b), for a block m (nb x p, leading dimension kBlock).
inline void dot_block(idx p, idx nb, const double *v, const double *m,
                      double *out) {
  for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  for (idx r = 0; r < p; ++r) {
    const double vr = v[r];
    const double *mr = m + r * kBlock;
    for (idx b = 0; b < nb; ++b) out[b] = out[b] + vr * mr[b];
  }
}

// Squared Mahalanobis distances of all n observations:
//   mahal[i] = || linv (x_i - mu) ||^2.
// Leaves the scratch contents unspecified.
inline void mahalanobis(idx n, idx p, const double *x, const double *mu,
                        const double *linv, double *mahal, MahalScratch &s) {
  for (idx i0 = 0; i0 < n; i0 += kBlock) {
    const idx nb = n - i0 < kBlock ? n - i0 : kBlock;
    detail::mahal_block(n, p, x, i0, nb, mu, linv, s.dev, mahal + i0);
  }
}

// The same for g components in one pass over the observations i in
// [lo, hi) (each block of x is read once for all of them):
// mahal[i + k ldo] = || L_k (x_i - mu_k) ||^2 with mu_k = mu + k p and
// L_k = linv + k p^2.  Blocks start at lo.  shape: the factors' shape as
// FactorShape::describe found it for these factors (null: found here).
inline void mahalanobis_g(idx n, idx p, idx g, const double *x, const double *mu,
                          const double *linv, double *mahal, idx ldo, idx lo,
                          idx hi, MahalScratch &s, const FactorShape *shape = nullptr) {
  detail::mahal_g(n, p, g, x, mu, linv, s.dev, s.w, mahal, ldo, lo, hi, shape);
}

}  // namespace vk::kern

#endif
