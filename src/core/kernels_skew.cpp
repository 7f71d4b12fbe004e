// kernels_skew.cpp -- bodies of the skew M-step sums (kernels_skew.hpp):
// blocks of observations transposed as in the weighted sums
// (kernels_sums.hpp), the running sums of one observation updated four at
// a time and kept in registers over a block; each term comes from the
// family's Sums type, for the vectorised loops and the plain ones alike.
#include "kernels_skew.hpp"
#include "kernels_sums.hpp"

namespace vk::kern {

// The terms of kernels_skew.hpp, for V = double (one entry) or a vector of
// entries (rows r .. r+3 of a column c; scalars broadcast).
// The skew-normal terms.
struct SkewNormalSums {
  // location_g loads one moment fewer than this (weights<kMoments - 1>), so skew-normal callers of
  // it may pass a null w2.
  static constexpr int kMoments = 2;  // ew, ew2 (ew alone in the location)
  // With x = 3, m = 1, d = 0.5, w1 = 2, t = 0.5, dsum gains ((3 - 1) * 2) * 0.5 = 2 and msum gains
  // (3 - 2 * 0.5) * 0.5 = 1. The grouping of the products fixes the rounding, so regrouping them
  // can change the last bits.
  template <class V>
  static void location(V x, V m, V d, const SkewWeights &o, V &msum, V &dsum) {
    dsum = dsum + ((x - m) * o.w1) * o.t;
    msum = msum + (x - o.w1 * d) * o.t;
  }
  // rr and rc are residuals already centred by mu, dr and dc the skewness entries of the same
  // coordinates, and drc their product formed beforehand. With rr = 2, rc = 3, dr = 1, dc = 0.5,
  // w1 = 2, w2 = 5, t = 0.5 the term is (6 - 6 - 2 + 2.5) * 0.5 = 0.25.
  template <class V>
  static V scatter(V rr, double rc, V dr, double dc, V drc,
                   const SkewWeights &o) {
    return ((((rr * rc) - (o.w1 * dr) * rc) - (o.w1 * dc) * rr) + o.w2 * drc) *
           o.t;
  }
};

// The skew-t terms.
struct SkewTSums {
  static constexpr int kMoments = 3;  // the location needs the first two
  // Unlike the skew-normal terms, w1 scales x itself and w2 goes with the skewness, so w2 must be
  // a real array here. With x = 3, m = 1, d = 0.5, w1 = 2, w2 = 1.5, t = 0.5, msum gains (6 -
  // 0.75) * 0.5 = 2.625 and dsum gains 2 * 0.75 = 1.5.
  template <class V>
  static void location(V x, V m, V d, const SkewWeights &o, V &msum, V &dsum) {
    msum = msum + (o.w1 * x - d * o.w2) * o.t;
    dsum = dsum + (x - m) * (o.t * o.w2);
  }
  // Each moment is shifted by one place against the skew-normal form: w1 weights the residual
  // product, w2 the two cross terms, w3 the skewness product. With rr = 2, rc = 3, dr = 1, dc =
  // 0.5, w1 = 2, w2 = 1.5, w3 = 4, t = 0.5 the term is (12 - 4.5 - 1.5 + 2) * 0.5 = 4.
  template <class V>
  static V scatter(V rr, double rc, V dr, double dc, V drc,
                   const SkewWeights &o) {
    return ((((rr * rc) * o.w1 - (rc * dr) * o.w2) - (rr * dc) * o.w2) +
            o.w3 * drc) *
           o.t;
  }
};

namespace {

using namespace simd;
using sums::per_pass;
using sums::transpose;

// The weights of observation b (columns at the block's start): t and the
// first M latent moments (the others 0).
template <int M>
VK_INLINE SkewWeights weights(const double *t, const double *w1,
                              const double *w2, const double *w3, idx b) {
  // M is a compile-time constant, so w2 and w3 are not dereferenced when M excludes them and may
  // then be null.
  return SkewWeights{t[b], w1[b], M > 1 ? w2[b] : 0.0, M > 2 ? w3[b] : 0.0};
}

// Accumulates both location sums of g components in acc, 2q doubles each: msum at 2kq, dsum at 2kq
// + q. The sums carry over from block to block, so each one adds its observations in the order 0
// .. n-1, as location_plain does.
template <class Sums>
VK_INLINE void location(idx n, idx p, idx g, const double *x, const double *mu,
                        const double *delta, const double *tau, const double *w1,
                        const double *w2, const Which &active, double *msum,
                        double *dsum, double *blk, double *acc) {
  const idx q = pad4(p);
  for (idx e = 0; e < 2 * g * q; ++e) acc[e] = 0.0;
  // Gives the padding lanes of the block a defined value before vectors of four are loaded across
  // them.
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  for (idx i0 = 0; i0 < n; i0 += kSumBlock) {
    const idx nb = n - i0 < kSumBlock ? n - i0 : kSumBlock;
    // No centring here (null mu): the terms need x itself as well as x - m. The transposed block
    // therefore serves all components, and the transpose stays outside the loop over k.
    transpose(n, p, q, x, nullptr, i0, nb, blk);
    for (idx k = 0; k < g; ++k) {
      if (!active(k)) continue;
      const double *tk = tau + k * n + i0, *ak = w1 + k * n + i0;
      // A null w2 is passed on as null instead of being offset.
      const double *bk = w2 ? w2 + k * n + i0 : nullptr;
      double *am = acc + 2 * k * q, *ad = am + q;
      for (idx v = 0; v < q; v += 4) {
        // Lanes past p keep m = d = 0. With p = 5 and q = 8 the second vector has one real
        // coordinate and three padding lanes, whose sums are never copied out.
        v4 m = {0, 0, 0, 0}, d = m;
        for (idx j = 0; j < 4 && v + j < p; ++j) {
          m[j] = mu[v + j + k * p];
          d[j] = delta[v + j + k * p];
        }
        v4 sm = ld4(am + v), sd = ld4(ad + v);
        for (idx b = 0; b < nb; ++b)
          Sums::location(ld4(blk + b * q + v), m, d,
                         weights<Sums::kMoments - 1>(tk, ak, bk, nullptr, b), sm, sd);
        st4(am + v, sm);
        st4(ad + v, sd);
      }
    }
  }
  // Only the first p of the q lanes leave the scratch, and the outputs of inactive components stay
  // untouched. With n = 0 an active component gets zeros.
  for (idx k = 0; k < g; ++k)
    if (active(k))
      for (idx j = 0; j < p; ++j) {
        msum[j + k * p] = acc[2 * k * q + j];
        dsum[j + k * p] = acc[2 * k * q + q + j];
      }
}

// NV running sums (column c[v], rows r[v] .. r[v]+3) of one component over
// a block; del is the component's skewness vector padded to q, dd holds
// d_r d_c for the same vectors.
template <int NV, class Sums>
VK_INLINE void scatter_list(idx nb, idx q, const double *blk, const idx *c,
                            const idx *r, const double *del, const double *dd,
                            const double *t, const double *w1, const double *w2,
                            const double *w3, double *const *acc) {
  // Everything that does not depend on the observation is loaded once, ahead of the loop over b,
  // leaving only the residuals and weights to fetch there.
  v4 a[NV], dr[NV], drc[NV];
  double dc[NV];
  idx cc[NV], rr[NV];
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) {
    a[v] = ld4(acc[v]);
    cc[v] = c[v];
    rr[v] = r[v];
    dr[v] = ld4(del + rr[v]);
    // The column factor is one scalar for all four rows, whereas dr and drc vary by row.
    dc[v] = del[cc[v]];
    drc[v] = ld4(dd + cc[v] * q + rr[v]);
  }
  for (idx b = 0; b < nb; ++b) {
    const double *d = blk + b * q;
    const SkewWeights o = weights<Sums::kMoments>(t, w1, w2, w3, b);
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v)
      a[v] = a[v] + Sums::scatter(ld4(d + rr[v]), d[cc[v]], dr[v], dc[v], drc[v], o);
  }
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) st4(acc[v], a[v]);
}

