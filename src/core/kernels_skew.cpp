// kernels_skew.cpp -- bodies of the skew-normal M-step sums
// (kernels_skew.hpp): blocks of observations transposed as in the weighted
// sums, the running sums of one observation updated four at a time and kept
// in registers over a block.
#include "kernels_skew.hpp"
#include "kernels_simd.hpp"

namespace vk::kern {
namespace {

using namespace simd;

// blk(b, j) = x(i0 + b, j) - mu[j] (or x itself when mu is null), row b at
// b * q; padding columns are zeroed by the caller.
VK_INLINE void transpose(idx n, idx p, idx q, const double *x, const double *mu,
                         idx i0, idx nb, double *blk) {
  for (idx j = 0; j < p; ++j) {
    const double *xj = x + j * n + i0;
    if (mu) {
      const double m = mu[j];
      for (idx b = 0; b < nb; ++b) blk[b * q + j] = xj[b] - m;
    } else {
      for (idx b = 0; b < nb; ++b) blk[b * q + j] = xj[b];
    }
  }
}

VK_INLINE bool on(const Which &active, idx k) { return active(k); }

// ST: the skew-t sums (ewu the second weight), else the skew-normal ones.
template <bool ST>
VK_INLINE void location(idx n, idx p, idx g, const double *x, const double *mu,
                        const double *delta, const double *tau, const double *ew,
                        const double *ewu, const Which &active, double *msum,
                        double *dsum, double *blk, double *acc) {
  const idx q = pad4(p);
  for (idx e = 0; e < 2 * g * q; ++e) acc[e] = 0.0;
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  for (idx i0 = 0; i0 < n; i0 += kSumBlock) {
    const idx nb = n - i0 < kSumBlock ? n - i0 : kSumBlock;
    transpose(n, p, q, x, nullptr, i0, nb, blk);
    for (idx k = 0; k < g; ++k) {
      if (!on(active, k)) continue;
      const double *tk = tau + k * n + i0, *ek = ew + k * n + i0;
      const double *uk = ST ? ewu + k * n + i0 : nullptr;
      double *am = acc + 2 * k * q, *ad = am + q;
      for (idx v = 0; v < q; v += 4) {
        v4 m = {0, 0, 0, 0}, d = m;
        for (idx j = 0; j < 4 && v + j < p; ++j) {
          m[j] = mu[v + j + k * p];
          d[j] = delta[v + j + k * p];
        }
        v4 sm = ld4(am + v), sd = ld4(ad + v);
        for (idx b = 0; b < nb; ++b) {
          const v4 xv = ld4(blk + b * q + v);
          const double e = ek[b], t = tk[b];
          if (ST) {
            const double eu = uk[b];
            sm = sm + (e * xv - d * eu) * t;
            sd = sd + (xv - m) * (t * eu);
          } else {
            sd = sd + ((xv - m) * e) * t;
            sm = sm + (xv - e * d) * t;
          }
        }
        st4(am + v, sm);
        st4(ad + v, sd);
      }
    }
  }
  for (idx k = 0; k < g; ++k)
    if (on(active, k))
      for (idx j = 0; j < p; ++j) {
        msum[j + k * p] = acc[2 * k * q + j];
        dsum[j + k * p] = acc[2 * k * q + q + j];
      }
}

// NV running sums (column c[v], rows r[v] .. r[v]+3) of one component over
// a block; dd holds d'_r d'_c for the same vectors.
// ST: the skew-t term (e = ew, e2 = ewu, e3 = ewu2), else the skew-normal
// one (e = ew, e2 = ew2).
template <int NV, bool ST>
VK_INLINE void scatter_list(idx nb, idx q, const double *blk, const idx *c,
                            const idx *r, const double *del, const double *dd,
                            const double *t, const double *e, const double *e2,
                            const double *e3, double *const *acc) {
  v4 a[NV], dr[NV], drc[NV];
  double dc[NV];
  idx cc[NV], rr[NV];
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) {
    a[v] = ld4(acc[v]);
    cc[v] = c[v];
    rr[v] = r[v];
    dr[v] = ld4(del + rr[v]);
    dc[v] = del[cc[v]];
    drc[v] = ld4(dd + cc[v] * q + rr[v]);
  }
  for (idx b = 0; b < nb; ++b) {
    const double *d = blk + b * q;
    const double eb = e[b], e2b = e2[b], e3b = ST ? e3[b] : 0.0, tb = t[b];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      const v4 er = ld4(d + rr[v]);
      const double ec = d[cc[v]];
      if (ST) {
        const v4 tt = ((((er * ec) * eb - (ec * dr[v]) * e2b) - (er * dc[v]) * e2b) +
                       e3b * drc[v]) * tb;
        a[v] = a[v] + tt;
      } else {
        const v4 br =
            (((er * ec) - (eb * dr[v]) * ec) - (eb * dc[v]) * er) + e2b * drc[v];
        a[v] = a[v] + br * tb;
      }
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) st4(acc[v], a[v]);
}

template <bool ST>
VK_INLINE void scatter(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *delta, const double *tau, const double *ew,
                       const double *ew2, const double *ew3,
                       const Which &active, double *out, double *blk,
                       double *acc, double *dd, double *dpad) {
  const idx q = pad4(p);
  for (idx e = 0; e < g * p * q; ++e) acc[e] = 0.0;
  for (idx e = 0; e < kSumBlock * q; ++e) blk[e] = 0.0;
  // Skewness vectors padded to q, and the products d'_r d'_c (r < q).
  for (idx k = 0; k < g; ++k) {
    for (idx j = 0; j < q; ++j) dpad[j + k * q] = j < p ? delta[j + k * p] : 0.0;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r < q; ++r)
        dd[r + c * q + k * p * q] = dpad[r + k * q] * dpad[c + k * q];
  }
  for (idx i0 = 0; i0 < n; i0 += kSumBlock) {
    const idx nb = n - i0 < kSumBlock ? n - i0 : kSumBlock;
    for (idx k = 0; k < g; ++k) {
      if (!on(active, k)) continue;
      transpose(n, p, q, x, mu + k * p, i0, nb, blk);
      const double *tk = tau + k * n + i0, *ek = ew + k * n + i0, *e2k = ew2 + k * n + i0;
      const double *e3k = ST ? ew3 + k * n + i0 : nullptr;
      const double *dk = dpad + k * q, *ddk = dd + k * p * q;
      double *ak = acc + k * p * q;
      idx cs[4], rs[4];
      double *as[4];
      int m = 0;
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r <= c; r += 4) {
          cs[m] = c;
          rs[m] = r;
          as[m] = ak + c * q + r;
          if (++m == 4) {
            scatter_list<4, ST>(nb, q, blk, cs, rs, dk, ddk, tk, ek, e2k, e3k, as);
            m = 0;
          }
        }
      switch (m) {
        case 3: scatter_list<3, ST>(nb, q, blk, cs, rs, dk, ddk, tk, ek, e2k, e3k, as); break;
        case 2: scatter_list<2, ST>(nb, q, blk, cs, rs, dk, ddk, tk, ek, e2k, e3k, as); break;
        case 1: scatter_list<1, ST>(nb, q, blk, cs, rs, dk, ddk, tk, ek, e2k, e3k, as); break;
        default: break;
      }
    }
  }
  for (idx k = 0; k < g; ++k)
    if (on(active, k))
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r <= c; ++r) out[r + c * p + k * p * p] = acc[r + c * q + k * p * q];
}

