// kernels_block.cpp -- bodies of the block kernels of kernels.hpp.
//
// w = linv * dev for a block of observations, as a register-tiled product:
// groups of 8 observations (two 4-wide vectors) times tiles of up to 6 rows
// of linv, each accumulator running over j = 1..p in order, exactly the
// column-by-column accumulation of the reference dgemv.
//
// Terms whose matrix entry is an exact zero are skipped outside the union of
// the tile's rows' column ranges (for the lower-triangular inverse factor that is the
// whole upper triangle).  This is exact: an accumulator that starts from
// +0.0 is never -0.0, and adding dev * 0.0 = +-0.0 to it changes nothing --
// provided dev is finite.  A block with an infinite or NaN deviation is
// therefore computed over the full range, term for term.
//
// An exactly diagonal matrix (every off-diagonal entry +-0.0; the inverse
// factor of a diagonal or spherical scale matrix) leaves each row one
// term, so with finite deviations w(b, r) = 0.0 + dev(b, r) * a(r, r), the
// same bits the tile gives (its accumulator from +0.0 taking the one
// term), and the squared norm takes p products, not p(p+1)/2.  The
// deviations, the products and the squares then run in one pass over x;
// a block with an infinite or NaN deviation is redone term for term.
//
// Compiled for the x86-64 baseline and, through GCC's target_clones, for
// AVX2 (without FMA: the build forbids contraction and AVX2 alone has no
// fused multiply-add), the version chosen once at load time.
#include <cstdint>
#include <cstring>

#include "kernels.hpp"
#include "kernels_simd.hpp"

