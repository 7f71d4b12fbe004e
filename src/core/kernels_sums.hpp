// kernels_sums.hpp -- what the bodies of the weighted-sum kernels share
// (kernels_wsum.cpp, kernels_skew.cpp): the transposition of a block of
// observations, the number of components whose running sums fit the
// scratch beside it, and the walk over the upper-triangle vectors of a
// scatter.  Included only by those translation units, inside their
// baseline and AVX2 versions.
#ifndef VELKORA_KERNELS_SUMS_HPP
#define VELKORA_KERNELS_SUMS_HPP

#include <type_traits>

#include "kernels_simd.hpp"
#include "kernels_wsum.hpp"

namespace vk::kern::sums {

using namespace simd;

// blk(b, j) = x(i0 + b, j) (- mu[j] when mu is given), row b at b * q; the
// padding columns p <= j < q are zeroed once per call by the caller.
// Groups of 4 x 4 are transposed in registers.
VK_INLINE void transpose(idx n, idx p, idx q, const double *x, const double *mu,
                         idx i0, idx nb, double *blk) {
  idx j = 0;
  for (; j + 4 <= p; j += 4) {
    const double *x0 = x + j * n + i0, *x1 = x0 + n, *x2 = x1 + n, *x3 = x2 + n;
    const v4 m = mu ? v4{mu[j], mu[j + 1], mu[j + 2], mu[j + 3]} : v4{0.0, 0.0, 0.0, 0.0};
    idx b = 0;
    for (; b + 4 <= nb; b += 4) {
      const v4 a0 = ld4(x0 + b), a1 = ld4(x1 + b), a2 = ld4(x2 + b), a3 = ld4(x3 + b);
      const v4 t0 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6);
      const v4 t1 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
      const v4 t2 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
      const v4 t3 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
      v4 r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      v4 r1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      v4 r2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      v4 r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
      if (mu) {
        r0 = r0 - m;
        r1 = r1 - m;
        r2 = r2 - m;
        r3 = r3 - m;
      }
      double *o = blk + b * q + j;
      st4(o, r0);
      st4(o + q, r1);
      st4(o + 2 * q, r2);
      st4(o + 3 * q, r3);
    }
    for (; b < nb; ++b) {
      double *o = blk + b * q + j;
      o[0] = mu ? x0[b] - mu[j] : x0[b];
      o[1] = mu ? x1[b] - mu[j + 1] : x1[b];
      o[2] = mu ? x2[b] - mu[j + 2] : x2[b];
      o[3] = mu ? x3[b] - mu[j + 3] : x3[b];
    }
  }
  for (; j < p; ++j) {
    const double *xj = x + j * n + i0;
    if (mu) {
      const double m = mu[j];
      for (idx b = 0; b < nb; ++b) blk[b * q + j] = xj[b] - m;
    } else {
      for (idx b = 0; b < nb; ++b) blk[b * q + j] = xj[b];
    }
  }
}

// Components per pass when each needs `per` doubles of running sums beside
// a transposed block of q columns; 0 when not even one fits.
inline idx per_pass(idx q, idx per) {
  const idx room = kScratchDoubles - kSumBlock * q;
  return room >= per && per > 0 ? room / per : 0;
}

// The vectors (c, r .. r+3), r = 0, 4, .. <= c, of every column c of a
// p x p upper triangle in order, handed to run(nv, c, r, acc) four at a
// time (nv a std::integral_constant, the last call with the 1 to 3 left):
// acc[v] points to element (r[v], c[v]) of the running sums (leading
// dimension q).  Taking vectors of different columns together keeps several
// independent sums in flight even where a column has a single vector.
template <class Run>
VK_INLINE void upper_vectors(idx p, idx q, double *acc, Run &&run) {
  idx cs[4], rs[4];
  double *as[4];
  int m = 0;
  for (idx c = 0; c < p; ++c)
    for (idx r = 0; r <= c; r += 4) {
      cs[m] = c;
      rs[m] = r;
      as[m] = acc + c * q + r;
      if (++m == 4) {
        run(std::integral_constant<int, 4>{}, cs, rs, as);
        m = 0;
      }
    }
  switch (m) {
    case 3: run(std::integral_constant<int, 3>{}, cs, rs, as); break;
    case 2: run(std::integral_constant<int, 2>{}, cs, rs, as); break;
    case 1: run(std::integral_constant<int, 1>{}, cs, rs, as); break;
    default: break;
  }
}

// pass(k0, m) for the groups of at most gc components k0 .. k0 + m - 1.
template <class Pass>
inline void passes(idx g, idx gc, Pass &&pass) {
  for (idx k0 = 0; k0 < g; k0 += gc) pass(k0, g - k0 < gc ? g - k0 : gc);
}

}  // namespace vk::kern::sums

#endif
