// shards.cpp -- one EM iteration split between the workers holding the
// shards of the data (the E-step and the per-component sums of the M-step
// over their rows) and the caller (the rest of the M-step from the added
// sums).  The workers run the families' own E-steps (family.hpp) and the
// M-steps' own sum kernels; layouts and the contract are in shards.hpp.
#include "shards.hpp"

#include "dof.hpp"
#include "em.hpp"
#include "family.hpp"
#include "frame.hpp"
#include "families.hpp"
#include "structure.hpp"
#include "kernels_skew.hpp"
#include "kernels_wsum.hpp"
#include "../normal/normal.hpp"
#include "../skewnormal/skewnormal.hpp"
#include "../skewt/skewt.hpp"
#include "../t/t.hpp"

namespace vk::shard {
namespace {

// Upper end of the degrees-of-freedom search of the unlabelled drivers.
constexpr double kDofUpper = 200.0;

// The blocks of a parameter vector (shards.hpp).
struct Par {
  double *pro, *mu, *sigma, *dof, *delta;
  Par(double *par, idx p, idx g)
      : pro(par), mu(pro + g), sigma(mu + p * g), dof(sigma + p * p * g),
        delta(dof + g) {}
};

// Per-observation arrays and per-component sums of one worker's E-step.
struct Columns {
  Buffer<double> c[5];
  Columns(idx n, idx g, int count) {
    for (int j = 0; j < count; ++j) c[j].reset(n * g);
  }
};

// scatter(r, c) - w * d1_r * d2_c - w * d2_r * d1_c over the upper
// triangle of a p x p block, in place; d2 null: s(r, c) - w * d1_r * d1_c.
void less_outer(idx p, double *s, double w, const double *d1, const double *d2) {
  for (idx c = 0; c < p; ++c)
    for (idx r = 0; r <= c; ++r) {
      double v = s[r + c * p];
      if (d2) v = (v - w * d1[r] * d2[c]) - w * d2[r] * d1[c];
      else v = v - w * d1[r] * d1[c];
      s[r + c * p] = v;
    }
}

// sigma_k = keep ? upper(s_k) / div : 0 (only the diagonal when diagonal),
// both triangles.
void scale_matrix(idx p, const double *s, double *sigma, bool keep,
                  bool diagonal, double div) {
  for (idx c = 0; c < p; ++c)
    for (idx r = 0; r <= c; ++r) {
      double v = 0.0;
      if (keep && (!diagonal || r == c)) v = s[r + c * p] / div;
      sigma[r + c * p] = v;
      sigma[c + r * p] = v;
    }
}

void copy(const double *from, idx m, double *to) {
  for (idx e = 0; e < m; ++e) to[e] = from[e];
}

// ---- normal and t ---------------------------------------------------------

// Sums: loglik, sumtau [, sumtauw, dofconst], locsum, scatter.
template <bool kT>
struct Symmetric {
  static constexpr idx kEsums = kT ? 3 : 1;
  static idx size(idx p, idx g) { return 1 + kEsums * g + p * g + p * p * g; }

  static int worker(const double *x, idx n, idx p, idx g, const Par &a,
                    double *sums, double *tau_out) {
    Columns col(n, g, kT ? 2 : 1);
    Buffer<double> pro(g);
    copy(a.pro, g, pro.data());
    double *es = sums + 1;
    double *loc = es + kEsums * g, *scat = loc + p * g;
    double *tw = kT ? col.c[1].data() : nullptr;
    int st;
    const int n32 = static_cast<int>(n), p32 = static_cast<int>(p),
              g32 = static_cast<int>(g);
    if constexpr (kT) {
      t::State s{const_cast<double *>(x), n32, p32, g32, pro.data(), a.mu,
                 a.sigma, col.c[0].data(), es, sums, a.dof, tw, es + g,
                 es + 2 * g};
      t::Work w(p, g);
      st = estep<t::Family>(s, w);
    } else {
      normal::State s{const_cast<double *>(x), n32, p32, g32, pro.data(),
                      a.mu, a.sigma, col.c[0].data(), es, sums};
      normal::Work w(p, g);
      st = estep<normal::Family>(s, w);
    }
    if (st != 0) return relayer(st, st + 10);
    const double *tau = col.c[0].data();
    kern::WsumScratch ws;
    kern::wcolsums_g(n, p, g, x, tau, tw, kern::Which{}, loc, ws);
    kern::wscatter_upper_g(n, p, g, x, a.mu, tau, tw, kern::Which{}, scat, ws);
    if (tau_out) copy(tau, n * g, tau_out);
    return 0;
  }

