// kernels_wsum.cpp -- bodies of the weighted sums of kernels_wsum.hpp.
//
// A block of observations is transposed (deviations from the location for
// the scatter), padded with zeros to a multiple of 4 variables, so that the
// running sums of one observation are updated four at a time: for column c
// the sums of rows 0..c, in ceil((c+1)/4) vectors (the lanes beyond c belong
// to the lower triangle and are dropped).  Each running sum still receives
// its terms one observation after the other.
#include "kernels_sums.hpp"
#include "kernels_wsum.hpp"
#include "parallel.hpp"

namespace vk::kern {
namespace {

using namespace simd;
using sums::per_pass;
using sums::transpose;

// K components at once, NV running sums each (vectors of 4 from column off,
// kept in registers over the block): for every observation b in order,
//   acc_k[v] = term_k(blk(b, off + 4v .. off + 4v + 3)) + acc_k[v]
// with term_k(d) = (d * t_k[b]) [* u_k[b]]; SQ: d replaced by (d - mu_k)^2
// (mu_k of p entries, 0 beyond them), the deviation formed here, so that
// the block is transposed once for every component.  Each vector of the
// block is loaded once for the K components, and K NV sums are in flight
// (at p <= 16 a component has at most 4 vectors, too few sums to hide the
// adds' latency on their own; beyond, one component at a time would take a
// vector load per multiplication, more loads than the multiplier needs).
template <int NV, int K, bool U, bool SQ>
VK_INLINE void runk(idx nb, idx q, const double *blk, idx off, const double *const *t,
                    const double *const *u, double *const *acc, const double *const *mu,
                    idx p) {
  v4 a[K][NV], m[K][NV];
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      a[k][v] = ld4(acc[k] + off + 4 * v);
      if (SQ)
        for (int l = 0; l < 4; ++l) {
          const idx j = off + 4 * v + l;
          m[k][v][l] = j < p ? mu[k][j] : 0.0;
        }
    }
  for (idx b = 0; b < nb; ++b) {
    const double *d = blk + b * q + off;
    v4 dv[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) dv[v] = ld4(d + 4 * v);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const double tb = t[k][b];
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) {
        v4 e = dv[v];
        if (SQ) {
          e = e - m[k][v];
          e = e * e;
        }
        e = e * tb;
        if (U) e = e * u[k][b];
        a[k][v] = e + a[k][v];
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) st4(acc[k] + off + 4 * v, a[k][v]);
}

// runk() over the nvec vectors of K components, at most NVMAX at a time.
template <int K, int NVMAX, bool U, bool SQ>
VK_INLINE void chunksk(idx nb, idx q, const double *blk, idx nvec, const double *const *t,
                       const double *const *u, double *const *acc, const double *const *mu,
                       idx p) {
  for (idx v = 0; v < nvec; v += NVMAX) {
    const idx o = 4 * v;
    switch (nvec - v < NVMAX ? nvec - v : NVMAX) {
      case 4: if constexpr (NVMAX >= 4) runk<4, K, U, SQ>(nb, q, blk, o, t, u, acc, mu, p); break;
      case 3: if constexpr (NVMAX >= 3) runk<3, K, U, SQ>(nb, q, blk, o, t, u, acc, mu, p); break;
      case 2: runk<2, K, U, SQ>(nb, q, blk, o, t, u, acc, mu, p); break;
      default: runk<1, K, U, SQ>(nb, q, blk, o, t, u, acc, mu, p); break;
    }
  }
}

// Components k with active(k); the weights of component k are column k of
// t and u (n x g).  SQ: the sums of squared deviations from mu (p x g)
// instead.
// fresh: the running sums and out start from 0; last: a chunk end at hi
// adds them to out (otherwise they stay in acc for the next call).
template <bool U, bool SQ>
VK_INLINE void colsums(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *t, const double *u,
                       const Which &active, double *out, idx ldk, idx ldj,
                       double *blk, double *acc, idx lo, idx hi, bool fresh = true,
                       bool last = true) {
  const idx q = pad4(p);
  if (fresh) {
    for (idx e = 0; e < g * q; ++e) acc[e] = 0.0;
    for (idx k = 0; k < g; ++k)
      if (active(k))
        for (idx j = 0; j < p; ++j) out[k * ldk + j * ldj] = 0.0;
  }
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  for (idx i0 = lo; i0 < hi; i0 += kSumBlock) {
    const idx nb = hi - i0 < kSumBlock ? hi - i0 : kSumBlock;
    transpose(n, p, q, x, nullptr, i0, nb, blk);
    // the selected components together: up to 16 variables two at a time
    // (all of a component's vectors at once), beyond three at a time over
    // three vectors (nine running sums); the last one or two on their own
    const int kmax = q <= 16 ? 2 : 3;
    const double *tk[3], *uk[3], *mk[3];
    double *ak[3];
    int held = 0;
    auto flush = [&]() VK_INLINE_LAMBDA {
      if (q <= 16) {
        if (held == 2) chunksk<2, 4, U, SQ>(nb, q, blk, q / 4, tk, uk, ak, mk, p);
        else chunksk<1, 4, U, SQ>(nb, q, blk, q / 4, tk, uk, ak, mk, p);
      } else {
        if (held == 3) chunksk<3, 3, U, SQ>(nb, q, blk, q / 4, tk, uk, ak, mk, p);
        else if (held == 2) chunksk<2, 3, U, SQ>(nb, q, blk, q / 4, tk, uk, ak, mk, p);
        else chunksk<1, 3, U, SQ>(nb, q, blk, q / 4, tk, uk, ak, mk, p);
      }
      held = 0;
    };
    for (idx k = 0; k < g; ++k) {
      if (!active(k)) continue;
      tk[held] = t + k * n + i0;
      uk[held] = U ? u + k * n + i0 : nullptr;
      ak[held] = acc + k * q;
      mk[held] = SQ ? mu + k * p : nullptr;
      if (++held == kmax) flush();
    }
    if (held > 0) flush();
    if (!par::chunk_end(i0 + nb - 1, hi) || (i0 + nb == hi && !last)) continue;
    for (idx k = 0; k < g; ++k)
      if (active(k))
        for (idx j = 0; j < p; ++j) {
          double &o = out[k * ldk + j * ldj];
          o = acc[j + k * q] + o;
          acc[j + k * q] = 0.0;
        }
  }
}

// NV running sums of the scatter, each its own (column c[v], first row
// r[v]) vector, kept in registers over the block: for every observation b
// in order,
//   acc_v = term(blk(b, r[v] .. r[v] + 3) * blk(b, c[v])) + acc_v.
template <int NV, bool U>
VK_INLINE void run_list(idx nb, idx q, const double *blk, const idx *c,
                        const idx *r, const double *t, const double *u,
                        double *const *acc) {
  v4 a[NV];
  idx cc[NV], rr[NV];
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) {
    a[v] = ld4(acc[v]);
    cc[v] = c[v];
    rr[v] = r[v];
  }
  for (idx b = 0; b < nb; ++b) {
    const double *d = blk + b * q;
    const double tb = t[b];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      v4 term = (ld4(d + rr[v]) * d[cc[v]]) * tb;
      if (U) term = term * u[b];
      a[v] = term + a[v];
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) st4(acc[v], a[v]);
}