namespace vk::kern::detail {
namespace {

using namespace simd;

// dev(b, j) = x(i0 + b, j) + (-1.0 * mu(j)) for b < nb; returns true when
// every deviation is finite.
VK_INLINE bool deviations(idx n, idx p, const double *x, idx i0, idx nb,
                          const double *mu, double *dev, idx ld = kBlock) {
  v4 z = {0.0, 0.0, 0.0, 0.0};
  double zs = 0.0;
  for (idx j = 0; j < p; ++j) {
    const double m = -1.0 * mu[j];
    const double *xj = x + j * n + i0;
    double *dj = dev + j * ld;
    idx b = 0;
    for (; b + 4 <= nb; b += 4) {
      const v4 d = ld4(xj + b) + m;
      st4(dj + b, d);
      z = z + (d - d);  // 0 for finite d, NaN otherwise
    }
    for (; b < nb; ++b) {
      const double d = xj[b] + m;
      dj[b] = d;
      zs = zs + (d - d);
    }
  }
  return z[0] == 0.0 && z[1] == 0.0 && z[2] == 0.0 && z[3] == 0.0 && zs == 0.0;
}

// Column ranges of rows r0 .. r0+R-1 of a: row r holds its non-zero entries
// (NaN counts as non-zero) in columns [lo[r], hi[r]); lo = hi = 0 for a row
// without one.  With all = true every row gets the full range [0, p).
template <int R>
struct Ranges {
  idx lo[R], hi[R];
  idx lo_all, hi_all;  // union of the ranges
  idx lo_max, hi_min;  // columns where every row is inside its range
};

// Row r of a (p x p) holds its non-zero entries (NaN counts as non-zero)
// in columns [lo[r], hi[r]); lo = hi = 0 for a row without one.  The
// columns are read in order (contiguous), without a branch per entry.
VK_INLINE void row_ranges(idx p, const double *a, idx *lo, idx *hi) {
  for (idx r = 0; r < p; ++r) {
    lo[r] = p;
    hi[r] = 0;
  }
  for (idx j = 0; j < p; ++j) {
    const double *aj = a + j * p;
    for (idx r = 0; r < p; ++r) {
      const bool nz = !(aj[r] == 0.0);
      hi[r] = nz ? j + 1 : hi[r];
      lo[r] = nz && lo[r] == p ? j : lo[r];
    }
  }
  for (idx r = 0; r < p; ++r)
    if (hi[r] == 0) lo[r] = 0;
}

// The tile's ranges from the rows' (rlo, rhi: row_ranges of a; null: the
// rows of the tile scanned here).
template <int R>
VK_INLINE Ranges<R> col_ranges(idx p, const double *a, idx r0, bool all,
                               const idx *rlo = nullptr, const idx *rhi = nullptr) {
  Ranges<R> g;
  for (int r = 0; r < R; ++r) {
    g.lo[r] = 0;
    g.hi[r] = all ? p : 0;
    if (all) continue;
    if (rlo) {
      g.lo[r] = rlo[r0 + r];
      g.hi[r] = rhi[r0 + r];
      continue;
    }
    bool any = false;
    for (idx j = 0; j < p; ++j)
      if (!(a[r0 + r + j * p] == 0.0)) {
        if (!any) g.lo[r] = j;
        any = true;
        g.hi[r] = j + 1;
      }
  }
  g.lo_all = p;
  g.hi_all = 0;
  g.lo_max = 0;
  g.hi_min = p;
  for (int r = 0; r < R; ++r) {
    if (g.hi[r] > g.lo[r]) {
      if (g.lo[r] < g.lo_all) g.lo_all = g.lo[r];
      if (g.hi[r] > g.hi_all) g.hi_all = g.hi[r];
    }
    if (g.lo[r] > g.lo_max) g.lo_max = g.lo[r];
    if (g.hi[r] < g.hi_min) g.hi_min = g.hi[r];
  }
  if (g.hi_all < g.lo_all) g.lo_all = g.hi_all = 0;
  if (g.hi_min < g.lo_max) g.hi_min = g.lo_max;  // no unguarded middle
  if (g.lo_max < g.lo_all) g.lo_max = g.lo_all;
  if (g.hi_min > g.hi_all) g.hi_min = g.hi_all;
  return g;
}

// One tile: rows r0 .. r0+R-1 of w for the observations of the block in
// groups of 8 (the last group may run past nb; its extra lanes are scratch).
// Row r takes the terms of columns [lo[r], hi[r]) in order (and zero terms
// elsewhere in the tile's range).
// STOREW: write w.  SQ: out[b] = out[b] + w(b, r) * w(b, r) for the tile's
// rows in order (only b < nb written).
template <int R, bool STOREW, bool SQ>
VK_INLINE void tile(idx p, idx nb, const double *dev, idx ld, const double *a, idx r0,
                    const Ranges<R> &g, double *w, double *out) {
  for (idx b0 = 0; b0 < nb; b0 += 8) {
    v4 acc0[R], acc1[R];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      acc0[r] = v4{0.0, 0.0, 0.0, 0.0};
      acc1[r] = acc0[r];
    }
    // Every row over the union of the rows' ranges: the entries of a row
    // outside its own range are exact zeros, whose terms change nothing
    // when the deviations are finite (and with a deviation that is not,
    // every range is the full one), so no column needs a test per row.
    for (idx j = g.lo_all; j < g.hi_all; ++j) {
      const double *dj = dev + j * ld + b0;
      const v4 x0 = ld4(dj), x1 = ld4(dj + 4);
      const double *aj = a + r0 + j * p;
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const double ar = aj[r];
        acc0[r] = acc0[r] + x0 * ar;
        acc1[r] = acc1[r] + x1 * ar;
      }
    }
    if (STOREW) {
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        double *wr = w + (r0 + r) * kBlock + b0;
        st4(wr, acc0[r]);
        st4(wr + 4, acc1[r]);
      }
    }
    if (SQ) {
      double t[8];
      const idx m = nb - b0 < 8 ? nb - b0 : 8;
      double *o = m == 8 ? out + b0 : t;
      if (m < 8) std::memcpy(t, out + b0, static_cast<std::size_t>(m) * sizeof(double));
      v4 d0 = ld4(o), d1 = ld4(o + 4);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        d0 = d0 + acc0[r] * acc0[r];
        d1 = d1 + acc1[r] * acc1[r];
      }
      st4(o, d0);
      st4(o + 4, d1);
      if (m < 8) std::memcpy(out + b0, t, static_cast<std::size_t>(m) * sizeof(double));
    }
  }
}

template <int R, bool STOREW, bool SQ>
VK_INLINE void tile_rows(idx p, idx nb, const double *dev, idx ld, const double *a,
                         idx r0, bool finite, double *w, double *out, const idx *rlo,
                         const idx *rhi) {
  const Ranges<R> g = col_ranges<R>(p, a, r0, !finite, rlo, rhi);
  tile<R, STOREW, SQ>(p, nb, dev, ld, a, r0, g, w, out);
}