  static void finish(int n, idx p, idx g, int covtype, const double *sums,
                     const Par &a) {
    const double *sumtau = sums + 1;
    const double *sumw = kT ? sumtau + g : sumtau;  // the locations' weights
    const double *loc = sumtau + kEsums * g, *scat = loc + p * g;
    const double dn = static_cast<double>(n);
    const Structure st = structure(covtype);
    const bool diagonal = st.diagonal;
    Buffer<double> s(p * p), dm(p);
    for (idx k = 0; k < g; ++k) {
      const double tk = sumtau[k];
      const bool keep = !(tk < 2.0);
      a.pro[k] = tk < 2.0 ? 0.0 : tk / dn;
      double *mk = a.mu + k * p;
      for (idx j = 0; j < p; ++j) {
        const double m = keep ? loc[j + k * p] / sumw[k] : 0.0;
        dm[j] = m - mk[j];
        mk[j] = m;
      }
      copy(scat + k * p * p, p * p, s.data());
      less_outer(p, s.data(), sumw[k], dm.data(), nullptr);
      scale_matrix(p, s.data(), a.sigma + k * p * p, keep, diagonal, tk);
    }
    if constexpr (kT) {
      getdof(n, static_cast<int>(g), sumtau, sumtau + 2 * g, a.dof, kDofUpper);
    }
    st.apply(a.sigma, sumtau, n, static_cast<int>(p), static_cast<int>(g));
  }
};

// ---- skew-normal ----------------------------------------------------------

// Sums: loglik, sumtau, sumew2, sumew (sum tau ew), msum, dsum, scatter
// about the entry location.
struct SkewNormal {
  static idx size(idx p, idx g) { return 1 + 3 * g + 2 * p * g + p * p * g; }

  static int worker(const double *x, idx n, idx p, idx g, const Par &a,
                    double *sums, double *tau_out) {
    Columns col(n, g, 3);
    Buffer<double> pro(g);
    copy(a.pro, g, pro.data());
    double *sumtau = sums + 1, *sumew2 = sumtau + g, *sumew = sumew2 + g;
    double *msum = sumew + g, *dsum = msum + p * g, *scat = dsum + p * g;
    double *tau = col.c[0].data(), *ew = col.c[1].data(), *ew2 = col.c[2].data();
    skewnormal::State s{const_cast<double *>(x), static_cast<int>(n),
                        static_cast<int>(p), static_cast<int>(g), pro.data(),
                        a.mu, a.sigma, tau, sumtau, sums, a.delta, ew, ew2,
                        sumew2};
    skewnormal::Family::Work w(p, g);
    const int st = estep<skewnormal::Family>(s, w);
    if (st != 0) return relayer(st, st + 10);
    for (idx k = 0; k < g; ++k) {
      double v = 0.0;
      for (idx i = 0; i < n; ++i) v = v + tau[i + k * n] * ew[i + k * n];
      sumew[k] = v;
    }
    kern::SkewScratch ks;
    kern::location_g<kern::SkewNormalSums>(n, p, g, x, a.mu, a.delta, tau, ew,
                                           nullptr, kern::Which{}, msum, dsum, ks);
    kern::wscatter_upper_g(n, p, g, x, a.mu, tau, nullptr, kern::Which{}, scat, ks);
    if (tau_out) copy(tau, n * g, tau_out);
    return 0;
  }