// The scatter in register tiles of 8 rows x 4 columns of the upper
// triangle (p >= kTileMinP): for every observation b in order, each of the
// tile's 32 running sums takes
//   acc(r, c) = term(blk(b, r) * blk(b, c)) + acc(r, c),
// the terms and their order those of run_list; two row vectors and four
// column entries loaded per observation serve 8 vectors of sums (run_list
// loads one of each per vector); where only 4 rows of a column group are
// left to the diagonal, a tile of 4 x 4.  Tiles reaching below the
// diagonal form sums that are never read.  Running sums: q8 x q4 per component (rows
// padded to 8, columns to 4); blocks of kTileBlock observations keep the
// transposed block (kTileBlock x q8) in the first-level cache.
// Below about 24 variables the padding wastes more than the tiles save.
constexpr idx kTileBlock = 32, kTileMinP = 24;
inline idx pad8(idx p) { return p > 0 ? (p + 7) / 8 * 8 : 0; }

// Components per pass of the tiled scatter; 0 when it does not apply.
inline idx tiled_per_pass(idx p) {
  if (p < kTileMinP) return 0;
  const idx room = kScratchDoubles - kTileBlock * pad8(p), per = pad8(p) * pad4(p);
  return room >= per ? room / per : 0;
}

// NR vectors of rows (4 NR rows from r) x 4 columns from c.
template <int NR, bool U>
VK_INLINE void tile_rc(idx nb, idx q, const double *blk, idx r, idx c, const double *t,
                       const double *u, double *acc, idx lda) {
  v4 a[NR][4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 2
    for (int v = 0; v < NR; ++v) a[v][i] = ld4(acc + (c + i) * lda + r + 4 * v);
  for (idx b = 0; b < nb; ++b) {
    const double *d = blk + b * q;
    v4 xv[NR];
#pragma GCC unroll 2
    for (int v = 0; v < NR; ++v) xv[v] = ld4(d + r + 4 * v);
    const double tb = t[b];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const double dc = d[c + i];
#pragma GCC unroll 2
      for (int v = 0; v < NR; ++v) {
        v4 tv = (xv[v] * dc) * tb;
        if (U) tv = tv * u[b];
        a[v][i] = tv + a[v][i];
      }
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 2
    for (int v = 0; v < NR; ++v) st4(acc + (c + i) * lda + r + 4 * v, a[v][i]);
}

template <bool U>
VK_INLINE void tile8x4(idx nb, idx q, const double *blk, idx r, idx c, const double *t,
                       const double *u, double *acc, idx lda) {
  tile_rc<2, U>(nb, q, blk, r, c, t, u, acc, lda);
}

// The scatter of the selected components: running sums per component of
// lda x q4 (entry (r, c) at r + c lda), the block transposed with leading
// dimension lda for each component in turn (deviations from its location),
// the upper triangles added to out at each chunk end.  TILED: the register
// tiles (lda = pad8(p), blocks of kTileBlock); otherwise run_list over the
// upper-triangle vectors (lda = pad4(p), blocks of kSumBlock).
template <bool U, bool TILED>
VK_INLINE void scatter(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *t, const double *u, const Which &active,
                       double *out, idx ldo, idx kstride, double *blk, double *acc,
                       idx lo, idx hi) {
  const idx q4 = pad4(p), lda = TILED ? pad8(p) : q4, per = lda * (TILED ? q4 : p);
  const idx block = TILED ? kTileBlock : kSumBlock;
  for (idx e = 0; e < g * per; ++e) acc[e] = 0.0;
  for (idx e = 0; e < block * lda; ++e) blk[e] = 0.0;
  for (idx k = 0; k < g; ++k)
    if (active(k))
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r <= c; ++r) out[k * kstride + r + c * ldo] = 0.0;
  for (idx i0 = lo; i0 < hi; i0 += block) {
    const idx nb = hi - i0 < block ? hi - i0 : block;
    // the next block's rows asked for while this one's sums run
    if (i0 + nb < hi) prefetch_rows(n, p, x, i0 + block, i0 + 2 * block);
    for (idx k = 0; k < g; ++k) {
      if (!active(k)) continue;
      transpose(n, p, lda, x, mu + k * p, i0, nb, blk);
      const double *tk = t + k * n + i0, *uk = U ? u + k * n + i0 : nullptr;
      double *ak = acc + k * per;
      if (TILED) {
        for (idx c = 0; c < q4; c += 4) {
          const idx rmax = c + 3 < p - 1 ? c + 3 : p - 1;
          // 8 x 4 tiles, the last 4 x 4 where 4 rows reach the diagonal
          for (idx r = 0; r <= rmax; r += 8) {
            if (rmax - r < 4)
              tile_rc<1, U>(nb, lda, blk, r, c, tk, uk, ak, lda);
            else
              tile8x4<U>(nb, lda, blk, r, c, tk, uk, ak, lda);
          }
        }
      } else {
        sums::upper_vectors(
            p, lda, ak,
            [&](auto nv, const idx *cs, const idx *rs, double *const *as) VK_INLINE_LAMBDA {
              run_list<decltype(nv)::value, U>(nb, lda, blk, cs, rs, tk, uk, as);
            });
      }
    }
    if (!par::chunk_end(i0 + nb - 1, hi)) continue;
    for (idx k = 0; k < g; ++k)
      if (active(k))
        for (idx c = 0; c < p; ++c)
          for (idx r = 0; r <= c; ++r) {
            double &o = out[k * kstride + r + c * ldo];
            o = acc[k * per + r + c * lda] + o;
            acc[k * per + r + c * lda] = 0.0;
          }
  }
}

// How the scatter of p variables runs: in tiles or not, the components per
// pass (0: not even one fits the scratch) and where the running sums start
// in the scratch (after the transposed block).
struct ScatterPlan {
  bool tiled;
  idx per_pass, acc_at;
};
inline ScatterPlan scatter_plan(idx p) {
  if (const idx tc = tiled_per_pass(p)) return {true, tc, kTileBlock * pad8(p)};
  return {false, per_pass(pad4(p), p * pad4(p)), kSumBlock * pad4(p)};
}

VK_CLONES void colsums_any(idx n, idx p, idx g, const double *x, const double *mu,
                           const double *t, const double *u, const Which &active,
                           double *out, idx ldk, idx ldj, double *blk, double *acc,
                           idx lo, idx hi, bool fresh = true, bool last = true) {
  if (mu) {
    if (u)
      colsums<true, true>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc, lo, hi,
                          fresh, last);
    else
      colsums<false, true>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc, lo, hi,
                           fresh, last);
  } else {
    if (u)
      colsums<true, false>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc, lo, hi,
                           fresh, last);
    else
      colsums<false, false>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc, lo, hi,
                            fresh, last);
  }
}

