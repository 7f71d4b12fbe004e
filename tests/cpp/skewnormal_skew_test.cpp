// Sample-skewness starting vectors (skew_): the statistic (weight inside the
// cube, divided by the variance itself), its dead zone and its three values,
// bit for bit on the models of skewnormal_ref.hpp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bits.hpp"
#include "skewnormal_ref.hpp"
#include "velkora_skewnormal.h"

namespace {

using Vec = std::vector<double>;

struct Case {
  std::string name;
  Vec x, tau;
  double sumtau, mu, var, expect;
};

// One variable, one component: s = (sum ((x - mu) tau)^3 / sumtau) / var.
TEST(SkewStart, StatisticAndItsThreeValues) {
  const Case cases[] = {
      // T / sumtau = 2 over a variance of 20 is exactly 0.1: the dead zone.
      {"exactly 0.1", {2, 0, 0, 0}, {1, 1, 1, 1}, 4, 0, 20.0, 0.0},
      {"exactly -0.1", {-2, 0, 0, 0}, {1, 1, 1, 1}, 4, 0, 20.0, 0.0},
      {"just above 0.1",
       {2, 0, 0, 0},
       {1, 1, 1, 1},
       4,
       0,
       std::nextafter(20.0, 0.0),
       5.0},
      {"just below -0.1",
       {-2, 0, 0, 0},
       {1, 1, 1, 1},
       4,
       0,
       std::nextafter(20.0, 0.0),
       -5.0},
      // Divisor is the variance, not its root nor its 1.5th power.
      {"variance, not root", {2, 0, 0, 0}, {1, 1, 1, 1}, 4, 0, 100.0, 0.0},
      {"variance, not 1.5th power",
       {4, 0, 0, 0},
       {1, 1, 1, 1},
       4,
       0,
       100.0,
       5.0},
      // Weight inside the cube: (2 * 0.5)^3 / 4 / 5 = 0.05, not 0.2.
      {"weight inside the cube", {2, 0, 0, 0}, {0.5, 1, 1, 1}, 4, 0, 5.0, 0.0},
      {"weight zero drops the observation",
       {-50, 1, 1, 1},
       {0, 1, 1, 1},
       3,
       0,
       1.0,
       5.0},
      {"symmetric about mu", {-1, 1, -3, 3}, {1, 1, 1, 1}, 4, 0, 1.0, 0.0},
      {"about mu, not 0", {4, 5, 5, 5}, {1, 1, 1, 1}, 4, 5, 1.0, -5.0},
      {"sumtau exactly 2", {9, 0, 0}, {1, 1, 0}, 2, 0, 1.0, 0.0},
      {"sumtau NaN", {9, 0, 0}, {1, 1, 1}, NAN, 0, 1.0, 0.0},
      {"zero variance, constant data: NaN gives -5",
       {3, 3, 3},
       {1, 1, 1},
       3,
       3,
       0.0,
       -5.0},
      {"zero variance, positive T", {4, 3, 3}, {1, 1, 1}, 3, 3, 0.0, 5.0},
      {"zero variance, negative T", {2, 3, 3}, {1, 1, 1}, 3, 3, 0.0, -5.0},
  };
  for (const Case &c0 : cases) {
    Case c = c0;
    int n = static_cast<int>(c.x.size()), p = 1, g = 1;
    double delta = 123.0;
    skew_(c.x.data(), &n, &p, &g, c.tau.data(), &c.sumtau, &c.mu, &c.var,
          &delta);
    EXPECT_EQ(c.expect, delta) << c.name;
  }
}

// p = 2, g = 3: every element of delta is written, each from its own
// column of tau, its own location and its own diagonal element of sigma.
TEST(SkewStart, EveryElementWritten) {
  int n = 6, p = 2, g = 3;
  Vec x = {0, 0, 0, 6,  0, 0,    // variable 1: right tail in the first four
           0, 0, 0, -6, 1, -1};  // variable 2: left tail
  Vec tau = {1, 1, 1, 1, 0, 0,   // component 1: observations 1-4
             0, 0, 0, 0, 1, 1,   // component 2: two members only
             1, 1, 1, 1, 1, 1};  // component 3: all
  Vec sumtau = {4, 2, 6};
  Vec mu = {1.5, -1.5, 0, 0, 1, 0};
  Vec sigma(p * p * g, 1e300);
  for (int k = 0; k < g; ++k) sigma[k * 4] = sigma[k * 4 + 3] = 1.0;
  Vec delta(p * g, 123.0);
  skew_(x.data(), &n, &p, &g, tau.data(), sumtau.data(), mu.data(),
        sigma.data(), delta.data());
  EXPECT_EQ(5.0, delta[0]);   // (4.5^3 - 3 * 1.5^3) / 4 > 0.1
  EXPECT_EQ(-5.0, delta[1]);  // mirror image
  EXPECT_EQ(0.0, delta[2]);   // sumtau 2
  EXPECT_EQ(0.0, delta[3]);
  EXPECT_EQ(5.0, delta[4]);   // (5^3 + 5 * (-1)^3) / 6 = 20
  EXPECT_EQ(-5.0, delta[5]);  // ((-6)^3 + 1 - 1) / 6 = -36
}

}  // namespace

// ---- bit for bit against the per-observation reference (skewnormal_ref.hpp) ----
namespace snref {
namespace {

using vkbits::Nan;

TEST(SkewStart, BitForBitAgainstTheReference) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    // Indicators of the largest posterior probability, as the callers pass.
    const int n = c.n, p = c.p, g = c.g;
    Vec tau(n * g, 0.0), st(g, 0.0);
    for (int i = 0; i < n; ++i) {
      int best = 0;
      for (int k = 1; k < g; ++k)
        if (s.tau[i + k * n] > s.tau[i + best * n]) best = k;
      tau[i + best * n] = 1.0;
      st[best] += 1.0;
    }
    Vec want(p * g);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) {
        if (!(st[k] > 2.0)) {
          want[j + k * p] = 0.0;
          continue;
        }
        double T = 0.0;
        for (int i = 0; i < n; ++i) {
          const double d = (c.x[i + j * n] - c.mu[j + k * p]) * tau[i + k * n];
          T = T + d * d * d;
        }
        const double sv = (T / st[k]) / c.sigma[j + j * p + k * p * p];
        want[j + k * p] = std::fabs(sv) <= 0.1 ? 0.0 : (sv > 0.1 ? 5.0 : -5.0);
      }
    Model m = c;
    Vec got(p * g, 9.0);
    skew_(m.x.data(), &m.n, &m.p, &m.g, tau.data(), st.data(), m.mu.data(),
          m.sigma.data(), got.data());
    vkbits::expect_bits(want, got, c.name + " delta", Nan::Any);
  }
}

}  // namespace
}  // namespace snref