VK_CLONES void location_any(bool st, idx n, idx p, idx g, const double *x,
                            const double *mu, const double *delta, const double *tau,
                            const double *ew, const double *ewu,
                            const Which &active, double *msum, double *dsum,
                            double *blk, double *acc) {
  if (st)
    location<true>(n, p, g, x, mu, delta, tau, ew, ewu, active, msum, dsum, blk, acc);
  else
    location<false>(n, p, g, x, mu, delta, tau, ew, ewu, active, msum, dsum, blk, acc);
}

VK_CLONES void scatter_any(bool st, idx n, idx p, idx g, const double *x,
                           const double *mu, const double *delta, const double *tau,
                           const double *ew, const double *ew2, const double *ew3,
                           const Which &active, double *out, double *blk,
                           double *acc, double *dd, double *dpad) {
  if (st)
    scatter<true>(n, p, g, x, mu, delta, tau, ew, ew2, ew3, active, out, blk, acc, dd, dpad);
  else
    scatter<false>(n, p, g, x, mu, delta, tau, ew, ew2, ew3, active, out, blk, acc, dd,
                   dpad);
}

// The plain loops used when even one component does not fit the scratch:
// the same terms, in the same order.
void location_plain(bool st, idx n, idx p, idx g, const double *x, const double *mu,
                    const double *delta, const double *tau, const double *ew,
                    const double *ewu, const Which &active, double *msum,
                    double *dsum) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = tau + k * n, *ek = ew + k * n, *uk = st ? ewu + k * n : nullptr;
    for (idx j = 0; j < p; ++j) {
      const double *xj = x + j * n;
      const double m = mu[j + k * p], d = delta[j + k * p];
      double ms = 0.0, ds = 0.0;
      for (idx i = 0; i < n; ++i) {
        if (st) {
          ms = ms + (ek[i] * xj[i] - d * uk[i]) * tk[i];
          ds = ds + (xj[i] - m) * (tk[i] * uk[i]);
        } else {
          ds = ds + ((xj[i] - m) * ek[i]) * tk[i];
          ms = ms + (xj[i] - ek[i] * d) * tk[i];
        }
      }
      msum[j + k * p] = ms;
      dsum[j + k * p] = ds;
    }
  }
}