// Upper-triangle scatter sums of g components. Scratch per component: p * q doubles in acc, p * q
// in dd and q in dpad. Columns have leading dimension q here, so that a vector starting at any row
// group stays inside its column.
template <class Sums>
VK_INLINE void scatter(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *delta, const double *tau, const double *w1,
                       const double *w2, const double *w3, const Which &active,
                       double *out, double *blk, double *acc, double *dd,
                       double *dpad) {
  const idx q = pad4(p);
  for (idx e = 0; e < g * p * q; ++e) acc[e] = 0.0;
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  // Skewness vectors padded to q, and the products d_r d_c (r < q).
  for (idx k = 0; k < g; ++k) {
    // The zero padding lets four entries be loaded at the last row group without reading past
    // delta's p entries.
    for (idx j = 0; j < q; ++j) dpad[j + k * q] = j < p ? delta[j + k * p] : 0.0;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r < q; ++r)
        dd[r + c * q + k * p * q] = dpad[r + k * q] * dpad[c + k * q];
  }
  for (idx i0 = 0; i0 < n; i0 += kSumBlock) {
    const idx nb = n - i0 < kSumBlock ? n - i0 : kSumBlock;
    for (idx k = 0; k < g; ++k) {
      if (!active(k)) continue;
      // The residuals depend on the component's mu, so the block is transposed and centred again
      // for each active component, overwriting the previous one's.
      transpose(n, p, q, x, mu + k * p, i0, nb, blk);
      const idx off = k * n + i0;
      const double *tk = tau + off, *ak = w1 + off, *bk = w2 + off;
      // Skew-normal callers may pass a null w3, so no offset is applied to it unless the third
      // moment is used.
      const double *ck = Sums::kMoments > 2 ? w3 + off : nullptr;
      const double *dk = dpad + k * q, *ddk = dd + k * p * q;
      sums::upper_vectors(
          p, q, acc + k * p * q,
          [&](auto nv, const idx *cs, const idx *rs, double *const *as)
              VK_INLINE_LAMBDA {
                // The number of vectors arrives in the type of nv, which makes NV a constant and
                // lets the loops over v unroll.
                scatter_list<decltype(nv)::value, Sums>(nb, q, blk, cs, rs, dk, ddk,
                                                        tk, ak, bk, ck, as);
              });
    }
  }
  // Drops the padding and goes from leading dimension q to p. Vectors may reach below the
  // diagonal, so only r <= c is copied; the strict lower triangle of out is not written.
  for (idx k = 0; k < g; ++k)
    if (active(k))
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r <= c; ++r) out[r + c * p + k * p * p] = acc[r + c * q + k * p * q];
}