  // The M-step of mstepmsn_: locations and skewness vectors from the entry
  // values, then the scatter about the new ones,
  //   sum tau (r r' - ew d r' - ew r d' + ew2 d d'),  r = x - m,
  // from the sums about the entry location a: with y = x - a, D = m - a,
  //   sum tau r r' = A - b D' - D b' + T D D',  b = sum tau y,
  //   sum tau ew r = dsum - W1 D.
  static void finish(int n, idx p, idx g, int covtype, const double *sums,
                     const Par &a) {
    const double *sumtau = sums + 1, *sumew2 = sumtau + g, *sumew = sumew2 + g;
    const double *msum = sumew + g, *dsum = msum + p * g, *scat = dsum + p * g;
    const double dn = static_cast<double>(n);
    Buffer<double> s(p * p), dm(p), b(p), c(p);
    for (idx k = 0; k < g; ++k) {
      const double tk = sumtau[k];
      const bool upd = !(tk < 2.0), full = tk > 2.0;
      a.pro[k] = tk >= 2.0 ? tk / dn : 0.0;
      double *mk = a.mu + k * p, *dk = a.delta + k * p;
      for (idx j = 0; j < p; ++j) {
        const idx e = j + k * p;
        const double m = upd ? msum[e] / tk : 0.0;
        const double d = upd ? dsum[e] / sumew2[k] : 0.0;
        dm[j] = m - mk[j];
        b[j] = (msum[e] + sumew[k] * dk[j]) - tk * mk[j];
        c[j] = dsum[e] - sumew[k] * dm[j];
        mk[j] = m;
        dk[j] = d;
      }
      copy(scat + k * p * p, p * p, s.data());
      less_outer(p, s.data(), 1.0, b.data(), dm.data());
      less_outer(p, s.data(), -tk, dm.data(), nullptr);
      less_outer(p, s.data(), 1.0, dk, c.data());
      less_outer(p, s.data(), -sumew2[k], dk, nullptr);
      scale_matrix(p, s.data(), a.sigma + k * p * p, full, false, tk);
    }
    structure(covtype).apply(a.sigma, sumtau, n, static_cast<int>(p), static_cast<int>(g));
  }
};

// ---- skew-t ---------------------------------------------------------------

// Sums: loglik, sumtau, sumeweight, sumeweightu2, dofconst, msum, dsum,
// scatter (all about the entry values, as mstepmst_ forms them).
struct SkewT {
  static idx size(idx p, idx g) { return 1 + 4 * g + 2 * p * g + p * p * g; }

  static int worker(const double *x, idx n, idx p, idx g, const Par &a,
                    double *sums, double *tau_out) {
    Columns col(n, g, 5);
    Buffer<double> pro(g);
    copy(a.pro, g, pro.data());
    double *es = sums + 1;
    double *msum = es + 4 * g, *dsum = msum + p * g, *scat = dsum + p * g;
    double *tau = col.c[0].data(), *ew = col.c[1].data(), *dt = col.c[2].data(),
           *ewu = col.c[3].data(), *ewu2 = col.c[4].data();
    skewt::State s{const_cast<double *>(x), static_cast<int>(n),
                   static_cast<int>(p), static_cast<int>(g), pro.data(), a.mu,
                   a.sigma, tau, es, sums, a.dof, a.delta, ew, dt, ewu, ewu2,
                   es + g, es + 2 * g, es + 3 * g};
    skewt::Work w(p, g);
    const int st = estep<skewt::Family>(s, w);
    if (st != 0) return relayer(st, st + 10);
    kern::SkewScratch ks;
    kern::scatter_g<kern::SkewTSums>(n, p, g, x, a.mu, a.delta, tau, ew, ewu,
                                     ewu2, kern::Which{}, scat, ks);
    kern::location_g<kern::SkewTSums>(n, p, g, x, a.mu, a.delta, tau, ew, ewu,
                                      kern::Which{}, msum, dsum, ks);
    if (tau_out) copy(tau, n * g, tau_out);
    return 0;
  }

