// mstepmsn_ -- skew-normal M-step: locations and skewness vectors from the
// entry values, then scatter matrices about the new ones, then the
// structure step.
//
// Three comparisons with the least weight 2: location and skewness are kept
// to zero only when sumtau_k < 2 (a NaN weight updates them); the scatter is
// formed only when sumtau_k > 2 (exactly 2, or NaN, gives a zero matrix).
#include "structure.hpp"
#include "kernels_skew.hpp"
#include "kernels_wsum.hpp"
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::mstep(const State &s, int covtype, Fitting) {
  const idx nn = ext(s.n), pp = ext(s.p), gg = ext(s.g);
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  // The sums of all components are formed in one pass over the data each.
  kern::SkewScratch ks;
  const kern::Which upd{s.sumtau, kern::Which::kNotBelow2};
  const kern::Which full{s.sumtau, kern::Which::kAbove2};

  // The sums land in mu and delta once all of them are formed.
  kern::location_g<kern::SkewNormalSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau, s.ew,
                                         nullptr, upd, s.mu, s.delta, ks);
  finish_locations(s);
  kern::scatter_g<kern::SkewNormalSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau, s.ew, s.ew2,
                                        nullptr, full, s.sigma, ks);
  finish_scale(s, covtype);
}

void Family::finish_locations(const State &s) {
  const kern::Which upd{s.sumtau, kern::Which::kNotBelow2};
  kern::divide_location(ext(s.p), ext(s.g), upd, s.mu, s.sumtau, s.delta, s.sumew2);
}

void Family::finish_scale(const State &s, int covtype) {
  const kern::Which full{s.sumtau, kern::Which::kAbove2};
  kern::divide_scatter(ext(s.p), ext(s.g), full, s.sigma, s.sumtau);
  structure(covtype).apply(s.sigma, s.sumtau, s.n, s.p, s.g);
}

namespace {

// s(r, c) - w * d1_r * d2_c - w * d2_r * d1_c over the upper triangle of a
// p x p block, in place; d2 null: s(r, c) - w * d1_r * d1_c.
void less_outer(idx p, double *s, double w, const double *d1, const double *d2) {
  for (idx c = 0; c < p; ++c)
    for (idx r = 0; r <= c; ++r) {
      double v = s[r + c * p];
      if (d2) v = (v - w * d1[r] * d2[c]) - w * d2[r] * d1[c];
      else v = v - w * d1[r] * d1[c];
      s[r + c * p] = v;
    }
}

}  // namespace

// sum tau ew, msum, dsum, the scatter about the entry mu with tau alone.
void Family::shard_msums(const State &s, double *m) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  for (idx k = 0; k < g; ++k) {
    double v = 0.0;
    for (idx i = 0; i < n; ++i) v = v + s.tau[i + k * n] * s.ew[i + k * n];
    m[k] = v;
  }
  double *msum = m + g, *dsum = msum + p * g, *scat = dsum + p * g;
  kern::SkewScratch ks;
  kern::location_g<kern::SkewNormalSums>(n, p, g, s.x, s.mu, s.delta, s.tau, s.ew, nullptr,
                                         kern::Which{}, msum, dsum, ks);
  kern::wscatter_upper_g(n, p, g, s.x, s.mu, s.tau, nullptr, kern::Which{}, scat, ks);
}

// The shards' scatter is formed about the entry location a with the tau
// weights alone; the M-step's, about the new location m and skewness d,
//   sum tau (r r' - ew d r' - ew r d' + ew2 d d'),  r = x - m,
// follows from it: with y = x - a, D = m - a,
//   sum tau r r' = A - b D' - D b' + T D D',  b = sum tau y,
//   sum tau ew r = dsum - W1 D.
void Family::shard_finish(int n, int p, int g, int covtype, const double *sums,
                          const Params &a) {
  const idx pp = ext(p), gg = ext(g);
  const double *sumtau = sums + 1, *sumew2 = sumtau + gg, *sumew = sumew2 + gg;
  const double *msum = sumew + gg, *dsum = msum + pp * gg, *scat = dsum + pp * gg;
  for (idx k = 0; k < gg; ++k) a.pro[k] = proportion(sumtau[k], n);
  Buffer<double> entry(2 * pp * gg), dm(pp), b(pp), c(pp);
  double *mu0 = entry.data(), *delta0 = mu0 + pp * gg;
  for (idx e = 0; e < pp * gg; ++e) {
    mu0[e] = a.mu[e];
    delta0[e] = a.delta[e];
    a.mu[e] = msum[e];
    a.delta[e] = dsum[e];
  }
  const State s{nullptr, n,       p,       g,       a.pro,   a.mu,
                a.sigma, nullptr, const_cast<double *>(sumtau), nullptr, a.delta,
                nullptr, nullptr, const_cast<double *>(sumew2)};
  finish_locations(s);
  for (idx k = 0; k < gg; ++k) {
    const double tk = sumtau[k];
    const double *dk = a.delta + k * pp;
    for (idx j = 0; j < pp; ++j) {
      const idx e = j + k * pp;
      dm[j] = a.mu[e] - mu0[e];
      b[j] = (msum[e] + sumew[k] * delta0[e]) - tk * mu0[e];
      c[j] = dsum[e] - sumew[k] * dm[j];
    }
    double *sk = a.sigma + k * pp * pp;
    for (idx e = 0; e < pp * pp; ++e) sk[e] = scat[k * pp * pp + e];
    less_outer(pp, sk, 1.0, b.data(), dm.data());
    less_outer(pp, sk, -tk, dm.data(), nullptr);
    less_outer(pp, sk, 1.0, dk, c.data());
    less_outer(pp, sk, -sumew2[k], dk, nullptr);
  }
  finish_scale(s, covtype);
}

}  // namespace vk::skewnormal

extern "C" VK_API void mstepmsn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *ew,
                                 double *ew2, double *sumtau, double *sumew2,
                                 double *mu, double *sigma, double *delta) {
  vk::entry(false, [&] {
    vk::skewnormal::Family::mstep({x, *n, *p, *g, nullptr, mu, sigma, tau,
                                   sumtau, nullptr, delta, ew, ew2, sumew2},
                                  *covtype, vk::Fitting::unlabelled);
  });
}