VK_CLONES void scatter_any(idx n, idx p, idx g, const double *x, const double *mu,
                           const double *t, const double *u, const Which &active,
                           double *out, idx ldo, idx kstride, double *blk, double *acc,
                           idx lo, idx hi, bool tiled) {
  if (tiled) {
    if (u)
      scatter<true, true>(n, p, g, x, mu, t, u, active, out, ldo, kstride, blk, acc, lo, hi);
    else
      scatter<false, true>(n, p, g, x, mu, t, u, active, out, ldo, kstride, blk, acc, lo, hi);
  } else {
    if (u)
      scatter<true, false>(n, p, g, x, mu, t, u, active, out, ldo, kstride, blk, acc, lo, hi);
    else
      scatter<false, false>(n, p, g, x, mu, t, u, active, out, ldo, kstride, blk, acc, lo, hi);
  }
}

// The plain loops used when the running sums of one component do not fit
// the scratch: the same terms, in the same order.
double term(double v, const double *t, const double *u, idx i) {
  v = v * t[i];
  return u ? v * u[i] : v;
}

// Sum of term_i over [lo, hi) in chunk order: each chunk's terms summed
// from 0, the chunks' sums added to the total, total = part + total.
template <class Term>
double plain_sum(idx lo, idx hi, Term &&term) {
  double total = 0.0, s = 0.0;
  for (idx i = lo; i < hi; ++i) {
    s = term(i) + s;
    if (par::chunk_end(i, hi)) {
      total = s + total;
      s = 0.0;
    }
  }
  return total;
}