  static void finish(int n, idx p, idx g, int covtype, const double *sums,
                     const Par &a) {
    const double *sumtau = sums + 1, *sumew = sumtau + g, *sumewu2 = sumew + g,
                 *dofconst = sumewu2 + g;
    const double *msum = dofconst + g, *dsum = msum + p * g, *scat = dsum + p * g;
    const double dn = static_cast<double>(n);
    for (idx k = 0; k < g; ++k) {
      const double tk = sumtau[k];
      a.pro[k] = n > 0 ? tk / dn : 0.0;
      if (tk < 2.0) a.pro[k] = 0.0;
      scale_matrix(p, scat + k * p * p, a.sigma + k * p * p, !(tk < 2.0), false, tk);
    }
    structure(covtype).apply(a.sigma, sumtau, n, static_cast<int>(p), static_cast<int>(g));
    for (idx k = 0; k < g; ++k) {
      const bool live = !(sumtau[k] < 2.0);
      for (idx j = 0; j < p; ++j) {
        const idx e = j + k * p;
        a.mu[e] = live ? msum[e] / sumew[k] : 0.0;
        a.delta[e] = live ? dsum[e] / sumewu2[k] : 0.0;
      }
    }
    getdof(n, static_cast<int>(g), sumtau, dofconst, a.dof, kDofUpper);
  }
};

// The shard steps of each family.
template <class F> struct Of;
template <> struct Of<normal::Family> { using type = Symmetric<false>; };
template <> struct Of<t::Family> { using type = Symmetric<true>; };
template <> struct Of<skewnormal::Family> { using type = SkewNormal; };
template <> struct Of<skewt::Family> { using type = SkewT; };

// Calls f with the shard steps of family distr; false for an unknown family.
template <class F>
bool with_family(int distr, F &&f) {
  return vk::with_family(distr, [&](auto tag) {
    f(typename Of<typename decltype(tag)::type>::type{});
  });
}

}  // namespace
}  // namespace vk::shard

extern "C" void vk_shard_size(int *distr, int *p, int *g, int *size) {
  *size = 0;
  if (*p <= 0 || *g <= 0) return;
  vk::shard::with_family(*distr, [&](auto fam) {
    *size = static_cast<int>(fam.size(*p, *g));
  });
}

extern "C" void vk_shard_sums(int *distr, double *x, int *n, int *p, int *g,
                              double *par, double *sums, int *keep, double *tau,
                              int *status) {
  *status = -1;
  if (*n <= 0 || *p <= 0 || *g <= 0) return;
  vk::guard(status, [&] {
    const vk::idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    const vk::shard::Par a(par, pp, gg);
    vk::shard::with_family(*distr, [&](auto fam) {
      const vk::idx m = fam.size(pp, gg);
      for (vk::idx e = 0; e < m; ++e) sums[e] = 0.0;
      *status = fam.worker(x, nn, pp, gg, a, sums, *keep == 1 ? tau : nullptr);
    });
  });
}

extern "C" void vk_shard_finish(int *distr, int *n, int *p, int *g,
                                int *covtype, double *sums, double *par,
                                int *status) {
  *status = -1;
  if (*n <= 0 || *p <= 0 || *g <= 0) return;
  vk::guard(status, [&] {
    const vk::idx pp = vk::ext(p), gg = vk::ext(g);
    const vk::shard::Par a(par, pp, gg);
    vk::shard::with_family(*distr, [&](auto fam) {
      fam.finish(*n, pp, gg, *covtype, sums, a);
      *status = 0;
    });
  });
}

extern "C" void vk_shard_settled(double *lktrace, int *iter, double *eps,
                                 int *stop) {
  *stop = *iter >= 11 && vk::em::settled(lktrace, *iter, *eps) ? 1 : 0;
}