template <bool STOREW, bool SQ>
VK_INLINE void product(idx p, idx nb, const double *dev, const double *a,
                       bool finite, double *w, double *out, idx ld = kBlock,
                       const idx *rlo = nullptr, const idx *rhi = nullptr) {
  if (SQ)
    for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  // tiles of 6 rows: twelve running sums share each load of the deviations
  // (measured against 4 rows: a seventh fewer cycles per term)
  for (idx r0 = 0; r0 < p; r0 += 6) {
    switch (p - r0 < 6 ? p - r0 : 6) {
      case 6: tile_rows<6, STOREW, SQ>(p, nb, dev, ld, a, r0, finite, w, out, rlo, rhi); break;
      case 5: tile_rows<5, STOREW, SQ>(p, nb, dev, ld, a, r0, finite, w, out, rlo, rhi); break;
      case 4: tile_rows<4, STOREW, SQ>(p, nb, dev, ld, a, r0, finite, w, out, rlo, rhi); break;
      case 3: tile_rows<3, STOREW, SQ>(p, nb, dev, ld, a, r0, finite, w, out, rlo, rhi); break;
      case 2: tile_rows<2, STOREW, SQ>(p, nb, dev, ld, a, r0, finite, w, out, rlo, rhi); break;
      default: tile_rows<1, STOREW, SQ>(p, nb, dev, ld, a, r0, finite, w, out, rlo, rhi); break;
    }
  }
}

// Every off-diagonal entry of a (p x p) compares equal to 0.0.
VK_INLINE bool is_diagonal(idx p, const double *a) {
  for (idx j = 0; j < p; ++j)
    for (idx r = 0; r < p; ++r)
      if (r != j && !(a[r + j * p] == 0.0)) return false;
  return true;
}

// The diagonal case in one pass: dev (STOREW: and w) stored, SQ: out[b] =
// sum_r w(b, r)^2, r in order from 0.  Returns true when every deviation
// is finite (otherwise the results are to be discarded).
template <bool STOREW, bool SQ>
VK_INLINE bool diagonal(idx n, idx p, const double *x, idx i0, idx nb,
                        const double *mu, const double *a, double *dev, double *w,
                        double *out) {
  const v4 zero = {0.0, 0.0, 0.0, 0.0};
  v4 z = zero;
  double zs = 0.0;
  if (SQ)
    for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  for (idx j = 0; j < p; ++j) {
    const double m = -1.0 * mu[j], ajj = a[j + j * p];
    const double *xj = x + j * n + i0;
    double *dj = dev + j * kBlock;
    double *wj = STOREW ? w + j * kBlock : nullptr;
    idx b = 0;
    for (; b + 4 <= nb; b += 4) {
      const v4 d = ld4(xj + b) + m;
      z = z + (d - d);  // 0 for finite d, NaN otherwise
      const v4 t = zero + d * ajj;
      if (STOREW) {
        st4(dj + b, d);
        st4(wj + b, t);
      }
      if (SQ) st4(out + b, ld4(out + b) + t * t);
    }
    for (; b < nb; ++b) {
      const double d = xj[b] + m;
      zs = zs + (d - d);
      const double t = 0.0 + d * ajj;
      if (STOREW) {
        dj[b] = d;
        wj[b] = t;
      }
      if (SQ) out[b] = out[b] + t * t;
    }
  }
  return z[0] == 0.0 && z[1] == 0.0 && z[2] == 0.0 && z[3] == 0.0 && zs == 0.0;
}