void colsums_plain(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *t, const double *u, const Which &active,
                   double *out, idx ldk, idx ldj, idx lo, idx hi) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = t + k * n, *uk = u ? u + k * n : nullptr;
    for (idx j = 0; j < p; ++j) {
      const double *xj = x + j * n;
      double s;
      if (mu) {
        const double m = mu[j + k * p];
        s = plain_sum(lo, hi, [&](idx i) { return term((xj[i] - m) * (xj[i] - m), tk, uk, i); });
      } else {
        s = plain_sum(lo, hi, [&](idx i) { return term(xj[i], tk, uk, i); });
      }
      out[k * ldk + j * ldj] = s;
    }
  }
}

void scatter_plain(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *t, const double *u, const Which &active,
                   double *out, idx ldo, idx kstride, idx lo, idx hi) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = t + k * n, *uk = u ? u + k * n : nullptr, *mk = mu + k * p;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double *xr = x + r * n, *xc = x + c * n;
        out[k * kstride + r + c * ldo] = plain_sum(lo, hi, [&](idx i) {
          return term((xr[i] - mk[r]) * (xc[i] - mk[c]), tk, uk, i);
        });
      }
  }
}

}  // namespace

void wcolsums(idx n, idx p, const double *x, const double *t, const double *u,
              double *out, WsumScratch &s) {
  wcolsums_g(n, p, 1, x, t, u, Which{}, out, s);
}

void wscatter_upper(idx n, idx p, const double *x, const double *mu,
                    const double *t, const double *u, double *out, idx ldo,
                    WsumScratch &s) {
  if (p <= 0) return;
  const ScatterPlan plan = scatter_plan(p);
  par::chunk_sums(n, p * ldo, out, s, [&](idx lo, idx hi, double *dst, WsumScratch &ws) {
    if (plan.per_pass == 0)
      scatter_plain(n, p, 1, x, mu, t, u, Which{}, dst, ldo, 0, lo, hi);
    else
      scatter_any(n, p, 1, x, mu, t, u, Which{}, dst, ldo, 0, ws.buf, ws.buf + plan.acc_at,
                  lo, hi, plan.tiled);
  });
}