void scatter_plain(bool st, idx n, idx p, idx g, const double *x, const double *mu,
                   const double *delta, const double *tau, const double *ew,
                   const double *ew2, const double *ew3, const Which &active,
                   double *out) {
  for (idx k = 0; k < g; ++k) {
    if (!active(k)) continue;
    const double *tk = tau + k * n, *ek = ew + k * n, *e2k = ew2 + k * n;
    const double *e3k = st ? ew3 + k * n : nullptr;
    const double *mk = mu + k * p, *dk = delta + k * p;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double *xr = x + r * n, *xc = x + c * n;
        const double dr = dk[r], dc = dk[c], drc = dr * dc;
        double s = 0.0;
        for (idx i = 0; i < n; ++i) {
          const double er = xr[i] - mk[r], ec = xc[i] - mk[c];
          if (st)
            s = s + ((((er * ec) * ek[i] - (ec * dr) * e2k[i]) - (er * dc) * e2k[i]) +
                     e3k[i] * drc) * tk[i];
          else
            s = s + ((((er * ec) - (ek[i] * dr) * ec) - (ek[i] * dc) * er) + e2k[i] * drc) *
                        tk[i];
        }
        out[r + c * p + k * p * p] = s;
      }
  }
}

idx per_pass(idx q, idx per) {
  const idx room = kScratchDoubles - kSumBlock * q;
  return room >= per && per > 0 ? room / per : 0;
}

void location_g(bool st, idx n, idx p, idx g, const double *x, const double *mu,
                const double *delta, const double *tau, const double *ew,
                const double *ewu, const Which &which, double *msum, double *dsum,
                SkewScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, 2 * q);
  if (gc == 0)
    return location_plain(st, n, p, g, x, mu, delta, tau, ew, ewu, which, msum, dsum);
  for (idx k0 = 0; k0 < g; k0 += gc)
    location_any(st, n, p, g - k0 < gc ? g - k0 : gc, x, mu + k0 * p, delta + k0 * p,
                 tau + k0 * n, ew + k0 * n, st ? ewu + k0 * n : nullptr,
                 which.shifted(k0), msum + k0 * p, dsum + k0 * p, s.buf,
                 s.buf + kSumBlock * q);
}

void scatter_g(bool st, idx n, idx p, idx g, const double *x, const double *mu,
               const double *delta, const double *tau, const double *ew,
               const double *ew2, const double *ew3, const Which &which, double *out,
               SkewScratch &s) {
  if (p <= 0 || g <= 0) return;
  const idx q = pad4(p), gc = per_pass(q, 2 * p * q + q);
  if (gc == 0)
    return scatter_plain(st, n, p, g, x, mu, delta, tau, ew, ew2, ew3, which, out);
  for (idx k0 = 0; k0 < g; k0 += gc) {
    const idx m = g - k0 < gc ? g - k0 : gc;
    double *acc = s.buf + kSumBlock * q, *dd = acc + m * p * q, *dpad = dd + m * p * q;
    scatter_any(st, n, p, m, x, mu + k0 * p, delta + k0 * p, tau + k0 * n, ew + k0 * n,
                ew2 + k0 * n, st ? ew3 + k0 * n : nullptr, which.shifted(k0),
                out + k0 * p * p, s.buf, acc, dd, dpad);
  }
}

}  // namespace

void msn_location_g(idx n, idx p, idx g, const double *x, const double *mu,
                    const double *delta, const double *tau, const double *ew,
                    Which which, double *msum, double *dsum, SkewScratch &s) {
  location_g(false, n, p, g, x, mu, delta, tau, ew, nullptr, which, msum, dsum, s);
}

void msn_scatter_g(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *delta, const double *tau, const double *ew,
                   const double *ew2, Which which, double *out, SkewScratch &s) {
  scatter_g(false, n, p, g, x, mu, delta, tau, ew, ew2, nullptr, which, out, s);
}

void mst_location_g(idx n, idx p, idx g, const double *x, const double *mu,
                    const double *delta, const double *tau, const double *ew,
                    const double *ewu, Which which, double *msum, double *dsum,
                    SkewScratch &s) {
  location_g(true, n, p, g, x, mu, delta, tau, ew, ewu, which, msum, dsum, s);
}

void mst_scatter_g(idx n, idx p, idx g, const double *x, const double *mu,
                   const double *delta, const double *tau, const double *ew,
                   const double *ewu, const double *ewu2, Which which, double *out,
                   SkewScratch &s) {
  scatter_g(true, n, p, g, x, mu, delta, tau, ew, ewu, ewu2, which, out, s);
}

}  // namespace vk::kern