// The squared norms of the diagonal case alone, 32 observations at a time
// with their sums in registers: out[b] = sum_j t(b, j)^2, j in order from
// 0, t(b, j) = 0.0 + (x(i0 + b, j) + (-1.0 * mu(j))) * a(j, j), as
// diagonal() forms them (the 0.0 + is left out: it changes no square,
// (+-0)^2 = +0).  A non-finite deviation always gives a non-finite
// norm (t is then +-Inf or NaN, its square +Inf or NaN), so returns false
// when some norm is not finite (the block is then redone term for term,
// which gives these bits wherever the deviations are finite).
VK_INLINE bool diagonal_sq(idx n, idx p, const double *x, idx i0, idx nb,
                           const double *mu, const double *a, double *out) {
  const v4 zero = {0.0, 0.0, 0.0, 0.0};
  constexpr int V = 8;
  v4 z = zero;  // 0 while every norm is finite, NaN after one that is not
  idx b = 0;
  for (; b + 4 * V <= nb; b += 4 * V) {
    v4 acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = zero;
    for (idx j = 0; j < p; ++j) {
      const double m = -1.0 * mu[j], ajj = a[j + j * p];
      const double *xj = x + j * n + i0 + b;
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {
        const v4 t = (ld4(xj + 4 * v) + m) * ajj;
        acc[v] = acc[v] + t * t;
      }
    }
    v4 f = zero;
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      st4(out + b + 4 * v, acc[v]);
      f = f + (acc[v] - acc[v]);
    }
    z = z + f;
  }
  for (; b + 4 <= nb; b += 4) {
    v4 acc = zero;
    for (idx j = 0; j < p; ++j) {
      const v4 t = (ld4(x + j * n + i0 + b) + -1.0 * mu[j]) * a[j + j * p];
      acc = acc + t * t;
    }
    st4(out + b, acc);
    z = z + (acc - acc);
  }
  double zs = 0.0;
  for (; b < nb; ++b) {
    double acc = 0.0;
    for (idx j = 0; j < p; ++j) {
      const double t = (x[j * n + i0 + b] + -1.0 * mu[j]) * a[j + j * p];
      acc = acc + t * t;
    }
    out[b] = acc;
    zs = zs + (acc - acc);
  }
  return z[0] == 0.0 && z[1] == 0.0 && z[2] == 0.0 && z[3] == 0.0 && zs == 0.0;
}

// Rows [i0, i0 + nb) of x copied to xs (nb x p, leading dimension nb),
// asking for rows [i0 + nb, next) of every column on the way.
VK_INLINE void copy_rows(idx n, idx p, const double *x, idx i0, idx nb, idx next,
                         double *xs) {
  for (idx j = 0; j < p; ++j) {
    const double *xj = x + j * n + i0;
    double *xsj = xs + j * nb;
    for (idx r = nb; r < next - i0; r += 8) __builtin_prefetch(xj + r);
    idx r = 0;
    for (; r + 8 <= nb; r += 8) {
      st4(xsj + r, ld4(xj + r));
      st4(xsj + r + 4, ld4(xj + r + 4));
    }
    for (; r < nb; ++r) xsj[r] = xj[r];
  }
}

// The squared norms of the general case for observations [i0, i0 + nb):
// the deviations of sub-blocks of about 16 KiB (a multiple of 8 rows)
// stored contiguously, so that they stay in the first-level cache while
// every tile of the factor reads them (a leading dimension of kBlock puts
// the p entries of a row group 2 KiB apart, a few cache sets for all of
// them), the rows' column ranges found once for all sub-blocks (up to
// kRangeRows rows; beyond, each tile scans its rows).  Each sub-block is
// checked for finite deviations on its own: a finite row gets the same
// bits from the skipped and the full column range.
VK_INLINE void general_sq(idx n, idx p, const double *x, idx i0, idx nb, const double *mu,
                          const double *a, double *dev, double *out,
                          const idx *known_lo = nullptr, const idx *known_hi = nullptr) {
  idx sr = (2048 / (p > 0 ? p : 1)) / 8 * 8;
  if (sr < 8) sr = 8;
  if (p < 20) sr = kBlock;  // a whole block is small enough (measured)
  idx own_lo[kRangeRows], own_hi[kRangeRows];
  const bool ranged = p <= kRangeRows;
  const idx *rlo = known_lo, *rhi = known_hi;
  if (ranged && !rlo) {
    row_ranges(p, a, own_lo, own_hi);
    rlo = own_lo;
    rhi = own_hi;
  }
  for (idx s0 = 0; s0 < nb; s0 += sr) {
    const idx sb = nb - s0 < sr ? nb - s0 : sr;
    // the next sub-block's rows asked for while this one's products run
    // (the first component's pass reads x from memory: p streams of a few
    // cache lines each are more than the hardware prefetcher follows)
    if (sr < kBlock) prefetch_rows(n, p, x, i0 + s0 + sr, i0 + s0 + 2 * sr);
    const bool finite = deviations(n, p, x, i0 + s0, sb, mu, dev, sr);
    product<false, true>(p, sb, dev, a, finite, nullptr, out + s0, sr, rlo, rhi);
  }
}

}  // namespace

