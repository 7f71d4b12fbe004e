// skewnormal_ref.hpp -- the skew-normal references the tests share: the
// per-observation rendering of the density routines (reference-BLAS loops,
// the library's own factorisation and special functions, every order of
// operations as the routines document it), the models the bit-for-bit tests
// run on, and the E-step of a model as the library computes it.
#ifndef VELKORA_TEST_SKEWNORMAL_REF_HPP
#define VELKORA_TEST_SKEWNORMAL_REF_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas_ref.hpp"
#include "random_spd.hpp"
#include "velkora_core.h"
#include "velkora_skewnormal.h"

namespace snref {

using Vec = std::vector<double>;
constexpr double kL2pi = 1.837877066409345;
constexpr double kRep = 9.999999747378752e-05;

// denmsn2_ one observation at a time: log-densities ld and the moments ew,
// ew2 of the g components (n x g each); returns the status denmsn2_ writes
// (0, 11 or 22).
inline int density(int n, int p, int g, const double *x, const double *mu,
                   const double *sigma, const double *delta, Vec &ld, Vec &ew, Vec &ew2) {
  const std::size_t ng = static_cast<std::size_t>(n) * g;
  ld.assign(ng, 0.0);
  ew.assign(ng, 0.0);
  ew2.assign(ng, 0.0);
  const std::size_t pp = static_cast<std::size_t>(p) * p;
  Vec s(pp, 0.0), om(pp, 0.0), a(pp), dc(p), b(p), r(p), sv(p);
  std::vector<int> rep(p);
  for (int k = 0; k < g; ++k) {
    const double *sk = &sigma[k * pp], *dk = &delta[static_cast<std::size_t>(k) * p],
                 *muk = &mu[static_cast<std::size_t>(k) * p];
    for (int c = 0; c < p; ++c)
      for (int rr = 0; rr <= c; ++rr) s[rr + c * p] = sk[rr + c * p];
    double det = 0;
    int info = 0, nrep = 0;
    inverse3_(s.data(), a.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 11;
    for (int t = 0; t < nrep; ++t) {
      const int c = rep[t];
      for (int j = 0; j < p; ++j) s[c + j * p] = s[j + c * p] = 0.0;
      s[c + c * p] = kRep;
    }
    for (int c = 0; c < p; ++c)
      for (int rr = 0; rr <= c; ++rr) om[rr + c * p] = dk[c] * dk[rr] + s[rr + c * p];
    inverse3_(om.data(), a.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 22;
    const double ck = (static_cast<double>(p) * kL2pi) * 0.5 + std::log(det) * 0.5;
    blasref::copy(p, dk, 1, dc.data());
    blasref::gemv(p, a.data(), dc.data(), b.data());
    const double q = blasref::dot(p, b.data(), b.data());
    for (int i = 0; i < n; ++i) {
      blasref::copy(p, &x[i], n, r.data());
      blasref::axpy(p, -1.0, muk, r.data());
      blasref::gemv(p, a.data(), r.data(), sv.data());
      const double mm = blasref::dot(p, sv.data(), sv.data());
      const double o = blasref::dot(p, b.data(), sv.data());
      const double t = std::sqrt(1.0 - q);
      double aa = o / t;
      if (aa < -10.0) aa = -10.0;
      const double u = mvphin_(&aa);
      const std::size_t e = i + static_cast<std::size_t>(k) * n;
      ld[e] = -((0.5 * mm - std::log(u + u)) + ck);
      const double R = dnbypn_(&aa);
      ew[e] = o + R * t;
      ew2[e] = (o * o + (1.0 - q)) + o * (R * t);
    }
  }
  return 0;
}

// ---- models of the bit-for-bit tests --------------------------------------
// Several blocks of observations, repaired variables, floored Phi arguments,
// no skewness and non-finite data (the last model; finite_models() drops it).

struct Model {
  std::string name;
  int n, p, g;
  Vec x, mu, sigma, delta;
};

inline int density(const Model &m, Vec &ld, Vec &ew, Vec &ew2) {
  return density(m.n, m.p, m.g, m.x.data(), m.mu.data(), m.sigma.data(), m.delta.data(), ld,
                 ew, ew2);
}

inline Model random_model(const std::string &name, unsigned seed, int n, int p, int g,
                   double dscale) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  Model m{name, n, p, g, Vec(n * p), Vec(p * g), Vec(p * p * g), Vec(p * g)};
  for (double &v : m.x) v = 2.0 * nd(rng);
  for (double &v : m.mu) v = nd(rng);
  for (double &v : m.delta) v = dscale * nd(rng);
  for (int k = 0; k < g; ++k) {
    Vec s = vktest::random_spd(rng, p, 0.5 + k, 0.3);
    std::copy(s.begin(), s.end(), m.sigma.begin() + k * p * p);
  }
  // Garbage below the diagonal: never read.
  for (int k = 0; k < g; ++k)
    for (int c = 0; c < p; ++c)
      for (int r = c + 1; r < p; ++r) m.sigma[r + c * p + k * p * p] = 1e30;
  return m;
}

inline std::vector<Model> models() {
  std::vector<Model> v;
  v.push_back(random_model("p3g2", 11, 300, 3, 2, 1.0));
  v.push_back(random_model("p1g3", 12, 40, 1, 3, 2.0));
  {
    // A few observations far on the negative side of delta: o/t < -10.
    Model m = random_model("p5g1 far skew", 13, 270, 5, 1, 6.0);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        m.x[i + j * m.n] = m.mu[j] - (10.0 + 10 * i) * m.delta[j];
    v.push_back(m);
  }
  v.push_back(random_model("p2g2 no skew", 14, 30, 2, 2, 0.0));
  {
    Model m = random_model("p3 repaired variable", 15, 50, 3, 2, 1.0);
    for (int j = 0; j < 3; ++j) m.sigma[1 + j * 3] = m.sigma[j + 1 * 3] = 0.0;
    v.push_back(m);
  }
  {
    Model m = random_model("p1 tiny variance", 16, 20, 1, 2, 0.5);
    m.sigma[0] = 1e-8;
    v.push_back(m);
  }
  {
    // Non-finite data: a NaN and an infinite observation, computed term for
    // term like the rest.
    Model m = random_model("p3g2 non-finite data", 17, 270, 3, 2, 1.0);
    m.x[0] = std::numeric_limits<double>::quiet_NaN();
    m.x[1 + m.n] = std::numeric_limits<double>::infinity();
    m.x[260 + 2 * m.n] = -std::numeric_limits<double>::infinity();
    v.push_back(m);
  }
  return v;
}

inline std::vector<Model> finite_models() {
  std::vector<Model> v = models();
  v.pop_back();
  return v;
}

// Weights, moments and sums for the steps: the E-step of the model itself.
struct Stepped {
  Vec tau, ew, ew2, sumtau, sumew2, pro;
  double loglik;
};

inline Stepped estep(Model m) {
  const int ng = m.n * m.g;
  Stepped s{Vec(ng), Vec(ng), Vec(ng), Vec(m.g), Vec(m.g), Vec(m.g, 1.0 / m.g), 0};
  int err = -1;
  estepmsn_(m.x.data(), &m.n, &m.p, &m.g, s.pro.data(), m.mu.data(),
            m.sigma.data(), m.delta.data(), s.tau.data(), s.ew.data(),
            s.ew2.data(), s.sumtau.data(), s.sumew2.data(), &s.loglik, &err);
  EXPECT_EQ(0, err) << m.name;
  return s;
}

}  // namespace snref

#endif
