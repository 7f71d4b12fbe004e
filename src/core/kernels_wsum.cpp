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

namespace vk::kern {
namespace {

using namespace simd;
using sums::per_pass;
using sums::transpose;

// NV running sums acc[0..NV) (vectors of 4, kept in registers over the
// block): for every observation b in order,
//   acc[v] = term(blk(b, off + 4v .. off + 4v + 3) * f_b) + acc[v]
// with f_b = blk(b, c) when C (the scatter), no factor otherwise.
template <int NV, bool C, bool U, bool SQ = false>
VK_INLINE void run(idx nb, idx q, const double *blk, idx off, idx c,
                   const double *t, const double *u, double *acc) {
  v4 a[NV];
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) a[v] = ld4(acc + 4 * v);
  for (idx b = 0; b < nb; ++b) {
    const double *d = blk + b * q;
    const double tb = t[b];
    const double dc = C ? d[c] : 0.0;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      v4 term = ld4(d + off + 4 * v);
      if (C) term = term * dc;
      if (SQ) term = term * term;
      term = term * tb;
      if (U) term = term * u[b];
      a[v] = term + a[v];
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) st4(acc + 4 * v, a[v]);
}

// Sums of nvec vectors starting at column off, in chunks of up to 4.
template <bool C, bool U, bool SQ = false>
VK_INLINE void chunks(idx nb, idx q, const double *blk, idx off, idx nvec, idx c,
                      const double *t, const double *u, double *acc) {
  for (idx v = 0; v < nvec; v += 4) {
    const idx m = nvec - v < 4 ? nvec - v : 4;
    const idx o = off + 4 * v;
    switch (m) {
      case 4: run<4, C, U, SQ>(nb, q, blk, o, c, t, u, acc + 4 * v); break;
      case 3: run<3, C, U, SQ>(nb, q, blk, o, c, t, u, acc + 4 * v); break;
      case 2: run<2, C, U, SQ>(nb, q, blk, o, c, t, u, acc + 4 * v); break;
      default: run<1, C, U, SQ>(nb, q, blk, o, c, t, u, acc + 4 * v); break;
    }
  }
}

// Components k with active(k); the weights of component k are column k of
// t and u (n x g).  SQ: the sums of squared deviations from mu (p x g)
// instead.
template <bool U, bool SQ>
VK_INLINE void colsums(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *t, const double *u,
                       const Which &active, double *out, idx ldk, idx ldj,
                       double *blk, double *acc) {
  const idx q = pad4(p);
  for (idx e = 0; e < g * q; ++e) acc[e] = 0.0;
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  for (idx i0 = 0; i0 < n; i0 += kSumBlock) {
    const idx nb = n - i0 < kSumBlock ? n - i0 : kSumBlock;
    if (!SQ) transpose(n, p, q, x, nullptr, i0, nb, blk);
    for (idx k = 0; k < g; ++k)
      if (active(k)) {
        if (SQ) transpose(n, p, q, x, mu + k * p, i0, nb, blk);
        chunks<false, U, SQ>(nb, q, blk, 0, q / 4, 0, t + k * n + i0,
                             U ? u + k * n + i0 : nullptr, acc + k * q);
      }
  }
  for (idx k = 0; k < g; ++k)
    if (active(k))
      for (idx j = 0; j < p; ++j) out[k * ldk + j * ldj] = acc[j + k * q];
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

template <bool U>
VK_INLINE void scatter(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *t, const double *u, const Which &active,
                       double *out, idx ldo, idx kstride, double *blk, double *acc) {
  const idx q = pad4(p);
  for (idx e = 0; e < g * p * q; ++e) acc[e] = 0.0;
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  for (idx i0 = 0; i0 < n; i0 += kSumBlock) {
    const idx nb = n - i0 < kSumBlock ? n - i0 : kSumBlock;
    for (idx k = 0; k < g; ++k) {
      if (!active(k)) continue;
      transpose(n, p, q, x, mu + k * p, i0, nb, blk);
      const double *tk = t + k * n + i0, *uk = U ? u + k * n + i0 : nullptr;
      sums::upper_vectors(
          p, q, acc + k * p * q,
          [&](auto nv, const idx *cs, const idx *rs, double *const *as)
              VK_INLINE_LAMBDA {
                run_list<decltype(nv)::value, U>(nb, q, blk, cs, rs, tk, uk, as);
              });
    }
  }
  for (idx k = 0; k < g; ++k)
    if (active(k))
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r <= c; ++r) out[k * kstride + r + c * ldo] = acc[k * p * q + r + c * q];
}

VK_CLONES void colsums_any(idx n, idx p, idx g, const double *x, const double *mu,
                           const double *t, const double *u, const Which &active,
                           double *out, idx ldk, idx ldj, double *blk, double *acc) {
  if (mu) {
    if (u)
      colsums<true, true>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc);
    else
      colsums<false, true>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc);
  } else {
    if (u)
      colsums<true, false>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc);
    else
      colsums<false, false>(n, p, g, x, mu, t, u, active, out, ldk, ldj, blk, acc);
  }
}