// The dispatch attribute sits on this wrapper; the always-inline body is compiled into each
// version of it.
template <class Sums>
VK_CLONES void location_any(idx n, idx p, idx g, const double *x,
                            const double *mu, const double *delta,
                            const double *tau, const double *w1,
                            const double *w2, const Which &active,
                            double *msum, double *dsum, double *blk,
                            double *acc) {
  location<Sums>(n, p, g, x, mu, delta, tau, w1, w2, active, msum, dsum, blk, acc);
}

template <class Sums>
VK_CLONES void scatter_any(idx n, idx p, idx g, const double *x,
                           const double *mu, const double *delta,
                           const double *tau, const double *w1,
                           const double *w2, const double *w3,
                           const Which &active, double *out, double *blk,
                           double *acc, double *dd, double *dpad) {
  scatter<Sums>(n, p, g, x, mu, delta, tau, w1, w2, w3, active, out, blk, acc, dd,
                dpad);
}

// The plain loops used when even one component does not fit the scratch:
// the same terms, in the same order.
template <class Sums>
void location_plain(idx n, idx p, idx g, const double *x, const double *mu,
                    const double *delta, const double *tau, const double *w1,
                    const double *w2, const Which &active, double *msum,
                    double *dsum) {
  // Needs no scratch: each sum is a local scalar over all n observations.
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = tau + k * n, *ak = w1 + k * n;
    const double *bk = w2 ? w2 + k * n : nullptr;
    for (idx j = 0; j < p; ++j) {
      const double *xj = x + j * n;
      const double m = mu[j + k * p], d = delta[j + k * p];
      double ms = 0.0, ds = 0.0;
      for (idx i = 0; i < n; ++i)
        Sums::location(xj[i], m, d, weights<Sums::kMoments - 1>(tk, ak, bk, nullptr, i), ms, ds);
      msum[j + k * p] = ms;
      dsum[j + k * p] = ds;
    }
  }
}