void wcolsums_g_range(idx n, idx p, idx g, const double *x, const double *t,
                      const double *u, Which which, double *dst, idx lo, idx hi,
                      WsumScratch &ws) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, q);
  if (gc == 0) return colsums_plain(n, p, g, x, nullptr, t, u, which, dst, p, 1, lo, hi);
  sums::passes(g, gc, [&](idx k0, idx m) {
    colsums_any(n, p, m, x, nullptr, t + k0 * n, u ? u + k0 * n : nullptr,
                which.shifted(k0), dst + k0 * p, p, 1, ws.buf, ws.buf + kSumBlock * q, lo,
                hi);
  });
}

bool wcolsums_resumable(idx p, idx g) {
  return p > 0 && g > 0 && per_pass(pad4(p), pad4(p)) >= g;
}

void wcolsums_g_part(idx n, idx p, idx g, const double *x, const double *t, const double *u,
                     double *dst, idx lo, idx hi, bool fresh, bool last, WsumScratch &ws) {
  if (!wcolsums_resumable(p, g)) return;
  colsums_any(n, p, g, x, nullptr, t, u, Which{}, dst, p, 1, ws.buf,
              ws.buf + kSumBlock * pad4(p), lo, hi, fresh, last);
}

void wscatter_upper_g_range(idx n, idx p, idx g, const double *x, const double *mu,
                            const double *t, const double *u, Which which, double *dst,
                            idx lo, idx hi, WsumScratch &ws) {
  if (p <= 0 || g <= 0) return;
  const ScatterPlan plan = scatter_plan(p);
  if (plan.per_pass == 0)
    return scatter_plain(n, p, g, x, mu, t, u, which, dst, p, p * p, lo, hi);
  sums::passes(g, plan.per_pass, [&](idx k0, idx m) {
    scatter_any(n, p, m, x, mu + k0 * p, t + k0 * n, u ? u + k0 * n : nullptr,
                which.shifted(k0), dst + k0 * p * p, p, p * p, ws.buf, ws.buf + plan.acc_at, lo,
                hi, plan.tiled);
  });
}

void wdiagsums_g_range(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *t, const double *u, Which which, double *dst,
                       idx ldk, idx ldj, idx lo, idx hi, WsumScratch &ws) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, q);
  if (gc == 0) return colsums_plain(n, p, g, x, mu, t, u, which, dst, ldk, ldj, lo, hi);
  sums::passes(g, gc, [&](idx k0, idx m) {
    colsums_any(n, p, m, x, mu + k0 * p, t + k0 * n, u ? u + k0 * n : nullptr,
                which.shifted(k0), dst + k0 * ldk, ldk, ldj, ws.buf, ws.buf + kSumBlock * q,
                lo, hi);
  });
}

void wcolsums_g(idx n, idx p, idx g, const double *x, const double *t,
                const double *u, Which which, double *out, WsumScratch &s) {
  if (p <= 0 || g <= 0) return;
  par::chunk_sums(n, p * g, out, s, [&](idx lo, idx hi, double *dst, WsumScratch &ws) {
    wcolsums_g_range(n, p, g, x, t, u, which, dst, lo, hi, ws);
  });
}

void wscatter_upper_g(idx n, idx p, idx g, const double *x, const double *mu,
                      const double *t, const double *u, Which which, double *out,
                      WsumScratch &s) {
  if (p <= 0 || g <= 0) return;
  par::chunk_sums(n, p * p * g, out, s, [&](idx lo, idx hi, double *dst, WsumScratch &ws) {
    wscatter_upper_g_range(n, p, g, x, mu, t, u, which, dst, lo, hi, ws);
  });
}

void wdiagsums_g(idx n, idx p, idx g, const double *x, const double *mu,
                 const double *t, const double *u, Which which, double *out,
                 idx ldk, idx ldj, WsumScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx m_out = (g - 1) * ldk + (p - 1) * ldj + 1;
  par::chunk_sums(n, m_out, out, s, [&](idx lo, idx hi, double *dst, WsumScratch &ws) {
    wdiagsums_g_range(n, p, g, x, mu, t, u, which, dst, ldk, ldj, lo, hi, ws);
  });
}

}  // namespace vk::kern
