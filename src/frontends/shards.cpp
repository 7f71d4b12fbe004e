// shards.cpp -- one EM iteration split between the workers holding the
// shards of the data (the E-step and the per-component sums of the M-step
// over their rows) and the caller (the rest of the M-step from the added
// sums).  The workers run the families' own E-steps (family.hpp) and the
// M-steps' own sum kernels; the caller runs the family's own M-step from
// the added sums (its shard_finish hook); layouts and the contract are in
// shards.hpp.
#include "shards.hpp"

#include "em.hpp"
#include "families.hpp"
#include "family.hpp"
#include "frame.hpp"
#include "kernels_skew.hpp"
#include "kernels_wsum.hpp"
#include "../normal/normal.hpp"
#include "../skewnormal/skewnormal.hpp"
#include "../skewt/skewt.hpp"
#include "../t/t.hpp"

namespace vk::shard {
namespace {

// Per-observation arrays and per-component sums of one worker's E-step.
struct Columns {
  Buffer<double> c[5];
  Columns(idx n, idx g, int count) {
    for (int j = 0; j < count; ++j) c[j].reset(n * g);
  }
};

void copy(const double *from, idx m, double *to) {
  for (idx e = 0; e < m; ++e) to[e] = from[e];
}

// ---- normal and t ---------------------------------------------------------

// Sums: loglik, sumtau [, sumtauw, dofconst], locsum, scatter.
template <bool kT>
struct Symmetric {
  static constexpr idx kEsums = kT ? 3 : 1;
  static idx size(idx p, idx g) { return 1 + kEsums * g + p * g + p * p * g; }

  static int worker(const double *x, idx n, idx p, idx g, const Params &a,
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

};

// ---- skew-normal ----------------------------------------------------------

// Sums: loglik, sumtau, sumew2, sumew (sum tau ew), msum, dsum, scatter
// about the entry location.
struct SkewNormal {
  static idx size(idx p, idx g) { return 1 + 3 * g + 2 * p * g + p * p * g; }

  static int worker(const double *x, idx n, idx p, idx g, const Params &a,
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

};

// ---- skew-t ---------------------------------------------------------------

// Sums: loglik, sumtau, sumeweight, sumeweightu2, dofconst, msum, dsum,
// scatter (all about the entry values, as mstepmst_ forms them).
struct SkewT {
  static idx size(idx p, idx g) { return 1 + 4 * g + 2 * p * g + p * p * g; }

  static int worker(const double *x, idx n, idx p, idx g, const Params &a,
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

};

// The shard steps of each family.
// (the M-step from the added sums is the family's own: shard_finish)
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
    const vk::Params a(par, pp, gg);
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
    const vk::Params a(par, pp, gg);
    vk::with_family(*distr, [&](auto tag) {
      decltype(tag)::type::shard_finish(*n, *p, *g, *covtype, sums, a);
      *status = 0;
    });
  });
}

extern "C" void vk_shard_settled(double *lktrace, int *iter, double *eps,
                                 int *stop) {
  *stop = *iter >= 11 && vk::em::settled(lktrace, *iter, *eps) ? 1 : 0;
}