VK_CLONES void scatter_any(idx n, idx p, idx g, const double *x, const double *mu,
                           const double *t, const double *u, const Which &active,
                           double *out, idx ldo, idx kstride, double *blk, double *acc) {
  if (u)
    scatter<true>(n, p, g, x, mu, t, u, active, out, ldo, kstride, blk, acc);
  else
    scatter<false>(n, p, g, x, mu, t, u, active, out, ldo, kstride, blk, acc);
}

// The plain loops used when the running sums of one component do not fit
// the scratch: the same terms, in the same order.
double term(double v, const double *t, const double *u, idx i) {
  v = v * t[i];
  return u ? v * u[i] : v;
}

void colsums_plain(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *t, const double *u, const Which &active,
                   double *out, idx ldk, idx ldj) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = t + k * n, *uk = u ? u + k * n : nullptr;
    for (idx j = 0; j < p; ++j) {
      const double *xj = x + j * n;
      double s = 0.0;
      if (mu) {
        const double m = mu[j + k * p];
        for (idx i = 0; i < n; ++i) s = term((xj[i] - m) * (xj[i] - m), tk, uk, i) + s;
      } else {
        for (idx i = 0; i < n; ++i) s = term(xj[i], tk, uk, i) + s;
      }
      out[k * ldk + j * ldj] = s;
    }
  }
}

void scatter_plain(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *t, const double *u, const Which &active,
                   double *out, idx ldo, idx kstride) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = t + k * n, *uk = u ? u + k * n : nullptr, *mk = mu + k * p;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double *xr = x + r * n, *xc = x + c * n;
        double s = 0.0;
        for (idx i = 0; i < n; ++i)
          s = term((xr[i] - mk[r]) * (xc[i] - mk[c]), tk, uk, i) + s;
        out[k * kstride + r + c * ldo] = s;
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
  const idx q = pad4(p);
  if (per_pass(q, p * q) == 0)
    scatter_plain(n, p, 1, x, mu, t, u, Which{}, out, ldo, 0);
  else
    scatter_any(n, p, 1, x, mu, t, u, Which{}, out, ldo, 0, s.buf, s.buf + kSumBlock * q);
}

void wcolsums_g(idx n, idx p, idx g, const double *x, const double *t,
                const double *u, Which which, double *out, WsumScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, q);
  if (gc == 0) return colsums_plain(n, p, g, x, nullptr, t, u, which, out, p, 1);
  sums::passes(g, gc, [&](idx k0, idx m) {
    colsums_any(n, p, m, x, nullptr, t + k0 * n, u ? u + k0 * n : nullptr,
                which.shifted(k0), out + k0 * p, p, 1, s.buf, s.buf + kSumBlock * q);
  });
}

void wscatter_upper_g(idx n, idx p, idx g, const double *x, const double *mu,
                      const double *t, const double *u, Which which, double *out,
                      WsumScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, p * q);
  if (gc == 0) return scatter_plain(n, p, g, x, mu, t, u, which, out, p, p * p);
  sums::passes(g, gc, [&](idx k0, idx m) {
    scatter_any(n, p, m, x, mu + k0 * p, t + k0 * n, u ? u + k0 * n : nullptr,
                which.shifted(k0), out + k0 * p * p, p, p * p, s.buf,
                s.buf + kSumBlock * q);
  });
}

void wdiagsums_g(idx n, idx p, idx g, const double *x, const double *mu,
                 const double *t, const double *u, Which which, double *out,
                 idx ldk, idx ldj, WsumScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, q);
  if (gc == 0) return colsums_plain(n, p, g, x, mu, t, u, which, out, ldk, ldj);
  sums::passes(g, gc, [&](idx k0, idx m) {
    colsums_any(n, p, m, x, mu + k0 * p, t + k0 * n, u ? u + k0 * n : nullptr,
                which.shifted(k0), out + k0 * ldk, ldk, ldj, s.buf,
                s.buf + kSumBlock * q);
  });
}

}  // namespace vk::kern