template <class Sums>
void scatter_plain(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *delta, const double *tau, const double *w1,
                   const double *w2, const double *w3, const Which &active,
                   double *out) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = tau + k * n, *ak = w1 + k * n, *bk = w2 + k * n;
    const double *ck = Sums::kMoments > 2 ? w3 + k * n : nullptr;
    const double *mk = mu + k * p, *dk = delta + k * p;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double *xr = x + r * n, *xc = x + c * n;
        const double dr = dk[r], dc = dk[c], drc = dr * dc;
        double s = 0.0;
        // Centres on the fly, where the block version receives residuals from transpose.
        for (idx i = 0; i < n; ++i)
          s = s + Sums::scatter(xr[i] - mk[r], xc[i] - mk[c], dr, dc, drc,
                                weights<Sums::kMoments>(tk, ak, bk, ck, i));
        out[r + c * p + k * p * p] = s;
      }
  }
}

}  // namespace

// Splits the components into passes that fit the scratch and falls back to the plain loops when
// per_pass gives 0. With p <= 0 or g <= 0 the outputs are left as they are.
template <class Sums>
void location_g(idx n, idx p, idx g, const double *x, const double *mu,
                const double *delta, const double *tau, const double *w1,
                const double *w2, Which which, double *msum, double *dsum,
                SkewScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, 2 * q);
  if (gc == 0)
    return location_plain<Sums>(n, p, g, x, mu, delta, tau, w1, w2, which, msum,
                                dsum);
  // The kernel numbers its components from 0 in each pass, so every array moves by k0 strides (p
  // for parameters and sums, n for weights) and the active set is shifted alike. The accumulators
  // follow the kSumBlock * q doubles of the block.
  sums::passes(g, gc, [&](idx k0, idx m) {
    location_any<Sums>(n, p, m, x, mu + k0 * p, delta + k0 * p, tau + k0 * n,
                       w1 + k0 * n, w2 ? w2 + k0 * n : nullptr, which.shifted(k0),
                       msum + k0 * p, dsum + k0 * p, s.buf, s.buf + kSumBlock * q);
  });
}

template <class Sums>
void scatter_g(idx n, idx p, idx g, const double *x, const double *mu,
               const double *delta, const double *tau, const double *w1,
               const double *w2, const double *w3, Which which, double *out,
               SkewScratch &s) {
  if (p <= 0 || g <= 0) return;
  // 2pq + q doubles per component cover acc, dd and dpad: for p = 5, q = 8 that is 40 + 40 + 8 =
  // 88. This must match the layout laid out in the pass below.
  const idx q = pad4(p), gc = per_pass(q, 2 * p * q + q);
  if (gc == 0)
    return scatter_plain<Sums>(n, p, g, x, mu, delta, tau, w1, w2, w3, which, out);
  sums::passes(g, gc, [&](idx k0, idx m) {
    // Offsets use m, the component count of this pass. With p = 5, q = 8, m = 3, dd starts 120
    // doubles after acc and dpad 120 after dd, 264 in all, or 3 * 88.
    double *acc = s.buf + kSumBlock * q, *dd = acc + m * p * q, *dpad = dd + m * p * q;
    scatter_any<Sums>(n, p, m, x, mu + k0 * p, delta + k0 * p, tau + k0 * n,
                      w1 + k0 * n, w2 + k0 * n, w3 ? w3 + k0 * n : nullptr,
                      which.shifted(k0), out + k0 * p * p, s.buf, acc, dd, dpad);
  });
}

// The template bodies are defined in this source file, so other translation units can link only
// against the instantiations listed here; a further Sums type needs its own pair.
template void location_g<SkewNormalSums>(idx, idx, idx, const double *, const double *,
                                         const double *, const double *, const double *,
                                         const double *, Which, double *, double *,
                                         SkewScratch &);
template void location_g<SkewTSums>(idx, idx, idx, const double *, const double *,
                                    const double *, const double *, const double *,
                                    const double *, Which, double *, double *,
                                    SkewScratch &);
template void scatter_g<SkewNormalSums>(idx, idx, idx, const double *, const double *,
                                        const double *, const double *, const double *,
                                        const double *, const double *, Which, double *,
                                        SkewScratch &);
template void scatter_g<SkewTSums>(idx, idx, idx, const double *, const double *,
                                   const double *, const double *, const double *,
                                   const double *, const double *, Which, double *,
                                   SkewScratch &);

}  // namespace vk::kern