VK_CLONES void transform_block(idx n, idx p, const double *x, idx i0, idx nb,
                               const double *mu, const double *linv,
                               double *dev, double *w) {
  if (is_diagonal(p, linv) &&
      diagonal<true, false>(n, p, x, i0, nb, mu, linv, dev, w, nullptr))
    return;
  const bool finite = deviations(n, p, x, i0, nb, mu, dev);
  product<true, false>(p, nb, dev, linv, finite, w, nullptr);
}

VK_CLONES void sumsq_block(idx p, idx nb, const double *w, double *out) {
  idx b = 0;
  for (; b + 4 <= nb; b += 4) {
    v4 d = {0.0, 0.0, 0.0, 0.0};
    for (idx r = 0; r < p; ++r) {
      const v4 v = ld4(w + r * kBlock + b);
      d = d + v * v;
    }
    st4(out + b, d);
  }
  for (; b < nb; ++b) {
    double d = 0.0;
    for (idx r = 0; r < p; ++r) d = d + w[r * kBlock + b] * w[r * kBlock + b];
    out[b] = d;
  }
}

VK_CLONES void mahal_block(idx n, idx p, const double *x, idx i0, idx nb,
                           const double *mu, const double *linv, double *dev,
                           double *out) {
  if (is_diagonal(p, linv) &&
      diagonal_sq(n, p, x, i0, nb, mu, linv, out))
    return;
  general_sq(n, p, x, i0, nb, mu, linv, dev, out);
}

void describe(idx p, idx g, const double *linv, unsigned char *diag, idx *lo, idx *hi) {
  for (idx k = 0; k < g; ++k) {
    const double *a = linv + k * p * p;
    diag[k] = is_diagonal(p, a) ? 1 : 0;
    // every factor's ranges, the diagonal ones' too: a diagonal factor whose
    // squares overflow falls back to the general product, which reads them
    if (lo) row_ranges(p, a, lo + k * p, hi + k * p);
  }
}

VK_CLONES void mahal_g(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *linv, double *dev, double *xs, double *out,
                       idx ldo, idx lo, idx hi, const FactorShape *shape) {
  // Which components' factors are diagonal: known, or at most 64 checked
  // once, the others per block.
  std::uint64_t diag = 0;
  if (!shape)
    for (idx k = 0; k < g && k < 64; ++k)
      if (is_diagonal(p, linv + k * p * p)) diag |= std::uint64_t(1) << k;
  auto is_diag = [&](idx k) VK_INLINE_LAMBDA {
    if (shape) return shape->diag[k] != 0;
    return k < 64 ? ((diag >> k) & 1) != 0 : is_diagonal(p, linv + k * p * p);
  };
  const bool ranged = shape && shape->ranged();
  auto general = [&](idx k, idx i0, idx nb) VK_INLINE_LAMBDA {
    general_sq(n, p, x, i0, nb, mu + k * p, linv + k * p * p, dev, out + k * ldo + i0,
               ranged ? shape->lo.data() + k * p : nullptr,
               ranged ? shape->hi.data() + k * p : nullptr);
  };
  // The diagonal factors take the rows in parts of about 24 KiB (a multiple
  // of 32 rows), each copied once to contiguous scratch that stays in the
  // first-level cache for every component, the next part asked for
  // meanwhile.
  idx part = (3072 / (p > 0 ? p : 1)) / 32 * 32;
  if (part < 32) part = 32;
  if (part > kBlock) part = kBlock;
  for (idx i0 = lo; i0 < hi; i0 += kBlock) {
    const idx nb = hi - i0 < kBlock ? hi - i0 : kBlock;
    bool any_diag = false;
    for (idx k = 0; k < g; ++k) {
      if (is_diag(k)) any_diag = true;
      else general(k, i0, nb);
    }
    if (!any_diag) continue;
    for (idx s0 = i0; s0 < i0 + nb; s0 += part) {
      const idx sb = i0 + nb - s0 < part ? i0 + nb - s0 : part;
      const idx next = hi - (s0 + sb) < part ? hi : s0 + sb + part;
      copy_rows(n, p, x, s0, sb, next, xs);
      for (idx k = 0; k < g; ++k)
        if (is_diag(k) &&
            !diagonal_sq(sb, p, xs, 0, sb, mu + k * p, linv + k * p * p, out + k * ldo + s0))
          general(k, s0, sb);  // term for term
    }
  }
}

}  // namespace vk::kern::detail
